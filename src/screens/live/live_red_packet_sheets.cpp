/*
 * Builds three views of a room's red packets: a list, a dialog that opens one packet and a sheet
 * with its claims. A tap on a list row raises the dialog, and the dialog's link raises the claims
 * sheet by packet id. List and dialog redraw on the controller's changed signal and on their own
 * one-second tickers, while the claims sheet loads once from LiveApi. Network work runs in
 * coroutines that check a QPointer after each wait, because the widget may be gone by then.
 */
#include "screens/live/live_red_packet_sheets.h"

#include "live/live_api.h"
#include "live/live_format.h"
#include "live/live_money.h"
#include "live/live_room_controller.h"
#include "widgets/live/live_avatar.h"
#include "widgets/live/live_room_buttons.h"
#include "widgets/live/live_style.h"
#include "screens/live/live_sheet_parts.h"
#include "utils/async/clock.h"
#include "utils/async/page_wait.h"
#include "utils/async/spawn_detached.h"
#include "utils/error_text.h"
#include "utils/shown_text.h"
#include "widgets/bottom_sheet.h"
#include "widgets/elided_label.h"
#include "widgets/progress_ring.h"
#include "widgets/svg_icon.h"

#include <QHBoxLayout>
#include <QLabel>
#include <QPainter>
#include <QPushButton>
#include <QScrollArea>
#include <QToolButton>
#include <QVBoxLayout>

#include <exception>

namespace {

const QString kRpSheetsTag = QStringLiteral("[Live]");
const QColor kRpAccent(0xE8, 0x46, 0x3A);
const QColor kRpGold(0xFF, 0xD9, 0x8A);
const QColor kRpGrey(255, 255, 255, 128);
const QColor kRpDivider(255, 255, 255, 31);
const QColor kRpFaint(255, 255, 255, 26);
const QColor kRpCardTopColour(0xF2, 0x5A, 0x4A);
const QColor kRpCardBottomColour(0xC8, 0x2A, 0x2A);
// Upper limit for the list's height as a share of the window; a short list may stay lower.
constexpr double kRpListMaxShare = 0.6;
constexpr double kRpDetailShare = 0.6;
constexpr int kRpRowAvatar = 40;
constexpr int kRpDialogAvatar = 48;
constexpr int kRpGrabSize = 84;
// Equal to kRpGrabSize, so a message takes up the same height as the button it replaces.
constexpr int kRpBodyHeight = 84;
constexpr int kRpRowSide = 16;
constexpr int kRpRowVertical = 10;
constexpr int kRpRowSpacing = 12;
constexpr int kRpTextSpacing = 4;
constexpr int kRpPillSide = 12;
constexpr int kRpPillVertical = 5;
constexpr int kRpSheetBottom = 12;
constexpr int kRpCardSide = 16;
constexpr int kRpCardTop = 8;
constexpr int kRpCardSpacing = 8;
constexpr int kRpHeaderSpacing = 6;
const QColor kRpScrim(0, 0, 0, 128);
const QColor kRpSoftWhite(255, 255, 255, 210);
const QColor kRpErrorRed(0xFF, 0x6B, 0x6B);
const QString kRpDefaultBlessing = QStringLiteral("恭喜发财，大吉大利");

// Writes all four channels, since QColor::name() without a format leaves alpha out: kRpGrey
// becomes "rgba(255,255,255,128)".
QString rpCss(const QColor& color) {
    return QStringLiteral("rgba(%1,%2,%3,%4)")
        .arg(color.red())
        .arg(color.green())
        .arg(color.blue())
        .arg(color.alpha());
}

QLabel* rpLabel(const QString& text, int px, const QColor& color, QWidget* parent,
                QFont::Weight weight = QFont::Normal) {
    return liveSheetLabel(text, px, color, parent, weight);
}

QWidget* rpDivider(QWidget* parent) {
    auto* line = new QWidget(parent);
    line->setFixedHeight(1);
    line->setAttribute(Qt::WA_StyledBackground);
    line->setStyleSheet(QStringLiteral("background: %1;").arg(rpCss(kRpDivider)));
    return line;
}

// Outside texts are cut before a label lays them out.
QString rpName(const QString& name) {
    return ShownText::oneLine(name, ShownText::nameChars);
}

QString rpPacketTitle(const LiveRedPacket& packet) {
    return rpName(packet.displaySender()) + QStringLiteral(" 的红包");
}

// The claimed flag and the null check come first, so the controller is asked only about packets
// the user hasn't claimed. Without a controller nothing can be grabbed.
bool rpGrabbable(const LiveRoomController* controller, const LiveRedPacket& packet) {
    return !packet.claimedByMe && controller && controller->canGrabRedPacket(packet);
}

// Whether a time carries its own zone: a plain local reading is shown as written.
bool rpHasZone(const QDateTime& time) {
    return time.timeSpec() != Qt::LocalTime;
}

} // namespace

QString liveRedPacketMmss(qint64 ms) {
    // The division drops the started second: 65999 ms is shown as 65 seconds, and anything under
    // 1000 ms as zero.
    return formatLiveMinutesSeconds(ms / 1000);
}

// A time of 04:05:06 UTC reads 12:05:06 on a device at UTC+8, while a time with no zone of its own
// keeps its digits.
QString liveRedPacketClaimTime(const QDateTime& time) {
    const QDateTime shown = rpHasZone(time) ? time.toLocalTime() : time;
    return shown.time().toString(QStringLiteral("HH:mm:ss"));
}

