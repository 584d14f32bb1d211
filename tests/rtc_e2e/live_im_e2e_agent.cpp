// One side of the two-process live room chat test: signs in against a running local service, opens alice's
// demo room (as its host, "host", or as a viewer, "viewer"), logs into the room messaging through
// LiveImService as the composition root wires it and enters the room. Commands on stdin, one a line:
// "say <text>", "gift" (a rose from the backpack), "count", "leave", "quit". One line per event on stdout:
// "ready <room no> level=<wealth level> avatar=<own avatar address>", "mine <id> <text>" (the own line as
// sendChat answers it), "chat <id> <sender id> lv=<level> avatar=<address or -> name=<name> text=<text>" (a
// line of the room), "gift <gift log id> <sender id>" (a "live_gift" event), "sent-gift <gift log id>",
// "count <n>", "left", "fail <why>".
#include "agent_io.h"
#include "app/app_composition.h"
#include "call/rtc_token_api.h"
#include "live/live_api.h"
#include "live/live_format.h"
#include "live/live_im_service.h"
#include "repositories/upload_config_repository.h"
#include "session/storage_provider.h"
#include "support/run_task.h"
#include "utils/async/spawn_detached.h"

#include <QApplication>

namespace {

constexpr qint64 kLiveAgentRoomId = 1024;

struct LiveAgentSelf {
    QString userId;
    QString name;
    std::optional<QString> avatar;
    qint64 level = 0;
    QString roomNo;
};

QString liveAgentError(const std::exception& e) {
    return QString::fromUtf8(e.what());
}

QCoro::Task<> liveAgentSay(LiveImService& im, LiveAgentSelf self, QString text) {
    try {
        QCoro::Task<LiveChatMessage> sending =
            im.sendChat(self.roomNo, text, self.avatar, self.level, self.name);
        const LiveChatMessage line = co_await std::move(sending);
        say(QStringLiteral("mine %1 %2").arg(line.id, line.text));
    } catch (const std::exception& e) {
        say(QStringLiteral("fail say: ") + liveAgentError(e));
    }
}

QCoro::Task<> liveAgentGift() {
    try {
        QCoro::Task<LiveSendGiftResult> sending =
            LiveApi::sendGift(kLiveAgentRoomId, 2, 1, LiveGiftSource::backpack, std::nullopt);
        const LiveSendGiftResult sent = co_await std::move(sending);
        say(QStringLiteral("sent-gift ") + sent.giftLogId);
    } catch (const std::exception& e) {
        say(QStringLiteral("fail gift: ") + liveAgentError(e));
    }
}

QCoro::Task<> liveAgentCount(LiveImService& im, QString roomNo) {
    try {
        QCoro::Task<qint64> counting = im.onlineCount(roomNo);
        say(QStringLiteral("count %1").arg(co_await std::move(counting)));
    } catch (const std::exception& e) {
        say(QStringLiteral("fail count: ") + liveAgentError(e));
    }
}

QCoro::Task<> liveAgentLeave(LiveImService& im, QString roomNo) {
    QCoro::Task<> leaving = im.leaveRoom(roomNo);
    co_await std::move(leaving);
    say(QStringLiteral("left"));
}

void liveAgentReport(const QString& roomNo, const LiveImIncoming& item) {
    if (const auto* chat = std::get_if<LiveImChat>(&item)) {
        if (chat->roomId != roomNo) {
            return;
        }
        const LiveChatMessage& m = chat->message;
        say(QStringLiteral("chat %1 %2 lv=%3 avatar=%4 name=%5 text=%6")
                .arg(m.id, m.senderId)
                .arg(m.wealthLevel)
                .arg(m.avatar.value_or(QStringLiteral("-")), m.senderName, m.text));
    } else if (const auto* event = std::get_if<LiveImServerEvent>(&item)) {
        if (event->roomId == roomNo && event->event.type() == u"live_gift") {
            const LiveGiftEvent gift = LiveGiftEvent::fromIm(event->event);
            say(QStringLiteral("gift %1 %2").arg(gift.giftLogId, gift.senderId));
        }
    }
}

} // namespace

int main(int argc, char** argv) {
    QApplication app(argc, argv);
    const QStringList args = app.arguments();
    if (args.size() != 6 || (args[4] != u"host" && args[4] != u"viewer")) {
        say(QStringLiteral("fail usage: <origin> <account> <password> host|viewer <avatar address>"));
        return 2;
    }
    const auto signedIn = signInAgent(args[1], args[2], args[3], QString());
    if (!signedIn) {
        say(QStringLiteral("fail sign-in"));
        return 1;
    }
    const std::optional<PlayerinfoModel> me = StorageProvider::getPlayerInfo();
    if (!me) {
        say(QStringLiteral("fail no user"));
        return 1;
    }
    // The rooms' messaging connection, as the application's context holds it.
    LiveImService im;
    AppComposition::installLiveIm(im);

    LiveAgentSelf self;
    self.userId = QString::number(me->id);
    self.name = me->nickName;
    try {
        // Media addresses (the avatars of the chat lines) resolve through the upload configuration.
        if (!runTask(UploadConfigRepository::refresh(), 20000)) {
            say(QStringLiteral("fail upload configuration"));
            return 1;
        }
        self.avatar = liveMediaUrl(args[5]);
        // The level as the service knows it: the host's own wealth record, a viewer's room entry.
        if (args[4] == u"host") {
            self.roomNo =
                runTask(LiveApi::start(QStringLiteral("{}"), QStringLiteral("周五夜聊")), 20000).roomNo;
            self.level = runTask(LiveApi::wealth(), 20000).level;
        } else {
            const LiveRoomDetail detail = runTask(LiveApi::enter(kLiveAgentRoomId), 20000);
            self.roomNo = detail.roomNo;
            self.level = detail.myWealthLevel;
        }
        const RtcTokenResult token = runTask(RtcTokenApi::issueToken(), 20000);
        QObject::connect(
            &im, &LiveImService::events, &app,
            [roomNo = self.roomNo](const LiveImIncoming& item) { liveAgentReport(roomNo, item); });
        runTask(im.ensureLogin(token.appId, self.avatar, token.token, self.userId, self.name), 20000);
        runTask(im.enterRoom(self.roomNo, QStringLiteral("周五夜聊")), 20000);
    } catch (const std::exception& e) {
        say(QStringLiteral("fail enter: ") + liveAgentError(e));
        return 1;
    }
    say(QStringLiteral("ready %1 level=%2 avatar=%3")
            .arg(self.roomNo)
            .arg(self.level)
            .arg(self.avatar.value_or(QStringLiteral("-"))));

    const CommandInput input([&](const QString& line) {
        const QString tag = QStringLiteral("[LiveImE2e]");
        if (line.startsWith(QStringLiteral("say "))) {
            spawnDetached(&app, liveAgentSay(im, self, line.mid(4)), tag);
        } else if (line == u"gift") {
            spawnDetached(&app, liveAgentGift(), tag);
        } else if (line == u"count") {
            spawnDetached(&app, liveAgentCount(im, self.roomNo), tag);
        } else if (line == u"leave") {
            spawnDetached(&app, liveAgentLeave(im, self.roomNo), tag);
        } else if (line == u"quit") {
            app.quit();
        }
    });

    const int rc = app.exec();
    im.resetForTests();
    return rc;
}
