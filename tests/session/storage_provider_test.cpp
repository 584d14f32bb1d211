/*
 * Tests what a session keeps between runs and how it is read back: tokens, the signed-in user, the
 * draft of the sign-in form and the device name, along with token parsing, display names, chat
 * list times and the logging of responses. Storage is split: access token, refresh token and
 * password go to the SecretStore, the rest to Preferences. Both are in-memory fakes that init()
 * creates anew, so tests can look beneath StorageProvider and make single operations fail. Expiry,
 * cooldown and retry delays follow a manual clock that starts at kNow. init() installs the stores
 * before SettingsService starts, and cleanup() takes things down in the opposite order.
 */
#include "l10n/app_localizations.h"
#include "main/test_registry.h"
#include "models/upload_config.h"
#include "platform/preferences.h"
#include "platform/secret_store.h"
#include "session/common_util.h"
#include "session/device_identity.h"
#include "session/storage_provider.h"
#include "settings/settings_service.h"
#include "support/in_memory_preferences.h"
#include "utils/async/manual_clock.h"

#include "support/log_capture.h"
#include "support/run_task.h"
#include "support/shared_metatypes.h"

#include <QRegularExpression>
#include <QSet>
#include <QSignalSpy>
#include <QTest>

#include <climits>

#include <nlohmann/json.hpp>

using Json = nlohmann::ordered_json;

// Fixtures with raw JSON follow the class: moc stops at some raw string literals.
class StorageProviderTest : public QObject {
    Q_OBJECT

private Q_SLOTS:
    void init();
    void cleanup();

    // Tokens
    void saveTokenKeepsSecretsOutOfPreferences();
    void tokenExpiry_data();
    void tokenExpiry();
    void saveTokenKeepsOlderNonceAndRefreshToken();
    void saveTokenFailures();
    void storedAccessToken();
    void refreshTokenRetries_data();
    void refreshTokenRetries();
    void renewCooldown_data();
    void renewCooldown();

    // User, device, draft
    void playerInfoRoundTrip();
    void playerInfoUnreadable();
    void loginSessionDevice();
    void loginDraft();
    void loginDraftFailures();

    // Sign-out
    void clearStorage();
    void clearStorageWithoutUser();
    void clearStorageReportsFailures();

    // Token model
    void tokenModel_data();
    void tokenModel();

    // Device identity
    void normalizeLoginSessionDevice_data();
    void normalizeLoginSessionDevice();
    void loginDeviceOfThisInstallation();

    // Common routines
    void clientMessageIdShape();
    void resolveDisplayName_data();
    void resolveDisplayName();
    void chatListTime_data();
    void chatListTime();
    void logResponse();

private:
    // The same objects that are installed as the global instances. Tests use them to read and
    // write raw keys without going through StorageProvider.
    std::shared_ptr<InMemoryPreferences> m_prefs;
    std::shared_ptr<InMemorySecretStore> m_secrets;
    // Held by pointer because the clock has to start and end with each test function or data row,
    // while this object lives for the whole run.
    std::unique_ptr<ScopedManualClock> m_clock;

    // Milliseconds since the epoch. The fixed start makes stored timestamps predictable, such as a
    // token expiry.
    static constexpr qint64 kNow = 1'700'000'000'000;
};

namespace {

Json providerJson(const char* text) {
    return Json::parse(text);
}

// Only the id varies, so two calls with the same id describe the same user. The other fields are
// filled in because a record with nothing but an id cannot be read, as playerInfoUnreadable()
// shows.
PlayerinfoModel sampleUser(qint64 id) {
    Json json =
        providerJson(R"({"gender": 1, "status": 0, "regTimer": "2024-05-01T12:00:00", "account": "acc",
                          "latitude": 30.5, "permission": "1,2"})");
    json["id"] = id;
    return PlayerinfoModel::fromJson(json);
}

// `minutes` becomes expiresIn, which saveToken() turns into a point in time: 30 is stored as an
// expiry 1800000 ms after the current time.
TokenModel token(const QString& access, int minutes, std::optional<QString> refresh = std::nullopt,
                 std::optional<QString> nonce = std::nullopt) {
    TokenModel t;
    t.accessToken = access;
    t.expiresIn = minutes;
    t.refreshToken = std::move(refresh);
    t.sessionNonce = std::move(nonce);
    return t;
}

// Every value the preferences hold, as text, for "never stored there" checks.
QStringList allPreferenceTexts(const Preferences& prefs) {
    QStringList texts;
    for (const QString& key : prefs.keys()) {
        // Keys are collected along with values, so a secret that ended up in a key name would be
        // found too.
        texts << key << prefs.value(key).toString();
    }
    return texts;
}

} // namespace

