/*
 * Draws gift effects in two overlay layers: a stack of banners growing up from the bottom, and one
 * full-screen player at a time. Both layers follow the changed signal of LiveGiftEffects; the
 * banner layer matches views by key, so a merged gift updates the view it already has, and the
 * full-screen layer compares sequences. Banner motion is computed from clock times, with the frame
 * timer just prompting moves and repaints. The player shows an SVGA animation or a scaled icon as
 * fallback, and a normal end, the fallback's end and the hard stop all meet in finish, which
 * reports back once.
 */
#include "widgets/live/live_gift_layers.h"

#include "live/live_format.h"
#include "utils/async/clock.h"
#include "utils/log.h"
#include "utils/shown_text.h"
#include "widgets/live/live_avatar.h"
#include "widgets/live/live_picture_load.h"
#include "widgets/live/live_style.h"
#include "widgets/live/svga_player_view.h"
#include "widgets/svg_icon.h"

#include <QEasingCurve>
#include <QFontMetrics>
#include <QLinearGradient>
#include <QPainter>
#include <QPainterPath>
#include <QRadialGradient>

#include <algorithm>
#include <cmath>

namespace {

const QString kGiftLayersTag = QStringLiteral("[LiveGift]");
const QString kGiftLayersIcon = QStringLiteral(":/icons/composer_gift.svg");
const QString kGiftLayersSent = QStringLiteral("送出 ");
const QColor kGiftLayersPink(0xFF, 0x3D, 0x7F);
const QColor kGiftLayersLightGold(0xFF, 0xE0, 0x8A);
const QColor kGiftLayersCountGold(0xFF, 0xD5, 0x4F);
const QColor kGiftLayersShadow(0, 0, 0, 150);
const QColor kGiftLayersCaptionGround(0, 0, 0, 153);
const QColor kGiftLayersWhite(Qt::white);
constexpr qreal kGiftLayersCapsuleFrom = 0.8;
constexpr qreal kGiftLayersCapsuleTo = 0.2;
constexpr qreal kGiftLayersGlowCentre = 0.4;

// The banner's row: avatar, texts, icon box, then the count beside the capsule.
constexpr int kBannerAvatar = 36;
// Centres the avatar in the capsule's height; the same inset is used on the left, so the round
// avatar sits evenly in the rounded end.
constexpr int kBannerInset = (GiftBanner::capsuleHeight - kBannerAvatar) / 2;
constexpr int kBannerGap = 6;
constexpr int kBannerIconBox = 40;
constexpr int kBannerIconFallback = 30;
constexpr int kBannerIconGap = 4;
constexpr int kBannerRightPad = 8;
constexpr int kBannerCountGap = 6;
constexpr int kBannerNamePx = 13;
constexpr int kBannerGiftPx = 11;
constexpr int kBannerCountPx = 24;
constexpr int kBannerNameTop = 5;
constexpr int kBannerGiftTop = 24;
constexpr int kBannerLineHeight = 16;
constexpr qreal kBannerShadowOffset = 1.5;

// The fallback and the caption.
constexpr int kFallbackIconInset = 30;
constexpr int kFallbackIconFallback = 120;
// The largest scale of the icon animation.
constexpr qreal kFallbackLargest = 1.3;
constexpr int kCaptionPx = 14;
constexpr int kCaptionPadX = 14;
constexpr int kCaptionPadY = 8;
constexpr int kCaptionRadius = 16;
constexpr int kCaptionSideRoom = 16;

QFont giftLayersFont(const QFont& base, int px, QFont::Weight weight, bool italic = false) {
    QFont f = LiveStyle::font(base, px, weight);
    f.setItalic(italic);
    return f;
}

// Start times and frame timers both come from Clock, so progress and ticks run on the same time
// source.
qreal giftLayersNowMs() {
    return qreal(Clock::instance().monotonicMs());
}

// The picture `image` scaled to fit inside `box`, centred.
QRectF giftLayersFitted(const QImage& image, const QRectF& box) {
    // A 200 by 100 picture in a box 40 on a side becomes 40 by 20, with 10 px free above and
    // below.
    QSizeF size = image.size();
    size.scale(box.size(), Qt::KeepAspectRatio);
    return QRectF(box.center().x() - size.width() / 2, box.center().y() - size.height() / 2, size.width(),
                  size.height());
}

// The caption over a full-screen effect: the sender in light gold, then " 送出 ", the gift and the count.
class LuxuryCaption : public QWidget {
public:
    // The count is added from 2 upwards; a single gift reads without one. Both names are cut by
    // characters here and by width later in fitTo.
    LuxuryCaption(const LiveGiftEvent& event, QWidget* parent)
        : QWidget(parent)
        , m_name(ShownText::cut(event.senderName, ShownText::nameChars))
        , m_rest(QStringLiteral(" ") + kGiftLayersSent +
                 ShownText::cut(event.gift.name, ShownText::nameChars) +
                 (event.count >= 2 ? QStringLiteral(" ×") + QString::number(event.count) : QString())) {
        setAttribute(Qt::WA_TransparentForMouseEvents);
    }

