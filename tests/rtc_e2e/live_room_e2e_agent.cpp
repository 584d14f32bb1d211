// One person of the multi-process live room tests: signs in against a running local service, connects the
// hub, binds the call controller with its call screen over a window as the composition root does, and opens a
// live room through LiveRoomController: its own as host ("host"), alice's demo room 1024 as a viewer
// ("viewer"), or any room through the live room page in its window ("page", the room given by "page <room
// id>"; the page's controller then takes the other commands).
// Commands on stdin, one a line: "prepare", "start <title>", "enter", "say <text>", "count <text>", "like",
// "gift <name>" (from the own backpack), "views", "packet <yuan> <count>", "grab <packet id>", "stop",
// "active", "leave", "call <peer id>", "answer" (the incoming call), "apply", "cancel" (the own co-host
// request), "accept [<player id>]" (a waiting co-host request, the first without an id), "hangup <player
// id>", "invite <room id>" (a PK with that room's host), "acceptpk", "seats [<frames>]" (the seats once each
// shows at least that many frames), "shot <name>", "wealth <text>" (the wealth level of the first chat line
// with that text), "page <room id>", "look <text>" (wait for the page's message cover to read the text),
// "topbar" (what the page's top bar says), "backdrop" (wait for the page's backdrop to show its picture),
// "pageshot <name>", "close" (the page), "hostpage" (the own room's page as host; its controller takes the
// other commands), "barsay <text>" (the bar's say pill, then the text typed into the input sheet and sent),
// "barlike" (a viewer bar's like button), "barmic" (the bar's microphone button), "watch-micoff <epoch ms>"
// (wait for the host's seat in the page to show the mic-off badge), "chatlist <text>" (wait for the page's
// chat list to show a line ending in the text), "watch-gift <gift name> <epoch ms>" (wait for the page to
// show the gift's banner and its SVGA movie playing), "giftshown <gift name>" (how often the page showed the
// gift), "kicklist <user id>" (the host page's viewer list from the top bar: the member's row swiped open,
// its "踢出" tapped and the question confirmed), "messageback" (the page's message cover's button),
// "sheetaccept <user id>" (the host page's co-host sheet from the bar: the application's "同意" tapped),
// "pksheet invite <room id>" and "pksheet end" (the host page's PK sheet from the bar: the room's "邀请", or
// the end button and its question confirmed), "pkcardaccept" (the invitation card's accept), "quit". One line
// per event on stdout: "ready", "phase <name>", "preview frames=<n>" (the host's own camera painted), "frames
// <n> broken=<n>" (the host's stream as the viewer sees it), "progress <frames|call|seats> <n>" (as the
// counts behind "frames", "call-ok" and "seats" grow), "line <kind> <text> from=<sender id>" (each chat
// line once, as it appears), "counted <n>", "views host=<stream> streams=<ids> view=<0|1> painted=<n>
// rising=<n> code=<hash read|none> wanted=<hash>", "likes <n>", "banner <sender id> <gift name>", "sent-gift
// <gift name>", "packet-seen <id>", "packet <id>", "grabbed <code> <cents>", "summary <duration s> likes=<n>
// gifts=<n>", "end <message>", "active <0|1>", "left active=<0|1>", "call <phase>", "call-ok frames=<n>
// broken=<n>", "cohost <none|applying|onMic>", "requests <player ids|none>" (waiting co-host requests), "pk
// <status> <pk id>" (0 when none), "pk-invite <pk id>" (an invitation for this host), "layout <n> <seat>..."
// with each seat as
// "<stream id>:<none|self|opponent>:<score|->:<local 0|1>", on every change, "seats <n> <seat>:<frames>..."
// (a local seat counts its painted frames, another the frames with its publisher's code and rising capture
// times), "wealth <level|none>", "page-frames <n> <width>x<height>" (the host's pictures in a canvas shown
// inside the page), "seen <text>", "topbar <subtitle>|viewers=<n>|likes=<0|1>|follow=<0|1>", "backdrop
// <picture address>", "hearts <n>" (each new most of rising hearts the page shows at once), "barmic <epoch
// ms>" (when the button was pressed), "micoff <ms>" (how long after the given moment the badge showed),
// "listed <bubble text>", "gift-banner <ms>" and "gift-movie <ms> frame=<n>" (how long after the given moment
// the watched gift's banner, and a frame of its movie, showed), "gift-ended <ms>" (its full-screen effect
// gone), "giftshown <gift name> banners=<n>
// effects=<n>" (distinct banners and full-screen players of the gift the page has shown), "kicked <toast>"
// (the page's note after "kicklist"), "messageback <label> visible=<0|1>", "sheet accepted <user id>" and
// "sheet guest <user id>" (after "sheetaccept": the tap, then the guest in the sheet), "pkcard <accept
// label|none>" and "pkbar <mine>|<other>|<chip>" (a page's invitation card and battle band, on every change),
// "pksheet invited", "pksheet asked <title>|<body>", "pksheet ended", "done <command>", "shot <file or ->",
// "fail <why>".
// The plaza (a page agent): "plaza" shows the live tab's plaza in the window, "tile <room id> <status>" waits
// for the all-rooms grid to show that room with that status badge ("tile <room id> <status>"), "pull" pulls
// the grid down, "tap <room id>" taps the room's tile; the page it opens ("pushed <address>") is the page the
// other commands act on, and "close" returns to the plaza, which reloads.
// Red packets (a page agent): "rpsend <yuan> <count> <delay s>" fills the send sheet and sends ("rpsent
// <packet id>"), "rpcountdown" (the pendant's label now and after it changed), "rptap" (the pendant),
// "rpdialog <body> <ms>" (waits for the open dialog's body: result, message, grab, countdown or notforme;
// "rpdialog <body>|<big>|<small>|<message>", or "rpdialog none"), "rpgrab" (its "開"), "rpdetail <packet id>"
// ("rpdetail <title>|<summary>|<names>"), "rpshot <name>" (the whole window, sheets and dialogs included).
// The ranks (a page agent): "rankgift <gift name> <count>" sends that many of the gift paid from the balance
// ("rank-sent <gift name> <count>"), "ranksheet" opens the rank sheet from the top bar and "rankrefresh"
// taps its refresh, each then "ranks <first player id|none> <first amount> rows=<n> mine=<place|none>" once
// the sheet has loaded; "rankwealth" opens the wealth-level page and answers "rank-wealth <amount>
// level=<level>" as its header shows them; "rankshot <name>" saves the window with the sheet ("shot <file or
// ->"). The bar's controls are found as a person finds them: the say pill, and the round buttons right of it
// in its row, left to right (a viewer's gift, like, more; the host's co-host, PK, microphone, more; a guest's
// microphone and settings).
// A seat's publisher is the user id its stream id ends in, as the demo service names streams.
#include "agent_io.h"
#include "app/app_composition.h"
#include "call/call_controller.h"
#include "call/rtc_engine_service.h"
#include "live/live_api.h"
#include "live/live_economy_models.h"
#include "live/live_gift_effects.h"
#include "live/live_im_service.h"
#include "live/live_room_controller.h"
#include "live/live_room_models.h"
#include "live/live_room_state.h"
#include "live/live_stream_view_manager.h"
#include "live/live_wealth_registry.h"
#include "live/svga_movie_store.h"
#include "live_agent_steps.h"
#include "repositories/upload_config_repository.h"
#include "screens/call/call_screen.h"
#include "screens/live/live_cohost_sheet.h"
#include "screens/live/live_gift_combo_button.h"
#include "screens/live/live_gift_grid_view.h"
#include "screens/live/live_gift_panel.h"
#include "screens/live/live_pk_sheet.h"
#include "screens/live/live_plaza_screen.h"
#include "screens/live/live_rank_sheet.h"
#include "screens/live/live_red_packet_pendant.h"
#include "screens/live/live_red_packet_send_sheet.h"
#include "screens/live/live_red_packet_sheets.h"
#include "screens/live/live_room_grid_view.h"
#include "screens/live/live_room_layers.h"
#include "screens/live/live_room_screen.h"
#include "screens/live/live_viewer_list_sheet.h"
#include "screens/live/live_wealth_screen.h"
#include "session/storage_provider.h"
#include "signal/signalr_provider.h"
#include "support/run_task.h"
#include "support/test_screenshot.h"
#include "utils/async/clock.h"
#include "utils/async/completer.h"
#include "utils/async/spawn_detached.h"
#include "widgets/bottom_sheet.h"
#include "widgets/confirm_dialog.h"
#include "widgets/live/live_chat_bubble.h"
#include "widgets/live/live_chat_list.h"
#include "widgets/live/live_gift_layers.h"
#include "widgets/live/live_input_sheet.h"
#include "widgets/live/live_like_hearts.h"
#include "widgets/live/live_pk_views.h"
#include "widgets/live/live_room_buttons.h"
#include "widgets/live/live_seat_tile.h"
#include "widgets/live/live_stream_layout.h"
#include "widgets/live/live_swipe_action_tile.h"
#include "widgets/live/live_top_bar.h"
#include "widgets/live/svga_player_view.h"
#include "widgets/snack_bar_host.h"

#include <QApplication>
#include <QDateTime>
#include <QInputMethodEvent>
#include <QLabel>
#include <QMenu>
#include <QPainter>
#include <QPointer>
#include <QPushButton>
#include <QSet>
#include <QTest>
#include <QTimer>
#include <QToolButton>
#include <QVBoxLayout>
#include <QWheelEvent>

#include <algorithm>
#include <cstdlib>
#include <utility>

