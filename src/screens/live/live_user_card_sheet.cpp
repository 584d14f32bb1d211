/*
 * Shows a card about one person in a live room and reports which action was picked on it. The
 * constructor builds a single column from top to bottom, leaving out rows according to the card's
 * flags and the two permission arguments. A button only emits actionChosen; the show function
 * turns that into the bottom sheet's integer result, waits for the sheet to close, and converts
 * the integer back into an action. Carrying the action out is left to whoever awaits the result.
 */
#include "screens/live/live_user_card_sheet.h"

#include "live/live_format.h"
#include "widgets/live/live_avatar.h"
#include "widgets/live/live_style.h"
#include "widgets/live/live_wealth_badge.h"
#include "screens/live/live_sheet_parts.h"
#include "utils/async/page_wait.h"
#include "widgets/bottom_sheet.h"
#include "widgets/elided_label.h"
#include "widgets/svg_icon.h"

#include <QHBoxLayout>
#include <QLabel>
#include <QPointer>
#include <QPushButton>
#include <QVBoxLayout>

namespace {

constexpr int kUserCardMargin = 16;
constexpr int kUserCardBottom = 24;
constexpr int kUserCardNameSpacing = 6;
constexpr int kUserCardSpacing = 8;
constexpr int kUserCardAvatarSize = 72;
constexpr int kUserCardBadgeSize = 18;
constexpr int kUserCardNameFontPx = 17;
constexpr int kUserCardSmallFontPx = 13;
constexpr int kUserCardReportIconSize = 14;
constexpr int kUserCardButtonHeight = 34;
constexpr int kUserCardButtonMinWidth = 88;
// Half of the button height of 34, which gives the outlined buttons fully round ends; change the
// two together.
constexpr int kUserCardButtonRadius = 17;
constexpr int kUserCardButtonPadding = 14;
const QColor kUserCardText = Qt::white;
const QColor kUserCardGrey(255, 255, 255, 140);
const QColor kUserCardBlue(0x4F, 0x8D, 0xFF);
const QColor kUserCardRed(0xFF, 0x4D, 0x4F);
const QColor kUserCardPlain(255, 255, 255, 220);

QPushButton* userCardOutlined(const QString& text, const QColor& color, QWidget* parent) {
    auto* button = new QPushButton(text, parent);
    button->setObjectName(QStringLiteral("liveUserCardAction"));
    button->setFlat(true);
    button->setCursor(Qt::PointingHandCursor);
    button->setFixedHeight(kUserCardButtonHeight);
    button->setMinimumWidth(kUserCardButtonMinWidth);
    button->setFont(LiveStyle::font(button->font(), kUserCardSmallFontPx + 1));
    // HexArgb keeps the alpha that a plain colour name would drop: kUserCardPlain, with alpha 220,
    // becomes #dcffffff. The same %1 fills both text and border, so the outline always matches its
    // caption.
    button->setStyleSheet(QStringLiteral("QPushButton { color: %1; border: 1px solid %1; border-radius: %2px;"
                                         " padding: 0 %3px; background: transparent; }")
                              .arg(color.name(QColor::HexArgb), QString::number(kUserCardButtonRadius),
                                   QString::number(kUserCardButtonPadding)));
    return button;
}

} // namespace

// A missing and an empty nickname are treated alike, so the card always has a name to show:
// playerId 42 without a nickname gives "用户42". A nickname made only of spaces isn't empty and is
// shown as it stands.
QString LiveUserCardSheet::nameOf(const LiveUserCard& card) {
    if (card.nickName && !card.nickName->isEmpty()) {
        return *card.nickName;
    }
    return QStringLiteral("用户") + QString::number(card.playerId);
}

