// The live room's effect queue and chat under load. Budgets: a minute of 1,000 gifts a second (200 senders,
// bursts, 5 % luxury) costs the UI thread at most 2 % of that minute, and the memory it holds stays flat
// after the first 10 s; 10,000 chat lines through the real messaging client and the local service arrive
// all, once each, in at most 2 % of a minute of the one thread that runs sender, service and receiver.

#include "live/live_gift_effects.h"
#include "live/live_im_service.h"
#include "local_service/live_desk.h"
#include "local_service/local_service.h"
#include "local_service/rtc_token_desk.h"
#include "platform/room_messaging/ws_room_messaging_client.h"
#include "support/run_task.h"
#include "utils/async/manual_clock.h"

#include <benchmark/benchmark.h>

#include <QCoreApplication>
#include <QElapsedTimer>
#include <QFile>
#include <QSet>

#include <cstdio>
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

qint64 residentKb() {
    QFile status(QStringLiteral("/proc/self/status"));
    if (!status.open(QIODevice::ReadOnly)) {
        return 0;
    }
    for (const QByteArray& line : status.readAll().split('\n')) {
        if (line.startsWith("VmRSS:")) {
            return line.mid(6).trimmed().split(' ').first().toLongLong();
        }
    }
    return 0;
}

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

void BM_LinesThroughRealClient(benchmark::State& state) {
    for (auto _ : state) {
        localsvc::LocalService service;
        if (!service.listen()) {
            state.SkipWithError("the local service did not listen");
            break;
        }
        service.live().seedDemo();
        const quint16 port = service.port();
        const qint64 appId = service.rtcTokens().appId();
        const auto address = [port]() -> QCoro::Task<QUrl> {
            co_return QUrl(QStringLiteral("ws://127.0.0.1:%1/im").arg(port));
        };
        const auto tokenOf = [&](qint64 user) {
            return QString::fromStdString(
                service.rtcTokens().issue(user, QString())["token"].get<std::string>());
        };
        const QString room = QStringLiteral("live_1024");

        LiveImService& im = LiveImService::instance();
        im.resetForTests();
        im.setClientFactory(
            [address](qint64 id) { return std::make_unique<WsRoomMessagingClient>(id, address); });
        QSet<QString> seen;
        int received = 0;
        QObject::connect(&im, &LiveImService::events, &service, [&](const LiveImIncoming& item) {
            if (const auto* chat = std::get_if<LiveImChat>(&item)) {
                ++received;
                seen.insert(chat->message.id);
            }
        });
        runTask(im.ensureLogin(appId, std::nullopt, tokenOf(10001), QStringLiteral("10001"),
                               QStringLiteral("alice")));
        runTask(im.enterRoom(room, QString()));
        WsRoomMessagingClient sender(appId, address);
        runTask(sender.login(QStringLiteral("10002"), QStringLiteral("bob"), tokenOf(10002)));
        runTask(sender.enterRoom(room, QString()));

        QElapsedTimer timer;
        timer.start();
        for (int i = 0; i < kLines; ++i) {
            RoomMessage line;
            line.text = QStringLiteral("第 %1 行").arg(i);
            line.extendedData = LiveImService::extendedDataOf(QStringLiteral("bob"), std::nullopt, 5);
            runTask(sender.sendMessage(line, room));
        }
        QDeadlineTimer deadline(30'000);
        while (received < kLines && !deadline.hasExpired()) {
            QCoreApplication::processEvents(QEventLoop::AllEvents, 10);
        }
        g_lineShare = double(timer.elapsed()) / double(kMinuteMs);
        g_linesLost = kLines - int(seen.size());
        state.counters["received"] = received;
        im.resetForTests();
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
        std::printf(
            "10,000 lines: %d lost; %.2f %% of a minute for sender, service and receiver together (%s "
            "the 2 %% budget)\n",
            g_linesLost, g_lineShare * 100, g_lineShare <= kBudgetShare ? "within" : "OVER");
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