namespace {

constexpr qint64 kLiveRoomAgentRoomId = 1024;
const QString kLiveRoomAgentTag = QStringLiteral("[LiveRoomE2e]");

// One video seat in the picture: its last frame and what is written over it.
struct LiveRoomAgentTile {
    QImage frame;
    QString label;
};

// The room as this side sees it, for a person to look at: one seat over the whole picture, two side by side
// (a PK battle, a host with a guest), more in a grid of two by two; the seat's name (and score) over each,
// the last chat lines over the lower part.
QImage liveRoomAgentPicture(const QList<LiveRoomAgentTile>& tiles, const QList<LiveChatMessage>& lines) {
    QImage picture(360, 640, QImage::Format_RGB32);
    picture.fill(Qt::black);
    QPainter painter(&picture);
    QFont font = painter.font();
    font.setPixelSize(15);
    painter.setFont(font);
    const int shownTiles = std::min<int>(int(tiles.size()), 4);
    for (int i = 0; i < shownTiles; ++i) {
        QRect cell = picture.rect();
        if (shownTiles == 2) {
            cell = QRect(i * 180, 80, 180, 320);
        } else if (shownTiles > 2) {
            cell = QRect((i % 2) * 180, (i / 2) * 320, 180, 320);
        }
        const LiveRoomAgentTile& tile = tiles[i];
        if (!tile.frame.isNull()) {
            const QImage scaled =
                tile.frame.scaled(cell.size(), Qt::KeepAspectRatio, Qt::SmoothTransformation);
            painter.drawImage(cell.x() + (cell.width() - scaled.width()) / 2,
                              cell.y() + (cell.height() - scaled.height()) / 2, scaled);
        }
        if (!tile.label.isEmpty()) {
            const QRect band(cell.x() + 6, cell.y() + 6, cell.width() - 12, 24);
            painter.setBrush(QColor(0, 0, 0, 140));
            painter.setPen(Qt::NoPen);
            painter.drawRoundedRect(band, 8, 8);
            painter.setPen(Qt::white);
            painter.drawText(band.adjusted(8, 0, -8, 0), Qt::AlignVCenter, tile.label);
        }
    }
    const int shown = std::min<int>(int(lines.size()), 8);
    const int lineHeight = 26;
    int y = picture.height() - 12 - shown * lineHeight;
    for (qsizetype i = lines.size() - shown; i < lines.size(); ++i) {
        const LiveChatMessage& line = lines[i];
        const QString text =
            (line.senderName.isEmpty() ? QString() : line.senderName + QStringLiteral("：")) + line.text;
        const int width = std::min(painter.fontMetrics().horizontalAdvance(text) + 16, picture.width() - 16);
        painter.setBrush(QColor(0, 0, 0, 110));
        painter.setPen(Qt::NoPen);
        painter.drawRoundedRect(QRect(8, y, width, lineHeight - 4), 10, 10);
        painter.setPen(Qt::white);
        painter.drawText(QRect(16, y, width - 16, lineHeight - 4), Qt::AlignVCenter, text);
        y += lineHeight;
    }
    return picture;
}

const char* liveRoomAgentTeam(LiveSeatTeam team) {
    switch (team) {
    case LiveSeatTeam::None:
        return "none";
    case LiveSeatTeam::Self:
        return "self";
    case LiveSeatTeam::Opponent:
        return "opponent";
    }
    return "?";
}

const char* liveRoomAgentCoHostPhase(LiveCoHostPhase phase) {
    switch (phase) {
    case LiveCoHostPhase::none:
        return "none";
    case LiveCoHostPhase::applying:
        return "applying";
    case LiveCoHostPhase::onMic:
        return "onMic";
    }
    return "?";
}

// "<stream id>:<team>:<score|->:<local 0|1>", the seat as the layout lines tell it.
QString liveRoomAgentSeatText(const LiveStreamSeat& seat) {
    return QStringLiteral("%1:%2:%3:%4")
        .arg(seat.streamId, QLatin1String(liveRoomAgentTeam(seat.team)),
             seat.score ? QString::number(*seat.score) : QStringLiteral("-"))
        .arg(seat.isLocal ? 1 : 0);
}

// The seat's view, checking the frames of the publisher its stream id names (the demo service ends a stream
// id in its publisher's user id; the own local seat is the own id); nullptr while it has none.
CheckingCanvasView* liveRoomAgentSeatView(LiveRoomController& room, const LiveStreamSeat& seat) {
    auto* view =
        room.views() ? dynamic_cast<CheckingCanvasView*>(room.views()->viewOf(seat.streamId)) : nullptr;
    if (!view) {
        return nullptr;
    }
    const QString publisher = seat.isLocal ? room.myId() : seat.streamId.section(u'_', -1);
    if (view->expectedPublisher != publisher) {
        view->expectedPublisher = publisher;
        view->expectedHash = SyntheticFramePainter::publisherHash(publisher);
        view->risingFrames = 0;
        view->brokenFrames = 0;
        view->lastCapture.reset();
    }
    return view;
}

// The frames a seat showed: painted ones for the own camera, else those with the publisher's code and rising
// capture times.
int liveRoomAgentSeatFrames(LiveRoomController& room, const LiveStreamSeat& seat) {
    CheckingCanvasView* view = liveRoomAgentSeatView(room, seat);
    return !view ? 0 : seat.isLocal ? view->frameCount() : view->risingFrames;
}

// Whether the page's message cover (the end or an error) is shown reading `text`.
bool liveRoomAgentPageShows(const LiveRoomScreen* page, const QString& text) {
    const MessageOverlay* message = page->messageOverlay();
    return message && message->isVisible() && message->text() == text;
}

// The canvas of `streamId` when it is shown inside `page` (a widget of the page, visible, not empty).
CheckingCanvasView* liveRoomAgentPageCanvas(QWidget* page, LiveRoomController& room,
                                            const QString& streamId) {
    auto* view = room.views() ? dynamic_cast<CheckingCanvasView*>(room.views()->viewOf(streamId)) : nullptr;
    if (!view || !page->isAncestorOf(view) || !view->isVisible() || view->size().isEmpty()) {
        return nullptr;
    }
    return view;
}

// The page's visible say pill: the left end of whichever bar is shown.
LiveSayPill* liveRoomAgentSayPill(QWidget* page) {
    for (LiveSayPill* pill : page->findChildren<LiveSayPill*>()) {
        if (pill->isVisible()) {
            return pill;
        }
    }
    return nullptr;
}

// The round buttons of the bar, left to right: those shown right of the say pill in its row.
QList<LiveRoundButton*> liveRoomAgentBarButtons(QWidget* page) {
    QList<LiveRoundButton*> buttons;
    LiveSayPill* pill = liveRoomAgentSayPill(page);
    if (!pill) {
        return buttons;
    }
    const QRect row(pill->mapTo(page, QPoint()), pill->size());
    for (LiveRoundButton* button : page->findChildren<LiveRoundButton*>()) {
        const QRect at(button->mapTo(page, QPoint()), button->size());
        if (button->isVisible() && at.left() >= row.right() &&
            std::abs(at.center().y() - row.center().y()) <= row.height() / 2) {
            buttons.append(button);
        }
    }
    std::sort(buttons.begin(), buttons.end(), [page](const LiveRoundButton* a, const LiveRoundButton* b) {
        return a->mapTo(page, QPoint()).x() < b->mapTo(page, QPoint()).x();
    });
    return buttons;
}

// A press and release in the middle of a bar's control, as a mouse gives it.
void liveRoomAgentTap(QWidget* control) {
    QTest::mouseClick(control, Qt::LeftButton, Qt::NoModifier, control->rect().center());
}

// The chat input sheet's field while one is shown, anywhere in the process.
LiveChatField* liveRoomAgentShownChatField() {
    for (QWidget* widget : QApplication::allWidgets()) {
        auto* field = qobject_cast<LiveChatField*>(widget);
        if (field && field->isVisible()) {
            return field;
        }
    }
    return nullptr;
}

// The sheet's send button next to `field`.
QPushButton* liveRoomAgentSendButton(LiveChatField* field) {
    for (QWidget* up = field->parentWidget(); up; up = up->parentWidget()) {
        if (auto* send = up->findChild<QPushButton*>(QStringLiteral("liveInputSend"))) {
            return send;
        }
    }
    return nullptr;
}

// Whether the seat of `streamId` in the page shows its mic-off badge.
bool liveRoomAgentSeatMicOff(LiveRoomScreen* page, const QString& streamId) {
    auto* tile = qobject_cast<SeatTile*>(page->streamLayout()->tileOf(streamId));
    return tile && tile->micBadge() && tile->micBadge()->isVisible();
}

QCoro::Task<> liveRoomAgentGift(QPointer<LiveRoomController> room, QString name) {
    QCoro::Task<QList<LiveBackpackItem>> loading = LiveApi::backpack();
    const QList<LiveBackpackItem> backpack = co_await std::move(loading);
    for (const LiveBackpackItem& item : backpack) {
        if (item.gift.name == name && room) {
            QCoro::Task<LiveSendGiftResult> sending =
                room->sendGift(item.gift, std::nullopt, 1, LiveGiftSource::backpack);
            co_await std::move(sending);
            say(QStringLiteral("sent-gift ") + name);
            co_return;
        }
    }
    say(QStringLiteral("fail gift: not in the backpack: ") + name);
}

// Ranks: the gift paid from the balance, the rank sheet's outcome once loaded, the own wealth.
QCoro::Task<> liveRanksAgentGift(QPointer<LiveRoomController> room, QString name, qint64 count) {
    QCoro::Task<QList<LiveGift>> loading = LiveApi::gifts();
    const QList<LiveGift> gifts = co_await std::move(loading);
    for (const LiveGift& gift : gifts) {
        if (gift.name == name && room) {
            QCoro::Task<LiveSendGiftResult> sending =
                room->sendGift(gift, std::nullopt, count, LiveGiftSource::balance);
            co_await std::move(sending);
            say(QStringLiteral("rank-sent %1 %2").arg(name).arg(count));
            co_return;
        }
    }
    say(QStringLiteral("fail rankgift: no such gift: ") + name);
}

LiveRankSheet* liveRanksAgentSheet(const QWidget* window) {
    BottomSheet* shown = BottomSheet::showingOver(window);
    return shown ? shown->findChild<LiveRankSheet*>() : nullptr;
}

// Says what the sheet shows once it shows a loaded rank and no load runs; polls, as a person looks again.
void liveRanksAgentReport(QWidget* window) {
    auto* poll = new QTimer(window);
    QObject::connect(poll, &QTimer::timeout, window, [poll, window] {
        LiveRankSheet* sheet = liveRanksAgentSheet(window);
        if (!sheet || sheet->loading() || !sheet->rank(sheet->scope())) {
            return;
        }
        poll->deleteLater();
        const LiveRank rank = *sheet->rank(sheet->scope());
        const QList<LiveRankRow*> rows = sheet->rows();
        say(QStringLiteral("ranks %1 %2 rows=%3 mine=%4")
                .arg(rows.isEmpty() ? QStringLiteral("none") : QString::number(rows.first()->item().playerId),
                     rows.isEmpty() ? QStringLiteral("0") : rows.first()->amountLabel()->text())
                .arg(rank.items.size())
                .arg(sheet->mineRow() ? sheet->mineRow()->placeLabel()->text() : QStringLiteral("none")));
    });
    poll->start(50);
}

// Opens the wealth-level page on its own, as the account tab's entry does, and says its header's amount once
// loaded (with a picture of the page); the page then closes.
void liveRanksAgentWealthPage(LiveWealthRegistry& levels) {
    auto* screen = new LiveWealthScreen(levels);
    screen->resize(420, 800);
    screen->show();
    auto* poll = new QTimer(screen);
    QObject::connect(poll, &QTimer::timeout, screen, [screen, poll] {
        if (screen->failed()) {
            poll->stop();
            say(QStringLiteral("fail rankwealth: the page failed to load"));
            screen->deleteLater();
            return;
        }
        if (!screen->wealth() || !screen->header()) {
            return;
        }
        poll->stop();
        const QString prefix = QStringLiteral("累计财富值 ");
        const QString amount = screen->header()->amountText();
        saveTestScreenshot(screen->grab(), QStringLiteral("live_ranks_e2e_wealth"));
        say(QStringLiteral("rank-wealth %1 level=%2")
                .arg(amount.startsWith(prefix) ? amount.mid(prefix.size()) : QStringLiteral("?") + amount)
                .arg(screen->wealth()->level));
        screen->deleteLater();
    });
    poll->start(50);
}

// Invites the host of `roomId` from the PK candidates, as the PK sheet does.
QCoro::Task<> liveRoomAgentInvite(QPointer<LiveRoomController> room, qint64 roomId) {
    QCoro::Task<QList<LivePkCandidate>> loading = room->loadPkCandidates(QString());
    const QList<LivePkCandidate> candidates = co_await std::move(loading);
    for (const LivePkCandidate& candidate : candidates) {
        if (candidate.roomId == roomId && room) {
            QCoro::Task<> inviting = room->invitePk(candidate);
            co_await std::move(inviting);
            say(QStringLiteral("done invite"));
            co_return;
        }
    }
    say(QStringLiteral("fail invite: not a candidate: %1").arg(roomId));
}

// The page a plaza push opened stays until "close".
QCoro::Task<> liveRoomAgentUntilClosed(Completer<void> closed) {
    QCoro::Task<> waiting = closed.future();
    co_await std::move(waiting);
}

// A pull as a person makes one with a mouse: back at the top, the wheel turned on upwards.
void liveRoomAgentPull(LiveRoomGridView* view) {
    view->setScrollOffset(0);
    const QPointF at = QRectF(view->viewport()->rect()).center();
    for (int notch = 0; notch < 2; ++notch) {
        QWheelEvent wheel(at, view->viewport()->mapToGlobal(at), QPoint(), QPoint(0, 120), Qt::NoButton,
                          Qt::NoModifier, Qt::NoScrollPhase, false);
        QCoreApplication::sendEvent(view->viewport(), &wheel);
    }
}

// The index of the room in the grid's rooms, or -1.
qsizetype liveRoomAgentRoomIndex(const LiveRoomGrid& grid, qint64 roomId) {
    for (qsizetype i = 0; i < grid.rooms().size(); ++i) {
        if (grid.rooms()[i].roomId == roomId) {
            return i;
        }
    }
    return -1;
}

// ---- Red packets: the send sheet, the room page's pendant, the open dialog and the detail sheet.

QCoro::Task<> liveRoomAgentPause(int ms) {
    co_await Clock::instance().sleep(ms);
}

const char* liveRoomAgentDialogBody(LiveRedPacketOpenDialog::Body body) {
    switch (body) {
    case LiveRedPacketOpenDialog::Body::Result:
        return "result";
    case LiveRedPacketOpenDialog::Body::Message:
        return "message";
    case LiveRedPacketOpenDialog::Body::GrabButton:
        return "grab";
    case LiveRedPacketOpenDialog::Body::Countdown:
        return "countdown";
    case LiveRedPacketOpenDialog::Body::NotForMe:
        return "notforme";
    }
    return "?";
}

QString liveRoomAgentDialogLine(const LiveRedPacketOpenDialog* dialog) {
    if (!dialog) {
        return QStringLiteral("rpdialog none");
    }
    return QStringLiteral("rpdialog %1|%2|%3|%4")
        .arg(QString::fromLatin1(liveRoomAgentDialogBody(dialog->body())), dialog->bigText(),
             dialog->smallText(), dialog->messageText());
}

// Fills the send sheet as a person does (amount, count, the delay's chip), taps its button and waits for the
// sheet to close: "rpsent <packet id>", or "fail rpsend: <the sheet's error>" with the sheet closed.
QCoro::Task<> liveRoomAgentSendPacket(QWidget* window, QPointer<LiveRoomController> room, qint64 yuan,
                                      qint64 count, qint64 delay) {
    QCoro::Task<> showing = showLiveRedPacketSendSheet(window, room);
    QPointer<BottomSheet> shown = BottomSheet::showingOver(window);
    QPointer<LiveRedPacketSendSheet> sheet = shown ? shown->findChild<LiveRedPacketSendSheet*>() : nullptr;
    for (int i = 0; i < 200 && sheet && !sheet->loaded(); ++i) {
        co_await liveRoomAgentPause(50);
    }
    QString failure;
    if (!sheet || !sheet->loaded()) {
        failure = QStringLiteral("no loaded sheet");
    } else {
        sheet->amountField()->setText(QString::number(yuan));
        sheet->countField()->setText(QString::number(count));
        for (QPushButton* chip : sheet->delayChips()) {
            if (chip->property("delaySeconds").toLongLong() == delay) {
                liveRoomAgentTap(chip);
            }
        }
        if (sheet->chosenDelay() != delay) {
            failure = QStringLiteral("no chip for %1 s").arg(delay);
        } else {
            liveRoomAgentTap(sheet->sendButton());
            for (int i = 0; i < 400 && shown && !shown->isFinished() && !sheet->error(); ++i) {
                co_await liveRoomAgentPause(50);
            }
            if (sheet && sheet->error()) {
                failure = *sheet->error();
            }
        }
    }
    if (shown && !shown->isFinished()) {
        shown->finish(std::nullopt);
        failure = failure.isEmpty() ? QStringLiteral("the sheet stayed open") : failure;
    }
    co_await std::move(showing);
    if (!failure.isEmpty() || !room) {
        say(QStringLiteral("fail rpsend: ") + failure);
        co_return;
    }
    qint64 newest = 0;
    for (const LiveRedPacket& packet : room->redPackets()) {
        newest = std::max(newest, packet.packetId);
    }
    say(QStringLiteral("rpsent %1").arg(newest));
}

// The pendant's label now and once it changed (within 5 s): "rpcountdown <first> <next>".
QCoro::Task<> liveRoomAgentCountdown(QPointer<LiveRoomScreen> page) {
    const LiveRedPacketPendant* pendant = page ? page->redPacketPendant() : nullptr;
    if (!pendant || !pendant->isVisible()) {
        say(QStringLiteral("fail rpcountdown: no pendant shown"));
        co_return;
    }
    const QString first = pendant->label();
    for (int i = 0; i < 100 && page && page->redPacketPendant()->label() == first; ++i) {
        co_await liveRoomAgentPause(50);
    }
    say(QStringLiteral("rpcountdown %1 %2").arg(first, page ? page->redPacketPendant()->label() : QString()));
}

// Waits (up to `limitMs`) until the open dialog shows `body` with its entrance over, then says its line.
QCoro::Task<> liveRoomAgentAwaitDialog(QWidget* window, QString body, int limitMs) {
    for (int waited = 0; waited < limitMs; waited += 50) {
        const LiveRedPacketOpenDialog* dialog = LiveRedPacketOpenDialog::showingOver(window);
        if (dialog && !dialog->isEntering() &&
            QLatin1String(liveRoomAgentDialogBody(dialog->body())) == body) {
            break;
        }
        co_await liveRoomAgentPause(50);
    }
    say(liveRoomAgentDialogLine(LiveRedPacketOpenDialog::showingOver(window)));
}

// Opens the detail sheet, waits for it, saves a picture of the window and says
// "rpdetail <title>|<summary>|<claimer names, comma-separated>"; then closes it.
QCoro::Task<> liveRoomAgentDetail(QWidget* window, qint64 packetId) {
    QCoro::Task<> showing = showLiveRedPacketDetailSheet(window, packetId);
    QPointer<BottomSheet> shown = BottomSheet::showingOver(window);
    QPointer<LiveRedPacketDetailSheet> sheet =
        shown ? shown->findChild<LiveRedPacketDetailSheet*>() : nullptr;
    for (int i = 0; i < 200 && sheet && sheet->isLoading(); ++i) {
        co_await liveRoomAgentPause(50);
    }
    if (!sheet || sheet->isLoading()) {
        say(QStringLiteral("fail rpdetail: not loaded"));
    } else {
        co_await liveRoomAgentPause(300); // the sheet's slide-in
        saveTestScreenshot(window->grab(), QStringLiteral("live_red_packet_detail_e2e"));
        QStringList names;
        for (const LiveRedPacketDetailSheet::ClaimRow& row : sheet->claimRows()) {
            names.append(row.name);
        }
        say(QStringLiteral("rpdetail %1|%2|%3").arg(sheet->title(), sheet->summary(), names.join(u',')));
    }
    if (shown && !shown->isFinished()) {
        shown->finish(std::nullopt);
    }
    co_await std::move(showing);
}

// ---- The gift panel, opened from a viewer page's bar and driven as a person taps it: "giftpanel" taps the
// bar's gift button and says "giftpanel open" once the panel has loaded; "giftpick <name>" taps the gift's
// cell in the open tab ("giftpicked <gift id>"); "giftcount <n>" opens the count menu and picks n ("giftcount
// <count>"); "giftsend" taps the send button, or the combo button while a combo runs, and says "giftsent
// combo=<total> id=<combo id|->" once the answer is in; "giftquiet" waits for the combo to end ("giftquiet
// <count selector text>"); "giftstate" says "giftstate balance=<the bar's balance>"; "giftbanners <name>"
// says "giftbanners <name> <banners> <largest count>" for the room's banners of that gift so far;
// "giftshot <name>" grabs the window with the panel.
class LiveRoomAgentGiftPanel {
public:
    // False when `line` is none of these commands.
    bool command(const QString& line, LiveRoomScreen* page, QWidget* window) {
        if (line == u"giftpanel") {
            const QList<LiveRoundButton*> buttons =
                page ? liveRoomAgentBarButtons(page) : QList<LiveRoundButton*>();
            if (buttons.size() != 3) {
                say(QStringLiteral("fail giftpanel: no viewer bar (%1 round buttons)").arg(buttons.size()));
                return true;
            }
            m_openPending = true;
            liveRoomAgentTap(buttons[0]);
            return true;
        }
        if (line == u"giftshot" || line.startsWith(QStringLiteral("giftshot "))) {
            const QString file = saveTestScreenshot(window->grab(), line.section(u' ', 1));
            say(QStringLiteral("shot ") + (file.isEmpty() ? QStringLiteral("-") : file));
            return true;
        }
        if (line.startsWith(QStringLiteral("giftbanners "))) {
            const QString name = line.mid(12);
            qint64 largest = 0;
            for (const qint64 count : m_banners.value(name)) {
                largest = std::max(largest, count);
            }
            say(QStringLiteral("giftbanners %1 %2 %3")
                    .arg(name)
                    .arg(m_banners.value(name).size())
                    .arg(largest));
            return true;
        }
        const bool ours = line.startsWith(QStringLiteral("giftpick ")) ||
                          line.startsWith(QStringLiteral("giftcount ")) || line == u"giftsend" ||
                          line == u"giftquiet" || line == u"giftstate";
        if (!ours) {
            return false;
        }
        LiveGiftPanel* shown = panel(window);
        if (!shown) {
            say(QStringLiteral("fail %1: no gift panel shown").arg(line.section(u' ', 0, 0)));
            return true;
        }
        if (line.startsWith(QStringLiteral("giftpick "))) {
            const QString name = line.mid(9);
            LiveGiftGridView* grid = shown->grid();
            for (qsizetype i = 0; i < grid->cells().size(); ++i) {
                if (grid->cells()[i].gift.name == name) {
                    m_pickPending = grid->cells()[i].gift.id;
                    QTest::mouseClick(grid->viewport(), Qt::LeftButton, Qt::NoModifier,
                                      grid->cellRect(int(i)).center());
                    return true;
                }
            }
            say(QStringLiteral("fail giftpick: no cell of ") + name);
        } else if (line.startsWith(QStringLiteral("giftcount "))) {
            m_countPending = line.section(u' ', 1, 1).toLongLong();
            liveRoomAgentTap(shown->countButton());
        } else if (line == u"giftsend") {
            const bool combo = shown->comboId() && shown->comboButton()->isVisible();
            liveRoomAgentTap(combo ? static_cast<QWidget*>(shown->comboButton()) : shown->sendButton());
            if (!shown->sending()) {
                say(QStringLiteral("fail giftsend: the tap sent nothing (hint %1)")
                        .arg(shown->hint().value_or(QStringLiteral("none"))));
                return true;
            }
            m_sendPending = true;
        } else if (line == u"giftquiet") {
            m_quietPending = true;
        } else {
            say(QStringLiteral("giftstate balance=") + shown->balanceLabel()->text());
        }
        return true;
    }