    QString text() const { return m_name + m_rest; }

    // Fits the caption to an area `width` wide, cutting the name first when the whole is too wide.
    void fitTo(int width) {
        const QFontMetrics metrics(giftLayersFont(font(), kCaptionPx, QFont::DemiBold));
        // At a width of 300 the room is 300 - 32 - 28 = 240. If the rest needs 100, the name may
        // take 140; if the rest alone needs more than 240, the name gets nothing and the rest is
        // elided. A very narrow or zero width gives 0 instead of a negative room.
        const int room = std::max(0, width - 2 * kCaptionSideRoom - 2 * kCaptionPadX);
        const int rest = std::min(metrics.horizontalAdvance(m_rest), room);
        m_shownName = metrics.elidedText(m_name, Qt::ElideRight, std::max(0, room - rest));
        m_shownRest =
            metrics.elidedText(m_rest, Qt::ElideRight, room - metrics.horizontalAdvance(m_shownName));
        // Taken from the elided texts, so the box closes around what is really shown and not
        // around the room it was allowed.
        const int textWidth = metrics.horizontalAdvance(m_shownName) + metrics.horizontalAdvance(m_shownRest);
        resize(textWidth + 2 * kCaptionPadX, metrics.height() + 2 * kCaptionPadY);
    }

protected:
    void paintEvent(QPaintEvent*) override {
        QPainter p(this);
        p.setRenderHint(QPainter::Antialiasing);
        QPainterPath box;
        box.addRoundedRect(QRectF(rect()), kCaptionRadius, kCaptionRadius);
        p.fillPath(box, kGiftLayersCaptionGround);
        // Must be the font fitTo measured with; another one would make the texts overlap or run
        // out of the box.
        const QFont captionFont = giftLayersFont(font(), kCaptionPx, QFont::DemiBold);
        p.setFont(captionFont);
        const QFontMetrics metrics(captionFont);
        const QRect text = rect().adjusted(kCaptionPadX, 0, -kCaptionPadX, 0);
        p.setPen(kGiftLayersLightGold);
        p.drawText(text, Qt::AlignLeft | Qt::AlignVCenter, m_shownName);
        p.setPen(kGiftLayersWhite);
        p.drawText(text.adjusted(metrics.horizontalAdvance(m_shownName), 0, 0, 0),
                   Qt::AlignLeft | Qt::AlignVCenter, m_shownRest);
    }

private:
    QString m_name;
    QString m_rest;
    QString m_shownName;
    QString m_shownRest;
};

} // namespace

// ---- GiftBanner

GiftBanner::GiftBanner(const LiveGiftBanner& banner, QWidget* parent)
    : QWidget(parent)
    , m_banner(banner) {
    setAttribute(Qt::WA_TransparentForMouseEvents);
    m_avatar = new LiveAvatar(banner.event.senderAvatar, kBannerAvatar, std::nullopt, this);
    m_avatar->setAttribute(Qt::WA_TransparentForMouseEvents);
    m_avatar->move(kBannerInset, kBannerInset);
    m_frames = Clock::instance().createTimer(this);
    connect(m_frames, &ClockTimer::timeout, this, &GiftBanner::frame);
    // Sets the widget's width, which entranceOffset uses to place the banner fully past the left
    // edge at the start.
    layoutTexts();
    loadIcon();
    // Time zero of the slide-in. setBanner leaves it alone, so an update to a banner on show does
    // not make it enter again.
    m_entranceStartMs = qint64(giftLayersNowMs());
    runFrames();
}

