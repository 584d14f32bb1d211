#include "screens/welcome_screen.h"

#include "services/media_cache_service.h"

#include "configs/server.h"
#include "l10n/app_localizations.h"
#include "local/message_local_bootstrap.h"
#include "models/playerinfo_model.h"
#include "models/upload_config.h"
#include "platform/preferences.h"
#include "theme/app_theme.h"
#include "utils/app_resources.h"
#include "utils/async/clock.h"
#include "utils/async/spawn_detached.h"
#include "utils/async/with_timeout.h"
#include "utils/common_util.h"
#include "utils/crypto_session_manager.h"
#include "utils/error_text.h"
#include "utils/http_util.h"
#include "utils/log.h"
#include "utils/rest_path.h"
#include "utils/storage_provider.h"
#include "widgets/progress_ring.h"

#include <QHBoxLayout>
#include <QPainter>
#include <QPushButton>

namespace {

const QString kTag = QStringLiteral("[Welcome]");
const QString kLogin = QStringLiteral("/login");
const QString kChat = QStringLiteral("/chat");
constexpr int kButtonWidth = 220;
constexpr int kButtonHeight = 48;
constexpr int kButtonMargin = 24;

QString startText() {
    return AppLocalizations::current().isChinese() ? QStringLiteral("开始使用")
                                                   : QStringLiteral("Get Started");
}

void logPair(const QString& label, const QString& text) {
    CommonUtil::logResponse(label, text);
}

} // namespace

WelcomeScreen::WelcomeScreen(std::function<void(const QString&)> go, MediaCacheService* mediaCache,
                             QWidget* parent)
    : QWidget(parent)
    , m_go(std::move(go))
    , m_mediaCache(mediaCache)
    , m_pendingTimer(Clock::instance().createTimer(this)) {
    setObjectName(QStringLiteral("welcomeScreen"));
    initAppResources();
    m_splash = QImage(QStringLiteral(":/assets/images/welcome_bk.png"));

    m_button = new QPushButton(this);
    m_button->setObjectName(QStringLiteral("welcomeButton"));
    m_button->setFixedSize(kButtonWidth, kButtonHeight);
    const ThemeTokens& tokens = AppTheme::current();
    QColor fill = tokens.scheme.primary;
    fill.setAlphaF(0.9f);
    m_button->setStyleSheet(QStringLiteral("QPushButton { background: %1; color: %2; border: none;"
                                           " border-radius: 24px; font-size: 16px; }")
                                .arg(fill.name(QColor::HexArgb), tokens.scheme.onPrimary.name()));
    auto* ringLayout = new QHBoxLayout(m_button);
    ringLayout->setContentsMargins(0, 0, 0, 0);
    m_ring = new ProgressRing(20, 2);
    m_ring->setColor(Qt::white);
    ringLayout->addWidget(m_ring, 0, Qt::AlignCenter);
    connect(m_button, &QPushButton::clicked, this, &WelcomeScreen::onButton);

    m_pendingTimer->setSingleShot(true);
    connect(m_pendingTimer, &ClockTimer::timeout, this, [this] {
        if (m_timerStarts) {
            if (!m_navigated && m_firstLaunch) {
                start();
            }
        } else {
            navigate();
        }
    });
    setBusy(true);
}

WelcomeScreen::~WelcomeScreen() = default;

void WelcomeScreen::showEvent(QShowEvent* event) {
    QWidget::showEvent(event);
    placeButton();
    if (m_firstFrameSeen) {
        return;
    }
    m_firstFrameSeen = true;
    QPointer<WelcomeScreen> self(this);
    QMetaObject::invokeMethod(
        this,
        [self] {
            if (self) {
                spawnDetached(self, self->open(), kTag);
            }
        },
        Qt::QueuedConnection);
}

void WelcomeScreen::resizeEvent(QResizeEvent* event) {
    QWidget::resizeEvent(event);
    placeButton();
}

void WelcomeScreen::placeButton() {
    m_button->move((width() - kButtonWidth) / 2, height() - kButtonMargin - kButtonHeight);
}

void WelcomeScreen::paintEvent(QPaintEvent*) {
    QPainter painter(this);
    painter.fillRect(rect(), Qt::black);
    if (m_splash.isNull()) {
        return;
    }
    const QSize covered = m_splash.size().scaled(size(), Qt::KeepAspectRatioByExpanding);
    const QRect target(QPoint((width() - covered.width()) / 2, (height() - covered.height()) / 2), covered);
    painter.setRenderHint(QPainter::SmoothPixmapTransform);
    painter.drawImage(target, m_splash);
}

void WelcomeScreen::setBusy(bool busy) {
    m_busy = busy;
    m_ring->setVisible(busy);
    m_button->setText(busy ? QString() : startText());
    // Enabled while it has something to do: lead to the destination, or start a first launch.
    const bool destinationWaiting = m_pendingDestination && !m_navigated;
    m_button->setEnabled(destinationWaiting || (m_firstLaunch && !busy));
}

void WelcomeScreen::cancelPendingTimer() {
    m_pendingTimer->stop();
}

void WelcomeScreen::onButton() {
    if (m_pendingDestination && !m_navigated) {
        navigate();
    } else if (m_firstLaunch && !m_busy) {
        start();
    }
}

