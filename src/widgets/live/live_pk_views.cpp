/*
 * Shows a contest between two live rooms as a split score bar, a footer with result chip and
 * clock, and an invitation card whose accept button counts down. Free functions turn a LivePk into
 * scores, a bounded ratio and texts, and the widgets format what they are given through them.
 * Footer and card each own a LivePkCountdown: setting its deadline emits ticked at once and then
 * about every second, and that signal is what rewrites their clock texts. The bar has no
 * countdown; it slides its split to a new ratio on a frame timer of its own.
 */
#include "widgets/live/live_pk_views.h"

#include "live/live_format.h"
#include "theme/app_theme.h"
#include "utils/async/clock.h"
#include "utils/shown_text.h"
#include "widgets/elided_label.h"
#include "widgets/live/live_avatar.h"
#include "widgets/live/live_style.h"

#include <QEasingCurve>
#include <QHBoxLayout>
#include <QLabel>
#include <QPainter>
#include <QPainterPath>
#include <QPushButton>
#include <QVBoxLayout>

#include <algorithm>
#include <cmath>

namespace {

const QColor kPkMine(0xFF, 0x3D, 0x7F);
const QColor kPkOther(0x2E, 0x7C, 0xF6);
const QColor kPkLightning(0xFF, 0xD6, 0x00);
const QColor kPkWhite(Qt::white);
const QColor kPkDrawChip(255, 255, 255, 61); // white at 24 %
const QColor kPkClockGround(0, 0, 0, 153);   // black at 60 %
const QColor kPkCardGround(0x1C, 0x1A, 0x26, 240);
const QColor kPkTextShadow(0, 0, 0, 140);
const QString kPkMinePrefix = QStringLiteral("我方 ");
const QString kPkOtherSuffix = QStringLiteral(" 对方");
const QString kPkDraw = QStringLiteral("平局");
const QString kPkWin = QStringLiteral("我方胜利");
const QString kPkLoss = QStringLiteral("我方失败");
// These bounds keep both colours visible however lopsided the score: on a bar 200 px wide the
// smaller side still gets 16 px.
constexpr double kPkMinRatio = 0.08;
constexpr double kPkMaxRatio = 0.92;
constexpr qint64 kPkMoveMs = 400;
constexpr qint64 kPkFrameMs = 16;
constexpr qint64 kPkTickMs = 1000;
// 99 minutes and 59 seconds, so the minutes never need a third digit.
constexpr qint64 kPkMaxClockSeconds = 5999;
constexpr int kPkBarHeight = 22;
constexpr int kPkBarHintWidth = 200;
constexpr int kPkBarTextPx = 11;
constexpr int kPkBarTextInset = 8;
constexpr qreal kPkLightningHalfWidth = 6;
constexpr int kPkPillPadX = 10;
constexpr int kPkPillPadY = 3;
constexpr int kPkPillTextPx = 12;
constexpr int kPkCardRadius = 14;
constexpr int kPkCardBorder = 1;
constexpr int kPkAvatarSize = 44;
constexpr int kPkNamePx = 15;
constexpr int kPkTermsPx = 12;
constexpr int kPkButtonHeight = 36;
constexpr int kPkButtonRadius = 18;

// Keeps the alpha, as #AARRGGBB; the default form of name() drops it and would make the
// translucent grounds opaque.
QString pkColourName(const QColor& colour) {
    return colour.name(QColor::HexArgb);
}

// Chip and clock: white text on a rounded ground, sized by its text.
void stylePill(QLabel* label, const QColor& ground) {
    label->setAlignment(Qt::AlignCenter);
    label->setFont(LiveStyle::font(label->font(), kPkPillTextPx, QFont::Medium));
    // The two-string arg fills %1 and %2 in one step; each number after it takes the lowest marker
    // left, so vertical padding has to come before horizontal.
    label->setStyleSheet(
        QStringLiteral("QLabel { color: %1; background: %2; border-radius: 10px; padding: %3px %4px; }")
            .arg(pkColourName(kPkWhite), pkColourName(ground))
            .arg(kPkPillPadY)
            .arg(kPkPillPadX));
}

} // namespace