void GiftBanner::setBanner(const LiveGiftBanner& banner) {
    // Both comparisons need the old banner and so come before the assignment.
    const bool merged = banner.mergeCount != m_banner.mergeCount;
    const bool iconChanged = banner.event.gift.icon != m_banner.event.gift.icon;
    m_banner = banner;
    m_avatar->setAvatar(banner.event.senderAvatar);
    layoutTexts();
    // loadIcon drops the current picture first, so calling it for an unchanged icon could flash
    // the fallback icon on every merge.
    if (iconChanged) {
        loadIcon();
    }
    // A banner that never merged shows its count still.
    if (merged && banner.mergeCount > 0) {
        m_popping = true;
        // A merge during a running pop starts the pop over from its first size.
        m_popStartMs = qint64(giftLayersNowMs());
        ++m_pops;
        runFrames();
    }
    update();
}

void GiftBanner::layoutTexts() {
    const QFontMetrics nameMetrics(giftLayersFont(font(), kBannerNamePx, QFont::DemiBold));
    const QFontMetrics giftMetrics(giftLayersFont(font(), kBannerGiftPx, QFont::Normal));
    m_name = nameMetrics.elidedText(ShownText::cut(m_banner.event.senderName, ShownText::nameChars),
                                    Qt::ElideRight, maxTextWidth);
    m_gift = giftMetrics.elidedText(kGiftLayersSent +
                                        ShownText::cut(m_banner.event.gift.name, ShownText::nameChars),
                                    Qt::ElideRight, maxTextWidth);
    // Both rows share the width of the wider one: a name of 90 and a gift text of 70 give 90, up
    // to the limit. The icon and the count are placed after it.
    m_textWidth = std::min(
        maxTextWidth, std::max(nameMetrics.horizontalAdvance(m_name), giftMetrics.horizontalAdvance(m_gift)));
    // The hint also contains the count, so going from ×9 to ×10 widens the widget even when the
    // texts stay the same.
    const QSize wanted = sizeHint();
    if (wanted != size()) {
        resize(wanted);
    }
}

void GiftBanner::loadIcon() {
    m_icon = QImage();
    m_iconAddress = liveMediaUrl(m_banner.event.gift.icon);
    if (!m_iconAddress) {
        return;
    }
    const QString address = *m_iconAddress;
    if (std::optional<QImage> cached =
            LivePictureLoad::request(this, address, kGiftLayersTag, [this, address](const QImage& icon) {
                // The banner may have moved on to another gift while the picture was loading; a
                // late result for the old address must not replace the new icon.
                if (m_iconAddress == address) {
                    m_icon = icon;
                    update();
                }
            })) {
        m_icon = *cached;
    }
}

int GiftBanner::capsuleWidth() const {
    return kBannerInset + kBannerAvatar + kBannerGap + m_textWidth + kBannerIconGap + kBannerIconBox +
           kBannerRightPad;
}

QString GiftBanner::countText() const {
    return QStringLiteral("×") + QString::number(m_banner.count);
}

QSize GiftBanner::sizeHint() const {
    const QFontMetrics countMetrics(giftLayersFont(font(), kBannerCountPx, QFont::ExtraBold, true));
    // The count grows around its centre, so half of the extra width falls to the right: a text 40
    // wide at scale 1.5 would reach 40 * 2.5 / 2 = 50. Without this room the pop would be cut off
    // at the widget's edge.
    const int count = countMetrics.horizontalAdvance(countText());
    // Room for the count at the height of its pop.
    return QSize(capsuleWidth() + kBannerCountGap + int(std::ceil(count * (1 + popFrom) / 2)) + kBannerGap,
                 capsuleHeight);
}

