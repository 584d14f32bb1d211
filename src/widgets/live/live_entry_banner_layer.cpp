/*
 * Slides entry banners through a fixed band: a new one comes in from the right while the one it
 * replaces leaves to the left. The layer's follow compares the current banner's sequence with the
 * one on show, so a changed signal that brings no new banner leaves the slide alone. A single
 * animation from 0 to 1 positions both views through place, and its end removes the outgoing one.
 * A view fixes its text and size when it is built, while its avatar may arrive later and its
 * colour is looked up at each paint.
 */
#include "widgets/live/live_entry_banner_layer.h"

#include "live/live_format.h"
#include "live/live_wealth_registry.h"
#include "services/media_cache_service.h"
#include "utils/async/page_wait.h"
#include "utils/async/spawn_detached.h"
#include "utils/network_image_cache.h"
#include "utils/shown_text.h"
#include "widgets/live/live_style.h"
#include "widgets/live/live_wealth_badge.h"

#include <QEasingCurve>
#include <QFontMetrics>
#include <QLinearGradient>
#include <QPainter>
#include <QPainterPath>
#include <QUrl>
#include <QVariantAnimation>

namespace {

const QColor kEntryOrange(0xFF, 0x8A, 0x00);
const QColor kEntryText(Qt::white);
const QColor kEntryAvatarGround(0xFF, 0xFF, 0xFF, 0x55);
const QString kEntrySuffix = QStringLiteral(" 驾临直播间");
const QString kLiveEntryTag = QStringLiteral("[LiveWealth]");
constexpr int kEntryHeight = 32;
constexpr int kEntryAvatar = 28;
constexpr int kEntryInset = 2;
constexpr int kEntryGap = 6;
constexpr int kEntryBadgeSize = 16;
constexpr int kEntryNamePx = 14;
constexpr int kEntrySuffixPx = 13;
constexpr int kEntryRightPad = 24;
constexpr qreal kEntryMidOpacity = 0.55;
// Counted in banner widths; a value above 1 puts the banner's whole width past the edge it slides
// from or to.
constexpr qreal kEntryOffside = 1.2;

} // namespace

LiveEntryBannerView::LiveEntryBannerView(const LiveEntryBanner& banner, LiveWealthRegistry& levels,
                                         QWidget* parent)
    : QWidget(parent)
    , m_banner(banner)
    , m_levels(levels) {
    setAttribute(Qt::WA_TransparentForMouseEvents);
    m_badge = new LiveWealthBadge(m_levels, banner.level, kEntryBadgeSize, true, this);
    // Right of the avatar at 2 + 28 + 6 = 36, and centred in the height at (32 - 16) / 2 = 8.
    m_badge->move(kEntryInset + kEntryAvatar + kEntryGap, (kEntryHeight - kEntryBadgeSize) / 2);
    const QFontMetrics nameMetrics(LiveStyle::font(font(), kEntryNamePx, QFont::Bold));
    m_shownName = nameMetrics.elidedText(ShownText::cut(banner.name, ShownText::nameChars), Qt::ElideRight,
                                         maxNameWidth);
    // With no usable address, or when an automatic fetch is refused, m_avatar stays null and
    // paintEvent draws a figure instead.
    if (std::optional<QString> url = liveMediaUrl(banner.avatar);
        url && MediaCacheService::mayFetch(QUrl(*url), MediaCacheService::FetchOrigin::automatic)) {
        loadAvatar(*url);
    }
    // Comes last because sizeHint reads both the badge and m_shownName.
    resize(sizeHint());
}

int LiveEntryBannerView::textLeft() const {
    return m_badge->x() + m_badge->sizeHint().width() + kEntryGap;
}

QSize LiveEntryBannerView::sizeHint() const {
    const int name =
        QFontMetrics(LiveStyle::font(font(), kEntryNamePx, QFont::Bold)).horizontalAdvance(m_shownName);
    const int suffix = QFontMetrics(LiveStyle::font(font(), kEntrySuffixPx)).horizontalAdvance(kEntrySuffix);
    return QSize(textLeft() + name + suffix + kEntryRightPad, kEntryHeight);
}

void LiveEntryBannerView::loadAvatar(const QString& url) {
    if (std::optional<QImage> cached = NetworkImageCache::instance().cached(url)) {
        m_avatar = *cached;
        return;
    }
    // The lambda captures nothing and takes its data as parameters: a coroutine copies its
    // parameters into its own frame, while captures would die with the lambda object.
    spawnDetached(
        this,
        [](QPointer<LiveEntryBannerView> self, QString address) -> QCoro::Task<> {
            PageWait<std::optional<QImage>> loading =
                whilePageLives(self.data(), NetworkImageCache::instance().load(address));
            const std::optional<QImage> image = co_await std::move(loading);
            if (image) {
                self->m_avatar = *image;
                self->update();
            }
        }(QPointer<LiveEntryBannerView>(this), url),
        kLiveEntryTag);
}

