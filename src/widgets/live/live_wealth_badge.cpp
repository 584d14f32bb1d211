/*
 * Builds the look of a wealth level's badge and paints it. LiveWealthBadgeLook::of() turns
 * registry data into text, colours and an optional icon address; width() and paint() work from
 * that look. The widget keeps one look and one picture: rebuild() remakes the look when the level
 * is set or the registry changes, and loadIcon() takes the picture from the cache or, later, from
 * a coroutine. Both the rebuild and a late picture resize the badge.
 */
#include "widgets/live/live_wealth_badge.h"

#include "live/live_format.h"
#include "live/live_wealth_registry.h"
#include "services/media_cache_service.h"
#include "utils/async/page_wait.h"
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
// The text is small (about 10 px): it needs the contrast of body text.
constexpr qreal kBadgeMinContrast = 4.5;
const QString kLiveWealthBadgeTag = QStringLiteral("[LiveWealth]");

QColor towardWhite(const QColor& colour, qreal share) {
    return QColor::fromRgbF(colour.redF() + (1 - colour.redF()) * share,
                            colour.greenF() + (1 - colour.greenF()) * share,
                            colour.blueF() + (1 - colour.blueF()) * share);
}

qreal relativeLuminance(const QColor& colour) {
    const auto linear = [](qreal c) { return c <= 0.04045 ? c / 12.92 : std::pow((c + 0.055) / 1.055, 2.4); };
    return 0.2126 * linear(colour.redF()) + 0.7152 * linear(colour.greenF()) +
           0.0722 * linear(colour.blueF());
}

// White has luminance 1, so the ratio is (1 + 0.05) / (L + 0.05); reaching 4.5 needs an L of at
// most about 0.183.
qreal contrastWithWhite(const QColor& colour) {
    return 1.05 / (relativeLuminance(colour) + 0.05);
}

QColor scaled(const QColor& colour, qreal factor) {
    return QColor::fromRgbF(colour.redF() * factor, colour.greenF() * factor, colour.blueF() * factor);
}

// Checks the tinted right end of the gradient, the lightest spot of the fill; the left end is
// darker and so has more contrast. The default grey reaches only about 2.0 there and comes out
// scaled by about 0.46.
QColor legibleFill(const QColor& colour) {
    if (contrastWithWhite(towardWhite(colour, kBadgeTintToWhite)) >= kBadgeMinContrast) {
        return colour;
    }
    // Scaling the channels keeps the hue; the largest factor that reaches the contrast keeps the most of
    // the level's own colour. Black always reaches it, so the search has an answer.
    qreal dark = 0;
    qreal light = 1;
    // `dark` always passes and `light` always fails, so returning `dark` is sure to meet the
    // contrast. Twenty halvings narrow the gap to about a millionth.
    for (int i = 0; i < 20; ++i) {
        const qreal middle = (dark + light) / 2;
        if (contrastWithWhite(towardWhite(scaled(colour, middle), kBadgeTintToWhite)) >= kBadgeMinContrast) {
            dark = middle;
        } else {
            light = middle;
        }
    }
    return scaled(colour, dark);
}

} // namespace

LiveWealthBadgeLook LiveWealthBadgeLook::of(const LiveWealthRegistry& levels, qint64 level, qreal size,
                                            bool showName) {
    LiveWealthBadgeLook look;
    look.level = level;
    look.size = size;
    const std::optional<LiveWealthLevel> known = levels.of(level);
    look.colour = known ? parseHexColor(known->badgeColor).value_or(kBadgeGrey) : kBadgeGrey;
    look.fill = legibleFill(look.colour);
    std::optional<QString> icon = known ? liveMediaUrl(known->badgeIcon) : std::nullopt;
    // Shown by itself, so only from the configured providers.
    if (icon && !MediaCacheService::mayFetch(QUrl(*icon), MediaCacheService::FetchOrigin::automatic)) {
        icon.reset();
    }
    look.iconUrl = icon;
    look.text = QStringLiteral("Lv.") + QString::number(level);
    if (showName && known && !known->name.isEmpty()) {
        look.text += u' ' + known->name;
    }
    return look;
}

QFont LiveWealthBadgeLook::textFont(const QFont& base, qreal size) {
    QFont f = base;
    f.setBold(true);
    f.setItalic(true);
    // A size of 16 gives 9.92, rounded to 10 px. The floor of 1 matters because Qt rejects pixel
    // sizes of 0 or less.
    f.setPixelSize(std::max(1, int(std::lround(size * kBadgeFontFactor))));
    return f;
}

