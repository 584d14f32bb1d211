// A direct chat's settings page opened from the conversation against the local service: the remark set and
// cleared, pinning, adding a temporary peer, reporting, the message search over the page, and clearing the
// chat while a group shares the peer's id.

#include "l10n/app_localizations.h"
#include "main/test_registry.h"
#include "screens/chat/detail/chat_detail_bars.h"
#include "screens/chat/detail/chat_detail_screen.h"
#include "screens/chat/search/chat_search_messages_screen.h"
#include "screens/chat/settings/chat_room_settings_screen.h"
#include "signal/signalr_provider.h"
#include "state/chat_store.h"
#include "support/event_pump.h"
#include "support/local_service_fixture.h"
#include "local_service/local_service.h"
#include "local_service/sealed_endpoint.h"
#include "support/run_task.h"
#include "support/signed_in_chat.h"
#include "support/test_screenshot.h"
#include "widgets/account/account_list_row.h"
#include "widgets/app_toast.h"
#include "widgets/confirm_dialog.h"
#include "widgets/expanding_edit_row.h"
#include "widgets/member_list_item/member_row_list.h"
#include "widgets/snack_bar_host.h"

#include <QCheckBox>
#include <QLabel>
#include <QLineEdit>
#include <QPushButton>
#include <QTest>
#include <QToolButton>
#include <QVBoxLayout>

using testkit::kAnn;
using Json = nlohmann::ordered_json;

namespace {

constexpr qint64 kDsLee = 12; // ann's friend; a group of the same id holds ann too
constexpr qint64 kDsTom = 20; // wrote to ann, not her friend
constexpr qint64 kDsAmy = 21; // wrote to ann, not her friend, accepts everyone
// Deliberately the same number as kDsLee. Code that looked rooms up by id alone would mix the
// direct chat with the group, so several tests check that the group is unchanged after acting on
// the chat.
constexpr qint64 kDsLeesGroup = 12;
const QString kDsGroupName = QStringLiteral("同名群");

// The service's starting data, built anew for each start(). Lee has an entry under friends, while
// tom and amy have just a message to ann, which is what makes their chats temporary ones.
Json dsWorld() {
    Json seed = testkit::annWithFriendsSeed(0, 1000);
    seed["users"].push_back(testkit::seedUser(kDsLee, QStringLiteral("lee")));
    seed["users"].push_back(testkit::seedUser(kDsTom, QStringLiteral("tom")));
    // Built apart from the others because one field changes before it goes in: with
    // autoAcceptFriendRequest at 1 a friend request turns into a friendship at once, while tom's
    // stays a request.
    Json amy = testkit::seedUser(kDsAmy, QStringLiteral("amy"));
    amy["user"]["autoAcceptFriendRequest"] = 1;
    seed["users"].push_back(amy);
    seed["friends"].push_back({{"userId", kAnn}, {"friendId", kDsLee}});
    seed["rooms"] = Json::array({{{"id", kDsLeesGroup},
                                  {"name", kDsGroupName.toStdString()},
                                  {"ownerId", kAnn},
                                  {"memberIds", {kAnn, kDsLee}}}});
    // Assigned as a whole, so these four are all the messages there are. "hello" occurs in just
    // one of them, which is why the search test can expect exactly one row.
    seed["messages"] =
        Json::array({{{"senderId", kAnn}, {"toId", kDsLee}, {"text", "hello lee"}, {"minutesAgo", 5}},
                     {{"senderId", kDsLee}, {"toId", kAnn}, {"text", "see you"}, {"minutesAgo", 4}},
                     {{"senderId", kDsTom}, {"toId", kAnn}, {"text", "hi ann"}, {"minutesAgo", 3}},
                     {{"senderId", kDsAmy}, {"toId", kAnn}, {"text", "hey"}, {"minutesAgo", 2}}});
    return seed;
}

// Records the short texts shown from now on: the page's snack bars and the centred toasts.
struct DsToastLog {
    // In order of arrival, with both sources mixed, so a test can compare the whole list or just
    // its last entry.
    QStringList texts;
    QList<QMetaObject::Connection> connections;
    // The page has to exist already, since its snack bar host is looked up here; without a host
    // just the centred toasts are logged. The lambdas hold `this`, so the log must stay where it
    // was built.
    explicit DsToastLog(QWidget* page) {
        connections << QObject::connect(&AppToast::instance(), &AppToast::shown,
                                        [this](const QString& text) { texts << text; });
        if (SnackBarHost* host = SnackBarHost::of(page)) {
            connections << QObject::connect(host, &SnackBarHost::shown,
                                            [this](const QString& text) { texts << text; });
        }
    }
    // The connections have no context object, so Qt would not drop them along with the log.
    // AppToast is shared and lives on, and its next toast would be written into a list that is
    // gone.
    ~DsToastLog() {
        for (const QMetaObject::Connection& connection : connections) {
            QObject::disconnect(connection);
        }
    }
};

// The id stays the same in each row of the data, as formatAccountNick is tested on the two names
// alone.
PlayerinfoModel dsFriend(const QString& account, const QString& nickName) {
    PlayerinfoModel user;
    user.id = kDsLee;
    user.account = account;
    user.nickName = nickName;
    return user;
}

} // namespace