void StorageProviderTest::init() {
    m_prefs = std::make_shared<InMemoryPreferences>();
    m_secrets = std::make_shared<InMemorySecretStore>();
    Preferences::setInstance(m_prefs);
    SecretStore::setInstance(m_secrets);
    // Drops settings held from the previous test; the init() that follows then starts with the
    // new, empty stores.
    SettingsService::instance().resetForTests();
    runTask(SettingsService::instance().init());
    m_clock = std::make_unique<ScopedManualClock>(kNow);
    StorageProvider::setPrefsCachesClearer({});
}

void StorageProviderTest::cleanup() {
    // The notifier lives as long as the process, so a user left in it would be taken for signed in
    // by the next test.
    StorageProvider::playerInfoNotifier().setValue(std::nullopt);
    // The clearer set in a test may refer to a list on that test's stack, so it must not stay
    // installed after the test has returned.
    StorageProvider::setPrefsCachesClearer({});
    m_clock.reset();
    SettingsService::instance().resetForTests();
    SecretStore::setInstance(nullptr);
    Preferences::setInstance(nullptr);
}

void StorageProviderTest::saveTokenKeepsSecretsOutOfPreferences() {
    // The blanks around the refresh token and the nonce are there to be trimmed before storing.
    runTask(StorageProvider::saveToken(token("access-secret", 30, " refresh-secret ", " nonce-1 ")));
    runTask(StorageProvider::saveLoginDraft("me@example.com", "password-secret", true));

    QCOMPARE(m_secrets->readNow("user_token").value, QString("access-secret"));
    QCOMPARE(m_secrets->readNow("login_refresh_token").value, QString("refresh-secret"));
    QCOMPARE(m_secrets->readNow("login_draft_password").value, QString("password-secret"));
    QCOMPARE(m_prefs->getInt("token_expiry"), kNow + 30 * 60000);
    // The session nonce is not treated as a secret: it is kept in the preferences and is therefore
    // missing from the checks below.
    QCOMPARE(StorageProvider::getSessionNonce(), std::optional<QString>("nonce-1"));

    const QString prefsText = allPreferenceTexts(*m_prefs).join(u'\n');
    for (const char* secret : {"access-secret", "refresh-secret", "password-secret"}) {
        QVERIFY2(!prefsText.contains(secret), secret);
    }
    // The loop above finds a secret's text under whatever key; this one finds the keys themselves,
    // even if they held something else.
    for (const char* key : {"user_token", "login_refresh_token", "login_draft_password"}) {
        QVERIFY2(!m_prefs->contains(key), key);
    }
}

// A token is valid only while the current time is before its expiry. Ten minutes are 600000 ms, so
// it is still good after 599999 ms and expired at 600000 ms. A lifetime of 0 ends at the moment of
// saving.
void StorageProviderTest::tokenExpiry_data() {
    QTest::addColumn<int>("minutes");
    QTest::addColumn<qint64>("after");
    QTest::addColumn<bool>("valid");
    QTest::newRow("expiresIn 0 is expired at once") << 0 << qint64(0) << false;
    QTest::newRow("1 ms before expiry") << 10 << qint64(10 * 60000 - 1) << true;
    QTest::newRow("at expiry") << 10 << qint64(10 * 60000) << false;
}

void StorageProviderTest::tokenExpiry() {
    QFETCH(int, minutes);
    QFETCH(qint64, after);
    QFETCH(bool, valid);
    runTask(StorageProvider::saveToken(token("tok", minutes)));
    m_clock->clock().advance(after);
    LogCapture log;
    QCOMPARE(runTask(StorageProvider::getToken()), valid ? std::optional<QString>("tok") : std::nullopt);
    QCOMPARE(runTask(StorageProvider::hasValidToken()), valid);
    QCOMPARE(log.contains("🚩Token已过期"), !valid);
    // The search is case-sensitive, so the "Token" in the expiry line does not match; only the
    // token's own text would.
    QVERIFY(!log.contains("tok"));
}

void StorageProviderTest::saveTokenKeepsOlderNonceAndRefreshToken() {
    runTask(StorageProvider::saveToken(token("a", 5, "r1", "n1")));
    // A blank refresh token and a missing nonce mean that the new token came without them. The
    // stored ones must survive this, since a renewal still needs them, while the access token is
    // replaced.
    runTask(StorageProvider::saveToken(token("b", 5, "  ", std::nullopt)));
    QCOMPARE(m_secrets->readNow("user_token").value, QString("b"));
    QCOMPARE(runTask(StorageProvider::getRefreshToken()), std::optional<QString>("r1"));
    QCOMPARE(StorageProvider::getSessionNonce(), std::optional<QString>("n1"));
}