    // Steps the commands that wait, and notes the room's banners; with the progress timer.
    void progress(LiveRoomController* room, QWidget* window) {
        if (room) {
            for (const LiveGiftBanner& banner : room->giftEffects()->banners()) {
                qint64& largest = m_banners[banner.event.gift.name][banner.key];
                largest = std::max(largest, banner.count);
            }
        }
        LiveGiftPanel* shown = panel(window);
        if (!shown) {
            return;
        }
        if (m_openPending && !shown->loading()) {
            m_openPending = false;
            say(QStringLiteral("giftpanel open"));
        }
        if (m_pickPending && shown->selectedId() == m_pickPending) {
            say(QStringLiteral("giftpicked %1").arg(*m_pickPending));
            m_pickPending.reset();
        }
        if (m_countPending) {
            QMenu* menu = shown->countMenu();
            if (menu && menu->isVisible()) {
                const QList<QAction*> actions = menu->actions();
                const auto entry =
                    std::find_if(actions.begin(), actions.end(), [this](const QAction* action) {
                        return action->text() == QString::number(*m_countPending);
                    });
                if (entry == actions.end()) {
                    say(QStringLiteral("fail giftcount: no entry %1").arg(*m_countPending));
                    menu->close();
                    m_countPending.reset();
                } else {
                    QTest::mouseClick(menu, Qt::LeftButton, Qt::NoModifier,
                                      menu->actionGeometry(*entry).center());
                }
            } else if (shown->count() == *m_countPending) {
                say(QStringLiteral("giftcount %1").arg(shown->count()));
                m_countPending.reset();
            }
        }
        if (m_sendPending && !shown->sending()) {
            m_sendPending = false;
            say(QStringLiteral("giftsent combo=%1 id=%2")
                    .arg(shown->comboCount())
                    .arg(shown->comboId().value_or(QStringLiteral("-"))));
        }
        if (m_quietPending && !shown->comboId() && shown->countButton()->isVisible()) {
            m_quietPending = false;
            say(QStringLiteral("giftquiet ") + shown->countButton()->text());
        }
    }

private:
    static LiveGiftPanel* panel(QWidget* window) {
        BottomSheet* sheet = BottomSheet::showingOver(window);
        return sheet ? sheet->panel()->findChild<LiveGiftPanel*>() : nullptr;
    }

