/*
 * Runs a password sign-in from the button press to the chat page. `submit` starts the cooldown and
 * hands over to `run`, which wraps `steps` and turns its outcome into signals: a time-out clears
 * what was stored, another exception is logged, and both show the fixed server-error text. `steps`
 * does the work in order: sign in, store the token, fetch the user, open the local messages, save
 * the draft, start the hub, go to the chat. The flow may be destroyed at a wait, so signals and
 * members are reached through a guarded pointer after one.
 */
#include "flows/login_flow.h"

#include "configs/server.h"
#include "flows/auth_error_text.h"
#include "l10n/auth_texts.h"
#include "local_data/message_local_bootstrap.h"
#include "models/upload_config.h"
#include "platform/preferences.h"
#include "repositories/auth_repository.h"
#include "session/device_identity.h"
#include "session/http_util.h"
#include "session/storage_provider.h"
#include "signal/signalr_provider.h"
#include "utils/async/clock.h"
#include "utils/async/spawn_detached.h"
#include "utils/async/with_timeout.h"
#include "utils/crypto_session_manager.h"
#include "utils/error_text.h"
#include "utils/log.h"

#include <QCoreApplication>

namespace {

const QString kTag = QStringLiteral("[Login]");

// Stateless; lives for the process because a running request keeps its address.
const AuthRepository kAuth;

// The user request and the upload configuration, started together; the configuration's outcome is not
// looked at.
QCoro::Task<ApiResponse<PlayerinfoModel>> fetchUserAndUploadConfig() {
    // QCoro tasks start when they are created, so both requests are under way before the first
    // wait. The answer is held until the configuration has settled too, and that time counts
    // against the caller's limit.
    QCoro::Task<ApiResponse<PlayerinfoModel>> user = kAuth.fetchSignedInUser();
    QCoro::Task<bool> upload = UploadConfig::refreshFromApi();
    ApiResponse<PlayerinfoModel> response = co_await std::move(user);
    co_await std::move(upload);
    co_return response;
}

// Drops the opened store, giving a task without a result that can be spawned detached.
QCoro::Task<> settle(QCoro::Task<std::shared_ptr<MessageLocalStore>> opening) {
    co_await std::move(opening);
}

} // namespace

LoginFlow::LoginFlow(Hooks hooks, QObject* parent)
    : QObject(parent)
    , m_hooks(std::move(hooks))
    , m_cooldownTimer(Clock::instance().createTimer(this)) {
    m_cooldownTimer->setSingleShot(true);
    // The cooldown ends on its own timer, not when the sign-in ends: a quick failure leaves it
    // running, and a slow sign-in may outlast it.
    connect(m_cooldownTimer, &ClockTimer::timeout, this, [this] {
        m_coolingDown = false;
        Q_EMIT coolingDownChanged(false);
    });
}

LoginFlow::~LoginFlow() = default;

void LoginFlow::setRememberPassword(bool remember) {
    m_rememberPassword = remember;
}

void LoginFlow::saveDraft(const QString& account, const QString& password) {
    // Without the remember choice an empty password is written, which also replaces one saved
    // earlier.
    spawnDetached(this,
                  StorageProvider::saveLoginDraft(account, m_rememberPassword ? password : QString(),
                                                  m_rememberPassword),
                  kTag);
}

QCoro::Task<std::optional<LoginFlow::Draft>> LoginFlow::readDraft() const {
    QCoro::Task<std::optional<LoginDraft>> read = StorageProvider::getLoginDraft();
    const std::optional<LoginDraft> draft = co_await std::move(read);
    if (!draft) {
        co_return std::nullopt;
    }
    // Whether the flag was ever stored matters, not only its value. With no flag, a saved password
    // implies remembering: an account with a password gives true, an account alone gives false. A
    // stored false wins even over a saved password.
    const bool flagStored = Preferences::instance()
                                .getBool(QString::fromLatin1(StorageProvider::loginDraftRememberKey))
                                .has_value();
    co_return Draft{draft->account, draft->password,
                    flagStored ? draft->remember : !draft->password.isEmpty()};
}

QCoro::Task<> LoginFlow::submit(QString typedName, QString password) {
    if (!canSubmit()) {
        co_return;
    }
    // Stopping the old timer first keeps its timeout from ending the new cooldown early. All of
    // this happens before the first wait, so the cooldown is on before any request goes out.
    m_cooldownTimer->stop();
    m_coolingDown = true;
    Q_EMIT coolingDownChanged(true);
    m_cooldownTimer->start(cooldownMs);
    QCoro::Task<> running = run(std::move(typedName), std::move(password));
    co_await std::move(running);
}

void LoginFlow::setLoading(bool loading) {
    m_loading = loading;
    Q_EMIT loadingChanged(loading);
}

