#pragma once

// A signed-in world for REST client tests: in-memory preferences and secure store, a manual clock that the
// local service follows, a connectivity the test sets, and the local service over real loopback as the only
// API host.

#include "app/app_composition.h"
#include "configs/app_config.h"
#include "configs/server.h"
#include "flows/session_logout_service.h"
#include "local_service/local_service.h"
#include "models/playerinfo_model.h"
#include "models/token_model.h"
#include "models/upload_config.h"
#include "platform/preferences.h"
#include "platform/secret_store.h"
#include "repositories/upload_config_repository.h"
#include "session/device_identity.h"
#include "session/http_util.h"
#include "session/session_revocation.h"
#include "session/storage_provider.h"
#include "settings/settings_service.h"
#include "support/clock_drive.h"
#include "support/event_pump.h"
#include "support/fake_connectivity.h"
#include "support/in_memory_preferences.h"
#include "support/run_task.h"
#include "utils/async/manual_clock.h"
#include "utils/crypto_session_manager.h"
#include "utils/rest_path.h"

#include <QCoreApplication>
#include <QDeadlineTimer>
#include <QTest>

#include <limits>
#include <memory>

namespace resttest {

using Json = nlohmann::ordered_json;

// Service paths the sign-in tests script, and the text a failed request shows.
inline const QString kSelf = QStringLiteral("/players/info/0");
inline const QString kCaptcha = QStringLiteral("/login/captcha");
inline const QString kRegister = QStringLiteral("/login/register");
inline const QString kServerError = QStringLiteral("服务器异常，请稍后再试");

constexpr qint64 kNow = 1'700'000'000'000;
constexpr qint64 kMinuteMs = 60000;

inline QString route(const QString& path) {
    return QStringLiteral("/chatapi") + path;
}

// A stored token for `access` that expires in `minutes`.
inline TokenModel token(const QString& access, int minutes) {
    TokenModel t;
    t.accessToken = access;
    t.expiresIn = minutes;
    t.refreshToken = QStringLiteral("refresh-1");
    return t;
}

// Users 7 ("ann") and 9 ("ben"), passwords "<account>-pw".
inline Json seed() {
    auto user = [](qint64 id, const char* account) {
        return Json{{"account", account},
                    {"password", std::string(account) + "-pw"},
                    {"user",
                     {{"id", id},
                      {"account", account},
                      {"nickName", std::string("Nick ") + account},
                      {"gender", 1},
                      {"regTimer", "2025-01-02T03:04:05Z"},
                      {"permission", "1,2"},
                      {"status", 1}}}};
    };
    return Json{{"users", {user(7, "ann"), user(9, "ben")}}};
}

struct Rig {
    std::shared_ptr<InMemoryPreferences> prefs = std::make_shared<InMemoryPreferences>();
    std::shared_ptr<InMemorySecretStore> secrets = std::make_shared<InMemorySecretStore>();
    ScopedManualClock clock{kNow};
    FakeConnectivity connectivity{Connectivity::State::connected};
    localsvc::LocalService service{localsvc::StateStore::fromJson(seed())};

    Rig() {
        AppComposition::installRestPorts();
        AppComposition::installSessionServices();
        Preferences::setInstance(prefs);
        SecretStore::setInstance(secrets);
        SettingsService::instance().resetForTests();
        runTask(SettingsService::instance().init());
        Connectivity::setInstance(&connectivity);
        if (!service.listen()) {
            qFatal("local service could not listen");
        }
        service.logins().setClock([] { return Clock::instance().nowMs(); });
        AppConfig::setInstance(AppConfig({service.origin()}, QString()));
        Server::resetBaseUrl();
        CryptoSessionManager::instance().reset();
        HttpUtil::resetForTests();
    }

