// The live room page's people: the viewer list, the user card, and moderation, room admins and reports as
// they open from them.

#include "live/live_api.h"
#include "live/live_room_controller.h"
#include "repositories/live_repository.h"
#include "screens/live/live_room_screen.h"
#include "utils/async/page_wait.h"
#include "utils/async/spawn_detached.h"
#include "utils/error_text.h"
#include "utils/log.h"

#include <QPointer>

namespace {

const QString kRoomPeopleTag = QStringLiteral("[Live]");

// Stands in for the page's own task once the page is gone. Both branches of the callbacks below
// then have the same type, and the viewer list gets a plain false to await.
QCoro::Task<bool> roomPeopleRefused() {
    co_return false;
}

QString roomPeopleToast(LiveModerationAction action) {
    switch (action) {
    case LiveModerationAction::mute:
        return QStringLiteral("已禁言（本场）");
    case LiveModerationAction::unmute:
        return QStringLiteral("已解除禁言");
    case LiveModerationAction::kick:
        return QStringLiteral("已踢出直播间");
    }
    // Reached only by a value outside the enumerators above. Leaving out a default case lets the
    // compiler warn when a new action is added without its text.
    return QStringLiteral("操作成功");
}

} // namespace

// Shows the viewer list and then, if a player was picked, that player's card. The list's
// moderation and admin actions are routed through this page's moderate() and setRoomAdmin(), so
// the kick question and the toasts are the same as from the user card.
QCoro::Task<> LiveRoomScreen::openViewers() {
    if (!m_controller) {
        co_return;
    }
    LiveViewerListSource source = LiveViewerListSource::of(m_controller, isHostMode());
    QPointer self(this);
    // The callbacks are handed over to the list, so they hold a QPointer and not this; a call
    // after the page is destroyed finds it null.
    source.moderate = [self](LiveModerationAction action, qint64 playerId, QString name) {
        return self ? self->moderate(action, playerId, std::move(name)) : roomPeopleRefused();
    };
    source.setRoomAdmin = [self](qint64 playerId, bool add) {
        return self ? self->setRoomAdmin(playerId, add) : roomPeopleRefused();
    };
    source.openRoomAdmins = [self] {
        // This callback returns nothing to await, so the flow is started detached.
        if (self) {
            spawnDetached(self, self->openRoomAdmins(), kRoomPeopleTag);
        }
    };
    PageWait<std::optional<qint64>> showing = whilePageLives(this, m_sheets.viewers(this, std::move(source)));
    const std::optional<qint64> chosen = co_await std::move(showing);
    // The list has closed before the card opens.
    if (self && chosen) {
        self->openUserCard(*chosen);
    }
}

// Loads a player's card, shows it and carries out the action chosen there. The room id is read
// once at the start and serves both the load and a later report. After every wait the page is
// checked through self before a member is touched.
QCoro::Task<> LiveRoomScreen::userCardFlow(qint64 playerId) {
    const qint64 roomId = detailRoomId();
    if (playerId <= 0 || roomId <= 0 || !m_controller) {
        co_return;
    }
    // A tap while a card loads supersedes that load: two quick taps open one card, the last one's.
    const quint64 load = ++m_cardLoads;
    QPointer self(this);
    LiveUserCard card;
    try {
        PageWait<LiveUserCard> loading = whilePageLives(this, LiveApi::userCard(roomId, playerId));
        card = co_await std::move(loading);
    } catch (...) {
        const QString text = shownFailureText(std::current_exception());
        logDebug(kRoomPeopleTag, QStringLiteral("user card: ") + text);
        // A superseded load that fails is still logged but shows no toast, as the user is already
        // waiting for another card.
        if (self && self->m_cardLoads == load) {
            self->toast(text);
        }
        co_return;
    }
    // With two quick taps the first load holds 1 and the second 2, while m_cardLoads is 2. The
    // first one to return sees 1 against 2 and leaves without a card.
    if (!self || m_cardLoads != load || !m_controller) {
        co_return;
    }
    // Nobody is offered to report themselves. The controller gives its own id as text, hence the
    // conversion.
    const bool showReport = QString::number(card.playerId) != m_controller->myId();
    PageWait<std::optional<LiveUserCardAction>> showing =
        whilePageLives(this, m_sheets.userCard(this, m_wealthLevels, card, isHostMode(), showReport));
    const std::optional<LiveUserCardAction> action = co_await std::move(showing);
    // An empty action means the card was closed without choosing anything.
    if (!self || !action) {
        co_return;
    }
    switch (*action) {
    case LiveUserCardAction::report: {
        PageWait<> reporting = whilePageLives(this, report(roomId, card));
        co_await std::move(reporting);
        break;
    }
    case LiveUserCardAction::adminAdd:
    case LiveUserCardAction::adminRemove: {
        PageWait<bool> changing =
            whilePageLives(this, setRoomAdmin(card.playerId, *action == LiveUserCardAction::adminAdd));
        (void)co_await std::move(changing); // the toast told the outcome
        break;
    }
    case LiveUserCardAction::mute:
    case LiveUserCardAction::unmute:
    case LiveUserCardAction::kick: {
        // The card's action type also covers reports and admin changes, so it is translated here.
        // Within these three cases the last branch can only be a kick.
        const LiveModerationAction moderation =
            *action == LiveUserCardAction::mute     ? LiveModerationAction::mute
            : *action == LiveUserCardAction::unmute ? LiveModerationAction::unmute
                                                    : LiveModerationAction::kick;
        PageWait<bool> moderating = whilePageLives(this, moderate(moderation, card.playerId, card.nickName));
        (void)co_await std::move(moderating); // the toast told the outcome
        break;
    }
    }
}

