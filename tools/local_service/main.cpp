// pelora-local-service [--seed demo|FILE] [--port N] [--live-pk-seconds INVITE,FIGHT,PUNISH] [--live-gift-rate N]
// [--live-people] [--live-plaza-rooms N] [--live-plaza-hold-ms MS] [--live-plaza-refuse categories,banners]
// [--live-ranks-hold-ms MS] [--live-ranks-refuse rank,leaderboard,wealth] [--live-recharge-url URL|none]
// [--live-send-gift-hold-ms MS] [--live-refuse-reward-claim] [--live-red-packets] [--live-red-packet-delays S,S]:
// runs the loopback service on 127.0.0.1 until stopped. The first line of output is the origin, so scripts can start
// it on port 0 and read where it listens. The live knobs are test equipment: short PK stages for a multi-process
// test, N gift events a second in the demo room 1024 while it is living, the plaza's demo rooms, held room pages and
// refused categories or banners, held or refused ranks, leaderboards and wealth levels; the gift panel's: the
// address "/live/config" names for recharging ("none": no address), each gift send answered late, reward claims
// refused; the red packets' demo and their opening delays.
// --live-people (with the demo seed) adds the people of alice's room: admins, a muted viewer and members
// without a client, who change its counts.

#include "local_service/demo_media.h"
#include "local_service/demo_pictures.h"
#include "local_service/live_desk.h"
#include "local_service/local_service.h"
#include "local_service/room_messaging_server.h"
#include "local_service/square_board.h"

#include <QCommandLineParser>
#include <QCoreApplication>
#include <QSocketNotifier>
#include <QStringList>

#include <array>
#include <cstdio>
#include <exception>
#include <optional>
#include <unistd.h>

namespace {

// "INVITE,FIGHT,PUNISH" as three whole seconds, each at least 1; none when it is anything else.
std::optional<std::array<int, 3>> pkSecondsOf(const QString& text) {
    const QStringList parts = text.split(u',');
    if (parts.size() != 3) {
        return std::nullopt;
    }
    std::array<int, 3> seconds{};
    for (int i = 0; i < 3; ++i) {
        bool ok = false;
        seconds[i] = parts[i].trimmed().toInt(&ok);
        // An hour bounds a stage: the timers take milliseconds in an int.
        if (!ok || seconds[i] < 1 || seconds[i] > 3600) {
            return std::nullopt;
        }
    }
    return seconds;
}

} // namespace

