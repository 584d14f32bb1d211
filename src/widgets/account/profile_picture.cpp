#include "widgets/account/profile_picture.h"

#include "theme/app_theme.h"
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
    auto task = [](QPointer<ProfilePictureWidget> self, QString url) -> QCoro::Task<> {
        QCoro::Task<std::optional<QImage>> loading = NetworkImageCache::instance().load(url);
        const std::optional<QImage> picture = co_await std::move(loading);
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
        Q_EMIT self->settled();
    };
    spawnDetached(this, task(self, url), QStringLiteral("[ProfilePicture]"));
}

void ProfilePictureWidget::changeEvent(QEvent* event) {
    if (event->type() == QEvent::PaletteChange || event->type() == QEvent::StyleChange) {
        update();
    }
    QWidget::changeEvent(event);
}

void ProfilePictureWidget::paintEvent(QPaintEvent*) {
    QPainter painter(this);
    painter.setRenderHint(QPainter::Antialiasing);
    painter.setRenderHint(QPainter::SmoothPixmapTransform);
    switch (m_shown) {
    case Shown::loading:
        return;
    case Shown::fallback:
        paintFallback(painter);
        return;
    case Shown::picture: {
        const QRectF box(0, 0, 2 * m_radius, 2 * m_radius);
        QPainterPath circle;
        circle.addEllipse(box);
        painter.setClipPath(circle);
        // Cover the square: scale to fill, crop the overflow evenly.
        const QSizeF scaled = QSizeF(m_picture.size()).scaled(box.size(), Qt::KeepAspectRatioByExpanding);
        const QRectF target((box.width() - scaled.width()) / 2, (box.height() - scaled.height()) / 2,
                            scaled.width(), scaled.height());
        painter.drawImage(target, m_picture);
        return;
    }
    }
}

void ProfilePictureWidget::paintFallback(QPainter& painter) {
    const ColorScheme& scheme = AppTheme::current().scheme;
    const QColor disc = scheme.primaryContainer.isValid() ? scheme.primaryContainer : scheme.primary;
    const QColor ink = scheme.onPrimaryContainer.isValid() ? scheme.onPrimaryContainer : scheme.onPrimary;
    const QRectF box(0, 0, 2 * m_radius, 2 * m_radius);
    painter.setPen(Qt::NoPen);
    painter.setBrush(disc);
    painter.drawEllipse(box);

    const QString initial = initialOf(m_fallbackText);
    if (!initial.isEmpty()) {
        QFont font = this->font();
        font.setPixelSize(std::max(1, int(std::lround(0.9 * m_radius))));
        font.setWeight(QFont::DemiBold);
        painter.setFont(font);
        painter.setPen(ink);
        painter.drawText(box, Qt::AlignCenter, initial);
        return;
    }
    const int iconSize = std::max(1, int(std::lround(m_radius)));
    const QPixmap icon = svgIconPixmap(m_icon, iconSize, ink, devicePixelRatioF());
    painter.drawPixmap(QPointF((box.width() - iconSize) / 2, (box.height() - iconSize) / 2), icon);
}
