/*
 * Draws a rounded capsule with a colour gradient, an optional icon and the level text. One rebuild
 * step derives colour, icon address and text from the registry; it runs at construction, on a
 * level change and whenever the registry reports a change. Size and painting then read only those
 * derived values. An icon that is not cached arrives later and is accepted only if its address is
 * still the wanted one.
 */
#include "live/widgets/live_wealth_badge.h"

#include "live/live_format.h"
#include "live/live_wealth_registry.h"
#include "services/media_cache_service.h"
#include "utils/async/spawn_detached.h"
#include "utils/network_image_cache.h"

#include <QFontMetricsF>
#include <QLinearGradient>
#include <QPainter>
#include <QPainterPath>
#include <QPointer>
#include <QUrl>

#include <cmath>

namespace {

const QColor kBadgeGrey(0x9E, 0x9E, 0x9E);
const QColor kBadgeText(Qt::white);
constexpr qreal kBadgeTintToWhite = 0.25;
constexpr qreal kBadgePadFactor = 0.35;
constexpr qreal kBadgeFontFactor = 0.62;
const QString kLiveWealthBadgeTag = QStringLiteral("[LiveWealth]");

// Moves each channel the given share of its way to 1: 0.6 with share 0.25 becomes 0.7. The result
// is opaque.
QColor towardWhite(const QColor& colour, qreal share) {
    return QColor::fromRgbF(colour.redF() + (1 - colour.redF()) * share,
                            colour.greenF() + (1 - colour.greenF()) * share,
                            colour.blueF() + (1 - colour.blueF()) * share);
}

} // namespace

LiveWealthBadge::LiveWealthBadge(qint64 level, qreal size, bool showName, QWidget* parent)
    : QWidget(parent)
    , m_level(level)
    , m_size(size)
    , m_showName(showName) {
    setAttribute(Qt::WA_TranslucentBackground);
    setSizePolicy(QSizePolicy::Fixed, QSizePolicy::Fixed);
    connect(&LiveWealthRegistry::instance(), &LiveWealthRegistry::changed, this, &LiveWealthBadge::rebuild);
    rebuild();
}

void LiveWealthBadge::setLevel(qint64 level) {
    m_level = level;
    rebuild();
}

QFont LiveWealthBadge::textFont() const {
    QFont f = font();
    f.setBold(true);
    f.setItalic(true);
    // A badge of size 20 gets 12 px text (12.4 rounded). The floor of 1 is there because Qt
    // rejects a pixel size of 0.
    f.setPixelSize(std::max(1, int(std::lround(m_size * kBadgeFontFactor))));
    return f;
}

void LiveWealthBadge::rebuild() {
    const std::optional<LiveWealthLevel> known = LiveWealthRegistry::instance().of(m_level);
    // Grey covers both an unknown level and a colour that does not parse.
    m_colour = known ? parseHexColor(known->badgeColor).value_or(kBadgeGrey) : kBadgeGrey;
    std::optional<QString> icon = known ? liveMediaUrl(known->badgeIcon) : std::nullopt;
    // Shown by itself, so only from the configured providers.
    if (icon && !MediaCacheService::mayFetch(QUrl(*icon), MediaCacheService::FetchOrigin::automatic)) {
        icon.reset();
    }
    // An unchanged address keeps its image, so a registry reload causes neither flicker nor a
    // second load. The address is stored before loading because a late result is compared with it.
    if (icon != m_iconUrl) {
        m_icon = QImage();
        m_iconUrl = icon;
        if (m_iconUrl) {
            loadIcon(*m_iconUrl);
        }
    }
    m_text = QStringLiteral("Lv.") + QString::number(m_level);
    if (m_showName && known && !known->name.isEmpty()) {
        m_text += u' ' + known->name;
    }
    // The text must be final here, as the size is measured from it. The layout is told first, the
    // resize serves a badge without a layout, and the update repaints even at an equal size.
    updateGeometry();
    resize(sizeHint());
    update();
}

void LiveWealthBadge::loadIcon(const QString& url) {
    if (std::optional<QImage> cached = NetworkImageCache::instance().cached(url)) {
        // No repaint is asked for here; rebuild() does that after this call.
        m_icon = *cached;
        return;
    }
    // The lambda captures nothing: its parameters are copied into the coroutine and outlive the
    // lambda object. The pointer turns null if the badge is deleted during the load.
    spawnDetached(
        this,
        [](QPointer<LiveWealthBadge> self, QString address) -> QCoro::Task<> {
            QCoro::Task<std::optional<QImage>> loading = NetworkImageCache::instance().load(address);
            const std::optional<QImage> image = co_await std::move(loading);
            if (self && image && self->m_iconUrl == address) {
                self->m_icon = *image;
                self->update();
            }
        }(QPointer<LiveWealthBadge>(this), url),
        kLiveWealthBadgeTag);
}

QSize LiveWealthBadge::sizeHint() const {
    if (m_level < 1) {
        return QSize(0, 0);
    }
    const qreal pad = kBadgePadFactor * m_size;
    // These widths must match the steps in paintEvent(). At size 20 the text starts at 1 + 18 + 1
    // = 20 with an icon, or at 7 without. The address decides, not the image, so the width does
    // not jump when the image arrives.
    const qreal left = m_iconUrl ? 1 : pad;
    const qreal icon = m_iconUrl ? (m_size - 2) + 1 : 0;
    const qreal textWidth = QFontMetricsF(textFont()).horizontalAdvance(m_text);
    return QSize(int(std::ceil(left + icon + textWidth + pad)), int(std::ceil(m_size)));
}

void LiveWealthBadge::paintEvent(QPaintEvent*) {
    if (m_level < 1) {
        return;
    }
    QPainter p(this);
    p.setRenderHint(QPainter::Antialiasing);
    const QRectF box(0, 0, width(), m_size);
    QLinearGradient fill(box.topLeft(), box.topRight());
    fill.setColorAt(0, m_colour);
    fill.setColorAt(1, towardWhite(m_colour, kBadgeTintToWhite));
    QPainterPath capsule;
    capsule.addRoundedRect(box, m_size / 2, m_size / 2);
    p.fillPath(capsule, fill);

    qreal x = m_iconUrl ? 1 : kBadgePadFactor * m_size;
    if (m_iconUrl) {
        const qreal side = m_size - 2;
        if (!m_icon.isNull()) {
            // Fits the icon into the square and centres it: 40x20 in a side of 18 becomes 18x9,
            // drawn 5.5 from the top.
            const QSizeF fitted = QSizeF(m_icon.size()).scaled(side, side, Qt::KeepAspectRatio);
            const QRectF target(x + (side - fitted.width()) / 2, 1 + (side - fitted.height()) / 2,
                                fitted.width(), fitted.height());
            p.drawImage(target, m_icon);
        }
        x += side + 1;
    }
    p.setFont(textFont());
    p.setPen(kBadgeText);
    p.drawText(QRectF(x, 0, width() - x, m_size), Qt::AlignVCenter | Qt::AlignLeft, m_text);
}