// ---- The list sheet ----

namespace {

// The row's pill, painted: its countdown changes every second, and a label re-lays out its text each time.
class RpPill : public QWidget {
public:
    explicit RpPill(QWidget* parent)
        : QWidget(parent) {
        setObjectName(QStringLiteral("liveRedPacketPill"));
        setFont(LiveStyle::font(font(), 13, QFont::DemiBold));
        // With a fixed policy the layout gives the pill exactly its sizeHint(), so setPill() has
        // to announce each new width.
        setSizePolicy(QSizePolicy::Fixed, QSizePolicy::Fixed);
    }

    // Called for each row on each rebuild, mostly with unchanged values, so it returns before
    // measuring or painting if nothing differs. A countdown step with the same text width repaints
    // without a new layout.
    void setPill(const QString& text, bool accent) {
        if (text == m_text && accent == m_accent) {
            return;
        }
        m_text = text;
        m_accent = accent;
        const int width = fontMetrics().horizontalAdvance(text) + 2 * kRpPillSide;
        // Only a change of width moves the row's layout.
        if (width != m_width) {
            m_width = width;
            updateGeometry();
        }
        update();
    }
    QSize sizeHint() const override { return {m_width, fontMetrics().height() + 2 * kRpPillVertical}; }

protected:
    void paintEvent(QPaintEvent*) override {
        QPainter p(this);
        p.setRenderHint(QPainter::Antialiasing);
        p.setPen(Qt::NoPen);
        p.setBrush(m_accent ? kRpAccent : kRpFaint);
        // Half the height as radius makes the ends semicircles at whatever height the font gives.
        const qreal radius = height() / 2.0;
        p.drawRoundedRect(QRectF(rect()), radius, radius);
        p.setPen(m_accent ? QColor(Qt::white) : kRpGold);
        p.drawText(rect(), Qt::AlignCenter, m_text);
    }

private:
    QString m_text;
    bool m_accent = false;
    int m_width = 0;
};

// One tappable packet row: avatar, title, figures and the pill; updated in place as its texts change.
class RpListRow : public LiveTapWidget {
public:
    explicit RpListRow(QWidget* parent)
        : LiveTapWidget(parent) {
        setObjectName(QStringLiteral("liveRedPacketRow"));
        setCursor(Qt::PointingHandCursor);
        auto* layout = new QHBoxLayout(this);
        layout->setContentsMargins(kRpRowSide, kRpRowVertical, kRpRowSide, kRpRowVertical);
        layout->setSpacing(kRpRowSpacing);
        m_avatar = new LiveAvatar(std::nullopt, kRpRowAvatar, std::nullopt, this);
        layout->addWidget(m_avatar);
        auto* texts = new QVBoxLayout;
        texts->setSpacing(kRpTextSpacing);
        m_title = new ElidedLabel(this);
        m_title->setFont(LiveStyle::font(m_title->font(), 15));
        m_title->setStyleSheet(QStringLiteral("color: white;"));
        texts->addWidget(m_title);
        m_line = rpLabel(QString(), 12, kRpGrey, this);
        texts->addWidget(m_line);
        layout->addLayout(texts, 1);
        m_pill = new RpPill(this);
        layout->addWidget(m_pill);
    }

    // Compares the new row with the last one and touches only the widgets whose value differs. On
    // the first call there is nothing to compare with, so everything is set. The pill makes its
    // own comparison and is always handed its values.
    void set(const LiveRedPacketListSheet::Row& row) {
        if (!m_shown || row.packet.senderAvatar != m_shown->packet.senderAvatar) {
            m_avatar->setAvatar(row.packet.senderAvatar);
        }
        if (!m_shown || row.title != m_shown->title) {
            m_title->setFullText(row.title);
        }
        if (!m_shown || row.line != m_shown->line) {
            m_line->setText(row.line);
        }
        m_pill->setPill(row.pill, row.pillAccent);
        // Stored last, since the comparisons above need the previous row.
        m_shown = row;
    }

private:
    LiveAvatar* m_avatar = nullptr;
    ElidedLabel* m_title = nullptr;
    QLabel* m_line = nullptr;
    RpPill* m_pill = nullptr;
    std::optional<LiveRedPacketListSheet::Row> m_shown;
};

// Turns a packet into the texts of one row, without touching widgets. It is computed anew on each
// rebuild, because the countdown and the right to grab can change between two ticks.
LiveRedPacketListSheet::Row rpListRow(const LiveRoomController* controller, const LiveRedPacket& packet) {
    LiveRedPacketListSheet::Row row;
    row.packet = packet;
    row.title = rpPacketTitle(packet);
    // A packet of 20 in 10 parts with 3 left reads "20 元 · 剩 3/10 个".
    row.line = QStringLiteral("%1 元 · 剩 %2/%3 个")
                   .arg(formatLiveCoins(packet.totalAmount))
                   .arg(packet.remainCount)
                   .arg(packet.totalCount);
    if (packet.followOnly) {
        row.line += QStringLiteral(" · 仅粉丝");
    }
    const bool grabbable = rpGrabbable(controller, packet);
    // Claimed wins over open, so a packet the user already has shows the amount received and not a
    // grab pill. If that amount is absent, zero is shown.
    if (packet.claimedByMe) {
        row.pill = QStringLiteral("已领 %1 元").arg(formatLiveCoins(packet.myAmount.value_or(LiveMoney{})));
    } else if (packet.isOpen()) {
        // An open packet the user may not grab can still be tapped; its pill then invites to look
        // and goes without the accent.
        row.pill = grabbable ? QStringLiteral("抢") : QStringLiteral("查看");
        row.pillAccent = grabbable;
    } else {
        row.pill = liveRedPacketMmss(packet.openRemainMs()) + QStringLiteral(" 后开抢");
    }
    return row;
}

} // namespace

