// A viewer in a busy live room. For a minute the room carries 10,000 chat lines, 1,000 gifts a second and
// 300 likes a second from other users. The load and the local service run in a child process, so only the
// viewer's own work counts: its session controller, the messaging client over the socket and the public
// screen, with the room's chat list shown as the room page shows it. Budgets: the viewer's UI thread busy at
// most 10 % of the wall time, the chat held at 200 lines, the like backlog at most 30, and the resident
// memory flat from 10 s to 60 s. Then 20 s at ten times those rates (1,667 lines and 10,000 gifts a second):
// the UI thread still within the 10 % and no repaint later than 100 ms after the one before. Each phase
// prints what the load was asked to send, what it sent and what the viewer received in it.

#include "live/live_api.h"
#include "live/live_entry_effects.h"
#include "live/live_gift_effects.h"
#include "live/live_im_service.h"
#include "live/live_room_controller.h"
#include "live/live_room_public_screen.h"
#include "live/live_wealth_registry.h"
#include "local_service/live_desk.h"
#include "local_service/local_service.h"
#include "local_service/room_messaging_server.h"
#include "support/live_loopback_world.h"
#include "support/load_process.h"
#include "support/local_service_fixture.h"
#include "support/process_usage.h"
#include "support/run_task.h"
#include "widgets/live/live_chat_list.h"

#include <QApplication>
#include <QElapsedTimer>
#include <QPainter>
#include <QProcess>
#include <QTimer>
#include <QWidget>

#include <nlohmann/json.hpp>

#include <cstdio>
#include <functional>
#include <random>
#include <string>

namespace {

using Json = nlohmann::ordered_json;

constexpr qint64 kHost = 10001;
constexpr qint64 kViewer = 10002;
constexpr qint64 kRoomId = 1024;
constexpr int kSeconds = 60;
constexpr int kLinesPerMinute = 10'000;
constexpr int kGiftsPerSecond = 1000;
constexpr int kLikesPerSecond = 300;
constexpr int kSenders = 500;
constexpr double kBusyBudget = 0.10;
constexpr int kChatHeld = 200;
constexpr qint64 kBacklogBudget = 30;
constexpr int kBurstFactor = 10;
constexpr int kBurstSeconds = 20;
constexpr qint64 kRepaintGapBudgetMs = 100;
// The load's work per 5 ms tick before it lets its loop write to the sockets.
constexpr qint64 kTickWorkMs = 3;

Json roomBenchSeed() {
    return Json{{"users", Json::array({testkit::seedUser(kHost, QStringLiteral("alice")),
                                       testkit::seedUser(kViewer, QStringLiteral("bob"))})}};
}

// ---- The load: the local service and the room's other users, in a process of their own.

class RoomLoad : public QObject {
public:
    explicit RoomLoad(localsvc::LocalService& service)
        : m_service(service)
        , m_random(11) {
        m_tick.setTimerType(Qt::PreciseTimer);
        connect(&m_tick, &QTimer::timeout, this, [this] { tick(); });
    }

