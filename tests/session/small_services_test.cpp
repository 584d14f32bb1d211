/*
 * Tests distance labels between users, cached date formatters, the stored user position, hooks
 * that have nothing to do here, the opening of web addresses and the wait for a network
 * connection. Several of these reach process-wide instances, so the tests install in-memory or
 * recording fakes through setInstance() and cleanup() removes them again. Distance tables are
 * written in metres, and latitudeNorthBy() turns them into coordinates, so that a row shows the
 * distance next to the label it must give.
 */
#include "main/test_registry.h"
#include "models/invite_player.h"
#include "platform/preferences.h"
#include "screens/chat/in_app_webview_page.h"
#include "session/storage_provider.h"
#include "session/user_location_helper.h"
#include "settings/settings_service.h"
#include "support/fake_connectivity.h"
#include "support/in_memory_preferences.h"
#include "support/recording_url_opener.h"
#include "utils/async/manual_clock.h"
#include "utils/date_format_cache.h"
#include "utils/upgrade_service.h"
#include "widgets/permission_rationale.h"

#include "support/log_capture.h"
#include "support/run_task.h"

#include <QCoreApplication>
#include <QTest>

#include <nlohmann/json.hpp>

#include <cmath>
#include <limits>
#include <numbers>

using Json = nlohmann::ordered_json;

// Fixtures with raw JSON follow the class: moc stops at some raw string literals.
class SmallServicesTest : public QObject {
    Q_OBJECT

private Q_SLOTS:
    void cleanup();

    void distanceBetweenUsers_data();
    void distanceBetweenUsers();
    void distanceText_data();
    void distanceText();
    void unknownPoints_data();
    void unknownPoints();
    void distanceForMember();

    void dateFormatCache();
    void storedUserLocation();
    void noOpHooks();

    void openAddress_data();
    void openAddress();

    void waitForNetwork();
};

namespace {

// A point `meters` north of (30, 120) along the meridian.
double latitudeNorthBy(double meters) {
    // Along a meridian the distance is radius times angle, so the angle in degrees is meters /
    // 6371000 * 180 / pi: 5000 m is about 0.045 degrees. The radius has to match the one in
    // UserLocationHelper, or rows close to a rounding edge would change their label.
    return 30.0 + meters / 6.371e6 * 180.0 / std::numbers::pi;
}

// Goes through fromJson() like a record read from storage. The literal supplies further fields
// because an id and a position alone do not make a readable user.
PlayerinfoModel storedUser(qint64 id, double latitude, double longitude) {
    Json json = Json::parse(R"({"gender": 1, "status": 0, "regTimer": "2024-05-01T12:00:00"})");
    json["id"] = id;
    json["latitude"] = latitude;
    json["longitude"] = longitude;
    return PlayerinfoModel::fromJson(json);
}

} // namespace

// Runs after each test function and data row, also when a failed check left the function early.
// waitForNetwork() installs the address of a local object, which must be taken out before other
// code asks for Connectivity again.
void SmallServicesTest::cleanup() {
    UserLocationHelper::resetForTests();
    UrlOpener::setInstance(nullptr);
    Connectivity::setInstance(nullptr);
    Preferences::setInstance(nullptr);
}

// The unit is chosen from the distance before rounding. So 999.6 m is still shown in metres as
// "1000m", and 99.999 km still has its decimal as "100.0km", while 250.4 km is shown in whole
// kilometres. At 0.5 m there is no label at all.
void SmallServicesTest::distanceBetweenUsers_data() {
    QTest::addColumn<double>("meters");
    QTest::addColumn<QString>("label"); // "" for none
    QTest::newRow("0.5 m") << 0.5 << "";
    QTest::newRow("1.6 m") << 1.6 << "2m"; // 1.5 m computes as 1.4999999 along a meridian
    QTest::newRow("999.6 m") << 999.6 << "1000m";
    QTest::newRow("1.234 km") << 1234.0 << "1.2km";
    QTest::newRow("99.999 km") << 99999.0 << "100.0km";
    QTest::newRow("250.4 km") << 250400.0 << "250km";
}

void SmallServicesTest::distanceBetweenUsers() {
    QFETCH(double, meters);
    QFETCH(QString, label);
    const std::optional<QString> result =
        UserLocationHelper::distanceLabelBetween(30.0, 120.0, latitudeNorthBy(meters), 120.0);
    QCOMPARE(result, label.isEmpty() ? std::nullopt : std::optional(label));
}

// Calls the formatter directly, which allows exact edges that a detour through coordinates would
// blur. Unlike distanceLabelBetween() it has no lower bound, so 0 gives "0m"; negative and
// non-finite values give "-".
void SmallServicesTest::distanceText_data() {
    QTest::addColumn<double>("meters");
    QTest::addColumn<QString>("text");
    QTest::newRow("exactly 1 km") << 1000.0 << "1.0km";
    QTest::newRow("just under 100 km") << 99999.0 << "100.0km";
    QTest::newRow("exactly 100 km") << 100000.0 << "100km";
    QTest::newRow("half a km rounds away from zero") << 100500.0 << "101km";
    // Halves round up here as well; rounding halves to the even number would give 12.
    QTest::newRow("12.5 m") << 12.5 << "13m";
    QTest::newRow("1.5 m") << 1.5 << "2m";
    QTest::newRow("zero") << 0.0 << "0m";
    QTest::newRow("negative") << -1.0 << "-";
    QTest::newRow("not a number") << std::nan("") << "-";
    QTest::newRow("infinite") << std::numeric_limits<double>::infinity() << "-";
}