// Apart from formatAccountNick, the tests call start() and then openFromConversation(), act on the
// page, and compare three places: the page itself, the chat store, and the service's state.
// cleanup() takes everything down between tests, so none depends on what another left behind.
class DirectSettingsScreenTest : public QObject {
    Q_OBJECT
private Q_SLOTS:
    void initTestCase();
    void cleanupTestCase();
    void cleanup();

    void formatAccountNick_data();
    void formatAccountNick();
    void remarkSetThenCleared();
    void failedRemarkFetchKeepsTheRemark();
    void pinning();
    void addingATemporaryPeer_data();
    void addingATemporaryPeer();
    void reporting();
    void searchClosesOnlyItself();
    void clearingKeepsTheGroup();

private:
    void start();
    // Opens the conversation with `peer` and its settings page through the app bar; null when it did not
    // show.
    ChatRoomSettingsScreen* openFromConversation(qint64 peer);
    // The settings page visible in the window right now, or null.
    ChatRoomSettingsScreen* shownPage() const;
    // Needs the type as well as the id, because id 12 is both lee's chat and a group.
    std::optional<ChatRoom> storeRoom(qint64 id, ChatType type) const;
    // Runs the event loop until the page has no request under way; false when the wait runs out
    // first. It holds at once on a page that has not turned busy yet, so some tests first wait for
    // a request or a toast.
    bool settled(ChatRoomSettingsScreen* page) {
        return pumpUntil([page] { return !page->busy(); });
    }

    testkit::SignedInChat m_chat;
    std::unique_ptr<testkit::LocalServiceFixture> m_fixture;
    std::unique_ptr<QWidget> m_window;
    // What the conversation's replaced hooks were asked to do, as "push <location>" or "go
    // <location>"; nothing really navigates.
    QStringList m_navigation;
    // Empty until the go hook runs, then whether the direct chat was still in the store's list at
    // that moment. The third state tells "no navigation" from "navigated with the chat gone".
    std::optional<bool> m_directListedAtGo;
};

// The tests compare texts with Chinese literals, so the language is fixed instead of taken from
// the machine.
void DirectSettingsScreenTest::initTestCase() {
    AppLocalizations::setSystemLanguagesForTests(QStringList{QStringLiteral("zh")});
}

// Takes the forced language away again so that it does not outlast this class.
void DirectSettingsScreenTest::cleanupTestCase() {
    AppLocalizations::setSystemLanguagesForTests(std::nullopt);
}

// The service must be running before the chat opens against it. The window is shown before any
// content goes in, because isVisible(), on which shownPage() relies, is false for a child of a
// hidden window.
void DirectSettingsScreenTest::start() {
    QVERIFY(m_chat.prepare());
    m_fixture = std::make_unique<testkit::LocalServiceFixture>(dsWorld());
    QVERIFY(m_fixture->start());
    QVERIFY(m_chat.open(*m_fixture));
    m_window = std::make_unique<QWidget>();
    m_window->setLayout(new QVBoxLayout);
    m_window->layout()->setContentsMargins(0, 0, 0, 0);
    m_window->resize(900, 800);
    m_window->show();
}

