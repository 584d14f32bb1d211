// The chat list against the local service over real loopback: ann's client (REST, hub provider, chat
// store) with the real list screen, pins and label toggles going to the service, and refusals from it.

#include "app/app_composition.h"
#include "chat_repositories/chat_rig.h"
#include "main/test_registry.h"

#include "l10n/app_localizations.h"
#include "local_service/hub_service.h"
#include "repositories/chat_local_repository.h"
#include "screens/chat/chat_list_screen.h"
#include "signal/signalr_provider.h"
#include "state/app_context.h"
#include "state/chat_store.h"
#include "support/event_pump.h"
#include "support/io_barrier.h"
#include "widgets/chat_list/chat_label_sheets.h"
#include "widgets/chat_list/chat_list_panel.h"
#include "widgets/snack_bar_host.h"

#include <QCheckBox>
#include <QTest>
#include <QVBoxLayout>

namespace {

using Json = nlohmann::ordered_json;

// A local store that keeps nothing: these tests look at the list, not at stored messages.
class NoLocalStore final : public ChatLocalRepository {
public:
    QCoro::Task<ClearedRooms> reconcileRoomsMessageClearRev(QList<ChatRoom>) override { co_return {}; }
    QCoro::Task<> clearGroupRoomOnDisband(qint64, qint64) override { co_return; }
    QCoro::Task<> clearDirectRoomOnFriendDeleted(qint64, qint64) override { co_return; }
    void persistMessage(const ChatMessage&, ChatType, qint64) override {}
};

} // namespace

class ChatListServiceTest : public QObject {
    Q_OBJECT
private Q_SLOTS:
    void init();
    void cleanup();
    void eachScreenReportsTheListSceneOnce();
    void pinsGoToTheServiceOnce();
    void refusalsReachTheUser();

private:
    void startStore();

    std::unique_ptr<chattest::Rig> m_rig;
    std::unique_ptr<ChatStore> m_store;
    QStringList m_toasts;
    QList<Json> m_reports;
};

void ChatListServiceTest::init() {
    AppLocalizations::setSystemLanguagesForTests(QStringList{QStringLiteral("en")});
    AppComposition::installSessionServices();
    m_rig = std::make_unique<chattest::Rig>();
    // The provider is one instance shared by the whole program. It is reset before the sign-in so
    // that a test does not start with connection state left by an earlier one.
    SignalRProvider::resetInstance();
    QVERIFY(m_rig->signIn("ann"));
    m_toasts.clear();
    m_reports.clear();
    // Scene reports as the service receives them, answered as it would.
    m_rig->service.hub().addMethod(QStringLiteral("SubscribeReportScene"),
                                   [this](const localsvc::HubCall& call) {
                                       // Keeps the whole argument array of the call, which is why
                                       // the expected value in eachScreenReportsTheListSceneOnce()
                                       // is an array around one object.
                                       m_reports.append(call.arguments);
                                       return std::optional<Json>();
                                   });
}

void ChatListServiceTest::cleanup() {
    // Widgets waiting in deleteLater() go first, while the store they point to still exists. Then
    // the store is disposed, and the hub is disconnected while the rig's service is still there to
    // talk to.
    QCoreApplication::sendPostedEvents(nullptr, QEvent::DeferredDelete);
    if (m_store) {
        m_store->dispose();
        m_store.reset();
    }
    runTask(SignalRProvider::instance().disconnectSignalR());
    pumpFor(50);
    SignalRProvider::resetInstance();
    m_rig.reset();
    AppLocalizations::setSystemLanguagesForTests(std::nullopt);
}

void ChatListServiceTest::startStore() {
    // Takes the services the app itself uses and replaces two of them: the local repository and
    // the toast. Toasts land in m_toasts, where refusalsReachTheUser() looks for them.
    ChatStore::Services s = AppComposition::chatStoreServices();
    s.localRepository = std::make_shared<NoLocalStore>();
    s.showToast = [this](const QString& text, ChatStore::ToastPosition) { m_toasts << text; };
    m_store = std::make_unique<ChatStore>(std::move(s));
}

void ChatListServiceTest::eachScreenReportsTheListSceneOnce() {
    startStore();
    // The hub is up and has done its own start, which repeats the last scene it knew of, so what follows
    // is the screens' doing.
    runTask(m_store->ensureInitialized());
    runTask(SignalRProvider::instance().waitForConnectedRecovery());
    // Whatever the start sent is in before the count starts.
    QVERIFY(hubRoundTrip(m_rig->service));
    m_reports.clear();
    const AppContext context{&SignalRProvider::instance(), m_store.get(), nullptr};
    // The first screen stays alive while the second opens, so the second report shows that a
    // screen sends its own and does not rely on one already made.
    auto first = std::make_unique<ChatListScreen>(m_store.get(), ChatListScreen::defaultHooks(context));
    first->show();
    QVERIFY(pumpUntil([&] { return first->isSceneReported(); }, 20000));
    QVERIFY(first->hasHubSubscriptions());
    QVERIFY(m_store->isInitialized());
    QVERIFY(!m_store->chatRooms().isEmpty());

    auto second = std::make_unique<ChatListScreen>(m_store.get(), ChatListScreen::defaultHooks(context));
    second->show();
    QVERIFY(pumpUntil([&] { return second->isSceneReported(); }, 20000));
    // The wait ends at two reports or more, and the exact comparison after it fails if a third has
    // come in by then.
    QVERIFY(pumpUntil([&] { return m_reports.size() >= 2; }, 5000));
    const Json expected =
        Json::array({Json{{"sceneType", 1}, {"senderId", 0}, {"targetId", chattest::kAnn}}});
    QCOMPARE(m_reports.size(), 2);
    // ordered_json keeps keys in the order they were written, so comparing the dumped text also
    // checks the order of the fields, and a mismatch prints both values.
    for (const Json& report : std::as_const(m_reports)) {
        QCOMPARE(QString::fromStdString(report.dump()), QString::fromStdString(expected.dump()));
    }
}

