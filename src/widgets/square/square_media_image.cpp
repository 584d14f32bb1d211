/*
 * Loads one picture over the network and paints it, a progress ring or an error box. `load` takes
 * the current address, tries the memory cache, then starts a coroutine; each outcome goes through
 * `setPhase`, which updates the ring, the layout and the listeners. If a thumbnail fails and the
 * media supports one, `m_full` is set and `load` runs again with the full address. `m_generation`
 * ties each answer to the request that asked for it, so late answers cannot overwrite newer ones.
 */
#include "widgets/square/square_media_image.h"

#include "theme/app_theme.h"
#include "uploads/square_media_display.h"
#include "utils/async/page_wait.h"
#include "utils/async/spawn_detached.h"
#include "utils/network_image_cache.h"
#include "widgets/progress_ring.h"
#include "widgets/square/square_icons.h"

#include <QMouseEvent>
#include <QPainter>
#include <QPainterPath>
#include <QPointer>
#include <QTimer>

namespace {

// Compares the literal prefix, so an empty address, a bare path or a `file:` address is refused.
bool loadable(const QString& url) {
    return url.startsWith(QLatin1String("http://")) || url.startsWith(QLatin1String("https://"));
}

} // namespace

SquareMediaImage::SquareMediaImage(AvatarMediaModel media, Fit fit, QWidget* parent)
    : QWidget(parent)
    , m_media(std::move(media))
    , m_fit(fit) {
    QSizePolicy policy(QSizePolicy::Preferred, QSizePolicy::Preferred);
    policy.setHeightForWidth(true);
    setSizePolicy(policy);
    m_ring = new ProgressRing(24, 2, this);
    // Runs before anyone can connect to `phaseChanged`, so a cache hit or a refused address is
    // settled unheard. The creator has to read `phase()` for the starting state.
    load();
}

void SquareMediaImage::setMedia(AvatarMediaModel media) {
    // Compared before the move overwrites the old media. With the same path the other fields are
    // replaced but the picture, the phase and the choice of thumbnail or full stay.
    const bool newPath = media.path != m_media.path;
    m_media = std::move(media);
    if (newPath) {
        m_full = false;
        load();
    }
}

QString SquareMediaImage::currentUrl() const {
    const SquareMediaDisplay display(m_media);
    return m_full ? display.displayUrl() : display.thumbnailDisplayUrl();
}

// Callers set `m_image` first, because the geometry update leads to `heightForWidth`, which reads
// both the image and the phase.
void SquareMediaImage::setPhase(Phase phase) {
    m_phase = phase;
    m_ring->setVisible(phase == Phase::loading);
    updateGeometry();
    update();
    Q_EMIT phaseChanged(phase);
}

void SquareMediaImage::load() {
    // Makes every earlier request stale. If path A started as generation 1 and path B as 2, A's
    // late answer finds 1 != 2 and is dropped.
    const quint64 generation = ++m_generation;
    m_image = QImage();
    const QString url = currentUrl();
    // Local files and other schemes are never read: a post must not reach into the machine.
    if (!loadable(url)) {
        setPhase(Phase::failed);
        return;
    }
    // A hit is shown at once, without passing through the loading phase, so the ring does not
    // flash.
    if (std::optional<QImage> hit = NetworkImageCache::instance().cached(url)) {
        m_image = *hit;
        setPhase(Phase::shown);
        return;
    }
    setPhase(Phase::loading);
    QPointer<SquareMediaImage> self(this);
    auto loading = [](QPointer<SquareMediaImage> self, QString url, quint64 generation) -> QCoro::Task<> {
        PageWait<std::optional<QImage>> fetching =
            whilePageLives(self, NetworkImageCache::instance().load(url));
        const std::optional<QImage> image = co_await std::move(fetching);
        // Either the widget is gone or a newer load has taken over; in both cases the answer
        // belongs to nobody.
        if (!self || self->m_generation != generation) {
            co_return;
        }
        if (image && !image->isNull()) {
            self->m_image = *image;
            self->setPhase(Phase::shown);
            co_return;
        }
        // Testing `m_full` limits this to one retry: when the full picture fails too, control
        // falls through to the failed phase. Until then the phase stays loading and the ring keeps
        // showing.
        if (!self->m_full && SquareMediaDisplay(self->m_media).supportsThumbnail()) {
            // The full picture, once, after this frame.
            QTimer::singleShot(0, self, [self, generation] {
                // A new path may have arrived between scheduling and this call, and its own load
                // must not be switched to the full picture.
                if (self && self->m_generation == generation) {
                    self->m_full = true;
                    self->load();
                }
            });
            co_return;
        }
        self->setPhase(Phase::failed);
    };
    spawnDetached(this, loading(self, url, generation), QStringLiteral("[SquareMediaImage]"));
}