LiveRedPacketListSheet::LiveRedPacketListSheet(LiveRoomController* controller, QWidget* parent)
    : QWidget(parent)
    , m_controller(controller)
    , m_ticker(Clock::instance().createTimer(this)) {
    setObjectName(QStringLiteral("liveRedPacketListSheet"));
    auto* layout = new QVBoxLayout(this);
    layout->setContentsMargins(0, 0, 0, kRpSheetBottom);
    layout->setSpacing(0);
    m_title = rpLabel(QString(), 16, Qt::white, this, QFont::DemiBold);
    m_title->setAlignment(Qt::AlignCenter);
    m_title->setFixedHeight(48);
    layout->addWidget(m_title);
    layout->addWidget(rpDivider(this));
    LiveSheetScrollList scroll = liveSheetScrollList(this);
    m_rowsLayout = scroll.rows;
    m_rowsLayout->setSpacing(0);
    layout->addWidget(scroll.scroll, 1);
    m_empty = rpLabel(QStringLiteral("红包都被抢完了"), 14, kRpGrey, this);
    m_empty->setAlignment(Qt::AlignCenter);
    m_empty->setMinimumHeight(120);
    layout->addWidget(m_empty);
    // The sheet also works without a controller: rebuild() then finds no packets and shows the
    // empty text.
    if (controller) {
        connect(controller, &LiveRoomController::changed, this, &LiveRedPacketListSheet::rebuild);
    }
    // The signal covers changes in the room and the ticker covers time passing, which changes
    // countdowns without any signal.
    connect(m_ticker, &ClockTimer::timeout, this, &LiveRedPacketListSheet::rebuild);
    m_ticker->start(1000);
    // Comes last, as it needs the title, the rows layout and the empty label.
    rebuild();
}

QString LiveRedPacketListSheet::title() const {
    return m_title->text();
}

void LiveRedPacketListSheet::rebuild() {
    // The whole list is read anew on each call; the sheet keeps no packets of its own beyond the
    // rows it last showed.
    const QList<LiveRedPacket> packets =
        m_controller ? m_controller->shownRedPackets() : QList<LiveRedPacket>{};
    QList<Row> rows;
    rows.reserve(packets.size());
    for (const LiveRedPacket& packet : packets) {
        rows.append(rpListRow(m_controller, packet));
    }
    m_title->setText(QStringLiteral("直播间红包（%1）").arg(rows.size()));
    m_empty->setVisible(rows.isEmpty());
    // The rows stay while their number does; each updates only the texts that changed.
    if (rows.size() != m_rowWidgets.size()) {
        // Takes out rows, dividers and the final stretch alike. widget() is null for the stretch,
        // and deleting null does nothing.
        while (QLayoutItem* item = m_rowsLayout->takeAt(0)) {
            delete item->widget();
            delete item;
        }
        m_rowWidgets.clear();
        QWidget* list = m_rowsLayout->parentWidget();
        for (qsizetype i = 0; i < rows.size(); ++i) {
            // Dividers stand only between rows, so n rows have n - 1 of them. This is why
            // m_rowWidgets, and not the layout's item count, is compared with the number of rows.
            if (i > 0) {
                m_rowsLayout->addWidget(rpDivider(list));
            }
            auto* row = new RpListRow(list);
            // Captures the position and not the packet, because the same widget shows another
            // packet when the list shifts. Reading m_rows at the moment of the tap gives the
            // packet the row shows then.
            connect(row, &LiveTapWidget::clicked, this, [this, i] {
                if (i < m_rows.size()) {
                    Q_EMIT packetTapped(m_rows.at(i).packet);
                }
            });
            m_rowsLayout->addWidget(row);
            m_rowWidgets.append(row);
        }
        // Takes the spare height, so a few rows stay at the top instead of spreading out.
        m_rowsLayout->addStretch(1);
    }
    for (qsizetype i = 0; i < rows.size(); ++i) {
        // The cast holds because the loop above is what fills m_rowWidgets, and it creates nothing
        // but RpListRow. After it both lists have the same length.
        static_cast<RpListRow*>(m_rowWidgets.at(i))->set(rows.at(i));
    }
    // Replaced together with the widgets' contents, so a tap's index points at the row on screen.
    m_rows = std::move(rows);
}

QCoro::Task<> showLiveRedPacketListSheet(QWidget* context, LiveRoomController* controller) {
    if (!context || !context->window()) {
        co_return;
    }
    auto* sheet = new LiveRedPacketListSheet(controller);
    sheet->setMaximumHeight(int(context->window()->height() * kRpListMaxShare));
    // The tap handler lives as long as the sheet, and the controller may go earlier; the guarded
    // pointer turns a late tap into nothing.
    QPointer<LiveRoomController> room(controller);
    QObject::connect(sheet, &LiveRedPacketListSheet::packetTapped, sheet,
                     [sheet, room](const LiveRedPacket& packet) {
                         if (!room) {
                             return;
                         }
                         // The handler returns at once and the dialog runs on its own, with the
                         // list staying open beneath it.
                         spawnDetached(sheet, showLiveRedPacketDialog(sheet, room, packet), kRpSheetsTag);
                     });
    PageWait<std::optional<int>> showing =
        whilePageLives(context, BottomSheet::showLive(context, sheet, LiveSheetStyle{}));
    co_await std::move(showing);
}

