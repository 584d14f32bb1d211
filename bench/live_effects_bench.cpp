// The live room's effect queue and chat under load. Budgets: a minute of 1,000 gifts a second (200 senders,
// bursts, 5 % luxury) costs the UI thread at most 2 % of that minute, and the memory it holds stays flat
// after the first 10 s; 10,000 chat lines sent evenly over a minute through the local service reach the
// real messaging client all, once each, and cost the receiver's UI thread at most 2 % of that minute (the
// sender and the service run on a thread of their own, so the figure is the receiver's CPU time alone).

#include "live/live_gift_effects.h"
#include "live/live_im_service.h"
#include "local_service/live_desk.h"
#include "local_service/local_service.h"
#include "local_service/rtc_token_desk.h"
#include "platform/room_messaging/ws_room_messaging_client.h"
#include "support/process_usage.h"
#include "support/run_task.h"
#include "utils/async/manual_clock.h"

#include <benchmark/benchmark.h>

#include <QCoreApplication>
#include <QElapsedTimer>
#include <QSet>
#include <QThread>
#include <QTimer>

#include <atomic>
#include <cstdio>
#include <future>
#include <random>

namespace {

constexpr int kGiftsPerSecond = 1000;
constexpr int kSeconds = 60;
constexpr int kSenders = 200;
constexpr int kLines = 10'000;
constexpr double kBudgetShare = 0.02;
constexpr qint64 kMinuteMs = 60'000;

double g_giftShare = -1;
qint64 g_giftGrowthKb = -1;
double g_lineShare = -1;
int g_linesLost = -1;
int g_linesTwice = -1;

LiveGiftEvent stormGift(std::mt19937& random, qint64 serial, qint64 second) {
    const int sender = int(random() % kSenders);
    LiveGiftEvent e;
    e.giftLogId = QString::number(serial);
    e.senderId = QString::number(20000 + sender);
    e.senderName = QStringLiteral("观众") + e.senderId;
    e.gift.id = 1 + qint64(random() % 5);
    e.gift.name = QStringLiteral("礼物");
    const bool luxury = random() % 100 < 5;
    e.gift.giftType = luxury ? QStringLiteral("luxury") : QStringLiteral("normal");
    // Half the senders send in bursts that last two seconds.
    if (sender % 2 == 0) {
        e.comboId = QStringLiteral("c%1_%2").arg(sender).arg(second / 2);
    }
    return e;
}

void BM_GiftStorm(benchmark::State& state) {
    for (auto _ : state) {
        ScopedManualClock clock;
        LiveGiftEffects effects;
        std::mt19937 random(7);
        qint64 serial = 0;
        qint64 busyNs = 0;
        qint64 atTenSeconds = 0;
        QElapsedTimer timer;
        for (qint64 second = 0; second < kSeconds; ++second) {
            for (int i = 0; i < kGiftsPerSecond; ++i) {
                const LiveGiftEvent gift = stormGift(random, ++serial, second);
                timer.start();
                effects.add(gift);
                clock->advance(1000 / kGiftsPerSecond);
                busyNs += timer.nsecsElapsed();
            }
            // The full-screen layer ends an effect every 3 s.
            if (second % 3 == 2 && effects.currentLuxury()) {
                timer.start();
                effects.finishLuxury(effects.currentLuxury()->sequence);
                busyNs += timer.nsecsElapsed();
            }
            if (second == 9) {
                atTenSeconds = residentKb();
            }
        }
        g_giftShare = double(busyNs) / 1e6 / double(kMinuteMs);
        g_giftGrowthKb = residentKb() - atTenSeconds;
        state.counters["waiting"] = effects.waitingCount();
        state.counters["luxury_queued"] = effects.luxuryQueued();
        state.counters["busy_ms"] = double(busyNs) / 1e6;
    }
}

// The service and the sending viewer, on a thread of their own so that the UI thread's time is the
// receiver's alone. Sends kLines lines evenly over a minute once told to go, then serves until told to stop.
class LinesSenderThread : public QThread {
public:
    struct Ready {
        bool ok = false;
        quint16 port = 0;
        qint64 appId = 0;
        QString receiverToken;
    };