QCoro::Task<> WelcomeScreen::open() {
    QPointer<WelcomeScreen> self(this);
    try {
        cancelPendingTimer();
        m_pendingDestination.reset();
        setBusy(true);
        m_firstLaunch = Preferences::instance().getBool(QString::fromLatin1(firstLaunchKey)).value_or(true);
        if (m_firstLaunch) {
            setBusy(false);
            m_timerStarts = true;
            m_pendingTimer->start(firstLaunchAutoStartMs);
            co_return;
        }
        QCoro::Task<> run = runDecision();
        co_await std::move(run);
    } catch (...) {
        logPair(QStringLiteral("Bootstrap 启动异常"), errorText(std::current_exception()));
        if (self) {
            self->fallBackToLogin();
        }
    }
}

void WelcomeScreen::start() {
    if (m_navigated) {
        return;
    }
    spawnDetached(this, startAsync(), kTag);
}

QCoro::Task<> WelcomeScreen::startAsync() {
    QPointer<WelcomeScreen> self(this);
    cancelPendingTimer();
    try {
        Preferences::instance().setBool(QString::fromLatin1(firstLaunchKey), false);
        // Closing the application during the decision must not bring the start button back.
        Preferences::instance().sync();
    } catch (...) {
        logPair(QStringLiteral("写入 isFirstLaunch 失败"), errorText(std::current_exception()));
    }
    if (!self) {
        co_return;
    }
    m_firstLaunch = false;
    m_pendingDestination.reset();
    setBusy(true);
    QCoro::Task<> run = runDecision();
    co_await std::move(run);
}

QCoro::Task<> WelcomeScreen::runDecision() {
    QPointer<WelcomeScreen> self(this);
    m_startedAt = Clock::instance().monotonicMs();
    try {
        QCoro::Task<QString> deciding = decideWithinLimit();
        const QString destination = co_await std::move(deciding);
        if (!self) {
            co_return;
        }
        if (destination != kLogin) {
            const std::optional<PlayerinfoModel> user = StorageProvider::getPlayerInfo();
            if (user && user->id > 0) {
                QCoro::Task<std::shared_ptr<MessageLocalStore>> opening =
                    MessageLocalBootstrap::onUserLogin(user->id, m_mediaCache.data());
                co_await std::move(opening);
                if (!self) {
                    co_return;
                }
            }
        }
        m_pendingDestination = destination;
        setBusy(false);
        Q_EMIT decided(destination);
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

QCoro::Task<QString> WelcomeScreen::decideWithinLimit() {
    QCoro::Task<QString> deciding = decideDestination(QPointer<WelcomeScreen>(this));
    QCoro::Task<QString> limited = withTimeout(std::move(deciding), decisionLimitMs);
    std::optional<QString> answer;
    try {
        answer = co_await std::move(limited);
    } catch (const TimeoutError&) {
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

QCoro::Task<QString> WelcomeScreen::decideDestination(QPointer<WelcomeScreen> self) {
    if (!StorageProvider::getPlayerInfo()) {
        co_return kLogin;
    }
    try {
        QCoro::Task<QString> selecting = Server::getBaseUrl();
        const QString base = co_await std::move(selecting);
        CryptoSessionManager::instance().setBaseUrl(base);
        QCoro::Task<> handshake = CryptoSessionManager::instance().handshake();
        co_await std::move(handshake);
    } catch (...) {
        // No network or no service: the user enters with the data stored on this machine.
        logPair(QStringLiteral("Bootstrap 握手失败，离线进入主页"), errorText(std::current_exception()));
        co_return kChat;
    }
    if (!self) {
        co_return kLogin;
    }
    QCoro::Task<bool> checking = StorageProvider::hasValidToken();
    bool valid = co_await std::move(checking);
    if (!valid) {
        QCoro::Task<TokenEnsureResult> ensuring = HttpUtil::ensureValidToken();
        const TokenEnsureResult ensured = co_await std::move(ensuring);
        valid = ensured.ok;
    }
    if (!valid) {
        co_return HttpUtil::sessionRevoked() ? kLogin : kChat;
    }
    QCoro::Task<QString> fetching = fetchUser();
    const QString answer = co_await std::move(fetching);
    co_return answer;
}

// The user request and the upload configuration together; the user decides.
QCoro::Task<QString> WelcomeScreen::fetchUser() {
    try {
        const auto readUser = [](const nlohmann::ordered_json& value) {
            return PlayerinfoModel::fromJson(value);
        };
        QCoro::Task<ApiResponse<PlayerinfoModel>> user = HttpUtil::get(*RestPath::playerInfo(0), readUser);
        QCoro::Task<bool> upload = UploadConfig::refreshFromApi();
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
            StorageProvider::savePlayerInfo(*response.result);
            co_return kChat;
        }
        if (response.code == 401) {
            co_return HttpUtil::sessionRevoked() ? kLogin : kChat;
        }
        co_return kChat;
    } catch (...) {
        logPair(QStringLiteral("用户信息刷新失败"), errorText(std::current_exception()));
        logPair(QStringLiteral("堆栈跟踪"), QStringLiteral("(not recorded)"));
        co_return kChat;
    }
}

void WelcomeScreen::fallBackToLogin() {
    m_pendingDestination = kLogin;
    setBusy(false);
    navigate();
}

void WelcomeScreen::navigate() {
    if (!m_pendingDestination || m_navigated) {
        return;
    }
    cancelPendingTimer();
    m_navigated = true;
    const QString destination = *m_pendingDestination;
    logDebug(kTag, QStringLiteral("go ") + destination);
    Q_EMIT navigatedTo(destination);
    if (m_go) {
        m_go(destination);
    }
}