// ---- The open dialog ----

LiveRedPacketOpenDialog::LiveRedPacketOpenDialog(QWidget* window, LiveRoomController* controller,
                                                 LiveRedPacket packet)
    : WindowOverlay(window, kRpScrim)
    , m_controller(controller)
    , m_packet(std::move(packet))
    , m_ticker(Clock::instance().createTimer(this))
    , m_card(new QWidget(this))
    , m_entrance(new CardEntrance(this, entranceMs, entranceStartScale)) {
    setObjectName(QStringLiteral("liveRedPacketDialog"));
    // A packet claimed earlier has no grab answer to show, so one is made up from the packet
    // itself. refresh() treats the code "claimed" like a success and goes straight to the amount.
    if (m_packet.claimedByMe) {
        LiveRedPacketGrab held;
        held.success = false;
        held.code = QStringLiteral("claimed");
        held.amount = m_packet.myAmount.value_or(LiveMoney{});
        held.packet = m_packet;
        m_result = held;
    }

    m_card->setObjectName(QStringLiteral("liveRedPacketCard"));
    m_card->setAttribute(Qt::WA_StyledBackground);
    m_card->setStyleSheet(QStringLiteral("QWidget#liveRedPacketCard { border-radius: 16px; background: "
                                         "qlineargradient(x1:0, y1:0, x2:0, y2:1, stop:0 %1, stop:1 %2); }")
                              .arg(kRpCardTopColour.name(), kRpCardBottomColour.name()));
    m_card->setFixedWidth(cardWidth);
    m_card->setMinimumHeight(cardMinHeight);

    m_close = new QToolButton(m_card);
    m_close->setObjectName(QStringLiteral("liveRedPacketClose"));
    m_close->setAutoRaise(true);
    m_close->setIconSize(QSize(20, 20));
    m_close->setIcon(
        QIcon(svgIconPixmap(QStringLiteral(":/icons/close.svg"), 20, kRpSoftWhite, devicePixelRatioF())));
    m_close->setCursor(Qt::PointingHandCursor);
    m_close->setStyleSheet(QStringLiteral("QToolButton { border: none; background: transparent; }"));
    // Closing by the button carries no result value.
    connect(m_close, &QToolButton::clicked, this, [this] { finish(std::nullopt); });

    m_avatar = new LiveAvatar(m_packet.senderAvatar, kRpDialogAvatar, kRpGold, m_card);
    m_sender = rpLabel(QString(), 14, kRpGold, m_card);
    m_blessing = rpLabel(QString(), 20, Qt::white, m_card, QFont::DemiBold);
    m_blessing->setWordWrap(true);
    m_info = rpLabel(QString(), 12, kRpSoftWhite, m_card);
    m_big = rpLabel(QString(), 30, kRpGold, m_card, QFont::Bold);
    m_small = rpLabel(QString(), 13, kRpSoftWhite, m_card);
    m_small->setWordWrap(true);
    m_message = rpLabel(QString(), 14, Qt::white, m_card);
    m_message->setWordWrap(true);
    // The height is fixed, so the card doesn't change size with the length of the message.
    m_message->setFixedHeight(kRpBodyHeight);
    for (QLabel* label : {m_sender, m_blessing, m_info, m_big, m_small, m_message}) {
        label->setAlignment(Qt::AlignCenter);
    }

    m_grab = new QPushButton(QStringLiteral("開"), m_card);
    m_grab->setObjectName(QStringLiteral("liveRedPacketGrab"));
    m_grab->setFixedSize(kRpGrabSize, kRpGrabSize);
    m_grab->setCursor(Qt::PointingHandCursor);
    m_grab->setFont(LiveStyle::font(m_grab->font(), 32, QFont::Bold));
    m_grab->setStyleSheet(QStringLiteral("QPushButton { background: %1; color: %2; border: none;"
                                         " border-radius: %3px; }")
                              .arg(kRpGold.name(), kRpAccent.name())
                              .arg(kRpGrabSize / 2));
    // Each click starts a coroutine; grab() itself turns away a click that comes while another
    // grab is running.
    connect(m_grab, &QPushButton::clicked, this, [this] { spawnDetached(this, grab(), kRpSheetsTag); });
    m_grabSpinner = new ProgressRing(30, 2.5, m_grab);
    m_grabSpinner->setColor(kRpAccent);
    // Centres the ring of 30 in the button of 84, at 27 from the left and the top.
    m_grabSpinner->move((kRpGrabSize - 30) / 2, (kRpGrabSize - 30) / 2);
    m_grabSpinner->hide();

    m_follow = new QPushButton(QStringLiteral("关注主播"), m_card);
    m_follow->setObjectName(QStringLiteral("liveRedPacketFollow"));
    m_follow->setCursor(Qt::PointingHandCursor);
    m_follow->setFixedHeight(32);
    // arg() replaces each occurrence of a marker, so the one gold value serves both text and
    // border, and the grey does the same for the disabled look.
    m_follow->setStyleSheet(
        QStringLiteral("QPushButton { color: %1; background: transparent; border: 1px solid %1;"
                       " border-radius: 16px; padding: 0 18px; }"
                       " QPushButton:disabled { color: %2; border-color: %2; }")
            .arg(kRpGold.name(), rpCss(kRpGrey)));
    connect(m_follow, &QPushButton::clicked, this, [this] { spawnDetached(this, follow(), kRpSheetsTag); });

    m_detail = new QPushButton(QStringLiteral("查看领取详情 >"), m_card);
    m_detail->setObjectName(QStringLiteral("liveRedPacketDetailLink"));
    m_detail->setFlat(true);
    m_detail->setCursor(Qt::PointingHandCursor);
    m_detail->setStyleSheet(
        QStringLiteral("QPushButton { color: %1; background: transparent; border: none; }")
            .arg(kRpGold.name()));
    // The id is read at the time of the click, as a grab may have replaced m_packet with newer
    // data.
    connect(m_detail, &QPushButton::clicked, this, [this] {
        spawnDetached(this, showLiveRedPacketDetailSheet(this, m_packet.packetId), kRpSheetsTag);
    });

    auto* layout = new QVBoxLayout(m_card);
    // The small margin is used at the top and right, which brings the close button near the
    // corner.
    layout->setContentsMargins(kRpCardSide, kRpCardTop, kRpCardTop, kRpCardSide);
    layout->setSpacing(kRpCardSpacing);
    layout->addWidget(m_close, 0, Qt::AlignRight);
    layout->addWidget(m_avatar, 0, Qt::AlignHCenter);
    layout->addWidget(m_sender);
    layout->addWidget(m_blessing);
    layout->addWidget(m_info);
    // This stretch and the one after the follow button keep the changing middle part centred
    // between the packet's details and the link at the bottom.
    layout->addStretch(1);
    layout->addWidget(m_big);
    layout->addWidget(m_message);
    layout->addWidget(m_grab, 0, Qt::AlignHCenter);
    layout->addWidget(m_small);
    layout->addWidget(m_follow, 0, Qt::AlignHCenter);
    layout->addStretch(1);
    layout->addWidget(m_detail, 0, Qt::AlignHCenter);

    if (controller) {
        connect(controller, &LiveRoomController::changed, this, &LiveRedPacketOpenDialog::refresh);
    }
    connect(m_ticker, &ClockTimer::timeout, this, &LiveRedPacketOpenDialog::tick);
    m_ticker->start(1000);
    // The first refresh fills the labels and picks the body. It doesn't place the card, because
    // the dialog isn't visible yet; showEvent() does that.
    refresh();
}

