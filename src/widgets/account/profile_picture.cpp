/*
 * Shows a round avatar that is settled at once or after a load. The constructor picks the state:
 * no address means the fallback, a cache hit means the picture, and otherwise a detached coroutine
 * loads the image and later switches to one of those two. paintEvent draws nothing while loading
 * and otherwise delegates to the static paintAvatar, which takes all it needs as arguments so that
 * other painters can share it. settled() is emitted only at the end of a load, so code that
 * creates the widget should look at shown() first.
 */
#include "widgets/account/profile_picture.h"

#include "theme/app_theme.h"
#include "utils/async/page_wait.h"
#include "utils/async/spawn_detached.h"
#include "utils/network_image_cache.h"
#include "widgets/svg_icon.h"

#include <QEvent>
#include <QPainter>
#include <QPainterPath>
#include <QPointer>
#include <QTextBoundaryFinder>

#include <cmath>

ProfilePictureWidget::ProfilePictureWidget(const std::optional<QString>& url, double radius,
                                           const std::optional<QString>& fallbackText, const QString& icon,
                                           QWidget* parent)
    : QWidget(parent)
    , m_url(url.value_or(QString()))
    , m_radius(radius)
    , m_fallbackText(fallbackText)
    , m_icon(icon) {
    // A radius of 20.3 gives a side of 41, the nearest whole pixel to 40.6.
    const int side = int(std::lround(2 * radius));
    setFixedSize(side, side);
    setAttribute(Qt::WA_TranslucentBackground);
    if (m_url.isEmpty()) {
        m_shown = Shown::fallback;
    } else if (std::optional<QImage> hit = NetworkImageCache::instance().cached(m_url)) {
        m_picture = *hit;
        m_shown = Shown::picture;
    } else {
        m_shown = Shown::loading;
        startLoading();
    }
}

QString ProfilePictureWidget::initialOf(const std::optional<QString>& text) {
    if (!text) {
        return {};
    }
    const QString trimmed = text->trimmed();
    if (trimmed.isEmpty()) {
        return {};
    }
    // Trimming comes first, otherwise a leading space would be the first grapheme: "  anna" gives
    // "A".
    QTextBoundaryFinder graphemes(QTextBoundaryFinder::Grapheme, trimmed);
    const qsizetype end = graphemes.toNextBoundary();
    return trimmed.left(end > 0 ? end : trimmed.size()).toUpper();
}

QSize ProfilePictureWidget::sizeHint() const {
    return size();
}

void ProfilePictureWidget::startLoading() {
    QPointer<ProfilePictureWidget> self(this);
    const QString url = m_url;
    // The lambda captures nothing and takes its values as parameters, because a coroutine copies
    // parameters into its frame, while captures would die with the lambda object when startLoading
    // returns.
    auto task = [](QPointer<ProfilePictureWidget> self, QString url) -> QCoro::Task<> {
        PageWait<std::optional<QImage>> loading =
            whilePageLives(self, NetworkImageCache::instance().load(url));
        const std::optional<QImage> picture = co_await std::move(loading);
        // The widget may have been destroyed during the wait, so self is tested before any member
        // is touched.
        if (!self || self->m_url != url) {
            co_return;
        }
        if (picture) {
            self->m_picture = *picture;
            self->m_shown = Shown::picture;
        } else {
            self->m_shown = Shown::fallback;
        }
        self->update();
        // Emitted last, when the state is final; a slot may delete the widget, and nothing here
        // uses it afterwards.
        Q_EMIT self->settled();
    };
    spawnDetached(this, task(self, url), QStringLiteral("[ProfilePicture]"));
}

void ProfilePictureWidget::changeEvent(QEvent* event) {
    if (event->type() == QEvent::PaletteChange || event->type() == QEvent::StyleChange) {
        // The fallback's colours are read from the theme while painting, so a repaint is enough to
        // pick up new ones.
        update();
    }
    QWidget::changeEvent(event);
}

void ProfilePictureWidget::paintEvent(QPaintEvent*) {
    if (m_shown == Shown::loading) {
        return;
    }
    QPainter painter(this);
    const QRectF box(0, 0, 2 * m_radius, 2 * m_radius);
    paintAvatar(painter, box, m_shown == Shown::picture ? m_picture : QImage(), m_fallbackText, m_icon, font(),
                devicePixelRatioF());
}

void ProfilePictureWidget::paintAvatar(QPainter& painter, const QRectF& box, const QImage& picture,
                                       const std::optional<QString>& fallbackText, const QString& icon,
                                       const QFont& baseFont, qreal dpr) {
    // Pairs with a restore on both ways out, so the clip, pen, brush and font set here do not leak
    // into a caller painting further rows.
    painter.save();
    painter.setRenderHint(QPainter::Antialiasing);
    painter.setRenderHint(QPainter::SmoothPixmapTransform);
    const double radius = box.width() / 2;
    if (!picture.isNull()) {
        QPainterPath circle;
        circle.addEllipse(box);
        painter.setClipPath(circle);
        // Cover the square: scale to fill, crop the overflow evenly.
        const QSizeF scaled = QSizeF(picture.size()).scaled(box.size(), Qt::KeepAspectRatioByExpanding);
        // A 200 x 100 picture in a 40 px box scales to 80 x 40 and starts 20 px left of the box;
        // the clip hides 20 px on either side.
        const QRectF target(box.left() + (box.width() - scaled.width()) / 2,
                            box.top() + (box.height() - scaled.height()) / 2, scaled.width(), scaled.height());
        painter.drawImage(target, picture);
        painter.restore();
        return;
    }
    const ColorScheme& scheme = AppTheme::current().scheme;
    // Themes without the container colours fall back to the primary pair.
    const QColor disc = scheme.primaryContainer.isValid() ? scheme.primaryContainer : scheme.primary;
    const QColor ink = scheme.onPrimaryContainer.isValid() ? scheme.onPrimaryContainer : scheme.onPrimary;
    painter.setPen(Qt::NoPen);
    painter.setBrush(disc);
    painter.drawEllipse(box);

    const QString initial = initialOf(fallbackText);
    if (!initial.isEmpty()) {
        QFont font = baseFont;
        // Sized in pixels so the letter follows the circle: radius 20 gives 18 px. The minimum of
        // 1 is needed because setPixelSize rejects zero.
        font.setPixelSize(std::max(1, int(std::lround(0.9 * radius))));
        font.setWeight(QFont::DemiBold);
        painter.setFont(font);
        painter.setPen(ink);
        painter.drawText(box, Qt::AlignCenter, initial);
    } else {
        const int iconSize = std::max(1, int(std::lround(radius)));
        const QPixmap pixmap = svgIconPixmap(icon, iconSize, ink, dpr);
        painter.drawPixmap(QPointF(box.left() + (box.width() - iconSize) / 2,
                                   box.top() + (box.height() - iconSize) / 2),
                           pixmap);
    }
    painter.restore();
}