// The card is read only while the column is built; later changes to the person's data don't reach
// a sheet that is already open. Optional widgets are assigned to their members only when their row
// is built.
LiveUserCardSheet::LiveUserCardSheet(LiveWealthRegistry& levels, LiveUserCard card, bool canSetAdmin, bool showReport,
                                     QWidget* parent)
    : QWidget(parent) {
    setObjectName(QStringLiteral("liveUserCardSheet"));
    auto* column = new QVBoxLayout(this);
    column->setContentsMargins(kUserCardMargin, kUserCardMargin, kUserCardMargin, kUserCardBottom);
    column->setSpacing(kUserCardSpacing);

    auto* top = new QHBoxLayout;
    // The leading stretch pushes "举报" to the right edge.
    top->addStretch();
    if (showReport) {
        m_report = new QPushButton(QStringLiteral("举报"), this);
        m_report->setObjectName(QStringLiteral("liveUserCardReport"));
        m_report->setFlat(true);
        m_report->setCursor(Qt::PointingHandCursor);
        m_report->setFont(LiveStyle::font(m_report->font(), kUserCardSmallFontPx));
        m_report->setIcon(QIcon(svgIconPixmap(QStringLiteral(":/icons/flag.svg"), kUserCardReportIconSize,
                                              kUserCardGrey, devicePixelRatioF())));
        m_report->setIconSize(QSize(kUserCardReportIconSize, kUserCardReportIconSize));
        m_report->setStyleSheet(QStringLiteral("QPushButton { color: %1; border: none; }")
                                    .arg(kUserCardGrey.name(QColor::HexArgb)));
        connect(m_report, &QPushButton::clicked, this,
                [this] { Q_EMIT actionChosen(LiveUserCardAction::report); });
        top->addWidget(m_report);
    } else {
        // Keeps the avatar where it is on a card without "举报".
        top->addSpacing(kUserCardButtonHeight);
    }
    column->addLayout(top);

    m_avatar = new LiveAvatar(card.avatar, kUserCardAvatarSize, std::nullopt, this);
    column->addWidget(m_avatar, 0, Qt::AlignHCenter);

    auto* nameRow = new QHBoxLayout;
    nameRow->setSpacing(kUserCardNameSpacing);
    // This stretch and the one after the name share the spare width equally, which keeps badge and
    // name centred as a pair.
    nameRow->addStretch();
    // Level 0 or below gets no badge, and the name is then centred alone.
    if (card.wealthLevel > 0) {
        m_badge = new LiveWealthBadge(levels, card.wealthLevel, kUserCardBadgeSize, true, this);
        nameRow->addWidget(m_badge);
    }
    // The name is the person's own: one line, cut to what the card leaves it.
    m_name = new ElidedLabel(this);
    m_name->setFont(LiveStyle::font(m_name->font(), kUserCardNameFontPx, QFont::DemiBold));
    m_name->setStyleSheet(QStringLiteral("color: %1;").arg(kUserCardText.name(QColor::HexArgb)));
    // Preferred, with no stretch factor, leaves spare width to the expanding stretches on both
    // sides, so a short name stays next to its badge instead of spreading over the row.
    m_name->setSizePolicy(QSizePolicy::Preferred, QSizePolicy::Preferred);
    m_name->setFullText(nameOf(card));
    nameRow->addWidget(m_name, 0);
    nameRow->addStretch();
    column->addLayout(nameRow);

    if (card.isRoomAdmin) {
        m_admin = liveSheetLabel(QStringLiteral("房管"), kUserCardSmallFontPx, kUserCardBlue, this);
        column->addWidget(m_admin, 0, Qt::AlignHCenter);
    }
    if (card.signature && !card.signature->isEmpty()) {
        // The person's own text: one line, cut to what the card leaves it.
        auto* signature = liveSheetElidedLabel(kUserCardSmallFontPx, kUserCardGrey, this);
        // The text is centred inside the label because the label is added to the column without an
        // alignment. It therefore gets the column's full width to cut the text to, rather than
        // being placed at its own hinted width like the labels around it.
        signature->setAlignment(Qt::AlignHCenter);
        signature->setFullText(*card.signature);
        m_signature = signature;
        column->addWidget(m_signature);
    }
    if (card.isHost) {
        m_fans = liveSheetLabel(QStringLiteral("粉丝 ") + formatLiveCount(card.fansCount),
                               kUserCardSmallFontPx, kUserCardGrey, this);
        column->addWidget(m_fans, 0, Qt::AlignHCenter);
    }

    // canManage gates the whole button row, so canSetAdmin has no effect without it.
    if (card.canManage) {
        auto* buttons = new QHBoxLayout;
        buttons->setSpacing(kUserCardSpacing);
        buttons->addStretch();
        // The outer lambda captures by reference and runs only inside this constructor. The click
        // handler outlives it, so it takes `action` by value. Buttons are appended to m_actions in
        // the order they appear on screen.
        const auto add = [&](const QString& text, const QColor& color, LiveUserCardAction action) {
            QPushButton* button = userCardOutlined(text, color, this);
            connect(button, &QPushButton::clicked, this, [this, action] { Q_EMIT actionChosen(action); });
            buttons->addWidget(button);
            m_actions.append(button);
        };
        // Each pair offers only the opposite of the present state, so there are two buttons, or
        // three with canSetAdmin. A muted room admin, for example, gets "取消房管", "解除禁言" and
        // "踢出直播间".
        if (canSetAdmin) {
            if (card.isRoomAdmin) {
                add(QStringLiteral("取消房管"), kUserCardBlue, LiveUserCardAction::adminRemove);
            } else {
                add(QStringLiteral("设为房管"), kUserCardBlue, LiveUserCardAction::adminAdd);
            }
        }
        if (card.isMuted) {
            add(QStringLiteral("解除禁言"), kUserCardPlain, LiveUserCardAction::unmute);
        } else {
            add(QStringLiteral("禁言"), kUserCardPlain, LiveUserCardAction::mute);
        }
        add(QStringLiteral("踢出直播间"), kUserCardRed, LiveUserCardAction::kick);
        buttons->addStretch();
        column->addSpacing(kUserCardSpacing);
        column->addLayout(buttons);
    }
}

QCoro::Task<std::optional<LiveUserCardAction>> showLiveUserCardSheet(QWidget* context, LiveWealthRegistry& levels,
                                                                     LiveUserCard card, bool canSetAdmin,
                                                                     bool showReport) {
    auto* sheet = new LiveUserCardSheet(levels, std::move(card), canSetAdmin, showReport);
    // The sheet is both sender and context, so the connection ends with it and the captured
    // pointer can't be used after its deletion. The enclosing BottomSheet is looked up at click
    // time because the card isn't inside one yet when this is connected.
    QObject::connect(sheet, &LiveUserCardSheet::actionChosen, sheet, [sheet](LiveUserCardAction action) {
        // Every action closes the card first.
        if (BottomSheet* shown = BottomSheet::of(sheet)) {
            shown->finish(int(action));
        }
    });
    PageWait<std::optional<int>> showing =
        whilePageLives(context, BottomSheet::showLive(context, sheet, LiveSheetStyle{}));
    const std::optional<int> chosen = co_await std::move(showing);
    // Closing without a choice leaves no value, and an integer outside the enum's range is treated
    // the same way. The check relies on `report` being the lowest action and `kick` the highest;
    // an action added beyond either end would come back as nullopt until the bounds are moved.
    if (!chosen || *chosen < int(LiveUserCardAction::report) || *chosen > int(LiveUserCardAction::kick)) {
        co_return std::nullopt;
    }
    co_return LiveUserCardAction(*chosen);
}
