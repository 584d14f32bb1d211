/*
 * Checks the upload configuration from raw JSON to resolved addresses: reading with defaults, the
 * normalised form that is written back, the cached copy in preferences, media and avatar
 * addresses, and the test for being complete enough to send in parts. Tests of the cache and of
 * address resolution first store a fixture with UploadConfig::saveRawResult and then call static
 * functions that read the stored copy, so the store has to come first. The shared state is
 * process-wide, the Preferences instance and the SettingsService singleton, and init and cleanup
 * replace and reset it. Table tests pass their fixtures and expected values through named Qt Test
 * columns.
 */
#include "main/test_registry.h"
#include "models/upload_config.h"
#include "platform/preferences.h"
#include "settings/settings_service.h"
#include "support/in_memory_preferences.h"
#include "utils/api_response.h"

#include "support/run_task.h"
#include "support/shared_metatypes.h"

#include <QSignalSpy>
#include <QTest>

#include <nlohmann/json.hpp>

using Json = nlohmann::ordered_json;

// Fixtures with raw JSON follow the class: moc stops at some raw string literals.
class UploadConfigTest : public QObject {
    Q_OBJECT

private Q_SLOTS:
    // Qt Test calls init and cleanup around each test function and, in table tests, around each
    // row, so a row starts with an empty store and has to save its own fixture.
    void init();
    void cleanup();

    // Qt Test pairs the slots by name: reader_data fills the table for reader. Renaming one
    // without the other leaves the test without its rows.
    void reader_data();
    void reader();
    void routeAndProviders();
    void storedFormRoundTrip();

    void loadCached();
    void applyFetched_data();
    void applyFetched();
    void cacheFollowsEveryStore();

    void resolveMediaUrl_data();
    void resolveMediaUrl();
    void resolveAvatarUrl_data();
    void resolveAvatarUrl();
    void localFileReferences_data();
    void localFileReferences();

    void runtimeCompleteness_data();
    void runtimeCompleteness();
    void runtimeMaxSize();
};

namespace {

// Malformed text throws here, so a typing error in a fixture stops the test instead of passing as
// an empty configuration. The ordered JSON type keeps keys as written, which the comparisons of
// dumped text depend on.
Json configJson(const char* text) {
    return Json::parse(text);
}

// Providers for the address tables: one per way a base address can be.
const char* const kProviders = R"({"providers": [
    {"key": "cdn", "enabled": true, "publicBaseUrl": " https://cdn.example.com/media/ "},
    {"key": "flat", "enabled": true, "publicBaseUrl": "https://flat.example.com/root/file"},
    {"key": "off", "enabled": false, "publicBaseUrl": "https://off.example.com/"},
    {"key": "empty", "enabled": true, "publicBaseUrl": ""},
    {"key": "noscheme", "enabled": true, "publicBaseUrl": "cdn.example.com/"},
    {"key": "localbase", "enabled": true, "publicBaseUrl": "file:///srv/media/"},
    {"key": "fragment", "enabled": true, "publicBaseUrl": "https://frag.example.com/a/#top"}
]})";

// A configuration complete for multipart sending.
Json completeConfig() {
    // The four limits differ so that a mix-up between kinds shows up in runtimeMaxSize. Only the
    // three multipart endpoints are given, and neither "allow" nor "providers" is present;
    // applyFetched relies on that absence to recognise the normalised form.
    return configJson(R"({
        "chunkSizeBytes": 1048576,
        "limits": {"imageMaxSize": 10, "videoMaxSize": 20, "audioMaxSize": 30, "fileMaxSize": 40},
        "directUpload": {"enabled": true, "mode": "multipart", "endpoints": {
            "createMultipartUpload": "/up/create", "signMultipartPart": "/up/sign",
            "completeMultipartUpload": "/up/complete"}}
    })");
}

// A missing entry reads as an empty text, so before and after can be compared directly. Tests that
// have a local variable named stored must call this as ::stored().
QString stored() {
    return Preferences::instance().getString(QStringLiteral("upload_config")).value_or(QString());
}

} // namespace