// Puts the score of the given room first, whichever side it is on. A room on neither side gets a
// default LivePkScores.
LivePkScores livePkScores(const LivePk& pk, qint64 roomId) {
    if (pk.inviter.roomId == roomId) {
        return {pk.inviter.score, pk.invitee.score};
    }
    if (pk.invitee.roomId == roomId) {
        return {pk.invitee.score, pk.inviter.score};
    }
    return {};
}

double livePkRatio(const LivePkScores& scores) {
    const double total = scores.mine + scores.other;
    // NaN fails every comparison: it falls to the even split too.
    if (!(total > 0)) {
        return 0.5;
    }
    const double ratio = scores.mine / total;
    // An infinite `mine` makes this infinity over infinity, which is NaN; std::clamp would let
    // that through to the painter.
    if (!std::isfinite(ratio)) {
        return 0.5;
    }
    return std::clamp(ratio, kPkMinRatio, kPkMaxRatio);
}

QString livePkScoreText(double score) {
    if (!std::isfinite(score)) {
        return QStringLiteral("0");
    }
    // Below 1e15 a whole double converts to qint64 exactly, so 12.0 reads "12". Fractions and
    // larger values take the fixed format below: 12.34 reads "12.3".
    if (score == std::trunc(score) && std::abs(score) < 1e15) {
        return QString::number(qint64(score));
    }
    return QString::number(score, 'f', 1);
}

// Rounds down, so 1999 ms is 1 second and the last 999 ms already read 0. A missing or negative
// time is 0 as well.
qint64 livePkWholeSeconds(std::optional<qint64> msLeft) {
    return msLeft ? std::max<qint64>(0, *msLeft / 1000) : 0;
}

QString livePkClockText(std::optional<qint64> msLeft) {
    return formatLiveMinutesSeconds(std::min(livePkWholeSeconds(msLeft), kPkMaxClockSeconds));
}

QString livePkResultText(const LivePk& pk, qint64 roomId) {
    // Tested before the sides are compared, so a side whose host id is 0 cannot turn a draw into a
    // win.
    if (pk.winnerHostId == 0) {
        return kPkDraw;
    }
    const LivePkSide* mine = pk.inviter.roomId == roomId   ? &pk.inviter
                             : pk.invitee.roomId == roomId ? &pk.invitee
                                                           : nullptr;
    // The side is found by room but the winner is matched by host. The null test guards the
    // dereference when the room is on neither side.
    return mine && pk.winnerHostId == mine->hostId ? kPkWin : kPkLoss;
}

QString livePkInviteTerms(const LivePk& pk) {
    QString terms = QStringLiteral("邀请你 PK · 对战 ") + formatLiveSpan(pk.durationSeconds);
    // A penalty under one second leaves the clause out; 60 appends "，惩罚 60 秒".
    if (pk.punishSeconds >= 1) {
        terms += QStringLiteral("，惩罚 %1 秒").arg(pk.punishSeconds);
    }
    return terms;
}

// ---- LivePkCountdown

LivePkCountdown::LivePkCountdown(QObject* parent)
    : QObject(parent)
    , m_timer(Clock::instance().createTimer(this)) {
    // The tick that finds the time used up stops the timer but is still emitted, so the views get
    // to show zero.
    connect(m_timer, &ClockTimer::timeout, this, [this] {
        // Past the deadline nothing changes any more.
        if (msLeft().value_or(0) <= 0) {
            m_timer->stop();
        }
        Q_EMIT ticked();
    });
}

// Emits ticked before returning, whether or not the timer runs. Footer and card rely on this to
// redraw for a new, expired or cleared deadline, so they must store their own data before calling
// it.
void LivePkCountdown::setDeadline(std::optional<qint64> deadlineMs) {
    m_deadlineMs = deadlineMs;
    if (m_deadlineMs && msLeft().value_or(0) > 0) {
        m_timer->start(kPkTickMs);
    } else {
        m_timer->stop();
    }
    Q_EMIT ticked();
}

std::optional<qint64> LivePkCountdown::msLeft() const {
    if (!m_deadlineMs) {
        return 0;
    }
    // Worked out afresh from the deadline on each call, so late ticks add up to no error. The
    // deadline is held against nowMs, not the monotonicMs that times the bar's slide.
    return std::max<qint64>(0, *m_deadlineMs - Clock::instance().nowMs());
}