void StorageProviderTest::saveTokenFailures() {
    LogCapture log;
    // Makes the next write of this one key fail; the write of the access token still succeeds.
    m_secrets->failNext(InMemorySecretStore::Op::write, "login_refresh_token", 1, "locked");
    runTask(StorageProvider::saveToken(token("a", 5, "r1")));
    QVERIFY(log.contains("⚠️ saveRefreshToken: locked"));
    // Losing the refresh token is only logged, because the session can go on with the access token
    // that was stored.
    QCOMPARE(runTask(StorageProvider::getToken()), std::optional<QString>("a"));

    // Without the access token stored the sign-in has not succeeded: the caller must hear of it.
    m_secrets->failNext(InMemorySecretStore::Op::write, "user_token", 1, "locked");
    QVERIFY_THROWS_EXCEPTION(std::runtime_error, runTask(StorageProvider::saveToken(token("b", 5))));
}

void StorageProviderTest::storedAccessToken() {
    QCOMPARE(runTask(StorageProvider::getStoredAccessToken()), std::nullopt);
    // A lifetime of 0 has run out, yet getStoredAccessToken() returns the token, trimmed: it
    // ignores the expiry that getToken() checks.
    runTask(StorageProvider::saveToken(token(" old ", 0)));
    m_clock->clock().advance(1000);
    QCOMPARE(runTask(StorageProvider::getStoredAccessToken()), std::optional<QString>("old"));
    // A blank access token is accepted for saving but reads back as none.
    runTask(StorageProvider::saveToken(token("  ", 5)));
    QCOMPARE(runTask(StorageProvider::getStoredAccessToken()), std::nullopt);
    m_secrets->failNext(InMemorySecretStore::Op::read, "user_token", 1, "gone");
    // A failed read counts as having no token and does not reach the caller as an exception.
    QCOMPARE(runTask(StorageProvider::getToken()), std::nullopt);
}

// Up to four reads are made, at 0, 250, 500 and 750 ms. With two failures the third read succeeds,
// so the value arrives after 500 ms and three reads. An empty answer is retried just like a failed
// one, which is why a token that was never stored also takes 750 ms.
void StorageProviderTest::refreshTokenRetries_data() {
    QTest::addColumn<bool>("stored");
    QTest::addColumn<int>("failures");
    QTest::addColumn<qint64>("doneAfterMs");
    QTest::addColumn<int>("reads");
    QTest::addColumn<bool>("unavailableLogged");
    QTest::newRow("first read") << true << 0 << qint64(0) << 1 << false;
    QTest::newRow("two failed reads, then the value") << true << 2 << qint64(500) << 3 << false;
    QTest::newRow("never stored") << false << 0 << qint64(750) << 4 << false;
    QTest::newRow("store unavailable throughout") << true << 4 << qint64(750) << 4 << true;
}

void StorageProviderTest::refreshTokenRetries() {
    QFETCH(bool, stored);
    QFETCH(int, failures);
    QFETCH(qint64, doneAfterMs);
    QFETCH(int, reads);
    QFETCH(bool, unavailableLogged);
    if (stored) {
        m_secrets->writeNow("login_refresh_token", "refresh");
    }
    m_secrets->failNext(InMemorySecretStore::Op::read, "login_refresh_token", failures, "not yet unlocked");

    LogCapture log;
    TaskProbe<std::optional<QString>> probe(StorageProvider::getRefreshToken());
    // Steps from one retry to the next and checks before each step that the task is still waiting.
    // For 500 ms it looks at 0 and 250 ms, and the result must be there after the second step.
    for (qint64 waited = 0; waited < doneAfterMs; waited += 250) {
        QVERIFY(!probe.isDone());
        m_clock->clock().advance(250);
    }
    QVERIFY(probe.isDone());
    QCOMPARE(probe.value(), stored && failures < 4 ? std::optional<QString>("refresh") : std::nullopt);
    QCOMPARE(m_secrets->readCount("login_refresh_token"), reads);
    // One warning for each failed read.
    QCOMPARE(log.lines().filter("⚠️ getRefreshToken secure: not yet unlocked").size(), failures);
    // The closing line tells a store that could not be read from a token that does not exist; both
    // give the caller the same empty result.
    QCOMPARE(log.contains("⚠️ getRefreshToken unavailable: not yet unlocked"), unavailableLogged);
}

// The cooldown of 60000 ms is still active 59999 ms after the attempt and over at exactly 60000
// ms.
void StorageProviderTest::renewCooldown_data() {
    QTest::addColumn<qint64>("stamp"); // -1: none stored, else ms before now
    QTest::addColumn<bool>("active");
    QTest::newRow("never marked") << qint64(-1) << false;
    QTest::newRow("59999 ms after") << qint64(59999) << true;
    QTest::newRow("60000 ms after") << qint64(60000) << false;
}

