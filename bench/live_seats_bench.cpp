// A viewer in alice's room while its seats change for a minute, and the viewer list of a crowded room.
//
// For 60 s, 50 guests come on the mic and go again ("live_cohost_accept", "live_cohost_end", their streams
// published into and taken out of the engine room, four to five at a time), and alice fights four PK
// battles against erin's room (10 s battle, 3 s punishment, 2 s apart) whose scores change 50 times a
// second while a battle runs ("live_pk_score"). The viewer's seats are read on every change, as the layout
// does. Budgets: the UI thread busy at most 5 % of the wall time; never more than 4 seats, and never more
// than 4 canvases registered besides those still being made; no canvas left behind once the room settles;
// every battle's last score shown before its settlement.
//
// Then 10,000 quiet members join the room and the viewer asks `onlineMembers(100)`, first as a plain
// viewer, then as a room admin (who also reloads the muted list and the admins): the median of 9 calls,
// from the call to the answer, under 50 ms.
//
// The local service and the load run in a child process (this program with --load), so only the viewer's
// work counts; the publishing guests and hosts are loopback engines in the viewer's process, each sending
// tiny frames so that the stand-in for decoding costs next to nothing.

#include "live/live_api.h"
#include "live/live_im_service.h"
#include "live/live_wealth_registry.h"
#include "live/live_room_controller.h"
#include "live/live_stream_view_manager.h"
#include "local_service/live_desk.h"
#include "local_service/local_service.h"
#include "local_service/room_messaging_server.h"
#include "support/loopback_rtc_engine.h"
#include "support/live_loopback_world.h"
#include "support/load_process.h"
#include "support/local_service_fixture.h"
#include "support/process_usage.h"
#include "support/run_task.h"
#include "utils/async/spawn_detached.h"

#include <QApplication>
#include <QElapsedTimer>
#include <QHash>
#include <QPointer>
#include <QProcess>
#include <QSet>
#include <QTimer>

#include <nlohmann/json.hpp>

#include <algorithm>
#include <cstdio>
#include <functional>
#include <map>
#include <memory>
#include <random>
#include <string>
#include <vector>

namespace {

using Json = nlohmann::ordered_json;

constexpr qint64 kHost = 10001;     // alice
constexpr qint64 kViewer = 10002;   // bob
constexpr qint64 kOpponent = 10005; // erin
constexpr qint64 kRoomId = 1024;
constexpr qint64 kOpponentRoomId = 2048;
constexpr int kSeconds = 60;
constexpr int kGuests = 50;
constexpr qint64 kFirstGuest = 30'001;
constexpr qint64 kGuestEveryMs = 1100;
constexpr qint64 kGuestStayMs = 5000;
constexpr int kBattles = 4;
constexpr int kFightSeconds = 10;
constexpr int kPunishSeconds = 3;
constexpr qint64 kBattleEveryMs = 15'000;
constexpr int kScoresPerSecond = 50;
constexpr int kCrowd = 10'000;
constexpr qint64 kFirstCrowdMember = 40'001;
constexpr int kMemberRuns = 9;
constexpr int kMemberCount = 100;
constexpr double kBusyBudget = 0.05;
constexpr int kSeatBudget = 4;
constexpr double kMembersBudgetMs = 50.0;

QString roomNoOf(qint64 roomId) {
    return QStringLiteral("live_%1").arg(roomId);
}

QString hostStreamOf(qint64 roomId, qint64 hostId) {
    return QStringLiteral("live_%1_%2").arg(roomId).arg(hostId);
}

Json seatsBenchSeed() {
    return Json{{"users", Json::array({testkit::seedUser(kHost, QStringLiteral("alice")),
                                       testkit::seedUser(kViewer, QStringLiteral("bob")),
                                       testkit::seedUser(kOpponent, QStringLiteral("erin"))})}};
}

// ---- The load: the local service, the guests' comings and goings and the battles, in a process of its own.

class SeatsLoad : public QObject {
public:
    explicit SeatsLoad(localsvc::LocalService& service)
        : m_service(service)
        , m_random(17) {
        m_tick.setTimerType(Qt::PreciseTimer);
        connect(&m_tick, &QTimer::timeout, this, [this] { tick(); });
    }