    ~Rig() {
        // A sign-out started by a revoked session runs detached; it must end on this rig's stores, not wipe
        // the next case's sign-in.
        if (!pumpUntil([] { return !SessionLogoutService::instance().isRunning(); }, 15000)) {
            qFatal("a sign-out did not finish");
        }
        HttpUtil::resetForTests();
        CryptoSessionManager::instance().reset();
        Server::resetBaseUrl();
        AppConfig::setInstance(AppConfig());
        Connectivity::setInstance(nullptr);
        StorageProvider::playerInfoNotifier().setValue(std::nullopt);
        SettingsService::instance().resetForTests();
        SecretStore::setInstance(nullptr);
        Preferences::setInstance(nullptr);
    }

    int count(const QString& path) const {
        return const_cast<Rig*>(this)->service.knobs().requestCount(route(path));
    }

    // Signs in as the login page stores a sign-in: "/login/auth" without a login, the tokens stored, the
    // session state cleared, then the user and the upload configuration together, the user stored.
    bool signIn(const QString& account, const QString& password) {
        CryptoSessionManager::instance().reset();
        Server::resetBaseUrl();
        const Json body{{"account", account.trimmed().toStdString()},
                        {"password", password.toStdString()},
                        {"loginDevice", DeviceIdentity::resolveForNewLogin().toStdString()}};
        HttpUtil::PostOptions options;
        options.requireLogin = false;
        options.timeoutSeconds = 10;
        const auto auth = runTask(HttpUtil::post(
            QStringLiteral("/login/auth"), body, [](const Json& j) { return TokenModel::fromJson(j); },
            options));
        if (!auth.success || !auth.result) {
            return false;
        }
        runTask(StorageProvider::saveToken(*auth.result));
        HttpUtil::resetSessionState();

        TaskProbe<ApiResponse<PlayerinfoModel>> user(HttpUtil::get(
            *RestPath::playerInfo(0), [](const Json& j) { return PlayerinfoModel::fromJson(j); }));
        TaskProbe<bool> upload(UploadConfigRepository::refresh());
        if (!user.waitDone(15000) || !upload.waitDone(15000) || user.failed()) {
            return false;
        }
        if (!user.value().success || !user.value().result) {
            return false;
        }
        StorageProvider::savePlayerInfo(*user.value().result);
        return true;
    }

    // Moves the clock so the stored access token expires in `ms`.
    void expireStoredTokenIn(qint64 ms) {
        const qint64 expiry = *prefs->getInt(QString::fromLatin1(StorageProvider::tokenExpiryKey));
        clock->advance(expiry - ms - clock->nowMs());
    }
};

// Pumps events and, whenever nothing is left to do, moves the manual clock on by `stepMs`, until the
// condition holds (or the probe is done). For flows that wait on Clock inside a request (the network wait,
// the pause between renewal passes, a retry), so the clock moves while requests are in flight.
template <typename F>
bool driveUntil(F condition, ManualClock& clock, qint64 stepMs = 100, int realTimeoutMs = 20000) {
    ClockDrive drive;
    drive.stepMs = stepMs;
    drive.maxAdvanceMs = std::numeric_limits<qint64>::max();
    drive.realTimeoutMs = realTimeoutMs;
    drive.stepWhileRequestsInFlight = true;
    return driveClockUntil(clock, condition, drive);
}

template <typename T>
bool driveUntilDone(TaskProbe<T>& probe, ManualClock& clock, qint64 stepMs = 100, int realTimeoutMs = 20000) {
    return driveUntil([&probe] { return probe.isDone(); }, clock, stepMs, realTimeoutMs);
}

// Pumps events until `condition` holds or `ms` of real time passed.
template <typename F> bool waitFor(F condition, int ms = 15000) {
    QDeadlineTimer deadline(ms);
    while (!condition() && !deadline.hasExpired()) {
        QCoreApplication::processEvents(QEventLoop::AllEvents, 20);
    }
    return condition();
}

inline QCoro::Task<ApiResponse<Json>> getSelf() {
    return HttpUtil::get(*RestPath::playerInfo(0), &HttpUtil::keepJson);
}

} // namespace resttest