// The in-memory store goes in first, so that anything the service does with preferences while
// resetting and initialising meets this empty store and not the one left from before.
void UploadConfigTest::init() {
    Preferences::setInstance(std::make_shared<InMemoryPreferences>());
    SettingsService::instance().resetForTests();
    runTask(SettingsService::instance().init());
}

// Reverse order of init: the service is reset while the in-memory store is still installed, and
// only then is the store released.
void UploadConfigTest::cleanup() {
    SettingsService::instance().resetForTests();
    Preferences::setInstance(nullptr);
}

// Each expected value is the whole written document, defaults included. A new field in the writer,
// or a changed key order, therefore means changing every row.
void UploadConfigTest::reader_data() {
    QTest::addColumn<Json>("json");
    QTest::addColumn<Json>("expected"); // the normalised writer's output
    QTest::newRow("empty object") << configJson("{}")
                                  << configJson(
                                         R"({"chunkSizeBytes": 0, "route": {}, "limits": null, "allow": null,
                                               "directUpload": null, "providers": []})");
    // 5242880.0 is a whole number but a floating-point value in JSON, and the chunk size does not
    // accept that kind. The next row shows that the same number as text is accepted.
    QTest::newRow("fractional chunk size gives 0")
        << configJson(R"({"chunkSizeBytes": 5242880.0})")
        << configJson(
               R"({"chunkSizeBytes": 0, "route": {}, "limits": null, "allow": null, "directUpload": null,
                     "providers": []})");
    // A value of the wrong kind counts as missing and does not fail the whole read: the route
    // becomes {}, the optional sections null and the provider list [].
    QTest::newRow("chunk size as text, nested values of the wrong kind")
        << configJson(R"({"chunkSizeBytes": "5242880", "route": [1], "limits": "big", "allow": 3,
                     "directUpload": "yes", "providers": {"key": "x"}})")
        << configJson(R"({"chunkSizeBytes": 5242880, "route": {}, "limits": null, "allow": null,
                     "directUpload": null, "providers": []})");
    // The video limit is the fallback for audio and file, so 1000 appears three times. The image
    // limit has no such fallback and becomes 0.
    QTest::newRow("only the video limit, as text")
        << configJson(R"({"limits": {"videoMaxSize": "1000"}})")
        << configJson(
               R"({"chunkSizeBytes": 0, "route": {}, "limits": {"imageMaxSize": 0, "videoMaxSize": 1000,
                     "audioMaxSize": 1000, "fileMaxSize": 1000}, "allow": null, "directUpload": null,
                     "providers": []})");
    // Limits accept fractions, unlike the chunk size: 9.9 becomes 9. The unreadable audio text and
    // the missing file limit both take the video limit, 7.
    QTest::newRow("limits cut towards zero, bad text defaults")
        << configJson(R"({"limits": {"imageMaxSize": 9.9, "videoMaxSize": 7, "audioMaxSize": "lots"}})")
        << configJson(R"({"chunkSizeBytes": 0, "route": {}, "limits": {"imageMaxSize": 9, "videoMaxSize": 7,
                     "audioMaxSize": 7, "fileMaxSize": 7}, "allow": null, "directUpload": null,
                     "providers": []})");
    // Null and blank entries vanish, the number 5 becomes the text "5", and " png" keeps its
    // leading space. A bare text in place of a list gives an empty list, not a list of one.
    QTest::newRow("extension lists drop blanks, keep the rest untrimmed")
        << configJson(R"({"allow": {"imageExt": ["jpg", " ", null, " png", 5], "chunkedExt": "mp4"}})")
        << configJson(R"({"chunkSizeBytes": 0, "route": {}, "limits": null,
                     "allow": {"imageExt": ["jpg", " png", "5"], "chunkedExt": []}, "directUpload": null,
                     "providers": []})");
    // Only a real JSON true enables direct upload, whereas a provider's flag also takes text, as
    // routeAndProviders shows. The missing part size becomes 5242880, which is 5 * 1024 * 1024.
    QTest::newRow("direct upload: text true is not enabled, defaults")
        << configJson(R"({"directUpload": {"enabled": "true", "mode": "multipart"}})")
        << configJson(R"({"chunkSizeBytes": 0, "route": {}, "limits": null, "allow": null,
                     "directUpload": {"enabled": false, "mode": "multipart", "expiresSeconds": 600,
                                      "partSizeBytes": 5242880, "endpoints": null}, "providers": []})");
}

