/*
 * Draws one reward task as a compact chip and reports a tap on its button. The owner passes a task
 * and a busy flag to setTask, which stores them, resolves the picture address and sets up the
 * button; paintEvent then draws picture, title and reward line from the stored state. The chip
 * does not change the task or the busy flag on a tap: it emits claimTapped, and the owner answers
 * with another setTask. The free functions at the top turn a task into its texts and decide
 * between the watch and sign-in wording.
 */
#include "screens/live/live_reward_chip.h"

#include "live/live_format.h"
#include "utils/shown_text.h"
#include "widgets/live/live_picture_load.h"
#include "widgets/live/live_style.h"
#include "widgets/painted_picture_loads.h"
#include "widgets/progress_ring.h"
#include "widgets/svg_icon.h"

#include <QAbstractButton>
#include <QPainter>

#include <algorithm>

namespace {

const QString kRewardTag = QStringLiteral("[LiveGiftPanel]");
const QString kRewardGiftIcon = QStringLiteral(":/icons/composer_gift.svg");
const QColor kRewardGround(255, 255, 255, 18);
const QColor kRewardPlaceholder(255, 255, 255, 90);
const QColor kRewardTitle(Qt::white);
const QColor kRewardLine(255, 255, 255, 128);
const QColor kRewardFaintButton(255, 255, 255, 30);
const QColor kRewardFaintLabel(255, 255, 255, 128);
const QColor kRewardOnAccent(Qt::white);
constexpr qreal kRewardRadius = 10;
constexpr int kRewardPadding = 8;
constexpr int kRewardPicture = 26;
constexpr int kRewardGap = 8;
constexpr int kRewardTitlePx = 12;
constexpr int kRewardLinePx = 10;
constexpr int kRewardButtonHeight = 26;
constexpr int kRewardButtonMinWidth = 48;
constexpr int kRewardButtonPadX = 10;
constexpr qreal kRewardButtonRadius = 8;
constexpr int kRewardButtonPx = 12;
constexpr int kRewardSpinner = 14;

} // namespace

bool liveRewardIsWatch(const LiveRewardTask& task) {
    return task.kind == u"watch";
}

QString liveRewardTitle(const LiveRewardTask& task) {
    if (!liveRewardIsWatch(task)) {
        return QStringLiteral("每日签到");
    }
    const qint64 required = task.requiredMinutes;
    // Keeps the progress within its goal: 45 of 30 minutes reads 30/30, and -3 reads 0/30. The
    // inner max is needed because std::clamp is undefined when the upper bound lies below the
    // lower one.
    const qint64 watched = std::clamp<qint64>(task.watchedMinutes, 0, std::max<qint64>(0, required));
    return QStringLiteral("观看 %1/%2 分钟").arg(watched).arg(required);
}

QString liveRewardAction(const LiveRewardTask& task) {
    const bool watch = liveRewardIsWatch(task);
    // Claimed is tested first, so a finished task reads as done even when it is no longer
    // claimable.
    if (task.claimed) {
        return watch ? QStringLiteral("已领取") : QStringLiteral("已签到");
    }
    if (!task.claimable) {
        return QStringLiteral("未完成");
    }
    return watch ? QStringLiteral("领取") : QStringLiteral("签到");
}

// The chip's action: pink with a white label while the task is claimable, faint otherwise;
// a small spinner in place of the label while busy.
class LiveRewardChip::ActionButton : public QAbstractButton {
public:
    explicit ActionButton(QWidget* parent)
        : QAbstractButton(parent) {
        m_spinner = new ProgressRing(kRewardSpinner, 2, this);
        m_spinner->setColor(kRewardOnAccent);
        m_spinner->hide();
    }