qreal GiftBanner::entranceProgress() const {
    return std::clamp((giftLayersNowMs() - qreal(m_entranceStartMs)) / entranceMs, 0.0, 1.0);
}

int GiftBanner::entranceOffset() const {
    // How far the banner still is to the left of its place. Halfway through the entrance OutCubic
    // gives 0.875, so a banner 240 wide has 30 px to go.
    const qreal eased = QEasingCurve(QEasingCurve::OutCubic).valueForProgress(entranceProgress());
    return int(std::lround(width() * (1 - eased)));
}

qreal GiftBanner::countScale() const {
    if (!m_popping) {
        return 1.0;
    }
    const qreal t = (giftLayersNowMs() - qreal(m_popStartMs)) / popMs;
    // m_popping stays set until a frame finds everything at rest, so a pop that is over has to be
    // caught here by its time.
    if (t >= 1) {
        return 1.0;
    }
    // OutBack runs past its end value before settling, so the scale crosses 1.0 briefly and then
    // comes back to it.
    return popFrom + (1.0 - popFrom) * QEasingCurve(QEasingCurve::OutBack).valueForProgress(std::max(0.0, t));
}

bool GiftBanner::animating() const {
    const bool popRunning = m_popping && giftLayersNowMs() - qreal(m_popStartMs) < popMs;
    return entranceProgress() < 1 || popRunning;
}

void GiftBanner::runFrames() {
    // A timer already running is left alone, since a restart would push back the next tick for an
    // entrance in progress.
    if (!m_frames->isActive()) {
        m_frames->start(frameMs);
    }
}

void GiftBanner::frame() {
    // The tick that finds nothing moving still emits and repaints below; that last pass puts the
    // banner exactly at its place with the count at normal size.
    if (!animating()) {
        m_frames->stop();
        m_popping = false;
    }
    Q_EMIT entranceMoved();
    update();
}

void GiftBanner::paintEvent(QPaintEvent*) {
    QPainter p(this);
    p.setRenderHint(QPainter::Antialiasing);
    p.setRenderHint(QPainter::SmoothPixmapTransform);
    const int capsule = capsuleWidth();
    // The capsule ends before the widget does; the count is drawn on the free ground to its right.
    const QRectF box(0, 0, capsule, capsuleHeight);
    QLinearGradient fill(box.topLeft(), box.topRight());
    QColor from = kGiftLayersPink;
    from.setAlphaF(kGiftLayersCapsuleFrom);
    QColor to = kGiftLayersPink;
    to.setAlphaF(kGiftLayersCapsuleTo);
    fill.setColorAt(0, from);
    fill.setColorAt(1, to);
    QPainterPath round;
    round.addRoundedRect(box, capsuleHeight / 2.0, capsuleHeight / 2.0);
    p.fillPath(round, fill);

    const int textLeft = kBannerInset + kBannerAvatar + kBannerGap;
    p.setPen(kGiftLayersWhite);
    p.setFont(giftLayersFont(font(), kBannerNamePx, QFont::DemiBold));
    p.drawText(QRect(textLeft, kBannerNameTop, m_textWidth, kBannerLineHeight),
               Qt::AlignLeft | Qt::AlignVCenter, m_name);
    p.setPen(kGiftLayersLightGold);
    p.setFont(giftLayersFont(font(), kBannerGiftPx, QFont::Normal));
    p.drawText(QRect(textLeft, kBannerGiftTop, m_textWidth, kBannerLineHeight),
               Qt::AlignLeft | Qt::AlignVCenter, m_gift);

    const QRectF iconBox(textLeft + m_textWidth + kBannerIconGap, (capsuleHeight - kBannerIconBox) / 2.0,
                         kBannerIconBox, kBannerIconBox);
    if (!m_icon.isNull()) {
        p.drawImage(giftLayersFitted(m_icon, iconBox), m_icon);
    } else {
        const QPixmap& icon =
            cachedSvgIconPixmap(kGiftLayersIcon, kBannerIconFallback, kGiftLayersWhite, devicePixelRatioF());
        const QRectF at(iconBox.center().x() - kBannerIconFallback / 2.0,
                        iconBox.center().y() - kBannerIconFallback / 2.0, kBannerIconFallback,
                        kBannerIconFallback);
        // The source rectangle is the whole pixmap in its own pixels and the target is in widget
        // units, so the extra pixels made for a high-density screen are kept.
        p.drawPixmap(at, icon, QRectF(icon.rect()));
    }

    const QFont countFont = giftLayersFont(font(), kBannerCountPx, QFont::ExtraBold, true);
    const QFontMetrics countMetrics(countFont);
    const QString count = countText();
    const QRectF countRect(capsule + kBannerCountGap, 0, countMetrics.horizontalAdvance(count),
                           capsuleHeight);
    const qreal scale = countScale();
    // Moving the centre to the origin and back makes the count scale in place; a plain scale would
    // also shift it sideways. This is the last thing painted, so the transform is not undone.
    p.translate(countRect.center());
    p.scale(scale, scale);
    p.translate(-countRect.center());
    p.setFont(countFont);
    p.setPen(kGiftLayersShadow);
    p.drawText(countRect.translated(kBannerShadowOffset, kBannerShadowOffset),
               Qt::AlignLeft | Qt::AlignVCenter, count);
    p.setPen(kGiftLayersCountGold);
    p.drawText(countRect, Qt::AlignLeft | Qt::AlignVCenter, count);
}