QCoro::Task<> LiveRedPacketOpenDialog::show(QWidget* context, LiveRoomController* controller,
                                            LiveRedPacket packet) {
    // The dialog covers the context's window and not just the context, so without a window there
    // is nothing to show it in.
    if (!context || !context->window()) {
        co_return;
    }
    PageWait<std::optional<int>> running =
        whilePageLives(
            context, run(new LiveRedPacketOpenDialog(context->window(), controller, std::move(packet))));
    co_await std::move(running);
}

QCoro::Task<> showLiveRedPacketDialog(QWidget* context, LiveRoomController* controller,
                                      LiveRedPacket packet) {
    return LiveRedPacketOpenDialog::show(context, controller, std::move(packet));
}

// Says whether the user still has to follow the host before this packet can be grabbed. Hosts are
// exempt, and without a controller the answer is no. It is asked anew each time, since following
// can happen while the dialog is open.
bool LiveRedPacketOpenDialog::needFollow() const {
    return m_packet.followOnly && m_controller && !m_controller->isHost() && !m_controller->isFollowing();
}

bool LiveRedPacketOpenDialog::isMine() const {
    // The packet has a numeric sender id and the controller a text, so the number is converted for
    // the comparison.
    return m_controller && QString::number(m_packet.senderId) == m_controller->myId();
}

void LiveRedPacketOpenDialog::tick() {
    // Counting down refreshes every second; the first tick that finds the packet open refreshes once more.
    if (!m_packet.isOpen()) {
        // Reset while counting down, so the change to open is noticed exactly once. After that one
        // refresh the ticks do nothing, and the open dialog is redrawn only by the controller's
        // signal or by its own actions.
        m_sawOpen = false;
        refresh();
    } else if (!m_sawOpen) {
        m_sawOpen = true;
        refresh();
    }
}

QString LiveRedPacketOpenDialog::senderLine() const {
    return m_sender->text();
}
QString LiveRedPacketOpenDialog::blessingText() const {
    return m_blessing->text();
}
QString LiveRedPacketOpenDialog::infoLine() const {
    return m_info->text();
}
QString LiveRedPacketOpenDialog::bigText() const {
    // isVisibleTo() asks whether the label would show if the card did. It gives the right answer
    // even before the dialog is on screen, where isVisible() would be false; a hidden label counts
    // as empty.
    return m_big->isVisibleTo(m_card) ? m_big->text() : QString();
}
QString LiveRedPacketOpenDialog::smallText() const {
    return m_small->isVisibleTo(m_card) ? m_small->text() : QString();
}
QString LiveRedPacketOpenDialog::messageText() const {
    return m_message->isVisibleTo(m_card) ? m_message->text() : QString();
}