    // Takes the whole state in one call. The label is stored and measured even while busy, so the
    // button keeps its width when the spinner replaces the text.
    void setState(const QString& label, bool claimable, bool busy) {
        setText(label);
        m_claimable = claimable;
        // Only a claimable task that is not being claimed takes a tap.
        setEnabled(claimable && !busy);
        setCursor(isEnabled() ? Qt::PointingHandCursor : Qt::ArrowCursor);
        m_spinner->setVisible(busy);
        const QFontMetrics metrics(LiveStyle::font(font(), kRewardButtonPx, QFont::DemiBold));
        // A label 24 px wide needs 24 + 2 * 10 = 44 and gets the minimum of 48; one of 36 px gets
        // 56.
        setFixedSize(
            std::max(kRewardButtonMinWidth, metrics.horizontalAdvance(label) + 2 * kRewardButtonPadX),
            kRewardButtonHeight);
        // Must follow setFixedSize, as it reads the new size: in a 48 by 26 button the spinner
        // lands at 17, 6.
        m_spinner->move((width() - kRewardSpinner) / 2, (height() - kRewardSpinner) / 2);
        update();
    }

protected:
    void paintEvent(QPaintEvent*) override {
        QPainter p(this);
        p.setRenderHint(QPainter::Antialiasing);
        p.setPen(Qt::NoPen);
        // The colour follows claimable, not enabled, so a button being claimed keeps its accent
        // ground under the spinner.
        p.setBrush(m_claimable ? LiveStyle::accent : kRewardFaintButton);
        p.drawRoundedRect(QRectF(rect()), kRewardButtonRadius, kRewardButtonRadius);
        // The spinner is a child widget that draws itself; the label would show beneath it.
        if (m_spinner->isVisible()) {
            return;
        }
        p.setPen(m_claimable ? kRewardOnAccent : kRewardFaintLabel);
        p.setFont(LiveStyle::font(font(), kRewardButtonPx, QFont::DemiBold));
        p.drawText(rect(), Qt::AlignCenter, text());
    }

private:
    bool m_claimable = false;
    ProgressRing* m_spinner = nullptr;
};

LiveRewardChip::LiveRewardChip(QWidget* parent)
    : QWidget(parent) {
    setFixedHeight(chipHeight);
    setAttribute(Qt::WA_TranslucentBackground);
    // The callback just asks for a repaint; paintEvent then fetches the picture again through
    // pictureFor.
    m_pictures =
        std::make_unique<PaintedPictureLoads>(this, kRewardTag, [this](const QString&) { update(); });
    m_action = new ActionButton(this);
    m_action->setObjectName(QStringLiteral("liveRewardAction"));
    connect(m_action, &QAbstractButton::clicked, this, [this] {
        if (m_task.claimable && !m_busy) {
            Q_EMIT claimTapped();
        }
    });
    // Gives the button a label, size and place before the owner sets a real task.
    setTask(LiveRewardTask{}, false);
}

// Defined here, where PaintedPictureLoads is a complete type; the header has just a forward
// declaration, which unique_ptr cannot delete through.
LiveRewardChip::~LiveRewardChip() = default;

void LiveRewardChip::setTask(const LiveRewardTask& task, bool busy) {
    m_task = task;
    m_busy = busy;
    m_icon = liveMediaUrl(task.reward.gift.icon);
    // An address that may not be loaded is dropped here, so paintEvent falls back to the gift
    // icon.
    if (m_icon && !LivePictureLoad::mayLoad(*m_icon)) {
        m_icon.reset();
    }
    m_action->setState(liveRewardAction(task), task.claimable, busy);
    // The label may have changed the button's width, so its right edge has to be aligned anew.
    placeAction();
    update();
}

QAbstractButton* LiveRewardChip::actionButton() const {
    return m_action;
}

// Gives the name without the elision that paintEvent applies for lack of room.
QString LiveRewardChip::rewardText() const {
    return ShownText::oneLine(m_task.reward.gift.name, ShownText::nameChars) +
           QStringLiteral(" ×%1").arg(m_task.reward.count);
}

void LiveRewardChip::resizeEvent(QResizeEvent* event) {
    QWidget::resizeEvent(event);
    placeAction();
}