// Runs after each test and each data row, failed ones included. The order matters: the window's
// widgets were given a raw pointer to the store and hooks holding `this`, so they go first, and
// the chat closes while its service is still there.
void DirectSettingsScreenTest::cleanup() {
    m_window.reset();
    m_chat.close();
    m_fixture.reset();
    m_chat.release();
    m_navigation.clear();
    m_directListedAtGo.reset();
}

// Skips pages that are in the widget tree but hidden, as a closed one may be until it is deleted.
ChatRoomSettingsScreen* DirectSettingsScreenTest::shownPage() const {
    for (ChatRoomSettingsScreen* page : m_window->findChildren<ChatRoomSettingsScreen*>()) {
        if (page->isVisible()) {
            return page;
        }
    }
    return nullptr;
}

// Returns a copy, so a result kept by a test does not follow later changes of the list. Tests ask
// again after each step for that reason.
std::optional<ChatRoom> DirectSettingsScreenTest::storeRoom(qint64 id, ChatType type) const {
    for (const ChatRoom& room : m_chat.store->chatRooms()) {
        if (room.type == type && room.id == QString::number(id)) {
            return room;
        }
    }
    return std::nullopt;
}

ChatRoomSettingsScreen* DirectSettingsScreenTest::openFromConversation(qint64 peer) {
    // Starts from the real hooks and replaces push and go alone, so the page works against the
    // store and the service while navigation is merely written down.
    ChatDetailScreen::Hooks hooks =
        ChatDetailScreen::Hooks::real(m_chat.store.get(), nullptr, &SignalRProvider::instance());
    hooks.push = [this](const QString& location) { m_navigation << QStringLiteral("push ") + location; };
    hooks.go = [this, peer](const QString& location) {
        m_navigation << QStringLiteral("go ") + location;
        // Must be read inside the hook: by the time the test looks, another refresh may have
        // changed the list.
        m_directListedAtGo = storeRoom(peer, ChatType::direct).has_value();
    };
    auto* conversation = new ChatDetailScreen(QString::number(peer), ChatType::direct, hooks);
    // The layout makes the window the conversation's parent, so resetting m_window in cleanup()
    // deletes it.
    m_window->layout()->addWidget(conversation);
    // The app bar does not exist until the conversation has built it, and its button is needed for
    // the next step.
    if (!pumpUntil([&] { return conversation->appBar() != nullptr; })) {
        return nullptr;
    }
    conversation->appBar()->moreButton()->click();
    ChatRoomSettingsScreen* page = nullptr;
    // Looks the page up anew on each round, since it appears some time after the click. friends()
    // is checked for null before its content, and an empty list counts as not loaded yet, which
    // fits a world where ann has lee.
    pumpUntil([&] {
        page = shownPage();
        // No refresh of the chat list still running, whose older answer could land over what the test does.
        return page && !page->busy() && m_chat.store->friends() && !m_chat.store->friends()->empty() &&
               !m_chat.store->isRefreshingChatRooms();
    });
    return page;
}

// The last row has the same names as "both" and differs just in `known`, so its "room name" can
// come from nothing but the missing friend. The rows with blanks show that a name of spaces counts
// as none.
void DirectSettingsScreenTest::formatAccountNick_data() {
    QTest::addColumn<bool>("known");
    QTest::addColumn<QString>("account");
    QTest::addColumn<QString>("nickName");
    QTest::addColumn<QString>("shown");
    QTest::newRow("both") << true << "lee"
                          << "Nick lee"
                          << "lee(Nick lee)";
    QTest::newRow("both, trimmed") << true << " lee "
                                   << "  Nick lee "
                                   << "lee(Nick lee)";
    QTest::newRow("nickname only") << true << ""
                                   << "Nick lee"
                                   << "Nick lee";
    QTest::newRow("account only") << true << "lee"
                                  << "  "
                                  << "lee";
    QTest::newRow("neither") << true << " "
                             << ""
                             << "room name";
    QTest::newRow("not a friend") << false << "lee"
                                  << "Nick lee"
                                  << "room name";
}

