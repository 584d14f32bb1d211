// The live number formats and the addresses of stored live media under the stored upload configuration.

#include "live/live_format.h"
#include "live/live_money.h"
#include "main/test_registry.h"
#include "models/upload_config.h"
#include "support/local_service_fixture.h"
#include "support/run_task.h"
#include "support/shared_metatypes.h"

#include <QTest>
#include <QTimeZone>

#include <cmath>

#include <nlohmann/json.hpp>

namespace {

using Json = nlohmann::ordered_json;

// The enabled flag is set here for all providers, so the rows of mediaUrls_data differ in key,
// type, base address, route and place in the list, and never in whether a provider is switched on.
Json formatProvider(const char* key, const char* type, const char* base) {
    return Json{{"key", key}, {"type", type}, {"enabled", true}, {"publicBaseUrl", base}};
}

} // namespace

// Qt Test pairs a slot with the one of the same name plus _data: the data slot fills a table and
// the test slot then runs once per row. timesAndMoney has no table and runs once. Renaming one
// half of a pair without the other breaks the link.
class LiveFormatTest : public QObject {
    Q_OBJECT

private Q_SLOTS:
    void counts_data();
    void counts();
    void durations_data();
    void durations();
    void spans_data();
    void spans();
    void timesAndMoney();
    void mediaUrls_data();
    void mediaUrls();
};

// The size of the count picks the unit: plain digits below 10000, 万 with one decimal from there,
// and 亿 with one decimal from 100000000. Zero and negative counts stay plain digits, however large
// the amount below zero.
void LiveFormatTest::counts_data() {
    QTest::addColumn<qint64>("count");
    QTest::addColumn<QString>("text");
    QTest::newRow("9999") << qint64(9999) << "9999";
    QTest::newRow("10000") << qint64(10000) << "1.0万";
    QTest::newRow("12345") << qint64(12345) << "1.2万";
    QTest::newRow("12350 rounds up") << qint64(12350) << "1.2万";
    QTest::newRow("12450") << qint64(12450) << "1.2万";
    // 12500 is exactly 1.25万 and the half goes up to 1.3, while 12450 is 1.245万 and stays at 1.2.
    QTest::newRow("12500") << qint64(12500) << "1.3万";
    QTest::newRow("99999") << qint64(99999) << "10.0万";
    // The unit is chosen before rounding: 9999.9999万 becomes 10000.0万 and does not move on to
    // 1.0亿.
    QTest::newRow("99999999") << qint64(99999999) << "10000.0万";
    QTest::newRow("100000000") << qint64(100000000) << "1.0亿";
    // 9223372036854775807 divided by 100000000 is 92233720368.547…, so the largest count still
    // fits the format with one decimal.
    QTest::newRow("largest") << std::numeric_limits<qint64>::max() << "92233720368.5亿";
    QTest::newRow("-20000") << qint64(-20000) << "-20000";
    QTest::newRow("0") << qint64(0) << "0";
}

void LiveFormatTest::counts() {
    // QFETCH finds a column by its name and type, so both must match the addColumn calls of the
    // data slot.
    QFETCH(qint64, count);
    QFETCH(QString, text);
    QCOMPARE(formatLiveCount(count), text);
}

// Minutes and seconds have two digits each. The hour part appears only from 3600 seconds on and is
// not padded: 3725 is 1 hour, 2 minutes and 5 seconds, so 1:02:05.
void LiveFormatTest::durations_data() {
    QTest::addColumn<qint64>("seconds");
    QTest::addColumn<QString>("text");
    QTest::newRow("0") << qint64(0) << "00:00";
    QTest::newRow("75") << qint64(75) << "01:15";
    QTest::newRow("3599") << qint64(3599) << "59:59";
    QTest::newRow("3600") << qint64(3600) << "1:00:00";
    QTest::newRow("3725") << qint64(3725) << "1:02:05";
    // Hours do not roll over into days: 360000 / 3600 gives 100.
    QTest::newRow("100 hours") << qint64(360000) << "100:00:00";
    // A negative length counts as zero, so a start time slightly in the future shows no minus
    // sign.
    QTest::newRow("a start ahead of this clock") << qint64(-42) << "00:00";
}

void LiveFormatTest::durations() {
    QFETCH(qint64, seconds);
    QFETCH(QString, text);
    QCOMPARE(formatLiveDuration(seconds), text);
}