void LiveRewardChip::placeAction() {
    // In a chip 200 wide a 48 px button goes to x = 200 - 8 - 48 = 144 and y = (44 - 26) / 2 = 9.
    m_action->move(width() - kRewardPadding - m_action->width(), (height() - m_action->height()) / 2);
}

void LiveRewardChip::paintEvent(QPaintEvent*) {
    QPainter p(this);
    p.setRenderHint(QPainter::Antialiasing);
    p.setRenderHint(QPainter::SmoothPixmapTransform);
    p.setPen(Qt::NoPen);
    p.setBrush(kRewardGround);
    p.drawRoundedRect(QRectF(rect()), kRewardRadius, kRewardRadius);

    const QRectF pictureBox(kRewardPadding, (height() - kRewardPicture) / 2.0, kRewardPicture,
                            kRewardPicture);
    const QImage picture = m_icon ? m_pictures->pictureFor(*m_icon) : QImage();
    if (!picture.isNull()) {
        // Fits the picture into the square without distortion: 100 by 50 becomes 26 by 13, centred
        // in the box.
        const QSizeF size = QSizeF(picture.size()).scaled(pictureBox.size(), Qt::KeepAspectRatio);
        p.drawImage(QRectF(pictureBox.center().x() - size.width() / 2,
                           pictureBox.center().y() - size.height() / 2, size.width(), size.height()),
                    picture);
    } else {
        const QPixmap& icon =
            cachedSvgIconPixmap(kRewardGiftIcon, kRewardPicture, kRewardPlaceholder, devicePixelRatioF());
        // The source rectangle covers the whole pixmap, so one rendered for a dense screen is
        // still drawn into the 26 px box.
        p.drawPixmap(pictureBox, icon, QRectF(icon.rect()));
    }

    const int left = kRewardPadding + kRewardPicture + kRewardGap;
    // Text ends one gap before the button: with the button at 144 and left at 42 this is 144 - 8 -
    // 42 = 94. A very narrow chip gives 0, not a negative width.
    const int textWidth = std::max(0, m_action->x() - kRewardGap - left);
    const QFont titleFont = LiveStyle::font(font(), kRewardTitlePx);
    const QFont lineFont = LiveStyle::font(font(), kRewardLinePx);
    const QFontMetrics titleMetrics(titleFont);
    const QFontMetrics lineMetrics(lineFont);
    // Centres both lines as one block: heights of 16 and 13 give (44 - 29) / 2 = 7.
    const int top = (height() - titleMetrics.height() - lineMetrics.height()) / 2;
    p.setFont(titleFont);
    p.setPen(kRewardTitle);
    p.drawText(QRect(left, top, textWidth, titleMetrics.height()), Qt::AlignLeft | Qt::AlignVCenter,
               titleMetrics.elidedText(liveRewardTitle(m_task), Qt::ElideRight, textWidth));
    p.setFont(lineFont);
    p.setPen(kRewardLine);
    // The name gives way to the count, which is drawn after it whole.
    const QString count = QStringLiteral(" ×%1").arg(m_task.reward.count);
    // With 94 px of text and a count 20 px wide, the name gets 74.
    const int nameRoom = std::max(0, textWidth - lineMetrics.horizontalAdvance(count));
    const QString name = lineMetrics.elidedText(
        ShownText::oneLine(m_task.reward.gift.name, ShownText::nameChars), Qt::ElideRight, nameRoom);
    // A short name keeps its own width, so the count follows it directly; the cap stops a name
    // from pushing the count out of its room.
    const int nameWidth = std::min(lineMetrics.horizontalAdvance(name), nameRoom);
    const int lineTop = top + titleMetrics.height();
    p.drawText(QRect(left, lineTop, nameWidth, lineMetrics.height()), Qt::AlignLeft | Qt::AlignVCenter, name);
    p.drawText(QRect(left + nameWidth, lineTop, textWidth - nameWidth, lineMetrics.height()),
               Qt::AlignLeft | Qt::AlignVCenter, count);
}