    // One phase of `seconds` at `factor` times the room's rates.
    void start(int factor, int seconds) {
        m_factor = factor;
        m_seconds = seconds;
        m_giftBase += m_gifts;
        m_lines = m_gifts = m_likes = 0;
        m_clock.start();
        m_tick.start(5);
    }

private:
    QString senderId() { return QString::number(20'000 + qint64(m_random() % kSenders)); }

    void tick() {
        const qint64 elapsed = std::min<qint64>(m_clock.elapsed(), m_seconds * 1000LL);
        const qint64 dueLines = elapsed * kLinesPerMinute * m_factor / 60'000;
        const qint64 dueGifts = elapsed * kGiftsPerSecond * m_factor / 1000;
        const qint64 dueLikes = elapsed * kLikesPerSecond * m_factor / 1000;
        // A tick that sent everything due at once would keep the loop from writing to the sockets: what is
        // due is sent in turns for a bounded time, and the rest at the next tick.
        QElapsedTimer work;
        work.start();
        while ((m_lines < dueLines || m_gifts < dueGifts || m_likes < dueLikes) &&
               work.elapsed() < kTickWorkMs) {
            for (int i = 0; i < 16 && m_lines < dueLines; ++i) {
                sendLine();
            }
            for (int i = 0; i < 16 && m_gifts < dueGifts; ++i) {
                sendGift(elapsed);
            }
            for (int i = 0; i < 16 && m_likes < dueLikes; ++i) {
                sendLike();
            }
        }
        if (elapsed >= m_seconds * 1000LL) {
            // The phase ends on the clock; what could not be sent in it is not sent later.
            m_tick.stop();
            std::printf("done %lld %lld %lld %lld\n", static_cast<long long>(m_lines),
                        static_cast<long long>(m_gifts), static_cast<long long>(m_likes),
                        static_cast<long long>(m_totalLikes));
            std::fflush(stdout);
        }
    }

    void sendLine() {
        const QString sender = senderId();
        m_service.roomMessaging().inject(
            room(), sender, QStringLiteral("barrage"), QStringLiteral("第 %1 行弹幕").arg(m_lines),
            LiveImService::extendedDataOf(QStringLiteral("观众") + sender, std::nullopt,
                                          qint64(m_random() % 30)));
        ++m_lines;
    }

    void sendGift(qint64 elapsed) {
        const QString sender = senderId();
        const bool luxury = m_random() % 100 < 5;
        const qint64 count = 1 + qint64(m_random() % 3);
        // Half the senders send in bursts of two seconds.
        const QString combo = sender.toLongLong() % 2 == 0
                                  ? QStringLiteral("c%1_%2").arg(sender).arg(elapsed / 2000)
                                  : QString();
        m_service.roomMessaging().deliverRoomEvent(
            room(), QStringLiteral("live_gift"),
            Json{{"giftLogId", std::to_string(m_giftBase + m_gifts + 1)},
                 {"senderId", sender.toStdString()},
                 {"senderName", ("观众" + sender).toStdString()},
                 {"senderAvatar", ""},
                 {"giftId", 1 + qint64(m_random() % 5)},
                 {"giftName", luxury ? "城堡" : "玫瑰"},
                 {"giftIcon", ""},
                 {"giftType", luxury ? "luxury" : "normal"},
                 {"animationType", luxury ? "svga" : ""},
                 {"animationUrl", ""},
                 {"count", count},
                 {"comboId", combo.toStdString()},
                 {"senderLevel", qint64(m_random() % 30)},
                 {"levelUp", false}});
        ++m_gifts;
    }

    void sendLike() {
        const qint64 count = 1 + qint64(m_random() % 3);
        m_totalLikes += count;
        m_service.roomMessaging().deliverRoomEvent(
            room(), QStringLiteral("live_like"),
            Json{{"totalLikes", m_totalLikes}, {"senderId", senderId().toStdString()}, {"count", count}});
        ++m_likes;
    }

    static QString room() { return QStringLiteral("live_%1").arg(kRoomId); }

    localsvc::LocalService& m_service;
    std::mt19937 m_random;
    QTimer m_tick;
    QElapsedTimer m_clock;
    int m_factor = 1;
    int m_seconds = kSeconds;
    qint64 m_giftBase = 0;
    qint64 m_lines = 0;
    qint64 m_gifts = 0;
    qint64 m_likes = 0;
    qint64 m_totalLikes = 0;
};

// The child: serves, prints its port, starts the load on "go" and ends when its input closes.
int runLoad(int argc, char** argv) {
    QCoreApplication app(argc, argv);
    localsvc::LocalService service(localsvc::StateStore::fromJson(roomBenchSeed()));
    if (!service.listen()) {
        std::fprintf(stderr, "the local service did not listen\n");
        return 1;
    }
    service.live().seedDemo();
    RoomLoad load(service);
    return serveLoadCommands(app, service.port(), [&](const std::string& line) {
        if (line == "go") {
            load.start(1, kSeconds);
        } else if (line == "burst") {
            load.start(kBurstFactor, kBurstSeconds);
        }
    });
}

// ---- The viewer.

// Repainted every frame; the longest time between two of its paints is how long the UI thread kept the
// window from repainting.
class RepaintProbe : public QWidget {
public:
    RepaintProbe() {
        m_frames.setTimerType(Qt::PreciseTimer);
        QObject::connect(&m_frames, &QTimer::timeout, this, [this] { update(); });
        m_frames.start(16);
        m_clock.start();
    }
    // The longest gap since the last call.
    qint64 takeLongestGapMs() {
        const qint64 gap = std::max(m_longest, m_clock.elapsed() - m_last);
        m_longest = 0;
        return gap;
    }

protected:
    void paintEvent(QPaintEvent*) override {
        QPainter(this).fillRect(rect(), (++m_paints % 2) ? Qt::black : Qt::white);
        const qint64 now = m_clock.elapsed();
        m_longest = std::max(m_longest, now - m_last);
        m_last = now;
    }

private:
    QTimer m_frames;
    QElapsedTimer m_clock;
    qint64 m_last = 0;
    qint64 m_longest = 0;
    qint64 m_paints = 0;
};

struct PhaseFigures {
    double busyShare = -1;
    qint64 busyMs = 0;
    qint64 wallMs = 0;
    qint64 longestRepaintGapMs = 0;
};

struct ViewerFigures {
    double busyShare = -1;
    qint64 busyMs = 0;
    qint64 processMs = 0; // the viewer's process, every thread
    qint64 wallMs = 0;
    qint64 chatHeld = 0;
    qint64 maxBacklog = 0;
    qint64 rssAt10Kb = 0;
    qint64 rssAt60Kb = 0;
    qint64 linesIn = 0;
    qint64 eventsIn = 0;
    qint64 likeCount = 0;
    int giftsWaiting = 0;
    int luxuryQueued = 0;
    int entriesWaiting = 0;
    QString sent;
    PhaseFigures budgeted;
    PhaseFigures burst;
    QString burstSent;
    qint64 burstLinesIn = 0;
    qint64 burstEventsIn = 0;
};

// What the load is asked to send in `seconds` at `factor` times the rates: lines, gifts, likes.
QString askedOf(int factor, int seconds) {
    return QStringLiteral("%1 %2 %3")
        .arg(qint64(kLinesPerMinute) * factor * seconds / 60)
        .arg(qint64(kGiftsPerSecond) * factor * seconds)
        .arg(qint64(kLikesPerSecond) * factor * seconds);
}

// Runs the event loop for `ms` and measures the UI thread over it.
PhaseFigures measurePhase(qint64 ms, RepaintProbe& probe, const std::function<void(qint64)>& onProbe) {
    PhaseFigures f;
    QElapsedTimer wall;
    wall.start();
    const qint64 cpuStart = threadCpuNs();
    probe.takeLongestGapMs();
    QEventLoop loop;
    QTimer tick;
    QObject::connect(&tick, &QTimer::timeout, &loop, [&] {
        onProbe(wall.elapsed());
        if (wall.elapsed() >= ms) {
            loop.quit();
        }
    });
    tick.start(100);
    loop.exec();
    f.busyMs = (threadCpuNs() - cpuStart) / 1'000'000;
    f.wallMs = wall.elapsed();
    f.busyShare = double(f.busyMs) / double(f.wallMs);
    f.longestRepaintGapMs = probe.takeLongestGapMs();
    return f;
}

bool runViewer(const QString& program, ViewerFigures& out) {
    QProcess child;
    const QString origin = startLoadProcess(child, program);
    if (origin.isEmpty()) {
        return false;
    }

    testkit::LocalServiceFixture::Options options;
    options.externalOrigin = origin;
    testkit::LocalServiceFixture fixture(roomBenchSeed(), options);
    if (!fixture.start() || !fixture.signIn(QStringLiteral("alice"))) {
        return false;
    }
    runTask(LiveApi::start(QStringLiteral("{}"), QStringLiteral("热闹的直播间")));
    if (!fixture.signIn(QStringLiteral("bob"))) {
        return false;
    }

    LoopbackRtcNetwork network;
    LiveImService im;
    LiveWealthRegistry wealth;
    installLiveLoopbackWorld(network, im, [] { return new QObject(); });

    LiveRoomController* viewer = LiveRoomController::viewer({im, wealth}, kRoomId);
    runTask(viewer->enterAsViewer());
    if (viewer->phase() != LiveRoomPhase::living) {
        std::fprintf(stderr, "the viewer is not in a living room: %s\n",
                     qPrintable(viewer->errorText().value_or(QStringLiteral("the room is not living"))));
        return false;
    }

    QObject counting;
    QObject::connect(&im, &LiveImService::events, &counting, [&](const LiveImIncoming& item) {
        if (std::holds_alternative<LiveImChat>(item)) {
            ++out.linesIn;
        } else if (std::holds_alternative<LiveImServerEvent>(item)) {
            ++out.eventsIn;
        }
    });
    // The room page's chat list, told of every change as the page is.
    LiveChatList chatList(wealth);
    chatList.resize(360, 400);
    chatList.show();
    QObject::connect(viewer, &LiveRoomController::changed, &chatList,
                     [&] { chatList.setLines(viewer->chat()); });
    RepaintProbe probe;
    probe.resize(20, 20);
    probe.show();

    // A coarse sampler; its own cost counts against the viewer.
    QTimer sampler;
    QObject::connect(&sampler, &QTimer::timeout, &counting, [&] {
        out.maxBacklog = std::max(out.maxBacklog, viewer->publicScreen()->likeBacklog());
    });

    bool tenTaken = false;
    child.write("go\n");
    const qint64 processStart = processCpuNs();
    sampler.start(50);
    out.budgeted = measurePhase(kSeconds * 1000 + 500, probe, [&](qint64 elapsed) {
        if (!tenTaken && elapsed >= 10'000) {
            tenTaken = true;
            out.rssAt10Kb = residentKb();
        }
    });
    out.busyMs = out.budgeted.busyMs;
    out.processMs = (processCpuNs() - processStart) / 1'000'000;
    out.wallMs = out.budgeted.wallMs;
    out.rssAt60Kb = residentKb();
    sampler.stop();
    out.busyShare = double(out.busyMs) / double(out.wallMs);
    out.chatHeld = viewer->chat().size();
    out.likeCount = viewer->likeCount();
    out.giftsWaiting = viewer->giftEffects()->waitingCount();
    out.luxuryQueued = viewer->giftEffects()->luxuryQueued();
    out.entriesWaiting = viewer->entryEffects()->waitingCount();
    out.sent = readLoadLine(child, 10'000);

    const qint64 linesBefore = out.linesIn;
    const qint64 eventsBefore = out.eventsIn;
    child.write("burst\n");
    out.burst = measurePhase(kBurstSeconds * 1000 + 500, probe, [](qint64) {});
    out.burstSent = readLoadLine(child, 10'000);
    // What arrives later, while the room is left, is counted in neither phase.
    QObject::disconnect(&im, nullptr, &counting, nullptr);
    out.burstLinesIn = out.linesIn - linesBefore;
    out.burstEventsIn = out.eventsIn - eventsBefore;
    out.linesIn = linesBefore;
    out.eventsIn = eventsBefore;

    viewer->dispose();
    runTask(LiveRoomController::previousLeave());
    removeLiveLoopbackWorld(im);
    stopLoadProcess(child);
    return true;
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
    ViewerFigures f;
    if (!runViewer(QCoreApplication::applicationFilePath(), f)) {
        return 1;
    }
    std::printf("load asked (lines, gifts, likes): %s\n", qPrintable(askedOf(1, kSeconds)));
    std::printf("load sent (lines, gifts, likes, like total): %s\n", qPrintable(f.sent.mid(5)));
    std::printf("viewer received: %lld lines, %lld server events; like total %lld\n",
                static_cast<long long>(f.linesIn), static_cast<long long>(f.eventsIn),
                static_cast<long long>(f.likeCount));
    std::printf("effect queues at the end: %d gift banners waiting, %d full-screen effects queued, %d entry "
                "banners waiting\n",
                f.giftsWaiting, f.luxuryQueued, f.entriesWaiting);
    std::printf("UI thread busy %lld ms of %lld ms wall = %.2f %% (%s the %.0f %% budget)\n",
                static_cast<long long>(f.busyMs), static_cast<long long>(f.wallMs), f.busyShare * 100,
                f.busyShare <= kBusyBudget ? "within" : "OVER", kBusyBudget * 100);
    std::printf("longest repaint gap %lld ms (%s the %lld ms budget)\n",
                static_cast<long long>(f.budgeted.longestRepaintGapMs),
                f.budgeted.longestRepaintGapMs <= kRepaintGapBudgetMs ? "within" : "OVER",
                static_cast<long long>(kRepaintGapBudgetMs));
    std::printf("the viewer's process on all its threads: %lld ms\n", static_cast<long long>(f.processMs));
    std::printf("chat held %lld lines (%s)\n", static_cast<long long>(f.chatHeld),
                f.chatHeld == kChatHeld ? "as required" : "WRONG");
    std::printf("like backlog at most %lld (%s the budget of %lld)\n", static_cast<long long>(f.maxBacklog),
                f.maxBacklog <= kBacklogBudget ? "within" : "OVER", static_cast<long long>(kBacklogBudget));
    std::printf("resident memory %lld KB at 10 s, %lld KB at 60 s (%+lld KB)\n",
                static_cast<long long>(f.rssAt10Kb), static_cast<long long>(f.rssAt60Kb),
                static_cast<long long>(f.rssAt60Kb - f.rssAt10Kb));
    std::printf("10x for %d s, load asked (lines, gifts, likes): %s\n", kBurstSeconds,
                qPrintable(askedOf(kBurstFactor, kBurstSeconds)));
    std::printf("10x load sent (lines, gifts, likes, like total): %s\n", qPrintable(f.burstSent.mid(5)));
    std::printf("10x viewer received: %lld lines, %lld server events\n",
                static_cast<long long>(f.burstLinesIn), static_cast<long long>(f.burstEventsIn));
    std::printf("10x UI thread busy %lld ms of %lld ms wall = %.2f %% (%s the %.0f %% budget)\n",
                static_cast<long long>(f.burst.busyMs), static_cast<long long>(f.burst.wallMs),
                f.burst.busyShare * 100, f.burst.busyShare <= kBusyBudget ? "within" : "OVER",
                kBusyBudget * 100);
    std::printf("10x longest repaint gap %lld ms (%s the %lld ms budget)\n",
                static_cast<long long>(f.burst.longestRepaintGapMs),
                f.burst.longestRepaintGapMs <= kRepaintGapBudgetMs ? "within" : "OVER",
                static_cast<long long>(kRepaintGapBudgetMs));
    return 0;
}