void UploadConfigTest::reader() {
    QFETCH(Json, json);
    QFETCH(Json, expected);
    // Comparing dumped text also catches differences in key order and number form: 7 and 7.0 are
    // equal as JSON values but not as text. A failure prints both documents.
    QCOMPARE(QString::fromStdString(UploadConfig::fromJson(json).toJson().dump()),
             QString::fromStdString(expected.dump()));
}

void UploadConfigTest::routeAndProviders() {
    const UploadConfig config = UploadConfig::fromJson(configJson(R"({
        "route": {"video": "r2", "image": "cdn", "audio": null},
        "providers": [
            {"key": "cdn", "type": "s3", "enabled": "TRUE", "publicBaseUrl": "https://c.example.com/",
             "capabilities": {"list": true, "directUpload": "True"}},
            7,
            {"key": "r2", "enabled": 1, "capabilities": []}
        ]})"));
    // The route is a list of pairs in document order, so "video" stays first, and the null entry
    // for "audio" still counts.
    QCOMPARE(config.route.size(), 3);
    QCOMPARE(config.route.at(0).first, QString("video"));
    QCOMPARE(config.providerForKind("image"), std::optional<QString>("cdn"));
    // A kind routed to null gives an empty text, while a kind that is not in the route, such as
    // "file" below, gives no value at all. Callers can tell the two apart.
    QCOMPARE(config.providerForKind("audio"), std::optional<QString>(""));
    QVERIFY(!config.providerForKind("file"));
    // The bare 7 in the list is skipped and leaves no blank entry behind, so "r2" moves up to
    // index 1.
    QCOMPARE(config.providers.size(), 2);
    QVERIFY(config.providers[0].enabled);
    // Both flags hold although one was given as true and the other as the text "True"; capability
    // flags are read as tolerantly as the provider's own.
    QVERIFY(config.providers[0].capabilities->list && config.providers[0].capabilities->directUpload);
    QVERIFY(!config.providers[1].enabled); // a number is no tolerant bool here
    // A list in place of the object gives no capabilities, which differs from capabilities that
    // are all false.
    QVERIFY(!config.providers[1].capabilities);
}

void UploadConfigTest::storedFormRoundTrip() {
    Json full = completeConfig();
    full["route"] = configJson(R"({"image": "cdn", "file": "r2"})");
    full["allow"] = configJson(R"({"imageExt": ["jpg"], "chunkedExt": ["mp4", "zip"]})");
    full["providers"] = configJson(
        R"([{"key": "cdn", "type": "s3", "enabled": true, "publicBaseUrl": "https://c.example.com/",
                                   "capabilities": {"list": false, "directUpload": true}}])");
    const UploadConfig config = UploadConfig::fromJson(full);
    const Json written = config.toJson();
    // Reading the written form must give an equal configuration, and writing that again must give
    // the same text. Otherwise a stored configuration would drift with each load and save.
    QCOMPARE(UploadConfig::fromJson(written), config);
    QCOMPARE(QString::fromStdString(UploadConfig::fromJson(written).toJson().dump()),
             QString::fromStdString(written.dump()));
    // The fixture sets three endpoints, and the other five are written as empty texts, not left
    // out.
    QCOMPARE(QString::fromStdString(written["directUpload"]["endpoints"].dump()),
             QString(R"({"createUpload":"","completeUpload":"","createMultipartUpload":"/up/create",)"
                     R"("createDerivedMultipartUpload":"","signMultipartPart":"/up/sign",)"
                     R"("completeMultipartUpload":"/up/complete","completeDerivedMultipartUpload":"",)"
                     R"("abortMultipartUpload":""})"));
}