// ---- LivePkScoreBar

LivePkScoreBar::LivePkScoreBar(QWidget* parent)
    : QWidget(parent)
    , m_frames(Clock::instance().createTimer(this)) {
    setAttribute(Qt::WA_TranslucentBackground);
    setSizePolicy(QSizePolicy::Expanding, QSizePolicy::Expanding);
    connect(m_frames, &ClockTimer::timeout, this, &LivePkScoreBar::frame);
}

// The score texts change at once while the split slides. A new target during a slide starts from
// the position now shown, so the split does not jump; an unchanged target leaves a running slide
// alone.
void LivePkScoreBar::setPk(const std::optional<LivePk>& pk, qint64 roomId) {
    m_scores = pk ? livePkScores(*pk, roomId) : LivePkScores{};
    const double target = livePkRatio(m_scores);
    if (target != m_target) {
        m_from = m_shown;
        m_target = target;
        m_moveStartMs = Clock::instance().monotonicMs();
        m_frames->start(kPkFrameMs);
    }
    // Needed even when the ratio stays: 10 to 10 becoming 20 to 20 moves nothing but changes both
    // texts.
    update();
}

QSize LivePkScoreBar::sizeHint() const {
    return {kPkBarHintWidth, kPkBarHeight};
}

QString LivePkScoreBar::mineText() const {
    return kPkMinePrefix + livePkScoreText(m_scores.mine);
}

QString LivePkScoreBar::otherText() const {
    return livePkScoreText(m_scores.other) + kPkOtherSuffix;
}

// The slide eases out over 400 ms: from 0.5 to 0.75, half the time (200 ms) covers 0.875 of the
// way and shows about 0.719.
void LivePkScoreBar::frame() {
    const qint64 elapsed = Clock::instance().monotonicMs() - m_moveStartMs;
    const double t = std::clamp(double(elapsed) / double(kPkMoveMs), 0.0, 1.0);
    m_shown = m_from + (m_target - m_from) * QEasingCurve(QEasingCurve::OutCubic).valueForProgress(t);
    if (t >= 1.0) {
        // Sets the exact target, so that no rounding error of the interpolation stays in the
        // resting position.
        m_shown = m_target;
        m_frames->stop();
    }
    update();
}

void LivePkScoreBar::paintEvent(QPaintEvent*) {
    QPainter p(this);
    p.setRenderHint(QPainter::Antialiasing);
    // As a QRectF, right() and bottom() are the true edges; those of a QRect lie one pixel short
    // and would leave a gap in the fill.
    const QRectF box = rect();
    const qreal radius = box.height() / 2;
    const qreal split = box.left() + box.width() * m_shown;

    QPainterPath whole;
    whole.addRoundedRect(box, radius, radius);
    // The clip gives the two plain rectangles their rounded ends. It is lifted before the
    // lightning mark, which is drawn whole over the split.
    p.setClipPath(whole);
    p.fillRect(QRectF(box.left(), box.top(), split - box.left(), box.height()), kPkMine);
    p.fillRect(QRectF(split, box.top(), box.right() - split, box.height()), kPkOther);
    p.setClipping(false);

    // The lightning mark on the split.
    const qreal h = box.height();
    const qreal w = kPkLightningHalfWidth;
    QPolygonF bolt;
    // Six points that map onto themselves when turned half round the middle of the split: each
    // offset on one side has its opposite on the other, so a changed point needs its partner
    // changed too.
    bolt << QPointF(split + w * 0.4, box.top()) << QPointF(split - w, box.top() + h * 0.56)
         << QPointF(split - w * 0.05, box.top() + h * 0.56) << QPointF(split - w * 0.4, box.bottom())
         << QPointF(split + w, box.top() + h * 0.44) << QPointF(split + w * 0.05, box.top() + h * 0.44);
    p.setPen(Qt::NoPen);
    p.setBrush(kPkLightning);
    p.drawPolygon(bolt);

    p.setFont(LiveStyle::font(font(), kPkBarTextPx, QFont::DemiBold));
    const QRectF textBox = box.adjusted(kPkBarTextInset, 0, -kPkBarTextInset, 0);
    // Each text is drawn twice, first as a shadow one pixel lower and then in white on top.
    for (const auto& [flags, text] : {std::pair{Qt::AlignLeft | Qt::AlignVCenter, mineText()},
                                      std::pair{Qt::AlignRight | Qt::AlignVCenter, otherText()}}) {
        p.setPen(kPkTextShadow);
        p.drawText(textBox.translated(0, 1), int(flags), text);
        p.setPen(kPkWhite);
        p.drawText(textBox, int(flags), text);
    }
}