// A delay or a fight's length in a sentence: seconds are never dropped to make whole minutes.
void LiveFormatTest::spans_data() {
    QTest::addColumn<qint64>("seconds");
    QTest::addColumn<QString>("text");
    QTest::newRow("0") << qint64(0) << "0 秒";
    QTest::newRow("1") << qint64(1) << "1 秒";
    QTest::newRow("30") << qint64(30) << "30 秒";
    QTest::newRow("59") << qint64(59) << "59 秒";
    // Whole minutes take the longer word 分钟 and drop the zero seconds; with seconds left over, as
    // in 61, the short form 分 is followed by them.
    QTest::newRow("60") << qint64(60) << "1 分钟";
    QTest::newRow("61") << qint64(61) << "1 分 1 秒";
    QTest::newRow("90") << qint64(90) << "1 分 30 秒";
    QTest::newRow("119") << qint64(119) << "1 分 59 秒";
    QTest::newRow("300") << qint64(300) << "5 分钟";
    QTest::newRow("an hour stays minutes") << qint64(3600) << "60 分钟";
    // There is no hour unit here: 3725 is 62 * 60 + 5.
    QTest::newRow("3725") << qint64(3725) << "62 分 5 秒";
    QTest::newRow("negative") << qint64(-30) << "0 秒";
}

void LiveFormatTest::spans() {
    QFETCH(qint64, seconds);
    QFETCH(QString, text);
    QCOMPARE(formatLiveSpan(seconds), text);
}

void LiveFormatTest::timesAndMoney() {
    // A missing time shows as a dash, so callers need no check of their own.
    QCOMPARE(formatLiveTime(std::nullopt), QStringLiteral("-"));
    // The fields of the time in its own zone, not converted.
    const QDateTime shanghai(QDate(2024, 3, 5), QTime(9, 7, 41), QTimeZone(8 * 3600));
    // The 41 seconds are cut off and do not round the minute up.
    QCOMPARE(formatLiveTime(shanghai), QStringLiteral("2024-03-05 09:07"));
    // The same instant in UTC lies eight hours earlier, so 09:07 turns into 01:07.
    QCOMPARE(formatLiveTime(shanghai.toUTC()), QStringLiteral("2024-03-05 01:07"));

    QCOMPARE(formatLiveMoney(LiveMoney::fromCents(1250)), QStringLiteral("12.50"));
    QCOMPARE(formatLiveMoney(LiveMoney::fromCents(5)), QStringLiteral("0.05"));
    // The sign stands once in front and both parts come from the size of the amount: -105 cents
    // are 1 whole and 05 cents.
    QCOMPARE(formatLiveMoney(LiveMoney::fromCents(-105)), QStringLiteral("-1.05"));
    QCOMPARE(formatLiveMoney({}), QStringLiteral("0.00"));
    // Coins leave out the decimals of a whole amount, unlike money; any cents bring back both
    // places, so 550 is 5.50 and not 5.5.
    QCOMPARE(formatLiveCoins(LiveMoney::fromCents(500)), QStringLiteral("5"));
    QCOMPARE(formatLiveCoins(LiveMoney::fromCents(550)), QStringLiteral("5.50"));
    QCOMPARE(formatLiveCoins(LiveMoney::fromCents(1)), QStringLiteral("0.01"));
    QCOMPARE(formatLiveCoins({}), QStringLiteral("0"));
    QCOMPARE(formatLiveAmount(1200), QStringLiteral("1200"));
    QCOMPARE(formatLiveAmount(12.5), QStringLiteral("12.50"));
    QCOMPARE(formatLiveAmount(1200.5), QStringLiteral("1200.50"));
    // Not-a-number falls back to 0, so it never reaches the screen as text.
    QCOMPARE(formatLiveAmount(std::nan("")), QStringLiteral("0"));
    // The fee is counted in cents: in doubles 14.50 * 0.01 shows as 0.14.
    QCOMPARE(formatLiveMoney(LiveMoney::fromCents(1450).times(0.01)), QStringLiteral("0.15"));
    // 1450 * 0.006 is 8.7 cents, which rounds to 9; cutting off would give 8.
    QCOMPARE(LiveMoney::fromCents(1450).times(0.006).cents, qint64(9));
    // Written back with at most two places, whole amounts as integers.
    QVERIFY(LiveMoney::fromCents(1450).toJson() == Json(14.5));
    QVERIFY(LiveMoney::fromCents(1400).toJson() == Json(14));
    // The dumped text is compared as well, since a division that left a binary tail would show up
    // there.
    QCOMPARE(QString::fromStdString(LiveMoney::fromCents(1999).toJson().dump()), QStringLiteral("19.99"));
}