void StorageProviderTest::renewCooldown() {
    QFETCH(qint64, stamp);
    // The value -1 leaves the mark out, which tests an installation that has never tried a
    // renewal.
    if (stamp >= 0) {
        StorageProvider::markTokenRenewAttempt();
        m_clock->clock().advance(stamp);
    }
    QTEST(StorageProvider::isTokenRenewCooldownActive(60000), "active");

    // A stamp of 0 lies far more than 60000 ms back, and a text is no time at all. Neither may
    // hold back a renewal.
    m_prefs->setInt("token_renew_last_ts", 0);
    QVERIFY(!StorageProvider::isTokenRenewCooldownActive(60000));
    m_prefs->setString("token_renew_last_ts", "soon");
    QVERIFY(!StorageProvider::isTokenRenewCooldownActive(60000));
}

void StorageProviderTest::playerInfoRoundTrip() {
    QVERIFY(!StorageProvider::getPlayerInfo());
    // Attached before saving, to show that one save gives exactly one notification.
    QSignalSpy changed(&StorageProvider::playerInfoNotifier(), &PlayerInfoNotifier::changed);
    const PlayerinfoModel user = sampleUser(42);
    StorageProvider::savePlayerInfo(user);
    QCOMPARE(changed.count(), 1);
    QCOMPARE(StorageProvider::playerInfoNotifier().value(), std::optional<PlayerinfoModel>(user));
    QCOMPARE(StorageProvider::getPlayerInfo(), std::optional<PlayerinfoModel>(user));
    // The user is stored as JSON text under a single key; reading it raw shows that the id
    // survives as a number.
    const Json stored = Json::parse(m_prefs->getString("userInfo_Key")->toStdString());
    QCOMPARE(stored["id"].get<qint64>(), 42);

    // Reading does not touch the observed user.
    StorageProvider::playerInfoNotifier().setValue(std::nullopt);
    QVERIFY(StorageProvider::getPlayerInfo());
    QVERIFY(!StorageProvider::playerInfoNotifier().value());
}

void StorageProviderTest::playerInfoUnreadable() {
    m_prefs->setString("userInfo_Key", "{not json");
    // The exception goes to the caller here, whereas UserLocationHelper turns the same broken
    // record into no user.
    QVERIFY_THROWS_EXCEPTION(std::exception, StorageProvider::getPlayerInfo());
    // Valid JSON is not enough: a record that lacks other fields is rejected as well.
    m_prefs->setString("userInfo_Key", R"({"id": 1})");
    QVERIFY_THROWS_EXCEPTION(std::exception, StorageProvider::getPlayerInfo());
}

void StorageProviderTest::loginSessionDevice() {
    QVERIFY(!StorageProvider::getLoginSessionDevice());
    // A blank device is not written at all, so it cannot be mistaken for a stored one later.
    StorageProvider::saveLoginSessionDevice("  ");
    QVERIFY(!m_prefs->contains("login_session_device"));
    StorageProvider::saveLoginSessionDevice(" desktop:abc ");
    QCOMPARE(m_prefs->getString("login_session_device"), std::optional<QString>("desktop:abc"));
    QCOMPARE(StorageProvider::getLoginSessionDevice(), std::optional<QString>("desktop:abc"));
    // Written past saveLoginSessionDevice(), to show that reading checks for blanks too.
    m_prefs->setString("login_session_device", "   ");
    QVERIFY(!StorageProvider::getLoginSessionDevice());
}

void StorageProviderTest::loginDraft() {
    QVERIFY(!runTask(StorageProvider::getLoginDraft()));
    // The account goes to the preferences and the password to the secret store. An empty password
    // is still written there, and leaving out the third argument means that the draft is not to be
    // remembered.
    runTask(StorageProvider::saveLoginDraft("me", ""));
    std::optional<LoginDraft> draft = runTask(StorageProvider::getLoginDraft());
    QVERIFY(draft);
    QCOMPARE(draft->account, QString("me"));
    QCOMPARE(draft->password, QString(""));
    QVERIFY(!draft->remember);
    QVERIFY(m_secrets->contains("login_draft_password"));

    // Either half is enough for a draft: here there is a password without an account. Only when
    // both are empty, as in the last save, does reading give none.
    runTask(StorageProvider::saveLoginDraft("", "pw", true));
    draft = runTask(StorageProvider::getLoginDraft());
    QCOMPARE(draft->password, QString("pw"));
    QVERIFY(draft->remember);

    runTask(StorageProvider::saveLoginDraft("", ""));
    QVERIFY(!runTask(StorageProvider::getLoginDraft()));
}