void SmallServicesTest::distanceText() {
    QFETCH(double, meters);
    QTEST(UserLocationHelper::formatDistanceMeters(meters), "text");
}

// 0, 0 is also what loadCurrentUserLocation() returns without a stored user, so it must count as
// unknown and not as a real place. The other rows lie outside 90 degrees of latitude or 180 of
// longitude.
void SmallServicesTest::unknownPoints_data() {
    QTest::addColumn<double>("latitude");
    QTest::addColumn<double>("longitude");
    QTest::newRow("0, 0 is no position") << 0.0 << 0.0;
    QTest::newRow("latitude 91") << 91.0 << 10.0;
    QTest::newRow("latitude -90.5") << -90.5 << 10.0;
    QTest::newRow("longitude 181") << 10.0 << 181.0;
}

void SmallServicesTest::unknownPoints() {
    QFETCH(double, latitude);
    QFETCH(double, longitude);
    // The metre function reports an unknown point as NaN, which needs isnan() because NaN equals
    // nothing. The label functions turn it into no label, whichever end of the distance is
    // unknown.
    QVERIFY(std::isnan(UserLocationHelper::haversineDistanceMeters(latitude, longitude, 30.0, 120.0)));
    QVERIFY(!UserLocationHelper::distanceLabelBetween(latitude, longitude, 30.0, 120.0));
    QVERIFY(!UserLocationHelper::distanceLabelBetween(30.0, 120.0, latitude, longitude));
}

void SmallServicesTest::distanceForMember() {
    InvitePlayer member;
    member.latitude = latitudeNorthBy(5000);
    member.longitude = 120.0;
    QVERIFY(!UserLocationHelper::distanceLabelForInvitePlayer(member, 30.0, 120.0)); // offline
    member.isOnline = true;
    QCOMPARE(UserLocationHelper::distanceLabelForInvitePlayer(member, 30.0, 120.0),
             std::optional<QString>("5.0km"));
    member.longitude.reset();
    QVERIFY(!UserLocationHelper::distanceLabelForInvitePlayer(member, 30.0, 120.0));
    // Sanity of the formula: a quarter of the equator.
    QCOMPARE(std::round(UserLocationHelper::haversineDistanceMeters(0.0, 10.0, 0.0, 100.0)),
             std::round(6.371e6 * std::numbers::pi / 2));
}

void SmallServicesTest::dateFormatCache() {
    // Comparing addresses shows that the same formatter object came back, not merely an equal one.
    // `first` is used again after more formatters were created, so adding entries must not move
    // existing ones.
    const DateFormatter& first = DateFormatCache::get("HH:mm");
    QCOMPARE(&DateFormatCache::get("HH:mm"), &first);
    QCOMPARE(&DateFormatCache::get("HH:mm", ""), &first);
    QVERIFY(&DateFormatCache::get("HH:mm", "zh") != &first);
    QCOMPARE(&DateFormatCache::get("HH:mm", "zh"), &DateFormatCache::get("HH:mm", "zh"));
    const QDateTime time(QDate(2024, 5, 15), QTime(9, 7));
    QCOMPARE(first.format(time), QString("09:07"));
    QCOMPARE(DateFormatCache::get("E", "en").format(time), QString("Wed"));
    QCOMPARE(DateFormatCache::get("EEEE, yyyy-MM-dd", "en").format(time), QString("Wednesday, 2024-05-15"));
    // Text in single quotes is copied as it stands: the quoted E stays a letter, while the bare E
    // above gives the weekday.
    QCOMPARE(DateFormatCache::get("'E' MM/dd", "en").format(time), QString("E 05/15"));
}

void SmallServicesTest::storedUserLocation() {
    auto prefs = std::make_shared<InMemoryPreferences>();
    Preferences::setInstance(prefs);

    UserLocation location = UserLocationHelper::loadCurrentUserLocation();
    QCOMPARE(location.latitude, 0.0);
    QCOMPARE(location.longitude, 0.0);
    QVERIFY(!location.userId);

    StorageProvider::savePlayerInfo(storedUser(7, 30.5, 120.25));
    location = UserLocationHelper::loadCurrentUserLocation(); // nothing was kept, so it reads
    QCOMPARE(location.userId, std::optional<qint64>(7));
    QCOMPARE(location.latitude, 30.5);

    // The kept record is used until a forced reload.
    StorageProvider::savePlayerInfo(storedUser(8, 31.0, 121.0));
    // User 8 is stored by now, but the helper still answers from the record of user 7 that it
    // kept.
    QCOMPARE(UserLocationHelper::coordinatesForPublish().latitude, 30.5);
    // `true` forces a new read, which also replaces the kept record: the next call sees user 8
    // without forcing.
    QCOMPARE(UserLocationHelper::loadStoredCoordinates(true).longitude, 121.0);
    QCOMPARE(UserLocationHelper::loadCurrentUserLocation().userId, std::optional<qint64>(8));

    // An unreadable stored user counts as none.
    prefs->setString("userInfo_Key", "{broken");
    QVERIFY(!UserLocationHelper::loadCurrentUserLocation(true).userId);
    // savePlayerInfo() also set the process-wide notifier, which cleanup() does not touch.
    StorageProvider::playerInfoNotifier().setValue(std::nullopt);
}