    void start() {
        m_clock.start();
        m_tick.start(5);
    }

private:
    static qint64 guestOnAt(int guest) { return 300 + guest * kGuestEveryMs; }
    static qint64 guestId(int guest) { return kFirstGuest + guest; }
    static QString guestStream(int guest) {
        return QStringLiteral("live_%1_co_%2").arg(kRoomId).arg(guestId(guest));
    }

    static void say(const QString& line) {
        std::printf("%s\n", qPrintable(line));
        std::fflush(stdout);
    }

    // As the desk announces an accepted request; the guest then publishes (the viewer's side does that).
    void acceptGuest(int guest) {
        const QString name = QStringLiteral("嘉宾%1").arg(guest + 1);
        m_service.roomMessaging().deliverRoomEvent(roomNoOf(kRoomId), QStringLiteral("live_cohost_accept"),
                                                   Json{{"coHostId", 900 + guest},
                                                        {"playerId", guestId(guest)},
                                                        {"status", 2},
                                                        {"nickName", name.toStdString()},
                                                        {"avatar", nullptr},
                                                        {"streamId", guestStream(guest).toStdString()},
                                                        {"targetId", guestId(guest)}});
        say(QStringLiteral("on %1 %2").arg(guestStream(guest)).arg(guestId(guest)));
    }

    void endGuest(int guest) {
        m_service.roomMessaging().deliverRoomEvent(roomNoOf(kRoomId), QStringLiteral("live_cohost_end"),
                                                   Json{{"targetId", guestId(guest)}, {"reason", "leave"}});
        say(QStringLiteral("off %1").arg(guestStream(guest)));
    }

    void tick() {
        const qint64 elapsed = std::min<qint64>(m_clock.elapsed(), kSeconds * 1000);
        while (m_guestsOn < kGuests && elapsed >= guestOnAt(m_guestsOn)) {
            acceptGuest(m_guestsOn++);
        }
        while (m_guestsOff < m_guestsOn && elapsed >= guestOnAt(m_guestsOff) + kGuestStayMs) {
            endGuest(m_guestsOff++);
        }
        localsvc::LiveDesk& desk = m_service.live();
        // A start is retried while the previous battle's punishment has not quite ended on the desk's timers.
        if (m_battles < kBattles && elapsed >= 1000 + m_battles * kBattleEveryMs) {
            if (desk.startPk(kRoomId, kOpponentRoomId) != 0) {
                ++m_battles;
                m_battleStartMs = elapsed;
                m_battleScores = 0;
            }
        }
        if (m_battles > 0) {
            const qint64 inBattle = std::min<qint64>(elapsed - m_battleStartMs, kFightSeconds * 1000);
            for (const qint64 due = inBattle * kScoresPerSecond / 1000; m_battleScores < due;
                 ++m_battleScores) {
                // Outside a running battle (its end on the desk's timer came first) this counts nothing.
                desk.addPkScore(m_random() % 2 == 0 ? kRoomId : kOpponentRoomId,
                                100 + qint64(m_random() % 900));
            }
        }
        if (elapsed >= kSeconds * 1000) {
            m_tick.stop();
            // The scores the desk announced: a request after a battle's end on the desk's timer counts none.
            const auto& events = desk.outbox();
            const auto scores = std::count_if(events.begin(), events.end(), [](const auto& event) {
                return event.roomId == kRoomId && event.type == u"live_pk_score";
            });
            say(QStringLiteral("done %1 %2 %3 %4")
                    .arg(m_guestsOn)
                    .arg(m_guestsOff)
                    .arg(m_battles)
                    .arg(scores));
        }
    }