void UploadConfigTest::loadCached() {
    QVERIFY(!UploadConfig::loadCached());

    // Written straight to preferences, since saveRawResult takes JSON and could not store this
    // text. Unreadable text has to count as no configuration instead of raising an error.
    Preferences::instance().setString("upload_config", "not json");
    QVERIFY(!UploadConfig::loadCached());

    // A stored configuration still in its envelope is unwrapped on reading.
    Json envelope = configJson(R"({"code": 0, "message": "ok"})");
    // The chunk size now exists only inside "result", so reading 1048576 below proves that the
    // envelope was opened.
    envelope["result"] = completeConfig();
    runTask(UploadConfig::saveRawResult(envelope));
    const std::optional<UploadConfig> config = UploadConfig::loadCached();
    QVERIFY(config);
    QCOMPARE(config->chunkSizeBytes, 1048576);

    // "success" alone marks an envelope too; a "result" that is no object is not unwrapped.
    runTask(UploadConfig::saveRawResult(
        configJson(R"({"success": true, "result": [1], "chunkSizeBytes": 65536})")));
    // The value stands beside the list in "result", so finding it shows that the outer object was
    // read as the configuration.
    QCOMPARE(UploadConfig::loadCached()->chunkSizeBytes, 65536);
}

void UploadConfigTest::applyFetched_data() {
    QTest::addColumn<bool>("success");
    QTest::addColumn<Json>("result");
    QTest::addColumn<bool>("stored");
    // Compared only in rows that expect a store; rejected rows leave applyFetched early and their
    // 0 is just a filler.
    QTest::addColumn<qint64>("chunkSize");
    Json inner = configJson(R"({"success": true})");
    inner["result"] = completeConfig();
    QTest::newRow("plain result") << true << completeConfig() << true << qint64(1048576);
    QTest::newRow("inner envelope unwrapped once") << true << inner << true << qint64(1048576);
    QTest::newRow("not successful") << false << completeConfig() << false << qint64(0);
    // A null here tells applyFetched to leave the response's result unset, so this row stands for
    // a response without a result.
    QTest::newRow("no result") << true << Json() << false << qint64(0);
    QTest::newRow("result is a list") << true << configJson("[1, 2]") << false << qint64(0);
    // This builds a JSON text holding two braces, not an empty object; configJson would have
    // parsed it into one.
    QTest::newRow("result is a text") << true << Json("{}") << false << qint64(0);
}

void UploadConfigTest::applyFetched() {
    QFETCH(bool, success);
    QFETCH(Json, result);
    QFETCH(bool, stored);
    // A recognisable earlier configuration, so that a rejected response can be shown to leave the
    // stored text untouched and not merely to store nothing new.
    runTask(UploadConfig::saveRawResult(configJson(R"({"chunkSizeBytes": 7})")));
    const QString before = ::stored();

    ApiResponse<Json> response;
    response.success = success;
    if (!result.is_null()) {
        response.result = result;
    }
    // Created after the earlier store, whose own change signal would otherwise be counted.
    QSignalSpy changed(&SettingsService::instance(), &SettingsService::changed);
    QCOMPARE(runTask(UploadConfig::applyFetched(response)), stored);
    if (!stored) {
        QCOMPARE(::stored(), before);
        QCOMPARE(changed.count(), 0);
        return;
    }
    QCOMPARE(changed.count(), 1);
    // The normalised form is what is stored, not the service's text.
    const Json kept = Json::parse(::stored().toStdString());
    // The fixture has neither "providers" nor "allow", so their presence shows that the writer's
    // output was stored. The absence of "success" shows that the inner envelope was removed.
    QVERIFY(kept.contains("providers") && kept.contains("allow") && !kept.contains("success"));
    QTEST(UploadConfig::loadCached()->chunkSizeBytes, "chunkSize");
}