void StorageProviderTest::loginDraftFailures() {
    runTask(StorageProvider::saveLoginDraft("me", "pw", true));
    m_secrets->failNext(InMemorySecretStore::Op::read, "login_draft_password", 1, "locked");
    // Without its password the draft counts as missing as a whole, although the account could
    // still be read.
    QVERIFY(!runTask(StorageProvider::getLoginDraft()));

    // A failed password write leaves the rest of the draft stored and does not throw.
    LogCapture log;
    m_secrets->failNext(InMemorySecretStore::Op::write, "login_draft_password", 1, "locked");
    runTask(StorageProvider::saveLoginDraft("you", "new-pw"));
    QCOMPARE(m_prefs->getString("login_draft_account"), std::optional<QString>("you"));
    QCOMPARE(m_secrets->readNow("login_draft_password").value, QString("pw"));
    // Whatever the failed write puts into the log, the password must not be part of it.
    QVERIFY(!log.contains("new-pw"));
}

void StorageProviderTest::clearStorage() {
    QList<qint64> clearedFor;
    // The list is captured by reference and must outlive the installed function; cleanup() removes
    // that function before another test can trigger it.
    StorageProvider::setPrefsCachesClearer([&clearedFor](qint64 id) -> QCoro::Task<> {
        clearedFor << id;
        co_return;
    });
    runTask(StorageProvider::saveToken(token("a", 5, "r", "n")));
    StorageProvider::markTokenRenewAttempt();
    StorageProvider::savePlayerInfo(sampleUser(42));
    StorageProvider::saveLoginSessionDevice("desktop:abc");
    m_prefs->setString("installation_device_id", "abc");
    runTask(StorageProvider::saveLoginDraft("me", "pw", true));
    runTask(UploadConfig::saveRawResult(providerJson(R"({"chunkSizeBytes": 65536})")));
    runTask(SettingsService::instance().setValue("theme", QStringLiteral("orange")));

    // Attached only after the user was saved, so the count below covers the sign-out alone.
    QSignalSpy changed(&StorageProvider::playerInfoNotifier(), &PlayerInfoNotifier::changed);
    runTask(StorageProvider::clearStorage());

    // The caches are cleared for the user who was signed in, so the id has to be taken before the
    // notifier is emptied.
    QCOMPARE(clearedFor, QList<qint64>{42});
    QCOMPARE(changed.count(), 1);
    QVERIFY(!StorageProvider::playerInfoNotifier().value());
    QVERIFY(!m_secrets->contains("user_token"));
    QVERIFY(!m_secrets->contains("login_refresh_token"));
    for (const char* key :
         {"token_expiry", "token_renew_last_ts", "login_session_nonce", "userInfo_Key", "upload_config"}) {
        QVERIFY2(!m_prefs->contains(key), key);
    }
    // What belongs to the installation and the sign-in form survives.
    QCOMPARE(m_prefs->getString("installation_device_id"), std::optional<QString>("abc"));
    QCOMPARE(StorageProvider::getLoginSessionDevice(), std::optional<QString>("desktop:abc"));
    // The draft's password stays in the secret store while the two session tokens there are
    // removed, so the store must not be emptied as a whole.
    QCOMPARE(runTask(StorageProvider::getLoginDraft())->password, QString("pw"));
    QCOMPARE(SettingsService::instance().getValue<QString>("theme", ""), QString("orange"));
    QVERIFY(!runTask(StorageProvider::hasValidToken()));
}

void StorageProviderTest::clearStorageWithoutUser() {
    QList<qint64> clearedFor;
    StorageProvider::setPrefsCachesClearer([&clearedFor](qint64 id) -> QCoro::Task<> {
        clearedFor << id;
        co_return;
    });
    // A user stored by an earlier run but not saved in this process: every user's caches go.
    m_prefs->setString("userInfo_Key", QString::fromStdString(sampleUser(42).toJson().dump()));
    runTask(StorageProvider::clearStorage());
    // The id comes from the notifier and not from the stored record: nobody was saved in this
    // process, so the clearer gets 0 and not 42.
    QCOMPARE(clearedFor, QList<qint64>{0});
    QVERIFY(!m_prefs->contains("userInfo_Key"));
}