// ---- LivePkFooter

LivePkFooter::LivePkFooter(QWidget* parent)
    : QWidget(parent)
    , m_countdown(new LivePkCountdown(this))
    , m_chip(new QLabel(this))
    , m_clock(new QLabel(this)) {
    setAttribute(Qt::WA_TranslucentBackground);
    auto* row = new QHBoxLayout(this);
    row->setContentsMargins(0, 0, 0, 0);
    row->setSpacing(AppTheme::current().spacingSmall);
    row->addStretch(1);
    // Pills of their own height, however tall the layout makes the footer.
    row->addWidget(m_chip, 0, Qt::AlignVCenter);
    row->addWidget(m_clock, 0, Qt::AlignVCenter);
    row->addStretch(1);
    stylePill(m_clock, kPkClockGround);
    m_chip->hide();
    connect(m_countdown, &LivePkCountdown::ticked, this, &LivePkFooter::refresh);
    // No deadline has been set yet, so no tick has filled the clock; this gives it its first text.
    refresh();
}

void LivePkFooter::setPk(const std::optional<LivePk>& pk, qint64 roomId) {
    m_pk = pk;
    m_roomId = roomId;
    // Has to come last: it emits ticked, which runs refresh on the contest and room stored above.
    m_countdown->setDeadline(pk ? pk->deadlineMs : std::nullopt);
}

QString LivePkFooter::chipText() const {
    // isHidden tells whether the chip itself was hidden. isVisible would also be false while the
    // footer is not on screen, and the text would be lost.
    return m_chip->isHidden() ? QString() : m_chip->text();
}

QString LivePkFooter::clockText() const {
    return m_clock->text();
}

// Status 3 shows the result chip and the penalty prefix on the clock. With another status or no
// contest the chip is hidden and keeps its old text, which chipText then leaves out.
void LivePkFooter::refresh() {
    const bool punishing = m_pk && m_pk->status == 3;
    if (punishing) {
        const QString result = livePkResultText(*m_pk, m_roomId);
        m_chip->setText(result);
        // The ground is picked by comparing the text, so livePkResultText has to go on returning
        // these same constants.
        stylePill(m_chip, result == kPkDraw ? kPkDrawChip : result == kPkWin ? kPkMine : kPkOther);
    }
    m_chip->setVisible(punishing);
    m_clock->setText((punishing ? QStringLiteral("惩罚时间 ") : QStringLiteral("PK ")) +
                     livePkClockText(m_countdown->msLeft()));
}

// ---- LivePkInviteCard