// Derives the whole card from m_packet, m_result, m_grabbing and the controller. Exactly one body
// is picked by the chain below, and the widgets are then set from the locals in one go, so nothing
// of the previous body is left over.
void LiveRedPacketOpenDialog::refresh() {
    m_sender->setText(rpPacketTitle(m_packet));
    // Cut before it reaches the label, since the text comes from another user. A blessing that is
    // missing or only spaces gives way to the default one.
    const QString blessing =
        ShownText::cut(QStringView(m_packet.blessing.value_or(QString())).trimmed(), ShownText::lineChars);
    m_blessing->setText(blessing.isEmpty() ? kRpDefaultBlessing : blessing);
    QString info =
        QStringLiteral("%1 元 · %2 个").arg(formatLiveCoins(m_packet.totalAmount)).arg(m_packet.totalCount);
    if (m_packet.followOnly) {
        info += QStringLiteral(" · 仅粉丝可抢");
    }
    m_info->setText(info);

    const bool isHost = m_controller && m_controller->isHost();
    // These two answers mean that the packet can't be grabbed yet, not that it is lost. They fall
    // through to the countdown or button below, so the user can try again.
    const bool quietCode = m_result && (m_result->code == QLatin1String("not_open") ||
                                        m_result->code == QLatin1String("follow_required"));
    QString big;
    QString small;
    QString message;
    bool showGrab = false;
    bool showFollow = false;
    if (m_result && (m_result->success || m_result->code == QLatin1String("claimed"))) {
        // Reached after a fresh grab and for a packet claimed before; both show the amount.
        m_body = Body::Result;
        big = QStringLiteral("+%1 元").arg(formatLiveCoins(m_result->amount));
        small = QStringLiteral("已存入余额");
    } else if (m_result && !quietCode) {
        // Any other refusal or error ends with its message in place of the button. The stored
        // result keeps this body through later refreshes.
        m_body = Body::Message;
        message = ShownText::cut(m_result->message, ShownText::messageChars);
    } else if (!isMine() && !isHost) {
        if (m_packet.isOpen()) {
            m_body = Body::GrabButton;
            showGrab = true;
            // Announces what grab() does first when a follow is missing.
            if (needFollow()) {
                small = QStringLiteral("打开即自动关注主播");
            }
        } else {
            m_body = Body::Countdown;
            big = liveRedPacketMmss(m_packet.openRemainMs());
            if (needFollow()) {
                small = QStringLiteral("后开抢，先关注主播才能抢哦");
                // The follow button is offered only during the countdown; once the packet is open
                // the grab includes the follow.
                showFollow = true;
            } else {
                small = QStringLiteral("后开抢，别走开");
            }
        }
    } else {
        // Left for the sender and the host, who see the packet's state but get no button.
        m_body = Body::NotForMe;
        big = m_packet.isOpen() ? QStringLiteral("已开抢，剩余 %1 个").arg(m_packet.remainCount)
                                : liveRedPacketMmss(m_packet.openRemainMs()) + QStringLiteral(" 后开抢");
        // Being the sender is tested first, so a host who sent the packet reads the text for
        // senders.
        small = isMine() ? QStringLiteral("自己发的红包不能抢，留给观众吧")
                         : QStringLiteral("主播不参与抢红包，红包留给观众");
    }
    // This body puts a whole sentence where the others have a short figure, hence the smaller
    // size.
    m_big->setFont(LiveStyle::font(m_big->font(), m_body == Body::NotForMe ? 18 : 30, QFont::Bold));
    m_big->setText(big);
    m_big->setVisible(!big.isEmpty());
    m_small->setText(small);
    m_small->setVisible(!small.isEmpty());
    m_message->setText(message);
    // Depends on the body and not on the text, so even an empty message keeps its space.
    m_message->setVisible(m_body == Body::Message);
    m_grab->setVisible(showGrab);
    // The character makes room for the spinner that is drawn on the same button.
    m_grab->setText(m_grabbing ? QString() : QStringLiteral("開"));
    m_grabSpinner->setVisible(showGrab && m_grabbing);
    m_follow->setVisible(showFollow);
    m_follow->setEnabled(!(m_controller && m_controller->followBusy()));
    // New texts can change the card's height, so it is measured and centred again. Before the
    // dialog is shown this is left to showEvent().
    if (isVisible()) {
        placeCard();
    }
}

// Follows the host if needed, grabs, and stores the outcome for refresh(). Exceptions from both
// steps end up in one place, so a failed follow means that no grab is attempted.
QCoro::Task<> LiveRedPacketOpenDialog::grab() {
    if (m_grabbing || !m_controller) {
        co_return;
    }
    QPointer<LiveRedPacketOpenDialog> self(this);
    // A local copy, because after a wait the dialog may be gone and m_controller with it.
    QPointer<LiveRoomController> controller(m_controller);
    // Raised before the first wait, so a second click finds it; the refresh after it shows the
    // spinner.
    m_grabbing = true;
    refresh();
    std::optional<LiveRedPacketGrab> outcome;
    std::exception_ptr failure;
    try {
        if (needFollow()) {
            PageWait<> following = whilePageLives(this, controller->followHostForRedPacket());
            co_await std::move(following);
        }
        // The follow may have taken a while, so both objects are checked again before the grab
        // uses them.
        if (!self || !controller) {
            co_return;
        }
        PageWait<LiveRedPacketGrab> grabbing = whilePageLives(this, controller->grabRedPacket(m_packet));
        outcome = co_await std::move(grabbing);
    } catch (...) {
        failure = std::current_exception();
    }
    // The order counts: isFinished() is a member call and is reached only if the dialog still
    // exists.
    if (!self || isFinished()) {
        co_return;
    }
    if (failure) {
        // After an unknown outcome the room has reloaded its packets: the counts shown are the service's.
        if (const std::optional<LiveRedPacket> fresh =
                controller ? controller->redPacketById(m_packet.packetId) : std::nullopt) {
            m_packet = *fresh;
        }
        LiveRedPacketGrab failed;
        // This code is neither a success nor one of the quiet ones, so refresh() shows the message
        // body.
        failed.code = QStringLiteral("error");
        failed.message = shownFailureText(failure);
        m_result = failed;
    } else if (outcome) {
        // The answer may carry a newer packet with updated counts; without one the current packet
        // stays.
        if (outcome->packet) {
            m_packet = *outcome->packet;
        }
        m_result = std::move(outcome);
    }
    // Lowered before the refresh, so the button and spinner are drawn in their idle state.
    m_grabbing = false;
    refresh();
}