void ChatListServiceTest::pinsGoToTheServiceOnce() {
    startStore();
    runTask(m_store->refreshChatRooms());
    // The window is the parent of the snack-bar host and, through the layout, of the list. As a
    // local it is destroyed before cleanup() disposes the store that the list points to.
    QWidget window;
    auto* host = new SnackBarHost(&window);
    auto* layout = new QVBoxLayout(&window);
    auto* list = new ChatListWidget(m_store.get(), ChatListWidget::defaultServices(nullptr));
    layout->addWidget(list);
    window.resize(420, 700);
    window.show();
    const ChatRoom* found = nullptr;
    for (const ChatRoom& room : m_store->chatRooms()) {
        if (room.type == ChatType::group && room.id == QString::number(chattest::kAnnsPlain)) {
            found = &room;
        }
    }
    QVERIFY(found);
    const ChatRoom plain = *found;
    TaskProbe<void> first(list->togglePin(plain, true));
    // Asks for the same pin before the first request has been waited for. This call must end
    // without a request of its own: it is done by the time the first is, and the service has
    // counted one.
    TaskProbe<void> second(list->togglePin(plain, true));
    QVERIFY(first.waitDone(10000));
    QVERIFY(second.isDone());
    QCOMPARE(m_rig->count(QStringLiteral("/group/update-pin")), 1);
    QCOMPARE(host->currentText(), QStringLiteral("Chat pinned"));
    QCOMPARE(m_store->chatRooms().first().id, plain.id);
    QVERIFY(m_store->chatRooms().first().isPinned);
    QVERIFY(m_rig->state().room(chattest::kAnnsPlain)->pinnedBy.contains(chattest::kAnn));

    // A direct room goes to the direct pin with the user's own id.
    ChatRoom ben;
    for (const ChatRoom& room : m_store->chatRooms()) {
        if (room.type == ChatType::direct && room.id == QString::number(chattest::kBen)) {
            ben = room;
        }
    }
    QVERIFY(!ben.id.isEmpty());
    runTask(list->togglePin(ben, true));
    QVERIFY(m_rig->state().directPinned(chattest::kAnn, chattest::kBen));
}

void ChatListServiceTest::refusalsReachTheUser() {
    startStore();
    runTask(m_store->refreshChatRooms());
    runTask(m_store->refreshChatLabels());
    QWidget window;
    auto* host = new SnackBarHost(&window);
    auto* layout = new QVBoxLayout(&window);
    auto* list = new ChatListWidget(m_store.get(), ChatListWidget::defaultServices(nullptr));
    layout->addWidget(list);
    window.resize(420, 700);
    window.show();
    ChatRoom hikers;
    for (const ChatRoom& room : m_store->chatRooms()) {
        if (room.type == ChatType::group && room.id == QString::number(chattest::kHikers)) {
            hikers = room;
        }
    }
    QVERIFY(!hikers.id.isEmpty());

    m_rig->service.knobs().refuse(chattest::route(QStringLiteral("/group/update-pin")),
                                  QStringLiteral("置顶已满"));
    runTask(list->togglePin(hikers, true));
    QCOMPARE(host->currentText(), QStringLiteral("Operation failed: 置顶已满"));
    QVERIFY(!m_rig->state().room(chattest::kHikers)->pinnedBy.contains(chattest::kAnn));

    // A refused label toggle: the store shows it at once, then reloads and says why.
    ChatLabelPickerSheet picker(m_store.get(), hikers);
    const qint64 favourites = 1;
    // The hikers have to start in label 1. Otherwise unchecking it below would change nothing, and
    // the later wait for the check mark would prove nothing.
    QVERIFY(picker.isChecked(favourites));
    m_rig->service.knobs().refuse(chattest::route(QStringLiteral("/ChatLabel/toggle-item")),
                                  QStringLiteral("busy label"));
    // Unchecks the label against a service that refuses. The check mark coming back shows that the
    // reload has replaced the early change; the wait allows for a reload that ends after
    // handleChanged() does.
    runTask(picker.handleChanged(favourites, false));
    QVERIFY(pumpUntil([&] { return picker.isChecked(favourites); }, 10000));
    QVERIFY(!picker.isBusy(favourites));
    // This reason arrives through the store's showToast service, not through the snack bar that
    // showed the refused pin.
    QVERIFY(m_toasts.contains(QStringLiteral("busy label")));
}

PELORA_TEST_MAIN(ChatListServiceTest)
#include "chat_list_service_test.moc"
