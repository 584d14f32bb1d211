/*
 * Decides which page follows the start page and moves there exactly once. open() either waits for
 * the first-launch start or goes straight to runDecision(), which gets a destination within a time
 * limit, opens local data when needed and then sits out the rest of the splash. One single-shot
 * timer serves both waits, and m_navigated closes the flow for good. The session steps are static
 * and take a weak pointer at most, because after a time-out they may go on without the flow.
 */
#include "flows/welcome_flow.h"

#include "configs/server.h"
#include "local_data/message_local_bootstrap.h"
#include "models/playerinfo_model.h"
#include "models/upload_config.h"
#include "platform/preferences.h"
#include "repositories/auth_repository.h"
#include "session/common_util.h"
#include "session/http_util.h"
#include "session/storage_provider.h"
#include "utils/async/best_effort.h"
#include "utils/async/clock.h"
#include "utils/async/spawn_detached.h"
#include "utils/async/with_timeout.h"
#include "utils/crypto_session_manager.h"
#include "utils/error_text.h"
#include "utils/log.h"

namespace {

const QString kTag = QStringLiteral("[Welcome]");
const QString kLogin = QStringLiteral("/login");
const QString kChat = QStringLiteral("/chat");

// Stateless; lives for the process because a running request keeps its address.
const AuthRepository kAuth;

void logPair(const QString& label, const QString& text) {
    CommonUtil::logResponse(label, text);
}

} // namespace

WelcomeFlow::WelcomeFlow(Hooks hooks, QObject* parent)
    : QObject(parent)
    , m_hooks(std::move(hooks))
    , m_pendingTimer(Clock::instance().createTimer(this)) {
    m_pendingTimer->setSingleShot(true);
    // The state is checked again when the timer fires, so a start or a navigation that came first
    // turns the time-out into nothing.
    connect(m_pendingTimer, &ClockTimer::timeout, this, [this] {
        if (m_timerStarts) {
            if (!m_navigated && m_firstLaunch) {
                start();
            }
        } else {
            navigate();
        }
    });
}

WelcomeFlow::~WelcomeFlow() = default;

bool WelcomeFlow::acceptsPress() const {
    // These are the same two conditions that press() tests; change both places together, or the
    // button will look active while doing nothing.
    const bool destinationWaiting = m_pendingDestination && !m_navigated;
    return destinationWaiting || (m_firstLaunch && !m_busy);
}

void WelcomeFlow::setBusy(bool busy) {
    m_busy = busy;
    Q_EMIT stateChanged();
}

void WelcomeFlow::press() {
    // A waiting destination comes first and cuts the splash short: decided after 1200 ms and
    // pressed at 1500 ms, the flow moves on at once instead of at 3000 ms.
    if (m_pendingDestination && !m_navigated) {
        navigate();
    } else if (m_firstLaunch && !m_busy) {
        start();
    }
}

QCoro::Task<> WelcomeFlow::open() {
    QPointer<WelcomeFlow> self(this);
    try {
        m_pendingTimer->stop();
        m_pendingDestination.reset();
        setBusy(true);
        // A value that was never stored counts as a first launch.
        m_firstLaunch = Preferences::instance().getBool(QString::fromLatin1(firstLaunchKey)).value_or(true);
        if (m_firstLaunch) {
            setBusy(false);
            // Must be set together with the start of the timer, since the shared time-out handler
            // reads it to choose between starting and navigating.
            m_timerStarts = true;
            m_pendingTimer->start(firstLaunchAutoStartMs);
            co_return;
        }
        QCoro::Task<> run = runDecision();
        co_await std::move(run);
    } catch (...) {
        // runDecision() handles its own errors, so this mainly catches failures of the steps
        // before it, such as reading the preference.
        logPair(QStringLiteral("Bootstrap 启动异常"), errorText(std::current_exception()));
        if (self) {
            self->fallBackToLogin();
        }
    }
}

void WelcomeFlow::start() {
    if (m_navigated) {
        return;
    }
    spawnDetached(this, startAsync(), kTag);
}

QCoro::Task<> WelcomeFlow::startAsync() {
    QPointer<WelcomeFlow> self(this);
    // Stops the automatic start, so a press is not followed by a second decision when the 3 s run
    // out.
    m_pendingTimer->stop();
    try {
        Preferences::instance().setBool(QString::fromLatin1(firstLaunchKey), false);
        // Closing the application during the decision must not bring the start button back.
        Preferences::instance().sync();
    } catch (...) {
        // A failed write does not hold the user up; the start goes on, and the stored flag may
        // simply not have changed.
        logPair(QStringLiteral("写入 isFirstLaunch 失败"), errorText(std::current_exception()));
    }
    if (!self) {
        co_return;
    }
    // With the first launch over, no destination and busy set, a press does nothing until the
    // decision is made.
    m_firstLaunch = false;
    m_pendingDestination.reset();
    setBusy(true);
    QCoro::Task<> run = runDecision();
    co_await std::move(run);
}