void StorageProviderTest::clearStorageReportsFailures() {
    StorageProvider::setPrefsCachesClearer([](qint64) -> QCoro::Task<> {
        throw std::runtime_error("disk full");
        // Never reached, but it makes the lambda a coroutine. The exception then travels through
        // the returned task instead of being thrown by the call itself.
        co_return;
    });
    runTask(StorageProvider::saveToken(token("a", 5, "r")));
    runTask(UploadConfig::saveRawResult(providerJson(R"({"chunkSizeBytes": 65536})")));
    // A second, independent failure, so that the test also shows one failed step does not hide the
    // other.
    m_secrets->failNext(InMemorySecretStore::Op::remove, "login_refresh_token", 1, "locked");
    LogCapture log;
    runTask(StorageProvider::clearStorage());
    QVERIFY(log.contains("⚠️ clearStorage refreshToken: locked"));
    QVERIFY(log.contains("⚠️ clearStorage prefs caches: disk full"));
    // The rest of the erasing still happened.
    QVERIFY(!m_secrets->contains("user_token"));
    QVERIFY(!m_prefs->contains("token_expiry"));
    QVERIFY(!m_prefs->contains("upload_config"));
}

// Keys are accepted in camelCase and PascalCase, and the lifetime as a whole number or as text
// with blanks around it, so " 30 " gives 30. A fraction, a word or a missing lifetime gives 0,
// while a number too large for an int is capped at INT_MAX.
void StorageProviderTest::tokenModel_data() {
    QTest::addColumn<Json>("json");
    QTest::addColumn<QString>("access");
    QTest::addColumn<int>("expiresIn");
    QTest::addColumn<QString>("refresh"); // "-" none
    QTest::addColumn<QString>("nonce");   // "-" none
    QTest::newRow("camelCase") << providerJson(R"({"accessToken": "access-x1", "refreshToken": "refresh-x1",
                                           "expiresIn": 120, "sessionNonce": "nonce-x1"})")
                               << "access-x1" << 120 << "refresh-x1"
                               << "nonce-x1";
    QTest::newRow("PascalCase, lifetime as text")
        << providerJson(R"({"AccessToken": "access-x2", "ExpiresIn": " 30 ", "SessionNonce": "nonce-x2"})")
        << "access-x2" << 30 << "-"
        << "nonce-x2";
    QTest::newRow("empty") << providerJson("{}") << "" << 0 << "-"
                           << "-";
    QTest::newRow("fractional lifetime") << providerJson(R"({"expiresIn": 60.5})") << "" << 0 << "-"
                                         << "-";
    QTest::newRow("lifetime as word") << providerJson(R"({"expiresIn": "hour"})") << "" << 0 << "-"
                                      << "-";
    // Longer than an int holds: the longest lifetime, never 0 (which reads as expired at once).
    QTest::newRow("lifetime above 2^31-1")
        << providerJson(R"({"expiresIn": 2147483648})") << "" << INT_MAX << "-"
        << "-";
    // This number would turn into -1 if it were cut down to a signed type, so the cap has to come
    // before any narrowing.
    QTest::newRow("lifetime above 2^64")
        << providerJson(R"({"expiresIn": 18446744073709551615})") << "" << INT_MAX << "-"
        << "-";
    // Thirty digits fit no built-in integer, so the text form has to tell a number that is too
    // large from a text that is none.
    QTest::newRow("lifetime as a text of 30 digits")
        << providerJson(R"({"expiresIn": "999999999999999999999999999999"})") << "" << INT_MAX << "-"
        << "-";
}

void StorageProviderTest::tokenModel() {
    QFETCH(Json, json);
    QFETCH(QString, refresh);
    QFETCH(QString, nonce);
    const TokenModel t = TokenModel::fromJson(json);
    QTEST(t.accessToken, "access");
    QTEST(t.expiresIn, "expiresIn");
    QCOMPARE(t.refreshToken, refresh == "-" ? std::nullopt : std::optional(refresh));
    QCOMPARE(t.sessionNonce, nonce == "-" ? std::nullopt : std::optional(nonce));
    const Json written = t.toJson();
    // The refresh token is left out of the written JSON even when the model has one; the session
    // nonce is written when present.
    QVERIFY(!written.contains("refreshToken"));
    QCOMPARE(written.contains("sessionNonce"), nonce != "-");
    const QString text = t.toString();
    // The text names the fields so that a log line stays useful, but the loop below makes sure
    // that it carries none of their values.
    QVERIFY(text.contains("expiresIn") && text.contains("sessionNonce"));
    for (const QString& secret : {t.accessToken, refresh, nonce}) {
        // An empty value is skipped because every text contains the empty string, and "-" only
        // marks a missing value in the table.
        QVERIFY(secret.isEmpty() || secret == "-" || !text.contains(secret));
    }
}