void SmallServicesTest::noOpHooks() {
    QVERIFY(runTask(PermissionRationale::request(nullptr, PermissionRationaleType::cameraScanner)));
    runTask(UpgradeService::instance().checkAndPromptUpgrade(nullptr));
    runTask(UserLocationHelper::syncCurrentLocation("app_resumed", nullptr));
    QCoreApplication::setApplicationVersion("1.2.0");
    QCOMPARE(UpgradeService::instance().getCurrentAppVersion(),
             QStringLiteral("1.2.0.%1").arg(UpgradeService::buildNumber()));
    // With an empty application version the service falls back to 0.1.0 and still appends a build
    // number.
    QCoreApplication::setApplicationVersion(QString());
    QVERIFY(UpgradeService::instance().getCurrentAppVersion().startsWith("0.1.0."));
}

// Only http and https addresses with a host are opened, after trimming. Other readable addresses
// are refused with a log line, while blank or unparsable text is dropped without one;
// `refusalLogged` tells these two apart.
void SmallServicesTest::openAddress_data() {
    QTest::addColumn<QString>("url");
    QTest::addColumn<QString>("opened"); // "" for nothing opened
    QTest::addColumn<bool>("refusalLogged");
    QTest::newRow("web address") << "https://example.com/a?b=1"
                                 << "https://example.com/a?b=1" << false;
    QTest::newRow("trimmed") << "  http://example.com/  "
                             << "http://example.com/" << false;
    QTest::newRow("only spaces") << "   "
                                 << "" << false;
    QTest::newRow("local file") << "file:///etc/passwd"
                                << "" << true;
    QTest::newRow("script") << "javascript:alert(1)"
                            << "" << true;
    QTest::newRow("custom scheme") << "myapp://open"
                                   << "" << true;
    QTest::newRow("no host") << "https:///path"
                             << "" << true;
    QTest::newRow("relative") << "/home/user"
                              << "" << true;
    QTest::newRow("unparsable") << "http://exa mple.com:99999"
                                << "" << false;
}

void SmallServicesTest::openAddress() {
    QFETCH(QString, url);
    QFETCH(QString, opened);
    QFETCH(bool, refusalLogged);
    auto opener = std::make_shared<RecordingUrlOpener>();
    UrlOpener::setInstance(opener);
    LogCapture log;
    InAppWebViewPage::open(nullptr, "title", url);
    QCOMPARE(opener->opened(), opened.isEmpty() ? QList<QUrl>{} : QList<QUrl>{QUrl(opened)});
    QCOMPARE(log.contains("[UrlOpener] refused"), refusalLogged);
    // "passwd" comes from the local file row: a refusal may be logged, but not with the address
    // that was refused.
    QVERIFY(!log.contains("passwd"));
}

void SmallServicesTest::waitForNetwork() {
    // Declared first and so destroyed last, after the probes whose waits depend on it.
    ScopedManualClock clock;
    FakeConnectivity connectivity(Connectivity::State::unknown);
    Connectivity::setInstance(&connectivity);
    // An unknown state counts as connected, so the wait below is over at once.
    QVERIFY(Connectivity::instance().isConnected());

    TaskProbe<bool> immediate(Connectivity::instance().waitForConnected(1000));
    QVERIFY(immediate.isDone() && immediate.value());

    connectivity.setState(Connectivity::State::disconnected);
    TaskProbe<bool> comesBack(connectivity.waitForConnected(20000));
    clock->advance(5000);
    QVERIFY(!comesBack.isDone());
    connectivity.setState(Connectivity::State::connected);
    // setState() ends the wait directly; neither the event loop nor the clock has to move.
    QVERIFY(comesBack.isDone() && comesBack.value());

    connectivity.setState(Connectivity::State::disconnected);
    TaskProbe<bool> staysDown(connectivity.waitForConnected(20000));
    clock->advance(19999);
    QVERIFY(!staysDown.isDone());
    clock->advance(1);
    // Running out of time gives false and not an exception.
    QVERIFY(staysDown.isDone() && !staysDown.value());
    QCoreApplication::processEvents(); // lets the finished waits release their helpers
    // The wait that ended after 5000 ms must also have removed its timer for 20000 ms, or it would
    // still be pending here.
    QCOMPARE(clock->pendingCount(), 0);
}

PELORA_TEST_GUILESS_MAIN(SmallServicesTest)
#include "small_services_test.moc"