void UploadConfigTest::cacheFollowsEveryStore() {
    runTask(UploadConfig::saveRawResult(configJson(kProviders)));
    QCOMPARE(UploadConfig::resolveMediaUrl("image/a.png", "cdn"),
             QString("https://cdn.example.com/media/image/a.png"));
    // The same key with another base: a parsed copy kept from the first store would still give the
    // old address. This provider also has no "enabled" flag and resolves all the same.
    runTask(UploadConfig::saveRawResult(
        configJson(R"({"providers": [{"key": "cdn", "publicBaseUrl": "https://new.example.com/"}]})")));
    QCOMPARE(UploadConfig::resolveMediaUrl("image/a.png", "cdn"),
             QString("https://new.example.com/image/a.png"));
    // Removal goes through the settings service, not through UploadConfig, and must still take
    // effect. With no provider left the path comes back unchanged.
    runTask(SettingsService::instance().remove("upload_config"));
    QCOMPARE(UploadConfig::resolveMediaUrl("image/a.png", "cdn"), QString("image/a.png"));
    QVERIFY(!UploadConfig::tryGetProviderPublicBaseUrl("cdn"));
}

// Three outcomes are kept apart: a full address when path and provider fit, the trimmed or
// unchanged path when the provider cannot help, and an empty text when the input points at a local
// file.
void UploadConfigTest::resolveMediaUrl_data() {
    QTest::addColumn<QString>("path");
    QTest::addColumn<QString>("provider");
    QTest::addColumn<QString>("expected");
    // The leading slash must go before joining. Resolved as it stands, "/HeadImg/a.png" would
    // start at the host's root and lose "/media/".
    QTest::newRow("leading slash, base ending in /") << "/HeadImg/a.png"
                                                     << "cdn"
                                                     << "https://cdn.example.com/media/HeadImg/a.png";
    QTest::newRow("no provider key") << "/HeadImg/a.png"
                                     << ""
                                     << "/HeadImg/a.png";
    QTest::newRow("unknown provider") << "HeadImg/a.png"
                                      << "nope"
                                      << "HeadImg/a.png";
    // Folder names are matched with case: "HeadImg" resolves above, "headimg" does not.
    QTest::newRow("folder in other case") << "headimg/a.png"
                                          << "cdn"
                                          << "headimg/a.png";
    QTest::newRow("folder not in the list") << "avatars/a.png"
                                            << "cdn"
                                            << "avatars/a.png";
    QTest::newRow("a folder as file name only") << "image"
                                                << "cdn"
                                                << "https://cdn.example.com/media/image";
    // The enabled flag plays no part in resolving, so media stored with a provider stays reachable
    // after it is switched off.
    QTest::newRow("disabled provider still resolves") << "video/v.mp4"
                                                      << "off"
                                                      << "https://off.example.com/video/v.mp4";
    QTest::newRow("empty base resolves nothing") << "video/v.mp4"
                                                 << "empty"
                                                 << "video/v.mp4";
    QTest::newRow("base without scheme") << "video/v.mp4"
                                         << "noscheme"
                                         << "video/v.mp4";
    QTest::newRow("base naming a local folder") << "video/v.mp4"
                                                << "localbase"
                                                << "video/v.mp4";
    // A base with a fragment is unusable and leaves the path as it was, like the bases without a
    // scheme or on the local disk.
    QTest::newRow("base with a fragment") << "video/v.mp4"
                                          << "fragment"
                                          << "video/v.mp4";
    // Standard relative resolution replaces what follows the last slash, so "file" in "/root/file"
    // gives way to "files/f.zip".
    QTest::newRow("base without trailing / loses its last segment")
        << "files/f.zip"
        << "flat"
        << "https://flat.example.com/root/files/f.zip";
    QTest::newRow("blanks around path and key") << "  square/p.jpg "
                                                << " cdn "
                                                << "https://cdn.example.com/media/square/p.jpg";
    QTest::newRow("characters encoded") << "live/a b.png"
                                        << "cdn"
                                        << "https://cdn.example.com/media/live/a%20b.png";
    QTest::newRow("web address unchanged") << " https://x.example.com/a.png "
                                           << "cdn"
                                           << "https://x.example.com/a.png";
    QTest::newRow("http address unchanged") << "http://x.example.com/a.png"
                                            << ""
                                            << "http://x.example.com/a.png";
    QTest::newRow("empty") << "   "
                           << "cdn"
                           << "";
    // Empty, not unchanged: a slash with no media folder behind it is taken as a local path.
    QTest::newRow("root alone is a local path") << "/"
                                                << "cdn"
                                                << "";
    QTest::newRow("file address refused") << "file:///home/u/a.png"
                                          << "cdn"
                                          << "";
    QTest::newRow("file address in capitals refused") << "FILE:///home/u/a.png"
                                                      << ""
                                                      << "";
    QTest::newRow("content address refused") << "content://media/external/1"
                                             << "cdn"
                                             << "";
    // The leading slash alone does not decide. "/HeadImg/a.png" passes above because its first
    // folder is a known media folder, and "home" is not.
    QTest::newRow("absolute local path refused") << "/home/u/x.png"
                                                 << "cdn"
                                                 << "";
    QTest::newRow("drive path refused") << "C:\\x.png"
                                        << "cdn"
                                        << "";
    QTest::newRow("drive path with slashes refused") << "d:/pics/x.png"
                                                     << ""
                                                     << "";
    QTest::newRow("network share refused") << "\\\\server\\share\\x.png"
                                           << ""
                                           << "";
    QTest::newRow("home path refused") << "~/x.png"
                                       << ""
                                       << "";
    // A media folder further along does not help, since the path starts by leaving its folder.
    QTest::newRow("parent folder refused") << "../image/x.png"
                                           << "cdn"
                                           << "";
}

void UploadConfigTest::resolveMediaUrl() {
    runTask(UploadConfig::saveRawResult(configJson(kProviders)));
    QFETCH(QString, path);
    QFETCH(QString, provider);
    QTEST(UploadConfig::resolveMediaUrl(path, provider), "expected");
}

void UploadConfigTest::resolveAvatarUrl_data() {
    QTest::addColumn<QString>("path");
    QTest::addColumn<QString>("provider"); // "-" for no provider key
    QTest::addColumn<QString>("expected"); // "" for none
    QTest::newRow("resolves through the provider") << "HeadImg/a.png"
                                                   << "cdn"
                                                   << "https://cdn.example.com/media/HeadImg/a.png";
    QTest::newRow("full address without key") << " https://a.example.com/x.png "
                                              << "-"
                                              << "https://a.example.com/x.png";
    QTest::newRow("relative path without key") << "HeadImg/a.png"
                                               << "-"
                                               << "";
    QTest::newRow("blank key counts as none") << "HeadImg/a.png"
                                              << "  "
                                              << "";
    // resolveMediaUrl hands back "HeadImg/a.png" for this same input. An avatar needs a loadable
    // address, so a path that stays relative counts as none.
    QTest::newRow("unresolvable relative path") << "HeadImg/a.png"
                                                << "nope"
                                                << "";
    QTest::newRow("local file") << "file:///tmp/a.png"
                                << "cdn"
                                << "";
    QTest::newRow("local path") << "/tmp/a.png"
                                << "-"
                                << "";
    QTest::newRow("blank path") << "  "
                                << "cdn"
                                << "";
    // A web scheme is not enough; without a host the address is dropped.
    QTest::newRow("web address without host") << "https://"
                                              << "-"
                                              << "";
}

void UploadConfigTest::resolveAvatarUrl() {
    runTask(UploadConfig::saveRawResult(configJson(kProviders)));
    QFETCH(QString, path);
    QFETCH(QString, provider);
    QFETCH(QString, expected);
    AvatarMediaModel media;
    media.path = path;
    // With "-" the key is never assigned, which keeps that case separate from the row whose key is
    // only blanks.
    if (provider != "-") {
        media.providerKey = provider;
    }
    // An empty expectation means no value, so a result holding an empty text would fail.
    QCOMPARE(UploadConfig::resolveAvatarUrl(media),
             expected.isEmpty() ? std::nullopt : std::optional(expected));
    QVERIFY(!UploadConfig::resolveAvatarUrl(std::nullopt));
}

void UploadConfigTest::localFileReferences_data() {
    QTest::addColumn<QString>("text");
    QTest::addColumn<bool>("local");
    QTest::newRow("media path with /") << "/HeadImg/a.png" << false;
    QTest::newRow("relative media path") << "image/a.png" << false;
    QTest::newRow("web address") << "https://x.example.com/" << false;
    // Two leading slashes name a host, not a media folder, so this counts as local although a
    // single slash before "HeadImg" does not.
    QTest::newRow("network-path reference") << "//host/x.png" << true;
    QTest::newRow("content") << "content://x" << true;
    QTest::newRow("dot folder") << "./x.png" << true;
}

void UploadConfigTest::localFileReferences() {
    QFETCH(QString, text);
    QTEST(UploadConfig::isLocalFileReference(text), "local");
}

void UploadConfigTest::runtimeCompleteness_data() {
    QTest::addColumn<Json>("json");
    QTest::addColumn<bool>("complete");
    // Each row changes one thing in a fresh copy of the complete configuration, so a false result
    // can be traced to that change alone.
    const auto with = [](const std::function<void(Json&)>& change) {
        Json json = completeConfig();
        change(json);
        return json;
    };
    QTest::newRow("complete") << completeConfig() << true;
    // The accepted chunk range includes both ends, 65536 and 8388608; the rows with 65535 and
    // 8388609 fall just outside.
    QTest::newRow("smallest chunk") << with([](Json& j) { j["chunkSizeBytes"] = 65536; }) << true;
    QTest::newRow("largest chunk") << with([](Json& j) { j["chunkSizeBytes"] = 8388608; }) << true;
    QTest::newRow("chunk too small") << with([](Json& j) { j["chunkSizeBytes"] = 65535; }) << false;
    QTest::newRow("chunk too large") << with([](Json& j) { j["chunkSizeBytes"] = 8388609; }) << false;
    QTest::newRow("a limit of 0") << with([](Json& j) { j["limits"]["fileMaxSize"] = 0; }) << false;
    QTest::newRow("no limits") << with([](Json& j) { j.erase("limits"); }) << false;
    // The reader turns the text "true" into false, so the configuration is incomplete even though
    // it looks enabled.
    QTest::newRow("not enabled") << with([](Json& j) { j["directUpload"]["enabled"] = "true"; }) << false;
    // Blanks around the mode are ignored, but its case is not, as the next row shows.
    QTest::newRow("mode with blanks")
        << with([](Json& j) { j["directUpload"]["mode"] = " multipart "; }) << true;
    QTest::newRow("mode in other case")
        << with([](Json& j) { j["directUpload"]["mode"] = "Multipart"; }) << false;
    QTest::newRow("blank sign path") << with([](Json& j) {
        j["directUpload"]["endpoints"]["signMultipartPart"] = " ";
    }) << false;
    QTest::newRow("no endpoints") << with([](Json& j) { j["directUpload"].erase("endpoints"); }) << false;
}

void UploadConfigTest::runtimeCompleteness() {
    QFETCH(Json, json);
    QFETCH(bool, complete);
    // The same verdict is required twice, from the parsed object and from the stored copy, so the
    // two ways in cannot drift apart.
    QCOMPARE(UploadRuntimeConfig::fromConfig(UploadConfig::fromJson(json)).has_value(), complete);
    runTask(UploadConfig::saveRawResult(json));
    QCOMPARE(UploadRuntimeConfig::fromCached().has_value(), complete);
}

void UploadConfigTest::runtimeMaxSize() {
    // The optional is opened unchecked, which relies on completeConfig staying complete; the
    // "complete" row of runtimeCompleteness guards that.
    const UploadRuntimeConfig runtime =
        *UploadRuntimeConfig::fromConfig(UploadConfig::fromJson(completeConfig()));
    QCOMPARE(runtime.resolveMaxSize(" Image "), 10);
    QCOMPARE(runtime.resolveMaxSize("video"), 20);
    QCOMPARE(runtime.resolveMaxSize("AUDIO"), 30);
    QCOMPARE(runtime.resolveMaxSize("file"), 40);
    // An unknown kind gets the video limit, 20, not the larger file limit, 40.
    QCOMPARE(runtime.resolveMaxSize("sticker"), 20);
    QCOMPARE(runtime.directUpload.endpoints->completeMultipartUpload, QString("/up/complete"));
}

// The moc output is included after this line because the Q_OBJECT class lives in a .cpp file;
// without that include its meta-object code would be missing at link time.
PELORA_TEST_GUILESS_MAIN(UploadConfigTest)
#include "upload_config_test.moc"