// The text is split at the first colon, both parts are trimmed and lower-cased, and known
// platforms are mapped to a family: "  macOS : Id  " becomes "desktop:id". Without an id the colon
// goes too, and blank or missing input gives "unknown".
void StorageProviderTest::normalizeLoginSessionDevice_data() {
    QTest::addColumn<QString>("device"); // "<none>" for no value
    QTest::addColumn<QString>("expected");
    QTest::newRow("windows with upper-case id") << "Windows:AB12-CD"
                                                << "desktop:ab12-cd";
    QTest::newRow("platform and colon only") << "Windows:"
                                             << "desktop";
    // With nothing before the colon there is no platform to map, so the whole text stays,
    // lower-cased.
    QTest::newRow("starts with colon") << ":ABC"
                                       << ":abc";
    QTest::newRow("blank") << "   "
                           << "unknown";
    QTest::newRow("none") << "<none>"
                          << "unknown";
    // Browsers are recognised before operating systems; the other order would turn this into
    // "desktop:x".
    QTest::newRow("browser naming windows") << "Chrome on Windows:X"
                                            << "web:x";
    QTest::newRow("blanks around the parts") << "  macOS : Id  "
                                             << "desktop:id";
    QTest::newRow("osx") << "OSX"
                         << "desktop";
    QTest::newRow("linux") << "linux:1"
                           << "desktop:1";
    QTest::newRow("iphone") << "iPhone14:z"
                            << "ios:z";
    // The spelling shows that a beginning shorter than the full word is enough to be recognised.
    QTest::newRow("android prefix") << "andr0id:Q"
                                    << "android:q";
    // An unknown platform is kept in lower case and not replaced by "unknown".
    QTest::newRow("unknown platform") << "Toaster:Q"
                                      << "toaster:q";
    QTest::newRow("only the first colon splits") << "win:a:B"
                                                 << "desktop:a:b";
}

void StorageProviderTest::normalizeLoginSessionDevice() {
    QFETCH(QString, device);
    // The column holds plain strings, so a marker stands for the missing value, which has to be
    // told apart from a blank one.
    const std::optional<QString> value = device == "<none>" ? std::nullopt : std::optional(device);
    QTEST(DeviceIdentity::normalizeLoginSessionDevice(value), "expected");
}

void StorageProviderTest::loginDeviceOfThisInstallation() {
    const QString first = DeviceIdentity::resolveForNewLogin();
    const QString id = m_prefs->getString("installation_device_id").value_or(QString());
    // The form of a random UUID in lower case and without braces: the third group starts with the
    // version 4, the fourth with 8, 9, a or b.
    QVERIFY(QRegularExpression("^[0-9a-f]{8}-[0-9a-f]{4}-4[0-9a-f]{3}-[89ab][0-9a-f]{3}-[0-9a-f]{12}$")
                .match(id)
                .hasMatch());
    QCOMPARE(first, "desktop:" + id);
    // resolveForNewLogin() also stores its result, which is what a later renewal reads.
    QCOMPARE(StorageProvider::getLoginSessionDevice(), std::optional<QString>(first));
    QCOMPARE(DeviceIdentity::resolveForNewLogin(), first); // the id is made once per installation

    // A renewal uses the stored device, normalised.
    m_prefs->setString("login_session_device", "Windows:ABC");
    QCOMPARE(DeviceIdentity::resolveForSessionRenew(), QString("desktop:abc"));
    m_prefs->remove("login_session_device");
    // Without a stored device the renewal builds the name from the installation id again, so it
    // matches the one used at sign-in.
    QCOMPARE(DeviceIdentity::resolveForSessionRenew(), first);
}

void StorageProviderTest::clientMessageIdShape() {
    const QRegularExpression shape("^[0-9a-f]{8}-[0-9a-f]{4}-4[0-9a-f]{3}-[89ab][0-9a-f]{3}-[0-9a-f]{12}$");
    QSet<QString> seen;
    QSet<QChar> variants;
    for (int i = 0; i < 500; ++i) {
        const QString id = CommonUtil::generateClientMessageId();
        QVERIFY2(shape.match(id).hasMatch(), qPrintable(id));
        seen.insert(id);
        // Character 19 is the first of the fourth group: 8 + 4 + 4 digits and three hyphens come
        // before it.
        variants.insert(id.at(19));
    }
    QCOMPARE(seen.size(), 500);
    // With 500 random ids the chance that one of the four digits is missing is about 1 in 10^62,
    // so a failure points to the generator and not to bad luck.
    QCOMPARE(variants.size(), 4); // all of 8, 9, a and b occur: the variant bits keep the rest random
}