void DirectSettingsScreenTest::formatAccountNick() {
    QFETCH(bool, known);
    QFETCH(QString, account);
    QFETCH(QString, nickName);
    const std::optional<PlayerinfoModel> friendInfo =
        known ? std::optional(dsFriend(account, nickName)) : std::nullopt;
    // QTEST compares with the current row's "shown" column, so that column needs no QFETCH.
    QTEST(ChatRoomSettingsScreen::formatAccountNick(friendInfo, QStringLiteral("room name")), "shown");
}

void DirectSettingsScreenTest::remarkSetThenCleared() {
    start();
    ChatRoomSettingsScreen* page = openFromConversation(kDsLee);
    QVERIFY(page);
    QCOMPARE(page->accountLine()->text(), QStringLiteral("lee(Nick lee)"));
    QVERIFY(page->remarkRow()->subtitle().isEmpty());
    QVERIFY(page->addFriendRow()->isHidden());

    // One full edit: open the panel, wait, type, save. The text goes in after the remark is loaded
    // and the page idle, so no answer is still on its way that could land over it. A finished save
    // closes the panel.
    const auto saveRemark = [&](const QString& text) {
        page->remarkRow()->header()->click();
        QVERIFY(page->remarkRow()->isOpen());
        QVERIFY(pumpUntil([&] { return page->remarkLoaded() && !page->busy(); }));
        page->remarkRow()->setText(text);
        page->remarkRow()->saveButton()->click();
        QVERIFY(settled(page));
        QVERIFY(!page->remarkRow()->isOpen());
    };

    // The spaces are there to be trimmed: each place checked below must hold the bare two
    // characters.
    saveRemark(QStringLiteral("  老李 "));
    QCOMPARE(m_fixture->state().remark(kAnn, kDsLee), QStringLiteral("老李"));
    QCOMPARE(storeRoom(kDsLee, ChatType::direct)->name, QStringLiteral("老李"));
    QCOMPARE(m_chat.store->contactRemarkOf(kDsLee), QStringLiteral("老李"));
    QCOMPARE(page->chatName(), QStringLiteral("老李"));
    // The group that shares the id keeps its name.
    QCOMPARE(storeRoom(kDsLeesGroup, ChatType::group)->name, kDsGroupName);
    saveTestScreenshot(m_window->grab(), QStringLiteral("direct-settings-remark"));

    // Reopening shows the saved remark without asking again.
    const int fetches = m_fixture->count(QStringLiteral("/chat/me-friend-nickname"));
    page->remarkRow()->header()->click();
    QCOMPARE(page->remarkRow()->text(), QStringLiteral("老李"));
    // Closes the panel unsaved. The header toggles, so with the panel left open the click in the
    // next saveRemark() would close it instead.
    page->cancelFriendNicknameEdit();
    QCOMPARE(m_fixture->count(QStringLiteral("/chat/me-friend-nickname")), fetches);

    // An empty text removes the remark, and the chat's name falls back to the nickname, "Nick
    // lee", instead of going blank.
    saveRemark(QString());
    QVERIFY(m_fixture->state().remark(kAnn, kDsLee).isEmpty());
    QCOMPARE(storeRoom(kDsLee, ChatType::direct)->name, QStringLiteral("Nick lee"));
    QVERIFY(m_chat.store->contactRemarkOf(kDsLee).isEmpty());
    QCOMPARE(page->chatName(), QStringLiteral("Nick lee"));
    // Fetches the list from the service again: the names must hold in its answer too, not just in
    // what the store changed when the remark was saved.
    runTask(m_chat.store->refreshChatRoomsFromNow());
    QCOMPARE(storeRoom(kDsLee, ChatType::direct)->name, QStringLiteral("Nick lee"));
    QCOMPARE(storeRoom(kDsLeesGroup, ChatType::group)->name, kDsGroupName);
}