// ---- LiveGiftBannerLayer

LiveGiftBannerLayer::LiveGiftBannerLayer(LiveGiftEffects* effects, QWidget* parent)
    : QWidget(parent)
    , m_effects(effects) {
    setAttribute(Qt::WA_TransparentForMouseEvents);
    if (effects) {
        connect(effects, &LiveGiftEffects::changed, this, &LiveGiftBannerLayer::follow);
    }
    // Shows banners that were already running when the layer was created.
    follow();
}

void LiveGiftBannerLayer::follow() {
    const QList<LiveGiftBanner> banners = m_effects ? m_effects->banners() : QList<LiveGiftBanner>();
    QHash<QString, GiftBanner*> kept;
    QList<GiftBanner*> order;
    for (const LiveGiftBanner& banner : banners) {
        // take() removes the view from m_views, so once the loop is over that map holds just the
        // views whose banner is gone.
        GiftBanner* view = m_views.take(banner.key);
        if (view) {
            view->setBanner(banner);
        } else {
            view = new GiftBanner(banner, this);
            // Views share one column, so a step of one entrance places the whole stack again.
            connect(view, &GiftBanner::entranceMoved, this, &LiveGiftBannerLayer::place);
            view->show();
        }
        kept.insert(banner.key, view);
        order.append(view);
    }
    // Views dropped here must go before m_views is overwritten, which would lose the pointers and
    // leave the widgets standing.
    for (GiftBanner* gone : std::as_const(m_views)) {
        delete gone;
    }
    m_views = kept;
    m_order = order;
    place();
}

void LiveGiftBannerLayer::place() {
    // Anchored to the bottom: the newest place is nearest the chat below.
    int y = height();
    // In a layer 200 high, with banners 48 high and a spacing of 8, the last one gets y 152 and
    // the one before it y 96.
    for (qsizetype i = m_order.size() - 1; i >= 0; --i) {
        GiftBanner* view = m_order[i];
        y -= view->height();
        view->move(-view->entranceOffset(), y);
        y -= spacing;
    }
}

void LiveGiftBannerLayer::resizeEvent(QResizeEvent* event) {
    QWidget::resizeEvent(event);
    place();
}

// ---- LuxuryPlayer

