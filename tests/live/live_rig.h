#pragma once

#include "live/live_api.h"
#include "local_service/live_desk.h"
#include "local_service/local_service.h"
#include "local_service/rtc_token_desk.h"
#include "platform/room_messaging/ws_room_messaging_client.h"
#include "support/local_service_fixture.h"
#include "support/run_task.h"

#include <QList>
#include <QPair>
#include <QString>

#include <nlohmann/json.hpp>

#include <memory>

// The live tests' world: the demo's live rooms and economy for alice (a host with coins), bob (no coins, a
// backpack of roses), carol (the co-host right, 15 coins) and erin (the other host), signed in on demand,
// over the loopback service on a manual clock.
namespace liverig {

using Json = nlohmann::ordered_json;

constexpr qint64 kAlice = 10001;
constexpr qint64 kBob = 10002;
constexpr qint64 kCarol = 10003;
constexpr qint64 kErin = 10005;
constexpr qint64 kAliceRoom = 1024;
constexpr qint64 kErinRoom = 2048;
constexpr qint64 kStartMs = 1'750'000'000'000;

inline Json seed() {
    Json users = Json::array({testkit::seedUser(kAlice, QStringLiteral("alice")),
                              testkit::seedUser(kBob, QStringLiteral("bob")),
                              testkit::seedUser(kCarol, QStringLiteral("carol"), QStringLiteral("1,2,8")),
                              testkit::seedUser(kErin, QStringLiteral("erin"))});
    const double coins[] = {120.5, 0, 15, 0};
    for (size_t i = 0; i < users.size(); ++i) {
        users[i]["user"]["money"] = coins[i];
    }
    return Json{{"users", users}};
}

// The text a live operation failed with, "<ok>" when it succeeded.
template <typename T> QString failureOf(QCoro::Task<T> task) {
    TaskProbe<T> probe(std::move(task));
    if (!probe.waitDone()) {
        return QStringLiteral("<still running>");
    }
    if (!probe.failed()) {
        return QStringLiteral("<ok>");
    }
    try {
        std::rethrow_exception(probe.error());
    } catch (const LiveApiError& e) {
        return e.text();
    } catch (const std::exception& e) {
        return QStringLiteral("<not a LiveApiError: %1>").arg(QString::fromUtf8(e.what()));
    }
}

// Another user's own messaging client for the service's rooms, not signed in yet; `token` is the room-less
// token that `userId` signs in with.
struct RoomMessagingGuest {
    std::unique_ptr<WsRoomMessagingClient> client;
    QString token;
};
inline RoomMessagingGuest roomMessagingGuest(localsvc::LocalService& service, qint64 userId) {
    localsvc::RtcTokenDesk& tokens = service.rtcTokens();
    const quint16 port = service.port();
    return {std::make_unique<WsRoomMessagingClient>(tokens.appId(),
                                                    [port]() -> QCoro::Task<QUrl> {
                                                        co_return QUrl(
                                                            QStringLiteral("ws://127.0.0.1:%1/im").arg(port));
                                                    }),
            QString::fromStdString(tokens.issue(userId, QString())["token"].get<std::string>())};
}

// One request as the service opened it.
struct SeenRequest {
    QString path;
    QString query;
    Json body;
};

class Rig {
public:
    Rig()
        : m_fixture(std::make_unique<testkit::LocalServiceFixture>(seed(), options())) {}

    bool start() {
        if (!m_fixture->start()) {
            return false;
        }
        desk().seedDemo();
        service().setSealedRequestObserver([this](const localsvc::SealedRequest& r) {
            m_seen.append({r.path, r.query.toString(), r.body});
        });
        return true;
    }

    testkit::LocalServiceFixture& fixture() { return *m_fixture; }
    localsvc::LocalService& service() { return m_fixture->service(); }
    localsvc::LiveDesk& desk() { return service().live(); }
    ManualClock& clock() { return m_fixture->clock(); }
    // Signs in without forgetting the REST client's state, so one test may switch users.
    bool signIn(const QString& account) { return m_fixture->signIn(account, testkit::seedPassword(account)); }
    // As signIn, with the upload configuration too, so media addresses resolve.
    bool signInWithMedia(const QString& account) {
        testkit::LocalServiceFixture::SignInOptions withMedia;
        withMedia.withUploadConfig = true;
        return m_fixture->signIn(account, testkit::seedPassword(account), withMedia);
    }
    static QString route(const QString& path) { return testkit::LocalServiceFixture::route(path); }

    // The requests seen on `path`, oldest first.
    QList<SeenRequest> seen(const QString& path) const {
        QList<SeenRequest> matching;
        for (const SeenRequest& request : m_seen) {
            if (request.path == path) {
                matching.append(request);
            }
        }
        return matching;
    }

private:
    static testkit::LocalServiceFixture::Options options() {
        testkit::LocalServiceFixture::Options o;
        o.manualClockAtMs = kStartMs;
        return o;
    }

    std::unique_ptr<testkit::LocalServiceFixture> m_fixture;
    QList<SeenRequest> m_seen;
};

} // namespace liverig
