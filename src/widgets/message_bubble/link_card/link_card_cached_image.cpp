/*
 * Loads the picture of a link card and paints it with fades and a loading mark. An address is
 * checked, then answered from the image cache, held back until the reader asks for it, or loaded
 * by a detached coroutine. The outcome is stored in a look made of images, flags and clock stamps,
 * from which opacities and marks are worked out at paint time. A change to the look triggers a
 * repaint, and painting starts the frame timer for as long as something still moves.
 */
#include "widgets/message_bubble/link_card/link_card_cached_image.h"

#include "services/media_cache_service.h"
#include "theme/app_theme.h"
#include "utils/async/clock.h"
#include "utils/async/page_wait.h"
#include "utils/async/spawn_detached.h"
#include "utils/network_image_cache.h"
#include "widgets/square/square_icons.h"
#include "widgets/svg_icon.h"

#include <QPainter>
#include <QPainterPath>
#include <QSet>
#include <QPointer>
#include <QUrl>

#include <cmath>

namespace {

// Addresses on other hosts the reader asked for, for this run.
QSet<QString>& allowedAddresses() {
    // One set serves the whole process, so an address allowed through one card also loads in
    // others that are given it later.
    static QSet<QString> allowed;
    return allowed;
}

qreal ramp(qint64 elapsed, qint64 duration) {
    return qBound<qreal>(0, qreal(elapsed) / qreal(duration), 1);
}

void drawCovering(QPainter& painter, const QRectF& box, const QImage& image) {
    // A 400 by 200 image in a 100 by 100 box becomes 200 by 100 and sticks out 50 on each side;
    // the clip set by the caller cuts that off.
    const QSizeF scaled = QSizeF(image.size()).scaled(box.size(), Qt::KeepAspectRatioByExpanding);
    const QRectF target(box.center().x() - scaled.width() / 2, box.center().y() - scaled.height() / 2,
                        scaled.width(), scaled.height());
    painter.drawImage(target, image);
}

} // namespace

// ---- the look

qreal LinkCardPictureLook::imageOpacity(qint64 nowMs) const {
    if (image.isNull()) {
        return 0;
    }
    // A negative stamp marks an image that did not arrive through a load, such as a cached one; it
    // shows at once without a fade.
    return arrivedMs < 0 ? 1 : ramp(nowMs - arrivedMs, fadeInMs);
}

qreal LinkCardPictureLook::leavingOpacity(qint64 nowMs) const {
    if (leaving.isNull() || leftMs < 0) {
        return 0;
    }
    return 1 - ramp(nowMs - leftMs, fadeOutMs);
}

// The order of the checks is the priority: a failure hides a held host, and both hide the loading
// marks. While loading, an unknown fraction gives the plain icon, exactly 0 or 1 the spinner, and
// a value between them, such as 0.4, the progress ring.
LinkCardPictureLook::Mark LinkCardPictureLook::mark() const {
    if (failed) {
        return Mark::broken;
    }
    if (!heldHost.isEmpty()) {
        return Mark::held;
    }
    if (!loading || !fraction) {
        return Mark::icon;
    }
    return *fraction > 0 && *fraction < 1 ? Mark::progress : Mark::spinner;
}

bool LinkCardPictureLook::animating(qint64 nowMs) const {
    if (!image.isNull()) {
        // Once the new image is opaque the leaving one is no longer painted, so its fade need not
        // keep the frames running.
        return imageOpacity(nowMs) < 1;
    }
    return mark() == Mark::spinner || mark() == Mark::progress || leavingOpacity(nowMs) > 0;
}

// ---- the picture

LinkCardPicture::LinkCardPicture(QObject* parent)
    : QObject(parent) {
    // The cache's signal covers downloads for other pictures too; onProgress picks out this
    // address.
    connect(&NetworkImageCache::instance(), &NetworkImageCache::progress, this, &LinkCardPicture::onProgress);
}