    std::future<Ready> ready() { return m_ready.get_future(); }
    void go() { m_go.set_value(); }
    void finish() { m_stop = true; }
    int sendFailures() const { return m_failures; }

protected:
    void run() override {
        localsvc::LocalService service;
        if (!service.listen()) {
            m_ready.set_value({});
            return;
        }
        service.live().seedDemo();
        const quint16 port = service.port();
        const qint64 appId = service.rtcTokens().appId();
        const auto tokenOf = [&](qint64 user) {
            return QString::fromStdString(
                service.rtcTokens().issue(user, QString())["token"].get<std::string>());
        };
        const QString room = QStringLiteral("live_1024");
        const QString senderToken = tokenOf(10002);
        std::future<void> go = m_go.get_future();
        m_ready.set_value({true, port, appId, tokenOf(10001)});
        // The receiver logs in and enters through this thread's service: serve it until it says go.
        while (go.wait_for(std::chrono::seconds(0)) != std::future_status::ready) {
            QCoreApplication::processEvents(QEventLoop::AllEvents, 5);
            QThread::msleep(1);
        }
        WsRoomMessagingClient sender(appId, [port]() -> QCoro::Task<QUrl> {
            co_return QUrl(QStringLiteral("ws://127.0.0.1:%1/im").arg(port));
        });
        try {
            runTask(sender.login(QStringLiteral("10002"), QStringLiteral("bob"), senderToken));
            runTask(sender.enterRoom(room, QString()));
        } catch (const std::exception&) {
            m_failures = kLines;
            return;
        }
        const QString extendedData = LiveImService::extendedDataOf(QStringLiteral("bob"), std::nullopt, 5);
        QElapsedTimer clock;
        clock.start();
        for (int i = 0; i < kLines; ++i) {
            const qint64 due = qint64(i) * kMinuteMs / kLines;
            if (const qint64 wait = due - clock.elapsed(); wait > 0) {
                QEventLoop pause;
                QTimer::singleShot(std::chrono::milliseconds(wait), Qt::PreciseTimer, &pause,
                                   &QEventLoop::quit);
                pause.exec();
            }
            RoomMessage line;
            line.text = QStringLiteral("第 %1 行").arg(i);
            line.extendedData = extendedData;
            try {
                runTask(sender.sendMessage(line, room));
            } catch (const std::exception&) {
                ++m_failures;
            }
        }
        while (!m_stop) {
            QCoreApplication::processEvents(QEventLoop::AllEvents, 5);
            QThread::msleep(1);
        }
    }

private:
    std::promise<Ready> m_ready;
    std::promise<void> m_go;
    std::atomic<bool> m_stop = false;
    std::atomic<int> m_failures = 0;
};

void BM_LinesThroughRealClient(benchmark::State& state) {
    for (auto _ : state) {
        LinesSenderThread senderThread;
        std::future<LinesSenderThread::Ready> ready = senderThread.ready();
        senderThread.start();
        const LinesSenderThread::Ready service = ready.get();
        if (!service.ok) {
            senderThread.wait();
            state.SkipWithError("the local service did not listen");
            break;
        }
        const quint16 port = service.port;
        const QString room = QStringLiteral("live_1024");

        LiveImService im;
        im.setClientFactory([port](qint64 id) {
            return std::make_unique<WsRoomMessagingClient>(id, [port]() -> QCoro::Task<QUrl> {
                co_return QUrl(QStringLiteral("ws://127.0.0.1:%1/im").arg(port));
            });
        });
        QSet<QString> seen;
        int received = 0;
        QEventLoop receiving;
        QObject::connect(&im, &LiveImService::events, &receiving, [&](const LiveImIncoming& item) {
            if (const auto* chat = std::get_if<LiveImChat>(&item)) {
                ++received;
                seen.insert(chat->message.id);
                if (received >= kLines) {
                    receiving.quit();
                }
            }
        });
        runTask(im.ensureLogin(service.appId, std::nullopt, service.receiverToken, QStringLiteral("10001"),
                               QStringLiteral("alice")));
        runTask(im.enterRoom(room, QString()));

        // From here on the UI thread only receives, sleeping in its event loop between lines as the
        // application's would: its CPU time over the minute is the receiver's share.
        QTimer::singleShot(kMinuteMs + 30'000, &receiving, &QEventLoop::quit);
        QElapsedTimer wall;
        wall.start();
        const qint64 cpuBefore = threadCpuNs();
        senderThread.go();
        receiving.exec();
        const qint64 receiverNs = threadCpuNs() - cpuBefore;
        const qint64 wallMs = wall.elapsed();
        im.resetForTests();
        senderThread.finish();
        senderThread.wait();

        g_lineShare = double(receiverNs) / 1e6 / double(kMinuteMs);
        g_linesLost = kLines - int(seen.size());
        g_linesTwice = received - int(seen.size());
        state.counters["received"] = received;
        state.counters["send_failures"] = senderThread.sendFailures();
        state.counters["receiver_cpu_ms"] = double(receiverNs) / 1e6;
        state.counters["wall_ms"] = double(wallMs);
    }
}

BENCHMARK(BM_GiftStorm)->Iterations(1)->Unit(benchmark::kMillisecond);
BENCHMARK(BM_LinesThroughRealClient)->Iterations(1)->Unit(benchmark::kMillisecond);

void printSummary() {
    if (g_giftShare >= 0) {
        std::printf(
            "gift storm: UI thread %.2f %% of the minute (%s the 2 %% budget); memory %+lld KB from 10 s "
            "to 60 s\n",
            g_giftShare * 100, g_giftShare <= kBudgetShare ? "within" : "OVER",
            static_cast<long long>(g_giftGrowthKb));
    }
    if (g_lineShare >= 0) {
        std::printf("10,000 lines over a minute: %d lost, %d twice; the receiver's UI thread %.2f %% of the "
                    "minute (%s "
                    "the 2 %% budget)\n",
                    g_linesLost, g_linesTwice, g_lineShare * 100,
                    g_lineShare <= kBudgetShare ? "within" : "OVER");
    }
}

} // namespace

int main(int argc, char** argv) {
    QCoreApplication app(argc, argv);
    benchmark::Initialize(&argc, argv);
    benchmark::RunSpecifiedBenchmarks();
    printSummary();
    benchmark::Shutdown();
    return 0;
}
