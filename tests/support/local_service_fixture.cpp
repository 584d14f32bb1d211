/*
 * Runs the client against an in-process service built from a JSON seed, and signs test users in
 * over its REST interface. The constructor prepares the service and optional manual clock, start()
 * installs the fixture's stores and addresses in the process-wide singletons, and signIn() needs
 * both done. The destructor stops the service, waits for outstanding requests and then undoes the
 * global setup, so that the next fixture starts from a known state.
 */
#include "support/local_service_fixture.h"

#include "app/app_composition.h"
#include "configs/app_config.h"
#include "configs/server.h"
#include "models/playerinfo_model.h"
#include "models/token_model.h"
#include "models/upload_config.h"
#include "platform/secret_store.h"
#include "repositories/upload_config_repository.h"
#include "session/device_identity.h"
#include "session/http_util.h"
#include "session/storage_provider.h"
#include "settings/settings_service.h"
#include "support/clock_service_timer.h"
#include "support/event_pump.h"
#include "support/run_task.h"
#include "utils/crypto_session_manager.h"
#include "utils/rest_path.h"

namespace testkit {

// Seeded passwords follow from the account, so "ann" signs in with "ann-pw" and tests need not
// carry them around.
QString seedPassword(const QString& account) {
    return account + QStringLiteral("-pw");
}

Json seedUser(qint64 id, const QString& account, const QString& permission) {
    const std::string name = account.toStdString();
    return Json{{"account", name},
                {"password", seedPassword(account).toStdString()},
                {"user",
                 {{"id", id},
                  {"account", name},
                  {"nickName", "Nick " + name},
                  {"gender", 1},
                  {"regTimer", "2025-01-02T03:04:05Z"},
                  {"permission", permission.toStdString()},
                  {"status", 1},
                  {"email", name + "@example.invalid"}}}};
}

Json usersSeed(const QList<std::pair<qint64, QString>>& users) {
    Json list = Json::array();
    for (const auto& [id, account] : users) {
        list.push_back(seedUser(id, account));
    }
    return Json{{"users", list}};
}

// Ann is befriended with Ben and with each extra user. With extraFriends 2 and firstExtra 100,
// users f100 and f101 are added with ids 100 and 101, so that range must not overlap the ids of
// Ann and Ben.
Json annWithFriendsSeed(int extraFriends, qint64 firstExtra) {
    Json users = Json::array({seedUser(kAnn, QStringLiteral("ann"), QStringLiteral("1,2,3,4,6")),
                              seedUser(kBen, QStringLiteral("ben"))});
    Json friends = Json::array({{{"userId", kAnn}, {"friendId", kBen}}});
    for (int i = 0; i < extraFriends; ++i) {
        const qint64 id = firstExtra + i;
        users.push_back(seedUser(id, QStringLiteral("f%1").arg(id)));
        friends.push_back({{"userId", kAnn}, {"friendId", id}});
    }
    return Json{{"users", users}, {"friends", friends}};
}

LocalServiceFixture::LocalServiceFixture(Json seed)
    : LocalServiceFixture(std::move(seed), Options{}) {}

LocalServiceFixture::LocalServiceFixture(Json seed, Options options)
    : m_options(options)
    , m_prefs(std::make_shared<InMemoryPreferences>())
    , m_secrets(std::make_shared<InMemorySecretStore>()) {
    if (m_options.manualClockAtMs) {
        m_clock = std::make_unique<ScopedManualClock>(*m_options.manualClockAtMs);
    }
    m_service = std::make_unique<localsvc::LocalService>(localsvc::StateStore::fromJson(seed));
    // Login times and service timers both follow the manual clock, so advancing it moves them
    // together.
    if (m_clock) {
        m_service->logins().setClock([] { return Clock::instance().nowMs(); });
        m_service->setTimerFactory(ClockServiceTimer::factory());
    }
}

LocalServiceFixture::~LocalServiceFixture() {
    // The service's timers may run on the manual clock: it goes first.
    m_service.reset();
    // Without start() the singletons were never touched, and there is nothing to undo.
    if (m_started) {
        // Requests still in flight fail against the closed port now, while this fixture's state is installed,
        // not later against the next test's service (which may get the same port) with this test's tokens.
        // Waited for by count, not for a fixed time: a loaded machine takes longer to see the port close.
        if (!pumpUntil([] { return HttpUtil::requestsInFlight() == 0; })) {
            qWarning("%d requests still running after the local service stopped", HttpUtil::requestsInFlight());
        }
        HttpUtil::resetForTests();
        CryptoSessionManager::instance().reset();
        CryptoSessionManager::instance().resetSignalRCryptoSession();
        Server::resetBaseUrl();
        AppConfig::setInstance(AppConfig());
        // The installed pointer refers to a member of this fixture and would dangle after
        // destruction.
        Connectivity::setInstance(nullptr);
        StorageProvider::playerInfoNotifier().setValue(std::nullopt);
        SettingsService::instance().resetForTests();
        SecretStore::setInstance(nullptr);
        Preferences::setInstance(nullptr);
    }
    // Released last, so the teardown above still runs on the manual clock when there is one.
    m_clock.reset();
}

bool LocalServiceFixture::start() {
    // The stores go in before the settings are reset and loaded, so that init() works on this
    // fixture's preferences rather than those of an earlier test.
    Preferences::setInstance(m_prefs);
    SecretStore::setInstance(m_secrets);
    SettingsService::instance().resetForTests();
    runTask(SettingsService::instance().init());
    Connectivity::setInstance(&m_connectivity);
    // The REST requests of the layers below the repositories, as the application wires them.
    AppComposition::installRestPorts();
    // Set before listen() can fail, because the singletons are already changed and the destructor
    // must restore them even when start() returns false.
    m_started = true;
    // With an external origin the fixture's own service does not listen; the client is pointed at
    // the given address instead.
    if (!m_options.externalOrigin.isEmpty()) {
        AppConfig::setInstance(AppConfig({m_options.externalOrigin}, QString()));
    } else if (!m_service->listen()) {
        return false;
    } else if (m_options.asApiHost) {
        AppConfig::setInstance(AppConfig({m_service->origin()}, QString()));
    }
    // Comes after the configuration is chosen, so that no base address or session from an earlier
    // setup is carried into this one.
    Server::resetBaseUrl();
    CryptoSessionManager::instance().reset();
    CryptoSessionManager::instance().resetSignalRCryptoSession();
    HttpUtil::resetForTests();
    return true;
}

bool LocalServiceFixture::signIn(const QString& account, const QString& password,
                                 const SignInOptions& options) {
    // A new login must not reuse the encrypted session or base address of the previous user. The
    // HTTP client itself is reset only on request.
    CryptoSessionManager::instance().reset();
    Server::resetBaseUrl();
    if (options.resetClient) {
        HttpUtil::resetForTests();
    }
    const Json body{{"account", account.trimmed().toStdString()},
                    {"password", password.toStdString()},
                    {"loginDevice", DeviceIdentity::resolveForNewLogin().toStdString()}};
    HttpUtil::PostOptions post;
    // No token exists yet at this point, so the request must not insist on one.
    post.requireLogin = false;
    post.timeoutSeconds = options.timeoutSeconds;
    const auto auth = runTask(HttpUtil::post(
        QStringLiteral("/login/auth"), body, [](const Json& j) { return TokenModel::fromJson(j); }, post));
    if (!auth.success || !auth.result) {
        qWarning("sign-in failed: %s", qPrintable(auth.message));
        return false;
    }
    // The token is stored before the user is fetched, since that request is made as the signed-in
    // user. If a later step fails, signIn() returns false but the token stays stored.
    runTask(StorageProvider::saveToken(*auth.result));
    HttpUtil::resetSessionState();

    // One and a half times the timeout in milliseconds: 10 seconds give 15000. Each wait below
    // gets this full span, so the two together may take twice as long.
    const int waitMs = options.timeoutSeconds * 1500;
    TaskProbe<ApiResponse<PlayerinfoModel>> user(
        HttpUtil::get(*RestPath::playerInfo(0), [](const Json& j) { return PlayerinfoModel::fromJson(j); }));
    if (options.withUploadConfig) {
        TaskProbe<bool> upload(UploadConfigRepository::refresh());
        if (!upload.waitDone(waitMs)) {
            qWarning("sign-in: the upload configuration did not arrive");
            return false;
        }
    }
    // The order matters: value() is read only once the task is done and has not failed. The
    // message below keeps to the same rule.
    if (!user.waitDone(waitMs) || user.failed() || !user.value().success || !user.value().result) {
        qWarning("sign-in: the user could not be fetched: %s",
                 user.isDone() && !user.failed() ? qPrintable(user.value().message) : "no answer");
        return false;
    }
    StorageProvider::savePlayerInfo(*user.value().result);
    return true;
}

// Takes a token straight from the service's state, skipping the login request. Only the client's
// stored copy receives `expiresIn`, and no player info is saved, unlike after signIn().
void LocalServiceFixture::storeIssuedToken(qint64 userId, int expiresIn) {
    TokenModel token;
    token.accessToken = m_service->state().issueToken(userId);
    token.expiresIn = expiresIn;
    runTask(StorageProvider::saveToken(token));
}

} // namespace testkit