// Returns true once the controller has carried out the action, and false when the room is missing,
// the kick is declined or the action fails. Failures have already been shown by guardOk(), so
// callers need no message of their own.
QCoro::Task<bool> LiveRoomScreen::moderate(LiveModerationAction action, qint64 playerId,
                                           std::optional<QString> name) {
    if (!m_controller) {
        co_return false;
    }
    QPointer self(this);
    if (action == LiveModerationAction::kick) {
        // An absent and an empty name are treated alike, so the question still reads as a full
        // sentence.
        const QString who = name && !name->isEmpty() ? *name : QStringLiteral("该用户");
        PageWait<bool> asking = whilePageLives(this, confirm(QStringLiteral("踢出直播间"),
                                           QStringLiteral("确定将") + who + QStringLiteral("踢出直播间吗？"),
                                           QStringLiteral("踢出")));
        const bool confirmed = co_await std::move(asking);
        // The question can stay open for any length of time, so the page and the controller are
        // both checked again before the kick is sent.
        if (!self || !confirmed || !m_controller) {
            co_return false;
        }
    }
    PageWait<bool> running = whilePageLives(this, guardOk(m_controller->moderate(action, playerId)));
    const bool done = co_await std::move(running);
    // If the page went away meanwhile, a successful action still returns true, just without a
    // toast.
    if (!self || !done) {
        co_return done;
    }
    toast(roomPeopleToast(action));
    co_return true;
}

// Works like moderate() but without a question first: guardOk() reports a failure, and success
// gets its own toast here.
QCoro::Task<bool> LiveRoomScreen::setRoomAdmin(qint64 playerId, bool add) {
    if (!m_controller) {
        co_return false;
    }
    QPointer self(this);
    PageWait<bool> running = whilePageLives(this, guardOk(m_controller->setRoomAdmin(playerId, add)));
    const bool done = co_await std::move(running);
    if (!self || !done) {
        co_return done;
    }
    toast(add ? QStringLiteral("已设为房管") : QStringLiteral("已取消房管"));
    co_return true;
}

// The card is taken by value so that it stays valid in this coroutine while the report sheet is
// open.
QCoro::Task<> LiveRoomScreen::report(qint64 roomId, LiveUserCard card) {
    // Without a nickname, player 42 is shown as "用户42".
    const QString targetName = card.nickName && !card.nickName->isEmpty()
                                   ? *card.nickName
                                   : QStringLiteral("用户") + QString::number(card.playerId);
    // A report against the room's host counts as a report of the room itself. This is settled
    // before the wait, while the controller's detail is at hand.
    const bool reportRoom =
        m_controller && m_controller->detail() && card.playerId == m_controller->detail()->host.id;
    QPointer self(this);
    PageWait<bool> showing =
        whilePageLives(this, m_sheets.report(this, reportRoom, roomId, targetName, card.playerId));
    const bool submitted = co_await std::move(showing);
    // Closing the sheet without submitting leaves no message.
    if (self && submitted) {
        self->toast(QStringLiteral("举报已提交，感谢你的反馈"));
    }
}