// The first text that is not blank wins, trimmed, in the order remark, groupNick, nickName,
// account, fallback. This is not the order of the arguments: groupNick is passed after nickName
// but preferred to it.
void StorageProviderTest::resolveDisplayName_data() {
    QTest::addColumn<QStringList>("args"); // account, remark, nickName, groupNick, fallback
    QTest::addColumn<QString>("expected");
    QTest::newRow("remark first") << QStringList{"acc", " Remark ", "nick", "group", "fb"} << "Remark";
    QTest::newRow("blank remark, group nick") << QStringList{"acc", "  ", "nick", "group", "fb"} << "group";
    QTest::newRow("nick name") << QStringList{"acc", "", " nick ", "", "fb"} << "nick";
    QTest::newRow("account") << QStringList{" acc", "", "", "", "fb"} << "acc";
    QTest::newRow("fallback") << QStringList{"", "", " ", "", "未知用户"} << "未知用户";
    QTest::newRow("all blank") << QStringList{"", " ", "", "", ""} << "";
}

void StorageProviderTest::resolveDisplayName() {
    QFETCH(QStringList, args);
    QTEST(CommonUtil::resolveDisplayName(args[0], args[1], args[2], args[3], args[4]), "expected");
}

// The calendar day decides, not the number of hours. Today gives the time, even a later one, the
// day before gives the word for yesterday, two to six days back give the weekday, and anything
// older or in the future gives month and day.
void StorageProviderTest::chatListTime_data() {
    QTest::addColumn<QDateTime>("time");
    QTest::addColumn<QString>("language"); // "" for no texts
    QTest::addColumn<QString>("expected");
    // "Now" is Wednesday 2024-05-15 10:00 local time.
    const QDate today(2024, 5, 15);
    QTest::newRow("earlier today") << QDateTime(today, QTime(8, 5)) << "en"
                                   << "08:05";
    QTest::newRow("later today") << QDateTime(today, QTime(23, 59)) << "zh"
                                 << "23:59";
    // Only about ten hours before "now", but on the previous date, so it is not shown as a time.
    QTest::newRow("yesterday, English") << QDateTime(today.addDays(-1), QTime(23, 59)) << "en"
                                        << "Yesterday";
    QTest::newRow("yesterday, Chinese") << QDateTime(today.addDays(-1), QTime(0, 0)) << "zh"
                                        << "昨天";
    // Without localized texts the Chinese word is used.
    QTest::newRow("yesterday, no texts") << QDateTime(today.addDays(-1), QTime(12, 0)) << ""
                                         << "昨天";
    QTest::newRow("two days back, English") << QDateTime(today.addDays(-2), QTime(12, 0)) << "en"
                                            << "Mon";
    // The sixth day back is the last to get a weekday. One day further it would be the name of
    // today's weekday, so the date takes over.
    QTest::newRow("six days back, Chinese") << QDateTime(today.addDays(-6), QTime(12, 0)) << "zh"
                                            << "周四";
    QTest::newRow("seven days back") << QDateTime(today.addDays(-7), QTime(12, 0)) << "en"
                                     << "05/08";
    QTest::newRow("tomorrow") << QDateTime(today.addDays(1), QTime(1, 0)) << "en"
                              << "05/16";
}

void StorageProviderTest::chatListTime() {
    QFETCH(QDateTime, time);
    QFETCH(QString, language);
    // Replaces kNow by a local time. The rows are built in local time too, so the result does not
    // depend on the time zone of the machine.
    m_clock->clock().setNowMs(QDateTime(QDate(2024, 5, 15), QTime(10, 0)).toMSecsSinceEpoch());
    const AppLocalizations* texts = language.isEmpty() ? nullptr : &AppLocalizations::forLanguage(language);
    QTEST(CommonUtil::formatChatListTime(time, texts), "expected");
}

void StorageProviderTest::logResponse() {
    LogCapture log;
    CommonUtil::logResponse("reply", R"({"a":[1,2],"b":"x"})");
    // Valid JSON is printed anew with two blanks of indentation and its keys in their order. The
    // lines are joined with nothing between them, because the output may arrive in pieces.
    QCOMPARE(log.lines().join(""), QString("reply:\n{\n  \"a\": [\n    1,\n    2\n  ],\n  \"b\": \"x\"\n}"));
    log.clear();
    CommonUtil::logResponse("reply", "<html>");
    // Text that is not JSON is logged unchanged and marked as raw.
    QCOMPARE(log.lines(), QStringList{"reply (raw):\n<html>"});
    log.clear();
    const QString longText(2000, u'x');
    CommonUtil::logResponse("big", longText);
    const QStringList pieces = log.lines();
    // The heading "big (raw):" with its line break has 11 characters, so 2011 are logged in pieces
    // of 800, 800 and 411. The heading counts towards the first piece.
    QCOMPARE(pieces.size(), 3);
    QCOMPARE(pieces[0].size(), 800);
    // Putting the pieces together gives the full text back, so cutting neither drops nor adds a
    // character.
    QCOMPARE(pieces.join(""), "big (raw):\n" + longText);
}

PELORA_TEST_GUILESS_MAIN(StorageProviderTest)
#include "storage_provider_test.moc"
