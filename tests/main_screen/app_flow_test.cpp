// The application from its root view against the local service with its demo users: the start page leads
// to sign-in, the legal notice is agreed, a demo user signs in, and the main screen with its six tabs starts
// the hub and the chat store, which then holds the user's rooms.

#include "app/brindle_app.h"
#include "configs/app_config.h"
#include "configs/server.h"
#include "flows/session_logout_service.h"
#include "l10n/app_localizations.h"
#include "local/database_connect_native.h"
#include "local/message_local_store.h"
#include "local_service/local_service.h"
#include "main/test_registry.h"
#include "platform/preferences.h"
#include "platform/secret_store.h"
#include "screens/login_screen.h"
#include "screens/main_screen.h"
#include "screens/welcome_screen.h"
#include "services/chat_rooms_cache_service.h"
#include "services/media_cache_service.h"
#include "session/http_util.h"
#include "session/storage_provider.h"
#include "settings/settings_service.h"
#include "signal/signalr_provider.h"
#include "state/chat_store.h"
#include "support/event_pump.h"
#include "support/fake_connectivity.h"
#include "support/in_memory_preferences.h"
#include "support/run_task.h"
#include "ui_platform/app_lifecycle.h"
#include "ui_platform/router/router.h"
#include "utils/async/manual_clock.h"
#include "utils/crypto_session_manager.h"
#include "widgets/chat_list/chat_list_widget.h"
#include "widgets/warm_notice_dialog.h"

#include <QApplication>
#include <QFileInfo>
#include <QLineEdit>
#include <QPushButton>
#include <QTest>
#include <QToolButton>

#include <memory>

class AppFlowTest : public QObject {
    Q_OBJECT
private Q_SLOTS:
    void signInReachesMainScreenWithRooms();
};

namespace {

template <typename T> T* findIn(QWidget* root, const char* name) {
    return root->findChild<T*>(QString::fromLatin1(name));
}

WarmNoticeDialog* shownNotice() {
    for (QWidget* widget : QApplication::topLevelWidgets()) {
        if (auto* dialog = qobject_cast<WarmNoticeDialog*>(widget); dialog && dialog->isVisible()) {
            return dialog;
        }
    }
    return nullptr;
}

} // namespace