QCoro::Task<> LiveRedPacketOpenDialog::follow() {
    // The busy flag lives in the controller, so a follow started elsewhere in the room also blocks
    // this one. refresh() disables the button by the same flag.
    if (!m_controller || m_controller->followBusy()) {
        co_return;
    }
    QPointer<LiveRedPacketOpenDialog> self(this);
    try {
        PageWait<> following = whilePageLives(this, m_controller->followHostForRedPacket());
        co_await std::move(following);
    } catch (...) {
        // The controller has cleared its busy flag; the button comes back with the next refresh.
    }
    // Runs after success and failure alike. When the follow worked, needFollow() turns false and
    // the button disappears.
    if (self && !isFinished()) {
        refresh();
    }
}

QRect LiveRedPacketOpenDialog::cardGeometry() const {
    return m_card->geometry();
}

// Sizes the card to its contents and centres it. The width is fixed and the height never drops
// below cardMinHeight; a card 400 high in an overlay 800 high sits at y 200.
void LiveRedPacketOpenDialog::placeCard() {
    m_card->adjustSize();
    const QSize size(cardWidth, std::max(cardMinHeight, m_card->sizeHint().height()));
    m_card->setGeometry(QRect(QPoint((width() - size.width()) / 2, (height() - size.height()) / 2), size));
}

void LiveRedPacketOpenDialog::showEvent(QShowEvent* event) {
    WindowOverlay::showEvent(event);
    // The entrance is handed a card that already has its final place and size.
    placeCard();
    m_entrance->begin(m_card);
}

void LiveRedPacketOpenDialog::paintEvent(QPaintEvent* event) {
    // The base class paints first, so the entrance is drawn on top of it.
    WindowOverlay::paintEvent(event);
    QPainter painter(this);
    m_entrance->paint(painter);
}

// ---- The detail sheet ----

LiveRedPacketDetailSheet::LiveRedPacketDetailSheet(qint64 packetId, QWidget* parent)
    : QWidget(parent)
    , m_packetId(packetId) {
    setObjectName(QStringLiteral("liveRedPacketDetailSheet"));
    m_layout = new QVBoxLayout(this);
    m_layout->setContentsMargins(0, 0, 0, kRpSheetBottom);
    m_layout->setSpacing(0);
    // Shown until load() has its answer. The constructor doesn't start the request; whoever
    // creates the sheet calls load().
    auto* spinner = new ProgressRing(28, 2.5, this);
    spinner->setColor(Qt::white);
    m_layout->addStretch(1);
    m_layout->addWidget(spinner, 0, Qt::AlignCenter);
    m_layout->addStretch(1);
}

QString LiveRedPacketDetailSheet::title() const {
    return m_title;
}
QString LiveRedPacketDetailSheet::summary() const {
    return m_summary;
}
QString LiveRedPacketDetailSheet::emptyText() const {
    return m_emptyText;
}

QCoro::Task<> LiveRedPacketDetailSheet::load() {
    QPointer<LiveRedPacketDetailSheet> self(this);
    std::optional<LiveRedPacketDetail> detail;
    QString error;
    try {
        PageWait<LiveRedPacketDetail> loading = whilePageLives(this, LiveApi::redPacketDetail(m_packetId));
        detail = co_await std::move(loading);
    } catch (...) {
        error = ShownText::cut(shownFailureText(std::current_exception()), ShownText::messageChars);
    }
    // Checked before any member is touched, as the sheet can be closed while the request runs.
    if (!self) {
        co_return;
    }
    m_loading = false;
    // Empties the layout of the spinner and both stretches, so the result or the error starts from
    // a blank sheet.
    while (QLayoutItem* item = m_layout->takeAt(0)) {
        delete item->widget();
        delete item;
    }
    if (detail) {
        build(*detail);
    } else {
        m_error = error;
        auto* label = rpLabel(error, 14, kRpErrorRed, this);
        label->setObjectName(QStringLiteral("liveRedPacketDetailError"));
        label->setAlignment(Qt::AlignCenter);
        label->setWordWrap(true);
        m_layout->addStretch(1);
        m_layout->addWidget(label);
        m_layout->addStretch(1);
    }
    // Emitted for an error as well as for a result, after the new contents are in place.
    Q_EMIT loaded();
}