    localsvc::LocalService& m_service;
    std::mt19937 m_random;
    QTimer m_tick;
    QElapsedTimer m_clock;
    int m_guestsOn = 0;
    int m_guestsOff = 0;
    int m_battles = 0;
    qint64 m_battleStartMs = 0;
    qint64 m_battleScores = 0;
};

// The child: serves, prints its port, and then answers its input: "go" starts the load, "crowd" seats the
// quiet members, "admin" makes bob a room admin; it ends when its input closes.
int runLoad(int argc, char** argv) {
    QCoreApplication app(argc, argv);
    localsvc::LocalService service(localsvc::StateStore::fromJson(seatsBenchSeed()));
    if (!service.listen()) {
        std::fprintf(stderr, "the local service did not listen\n");
        return 1;
    }
    service.live().seedDemo();
    // Both hosts live through the whole run without heartbeats of their own.
    service.live().setHeartbeatSeconds(600);
    service.live().setPkSeconds(30, kFightSeconds, kPunishSeconds);
    SeatsLoad load(service);
    return serveLoadCommands(app, service.port(), [&](const std::string& line) {
        if (line == "go") {
            load.start();
        } else if (line == "crowd") {
            // The host among the first, where the viewer list must leave her out.
            service.roomMessaging().seatQuietMembers(roomNoOf(kRoomId), 1, kHost);
            service.roomMessaging().seatQuietMembers(roomNoOf(kRoomId), kCrowd - 1, kFirstCrowdMember);
            std::printf("crowd %lld\n",
                        static_cast<long long>(service.roomMessaging().membersOf(roomNoOf(kRoomId)).size()));
            std::fflush(stdout);
        } else if (line == "admin") {
            if (localsvc::LiveDesk::Room* room = service.live().room(kRoomId)) {
                room->admins.insert(kViewer);
            }
            service.live().postEvent(kRoomId, QStringLiteral("live_room_admin_add"),
                                     Json{{"targetId", kViewer}});
            std::printf("admin\n");
            std::fflush(stdout);
        }
    });
}

// ---- The viewer.

// The publishers of the engine room: both hosts and the guests on the mic, loopback engines beside the
// viewer's own.
class Publishers {
public:
    explicit Publishers(LoopbackRtcNetwork& network)
        : m_network(network) {}

    void publish(const QString& roomNo, const QString& userId, const QString& streamId) {
        auto engine = std::make_unique<LoopbackRtcEngine>(m_network);
        spawnDetached(engine.get(),
                      start(QPointer<LoopbackRtcEngine>(engine.get()), roomNo, userId, streamId),
                      QStringLiteral("[SeatsBench]"));
        m_engines[streamId] = std::move(engine);
    }

    // The guest stops publishing and leaves the engine room; its engine stays until the end.
    void unpublish(const QString& streamId) {
        const auto found = m_engines.find(streamId);
        if (found != m_engines.end()) {
            spawnDetached(found->second.get(), stop(QPointer<LoopbackRtcEngine>(found->second.get())),
                          QStringLiteral("[SeatsBench]"));
        }
    }

    void clear() { m_engines.clear(); }

private:
    static QCoro::Task<> start(QPointer<LoopbackRtcEngine> engine, QString roomNo, QString userId,
                               QString streamId) {
        // Each call is a task of its own before it is awaited: no temporaries inside the co_await.
        QCoro::Task<> creating =
            engine->createEngine(RtcEngineProfile{1, RtcScenario::Broadcast, QString(), false});
        co_await std::move(creating);
        if (!engine) {
            co_return;
        }
        RtcVideoConfig tiny;
        tiny.captureWidth = tiny.encodeWidth = 32;
        tiny.captureHeight = tiny.encodeHeight = 18;
        QCoro::Task<> configuring = engine->setVideoConfig(tiny);
        co_await std::move(configuring);
        if (!engine) {
            co_return;
        }
        QCoro::Task<RtcLoginResult> login =
            engine->loginRoom(roomNo, RtcUser{userId, userId}, RtcRoomConfig{});
        co_await std::move(login);
        if (!engine) {
            co_return;
        }
        QCoro::Task<> publishing = engine->startPublishingStream(streamId);
        co_await std::move(publishing);
    }

    static QCoro::Task<> stop(QPointer<LoopbackRtcEngine> engine) {
        QCoro::Task<> stopping = engine->stopPublishingStream();
        co_await std::move(stopping);
        if (engine && engine->roomId()) {
            QCoro::Task<> leaving = engine->logoutRoom(*engine->roomId());
            co_await std::move(leaving);
        }
    }