// The configurations take the choice of a provider apart step by step: a local provider first,
// then the one the image route names, then the first with a usable base address, and at last none.
void LiveFormatTest::mediaUrls_data() {
    QTest::addColumn<Json>("config"); // null: nothing stored
    QTest::addColumn<QString>("raw"); // "<none>": no value
    QTest::addColumn<QString>("expected");

    const Json none;
    // The type is written in capitals and the route names the other provider, so this passes only
    // if the local type is matched in any case and is looked for before the route.
    const Json localBeyondRoute{
        {"route", {{"image", "cdn"}}},
        {"providers", Json::array({formatProvider("cdn", "s3", "https://cdn.example/"),
                                   formatProvider("disk", "LOCAL", "http://127.0.0.1:9/media/")})}};
    // The routed provider stands last and its key in the route has spaces around it. Taking the
    // first usable provider would give the oss address, so the cdn address proves that the trimmed
    // route was followed.
    const Json routed{{"route", {{"image", " cdn "}}},
                      {"providers", Json::array({formatProvider("bare", "s3", " "),
                                                 formatProvider("oss", "s3", "https://oss.example/"),
                                                 formatProvider("cdn", "s3", "https://cdn.example/")})}};
    // The route names a provider that is not in the list, which must lead to the first usable one
    // and not to an empty result.
    const Json firstUsable{{"route", {{"image", "gone"}}},
                           {"providers", Json::array({formatProvider("oss", "s3", "https://oss.example/"),
                                                      formatProvider("cdn", "s3", "https://cdn.example/")})}};
    const Json noUsable{{"providers", Json::array({formatProvider("oss", "s3", "")})}};

    QTest::newRow("no value") << none << "<none>"
                              << "<none>";
    QTest::newRow("blanks") << none << "   "
                            << "<none>";
    QTest::newRow("relative without configuration") << none << "image/a.png"
                                                    << "<none>";
    // A full http or https address needs no configuration; it comes back as it is apart from the
    // trimmed blanks.
    QTest::newRow("address trimmed") << none << " https://x/a.png "
                                     << "https://x/a.png";
    QTest::newRow("http address") << none << "http://x/a.png"
                                  << "http://x/a.png";
    QTest::newRow("local provider beats the image route") << localBeyondRoute << "image/a.png"
                                                          << "http://127.0.0.1:9/media/image/a.png";
    // The base address already ends in a slash, so keeping the one in front of the path would
    // double it.
    QTest::newRow("leading slash dropped") << localBeyondRoute << "/live/gift/rocket.svga"
                                           << "http://127.0.0.1:9/media/live/gift/rocket.svga";
    QTest::newRow("image route") << routed << "image/a.png"
                                 << "https://cdn.example/image/a.png";
    QTest::newRow("first usable provider") << firstUsable << "image/a.png"
                                           << "https://oss.example/image/a.png";
    QTest::newRow("no usable provider") << noUsable << "image/a.png"
                                        << "<none>";
    // A configured provider is not enough: the path must also begin with a folder the function
    // knows, as image and live are here.
    QTest::newRow("unknown folder stays relative") << localBeyondRoute << "misc/a.png"
                                                   << "<none>";
    // Only web addresses pass through; a file address gives no value even with a local provider
    // stored.
    QTest::newRow("local file") << localBeyondRoute << "file:///tmp/a.png"
                                << "<none>";
}

void LiveFormatTest::mediaUrls() {
    QFETCH(Json, config);
    QFETCH(QString, raw);
    QFETCH(QString, expected);
    testkit::LocalServiceFixture fixture;
    // The service has to run before a configuration can be saved or read. The fixture is local to
    // the slot, so each row starts its own.
    QVERIFY(fixture.start());
    // Saving is skipped for the null configuration, which keeps the case of nothing stored apart
    // from that of an empty object stored.
    if (!config.is_null()) {
        runTask(UploadConfig::saveRawResult(config));
    }
    // The marker text stands for a missing value on the way in and again on the way out, so a
    // failed comparison prints readable text for both sides.
    const std::optional<QString> url =
        liveMediaUrl(raw == u"<none>" ? std::nullopt : std::optional<QString>(raw));
    QCOMPARE(url.value_or(QStringLiteral("<none>")), expected);
}

// The Q_OBJECT class is defined in this source file and not in a header, so the moc output has to
// be included at the end of it.
PELORA_TEST_MAIN(LiveFormatTest)
#include "live_format_test.moc"