// Fills the emptied layout with a header and the claims. It expects to run once per sheet, since
// it appends to m_claims without clearing it.
void LiveRedPacketDetailSheet::build(const LiveRedPacketDetail& detail) {
    const LiveRedPacket& packet = detail.packet;
    m_title = rpPacketTitle(packet);
    QString status;
    // Two status values have a text of their own; for all others the state follows from whether
    // the packet is open, with a countdown if it isn't.
    if (packet.status == 2) {
        status = QStringLiteral("已领完");
    } else if (packet.status == 3) {
        status = QStringLiteral("已结束，剩余金额已退回");
    } else {
        status = packet.isOpen() ? QStringLiteral("抢夺中")
                                 : liveRedPacketMmss(packet.openRemainMs()) + QStringLiteral(" 后开抢");
    }
    // The claimed number is worked out from what is left: 10 parts with 3 remaining give "7/10".
    m_summary = QStringLiteral("已领 %1/%2 个 · 共 %3 元 · %4")
                    .arg(packet.totalCount - packet.remainCount)
                    .arg(packet.totalCount)
                    .arg(formatLiveCoins(packet.totalAmount), status);

    auto* header = new QWidget(this);
    auto* headerLayout = new QVBoxLayout(header);
    headerLayout->setContentsMargins(kRpRowSide, kRpRowSide, kRpRowSide, kRpSheetBottom);
    headerLayout->setSpacing(kRpHeaderSpacing);
    auto* title = rpLabel(m_title, 16, Qt::white, header, QFont::DemiBold);
    title->setAlignment(Qt::AlignCenter);
    headerLayout->addWidget(title);
    auto* summary = rpLabel(m_summary, 12, kRpGrey, header);
    summary->setAlignment(Qt::AlignCenter);
    headerLayout->addWidget(summary);
    m_layout->addWidget(header);
    m_layout->addWidget(rpDivider(this));

    if (detail.claims.isEmpty()) {
        m_emptyText = QStringLiteral("还没有人领取");
        auto* empty = rpLabel(m_emptyText, 14, kRpGrey, this);
        empty->setAlignment(Qt::AlignCenter);
        m_layout->addStretch(1);
        m_layout->addWidget(empty);
        m_layout->addStretch(1);
        // Without claims the centred text is all there is, and no scroll list is created.
        return;
    }
    LiveSheetScrollList scroll = liveSheetScrollList(this);
    scroll.rows->setSpacing(0);
    for (qsizetype i = 0; i < detail.claims.size(); ++i) {
        const LiveRedPacketClaim& claim = detail.claims.at(i);
        // The texts are worked out once and kept in m_claims; the labels below are made from the
        // same record, so both agree.
        ClaimRow shown;
        shown.name = rpName(claim.displayName());
        shown.time = claim.claimTime ? liveRedPacketClaimTime(*claim.claimTime) : QString();
        shown.amount = formatLiveCoins(claim.amount) + QStringLiteral(" 元");
        // A share is the best only once no later claim can beat it.
        shown.best = claim.isBest && packet.isFinished();
        m_claims.append(shown);

        if (i > 0) {
            scroll.rows->addWidget(rpDivider(scroll.list));
        }
        auto* row = new QWidget(scroll.list);
        row->setObjectName(QStringLiteral("liveRedPacketClaimRow"));
        auto* rowLayout = new QHBoxLayout(row);
        rowLayout->setContentsMargins(kRpRowSide, kRpRowVertical, kRpRowSide, kRpRowVertical);
        rowLayout->setSpacing(kRpRowSpacing);
        rowLayout->addWidget(new LiveAvatar(claim.avatar, kRpRowAvatar, std::nullopt, row));
        auto* texts = new QVBoxLayout;
        texts->setSpacing(kRpTextSpacing);
        // Together with the stretch after the texts this centres them beside the avatar, with or
        // without a time line.
        texts->addStretch(1);
        auto* name = new ElidedLabel(row);
        name->setFont(LiveStyle::font(name->font(), 15));
        name->setStyleSheet(QStringLiteral("color: white;"));
        name->setFullText(shown.name);
        texts->addWidget(name);
        // A claim without a time gets no label, so the name alone is centred.
        if (!shown.time.isEmpty()) {
            texts->addWidget(rpLabel(shown.time, 12, kRpGrey, row));
        }
        texts->addStretch(1);
        rowLayout->addLayout(texts, 1);
        auto* amounts = new QVBoxLayout;
        amounts->setSpacing(kRpTextSpacing);
        amounts->addStretch(1);
        auto* amount = rpLabel(shown.amount, 15, Qt::white, row, QFont::DemiBold);
        amount->setAlignment(Qt::AlignRight);
        amounts->addWidget(amount);
        // The mark sits under the amount, and the stretches around the column keep the amount
        // centred in rows without it.
        if (shown.best) {
            auto* best = rpLabel(QStringLiteral("手气最佳"), 12, kRpGold, row);
            best->setAlignment(Qt::AlignRight);
            amounts->addWidget(best);
        }
        amounts->addStretch(1);
        rowLayout->addLayout(amounts);
        scroll.rows->addWidget(row);
    }
    // Keeps a short list of claims at the top of the scroll area.
    scroll.rows->addStretch(1);
    m_layout->addWidget(scroll.scroll, 1);
}

QCoro::Task<> showLiveRedPacketDetailSheet(QWidget* context, qint64 packetId) {
    if (!context || !context->window()) {
        co_return;
    }
    auto* sheet = new LiveRedPacketDetailSheet(packetId);
    // Started before the sheet is shown, so the request is already under way while the spinner is
    // on screen.
    spawnDetached(sheet, sheet->load(), kRpSheetsTag);
    LiveSheetStyle style;
    // The share is passed on in the style here, whereas the list sheet limits its own maximum
    // height.
    style.heightShare = kRpDetailShare;
    PageWait<std::optional<int>> showing = whilePageLives(context, BottomSheet::showLive(context, sheet, style));
    co_await std::move(showing);
}