int main(int argc, char* argv[]) {
    QCoreApplication app(argc, argv);
    QCoreApplication::setApplicationName(QStringLiteral("pelora-local-service"));

    QCommandLineParser parser;
    parser.setApplicationDescription(QStringLiteral("Loopback stand-in for the Pelora service"));
    parser.addHelpOption();
    const QCommandLineOption seedOption(
        QStringLiteral("seed"), QStringLiteral("\"demo\" or a JSON seed file; empty state without it."),
        QStringLiteral("demo|FILE"));
    const QCommandLineOption portOption(QStringLiteral("port"), QStringLiteral("Port; 0 picks a free one."),
                                        QStringLiteral("N"), QStringLiteral("0"));
    const QCommandLineOption pkSecondsOption(
        QStringLiteral("live-pk-seconds"),
        QStringLiteral(
            "Seconds a PK invitation waits, its battle runs and its punishment lasts (30,300,60)."),
        QStringLiteral("INVITE,FIGHT,PUNISH"));
    const QCommandLineOption giftRateOption(
        QStringLiteral("live-gift-rate"),
        QStringLiteral("Gift events a second from made-up senders in room 1024 while it is living."),
        QStringLiteral("N"));
    const QCommandLineOption plazaRoomsOption(
        QStringLiteral("live-plaza-rooms"),
        QStringLiteral("With the demo seed: the plaza's rooms beside alice's and erin's (43)."),
        QStringLiteral("N"));
    const QCommandLineOption plazaHoldOption(
        QStringLiteral("live-plaza-hold-ms"),
        QStringLiteral("Holds every page of the plaza's rooms this long."), QStringLiteral("MS"));
    const QCommandLineOption plazaRefuseOption(
        QStringLiteral("live-plaza-refuse"),
        QStringLiteral("Refuses the plaza's categories, banners or both."),
        QStringLiteral("categories,banners"));
    const QCommandLineOption peopleOption(
        QStringLiteral("live-people"),
        QStringLiteral("With --seed demo: admins, a muted viewer and seated members in alice's live room."));
    const QCommandLineOption coHostOption(
        QStringLiteral("live-cohost"),
        QStringLiteral("With --seed demo: frank may co-host, guest 7 and application 7 in alice's live room, "
                       "and room 4096 without a title or a host name."));
    const QCommandLineOption redPacketOption(
        QStringLiteral("live-red-packets"),
        QStringLiteral("With --seed demo: alice's live room living, bob at 100.00 and carol at 99.50 coins, "
                       "and a finished red packet with its claims."));
    const QCommandLineOption redPacketDelaysOption(
        QStringLiteral("live-red-packet-delays"),
        QStringLiteral("The red packets' opening delays in seconds, such as 30,120 (empty: none offered)."),
        QStringLiteral("S,S"));
    const QCommandLineOption ranksHoldOption(
        QStringLiteral("live-ranks-hold-ms"),
        QStringLiteral("Holds every answer of the ranks, the leaderboards and the wealth levels this long."),
        QStringLiteral("MS"));
    const QCommandLineOption ranksRefuseOption(
        QStringLiteral("live-ranks-refuse"),
        QStringLiteral("Refuses the ranks, the leaderboards, the wealth levels or several of them."),
        QStringLiteral("rank,leaderboard,wealth"));
    parser.addOption(ranksHoldOption);
    parser.addOption(ranksRefuseOption);
    const QCommandLineOption rechargeUrlOption(
        QStringLiteral("live-recharge-url"),
        QStringLiteral("The recharge address \"/live/config\" names; \"none\" for none (the service's own "
                       "page unless given)."),
        QStringLiteral("URL|none"));
    const QCommandLineOption sendGiftHoldOption(QStringLiteral("live-send-gift-hold-ms"),
                                                QStringLiteral("Holds every gift send this long."),
                                                QStringLiteral("MS"), QStringLiteral("0"));
    const QCommandLineOption refuseClaimOption(QStringLiteral("live-refuse-reward-claim"),
                                               QStringLiteral("Refuses every reward claim."));
    parser.addOption(rechargeUrlOption);
    parser.addOption(sendGiftHoldOption);
    parser.addOption(refuseClaimOption);
    parser.addOption(seedOption);
    parser.addOption(redPacketOption);
    parser.addOption(redPacketDelaysOption);
    parser.addOption(coHostOption);
    parser.addOption(giftRateOption);
    parser.addOption(peopleOption);
    parser.addOption(portOption);
    parser.addOption(pkSecondsOption);
    parser.addOption(plazaRoomsOption);
    parser.addOption(plazaHoldOption);
    parser.addOption(plazaRefuseOption);
    parser.process(app);

    bool portOk = false;
    const uint port = parser.value(portOption).toUInt(&portOk);
    if (!portOk || port > 65535) {
        std::fprintf(stderr, "pelora-local-service: --port needs a number from 0 to 65535\n");
        return 2;
    }
    std::optional<std::array<int, 3>> pkSeconds;
    if (parser.isSet(pkSecondsOption)) {
        pkSeconds = pkSecondsOf(parser.value(pkSecondsOption));
        if (!pkSeconds) {
            std::fprintf(stderr,
                         "pelora-local-service: --live-pk-seconds needs three whole seconds from 1 to 3600, "
                         "such as 30,300,60\n");
            return 2;
        }
    }

    int giftRate = 0;
    if (parser.isSet(giftRateOption)) {
        bool ok = false;
        giftRate = parser.value(giftRateOption).toInt(&ok);
        if (!ok || giftRate < 1 || giftRate > 10000) {
            std::fprintf(stderr,
                         "pelora-local-service: --live-gift-rate needs a whole number from 1 to 10000\n");
            return 2;
        }
    }
    int plazaRooms = localsvc::LiveDesk::plazaDemoRooms;
    if (parser.isSet(plazaRoomsOption)) {
        bool ok = false;
        plazaRooms = parser.value(plazaRoomsOption).toInt(&ok);
        if (!ok || plazaRooms < 0 || plazaRooms > 100'000) {
            std::fprintf(stderr,
                         "pelora-local-service: --live-plaza-rooms needs a number from 0 to 100000\n");
            return 2;
        }
    }
    int plazaHoldMs = 0;
    if (parser.isSet(plazaHoldOption)) {
        bool ok = false;
        plazaHoldMs = parser.value(plazaHoldOption).toInt(&ok);
        if (!ok || plazaHoldMs < 0 || plazaHoldMs > 3'600'000) {
            std::fprintf(stderr,
                         "pelora-local-service: --live-plaza-hold-ms needs milliseconds from 0 to 3600000\n");
            return 2;
        }
    }
    const QStringList refused = parser.value(plazaRefuseOption).split(u',', Qt::SkipEmptyParts);
    for (const QString& part : refused) {
        if (part != u"categories" && part != u"banners") {
            std::fprintf(stderr,
                         "pelora-local-service: --live-plaza-refuse takes categories, banners or both\n");
            return 2;
        }
    }

    std::optional<std::vector<qint64>> redPacketDelays;
    if (parser.isSet(redPacketDelaysOption)) {
        redPacketDelays.emplace();
        for (const QString& part : parser.value(redPacketDelaysOption).split(u',', Qt::SkipEmptyParts)) {
            bool ok = false;
            const qint64 seconds = part.trimmed().toLongLong(&ok);
            if (!ok || seconds < 0 || seconds > 86'400) {
                std::fprintf(stderr,
                             "pelora-local-service: --live-red-packet-delays needs whole seconds from "
                             "0 to 86400, such as 30,120\n");
                return 2;
            }
            redPacketDelays->push_back(seconds);
        }
    }
    int ranksHoldMs = 0;
    if (parser.isSet(ranksHoldOption)) {
        bool ok = false;
        ranksHoldMs = parser.value(ranksHoldOption).toInt(&ok);
        if (!ok || ranksHoldMs < 0 || ranksHoldMs > 3'600'000) {
            std::fprintf(stderr,
                         "pelora-local-service: --live-ranks-hold-ms needs milliseconds from 0 to 3600000\n");
            return 2;
        }
    }
    const QStringList ranksRefused = parser.value(ranksRefuseOption).split(u',', Qt::SkipEmptyParts);
    for (const QString& part : ranksRefused) {
        if (part != u"rank" && part != u"leaderboard" && part != u"wealth") {
            std::fprintf(
                stderr,
                "pelora-local-service: --live-ranks-refuse takes rank, leaderboard, wealth or several\n");
            return 2;
        }
    }
    int sendGiftHoldMs = 0;
    if (parser.isSet(sendGiftHoldOption)) {
        bool ok = false;
        sendGiftHoldMs = parser.value(sendGiftHoldOption).toInt(&ok);
        if (!ok || sendGiftHoldMs < 0 || sendGiftHoldMs > 3'600'000) {
            std::fprintf(
                stderr,
                "pelora-local-service: --live-send-gift-hold-ms needs milliseconds from 0 to 3600000\n");
            return 2;
        }
    }

    localsvc::StateStore state;
    try {
        const QString seed = parser.value(seedOption);
        if (seed == QLatin1String("demo")) {
            state = localsvc::StateStore::demo();
        } else if (!seed.isEmpty()) {
            state = localsvc::StateStore::fromFile(seed);
        }
    } catch (const std::exception& e) {
        std::fprintf(stderr, "pelora-local-service: %s\n", e.what());
        return 1;
    }

    localsvc::LocalService service(std::move(state));
    if (parser.value(seedOption) == QLatin1String("demo")) {
        service.square().seedDemo();
        service.live().seedDemo();
        service.live().seedEarningsDemo();
        service.live().seedPlazaDemo(plazaRooms);
        service.live().seedRanksDemo();
        // Bob at 1000.00 with a full backpack, the rewards claimable into it.
        service.live().seedGiftPanelDemo();
        // Carol sits in alice's room without a client, so the room counts her beside whoever opens it (bob
        // in the demo). Bob is counted by his own connection: the room counts connections, so seating him
        // too would count him twice. (Only here: the in-process tests count the members who enter.)
        service.roomMessaging().seatQuietMembers(QStringLiteral("live_1024"), 1, 10003);
        if (parser.isSet(peopleOption)) {
            service.live().seedPeopleDemo();
        }
        if (parser.isSet(coHostOption)) {
            service.live().seedCoHostDemo();
        }
        if (parser.isSet(redPacketOption)) {
            service.live().seedRedPacketDemo();
        }
        localsvc::seedDemoPictureMessages(service);
        localsvc::seedDemoMediaMessages(service);
    }
    if (pkSeconds) {
        service.live().setPkSeconds((*pkSeconds)[0], (*pkSeconds)[1], (*pkSeconds)[2]);
    }
    if (giftRate > 0) {
        service.live().setGiftRate(1024, giftRate);
    }
    service.live().setRedPacketDelays(redPacketDelays);
    service.live().holdPlazaRooms(plazaHoldMs);
    if (parser.isSet(rechargeUrlOption)) {
        const QString url = parser.value(rechargeUrlOption).trimmed();
        service.live().setRechargeUrl(url == u"none" ? std::nullopt : std::optional<QString>(url));
    }
    service.live().holdSendGift(sendGiftHoldMs);
    service.live().refuseRewardClaim(parser.isSet(refuseClaimOption));
    service.live().refusePlaza(refused.contains(QStringLiteral("categories")),
                               refused.contains(QStringLiteral("banners")));
    for (const char* part : {"rank", "leaderboard", "wealth"}) {
        service.live().setEconomyLoad(QStringLiteral("/live/") + QLatin1String(part), ranksHoldMs,
                                      ranksRefused.contains(QLatin1String(part)));
    }
    if (!service.listen(quint16(port))) {
        std::fprintf(stderr, "pelora-local-service: cannot listen on 127.0.0.1:%u\n", port);
        return 1;
    }
    std::printf("%s\n", qPrintable(service.origin()));
    std::fflush(stdout);
    // Commands on stdin, one a line, for the test driving it: "pk-settle <room id>" settles the room's battle
    // now (answered "pk-settled <room id>" or "pk-unsettled <room id>"), "quit".
    QSocketNotifier commands(STDIN_FILENO, QSocketNotifier::Read);
    QByteArray pending;
    QObject::connect(&commands, &QSocketNotifier::activated, &app, [&] {
        char buffer[256];
        const ssize_t n = ::read(STDIN_FILENO, buffer, sizeof buffer);
        if (n <= 0) {
            commands.setEnabled(false); // no more commands: the service runs on
            return;
        }
        pending.append(buffer, n);
        qsizetype end;
        while ((end = pending.indexOf('\n')) >= 0) {
            const QString line = QString::fromUtf8(pending.left(end)).trimmed();
            pending.remove(0, end + 1);
            if (line == u"quit") {
                app.quit();
            } else if (line.startsWith(QStringLiteral("pk-settle "))) {
                const qint64 roomId = line.section(u' ', 1, 1).toLongLong();
                std::printf("%s %lld\n", service.live().settlePk(roomId) ? "pk-settled" : "pk-unsettled",
                            static_cast<long long>(roomId));
                std::fflush(stdout);
            }
        }
    });
    return app.exec();
}