    LoopbackRtcNetwork& m_network;
    std::map<QString, std::unique_ptr<LoopbackRtcEngine>> m_engines;
};

struct SeatFigures {
    qint64 busyMs = 0;
    qint64 processMs = 0; // the viewer's process, every thread
    qint64 wallMs = 0;
    double busyShare = -1;
    int maxSeats = 0;
    int maxRegistered = 0;
    int maxSettledRegistered = 0; // registered canvases besides the pending ones
    int maxAliveViews = 0;
    int finalRegistered = 0;
    int finalAliveViews = 0;
    int finalSeats = 0;
    qint64 changes = 0;
    qint64 acceptsIn = 0;
    qint64 endsIn = 0;
    qint64 scoresIn = 0;
    int battlesSettled = 0;
    int battlesWithLastScore = 0;
    QString sent;
};

struct MemberFigures {
    bool measured = false;
    QString failure;
    double medianMs = -1;
    double worstMs = -1;
    int answered = 0;
    bool hostListed = false;
};

// Runs the event loop until `done` holds or `timeoutMs` passed; whether it held.
bool pumpUntil(const std::function<bool()>& done, int timeoutMs) {
    QElapsedTimer waited;
    waited.start();
    while (!done()) {
        if (waited.elapsed() >= timeoutMs) {
            return false;
        }
        QEventLoop loop;
        QTimer::singleShot(10, &loop, &QEventLoop::quit);
        loop.exec();
    }
    return true;
}

MemberFigures measureMembers(LiveRoomController* viewer) {
    MemberFigures out;
    std::vector<double> times;
    for (int run = 0; run < kMemberRuns; ++run) {
        QElapsedTimer timer;
        timer.start();
        std::vector<RoomMember> members;
        try {
            members = runTask(viewer->onlineMembers(kMemberCount));
        } catch (const std::exception& e) {
            out.failure = QString::fromUtf8(e.what());
            return out;
        }
        times.push_back(double(timer.nsecsElapsed()) / 1e6);
        out.answered = int(members.size());
        for (const RoomMember& member : members) {
            out.hostListed = out.hostListed || member.userId == QString::number(kHost);
        }
    }
    std::sort(times.begin(), times.end());
    out.measured = true;
    out.medianMs = times[times.size() / 2];
    out.worstMs = times.back();
    return out;
}

struct ViewerRun {
    SeatFigures seats;
    MemberFigures asViewer;
    MemberFigures asAdmin;
    QString adminProblem;
};

bool runViewer(const QString& program, ViewerRun& out) {
    QProcess child;
    const QString origin = startLoadProcess(child, program);
    if (origin.isEmpty()) {
        return false;
    }

    testkit::LocalServiceFixture::Options options;
    options.externalOrigin = origin;
    testkit::LocalServiceFixture fixture(seatsBenchSeed(), options);
    if (!fixture.start() || !fixture.signIn(QStringLiteral("alice"))) {
        return false;
    }
    runTask(LiveApi::start(QStringLiteral("{}"), QStringLiteral("连麦和 PK")));
    if (!fixture.signIn(QStringLiteral("erin"))) {
        return false;
    }
    runTask(LiveApi::start(QStringLiteral("{}"), QStringLiteral("对手的直播间")));
    if (!fixture.signIn(QStringLiteral("bob"))) {
        return false;
    }

    // Every canvas view made, counted while it lives.
    int aliveViews = 0;
    SeatFigures& f = out.seats;
    LoopbackRtcNetwork network;
    LiveImService im;
    LiveWealthRegistry wealth;
    installLiveLoopbackWorld(network, im, [&] {
        auto* view = new QObject();
        ++aliveViews;
        f.maxAliveViews = std::max(f.maxAliveViews, aliveViews);
        QObject::connect(view, &QObject::destroyed, [&aliveViews] { --aliveViews; });
        return view;
    });

    Publishers publishers(network);
    publishers.publish(roomNoOf(kRoomId), QString::number(kHost), hostStreamOf(kRoomId, kHost));
    publishers.publish(roomNoOf(kOpponentRoomId), QString::number(kOpponent),
                       hostStreamOf(kOpponentRoomId, kOpponent));

    LiveRoomController* viewer = LiveRoomController::viewer({im, wealth}, kRoomId);
    runTask(viewer->enterAsViewer());
    if (viewer->phase() != LiveRoomPhase::living || !viewer->views()) {
        std::fprintf(stderr, "the viewer is not in a living room: %s\n",
                     qPrintable(viewer->errorText().value_or(QStringLiteral("the room is not living"))));
        return false;
    }
    LiveStreamViewManager* views = viewer->views();

    QObject counting;
    const auto sampleCanvases = [&] {
        const int registered = int(views->streamIds().size());
        f.maxRegistered = std::max(f.maxRegistered, registered);
        f.maxSettledRegistered = std::max(f.maxSettledRegistered, registered - views->pendingCount());
    };
    QObject::connect(views, &LiveStreamViewManager::changed, &counting, sampleCanvases);
    // What the layout does on every change: read the seats. The last scores of each battle are kept to be
    // compared with its settlement.
    std::map<qint64, std::pair<double, double>> battleScores;
    QSet<qint64> settled;
    QObject::connect(viewer, &LiveRoomController::changed, &counting, [&] {
        ++f.changes;
        const QList<LiveStreamSeat> seats = viewer->seats();
        f.maxSeats = std::max(f.maxSeats, int(seats.size()));
        sampleCanvases();
        const std::optional<LivePk>& pk = viewer->pk();
        if (pk && pk->status == 2) {
            battleScores[pk->pkId] = {pk->inviter.score, pk->invitee.score};
        } else if (pk && pk->status == 3 && !settled.contains(pk->pkId)) {
            settled.insert(pk->pkId);
            ++f.battlesSettled;
            const auto last = battleScores.find(pk->pkId);
            if (last != battleScores.end() && last->second.first == pk->inviter.score &&
                last->second.second == pk->invitee.score) {
                ++f.battlesWithLastScore;
            }
        }
    });
    QObject::connect(&im, &LiveImService::events, &counting,
                     [&](const LiveImIncoming& item) {
                         if (const auto* server = std::get_if<LiveImServerEvent>(&item)) {
                             const QString& type = server->event.type();
                             f.acceptsIn += type == u"live_cohost_accept" ? 1 : 0;
                             f.endsIn += type == u"live_cohost_end" ? 1 : 0;
                             f.scoresIn += type == u"live_pk_score" ? 1 : 0;
                         }
                     });
    // The child's lines: guests publishing and leaving, and its answers.
    QStringList answers;
    QObject::connect(&child, &QProcess::readyReadStandardOutput, &counting, [&] {
        while (child.canReadLine()) {
            const QStringList words = QString::fromUtf8(child.readLine()).trimmed().split(u' ');
            if (words.value(0) == u"on" && words.size() == 3) {
                publishers.publish(roomNoOf(kRoomId), words[2], words[1]);
            } else if (words.value(0) == u"off" && words.size() == 2) {
                publishers.unpublish(words[1]);
            } else {
                answers.append(words.join(u' '));
            }
        }
    });

    QElapsedTimer wall;
    child.write("go\n");
    wall.start();
    const qint64 cpuStart = threadCpuNs();
    const qint64 processStart = processCpuNs();
    QEventLoop loop;
    QTimer::singleShot(kSeconds * 1000 + 1000, &loop, &QEventLoop::quit);
    loop.exec();
    f.busyMs = (threadCpuNs() - cpuStart) / 1'000'000;
    f.processMs = (processCpuNs() - processStart) / 1'000'000;
    f.wallMs = wall.elapsed();
    f.busyShare = double(f.busyMs) / double(f.wallMs);
    pumpUntil([&] { return views->pendingCount() == 0 && aliveViews == int(views->streamIds().size()); },
              3000);
    f.finalRegistered = int(views->streamIds().size());
    f.finalAliveViews = aliveViews;
    f.finalSeats = int(viewer->seats().size());
    const auto sentLine = std::find_if(answers.begin(), answers.end(),
                                       [](const QString& line) { return line.startsWith(u"done "); });
    f.sent = sentLine == answers.end() ? QString() : sentLine->mid(5);

    // The viewer list of a crowded room.
    child.write("crowd\n");
    if (!pumpUntil([&] { return !answers.filter(QStringLiteral("crowd ")).isEmpty(); }, 10'000)) {
        std::fprintf(stderr, "the crowd did not come\n");
        return false;
    }
    std::printf("%s members in the room\n",
                qPrintable(answers.filter(QStringLiteral("crowd ")).first().mid(6)));
    out.asViewer = measureMembers(viewer);
    child.write("admin\n");
    if (pumpUntil([&] { return viewer->detail() && viewer->detail()->myRole == LiveRole::roomAdmin; },
                  5000)) {
        out.asAdmin = measureMembers(viewer);
    } else {
        out.adminProblem = QStringLiteral("the viewer did not become a room admin");
    }

    QObject::disconnect(&child, nullptr, &counting, nullptr);
    viewer->dispose();
    runTask(LiveRoomController::previousLeave());
    publishers.clear();
    removeLiveLoopbackWorld(im);
    stopLoadProcess(child);
    return true;
}

const char* verdict(bool ok) {
    return ok ? "within" : "OVER";
}

} // namespace

int main(int argc, char** argv) {
    if (argc > 1 && std::string(argv[1]) == "--load") {
        return runLoad(argc, argv);
    }
    if (qEnvironmentVariableIsEmpty("QT_QPA_PLATFORM")) {
        qputenv("QT_QPA_PLATFORM", "offscreen");
    }
    QApplication app(argc, argv);
    ViewerRun run;
    if (!runViewer(QCoreApplication::applicationFilePath(), run)) {
        return 1;
    }
    const SeatFigures& f = run.seats;
    bool ok = true;
    std::printf("load sent (guests on, guests off, battles, PK scores): %s\n", qPrintable(f.sent));
    std::printf(
        "viewer received: %lld co-host acceptances, %lld co-host ends, %lld PK scores; %lld changes\n",
        static_cast<long long>(f.acceptsIn), static_cast<long long>(f.endsIn),
        static_cast<long long>(f.scoresIn), static_cast<long long>(f.changes));
    const qint64 scoresSent = f.sent.split(u' ').value(3).toLongLong();
    const bool nothingLost = f.acceptsIn == kGuests && f.endsIn == kGuests && f.scoresIn == scoresSent;
    ok = ok && nothingLost;
    if (!nothingLost) {
        std::printf("events LOST: %d co-host acceptances and ends each and %lld PK scores were sent\n",
                    kGuests, static_cast<long long>(scoresSent));
    }
    const bool busyOk = f.busyShare <= kBusyBudget;
    ok = ok && busyOk;
    std::printf("UI thread busy %lld ms of %lld ms wall = %.2f %% (%s the %.0f %% budget)\n",
                static_cast<long long>(f.busyMs), static_cast<long long>(f.wallMs), f.busyShare * 100,
                verdict(busyOk), kBusyBudget * 100);
    // Four seats must have been shown at some point, or the canvas bound was never tried.
    std::printf("the viewer's process on all its threads: %lld ms\n", static_cast<long long>(f.processMs));
    const bool seatsOk = f.maxSeats == kSeatBudget;
    const bool canvasesOk = f.maxSettledRegistered <= kSeatBudget;
    const bool settledOk = f.finalAliveViews == f.finalRegistered && f.finalRegistered == f.finalSeats;
    ok = ok && seatsOk && canvasesOk && settledOk;
    std::printf("seats at most %d (%s)\n", f.maxSeats,
                f.maxSeats > kSeatBudget ? "OVER 4"
                : seatsOk                ? "within 4, and filled"
                                         : "NEVER FILLED");
    std::printf("canvases registered at most %d, besides those being made at most %d (%s %d); views alive at "
                "most %d\n",
                f.maxRegistered, f.maxSettledRegistered, verdict(canvasesOk), kSeatBudget, f.maxAliveViews);
    std::printf("settled at the end: %d seats, %d canvases registered, %d views alive (%s)\n", f.finalSeats,
                f.finalRegistered, f.finalAliveViews, settledOk ? "matching" : "MISMATCH");
    const bool scoresOk = f.battlesSettled == kBattles && f.battlesWithLastScore == f.battlesSettled;
    ok = ok && scoresOk;
    std::printf("battles settled %d of %d, the last score shown before the settlement in %d (%s)\n",
                f.battlesSettled, kBattles, f.battlesWithLastScore, scoresOk ? "as required" : "WRONG");
    const auto reportMembers = [&](const char* who, const MemberFigures& m) {
        if (!m.failure.isEmpty()) {
            ok = false;
            std::printf("onlineMembers(%d) %s FAILED: %s\n", kMemberCount, who, qPrintable(m.failure));
            return;
        }
        const bool within = m.medianMs < kMembersBudgetMs && !m.hostListed;
        ok = ok && within;
        std::printf(
            "onlineMembers(%d) %s: median %.2f ms, worst %.2f ms of %d calls (%s %.0f ms); %d members "
            "answered, host %s\n",
            kMemberCount, who, m.medianMs, m.worstMs, kMemberRuns, verdict(m.medianMs < kMembersBudgetMs),
            kMembersBudgetMs, m.answered, m.hostListed ? "LISTED" : "not listed");
    };
    reportMembers("as a plain viewer", run.asViewer);
    if (run.asAdmin.measured) {
        reportMembers("as a room admin", run.asAdmin);
    } else {
        ok = false;
        std::printf("onlineMembers as a room admin not measured: %s\n", qPrintable(run.adminProblem));
    }
    return ok ? 0 : 1;
}