LivePkInviteCard::LivePkInviteCard(QWidget* parent)
    : QWidget(parent)
    , m_countdown(new LivePkCountdown(this))
    , m_avatar(new LiveAvatar(std::nullopt, kPkAvatarSize, kPkMine, this))
    , m_name(new ElidedLabel(this))
    , m_terms(new QLabel(this))
    , m_reject(new QPushButton(QStringLiteral("拒绝"), this))
    , m_accept(new QPushButton(this)) {
    setAttribute(Qt::WA_TranslucentBackground);
    const ThemeTokens& tokens = AppTheme::current();

    m_name->setFont(LiveStyle::font(font(), kPkNamePx, QFont::DemiBold));
    m_terms->setFont(LiveStyle::font(font(), kPkTermsPx));
    m_name->setStyleSheet(QStringLiteral("color: %1;").arg(pkColourName(kPkWhite)));
    m_terms->setStyleSheet(QStringLiteral("color: %1;").arg(pkColourName(kPkWhite.darker(130))));
    // Ignored drops the label's width hint, so long terms do not force the card wider.
    m_terms->setSizePolicy(QSizePolicy::Ignored, QSizePolicy::Preferred);

    // %1 to %3 are text, ground and border and are filled by one arg call; the radius and the
    // disabled text colour follow in that order.
    const QString buttonStyle =
        QStringLiteral("QPushButton { color: %1; background: %2; border: 1px solid %3; "
                       "border-radius: %4px; }"
                       "QPushButton:disabled { color: %5; }");
    const QString disabledText = pkColourName(QColor(kPkWhite.red(), kPkWhite.green(), kPkWhite.blue(), 110));
    m_reject->setStyleSheet(
        buttonStyle.arg(pkColourName(kPkWhite), QStringLiteral("transparent"), pkColourName(kPkWhite))
            .arg(kPkButtonRadius)
            .arg(disabledText));
    m_accept->setStyleSheet(
        buttonStyle.arg(pkColourName(kPkWhite), pkColourName(kPkMine), pkColourName(kPkMine))
            .arg(kPkButtonRadius)
            .arg(disabledText));
    for (QPushButton* button : {m_reject, m_accept}) {
        button->setFixedHeight(kPkButtonHeight);
        button->setCursor(Qt::PointingHandCursor);
        button->setSizePolicy(QSizePolicy::Expanding, QSizePolicy::Fixed);
    }

    auto* column = new QVBoxLayout(this);
    column->setContentsMargins(tokens.spacingLarge, tokens.spacingLarge, tokens.spacingLarge,
                               tokens.spacingLarge);
    column->setSpacing(tokens.spacingMediumLarge);
    auto* top = new QHBoxLayout;
    top->setSpacing(tokens.spacingMediumLarge);
    top->addWidget(m_avatar);
    auto* texts = new QVBoxLayout;
    texts->setSpacing(tokens.spacingSmall);
    texts->addWidget(m_name);
    texts->addWidget(m_terms);
    // The stretch gives the texts the width left beside the avatar.
    top->addLayout(texts, 1);
    column->addLayout(top);
    auto* buttons = new QHBoxLayout;
    buttons->setSpacing(tokens.spacingMediumLarge);
    // Equal stretch factors let both buttons share the width evenly.
    buttons->addWidget(m_reject, 1);
    buttons->addWidget(m_accept, 1);
    column->addLayout(buttons);

    connect(m_reject, &QPushButton::clicked, this, &LivePkInviteCard::rejectClicked);
    connect(m_accept, &QPushButton::clicked, this, &LivePkInviteCard::acceptClicked);
    connect(m_countdown, &LivePkCountdown::ticked, this, &LivePkInviteCard::refreshAccept);
    refreshAccept();
}

// Without an invite the name and terms are emptied and the countdown goes to zero. The accept
// label is not set here: the tick sent by setDeadline rewrites it through refreshAccept.
void LivePkInviteCard::setInvite(const std::optional<LivePk>& invite, bool busy) {
    m_avatar->setAvatar(invite ? invite->inviter.avatar : std::nullopt);
    m_name->setFullText(invite ? ShownText::oneLine(invite->inviter.displayName(), ShownText::nameChars)
                               : QString());
    m_terms->setText(invite ? livePkInviteTerms(*invite) : QString());
    m_reject->setEnabled(!busy);
    m_accept->setEnabled(!busy);
    m_countdown->setDeadline(invite ? invite->deadlineMs : std::nullopt);
}

QString LivePkInviteCard::nameText() const {
    return m_name->fullText();
}

QString LivePkInviteCard::termsText() const {
    return m_terms->text();
}

void LivePkInviteCard::refreshAccept() {
    // Whole seconds, rounded down: 14999 ms left reads "接受 14s".
    m_accept->setText(QStringLiteral("接受 %1s").arg(livePkWholeSeconds(m_countdown->msLeft())));
}

void LivePkInviteCard::paintEvent(QPaintEvent*) {
    QPainter p(this);
    p.setRenderHint(QPainter::Antialiasing);
    // A pen is centred on its path, so the outline moves in by half its width, 0.5 px; otherwise
    // its outer half would be cut off at the widget's edge.
    const qreal inset = kPkCardBorder / 2.0;
    p.setPen(QPen(kPkMine, kPkCardBorder));
    p.setBrush(kPkCardGround);
    p.drawRoundedRect(QRectF(rect()).adjusted(inset, inset, -inset, -inset), kPkCardRadius, kPkCardRadius);
}