void DirectSettingsScreenTest::failedRemarkFetchKeepsTheRemark() {
    start();
    // Puts the remark on the service directly, then into the store's list and its contact remarks,
    // so all of them agree before the page opens. Whatever differs afterwards was changed by the
    // failed fetch.
    m_fixture->state().setRemark(kAnn, kDsLee, QStringLiteral("老李"));
    runTask(m_chat.store->refreshChatRoomsFromNow());
    m_chat.store->setContactRemark(kDsLee, QStringLiteral("老李"));
    ChatRoomSettingsScreen* page = openFromConversation(kDsLee);
    QVERIFY(page);
    // Set after the page has opened, so it meets the fetch started by the panel. It is used up by
    // one request: the second fetch below succeeds without the refusal being lifted.
    m_fixture->service().knobs().refuse(testkit::LocalServiceFixture::route("/chat/me-friend-nickname"),
                                        QStringLiteral("忙"));
    page->remarkRow()->header()->click();
    // Waits for the request to arrive before waiting for the page to settle, as settled() could
    // otherwise return before the fetch had begun.
    QVERIFY(pumpUntil([&] { return m_fixture->count(QStringLiteral("/chat/me-friend-nickname")) == 1; }));
    QVERIFY(settled(page));
    QVERIFY(!page->remarkLoaded());
    QCOMPARE(page->remarkRow()->text(), QStringLiteral("老李"));
    QCOMPARE(m_chat.store->contactRemarkOf(kDsLee), QStringLiteral("老李"));
    QCOMPARE(storeRoom(kDsLee, ChatType::direct)->name, QStringLiteral("老李"));

    // The next opening asks again.
    page->remarkRow()->header()->click();
    // The header toggles the panel, so it takes two clicks to get from open to open again; the
    // reopening sends the second request counted below.
    page->remarkRow()->header()->click();
    QVERIFY(pumpUntil([&] { return page->remarkLoaded(); }));
    QCOMPARE(m_fixture->count(QStringLiteral("/chat/me-friend-nickname")), 2);
}

void DirectSettingsScreenTest::pinning() {
    start();
    ChatRoomSettingsScreen* page = openFromConversation(kDsLee);
    QVERIFY(page);
    QVERIFY(!page->pinSwitch()->isChecked());
    DsToastLog toasts(page);
    page->pinSwitch()->click();
    QVERIFY(settled(page));
    QCOMPARE(toasts.texts, QStringList{QStringLiteral("已置顶聊天")});
    QVERIFY(page->pinSwitch()->isChecked());
    QVERIFY(m_fixture->state().directPinned(kAnn, kDsLee));
    QVERIFY(storeRoom(kDsLee, ChatType::direct)->isPinned);
    // The pin belongs to the direct chat alone, although the group has the same id.
    QVERIFY(!storeRoom(kDsLeesGroup, ChatType::group)->isPinned);

    // A refusal puts the switch back.
    m_fixture->service().knobs().refuse(testkit::LocalServiceFixture::route("/chat/update-pin"),
                                        QStringLiteral("拒绝"));
    // The switch is on, so this click asks to unpin. After the refusal the page, the service and
    // the store must all still say pinned.
    page->pinSwitch()->click();
    QVERIFY(settled(page));
    QVERIFY(page->pinSwitch()->isChecked());
    QVERIFY(page->isPinned());
    QCOMPARE(toasts.texts.last(), QStringLiteral("操作失败: 拒绝"));
    QVERIFY(m_fixture->state().directPinned(kAnn, kDsLee));
    QVERIFY(storeRoom(kDsLee, ChatType::direct)->isPinned);
}

void DirectSettingsScreenTest::addingATemporaryPeer_data() {
    QTest::addColumn<qint64>("peer");
    QTest::addColumn<QString>("feedback");
    QTest::addColumn<bool>("befriended");
    QTest::newRow("asks first") << kDsTom << QStringLiteral("已发送申请") << false;
    QTest::newRow("accepts at once") << kDsAmy << QStringLiteral("已添加为好友") << true;
}