void LiveEntryBannerView::paintEvent(QPaintEvent*) {
    QPainter p(this);
    p.setRenderHint(QPainter::Antialiasing);
    const std::optional<LiveWealthLevel> level = m_levels.of(m_banner.level);
    // An unknown level and a badge colour that does not parse both end in orange.
    const QColor colour = level ? parseHexColor(level->badgeColor).value_or(kEntryOrange) : kEntryOrange;
    const QRectF box(0, 0, width(), kEntryHeight);
    QLinearGradient fill(box.topLeft(), box.topRight());
    QColor mid = colour;
    mid.setAlphaF(kEntryMidOpacity);
    QColor clear = colour;
    clear.setAlphaF(0);
    fill.setColorAt(0, colour);
    fill.setColorAt(0.5, mid);
    fill.setColorAt(1, clear);
    QPainterPath capsule;
    capsule.addRoundedRect(box, kEntryHeight / 2.0, kEntryHeight / 2.0);
    p.fillPath(capsule, fill);

    const QRectF avatar(kEntryInset, kEntryInset, kEntryAvatar, kEntryAvatar);
    QPainterPath round;
    round.addEllipse(avatar);
    if (!m_avatar.isNull()) {
        p.save();
        p.setClipPath(round);
        p.drawImage(avatar, m_avatar);
        p.restore();
    } else {
        // A person: head and shoulders.
        p.fillPath(round, kEntryAvatarGround);
        p.setPen(Qt::NoPen);
        p.setBrush(kEntryText);
        const qreal c = avatar.center().x();
        p.drawEllipse(QPointF(c, avatar.top() + kEntryAvatar * 0.38), kEntryAvatar * 0.17,
                      kEntryAvatar * 0.17);
        p.save();
        // The shoulders' ellipse is centred 28 * 0.05 = 1.4 px below the avatar's bottom edge; the
        // clip leaves just the part of its upper half that lies inside the circle.
        p.setClipPath(round);
        p.drawEllipse(QPointF(c, avatar.bottom() + kEntryAvatar * 0.05), kEntryAvatar * 0.34,
                      kEntryAvatar * 0.3);
        p.restore();
    }

    int x = textLeft();
    p.setPen(kEntryText);
    const QFont nameFont = LiveStyle::font(font(), kEntryNamePx, QFont::Bold);
    p.setFont(nameFont);
    // Measured with the font used in sizeHint, so the suffix starts right where the name ends and
    // still fits the width.
    const int nameWidth = QFontMetrics(nameFont).horizontalAdvance(m_shownName);
    p.drawText(QRect(x, 0, nameWidth, kEntryHeight), Qt::AlignVCenter | Qt::AlignLeft, m_shownName);
    x += nameWidth;
    p.setFont(LiveStyle::font(font(), kEntrySuffixPx));
    p.drawText(QRect(x, 0, width() - x, kEntryHeight), Qt::AlignVCenter | Qt::AlignLeft, kEntrySuffix);
}

LiveEntryBannerLayer::LiveEntryBannerLayer(LiveEntryEffects* effects, LiveWealthRegistry& levels,
                                           QWidget* parent)
    : QWidget(parent)
    , m_effects(effects)
    , m_levels(levels) {
    setAttribute(Qt::WA_TransparentForMouseEvents);
    setFixedHeight(bandHeight);
    m_slide = new QVariantAnimation(this);
    m_slide->setDuration(slideMs);
    m_slide->setStartValue(0.0);
    m_slide->setEndValue(1.0);
    connect(m_slide, &QVariantAnimation::valueChanged, this,
            [this](const QVariant& v) { place(v.toReal()); });
    connect(m_slide, &QVariantAnimation::finished, this, [this] {
        if (m_leaving) {
            m_leaving->deleteLater();
            m_leaving = nullptr;
        }
    });
    if (effects) {
        connect(effects, &LiveEntryEffects::changed, this, &LiveEntryBannerLayer::follow);
    }
    // Picks up a banner that was already current before the connection was made.
    follow();
}

void LiveEntryBannerLayer::follow() {
    const std::optional<LiveEntryBanner> banner = m_effects ? m_effects->currentBanner() : std::nullopt;
    // -1 stands for no banner and is also the starting value of m_shownSequence, so a first call
    // without a banner returns early.
    const qint64 sequence = banner ? banner->sequence : -1;
    if (sequence == m_shownSequence) {
        return;
    }
    m_shownSequence = sequence;
    // A change in the middle of a slide drops the view still going out, because stop() below does
    // not emit finished and nothing else would remove it. This keeps the band at two views at
    // most, one coming and one going.
    if (m_leaving) {
        m_leaving->deleteLater();
    }
    m_leaving = m_current;
    m_current = banner ? new LiveEntryBannerView(*banner, m_levels, this) : nullptr;
    if (m_current) {
        m_current->show();
    }
    m_slide->stop();
    m_slide->setCurrentTime(0);
    // Puts the new view at its starting point before the first tick, so it does not flash at the
    // left edge.
    place(0);
    m_slide->start();
}

void LiveEntryBannerLayer::place(qreal progress) {
    const QEasingCurve in(QEasingCurve::OutCubic);
    const QEasingCurve out(QEasingCurve::InCubic);
    if (m_current) {
        const int w = m_current->width();
        // For a banner 300 wide the start is x 360 and the end x 0. Halfway through, OutCubic
        // gives 0.875, so it stands at 45.
        m_current->move(int(kEntryOffside * w * (1 - in.valueForProgress(progress))),
                        (height() - m_current->height()) / 2);
    }
    if (m_leaving) {
        const int w = m_leaving->width();
        // InCubic starts slowly: halfway it gives 0.125, which puts a view 300 wide at -45, still
        // mostly visible.
        m_leaving->move(int(-kEntryOffside * w * out.valueForProgress(progress)),
                        (height() - m_leaving->height()) / 2);
    }
}

void LiveEntryBannerLayer::resizeEvent(QResizeEvent* event) {
    QWidget::resizeEvent(event);
    // With no slide running the banner rests at its end position, so a resize then changes just
    // its vertical centring.
    place(m_slide->state() == QAbstractAnimation::Running ? m_slide->currentValue().toReal() : 1.0);
}