QCoro::Task<> WelcomeFlow::runDecision() {
    QPointer<WelcomeFlow> self(this);
    m_startedAt = Clock::instance().monotonicMs();
    try {
        QCoro::Task<QString> deciding = decideWithinLimit();
        const QString destination = co_await std::move(deciding);
        if (!self) {
            co_return;
        }
        // Local data opens before m_pendingDestination is set, so a press cannot lead to the chat
        // while it is still opening. The time this takes counts towards the splash.
        if (destination != kLogin) {
            const std::optional<PlayerinfoModel> user = StorageProvider::getPlayerInfo();
            if (user && user->id > 0) {
                // Local storage is a help, not a condition: a disk error leaves the user signed in.
                QCoro::Task<bool> opening =
                    bestEffort(MessageLocalBootstrap::onUserLogin(user->id, m_hooks.mediaCache.data()), kTag,
                               QStringLiteral("MessageLocalBootstrap.onUserLogin"));
                co_await std::move(opening);
                if (!self) {
                    co_return;
                }
            }
        }
        // Set before setBusy() signals, so a slot that asks acceptsPress() already sees the
        // waiting destination.
        m_pendingDestination = destination;
        setBusy(false);
        Q_EMIT decided(destination);
        // Only the remainder is waited for: a decision of 1200 ms leaves 1800 ms, while one of
        // 3500 ms gives -500 and navigates at once.
        const qint64 rest = minimumSplashMs - (Clock::instance().monotonicMs() - m_startedAt);
        if (rest <= 0) {
            navigate();
        } else {
            m_timerStarts = false;
            m_pendingTimer->start(rest);
        }
    } catch (...) {
        logPair(QStringLiteral("初始化过程遇到异常"), errorText(std::current_exception()));
        if (self) {
            fallBackToLogin();
        }
    }
}

QCoro::Task<QString> WelcomeFlow::decideWithinLimit() {
    QCoro::Task<QString> deciding = decideDestination(QPointer<WelcomeFlow>(this));
    QCoro::Task<QString> limited = withTimeout(std::move(deciding), decisionLimitMs);
    std::optional<QString> answer;
    try {
        // Only a time-out is caught here; another exception passes on to runDecision(), which
        // falls back to the login page.
        answer = co_await std::move(limited);
    } catch (const TimeoutError&) {
        // Not lost: the time-out is logged below with the page it falls back to.
    }
    if (answer) {
        co_return *answer;
    }
    // The decision runs on in the background; its late answer is dropped.
    if (StorageProvider::getPlayerInfo()) {
        logPair(QStringLiteral("Bootstrap 初始化超时"), QStringLiteral("使用本地登录信息进入主页"));
        co_return kChat;
    }
    logPair(QStringLiteral("Bootstrap 初始化超时"), QStringLiteral("保底使用登录页"));
    co_return kLogin;
}

QCoro::Task<QString> WelcomeFlow::decideDestination(QPointer<WelcomeFlow> self) {
    if (!StorageProvider::getPlayerInfo()) {
        co_return kLogin;
    }
    try {
        QCoro::Task<QString> selecting = Server::getBaseUrl();
        const QString base = co_await std::move(selecting);
        // The handshake runs against the chosen host, so the base address has to be set first.
        CryptoSessionManager::instance().setBaseUrl(base);
        QCoro::Task<> handshake = CryptoSessionManager::instance().handshake();
        co_await std::move(handshake);
    } catch (...) {
        // No network or no service: the user enters with the data stored on this machine.
        logPair(QStringLiteral("Bootstrap 握手失败，离线进入主页"), errorText(std::current_exception()));
        co_return kChat;
    }
    // The page returned here no longer matters, because runDecision() checks its own pointer;
    // leaving early spares the token and user requests.
    if (!self) {
        co_return kLogin;
    }
    QCoro::Task<bool> checking = StorageProvider::hasValidToken();
    bool valid = co_await std::move(checking);
    // The token is renewed only when the stored one no longer holds.
    if (!valid) {
        QCoro::Task<TokenEnsureResult> ensuring = HttpUtil::ensureValidToken();
        const TokenEnsureResult ensured = co_await std::move(ensuring);
        valid = ensured.ok;
    }
    if (!valid) {
        // Only a revoked session sends the user to the login page. A renewal that failed for
        // another reason still opens the chat with the local data.
        co_return HttpUtil::sessionRevoked() ? kLogin : kChat;
    }
    QCoro::Task<QString> fetching = fetchUser();
    const QString answer = co_await std::move(fetching);
    co_return answer;
}

// The user request and the upload configuration together; the user decides.
QCoro::Task<QString> WelcomeFlow::fetchUser() {
    try {
        QCoro::Task<ApiResponse<PlayerinfoModel>> user = kAuth.fetchSignedInUser();
        QCoro::Task<bool> upload = UploadConfig::refreshFromApi();
        // C++ does not allow co_await inside a catch block, so the failure is kept and thrown
        // again after the upload configuration has ended.
        std::exception_ptr failure;
        ApiResponse<PlayerinfoModel> response;
        try {
            response = co_await std::move(user);
        } catch (...) {
            failure = std::current_exception();
        }
        // Both run to their end before the answer, whichever failed.
        co_await std::move(upload);
        if (failure) {
            std::rethrow_exception(failure);
        }
        if (response.success && response.result) {
            // The stored user is replaced only by a complete answer; in the other cases the old
            // one stays.
            StorageProvider::savePlayerInfo(*response.result);
            co_return kChat;
        }
        if (response.code == 401) {
            co_return HttpUtil::sessionRevoked() ? kLogin : kChat;
        }
        co_return kChat;
    } catch (...) {
        logPair(QStringLiteral("用户信息刷新失败"), errorText(std::current_exception()));
        co_return kChat;
    }
}

void WelcomeFlow::fallBackToLogin() {
    // navigate() returns without a destination, so this must come first. No splash time is waited
    // for on this path.
    m_pendingDestination = kLogin;
    setBusy(false);
    navigate();
}

void WelcomeFlow::navigate() {
    if (!m_pendingDestination || m_navigated) {
        return;
    }
    m_pendingTimer->stop();
    // Set before the signal and the hook, so a slot that calls press() or navigate() again finds
    // the flow finished.
    m_navigated = true;
    const QString destination = *m_pendingDestination;
    logDebug(kTag, QStringLiteral("go ") + destination);
    Q_EMIT navigatedTo(destination);
    if (m_hooks.go) {
        m_hooks.go(destination);
    }
}