void DirectSettingsScreenTest::addingATemporaryPeer() {
    QFETCH(qint64, peer);
    QFETCH(QString, feedback);
    QFETCH(bool, befriended);
    start();
    ChatRoomSettingsScreen* page = openFromConversation(peer);
    QVERIFY(page);
    QCOMPARE(page->remarkRow()->subtitle(), QStringLiteral("临时会话（非好友）"));
    QVERIFY(page->addFriendRow()->isVisible());

    DsToastLog toasts(page);
    std::optional<nlohmann::ordered_json> sent;
    // The observer writes to a local variable through a reference, so it is taken off again below
    // before that variable goes. The path comparison is case-sensitive, and this one has a capital
    // C.
    m_fixture->service().setSealedRequestObserver([&sent](const localsvc::SealedRequest& request) {
        if (request.path == QStringLiteral("/Chat/add-friend")) {
            sent = request.body;
        }
    });
    page->addFriendRow()->click();
    // The toast is the sign that the request was answered; waiting for settled() alone could end
    // before it was sent.
    QVERIFY(pumpUntil([&] { return !toasts.texts.isEmpty(); }));
    QVERIFY(settled(page));
    m_fixture->service().setSealedRequestObserver(nullptr);
    QCOMPARE(toasts.texts, QStringList{feedback});
    // Outside a group the request names the friend and nothing else.
    QVERIFY(sent);
    // Comparing the whole text catches an extra field as well as a wrong value. For tom it must
    // read {"friendId":20}.
    QCOMPARE(QString::fromStdString(sent->dump()), QStringLiteral("{\"friendId\":%1}").arg(peer));
    QCOMPARE(m_fixture->state().areFriends(kAnn, peer), befriended);
    // The refreshed room decides: a friend's chat is no longer temporary.
    QCOMPARE(page->remarkRow()->subtitle().isEmpty(), befriended);
    QCOMPARE(page->addFriendRow()->isVisible(), !befriended);
    QCOMPARE(storeRoom(peer, ChatType::direct)->isTemporaryDirect(), !befriended);
}

void DirectSettingsScreenTest::reporting() {
    start();
    ChatRoomSettingsScreen* page = openFromConversation(kDsLee);
    QVERIFY(page);
    DsToastLog toasts(page);
    page->reportRow()->header()->click();
    QVERIFY(page->reportRow()->isOpen());
    // Spaces and a line break trim down to nothing, so the page asks for text and sends no
    // request.
    page->reportRow()->setText(QStringLiteral("   \n "));
    page->reportRow()->saveButton()->click();
    QVERIFY(settled(page));
    QCOMPARE(toasts.texts, QStringList{QStringLiteral("请输入投诉内容")});
    QCOMPARE(m_fixture->count(QStringLiteral("/players/submit-complaint")), 0);

    // Longer text is cut at the limit as it is typed.
    page->reportRow()->setText(QString(ChatRoomSettingsScreen::complaintMaxLength + 20, u'x'));
    QCOMPARE(page->reportRow()->text().size(), ChatRoomSettingsScreen::complaintMaxLength);
    page->reportRow()->setText(QStringLiteral(" 发广告 "));
    page->reportRow()->saveButton()->click();
    // The first text is the refusal above, so the second one marks the end of this submission.
    QVERIFY(pumpUntil([&] { return toasts.texts.size() == 2; }));
    QVERIFY(settled(page));
    QCOMPARE(toasts.texts.last(), QStringLiteral("投诉已提交"));
    QVERIFY(!page->reportRow()->isOpen());
    QVERIFY(page->reportRow()->text().isEmpty());
    const auto& complaints = m_fixture->state().complaints();
    QCOMPARE(complaints.size(), size_t(1));
    QCOMPARE(complaints[0].reporterId, kAnn);
    QCOMPARE(complaints[0].targetPlayerId, kDsLee);
    QCOMPARE(complaints[0].content, QStringLiteral("发广告"));

    // Closing the panel by its item throws the typed text away.
    page->reportRow()->header()->click();
    // Typed into a panel that was just reopened; the next click on the header closes it and must
    // drop the draft, with nothing submitted.
    page->reportRow()->setText(QStringLiteral("draft"));
    page->reportRow()->header()->click();
    QVERIFY(page->reportRow()->text().isEmpty());
}