    bool m_openPending = false;
    std::optional<qint64> m_pickPending;
    std::optional<qint64> m_countPending;
    bool m_sendPending = false;
    bool m_quietPending = false;
    QHash<QString, QHash<QString, qint64>> m_banners; // gift name -> banner key -> largest count
};

} // namespace

int main(int argc, char** argv) {
    QApplication app(argc, argv);
    const QStringList args = app.arguments();
    if (args.size() != 6 || (args[4] != u"host" && args[4] != u"viewer" && args[4] != u"page")) {
        say(QStringLiteral("fail usage: <origin> <account> <password> host|viewer|page <peer user id>"));
        return 2;
    }
    const bool isHost = args[4] == u"host";
    const bool isPage = args[4] == u"page";
    const auto signedIn = signInAgent(args[1], args[2], args[3], args[5]);
    if (!signedIn) {
        say(QStringLiteral("fail sign-in"));
        return 1;
    }
    const std::optional<PlayerinfoModel> me = StorageProvider::getPlayerInfo();
    if (!me) {
        say(QStringLiteral("fail no user"));
        return 1;
    }
    const QString myId = QString::number(me->id);
    // The page resolves the room's pictures through the media configuration, which the sign-in flow loads.
    if (isPage && !runTask(UploadConfigRepository::refresh())) {
        say(QStringLiteral("fail no media configuration"));
        return 1;
    }
    // A viewer checks the host's pictures in the room, each side the other's in the call afterwards.
    QString expected = isHost ? myId : args[5];
    RtcCanvasFactory::install([&expected]() -> QObject* {
        auto* view = new CheckingCanvasView();
        view->expectedPublisher = expected;
        view->expectedHash = SyntheticFramePainter::publisherHash(expected);
        return view;
    });
    // The live services and gift movies, as the application's context holds them.
    LiveImService im;
    AppComposition::installLiveIm(im);
    LiveWealthRegistry wealth;
    const LiveRoomServices services{im, wealth};
    SvgaMovieStore movies;
    QWidget window;
    window.setWindowTitle(args[2]);
    window.resize(420, 720);
    auto* windowLayout = new QVBoxLayout(&window);
    windowLayout->setContentsMargins(QMargins());
    window.show();
    if (!connectAgentHub()) {
        return 1;
    }
    CallController& calls = CallController::instance();
    CallHost callHost;
    callHost.navigatorReady = [] { return true; };
    callHost.pushCallScreen = [&window](std::function<void()> closed) {
        CallScreen::pushOver(&window, std::move(closed));
    };
    callHost.liveRoomActive = &LiveRoomController::liveRoomActive;
    calls.setHost(std::move(callHost));
    calls.bindSignalR(SignalRProvider::instance());
    QObject::connect(&calls, &CallController::changed, &app, [&calls] {
        say(QStringLiteral("call ") + QLatin1String(callPhaseName(calls.phase())));
    });

    QPointer<LiveRoomController> room =
        isHost   ? LiveRoomController::host(services, &app)
        : isPage ? nullptr
                 : LiveRoomController::viewer(services, kLiveRoomAgentRoomId, &app);
    // The page of "page <room id>", whose controller is `room` then.
    QPointer<LiveRoomScreen> page;
    // The plaza of "plaza", the page it opened until "close", and the tile "tile" waits for.
    QPointer<LivePlazaScreen> plaza;
    Completer<void> plazaPageClosed;
    std::optional<std::pair<qint64, QString>> tileWanted;
    LivePlazaHooks plazaHooks;
    plazaHooks.push = [&](QString location) {
        bool ok = false;
        const qint64 roomId = location.section(u'/', 3, 3).toLongLong(&ok);
        page = new LiveRoomScreen(
            movies, services, location == u"/live/host" || !ok ? std::nullopt : std::optional<qint64>(roomId),
            &window);
        if (plaza) {
            plaza->hide();
        }
        windowLayout->addWidget(page);
        room = page->controller();
        say(QStringLiteral("pushed ") + location);
        plazaPageClosed = Completer<void>();
        return liveRoomAgentUntilClosed(plazaPageClosed);
    };
    say(QStringLiteral("ready"));

    // What was said already, so each event is told once.
    std::optional<LiveRoomPhase> saidPhase;
    QSet<QString> saidLines;
    qint64 saidLikes = 0;
    QSet<QString> saidBanners;
    QSet<qint64> saidPackets;
    bool saidPreview = false;
    bool saidFrames = false;
    bool saidEnd = false;
    bool saidSummary = false;
    bool saidCallFrames = false;
    std::optional<QString> saidLayout;
    std::optional<LiveCoHostPhase> saidCoHost;
    std::optional<QString> saidRequests;
    std::optional<std::pair<qint64, qint64>> saidPk; // status, id
    qint64 saidPkInvite = 0;
    // "seats <n>" waiting for every seat to show n frames.
    std::optional<int> seatsWanted;
    // The counts the test waits for, told as they grow: the fewest frames of a seat, the host's frames
    // (viewer), the call peer's.
    ProgressReport seatsProgress(QStringLiteral("seats"));
    ProgressReport framesProgress(QStringLiteral("frames"));
    ProgressReport callProgress(QStringLiteral("call"), 10);
    ProgressReport pageFramesProgress(QStringLiteral("page-frames"));
    bool saidPageFrames = false;
    // Texts "look" waits for on the page.
    QStringList lookedFor;
    bool backdropWanted = false;
    // The text "barsay" types once the input sheet shows; the moment "watch-micoff" counts from; the most
    // hearts said; the chat list texts waited for.
    std::optional<QString> sayPending;
    std::optional<qint64> micOffSince;
    int saidHearts = 0;
    QStringList listedWanted;
    // The gift "watch-gift" waits for and since when; what the page showed of each gift (banner keys and
    // full-screen players by the queue's sequence number).
    std::optional<std::pair<QString, qint64>> giftWatch;
    bool saidGiftBanner = false;
    bool saidGiftMovie = false;
    std::optional<quint64> giftWatchSequence;
    QHash<QString, QSet<QString>> pageGiftBanners;
    QHash<QString, QSet<quint64>> pageGiftPlayers;
    // The member "kicklist" puts out, while its steps run.
    std::optional<QString> kickPending;
    bool kickAsked = false;
    bool kickTapped = false;
    // The applicant "sheetaccept" accepts in the co-host sheet, and whether "同意" was tapped.
    std::optional<qint64> sheetAcceptPending;
    bool sheetAcceptTapped = false;
    // What "pksheet" does in the PK sheet ("invite <room id>" or "end"), and whether its button was tapped.
    std::optional<QString> pkSheetAction;
    bool pkSheetTapped = false;
    QString saidPkCard;
    QString saidPkBar;
    LiveRoomAgentGiftPanel giftPanel;
    RtcEngineService& service = RtcEngineService::instance();
    QTimer progress;
    QObject::connect(&progress, &QTimer::timeout, &app, [&] {
        auto* remote = dynamic_cast<CheckingCanvasView*>(service.remoteView());
        if (!saidCallFrames && calls.phase() == CallPhase::inCall && remote) {
            callProgress.update(remote->risingFrames);
        }
        if (!saidCallFrames && calls.phase() == CallPhase::inCall && remote && remote->risingFrames >= 100) {
            saidCallFrames = true;
            say(QStringLiteral("call-ok frames=%1 broken=%2")
                    .arg(remote->risingFrames)
                    .arg(remote->brokenFrames));
        }
        if (tileWanted && plaza && plaza->grid(0)) {
            const LiveRoomGrid& grid = *plaza->grid(0);
            const qsizetype index = liveRoomAgentRoomIndex(grid, tileWanted->first);
            if (index >= 0 && liveRoomTileTexts(grid.rooms()[index]).status == tileWanted->second) {
                say(QStringLiteral("tile %1 %2").arg(tileWanted->first).arg(tileWanted->second));
                tileWanted.reset();
            }
        }
        giftPanel.progress(room && !room->isDisposed() ? room.data() : nullptr, &window);
        if (!room || room->isDisposed()) {
            return;
        }
        if (page) {
            CheckingCanvasView* shown = liveRoomAgentPageCanvas(page, *room, room->hostStreamId());
            if (!saidPageFrames && shown) {
                pageFramesProgress.update(shown->risingFrames);
            }
            if (!saidPageFrames && shown && shown->risingFrames >= 100) {
                saidPageFrames = true;
                say(QStringLiteral("page-frames %1 %2x%3")
                        .arg(shown->risingFrames)
                        .arg(shown->width())
                        .arg(shown->height()));
            }
            if (backdropWanted && page->backdrop()->showsPicture()) {
                backdropWanted = false;
                say(QStringLiteral("backdrop ") + page->backdrop()->address().value_or(QString()));
            }
            for (const QString& text : std::exchange(lookedFor, {})) {
                if (liveRoomAgentPageShows(page, text)) {
                    say(QStringLiteral("seen ") + text);
                } else {
                    lookedFor.append(text);
                }
            }
            if (sayPending) {
                if (LiveChatField* field = liveRoomAgentShownChatField()) {
                    QPushButton* send = liveRoomAgentSendButton(field);
                    if (!send) {
                        say(QStringLiteral("fail barsay: the sheet has no send button"));
                    } else {
                        // Committed as an input method commits Chinese text (key clicks carry Latin-1 only).
                        QInputMethodEvent typed;
                        typed.setCommitString(*sayPending);
                        QCoreApplication::sendEvent(field, &typed);
                        send->click();
                        say(QStringLiteral("done barsay"));
                    }
                    sayPending.reset();
                }
            }
            if (micOffSince && liveRoomAgentSeatMicOff(page, room->hostStreamId())) {
                say(QStringLiteral("micoff %1").arg(QDateTime::currentMSecsSinceEpoch() - *micOffSince));
                micOffSince.reset();
            }
            for (const GiftBanner* banner : page->giftBanners()->bannerViews()) {
                pageGiftBanners[banner->banner().event.gift.name].insert(banner->banner().key);
            }
            const LuxuryPlayer* player = page->giftFullscreen()->player();
            if (player) {
                pageGiftPlayers[player->event().gift.name].insert(page->giftFullscreen()->playingSequence());
            }
            if (giftWatch) {
                const qint64 since = QDateTime::currentMSecsSinceEpoch() - giftWatch->second;
                if (!saidGiftBanner && pageGiftBanners.contains(giftWatch->first)) {
                    saidGiftBanner = true;
                    say(QStringLiteral("gift-banner %1").arg(since));
                }
                if (!saidGiftMovie && player && player->event().gift.name == giftWatch->first &&
                    player->svgaView() && player->svgaView()->currentFrame() >= 0) {
                    saidGiftMovie = true;
                    say(QStringLiteral("gift-movie %1 frame=%2")
                            .arg(since)
                            .arg(player->svgaView()->currentFrame()));
                }
                if (saidGiftMovie && !giftWatchSequence) {
                    giftWatchSequence = page->giftFullscreen()->playingSequence();
                }
                if (saidGiftBanner && giftWatchSequence &&
                    page->giftFullscreen()->playingSequence() != *giftWatchSequence) {
                    say(QStringLiteral("gift-ended %1").arg(since));
                    giftWatch.reset();
                }
            }
            const int hearts = page->likeHearts()->heartCount();
            if (hearts > saidHearts) {
                saidHearts = hearts;
                say(QStringLiteral("hearts %1").arg(hearts));
            }
            if (kickPending) {
                // The list, then the row, then the question, each as it shows; then the page's note.
                BottomSheet* sheet = BottomSheet::showingOver(page->window());
                auto* list = sheet ? sheet->panel()->findChild<LiveViewerListSheet*>() : nullptr;
                LiveSwipeActionTile* tile = list ? list->tileOf(*kickPending) : nullptr;
                if (ConfirmDialog* question = ConfirmDialog::showingOver(page->window());
                    question && !kickAsked) {
                    kickAsked = true;
                    say(QStringLiteral("asked ") + question->bodyLabel()->text());
                    question->confirmButton()->click();
                } else if (kickAsked && page->snackBar()->isShowing()) {
                    say(QStringLiteral("kicked ") + page->snackBar()->currentText());
                    kickPending.reset();
                } else if (!kickTapped && tile && tile->actions().size() > 0) {
                    if (tile->openness() < 1.0) {
                        tile->open();
                    } else if (!tile->isAnimating()) {
                        kickTapped = true;
                        liveRoomAgentTap(tile->actionButton(int(tile->actions().size()) - 1));
                    }
                }
            }
            for (const QString& text : std::exchange(listedWanted, {})) {
                const LiveChatList* list = page->chatList();
                std::optional<QString> found;
                for (int i = 0; i < list->lineCount() && !found; ++i) {
                    if (list->bubble(i) && list->bubble(i)->text().endsWith(text)) {
                        found = list->bubble(i)->text();
                    }
                }
                if (found) {
                    say(QStringLiteral("listed ") + *found);
                } else {
                    listedWanted.append(text);
                }
            }
        }
        if (saidPhase != room->phase()) {
            saidPhase = room->phase();
            say(QStringLiteral("phase ") + QLatin1String(liveAgentPhaseName(room->phase())) +
                (room->errorText() ? QStringLiteral(" ") + *room->errorText() : QString()));
        }
        auto* view = room->views()
                         ? dynamic_cast<CheckingCanvasView*>(room->views()->viewOf(room->hostStreamId()))
                         : nullptr;
        // The preview is painted before any room: its frames carry no publisher's code yet.
        if (view && isHost && !saidPreview && view->frameCount() >= 30) {
            saidPreview = true;
            say(QStringLiteral("preview frames=%1").arg(view->frameCount()));
        }
        if (view && !isHost && !saidFrames) {
            framesProgress.update(view->risingFrames);
        }
        if (view && !isHost && !saidFrames && view->risingFrames >= 100) {
            saidFrames = true;
            say(QStringLiteral("frames %1 broken=%2").arg(view->risingFrames).arg(view->brokenFrames));
        }
        const QList<LiveStreamSeat> seats = room->seats();
        QStringList layout;
        for (const LiveStreamSeat& seat : seats) {
            layout.append(liveRoomAgentSeatText(seat));
        }
        const QString layoutText = QStringLiteral("%1 ").arg(seats.size()) + layout.join(u' ');
        if (saidLayout != layoutText) {
            saidLayout = layoutText;
            say(QStringLiteral("layout ") + layoutText);
        }
        if (seatsWanted) {
            QStringList counted;
            bool enough = true;
            std::optional<int> fewest;
            for (const LiveStreamSeat& seat : seats) {
                const int frames = liveRoomAgentSeatFrames(*room, seat);
                enough = enough && frames >= *seatsWanted;
                fewest = std::min(frames, fewest.value_or(frames));
                counted.append(liveRoomAgentSeatText(seat) + QStringLiteral(":%1").arg(frames));
            }
            seatsProgress.update(fewest.value_or(0));
            if (enough) {
                seatsWanted.reset();
                say(QStringLiteral("seats %1 ").arg(seats.size()) + counted.join(u' '));
            }
        }
        if (saidCoHost != room->coHostPhase()) {
            saidCoHost = room->coHostPhase();
            say(QStringLiteral("cohost ") + QLatin1String(liveRoomAgentCoHostPhase(room->coHostPhase())));
        }
        QStringList requestIds;
        for (const LiveCoHost& request : room->coRequests()) {
            requestIds.append(QString::number(request.playerId));
        }
        const QString requestsText = requestIds.isEmpty() ? QStringLiteral("none") : requestIds.join(u',');
        if (saidRequests != requestsText) {
            saidRequests = requestsText;
            say(QStringLiteral("requests ") + requestsText);
        }
        if (page) {
            LivePkInviteCard* card = page->pkInviteCard();
            const QString cardText =
                card && card->isVisible() ? card->acceptButton()->text() : QStringLiteral("none");
            if (cardText != saidPkCard) {
                saidPkCard = cardText;
                say(QStringLiteral("pkcard ") + cardText);
            }
            LivePkScoreBar* bar = page->pkScoreBar();
            LivePkFooter* footer = page->pkFooter();
            const QString barText =
                bar && bar->isVisible()
                    ? QStringLiteral("%1|%2|%3")
                          .arg(bar->mineText(), bar->otherText(), footer ? footer->chipText() : QString())
                    : QStringLiteral("none");
            if (barText != saidPkBar) {
                saidPkBar = barText;
                say(QStringLiteral("pkbar ") + barText);
            }
        }
        if (pkSheetAction) {
            BottomSheet* shown = BottomSheet::showingOver(&window);
            auto* sheet = shown ? shown->findChild<livepksheet::PkSheet*>() : nullptr;
            ConfirmDialog* question = ConfirmDialog::showingOver(&window);
            if (*pkSheetAction == u"end" && pkSheetTapped && question) {
                say(QStringLiteral("pksheet asked %1|%2")
                        .arg(question->titleLabel()->text(), question->bodyLabel()->text()));
                question->confirmButton()->click();
                say(QStringLiteral("pksheet ended"));
                pkSheetAction.reset();
            } else if (sheet && !pkSheetTapped && pkSheetAction->startsWith(QStringLiteral("invite "))) {
                livepksheet::CandidateRow* row =
                    sheet->loading() ? nullptr
                                     : sheet->rowOf(pkSheetAction->section(u' ', 1, 1).toLongLong());
                if (row && row->inviteButton() && row->inviteButton()->isEnabled()) {
                    pkSheetTapped = true;
                    liveRoomAgentTap(row->inviteButton());
                }
            } else if (sheet && pkSheetTapped && pkSheetAction->startsWith(QStringLiteral("invite ")) &&
                       sheet->page() == livepksheet::PkSheet::Page::inviting) {
                // Closed, so the bar opens it afresh later.
                shown->finish(std::nullopt);
                say(QStringLiteral("pksheet invited"));
                pkSheetAction.reset();
            } else if (sheet && !pkSheetTapped && *pkSheetAction == u"end" &&
                       sheet->page() == livepksheet::PkSheet::Page::battle &&
                       sheet->endButton()->isEnabled()) {
                pkSheetTapped = true;
                liveRoomAgentTap(sheet->endButton());
            }
        }
        if (sheetAcceptPending) {
            BottomSheet* shown = BottomSheet::showingOver(&window);
            auto* sheet = shown ? shown->findChild<livecohost::CoHostSheet*>() : nullptr;
            livecohost::CoHostTile* tile = nullptr;
            if (sheet && !sheet->loading() && !sheetAcceptTapped) {
                for (livecohost::CoHostTile* candidate : sheet->applicationTiles()) {
                    if (candidate->coHost().playerId == *sheetAcceptPending) {
                        tile = candidate;
                    }
                }
            }
            if (tile && tile->acceptButton()->isEnabled()) {
                sheetAcceptTapped = true;
                liveRoomAgentTap(tile->acceptButton());
                say(QStringLiteral("sheet accepted %1").arg(*sheetAcceptPending));
            } else if (sheet && sheetAcceptTapped && sheet->guestTile(*sheetAcceptPending)) {
                say(QStringLiteral("sheet guest %1").arg(*sheetAcceptPending));
                sheetAcceptPending.reset();
            }
        }
        const std::pair<qint64, qint64> pkNow =
            room->pk() ? std::pair(room->pk()->status, room->pk()->pkId) : std::pair(qint64(0), qint64(0));
        if (saidPk != pkNow) {
            saidPk = pkNow;
            say(QStringLiteral("pk %1 %2").arg(pkNow.first).arg(pkNow.second));
        }
        const qint64 inviteNow = room->incomingPkInvite() ? room->incomingPkInvite()->pkId : 0;
        if (saidPkInvite != inviteNow) {
            saidPkInvite = inviteNow;
            say(QStringLiteral("pk-invite %1").arg(inviteNow));
        }
        for (const LiveChatMessage& line : room->chat()) {
            if (!saidLines.contains(line.id)) {
                saidLines.insert(line.id);
                say(QStringLiteral("line %1 %2 from=%3").arg(int(line.kind)).arg(line.text, line.senderId));
            }
        }
        if (room->likeCount() != saidLikes) {
            saidLikes = room->likeCount();
            say(QStringLiteral("likes %1").arg(saidLikes));
        }
        for (const LiveGiftBanner& banner : room->giftEffects()->banners()) {
            const QString text = banner.event.senderId + u' ' + banner.event.gift.name;
            if (!saidBanners.contains(text)) {
                saidBanners.insert(text);
                say(QStringLiteral("banner ") + text);
            }
        }
        for (const LiveRedPacket& packet : room->redPackets()) {
            if (!saidPackets.contains(packet.packetId)) {
                saidPackets.insert(packet.packetId);
                say(QStringLiteral("packet-seen %1").arg(packet.packetId));
            }
        }
        if (!saidEnd && room->endMessage()) {
            saidEnd = true;
            say(QStringLiteral("end ") + *room->endMessage());
        }
        if (!saidSummary && room->summary()) {
            saidSummary = true;
            const LiveSessionSummary& s = *room->summary();
            say(QStringLiteral("summary %1 likes=%2 gifts=%3")
                    .arg(s.durationSeconds)
                    .arg(s.likeCount)
                    .arg(s.giftCount));
        }
    });
    progress.start(50);

    const CommandInput input([&](const QString& line) {
        const auto run = [&](const QString& what, std::function<QCoro::Task<>()> work) {
            spawnDetached(&app, liveAgentGuard(what, std::move(work)), kLiveRoomAgentTag);
        };
        if (line == u"quit") {
            app.quit();
            return;
        }
        if (line == u"call" || line.startsWith(QStringLiteral("call "))) {
            const qint64 peer = line.section(u' ', 1, 1).toLongLong();
            run(QStringLiteral("call"), [&calls, peer] {
                return calls.startOutgoing(peer, QStringLiteral("peer"), std::nullopt, CallMediaType::video);
            });
            return;
        }
        if (line == u"active") {
            say(QStringLiteral("active %1").arg(LiveRoomController::liveRoomActive() ? 1 : 0));
            return;
        }
        if (line == u"answer") {
            run(QStringLiteral("answer"), [&calls] { return calls.acceptIncoming(); });
            return;
        }
        if (line.startsWith(QStringLiteral("page "))) {
            if (!isPage || page) {
                say(QStringLiteral("fail page: not a page agent or a page open"));
                return;
            }
            page = new LiveRoomScreen(movies, services, line.section(u' ', 1, 1).toLongLong(), &window);
            windowLayout->addWidget(page);
            room = page->controller();
            say(QStringLiteral("done page"));
            return;
        }
        if (line == u"plaza") {
            if (!isPage || page || plaza) {
                say(QStringLiteral("fail plaza: not a page agent, or a page or the plaza open"));
                return;
            }
            plaza = new LivePlazaScreen(plazaHooks, &window);
            windowLayout->addWidget(plaza);
            say(QStringLiteral("done plaza"));
            return;
        }
        if (line.startsWith(QStringLiteral("tile "))) {
            tileWanted = std::pair(line.section(u' ', 1, 1).toLongLong(), line.section(u' ', 2));
            return;
        }
        if (line == u"pull" || line.startsWith(QStringLiteral("tap "))) {
            LiveRoomGrid* grid = plaza && plaza->isVisible() ? plaza->grid(0) : nullptr;
            if (!grid) {
                say(QStringLiteral("fail %1: no plaza shown").arg(line));
                return;
            }
            LiveRoomGridView* view = grid->view();
            if (line == u"pull") {
                liveRoomAgentPull(view);
                say(QStringLiteral("done pull"));
                return;
            }
            const qsizetype index = liveRoomAgentRoomIndex(*grid, line.section(u' ', 1, 1).toLongLong());
            if (index < 0) {
                say(QStringLiteral("fail tap: no such room listed"));
                return;
            }
            // Brought into view first, as a person scrolls to it.
            view->setScrollOffset(view->scrollOffset() + view->tileRect(index).top());
            const QPoint at = view->tileRect(index).center();
            QTest::mousePress(view->viewport(), Qt::LeftButton, Qt::NoModifier, at);
            QTest::mouseRelease(view->viewport(), Qt::LeftButton, Qt::NoModifier, at);
            return;
        }
        if (line == u"plazashot") {
            const QString file =
                plaza ? saveTestScreenshot(plaza->grab(), QStringLiteral("live_plaza_e2e")) : QString();
            say(QStringLiteral("shot ") + (file.isEmpty() ? QStringLiteral("-") : file));
            return;
        }
        if (line == u"hostpage") {
            if (!isPage || page) {
                say(QStringLiteral("fail hostpage: not a page agent or a page open"));
                return;
            }
            page = new LiveRoomScreen(movies, services, std::nullopt, &window);
            windowLayout->addWidget(page);
            room = page->controller();
            say(QStringLiteral("done hostpage"));
            return;
        }
        if (giftPanel.command(line, page, &window)) {
            return;
        }
        if (!room) {
            say(QStringLiteral("fail no room for: ") + line);
            return;
        }
        if (line == u"prepare") {
            run(QStringLiteral("prepare"), [room] { return room->prepareHost(); });
        } else if (line.startsWith(QStringLiteral("start "))) {
            run(QStringLiteral("start"), [room, title = line.mid(6)] { return room->startLive(title); });
        } else if (line == u"enter") {
            run(QStringLiteral("enter"), [room] { return room->enterAsViewer(); });
        } else if (line.startsWith(QStringLiteral("say "))) {
            run(QStringLiteral("say"), [room, text = line.mid(4)] { return room->sendChat(text); });
        } else if (line.startsWith(QStringLiteral("count "))) {
            const QString text = line.mid(6);
            qsizetype n = 0;
            for (const LiveChatMessage& m : room->chat()) {
                n += m.text == text ? 1 : 0;
            }
            say(QStringLiteral("counted %1").arg(n));
        } else if (line == u"views") {
            auto* view = room->views()
                             ? dynamic_cast<CheckingCanvasView*>(room->views()->viewOf(room->hostStreamId()))
                             : nullptr;
            const std::optional<SyntheticFramePainter::Code> code =
                view ? SyntheticFramePainter::read(view->frame()) : std::nullopt;
            say(QStringLiteral("views host=%1 streams=%2 view=%3 painted=%4 rising=%5 code=%6 wanted=%7")
                    .arg(room->hostStreamId(), room->streamIds().join(u','))
                    .arg(view ? 1 : 0)
                    .arg(view ? view->frameCount() : 0)
                    .arg(view ? view->risingFrames : 0)
                    .arg(code ? QString::number(code->publisherHash) : QStringLiteral("none"))
                    .arg(view ? view->expectedHash : 0));
        } else if (line.startsWith(QStringLiteral("wealth "))) {
            const QString text = line.mid(7);
            const QList<LiveChatMessage> chat = room->chat();
            const auto found = std::find_if(chat.begin(), chat.end(),
                                            [&text](const LiveChatMessage& m) { return m.text == text; });
            say(QStringLiteral("wealth ") +
                (found == chat.end() ? QStringLiteral("none") : QString::number(found->wealthLevel)));
        } else if (line.startsWith(QStringLiteral("look "))) {
            lookedFor.append(line.mid(5));
        } else if (line == u"backdrop") {
            backdropWanted = true;
        } else if (line == u"topbar") {
            const LiveTopBar* bar = page ? page->topBar() : nullptr;
            if (!bar || !bar->isVisible()) {
                say(QStringLiteral("fail topbar: none shown"));
                return;
            }
            say(QStringLiteral("topbar %1|viewers=%2|likes=%3|follow=%4")
                    .arg(bar->subtitle(), bar->viewersText())
                    .arg(bar->likesShown() ? 1 : 0)
                    .arg(bar->followShown() ? 1 : 0));
        } else if (line.startsWith(QStringLiteral("barsay "))) {
            LiveSayPill* pill = page ? liveRoomAgentSayPill(page) : nullptr;
            if (!pill) {
                say(QStringLiteral("fail barsay: no say pill shown"));
                return;
            }
            sayPending = line.mid(7);
            liveRoomAgentTap(pill);

        } else if (line == u"barlike") {
            const QList<LiveRoundButton*> buttons =
                page ? liveRoomAgentBarButtons(page) : QList<LiveRoundButton*>();
            if (buttons.size() != 3) {
                say(QStringLiteral("fail barlike: no viewer bar (%1 round buttons)").arg(buttons.size()));
                return;
            }
            liveRoomAgentTap(buttons[1]);
            say(QStringLiteral("done barlike"));
        } else if (line == u"barmic") {
            const QList<LiveRoundButton*> buttons =
                page ? liveRoomAgentBarButtons(page) : QList<LiveRoundButton*>();
            // The host's bar has four round buttons, the microphone third; a guest's two, the microphone
            // first.
            LiveRoundButton* mic = buttons.size() == 4   ? buttons[2]
                                   : buttons.size() == 2 ? buttons[0]
                                                         : nullptr;
            if (!mic) {
                say(QStringLiteral("fail barmic: no bar with a microphone (%1 round buttons)")
                        .arg(buttons.size()));
                return;
            }
            const qint64 pressed = QDateTime::currentMSecsSinceEpoch();
            liveRoomAgentTap(mic);
            say(QStringLiteral("barmic %1").arg(pressed));
        } else if (line.startsWith(QStringLiteral("watch-micoff "))) {
            micOffSince = line.section(u' ', 1, 1).toLongLong();
        } else if (line.startsWith(QStringLiteral("watch-gift "))) {
            giftWatch = std::make_pair(line.section(u' ', 1, 1), line.section(u' ', 2, 2).toLongLong());
            saidGiftBanner = false;
            saidGiftMovie = false;
            giftWatchSequence.reset();
        } else if (line.startsWith(QStringLiteral("giftshown "))) {
            const QString name = line.mid(10);
            say(QStringLiteral("giftshown %1 banners=%2 effects=%3")
                    .arg(name)
                    .arg(pageGiftBanners.value(name).size())
                    .arg(pageGiftPlayers.value(name).size()));
        } else if (line.startsWith(QStringLiteral("kicklist "))) {
            if (!page || !page->isHostMode()) {
                say(QStringLiteral("fail kicklist: no host page"));
                return;
            }
            kickPending = line.mid(9);
            kickAsked = false;
            kickTapped = false;
            Q_EMIT page->topBar()->viewersClicked();
            say(QStringLiteral("done kicklist"));
        } else if (line.startsWith(QStringLiteral("sheetaccept "))) {
            const QList<LiveRoundButton*> buttons =
                page && page->isHostMode() ? liveRoomAgentBarButtons(page) : QList<LiveRoundButton*>();
            if (buttons.size() != 4) {
                say(QStringLiteral("fail sheetaccept: no host bar (%1 round buttons)").arg(buttons.size()));
                return;
            }
            sheetAcceptPending = line.section(u' ', 1, 1).toLongLong();
            sheetAcceptTapped = false;
            liveRoomAgentTap(buttons[0]);
            say(QStringLiteral("done sheetaccept"));
        } else if (line.startsWith(QStringLiteral("pksheet "))) {
            const QList<LiveRoundButton*> buttons =
                page && page->isHostMode() ? liveRoomAgentBarButtons(page) : QList<LiveRoundButton*>();
            if (buttons.size() != 4) {
                say(QStringLiteral("fail pksheet: no host bar (%1 round buttons)").arg(buttons.size()));
                return;
            }
            pkSheetAction = line.mid(8);
            pkSheetTapped = false;
            liveRoomAgentTap(buttons[1]);
            say(QStringLiteral("done pksheet"));
        } else if (line == u"pkcardaccept") {
            LivePkInviteCard* card = page ? page->pkInviteCard() : nullptr;
            if (!card || !card->isVisible() || !card->acceptButton()->isEnabled()) {
                say(QStringLiteral("fail pkcardaccept: no invitation card"));
                return;
            }
            liveRoomAgentTap(card->acceptButton());
            say(QStringLiteral("done pkcardaccept"));
        } else if (line == u"messageback") {
            const QPushButton* back = page ? page->messageOverlay()->backButton() : nullptr;
            if (!back) {
                say(QStringLiteral("fail messageback: no page"));
                return;
            }
            say(QStringLiteral("messageback %1 visible=%2").arg(back->text()).arg(back->isVisible() ? 1 : 0));
        } else if (line.startsWith(QStringLiteral("chatlist "))) {
            listedWanted.append(line.mid(9));
        } else if (line.startsWith(QStringLiteral("pageshot "))) {
            const QString file = page ? saveTestScreenshot(page->grab(), line.mid(9)) : QString();
            say(QStringLiteral("shot ") + (file.isEmpty() ? QStringLiteral("-") : file));
        } else if (line == u"close") {
            if (!page) {
                say(QStringLiteral("fail close: no page"));
                return;
            }
            // Closing the page disposes its controller, whose leave runs on.
            delete page;
            room = nullptr;
            if (plaza) {
                plaza->show();
                plazaPageClosed.complete();
            }
            run(QStringLiteral("close"), []() -> QCoro::Task<> {
                QCoro::Task<> leaving = LiveRoomController::previousLeave();
                co_await std::move(leaving);
                say(QStringLiteral("left active=%1").arg(LiveRoomController::liveRoomActive() ? 1 : 0));
            });
        } else if (line.startsWith(QStringLiteral("shot "))) {
            QList<LiveRoomAgentTile> tiles;
            for (const LiveStreamSeat& seat : room->seats()) {
                auto* view = room->views()
                                 ? dynamic_cast<RtcCanvasView*>(room->views()->viewOf(seat.streamId))
                                 : nullptr;
                tiles.append(
                    {view ? view->frame() : QImage(),
                     seat.name + (seat.score ? QStringLiteral("  %1").arg(*seat.score) : QString())});
            }
            if (tiles.isEmpty()) {
                // The preview before going live has no seat yet.
                auto* view = room->views()
                                 ? dynamic_cast<RtcCanvasView*>(room->views()->viewOf(room->hostStreamId()))
                                 : nullptr;
                tiles.append({view ? view->frame() : QImage(), QString()});
            }
            const QString file =
                saveTestScreenshot(liveRoomAgentPicture(tiles, room->chat()), line.section(u' ', 1));
            say(QStringLiteral("shot ") + (file.isEmpty() ? QStringLiteral("-") : file));
        } else if (line == u"seats" || line.startsWith(QStringLiteral("seats "))) {
            seatsWanted = line.section(u' ', 1, 1).toInt();
            seatsProgress.restart();
        } else if (line == u"apply") {
            run(QStringLiteral("apply"), [room]() -> QCoro::Task<> {
                QCoro::Task<> applying = room->applyCoHost();
                co_await std::move(applying);
                say(QStringLiteral("done apply"));
            });
        } else if (line == u"cancel") {
            run(QStringLiteral("cancel"), [room]() -> QCoro::Task<> {
                QCoro::Task<> cancelling = room->cancelCoHost();
                co_await std::move(cancelling);
                say(QStringLiteral("done cancel"));
            });
        } else if (line == u"accept" || line.startsWith(QStringLiteral("accept "))) {
            const qint64 playerId = line.section(u' ', 1, 1).toLongLong();
            const QList<LiveCoHost> waiting = room->coRequests();
            const auto request =
                std::find_if(waiting.begin(), waiting.end(), [playerId](const LiveCoHost& r) {
                    return playerId == 0 || r.playerId == playerId;
                });
            if (request == waiting.end()) {
                say(QStringLiteral("fail accept: no such request"));
                return;
            }
            run(QStringLiteral("accept"), [room, request = *request]() -> QCoro::Task<> {
                QCoro::Task<> accepting = room->acceptCoHost(request);
                co_await std::move(accepting);
                say(QStringLiteral("done accept"));
            });
        } else if (line.startsWith(QStringLiteral("hangup "))) {
            run(QStringLiteral("hangup"),
                [room, playerId = line.section(u' ', 1, 1).toLongLong()]() -> QCoro::Task<> {
                    QCoro::Task<> hangingUp = room->hangUpCoHost(playerId);
                    co_await std::move(hangingUp);
                    say(QStringLiteral("done hangup"));
                });
        } else if (line.startsWith(QStringLiteral("invite "))) {
            run(QStringLiteral("invite"), [room, roomId = line.section(u' ', 1, 1).toLongLong()] {
                return liveRoomAgentInvite(room, roomId);
            });
        } else if (line == u"acceptpk") {
            run(QStringLiteral("acceptpk"), [room]() -> QCoro::Task<> {
                QCoro::Task<> accepting = room->acceptPk();
                co_await std::move(accepting);
                say(QStringLiteral("done acceptpk"));
            });
        } else if (line == u"like") {
            room->like();
        } else if (line.startsWith(QStringLiteral("gift "))) {
            run(QStringLiteral("gift"), [room, name = line.mid(5)] { return liveRoomAgentGift(room, name); });
        } else if (line.startsWith(QStringLiteral("packet "))) {
            const qint64 yuan = line.section(u' ', 1, 1).toLongLong();
            const qint64 count = line.section(u' ', 2, 2).toLongLong();
            run(QStringLiteral("packet"), [room, yuan, count]() -> QCoro::Task<> {
                QCoro::Task<LiveRedPacket> sending =
                    room->sendRedPacket(QStringLiteral("大吉大利"), 0, false, yuan, count);
                const LiveRedPacket packet = co_await std::move(sending);
                say(QStringLiteral("packet %1").arg(packet.packetId));
            });
        } else if (line.startsWith(QStringLiteral("grab "))) {
            const qint64 id = line.section(u' ', 1, 1).toLongLong();
            run(QStringLiteral("grab"), [room, id]() -> QCoro::Task<> {
                const std::optional<LiveRedPacket> packet = room->redPacketById(id);
                if (!packet) {
                    say(QStringLiteral("fail grab: unknown packet"));
                    co_return;
                }
                QCoro::Task<LiveRedPacketGrab> grabbing = room->grabRedPacket(*packet);
                const LiveRedPacketGrab grab = co_await std::move(grabbing);
                say(QStringLiteral("grabbed %1 %2").arg(grab.code).arg(grab.amount.cents));
            });
        } else if (line.startsWith(QStringLiteral("rp"))) {
            // Red packets through the send sheet, the pendant, the open dialog and the detail sheet.
            if (line.startsWith(QStringLiteral("rpsend "))) {
                run(QStringLiteral("rpsend"), [&window, room, line] {
                    return liveRoomAgentSendPacket(&window, room, line.section(u' ', 1, 1).toLongLong(),
                                                   line.section(u' ', 2, 2).toLongLong(),
                                                   line.section(u' ', 3, 3).toLongLong());
                });
            } else if (line == u"rpcountdown") {
                run(QStringLiteral("rpcountdown"), [page] { return liveRoomAgentCountdown(page); });
            } else if (line == u"rptap") {
                LiveRedPacketPendant* pendant = page ? page->redPacketPendant() : nullptr;
                if (!pendant || !pendant->isVisible()) {
                    say(QStringLiteral("fail rptap: no pendant shown"));
                    return;
                }
                liveRoomAgentTap(pendant);
                say(QStringLiteral("done rptap"));
            } else if (line.startsWith(QStringLiteral("rpdialog "))) {
                run(QStringLiteral("rpdialog"),
                    [&window, body = line.section(u' ', 1, 1), limit = line.section(u' ', 2, 2).toInt()] {
                        return liveRoomAgentAwaitDialog(&window, body, limit);
                    });
            } else if (line == u"rpgrab") {
                LiveRedPacketOpenDialog* dialog = LiveRedPacketOpenDialog::showingOver(&window);
                QPushButton* grab = dialog ? dialog->grabButton() : nullptr;
                if (!grab || !grab->isVisible() || !grab->isEnabled()) {
                    say(QStringLiteral("fail rpgrab: no 開 shown"));
                    return;
                }
                liveRoomAgentTap(grab);
                say(QStringLiteral("done rpgrab"));
            } else if (line.startsWith(QStringLiteral("rpdetail "))) {
                run(QStringLiteral("rpdetail"), [&window, id = line.section(u' ', 1, 1).toLongLong()] {
                    return liveRoomAgentDetail(&window, id);
                });
            } else if (line.startsWith(QStringLiteral("rpshot "))) {
                const QString file = saveTestScreenshot(window.grab(), line.mid(7));
                say(QStringLiteral("shot ") + (file.isEmpty() ? QStringLiteral("-") : file));
            } else {
                say(QStringLiteral("fail unknown: ") + line);
            }
        } else if (line.startsWith(QStringLiteral("rankgift "))) {
            // Ranks: a paid gift, the rank sheet and its refresh, the own wealth, a picture of the sheet.
            run(QStringLiteral("rankgift"),
                [room, name = line.section(u' ', 1, 1), count = line.section(u' ', 2, 2).toLongLong()] {
                    return liveRanksAgentGift(room, name, count);
                });
        } else if (line == u"ranksheet" || line == u"rankrefresh") {
            if (!page) {
                say(QStringLiteral("fail %1: no page").arg(line));
                return;
            }
            if (line == u"ranksheet") {
                const QRect rank = page->topBar()->rankRect();
                if (rank.isEmpty()) {
                    say(QStringLiteral("fail ranksheet: the top bar offers no ranks"));
                    return;
                }
                QTest::mouseClick(page->topBar(), Qt::LeftButton, Qt::NoModifier, rank.center());
            } else if (LiveRankSheet* sheet = liveRanksAgentSheet(&window); sheet && !sheet->loading()) {
                liveRoomAgentTap(sheet->refreshButton());
            } else {
                say(QStringLiteral("fail rankrefresh: no rank sheet at rest"));
                return;
            }
            liveRanksAgentReport(&window);
        } else if (line == u"rankwealth") {
            liveRanksAgentWealthPage(wealth);
        } else if (line.startsWith(QStringLiteral("rankshot "))) {
            const QString file = saveTestScreenshot(window.grab(), line.mid(9));
            say(QStringLiteral("shot ") + (file.isEmpty() ? QStringLiteral("-") : file));
        } else if (line == u"stop") {
            run(QStringLiteral("stop"), [room] { return room->stopLive(); });
        } else if (line == u"leave") {
            room->dispose();
            expected = args[5];
            run(QStringLiteral("leave"), []() -> QCoro::Task<> {
                QCoro::Task<> leaving = LiveRoomController::previousLeave();
                co_await std::move(leaving);
                say(QStringLiteral("left active=%1").arg(LiveRoomController::liveRoomActive() ? 1 : 0));
            });
        }
    });

    const int rc = app.exec();
    delete page;
    if (room) {
        room->dispose();
    }
    runTask(LiveRoomController::previousLeave());
    runTask(calls.resetForLogout());
    runTask(SignalRProvider::instance().disconnectSignalR());
    return rc;
}