LuxuryPlayer::LuxuryPlayer(const LiveGiftEvent& event, SvgaMovieStore& movies, std::function<void()> onDone,
                           QWidget* parent)
    : QWidget(parent)
    , m_event(event)
    , m_onDone(std::move(onDone))
    , m_movies(movies) {
    setAttribute(Qt::WA_TransparentForMouseEvents);
    m_hardStop = Clock::instance().createTimer(this);
    m_hardStop->setSingleShot(true);
    connect(m_hardStop, &ClockTimer::timeout, this, &LuxuryPlayer::finish);
    m_frames = Clock::instance().createTimer(this);
    connect(m_frames, &ClockTimer::timeout, this, &LuxuryPlayer::fallbackFrame);
    // Started before anything loads, so a movie that neither ends nor fails cannot hold up the
    // effects queued behind it.
    m_hardStop->start(hardStopMs);

    const std::optional<QString> address = liveMediaUrl(event.gift.animationUrl);
    // Needs both a usable address and the type "svga"; in other cases m_svga stays null and the
    // fallback starts below.
    if (address && event.gift.animationType == u"svga") {
        m_mode = Mode::svga;
        m_svga = new SvgaPlayerView(m_movies, this);
        m_svga->setGeometry(rect());
        connect(m_svga, &SvgaPlayerView::finished, this, &LuxuryPlayer::finish);
        connect(m_svga, &SvgaPlayerView::failed, this, &LuxuryPlayer::svgaFailed);
        m_svga->show();
    }
    auto* caption = new LuxuryCaption(event, this);
    caption->fitTo(width());
    // resizeEvent and captionText use m_caption without a check, so it has to be set whichever
    // mode is chosen.
    m_caption = caption;
    m_caption->raise();
    // Playing starts after the signals are connected and the caption exists, so even an immediate
    // failure reaches svgaFailed with the player fully set up.
    if (m_svga) {
        m_svga->play(*address);
    } else {
        startFallback();
    }
}

// Does not call m_onDone: a player removed before its end reports nothing to the queue.
LuxuryPlayer::~LuxuryPlayer() {
    m_hardStop->stop();
    m_frames->stop();
}

QString LuxuryPlayer::captionText() const {
    // The cast holds because the constructor puts a LuxuryCaption there and nothing else in this
    // code replaces it.
    return static_cast<const LuxuryCaption*>(m_caption)->text();
}

qreal LuxuryPlayer::fallbackProgress() const {
    // A negative start time means the fallback has not begun, which callers can tell from 0, its
    // first moment.
    if (m_fallbackStartMs < 0) {
        return -1;
    }
    return std::clamp((giftLayersNowMs() - qreal(m_fallbackStartMs)) / qreal(fallbackMs), 0.0, 1.0);
}

qreal LuxuryPlayer::fallbackScaleAt(qreal t) {
    // Grows to 1.15 in the first quarter, settles to 1.0 by 0.35, holds, then swells to 1.3 while
    // fading; at 0.30 the scale is 1.075. The pieces meet at their borders, so the icon does not
    // jump. OutBack overshoots by about a tenth, to roughly 1.245, so 1.3 is the largest scale,
    // and kFallbackLargest must follow if these numbers change.
    t = std::clamp(t, 0.0, 1.0);
    if (t < 0.25) {
        return 0.2 + (1.15 - 0.2) * QEasingCurve(QEasingCurve::OutBack).valueForProgress(t / 0.25);
    }
    if (t < 0.35) {
        return 1.15 + (1.0 - 1.15) * (t - 0.25) / 0.10;
    }
    if (t < 0.85) {
        return 1.0;
    }
    return 1.0 + (1.3 - 1.0) * (t - 0.85) / 0.15;
}

qreal LuxuryPlayer::fallbackOpacityAt(qreal t) {
    // Fades in up to 0.15 and out from 0.85, where the scale starts its last growth; at 0.075 and
    // at 0.925 the opacity is 0.5.
    t = std::clamp(t, 0.0, 1.0);
    if (t < 0.15) {
        return t / 0.15;
    }
    if (t < 0.85) {
        return 1.0;
    }
    return 1.0 - (t - 0.85) / 0.15;
}