QCoro::Task<> LoginFlow::run(QString typedName, QString password) {
    // The page may delete this flow during any wait; from there on only `self` tells whether
    // signals may still be emitted.
    QPointer<LoginFlow> self(this);
    setLoading(true);
    bool timedOut = false;
    std::exception_ptr failure;
    try {
        // `steps` writes through this pointer into the present frame, which stays suspended until
        // the sequence is over. The flag keeps a time-out apart from other failures, because only
        // a time-out clears the storage here.
        QCoro::Task<> sequence = steps(std::move(typedName), std::move(password), &timedOut);
        co_await std::move(sequence);
    } catch (...) {
        failure = std::current_exception();
    }
    if (timedOut) {
        // The service took too long: nothing half-made may stay behind.
        QCoro::Task<> clear = StorageProvider::clearStorage();
        co_await std::move(clear);
        CryptoSessionManager::instance().reset();
        if (self) {
            Q_EMIT failed(AuthTexts::serverError());
        }
    } else if (failure) {
        // The details go to the log only; the page gets the same general text as for a time-out.
        logDebug(kTag, QStringLiteral("Error during login: ") + errorText(failure));
        if (self) {
            Q_EMIT failed(AuthTexts::serverError());
        }
    }
    if (self) {
        // Reached after success, refusal and failure alike, so the page can rely on `finished` as
        // the end of each run it started, with loading already switched off.
        setLoading(false);
        Q_EMIT finished();
    }
}

// Sets *timedOut when the service did not answer within a step's limit; other failures are thrown.
QCoro::Task<> LoginFlow::steps(QString typedName, QString password, bool* timedOut) {
    QPointer<LoginFlow> self(this);
    // The sequence goes on when the page is gone: what it needs is copied now.
    const Hooks hooks = m_hooks;
    // Used only if the flow is gone when the draft is saved, since the member cannot be read then.
    const bool rememberAtStart = m_rememberPassword;
    CryptoSessionManager::instance().reset();
    Server::resetBaseUrl();
    const QString device = DeviceIdentity::resolveForNewLogin();

    QCoro::Task<ApiResponse<TokenModel>> auth =
        kAuth.signIn(typedName.trimmed(), password, device, int(authLimitMs / 1000));
    QCoro::Task<ApiResponse<TokenModel>> limitedAuth = withTimeout(std::move(auth), authLimitMs);
    ApiResponse<TokenModel> authResponse;
    // Only a time-out is caught here; other exceptions pass through to `run`, which logs them.
    try {
        authResponse = co_await std::move(limitedAuth);
    } catch (const TimeoutError&) {
        *timedOut = true;
    }
    if (*timedOut) {
        co_return;
    }
    if (!authResponse.success) {
        // A refusal is reported here and returns normally. `run` then sees neither a time-out nor
        // an exception, so the user gets one message and not two.
        if (self) {
            Q_EMIT failed(resolveApiErrorMessage(authResponse.code, authResponse.message));
        }
        co_return;
    }
    if (!authResponse.result || authResponse.result->accessToken.trimmed().isEmpty()) {
        // Success without a usable token cannot be continued; throwing sends it down the general
        // failure path in `run`, before anything is stored.
        throw std::runtime_error("the sign-in answer carries no token");
    }

    // The token is stored, and the HTTP session state reset after it, before the user is
    // requested.
    QCoro::Task<> saveToken = StorageProvider::saveToken(*authResponse.result);
    co_await std::move(saveToken);
    HttpUtil::resetSessionState();

    QCoro::Task<ApiResponse<PlayerinfoModel>> both = fetchUserAndUploadConfig();
    // One limit covers the user and the configuration together, so a slow configuration alone can
    // time out the sign-in.
    QCoro::Task<ApiResponse<PlayerinfoModel>> limitedBoth = withTimeout(std::move(both), userLimitMs);
    ApiResponse<PlayerinfoModel> user;
    try {
        user = co_await std::move(limitedBoth);
    } catch (const TimeoutError&) {
        *timedOut = true;
    }
    if (*timedOut) {
        co_return;
    }
    // A successful answer without a user is a failure too; if its message is blank, the page shows
    // the fixed text.
    if (!user.success || !user.result) {
        // No half-signed-in state: the tokens just stored go again.
        QCoro::Task<> clear = StorageProvider::clearStorage();
        co_await std::move(clear);
        CryptoSessionManager::instance().reset();
        if (self) {
            Q_EMIT failed(resolveApiErrorMessage(user.code, user.message));
        }
        co_return;
    }
    StorageProvider::savePlayerInfo(*user.result);
    if (hooks.onUserLogin) {
        // The hook replaces the default opening of the local messages entirely; the two never both
        // run.
        hooks.onUserLogin(user.result->id);
    } else {
        // The page may be gone by now: the media cache is handed over only while it exists.
        MediaCacheService* cache = self ? hooks.mediaCache.data() : nullptr;
        // Detached, so signing in does not wait for the message store to open. It is bound to the
        // application because the page is about to be left.
        spawnDetached(qApp, settle(MessageLocalBootstrap::onUserLogin(user.result->id, cache)), kTag);
    }

    // While the flow exists its present setting wins, since the user may have changed the choice
    // during the requests.
    const bool remember = self ? m_rememberPassword : rememberAtStart;
    QCoro::Task<> draft =
        StorageProvider::saveLoginDraft(typedName, remember ? password : QString(), remember);
    co_await std::move(draft);

    // A hub that cannot start does not undo the sign-in: the failure is logged and the user still
    // reaches the chat.
    try {
        QCoro::Task<> hub =
            hooks.bootstrapHub ? hooks.bootstrapHub() : SignalRProvider::instance().bootstrap();
        co_await std::move(hub);
    } catch (...) {
        logDebug(kTag, QStringLiteral("SignalR bootstrap failed: ") + errorText(std::current_exception()));
    }
    // Navigation comes before `run` switches loading off and emits `finished`. With the flow gone
    // there is no page to leave, so nothing is opened.
    if (self && hooks.go) {
        hooks.go(QStringLiteral("/chat"), {});
    }
}