void LinkCardPicture::setUrl(const QString& address) {
    const QString url = address.trimmed();
    // The same address is ignored while its picture is shown, loading or held. After a failure
    // none of these holds, so setting it again retries.
    if (url == m_url && (!m_look.image.isNull() || m_look.loading || !m_look.heldHost.isEmpty())) {
        return;
    }
    m_url = url;
    const qint64 now = Clock::instance().monotonicMs();
    if (const qreal shown = m_look.imageOpacity(now); shown > 0) {
        // A picture still fading in leaves from where it got to.
        m_look.leaving = m_look.image;
        // An image at opacity 0.25 is stamped as if three quarters of the fade-out had passed, so
        // it starts leaving at 0.25 without a jump. This has to happen before the image is cleared
        // below.
        m_look.leftMs = now - qint64((1 - shown) * LinkCardPictureLook::fadeOutMs);
    }
    m_look.image = QImage();
    m_look.arrivedMs = -1;
    m_look.loading = false;
    m_look.failed = false;
    m_look.heldHost.clear();
    m_look.fraction.reset();
    if (!LinkCardCachedImage::isLoadable(url)) {
        Q_EMIT changed();
        return;
    }
    // The arrival stamp stays at -1 here, so a cached image appears in full and nothing is left to
    // fade out beneath it.
    if (const auto cached = NetworkImageCache::instance().cached(url)) {
        m_look.image = LinkCardCachedImage::fitted(*cached);
        m_look.leaving = QImage();
        Q_EMIT changed();
        return;
    }
    // An address the reader has asked for skips the check on automatic fetches.
    if (!allowedAddresses().contains(url) &&
        !MediaCacheService::mayFetch(QUrl(url), MediaCacheService::FetchOrigin::automatic)) {
        m_look.heldHost = QUrl(url).host();
        Q_EMIT changed();
        return;
    }
    // This must be set before the coroutine starts, because the coroutine gives up if it finds the
    // flag cleared after its wait.
    m_look.loading = true;
    // The lambda takes parameters instead of captures: parameters are copied into the coroutine's
    // frame, while captures would die with the lambda object before the load ends.
    auto loading = [](QPointer<LinkCardPicture> self, QString url) -> QCoro::Task<> {
        PageWait<std::optional<QImage>> fetching =
            whilePageLives(self, NetworkImageCache::instance().load(url, NetworkImageCache::Use::preview));
        const std::optional<QImage> image = co_await std::move(fetching);
        // A newer address, or an earlier load of the same one, already answered.
        if (!self || self->m_url != url || !self->m_look.loading) {
            co_return;
        }
        self->m_look.loading = false;
        self->m_look.fraction.reset();
        // No answer and a null image both count as a failure.
        if (image && !image->isNull()) {
            self->m_look.image = LinkCardCachedImage::fitted(*image);
            self->m_look.arrivedMs = Clock::instance().monotonicMs();
        } else {
            self->m_look.failed = true;
        }
        Q_EMIT self->changed();
    };
    spawnDetached(this, loading(QPointer(this), url), QStringLiteral("[LinkCardImage]"));
    Q_EMIT changed();
}

void LinkCardPicture::loadHeld() {
    if (m_look.heldHost.isEmpty()) {
        return;
    }
    allowedAddresses().insert(m_url);
    const QString url = m_url;
    // The address is cleared because setUrl would otherwise see the same held address and return
    // early.
    m_url.clear();
    setUrl(url);
}

void LinkCardPicture::onProgress(const QString& url, qint64 received, qint64 total) {
    if (url != m_url || !m_look.loading) {
        return;
    }
    const std::optional<qreal> fraction = LinkCardCachedImage::downloadFraction(received, total);
    // Repaints are asked for only when the fraction really changes, including from known to
    // unknown.
    if (fraction != m_look.fraction) {
        m_look.fraction = fraction;
        Q_EMIT changed();
    }
}

// ---- the widget

LinkCardCachedImage::LinkCardCachedImage(const QString& url, const QColor& iconColor, int iconSize, QWidget* parent)
    : QWidget(parent)
    , m_picture(new LinkCardPicture(this))
    , m_iconColor(iconColor)
    , m_iconSize(iconSize)
    , m_frames(Clock::instance().createTimer(this)) {
    connect(m_picture, &LinkCardPicture::changed, this, [this] { update(); });
    connect(m_frames, &ClockTimer::timeout, this, [this] {
        // The update below still runs after the timer stops, so the final state of a fade gets
        // painted.
        if (!isVisible() || !look().animating(Clock::instance().monotonicMs())) {
            m_frames->stop();
        }
        update();
    });
    m_picture->setUrl(url);
}

bool LinkCardCachedImage::isAnimating() const {
    return m_frames->isActive();
}

bool LinkCardCachedImage::isLoadable(const QString& url) {
    const QUrl parsed(url.trimmed(), QUrl::StrictMode);
    const QString scheme = parsed.scheme().toLower();
    // A local file address or one without a host is refused, and setUrl then shows only the icon.
    return parsed.isValid() && (scheme == u"http" || scheme == u"https") && !parsed.host().isEmpty();
}

QImage LinkCardCachedImage::fitted(const QImage& image) {
    // Only wider images are shrunk, keeping their proportions; a narrow one is never enlarged.
    return image.width() > decodeWidth ? image.scaledToWidth(decodeWidth, Qt::SmoothTransformation) : image;
}

std::optional<qreal> LinkCardCachedImage::downloadFraction(qint64 received, qint64 total) {
    // A total of zero or less means the size is unknown. 50 of 200 gives 0.25, while counts that
    // contradict each other give none.
    if (total <= 0 || received < 0 || received > total) {
        return std::nullopt;
    }
    return qreal(received) / qreal(total);
}