void LuxuryPlayer::startFallback() {
    if (m_mode == Mode::finished) {
        return;
    }
    if (m_svga) {
        // The failed movie's view goes at once; nothing of it is kept.
        m_svga->hide();
        // deleteLater rather than delete, because this may run inside the view's own failed
        // signal.
        m_svga->deleteLater();
        m_svga = nullptr;
    }
    m_mode = Mode::fallback;
    m_fallbackStartMs = qint64(giftLayersNowMs());
    m_iconAddress = liveMediaUrl(m_event.gift.icon);
    if (m_iconAddress) {
        const QString address = *m_iconAddress;
        if (std::optional<QImage> cached =
                LivePictureLoad::request(this, address, kGiftLayersTag, [this, address](const QImage& icon) {
                    if (m_iconAddress == address) {
                        m_icon = icon;
                        // The icon is drawn into the cached disc, so a disc made with the fallback
                        // icon has to be thrown away for the picture to appear.
                        m_disc = QImage();
                        update();
                    }
                })) {
            m_icon = *cached;
        }
    }
    m_frames->start(frameMs);
    update();
}

void LuxuryPlayer::fallbackFrame() {
    // A tick can find the player in another mode; it then stops the timer and leaves the end to
    // whoever changed the mode.
    if (m_mode != Mode::fallback) {
        m_frames->stop();
        return;
    }
    update();
    if (fallbackProgress() >= 1) {
        finish();
    }
}

void LuxuryPlayer::svgaFailed(const QString& reason) {
    logDebug(kGiftLayersTag, QStringLiteral("svga failed: ") + reason);
    // A result after the end (the hard stop, a normal end) changes nothing.
    if (m_mode != Mode::svga) {
        return;
    }
    startFallback();
}

void LuxuryPlayer::finish() {
    // The movie's end, the hard stop and the fallback's last frame can follow each other; the
    // first one wins and the rest return here, so the callback runs once.
    if (m_mode == Mode::finished) {
        return;
    }
    m_mode = Mode::finished;
    m_hardStop->stop();
    m_frames->stop();
    if (m_onDone) {
        // The callback may remove this player; it is the last thing done here.
        std::function<void()> done = std::move(m_onDone);
        // A moved-from std::function is left in an unspecified state, so it is emptied explicitly.
        m_onDone = nullptr;
        done();
    }
}

void LuxuryPlayer::resizeEvent(QResizeEvent* event) {
    QWidget::resizeEvent(event);
    if (m_svga) {
        m_svga->setGeometry(rect());
    }
    static_cast<LuxuryCaption*>(m_caption)->fitTo(width());
    // Centred after fitTo, which changes the caption's width.
    m_caption->move((width() - m_caption->width()) / 2, captionTop);
}

void LuxuryPlayer::paintEvent(QPaintEvent*) {
    // While the movie plays its child view does the painting, and after the end the player stays
    // blank until it is removed.
    if (m_mode != Mode::fallback) {
        return;
    }
    const qreal t = fallbackProgress();
    QPainter p(this);
    p.setRenderHint(QPainter::SmoothPixmapTransform);
    p.setOpacity(fallbackOpacityAt(t));
    // The disc is drawn once at its largest and only scaled per frame.
    const qreal ratio = devicePixelRatioF();
    // Built again on the first paint, after a late icon, and when the window moves to a screen
    // with another pixel ratio.
    if (m_disc.isNull() || m_disc.devicePixelRatio() != ratio) {
        m_disc = discPicture(ratio);
    }
    const qreal side = fallbackDiameter * fallbackScaleAt(t);
    const QPointF centre = QRectF(rect()).center();
    p.drawImage(QRectF(centre.x() - side / 2, centre.y() - side / 2, side, side), m_disc);
}

