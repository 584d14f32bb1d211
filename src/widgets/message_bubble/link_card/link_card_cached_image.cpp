#include "widgets/message_bubble/link_card/link_card_cached_image.h"

#include "theme/app_theme.h"
#include "utils/async/spawn_detached.h"
#include "utils/network_image_cache.h"
#include "widgets/svg_icon.h"

#include <QPainter>
#include <QPainterPath>
#include <QPointer>
#include <QUrl>

LinkCardCachedImage::LinkCardCachedImage(const QString& url, const QColor& iconColor, int iconSize, QWidget* parent)
    : QWidget(parent)
    , m_url(url.trimmed())
    , m_iconColor(iconColor)
    , m_iconSize(iconSize) {
    if (isLoadable(m_url)) {
        if (const auto cached = NetworkImageCache::instance().cached(m_url)) {
            m_image = fitted(*cached);
        } else {
            load();
        }
    }
}

bool LinkCardCachedImage::isLoadable(const QString& url) {
    const QUrl parsed(url.trimmed(), QUrl::StrictMode);
    const QString scheme = parsed.scheme().toLower();
    return parsed.isValid() && (scheme == u"http" || scheme == u"https") && !parsed.host().isEmpty();
}

QImage LinkCardCachedImage::fitted(const QImage& image) {
    return image.width() > decodeWidth ? image.scaledToWidth(decodeWidth, Qt::SmoothTransformation) : image;
}

void LinkCardCachedImage::load() {
    QPointer self(this);
    auto loading = [](QPointer<LinkCardCachedImage> self, QString url) -> QCoro::Task<> {
        QCoro::Task<std::optional<QImage>> fetching = NetworkImageCache::instance().load(url);
        const std::optional<QImage> image = co_await std::move(fetching);
        if (!self || !image) {
            co_return;
        }
        self->m_image = fitted(*image);
        self->update();
    };
    spawnDetached(this, loading(self, m_url), QStringLiteral("[LinkCardImage]"));
}

void LinkCardCachedImage::paint(QPainter& painter, const QRectF& box, qreal radius, const QImage& image,
                                const QColor& iconColor, int iconSize) {
    painter.save();
    painter.setRenderHint(QPainter::Antialiasing, true);
    QPainterPath clip;
    clip.addRoundedRect(box, radius, radius);
    painter.setClipPath(clip);
    if (!image.isNull()) {
        const QSizeF scaled = QSizeF(image.size()).scaled(box.size(), Qt::KeepAspectRatioByExpanding);
        const QRectF target(box.center().x() - scaled.width() / 2, box.center().y() - scaled.height() / 2,
                            scaled.width(), scaled.height());
        painter.drawImage(target, image);
    } else {
        painter.fillRect(box, AppTheme::current().scheme.surfaceContainerHigh);
        const qreal ratio = painter.device() ? painter.device()->devicePixelRatioF() : 1.0;
        const QPixmap icon = svgIconPixmap(QStringLiteral(":/icons/link.svg"), iconSize, iconColor, ratio);
        painter.drawPixmap(QRectF(box.center().x() - iconSize / 2.0, box.center().y() - iconSize / 2.0, iconSize,
                                  iconSize),
                           icon, QRectF(icon.rect()));
    }
    painter.restore();
}

void LinkCardCachedImage::paintEvent(QPaintEvent*) {
    QPainter painter(this);
    paint(painter, QRectF(rect()), 0, m_image, m_iconColor, m_iconSize);
}