void LinkCardCachedImage::paintIndicator(QPainter& painter, const QRectF& box, const QColor& color,
                                         std::optional<qreal> fraction) {
    painter.save();
    painter.setRenderHint(QPainter::Antialiasing, true);
    painter.setBrush(Qt::NoBrush);
    // The pen is 2 wide and centred on its path, so an inset of 1 keeps the stroke inside the box.
    const QRectF ring = box.adjusted(1, 1, -1, -1);
    if (fraction) {
        QColor track = color;
        track.setAlphaF(color.alphaF() * 0.25);
        painter.setPen(QPen(track, 2));
        painter.drawEllipse(ring);
        // Arc angles are in sixteenths of a degree and positive ones run counter-clockwise, so
        // 0.25 becomes a span of -1440, a quarter turn clockwise.
        painter.setPen(QPen(color, 2, Qt::SolidLine, Qt::RoundCap));
        // From twelve o'clock, clockwise.
        painter.drawArc(ring, 90 * 16, -int(std::lround(qBound<qreal>(0, *fraction, 1) * 360 * 16)));
    } else {
        painter.setPen(QPen(color, 2, Qt::SolidLine, Qt::RoundCap));
        // The angle comes from the clock, one turn in 1440 ms, so the speed does not depend on the
        // frame rate.
        const int angle = int((Clock::instance().monotonicMs() / 4) % 360);
        painter.drawArc(ring, -angle * 16, 270 * 16);
    }
    painter.restore();
}

void LinkCardCachedImage::paint(QPainter& painter, const QRectF& box, qreal radius, const LinkCardPictureLook& look,
                                const QColor& iconColor, int iconSize) {
    const qint64 now = Clock::instance().monotonicMs();
    painter.save();
    painter.setRenderHint(QPainter::Antialiasing, true);
    QPainterPath clip;
    clip.addRoundedRect(box, radius, radius);
    painter.setClipPath(clip);
    const qreal opacity = look.imageOpacity(now);
    // The background and the mark are needed only while the new image lets them show through.
    if (opacity < 1) {
        painter.fillRect(box, AppTheme::current().scheme.surfaceContainerHigh);
        const QPointF centre = box.center();
        const qreal half = LinkCardPictureLook::indicatorSize / 2.0;
        const QRectF indicator(centre.x() - half, centre.y() - half, 2 * half, 2 * half);
        switch (look.mark()) {
        case LinkCardPictureLook::Mark::icon: {
            // The icon is rendered for the device's pixel ratio and then drawn into a box in
            // logical units, which keeps it sharp on dense screens.
            const qreal ratio = painter.device() ? painter.device()->devicePixelRatioF() : 1.0;
            const QPixmap icon = svgIconPixmap(QStringLiteral(":/icons/link.svg"), iconSize, iconColor, ratio);
            painter.drawPixmap(
                QRectF(centre.x() - iconSize / 2.0, centre.y() - iconSize / 2.0, iconSize, iconSize), icon,
                QRectF(icon.rect()));
            break;
        }
        case LinkCardPictureLook::Mark::spinner:
            paintIndicator(painter, indicator, iconColor);
            break;
        case LinkCardPictureLook::Mark::progress:
            paintIndicator(painter, indicator, iconColor, look.fraction);
            break;
        case LinkCardPictureLook::Mark::broken: {
            const qreal ratio = painter.device() ? painter.device()->devicePixelRatioF() : 1.0;
            painter.drawPixmap(QPointF(centre.x() - iconSize / 2.0, centre.y() - iconSize / 2.0),
                               SquareIcons::brokenImage(iconSize, iconColor, ratio));
            break;
        }
        case LinkCardPictureLook::Mark::held:
            painter.setPen(iconColor);
            // A host name has no spaces to break at, so wrapping is allowed anywhere.
            painter.drawText(box.adjusted(6, 6, -6, -6), Qt::AlignCenter | Qt::TextWrapAnywhere, look.heldHost);
            break;
        }
        // The old picture goes over the mark and under the new one, so the two cross-fade.
        if (const qreal leaving = look.leavingOpacity(now); leaving > 0) {
            painter.setOpacity(leaving);
            drawCovering(painter, box, look.leaving);
        }
    }
    if (opacity > 0) {
        painter.setOpacity(opacity);
        drawCovering(painter, box, look.image);
    }
    painter.restore();
}

void LinkCardCachedImage::paintEvent(QPaintEvent*) {
    QPainter painter(this);
    paint(painter, QRectF(rect()), 0, look(), m_iconColor, m_iconSize);
    // Starting the timer from painting means a widget that is not painted runs no frames; the
    // first paint after it is shown again resumes the animation.
    if (!m_frames->isActive() && look().animating(Clock::instance().monotonicMs())) {
        m_frames->start(frameMs);
    }
}

void LinkCardCachedImage::hideEvent(QHideEvent* event) {
    m_frames->stop();
    QWidget::hideEvent(event);
}