void DirectSettingsScreenTest::searchClosesOnlyItself() {
    start();
    ChatRoomSettingsScreen* page = openFromConversation(kDsLee);
    QVERIFY(page);
    page->searchRow()->click();
    ChatSearchMessagesScreen* search = nullptr;
    QVERIFY(pumpUntil([&] {
        search = m_window->findChild<ChatSearchMessagesScreen*>();
        return search && search->isVisible();
    }));
    // The search page may be deleted when it closes. The guard turns null then, whereas the plain
    // pointer would dangle in the wait below.
    QPointer<ChatSearchMessagesScreen> searchGuard(search);
    // The field is ready for typing as the page opens.
    drainEvents();
    // Asks the window for its focus widget, not the application, so the check holds even when the
    // window is not the active one.
    QCOMPARE(m_window->focusWidget(), static_cast<QWidget*>(search->field()));
    search->field()->setText(QStringLiteral("hello"));
    QVERIFY(pumpUntil([&] { return search->results()->rowCount() == 1; }, 5000));
    // The message text is the second entry of a row. value() gives an empty string for a missing
    // entry, so a short row fails the comparison instead of reading past the end.
    QCOMPARE(search->rowTexts(0).value(1), QStringLiteral("hello lee"));
    QTest::mouseClick(search->results()->rowWidget(0), Qt::LeftButton);
    QVERIFY(pumpUntil([&] { return !searchGuard || !searchGuard->isVisible(); }));
    QVERIFY(page->isVisible());
    // Tapping a hit closes the search and leaves the settings page standing, without a push or a
    // go from the conversation.
    QVERIFY(m_navigation.isEmpty());
}

void DirectSettingsScreenTest::clearingKeepsTheGroup() {
    start();
    // Makes sure the group is listed beforehand, or its presence at the end would prove nothing.
    QVERIFY(storeRoom(kDsLeesGroup, ChatType::group));
    ChatRoomSettingsScreen* page = openFromConversation(kDsLee);
    QVERIFY(page);
    QPointer<ChatRoomSettingsScreen> pageGuard(page);
    page->clearRow()->click();
    ConfirmDialog* dialog = nullptr;
    QVERIFY(pumpUntil([&] { return (dialog = ConfirmDialog::showingOver(m_window.get())) != nullptr; }));
    QCOMPARE(dialog->bodyLabel()->text(), QStringLiteral("确定要清空此聊天吗？"));
    DsToastLog toasts(page);
    dialog->confirmButton()->click();
    // Clearing ends in a navigation, so that is what is waited for, with a longer limit. The
    // toasts go into the failure text to show what the page reported instead.
    QVERIFY2(pumpUntil([&] { return !m_navigation.isEmpty(); }, 10000), qPrintable(toasts.texts.join(u'|')));
    QCOMPARE(m_navigation, QStringList{QStringLiteral("go /chat")});
    QVERIFY(pumpUntil([&] { return !pageGuard || !pageGuard->isVisible(); }));
    // Gone from the chat list when the app went on to it (the conversation, which a real navigation closes,
    // refreshes the list afterwards here).
    QCOMPARE(m_directListedAtGo, std::optional<bool>(false));
    QCOMPARE(storeRoom(kDsLeesGroup, ChatType::group)->name, kDsGroupName);
    // Shows that the clearing reached the service's record of this chat, and did not just take it
    // off ann's list.
    QVERIFY(m_fixture->state().direct(kAnn, kDsLee).messageClearRev > 0);
}

PELORA_TEST_MAIN(DirectSettingsScreenTest)
#include "direct_settings_screen_test.moc"