QImage LuxuryPlayer::discPicture(qreal ratio) const {
    // Sized for the largest scale so that frames shrink the picture and do not enlarge it. A
    // diameter of 200 at ratio 2 would give 200 * 1.3 * 2 = 520 pixels.
    const int px = int(std::ceil(fallbackDiameter * kFallbackLargest * ratio));
    QImage disc(px, px, QImage::Format_ARGB32_Premultiplied);
    disc.setDevicePixelRatio(ratio);
    disc.fill(Qt::transparent);
    QPainter p(&disc);
    p.setRenderHint(QPainter::Antialiasing);
    p.setRenderHint(QPainter::SmoothPixmapTransform);
    // Lets the drawing below work in units of fallbackDiameter whatever the picture's size: 520 /
    // 2 / 200 = 1.3 in that example. Taking it from px includes the rounding up, so the disc fills
    // the image exactly.
    const qreal scale = px / ratio / fallbackDiameter;
    p.scale(scale, scale);
    const qreal radius = fallbackDiameter / 2.0;
    const QPointF centre(radius, radius);
    QRadialGradient glow(centre, radius);
    QColor inner = kGiftLayersPink;
    inner.setAlphaF(kGiftLayersGlowCentre);
    // The outer stop is the same pink at zero alpha, so the glow runs out to nothing at the
    // circle's edge.
    QColor outer = kGiftLayersPink;
    outer.setAlphaF(0);
    glow.setColorAt(0, inner);
    glow.setColorAt(1, outer);
    p.setPen(Qt::NoPen);
    p.setBrush(glow);
    p.drawEllipse(centre, radius, radius);
    const qreal iconSide = fallbackDiameter - 2 * kFallbackIconInset;
    const QRectF iconBox(centre.x() - iconSide / 2, centre.y() - iconSide / 2, iconSide, iconSide);
    if (!m_icon.isNull()) {
        p.drawImage(giftLayersFitted(m_icon, iconBox), m_icon);
    } else {
        // The SVG is rendered at its enlarged size, 120 * 1.3 = 156, and drawn into a box of 120
        // units, so the painter's scale does not blur it.
        const int iconPx = int(std::ceil(kFallbackIconFallback * scale));
        const QPixmap& icon = cachedSvgIconPixmap(kGiftLayersIcon, iconPx, kGiftLayersPink, ratio);
        const QRectF at(centre.x() - kFallbackIconFallback / 2.0, centre.y() - kFallbackIconFallback / 2.0,
                        kFallbackIconFallback, kFallbackIconFallback);
        p.drawPixmap(at, icon, QRectF(icon.rect()));
    }
    return disc;
}

// ---- LiveGiftFullscreenLayer

LiveGiftFullscreenLayer::LiveGiftFullscreenLayer(LiveGiftEffects* effects, SvgaMovieStore& movies,
                                                 QWidget* parent)
    : QWidget(parent)
    , m_effects(effects)
    , m_movies(movies) {
    setAttribute(Qt::WA_TransparentForMouseEvents);
    if (effects) {
        connect(effects, &LiveGiftEffects::changed, this, &LiveGiftFullscreenLayer::follow);
    }
    follow();
}

void LiveGiftFullscreenLayer::follow() {
    const std::optional<LiveFullscreenEffect> current =
        m_effects ? m_effects->currentLuxury() : std::optional<LiveFullscreenEffect>();
    // 0 stands for no effect. A changed signal that concerns just the banners finds the same
    // sequence and leaves the running player alone.
    const quint64 sequence = current ? current->sequence : 0;
    if (sequence == m_sequence) {
        return;
    }
    if (m_player) {
        // The old player may be the one calling (its end moved the queue on): it goes once that call is over.
        m_player->hide();
        m_player->deleteLater();
        m_player = nullptr;
    }
    // Stored before the new player is built, so a changed signal arriving meanwhile for the same
    // effect returns at the check above and does not build a second one.
    m_sequence = sequence;
    if (!current) {
        return;
    }
    // The callback holds a QPointer because the effects may be gone when the player ends. It also
    // passes its own sequence, so a late end names the effect it belongs to and not whichever is
    // current by then.
    QPointer<LiveGiftEffects> effects = m_effects;
    m_player = new LuxuryPlayer(
        current->event, m_movies,
        [effects, sequence] {
            if (effects) {
                effects->finishLuxury(sequence);
            }
        },
        this);
    // The player was built before it had its real size; setting it ahead of show() lets
    // resizeEvent fit the movie view and the caption to the full area.
    m_player->setGeometry(rect());
    m_player->show();
}

void LiveGiftFullscreenLayer::resizeEvent(QResizeEvent* event) {
    QWidget::resizeEvent(event);
    if (m_player) {
        m_player->setGeometry(rect());
    }
}