void AppFlowTest::signInReachesMainScreenWithRooms() {
    AppLocalizations::setSystemLanguagesForTests(QStringList{QStringLiteral("en-US")});
    auto prefs = std::make_shared<InMemoryPreferences>();
    auto secrets = std::make_shared<InMemorySecretStore>();
    Preferences::setInstance(prefs);
    SecretStore::setInstance(secrets);
    prefs->setBool(QStringLiteral("isFirstLaunch"), false);
    SettingsService::instance().resetForTests();
    runTask(SettingsService::instance().init());
    FakeConnectivity connectivity{Connectivity::State::connected};
    Connectivity::setInstance(&connectivity);
    ManualAppLifecycle lifecycle;
    AppLifecycle::setInstance(&lifecycle);
    ScopedManualClock clock{QDateTime::currentMSecsSinceEpoch()};

    localsvc::LocalService service{localsvc::StateStore::demo()};
    QVERIFY(service.listen());
    service.logins().setClock([] { return Clock::instance().nowMs(); });
    AppConfig::setInstance(AppConfig({service.origin()}, service.origin()));
    Server::resetBaseUrl();
    CryptoSessionManager::instance().reset();
    HttpUtil::resetForTests();

    auto app = std::make_unique<BrindleApp>();
    app->resize(1280, 800);
    app->show();
    Router* router = app->router();
    QCOMPARE(router->currentLocation(), QStringLiteral("/welcome"));
    QVERIFY(app->context().chatStore && app->context().mediaCache && app->context().signalR);

    // No stored user: the start page decides for sign-in, and goes there once the splash time is over.
    auto* welcome = app->findChild<WelcomeScreen*>();
    QVERIFY(welcome);
    QVERIFY(pumpUntil([welcome] { return welcome->pendingDestination().has_value(); }));
    clock->advance(WelcomeScreen::minimumSplashMs);
    QVERIFY(pumpUntil([router] { return router->currentLocation() == u"/login"; }));

    // The sign-in page asks for the legal notice after its first frame.
    QVERIFY(pumpUntil([] { return shownNotice() && shownNotice()->isNoticeLoaded(); }));
    QTest::mouseClick(findIn<QPushButton>(shownNotice(), "warmNoticeAgree"), Qt::LeftButton);
    QVERIFY(pumpUntil([] { return !shownNotice(); }));
    QVERIFY(prefs->getString(QString::fromLatin1(WarmNoticeDialog::agreedVersionKey)).has_value());

    auto* login = app->findChild<LoginScreen*>();
    QVERIFY(login);
    QTest::keyClicks(findIn<QLineEdit>(login, "usernameField"), QStringLiteral("alice"));
    QTest::keyClicks(findIn<QLineEdit>(login, "passwordField"), QStringLiteral("alice-demo-1"));
    QTest::mouseClick(findIn<QPushButton>(login, "loginButton"), Qt::LeftButton);
    QVERIFY(pumpUntil([router] { return router->currentLocation() == u"/chat"; }, 20000));
    QCOMPARE(StorageProvider::getPlayerInfo()->id, 10001);
    // The sign-in page opens the local data without waiting for it: the cache is bound once the store is
    // open.
    MediaCacheService* cache = app->context().mediaCache;
    QVERIFY(pumpUntil([cache] { return cache->boundUserId() == 10001; }));

    // The main screen with six tabs, messages selected.
    auto* main = app->findChild<MainScreen*>();
    QVERIFY(main);
    QVERIFY(main->isRailShown());
    for (int i = 0; i < 6; ++i) {
        QVERIFY(findIn<QToolButton>(main, qPrintable(QStringLiteral("railTab%1").arg(i))));
    }
    QCOMPARE(findIn<QToolButton>(main, "railTab1")->text(), QStringLiteral("Messages"));
    QCOMPARE(main->currentIndex(), 1);

    // The hub connects and the chat store loads alice's rooms, which the chat tab lists.
    QVERIFY(pumpUntil([] { return SignalRProvider::instance().isConnected(); }, 20000));
    ChatStore* store = app->context().chatStore;
    QVERIFY(pumpUntil([store] { return store->isInitialized(); }, 20000));
    const int expected = int(service.state().roomsOf(10001).size());
    QVERIFY(expected > 0);
    QStringList names;
    for (const ChatRoom& room : store->chatRooms()) {
        names.append(room.name);
    }
    QVERIFY2(store->chatRooms().size() >= expected, qPrintable(names.join(u',')));
    auto* list = app->findChild<ChatListWidget*>();
    QVERIFY(list);
    const auto shownNames = [list] {
        QStringList shown;
        for (const ChatRoom& room : list->params().chatRooms) {
            shown.append(room.name);
        }
        return shown;
    };
    QVERIFY(pumpUntil([&shownNames, &names] { return shownNames() == names; }));
    if (const QByteArray dir = qgetenv("PELORA_SHOTS"); !dir.isEmpty()) {
        app->grab().save(QString::fromLocal8Bit(dir) + QStringLiteral("/main_screen.png"));
    }

    // alice's own message database and media folder are open while she is signed in.
    const QString database = chatDatabasePath(10001);
    const QString mediaFolder = MediaCacheService::userRootDirFor(10001);
    QVERIFY(pumpUntil([] { return MessageLocalStore::current() != nullptr; }));
    QVERIFY(QFileInfo::exists(database));
    QVERIFY(QFileInfo(mediaFolder).isDir());
    QVERIFY(secrets->contains(QStringLiteral("chat_local_db_aes_v1_10001")));

    // Signing out goes back to sign-in and leaves none of alice's data behind: cached rooms, database,
    // payload key and media folder.
    const QString roomsCacheKey = ChatRoomsCacheService::keyForUser(10001);
    clock->advance(ChatStore::cacheWriteDelayMs);
    QVERIFY(pumpUntil([&] { return prefs->getString(roomsCacheKey).has_value(); }));
    runTask(SessionLogoutService::instance().performForcedLogout(true, std::nullopt, QString()));
    QVERIFY(pumpUntil([router] { return router->currentLocation() == u"/login"; }));
    QVERIFY(!prefs->getString(roomsCacheKey).has_value());
    QVERIFY(!StorageProvider::getPlayerInfo());
    QVERIFY(!MessageLocalStore::current());
    QVERIFY(!QFileInfo::exists(database));
    QVERIFY(!QFileInfo::exists(mediaFolder));
    QCOMPARE(app->context().mediaCache->boundUserId(), qint64(0));
    QVERIFY(!secrets->contains(QStringLiteral("chat_local_db_aes_v1_10001")));

    app.reset();
    QCoreApplication::sendPostedEvents(nullptr, QEvent::DeferredDelete);
    runTask(SignalRProvider::instance().disconnectSignalR());
    ChatStore::resetInstance();
    HttpUtil::resetForTests();
    CryptoSessionManager::instance().reset();
    Server::resetBaseUrl();
    AppConfig::setInstance(AppConfig());
    AppLifecycle::setInstance(nullptr);
    Connectivity::setInstance(nullptr);
    SecretStore::setInstance(nullptr);
    Preferences::setInstance(nullptr);
}

PELORA_TEST_MAIN(AppFlowTest)
#include "app_flow_test.moc"