int SquareMediaImage::heightForWidth(int width) const {
    // Cover cells, pictures still loading and failed ones use the fixed box height; only a shown
    // picture in contain mode has a height of its own.
    if (m_phase != Phase::shown || m_image.isNull() || m_fit == Fit::cover) {
        return boxHeight;
    }
    // Pixels divided by the image's ratio give logical size. A 1200 by 900 picture in width 400
    // needs 900 * 400 / 1200 = 300, while one of 200 by 100 is not enlarged and needs 100.
    const QSizeF natural = QSizeF(m_image.size()) / m_image.devicePixelRatio();
    const qreal shown = qMin<qreal>(width, natural.width());
    return int(std::ceil(natural.height() * shown / natural.width()));
}

QSize SquareMediaImage::sizeHint() const {
    const int w = width() > 0 ? width() : 320;
    return {w, heightForWidth(w)};
}

void SquareMediaImage::paintEvent(QPaintEvent*) {
    QPainter painter(this);
    painter.setRenderHint(QPainter::SmoothPixmapTransform);
    const ThemeTokens& tokens = AppTheme::current();
    m_ring->move((width() - m_ring->width()) / 2, (height() - m_ring->height()) / 2);
    // The clip is set before anything is drawn, so it rounds the error box as well as the picture.
    if (m_cornerRadius > 0) {
        painter.setRenderHint(QPainter::Antialiasing);
        QPainterPath clip;
        clip.addRoundedRect(QRectF(rect()), m_cornerRadius, m_cornerRadius);
        painter.setClipPath(clip);
    }
    if (m_phase == Phase::failed) {
        painter.fillRect(rect(), tokens.scheme.surfaceContainerHighest);
        const QPixmap icon =
            SquareIcons::brokenImage(32, tokens.scheme.onSurfaceVariant, devicePixelRatioF());
        painter.drawPixmap((width() - 32) / 2, (height() - 32) / 2, icon);
        return;
    }
    if (m_phase != Phase::shown) {
        return;
    }
    const QSizeF natural = QSizeF(m_image.size()) / m_image.devicePixelRatio();
    if (m_fit == Fit::cover) {
        // The larger scale fills the box and lets the rest overflow. A 200 by 100 picture in a 94
        // square gets max(0.47, 0.94), is drawn 188 by 94 from x -47, and loses 47 on each side.
        const qreal scale = qMax(width() / natural.width(), height() / natural.height());
        const QSizeF drawn = natural * scale;
        painter.drawImage(
            QRectF(QPointF((width() - drawn.width()) / 2, (height() - drawn.height()) / 2), drawn), m_image);
        return;
    }
    // The smaller scale fits the whole picture, capped at 1 so small ones are not blown up. It
    // sits at the left edge, centred only vertically.
    const qreal scale = qMin<qreal>(1.0, qMin(width() / natural.width(), height() / natural.height()));
    const QSizeF drawn = natural * scale;
    painter.drawImage(QRectF(QPointF(0, (height() - drawn.height()) / 2), drawn), m_image);
}

void SquareMediaImage::mousePressEvent(QMouseEvent* event) {
    event->accept(); // the picture's own tap, not the card's
}

void SquareMediaImage::mouseReleaseEvent(QMouseEvent* event) {
    // A press that slides off the picture before the release is not a tap.
    if (rect().contains(event->position().toPoint())) {
        Q_EMIT tapped();
    }
}