// Must add up the same offsets as paint(), or the text is cut or leaves a gap. At size 16 the text
// starts at 5.6 without an icon and at 1 + 14 + 1 = 16 with one; 5.6 follows it either way.
qreal LiveWealthBadgeLook::width(const QFont& base, bool withIcon) const {
    if (level < 1) {
        return 0;
    }
    const bool icon = withIcon && iconUrl;
    const qreal pad = kBadgePadFactor * size;
    const qreal left = icon ? 1 : pad;
    const qreal slot = icon ? (size - 2) + 1 : 0;
    return left + slot + QFontMetricsF(textFont(base, size)).horizontalAdvance(text) + pad;
}

void LiveWealthBadgeLook::paint(QPainter& p, QPointF topLeft, qreal width, const QFont& base,
                                const QImage& icon) const {
    if (level < 1) {
        return;
    }
    p.save();
    p.setRenderHint(QPainter::Antialiasing);
    const QRectF box(topLeft, QSizeF(width, size));
    QLinearGradient gradient(box.topLeft(), box.topRight());
    gradient.setColorAt(0, fill);
    gradient.setColorAt(1, towardWhite(fill, kBadgeTintToWhite));
    QPainterPath capsule;
    capsule.addRoundedRect(box, size / 2, size / 2);
    p.fillPath(capsule, gradient);

    const bool withIcon = iconUrl && !icon.isNull();
    qreal x = box.left() + (withIcon ? 1 : kBadgePadFactor * size);
    if (withIcon) {
        const qreal side = size - 2;
        // Fits the picture into the square and centres it: at size 16 a 40 x 20 icon becomes 14 x
        // 7, with 3.5 px free above and below inside the square.
        const QSizeF fitted = QSizeF(icon.size()).scaled(side, side, Qt::KeepAspectRatio);
        const QRectF target(x + (side - fitted.width()) / 2, box.top() + 1 + (side - fitted.height()) / 2,
                            fitted.width(), fitted.height());
        p.drawImage(target, icon);
        x += side + 1;
    }
    p.setFont(textFont(base, size));
    p.setPen(kBadgeText);
    p.drawText(QRectF(x, box.top(), box.right() - x, size), Qt::AlignVCenter | Qt::AlignLeft, text);
    p.restore();
}

LiveWealthBadge::LiveWealthBadge(LiveWealthRegistry& levels, qint64 level, qreal size, bool showName,
                                 QWidget* parent)
    : QWidget(parent)
    , m_levels(levels)
    , m_level(level)
    , m_size(size)
    , m_showName(showName) {
    setAttribute(Qt::WA_TranslucentBackground);
    setSizePolicy(QSizePolicy::Fixed, QSizePolicy::Fixed);
    connect(&m_levels, &LiveWealthRegistry::changed, this, &LiveWealthBadge::rebuild);
    rebuild();
}

void LiveWealthBadge::setLevel(qint64 level) {
    m_level = level;
    rebuild();
}

void LiveWealthBadge::rebuild() {
    const std::optional<QString> previousIcon = m_look.iconUrl;
    m_look = LiveWealthBadgeLook::of(m_levels, m_level, m_size, m_showName);
    // An unchanged address keeps its picture and starts no new load; a changed one drops the old
    // picture at once, so it does not show beside the new level. A cached picture is set before
    // sizeHint() is asked below.
    if (m_look.iconUrl != previousIcon) {
        m_icon = QImage();
        if (m_look.iconUrl) {
            loadIcon(*m_look.iconUrl);
        }
    }
    updateGeometry();
    resize(sizeHint());
    update();
}

void LiveWealthBadge::loadIcon(const QString& url) {
    if (std::optional<QImage> cached = NetworkImageCache::instance().cached(url)) {
        m_icon = *cached;
        return;
    }
    // Pointer and address are passed as parameters because those are copied into the coroutine's
    // frame; captures would live in the lambda object, which is gone once the coroutine is
    // suspended and this statement ends.
    spawnDetached(
        this,
        [](QPointer<LiveWealthBadge> self, QString address) -> QCoro::Task<> {
            PageWait<std::optional<QImage>> loading =
                whilePageLives(self.data(), NetworkImageCache::instance().load(address));
            const std::optional<QImage> image = co_await std::move(loading);
            // The level may have changed during the load; a picture for an address no longer in
            // use is dropped.
            if (image && self->m_look.iconUrl == address) {
                // The picture takes its slot now: the badge grows by it.
                self->m_icon = *image;
                self->updateGeometry();
                self->resize(self->sizeHint());
                self->update();
            }
        }(QPointer<LiveWealthBadge>(this), url),
        kLiveWealthBadgeTag);
}

QSize LiveWealthBadge::sizeHint() const {
    if (m_level < 1) {
        return QSize(0, 0);
    }
    return QSize(int(std::ceil(m_look.width(font(), !m_icon.isNull()))), int(std::ceil(m_size)));
}

void LiveWealthBadge::paintEvent(QPaintEvent*) {
    QPainter p(this);
    m_look.paint(p, QPointF(0, 0), width(), font(), m_icon);
}
