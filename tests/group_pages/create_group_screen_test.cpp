// The group creation form offscreen against the local service: what a plain group and a community's
// sub-group send to the service and the hub, where the page goes afterwards, unsuccessful answers, the name
// check, the member picker's answers, the avatar upload, and the routes that open the form.

#include "app/app_composition.h"
#include "l10n/app_localizations.h"
#include "local/database_connect_native.h"
#include "main/test_registry.h"
#include "models/upload_config.h"
#include "paths/app_routes.h"
#include "screens/chat/chat_list_screen.h"
#include "screens/chat/chat_shell_screen.h"
#include "screens/group/create_group_screen.h"
#include "screens/group/scan_qr_page.h"
#include "screens/group/friend_pick_list.h"
#include "signal/signalr_provider.h"
#include "state/app_context.h"
#include "state/chat_store.h"
#include "support/event_pump.h"
#include "support/local_service_fixture.h"
#include "support/run_task.h"
#include "support/test_screenshot.h"
#include "theme/app_theme.h"
#include "ui_platform/router/navigator.h"
#include "ui_platform/router/router.h"
#include "widgets/account/profile_picture.h"
#include "widgets/elided_label.h"

#include <QBuffer>
#include <QImage>
#include <QLabel>
#include <QLineEdit>
#include <QPlainTextEdit>
#include <QPushButton>
#include <QTemporaryDir>
#include <QTest>
#include <QToolButton>

using testkit::kAnn;
using testkit::kBen;
using Json = nlohmann::ordered_json;

namespace {

// Id of the one community in the seed. The sub-group cases open the form with it, while 0 and -3
// in the creation rows stand for ids that don't make a sub-group.
constexpr qint64 kCreateCommunity = 300;
// Id of the first of the three friends besides ben. The cases use 1000, 1001 and 1002, written as
// this value plus 0, 1 or 2.
constexpr qint64 kCreateFirstExtra = 1000;
const QString kCreateGroupPath = QStringLiteral("/group/create-group");
const QString kCreateSubGroupPath = QStringLiteral("/Community/create-sub-group");

// Ann (who may create groups) with ben and three more friends, and her community with ben in it.
Json createWorld() {
    // The community starts with no groups. The empty list is spelled as Json::array() so that it
    // is plainly an array and not a null or an object.
    Json community = {{"id", kCreateCommunity},
                      {"name", "Mountains"},
                      {"ownerId", kAnn},
                      {"memberIds", {kAnn, kBen}},
                      {"groupIds", Json::array()}};
    Json seed = testkit::annWithFriendsSeed(3, kCreateFirstExtra);
    seed["communities"] = {community};
    // A chat with a message half an hour old, which a group created now goes above.
    seed["messages"] = {{{"senderId", kBen}, {"toId", kAnn}, {"text", "see you"}, {"minutesAgo", 30}}};
    return seed;
}

// Builds a member as the picker would return it, with just the id and the three names the form can
// show. Names left out stay empty, which is how the chip case reaches each step of the name
// fallback.
PlayerinfoModel createMember(qint64 id, const QString& account, const QString& nickName = QString(),
                             const QString& remark = QString()) {
    PlayerinfoModel member;
    member.id = id;
    member.account = account;
    member.nickName = nickName;
    member.contactNickName = remark;
    return member;
}

// Lists the top-level keys in the order they were sent. Json is the ordered variant here, so
// items() doesn't sort them, and comparing with a fixed list checks the exact set of keys as well
// as their order.
QStringList createKeys(const Json& body) {
    QStringList keys;
    for (const auto& [key, value] : body.items()) {
        keys << QString::fromStdString(key);
    }
    return keys;
}

// Keeps the order of the array, so comparisons with it also check the order in which members were
// picked. An element that is not a number makes get throw instead of passing as 0.
QList<qint64> createIds(const Json& list) {
    QList<qint64> ids;
    for (const Json& id : list) {
        ids << id.get<qint64>();
    }
    return ids;
}

// Encodes a real 64 by 64 picture in memory, because the avatar case expects the uploaded picture
// to be shown and not only sent. A buffer has no file name to take a format from, so the format is
// given by name.
QByteArray createJpeg() {
    QImage image(64, 64, QImage::Format_RGB32);
    image.fill(Qt::darkCyan);
    QByteArray bytes;
    QBuffer buffer(&bytes);
    buffer.open(QIODevice::WriteOnly);
    image.save(&buffer, "JPEG");
    return bytes;
}

// The widgets of that name still standing: removed ones leave with deleteLater.
template <typename T> QList<T*> createLive(QWidget* parent, const QString& name) {
    // A null receiver delivers the pending deletions of all objects, not just those under the
    // parent. Without this, a chip or picker already given up with deleteLater would still be
    // found and counted.
    QCoreApplication::sendPostedEvents(nullptr, QEvent::DeferredDelete);
    // The search goes through all levels below the parent. A null name, which the picker case
    // passes, matches widgets of the type whatever they are called.
    return parent->findChildren<T*>(name);
}

// One invocation as it arrived at the service's hub. It is copied out of the signal, so it can
// still be read after the call has ended.
struct RecordedHubCall {
    QString method;
    Json arguments;
};

} // namespace

// Each case calls start() for a signed-in world and, except where it needs the real picker or the
// router, open() for a form with recording hooks. The hooks and the two service observers write
// into the members below, and the case compares them. QtTest runs cleanup() after every data row,
// so no row sees what another one recorded.
class CreateGroupScreenTest : public QObject {
    Q_OBJECT
private Q_SLOTS:
    void cleanup();

    void createsAndTellsTheHub_data();
    void createsAndTellsTheHub();
    void unsuccessfulAnswerKeepsTheForm_data();
    void unsuccessfulAnswerKeepsTheForm();
    void blankNameSendsNothing_data();
    void blankNameSendsNothing();
    void fieldsAndKeys();
    void pickerAnswerReplacesOrKeeps_data();
    void pickerAnswerReplacesOrKeeps();
    void chipsShowAndRemoveMembers();
    void realPickerOverTheWindow();
    void avatarUpload();
    void routesOpenTheForm();

private:
    void start(const QString& language = QStringLiteral("en"));
    std::unique_ptr<CreateGroupScreen> open(std::optional<qint64> communityId);
    CreateGroupScreen::Hooks fakeHooks();
    void pick(CreateGroupScreen& screen, std::vector<PlayerinfoModel> members);
    // A path that was never called gives an empty list, so a case can check for no request by size
    // without first asking whether the path is known.
    QList<Json> bodiesOf(const QString& path) const { return m_bodies.value(path); }
    // Picks the calls of one method out of everything recorded, in order of arrival. Other hub
    // traffic may be in the list too, so cases compare counts per method and not the whole list.
    QList<RecordedHubCall> hubCalls(const QString& method) const {
        QList<RecordedHubCall> calls;
        for (const RecordedHubCall& call : m_hubCalls) {
            if (call.method == method) {
                calls << call;
            }
        }
        return calls;
    }

    std::unique_ptr<QTemporaryDir> m_documents;
    std::unique_ptr<testkit::LocalServiceFixture> m_fixture;
    std::unique_ptr<ChatStore> m_store;
    // Holds plain pointers to the provider and the store and owns neither. Forms and the router
    // are given its address, so they have to be gone before cleanup() empties it.
    AppContext m_context;
    QStringList m_toasts;
    QStringList m_went;
    QList<QVariant> m_popped;
    QList<GroupInviteScreen::Args> m_pickArgs;
    // What the fake picker returns. No value means the picker was left without an answer, while an
    // empty vector means it was confirmed with nobody selected; the form treats the two
    // differently.
    std::optional<std::vector<PlayerinfoModel>> m_pickAnswer;
    // What the fake avatar picker returns; no value stands for a cancelled pick.
    std::optional<SquaredAvatarPick> m_avatarPick;
    // Whether the chat list held the new group when the page navigated.
    QList<bool> m_listedAtGo;
    // For each navigation, whether the new group came first in the chat list.
    QList<bool> m_firstAtGo;
    // The id the next group is expected to get, set before the form is submitted because the
    // navigation hook compares against it. It stays 0 in cases that don't look for the new group.
    qint64 m_newGroupId = 0;
    // Request bodies by path, in order of arrival, starting once start() has signed in and set up
    // the store. The sign-in's own requests are not in it.
    QHash<QString, QList<Json>> m_bodies;
    QList<RecordedHubCall> m_hubCalls;
};

// Brings up the world a case runs in. The language and the documents directory are set before
// anything that may read them, the service runs before the sign-in, and the store is set up only
// for a signed-in user. The observers come last so that they record just what the case itself
// causes.
void CreateGroupScreenTest::start(const QString& language) {
    AppLocalizations::setSystemLanguagesForTests(QStringList{language});
    m_documents = std::make_unique<QTemporaryDir>();
    setDocumentsDirectoryOverride(m_documents->path());
    AppComposition::installSessionServices();
    SignalRProvider::resetInstance();
    m_fixture = std::make_unique<testkit::LocalServiceFixture>(createWorld());
    QVERIFY(m_fixture->start());
    testkit::LocalServiceFixture::SignInOptions options;
    options.withUploadConfig = true;
    QVERIFY(m_fixture->signIn(QStringLiteral("ann"), testkit::seedPassword(QStringLiteral("ann")), options));
    m_store = std::make_unique<ChatStore>(AppComposition::chatStoreServices());
    runTask(m_store->ensureInitialized());
    // The creation cases compare hub notices, so a hub that failed to connect is reported here and
    // not later as a missing notice.
    QVERIFY(SignalRProvider::instance().isConnected());
    m_context = AppContext{&SignalRProvider::instance(), m_store.get(), nullptr};
    // The observer captures this test object, which outlives the fixture, since cleanup() destroys
    // the fixture after each row.
    m_fixture->service().setSealedRequestObserver(
        [this](const localsvc::SealedRequest& request) { m_bodies[request.path].append(request.body); });
    connect(&m_fixture->service().hub(), &localsvc::HubService::invocationOpened, this,
            [this](const localsvc::HubCall& call) {
                m_hubCalls.append({call.method, call.arguments});
            });
}

// Takes down what start() built, users before what they use: the store first, then the hub
// connection, then the service, and the temporary directory only when nothing should write to it
// any more. It also runs after a failed row, in which start() may have stopped before making the
// store, hence the check.
void CreateGroupScreenTest::cleanup() {
    if (m_store) {
        m_store->dispose();
        m_store.reset();
    }
    runTask(SignalRProvider::instance().disconnectSignalR());
    // Gives what the disconnect has queued a moment to run while the provider and the service
    // still exist.
    pumpFor(50);
    SignalRProvider::resetInstance();
    m_fixture.reset();
    setDocumentsDirectoryOverride(QString());
    m_documents.reset();
    AppLocalizations::setSystemLanguagesForTests(std::nullopt);
    m_context = {};
    m_toasts.clear();
    m_went.clear();
    m_popped.clear();
    m_pickArgs.clear();
    m_pickAnswer.reset();
    m_avatarPick.reset();
    m_listedAtGo.clear();
    m_firstAtGo.clear();
    m_newGroupId = 0;
    m_bodies.clear();
    m_hubCalls.clear();
}

// Replaces everything through which the form reaches outside itself: notices, the two pickers and
// navigation. Since go and pop only record, the form stays alive after a successful submit and can
// still be examined.
CreateGroupScreen::Hooks CreateGroupScreenTest::fakeHooks() {
    CreateGroupScreen::Hooks hooks;
    hooks.toast = [this](const QString& text) { m_toasts << text; };
    hooks.pickMembers =
        [this](QWidget*,
               GroupInviteScreen::Args args) -> QCoro::Task<std::optional<std::vector<PlayerinfoModel>>> {
        // The arguments are recorded and the answer is read in one run without a suspension
        // between them. pick() relies on this: once it sees the arguments, the answer has been
        // taken.
        m_pickArgs << args;
        co_return m_pickAnswer;
    };
    hooks.pickAvatar = [this](QWidget*, QString) -> QCoro::Task<std::optional<SquaredAvatarPick>> {
        co_return m_avatarPick;
    };
    hooks.go = [this](const QString& location) {
        // The list is examined at the moment of navigation, not after the wait, because the group
        // must already be there when the chat page opens. The type is compared along with the id,
        // so a chat of another kind with the same number doesn't count.
        bool listed = false;
        for (const ChatRoom& room : m_store->chatRooms()) {
            listed = listed || (room.id == QString::number(m_newGroupId) && room.type == ChatType::group);
        }
        m_listedAtGo << listed;
        // Works on one copy of the list, and checks it for being empty first because first() must
        // not be called on an empty list.
        const QList<ChatRoom> rooms = m_store->chatRooms();
        m_firstAtGo << (!rooms.isEmpty() && rooms.first().id == QString::number(m_newGroupId) &&
                        rooms.first().type == ChatType::group);
        m_went << location;
    };
    hooks.pop = [this](const QVariant& value) { m_popped << value; };
    return hooks;
}

// Makes a top-level form with the recording hooks. The caller owns it and keeps it in a local
// variable, so it is destroyed before cleanup() takes away the store and the context it points to.
// A window that isn't exposed gives a warning and not a failure.
std::unique_ptr<CreateGroupScreen> CreateGroupScreenTest::open(std::optional<qint64> communityId) {
    auto screen = std::make_unique<CreateGroupScreen>(&m_context, communityId, fakeHooks());
    screen->resize(420, 720);
    screen->show();
    if (!QTest::qWaitForWindowExposed(screen.get())) {
        qWarning("the page was not exposed");
    }
    return screen;
}

// Clicks the members row and lets the fake picker answer with these members. It waits for the
// first recorded arguments, so a case that opens the picker a second time has to clear m_pickArgs
// before it waits again. The answer is dropped afterwards, so a later opening counts as left
// unless the case sets a new one.
void CreateGroupScreenTest::pick(CreateGroupScreen& screen, std::vector<PlayerinfoModel> members) {
    m_pickAnswer = std::move(members);
    QTest::mouseClick(screen.membersRow(), Qt::LeftButton);
    QVERIFY(pumpUntil([&] { return !m_pickArgs.isEmpty(); }));
    m_pickAnswer.reset();
}

void CreateGroupScreenTest::createsAndTellsTheHub_data() {
    // When this is false the form is opened with no community id at all and the communityId column
    // is not used. The rows with 0 and -3 do pass an id, to show that only a positive one makes a
    // sub-group.
    QTest::addColumn<bool>("inCommunity");
    QTest::addColumn<qint64>("communityId");
    QTest::addColumn<QList<qint64>>("members");
    QTest::addColumn<bool>("subGroup");

    const QList<qint64> two{kCreateFirstExtra + 1, kBen};
    QTest::newRow("plain group, two friends") << false << qint64(0) << two << false;
    QTest::newRow("plain group, no members") << false << qint64(0) << QList<qint64>{} << false;
    QTest::newRow("community id 0 is a plain group") << true << qint64(0) << two << false;
    QTest::newRow("negative community id is a plain group") << true << qint64(-3) << two << false;
    QTest::newRow("sub-group, two friends") << true << kCreateCommunity << two << true;
    QTest::newRow("sub-group, no members") << true << kCreateCommunity << QList<qint64>{} << true;
}

// Names go trimmed; a plain group sends its four keys and tells the hub of the members without the creator,
// then lands on the chat list with the group in it; a sub-group leaves out the missing picture, tells the
// hub with the creator last and pops with true.
void CreateGroupScreenTest::createsAndTellsTheHub() {
    QFETCH(bool, inCommunity);
    QFETCH(qint64, communityId);
    QFETCH(QList<qint64>, members);
    QFETCH(bool, subGroup);
    start();
    auto screen = open(inCommunity ? std::optional<qint64>(communityId) : std::nullopt);
    QCOMPARE(screen->isSubGroup(), subGroup);
    std::vector<PlayerinfoModel> picked;
    for (const qint64 id : members) {
        picked.push_back(
            createMember(id, id == kBen ? QStringLiteral("ben") : QStringLiteral("f%1").arg(id)));
    }
    // The picker is used even for the rows without members: it then answers with an empty list,
    // which must give the same empty selection as never opening it.
    pick(*screen, picked);
    QCOMPARE(screen->selectedIds(), members);
    QTest::keyClicks(screen->nameField(), QStringLiteral("  Trail crew  "));
    QTest::keyClicks(screen->descriptionField(), QStringLiteral("  Weekend hikes  "));
    const std::vector<qint64> before = m_fixture->state().roomIds();
    // Predicts the id the service will give: one above the highest room id, or 1 when there are no
    // rooms. With rooms 4 and 9 it would be 10. The lookup of the stored room below fails if the
    // prediction is wrong.
    m_newGroupId = before.empty() ? 1 : *std::max_element(before.begin(), before.end()) + 1;

    QTest::mouseClick(screen->submitButton(), Qt::LeftButton);
    // Compared right after the click with no events run in between, so the form has to lock itself
    // within the click. Waiting first could let a fast answer unlock it again.
    QCOMPARE(screen->submitButton()->text(), QStringLiteral("Submitting..."));
    QVERIFY(!screen->submitButton()->isEnabled());
    QVERIFY(!screen->membersRow()->isEnabled());
    // Waits for either way out, because a plain group ends with go and a sub-group with pop. Which
    // one it was is compared in the branches below.
    QVERIFY(pumpUntil([&] { return !m_went.isEmpty() || !m_popped.isEmpty(); }, 15000));
    QCOMPARE(m_toasts, QStringList{QStringLiteral("Created successfully")});

    const std::vector<qint64> after = m_fixture->state().roomIds();
    QCOMPARE(after.size(), before.size() + 1);
    const localsvc::StoredRoom* room = m_fixture->state().room(m_newGroupId);
    QVERIFY2(room, "the group was not created");
    QCOMPARE(room->name, QStringLiteral("Trail crew"));
    QCOMPARE(room->descript, QStringLiteral("Weekend hikes"));
    QCOMPARE(room->communityId, subGroup ? kCreateCommunity : 0);
    for (const qint64 id : members) {
        QVERIFY(room->hasMember(id));
    }

    const QList<RecordedHubCall> groupNotices = hubCalls(QStringLiteral("SubscribeNotifyGroupMembersAdded"));
    const QList<RecordedHubCall> communityNotices =
        hubCalls(QStringLiteral("SubscribeNotifyCommunityMembersAdded"));
    if (subGroup) {
        QCOMPARE(bodiesOf(kCreateGroupPath).size(), 0);
        const QList<Json> bodies = bodiesOf(kCreateSubGroupPath);
        QCOMPARE(bodies.size(), 1);
        QCOMPARE(createKeys(bodies[0]), (QStringList{"communityId", "name", "descript", "playerIds"}));
        QCOMPARE(bodies[0]["communityId"].get<qint64>(), kCreateCommunity);
        QCOMPARE(createIds(bodies[0]["playerIds"]), members);
        QCOMPARE(groupNotices.size(), 0);
        QCOMPARE(communityNotices.size(), 1);
        // This notice has three separate arguments: community, group and member ids. For picks
        // 1001 and ben the ids are 1001, ben, ann; with no picks the list is ann alone, so the
        // notice is sent even then.
        const Json& args = communityNotices[0].arguments;
        QCOMPARE(args[0].get<qint64>(), kCreateCommunity);
        QCOMPARE(args[1].get<qint64>(), m_newGroupId);
        QCOMPARE(createIds(args[2]), members + QList<qint64>{kAnn});
        QCOMPARE(m_popped, QList<QVariant>{QVariant(true)});
        QVERIFY(m_went.isEmpty());
    } else {
        QCOMPARE(bodiesOf(kCreateSubGroupPath).size(), 0);
        const QList<Json> bodies = bodiesOf(kCreateGroupPath);
        QCOMPARE(bodies.size(), 1);
        QCOMPARE(createKeys(bodies[0]), (QStringList{"name", "descript", "avatarMedia", "playerIds"}));
        QCOMPARE(bodies[0]["name"].get<std::string>(), std::string("Trail crew"));
        QCOMPARE(bodies[0]["descript"].get<std::string>(), std::string("Weekend hikes"));
        // A plain group without a picture still sends the key, with null as its value, whereas the
        // sub-group request has no such key.
        QVERIFY(bodies[0]["avatarMedia"].is_null());
        QCOMPARE(createIds(bodies[0]["playerIds"]), members);
        QCOMPARE(communityNotices.size(), 0);
        // The creator isn't part of this notice, so without picked members there is nobody to name
        // and no call is made.
        QCOMPARE(groupNotices.size(), members.isEmpty() ? 0 : 1);
        if (!members.isEmpty()) {
            // Unlike the community notice, this one has a single argument, an object with named
            // fields.
            const Json& args = groupNotices[0].arguments[0];
            QCOMPARE(args["groupId"].get<qint64>(), m_newGroupId);
            QCOMPARE(createIds(args["playerIds"]), members);
        }
        QCOMPARE(m_went, QStringList{QStringLiteral("/chat")});
        QCOMPARE(m_listedAtGo, QList<bool>{true});
        // Its creation is its last activity: it sorts above the chat of half an hour ago.
        QCOMPARE(m_firstAtGo, QList<bool>{true});
        QVERIFY(m_popped.isEmpty());
    }
    QVERIFY(!screen->isSubmitting());
}

// Three answers that create nothing. A refusal shows its own message; a success without a result
// shows the message that came with it, here "success"; and when that message is empty the form
// falls back to its own text.
void CreateGroupScreenTest::unsuccessfulAnswerKeepsTheForm_data() {
    QTest::addColumn<QString>("answer");
    QTest::addColumn<QString>("toast");
    QTest::newRow("refused") << "refused"
                             << "群组名称已存在";
    QTest::newRow("no id, the service's message") << "no id"
                                                  << "success";
    QTest::newRow("no id and no message") << "no id, no message"
                                          << "创建失败";
}

// Nothing created: the service's message (or "创建失败"), the form as it was, no hub notice and no
// navigation.
void CreateGroupScreenTest::unsuccessfulAnswerKeepsTheForm() {
    QFETCH(QString, answer);
    QFETCH(QString, toast);
    start(QStringLiteral("zh"));
    const QString route = testkit::LocalServiceFixture::route(kCreateGroupPath);
    localsvc::ServiceKnobs& knobs = m_fixture->service().knobs();
    if (answer == u"refused") {
        // The toast column serves twice here: it is the message the service refuses with and the
        // text the form is expected to show.
        knobs.refuse(route, toast);
    } else if (answer == u"no id") {
        knobs.amendResult(route, Json(), 1);
    } else {
        // Status, code and success flag all say the call went well, so only the null result can
        // tell the form that no group exists.
        knobs.forceStatus(route, 200, 1,
                          Json{{"code", 200}, {"success", true}, {"message", ""}, {"result", nullptr}});
    }
    auto screen = open(std::nullopt);
    pick(*screen, {createMember(kBen, QStringLiteral("ben"))});
    QTest::keyClicks(screen->nameField(), QStringLiteral("Hikers"));
    QTest::mouseClick(screen->submitButton(), Qt::LeftButton);
    QVERIFY(pumpUntil([&] { return !m_toasts.isEmpty(); }, 15000));
    QCOMPARE(m_toasts, QStringList{toast});
    // The notice may appear before the form is released, so the end of submitting is waited for
    // separately.
    QVERIFY(pumpUntil([&] { return !screen->isSubmitting(); }));
    QCOMPARE(screen->submitButton()->text(), QStringLiteral("提交"));
    QVERIFY(screen->submitButton()->isEnabled());
    QVERIFY(screen->membersRow()->isEnabled());
    QCOMPARE(screen->nameField()->text(), QStringLiteral("Hikers"));
    QCOMPARE(screen->selectedIds(), QList<qint64>{kBen});
    // One request in all: the form doesn't repeat a failed creation by itself.
    QCOMPARE(m_fixture->count(kCreateGroupPath), 1);
    QVERIFY(m_went.isEmpty() && m_popped.isEmpty());
    QVERIFY(hubCalls(QStringLiteral("SubscribeNotifyGroupMembersAdded")).isEmpty());
}

void CreateGroupScreenTest::blankNameSendsNothing_data() {
    QTest::addColumn<QString>("name");
    QTest::addColumn<bool>("subGroup");
    QTest::newRow("empty") << QString() << false;
    QTest::newRow("blanks") << QStringLiteral("   ") << false;
    QTest::newRow("blanks, sub-group") << QStringLiteral("  ") << true;
}

void CreateGroupScreenTest::blankNameSendsNothing() {
    QFETCH(QString, name);
    QFETCH(bool, subGroup);
    start(QStringLiteral("zh"));
    auto screen = open(subGroup ? std::optional<qint64>(kCreateCommunity) : std::nullopt);
    QVERIFY(!screen->nameError()->isVisible());
    QTest::keyClicks(screen->nameField(), name);
    QTest::keyClicks(screen->descriptionField(), QStringLiteral("a description"));
    QTest::mouseClick(screen->submitButton(), Qt::LeftButton);
    // The check happens within the click, so the error is already visible before any event is run.
    QVERIFY(screen->nameError()->isVisible());
    QCOMPARE(screen->nameError()->text(), QStringLiteral("不能为空"));
    QVERIFY(!screen->isSubmitting());
    QVERIFY(screen->submitButton()->isEnabled());
    // Runs what the click may have queued; without it a request sent slightly later would be
    // missed by the count below.
    drainEvents();
    QCOMPARE(m_fixture->count(kCreateGroupPath) + m_fixture->count(kCreateSubGroupPath), 0);
    QVERIFY(m_toasts.isEmpty());
}

// Enter in the name goes on to the description; Enter there breaks the line; neither field is cut short;
// the description grows from two lines to four and no further.
void CreateGroupScreenTest::fieldsAndKeys() {
    start();
    auto screen = open(std::nullopt);
    // A widget has the keyboard focus only while its window is active, so the focus check below
    // depends on this.
    screen->activateWindow();
    screen->nameField()->setFocus();
    QTest::keyClick(screen->nameField(), Qt::Key_Return);
    QVERIFY(screen->descriptionField()->hasFocus());
    QPlainTextEdit* description = screen->descriptionField();
    // The height of the empty field is the two-line minimum, so the first line break must not
    // change it.
    const int twoLines = description->height();
    QTest::keyClicks(description, QStringLiteral("one"));
    QTest::keyClick(description, Qt::Key_Return);
    QTest::keyClicks(description, QStringLiteral("two"));
    QCOMPARE(description->toPlainText(), QStringLiteral("one\ntwo"));
    QCOMPARE(description->height(), twoLines);
    QTest::keyClick(description, Qt::Key_Return);
    QTest::keyClicks(description, QStringLiteral("three"));
    const int threeLines = description->height();
    QVERIFY(threeLines > twoLines);
    QTest::keyClick(description, Qt::Key_Return);
    QTest::keyClicks(description, QStringLiteral("four"));
    const int fourLines = description->height();
    QVERIFY(fourLines > threeLines);
    // Adds lines five to seven. The field keeps its four-line height from here on.
    for (int i = 0; i < 3; ++i) {
        QTest::keyClick(description, Qt::Key_Return);
        QTest::keyClicks(description, QStringLiteral("more"));
    }
    QCOMPARE(description->height(), fourLines);

    // setText also cuts to a field's maximum length, so getting all 500 characters back shows that
    // no shorter limit is set.
    const QString longName(500, u'n');
    screen->nameField()->setText(longName);
    QCOMPARE(screen->nameField()->text(), longName);
    QCOMPARE(screen->avatarButton()->text(), QStringLiteral("Upload Avatar"));
    QCOMPARE(screen->memberCount()->text(), QStringLiteral("Selected 0"));
    QCOMPARE(screen->submitButton()->text(), QStringLiteral("Submit"));
    QCOMPARE(screen->avatarView()->radius(), 32.0);
    QCOMPARE(screen->avatarView()->shown(), ProfilePictureWidget::Shown::fallback);
}

void CreateGroupScreenTest::pickerAnswerReplacesOrKeeps_data() {
    QTest::addColumn<bool>("answers");
    QTest::addColumn<QList<qint64>>("answer");
    QTest::addColumn<QList<qint64>>("expected");
    const qint64 a = kCreateFirstExtra;
    const qint64 b = kCreateFirstExtra + 2;
    QTest::newRow("an empty list clears") << true << QList<qint64>{} << QList<qint64>{};
    // With answers false the picker is left, so the answer column is not used and the two members
    // picked first remain.
    QTest::newRow("nothing keeps") << false << QList<qint64>{} << QList<qint64>{a, b};
    // Adds ben and turns the first two around, so a form that merged the answer into its
    // selection, or kept the old order, would fail.
    QTest::newRow("a new order replaces") << true << QList<qint64>{b, kBen, a} << QList<qint64>{b, kBen, a};
}

// The picker opens for picking only with the current selection; its answer replaces the selection in its
// order, and leaving it keeps what was there.
void CreateGroupScreenTest::pickerAnswerReplacesOrKeeps() {
    QFETCH(bool, answers);
    QFETCH(QList<qint64>, answer);
    QFETCH(QList<qint64>, expected);
    start(QStringLiteral("zh"));
    auto screen = open(kCreateCommunity);
    pick(*screen, {createMember(kCreateFirstExtra, QStringLiteral("a")),
                   createMember(kCreateFirstExtra + 2, QStringLiteral("b"))});
    QCOMPARE(screen->memberCount()->text(), QStringLiteral("已选 2"));

    std::vector<PlayerinfoModel> reply;
    for (const qint64 id : answer) {
        reply.push_back(createMember(id, QStringLiteral("m%1").arg(id)));
    }
    m_pickAnswer = answers ? std::optional(reply) : std::nullopt;
    // The first opening has already filled this list; without clearing it the wait below would end
    // at once on the old arguments.
    m_pickArgs.clear();
    QTest::mouseClick(screen->membersRow(), Qt::LeftButton);
    QVERIFY(pumpUntil([&] { return !m_pickArgs.isEmpty(); }));
    const GroupInviteScreen::Args& args = m_pickArgs.first();
    QVERIFY(args.selectOnly);
    // The form is open for a community here, and still the picker is told of neither a group nor a
    // community.
    QVERIFY(!args.groupId && !args.communityId);
    QVERIFY(args.excludedIds.isEmpty());
    QList<qint64> initial;
    for (const PlayerinfoModel& member : args.initialSelection) {
        initial << member.id;
    }
    QCOMPARE(initial, (QList<qint64>{kCreateFirstExtra, kCreateFirstExtra + 2}));

    QCOMPARE(screen->selectedIds(), expected);
    QCOMPARE(screen->memberCount()->text(), QStringLiteral("已选 %1").arg(expected.size()));
    QCOMPARE(screen->chipArea()->isVisible(), !expected.isEmpty());
    QCOMPARE(createLive<QWidget>(screen->chipArea(), QStringLiteral("memberChip")).size(), expected.size());
}

// A chip per member in order: the remark, else the nickname or account, elided on one line; its delete
// control removes the member and is off while submitting.
void CreateGroupScreenTest::chipsShowAndRemoveMembers() {
    start();
    auto screen = open(std::nullopt);
    // Each member reaches another step of the name choice: ben has all three names and shows his
    // remark with the blanks cut off, the second has no remark, the third only an account, and the
    // fourth a nickname too long for its chip.
    pick(*screen,
         {createMember(kBen, QStringLiteral("ben"), QStringLiteral("Nick ben"), QStringLiteral("  Bennie  ")),
          createMember(kCreateFirstExtra, QStringLiteral("f1000"), QStringLiteral("Nick f1000")),
          createMember(kCreateFirstExtra + 1, QStringLiteral("f1001")),
          createMember(kCreateFirstExtra + 2, QString(),
                       QStringLiteral("A rather long nickname for one chip"))});
    drainEvents();
    const QList<QWidget*> chips = createLive<QWidget>(screen->chipArea(), QStringLiteral("memberChip"));
    QCOMPARE(chips.size(), 4);
    QStringList names;
    for (QWidget* chip : chips) {
        names << chip->findChild<ElidedLabel*>(QStringLiteral("memberChipName"))->fullText();
        QCOMPARE(chip->findChild<ProfilePictureWidget*>()->radius(), 10.0);
    }
    QCOMPARE(names, (QStringList{"Bennie", "Nick f1000", "f1001", "A rather long nickname for one chip"}));
    auto* longName = chips[3]->findChild<ElidedLabel*>(QStringLiteral("memberChipName"));
    // The label's text differs from its full text only when it had to be shortened to fit.
    QVERIFY(longName->text() != longName->fullText());
    QCOMPARE(screen->memberCount()->text(), QStringLiteral("Selected 4"));
    QCOMPARE(screen->memberCount()->palette().color(QPalette::WindowText),
             AppTheme::current().scheme.primary);
    saveTestScreenshot(screen->grab(), QStringLiteral("create_group_with_chips"));

    // Removes the second of four, so the comparison below also shows that the others keep their
    // order.
    QTest::mouseClick(chips[1]->findChild<QToolButton*>(QStringLiteral("memberChipRemove")), Qt::LeftButton);
    QCOMPARE(screen->selectedIds(), (QList<qint64>{kBen, kCreateFirstExtra + 1, kCreateFirstExtra + 2}));
    QCOMPARE(screen->memberCount()->text(), QStringLiteral("Selected 3"));

    // While the request is on its way, neither the picker nor a chip's delete control acts.
    m_fixture->service().knobs().setDelay(testkit::LocalServiceFixture::route(kCreateGroupPath), 300);
    QTest::keyClicks(screen->nameField(), QStringLiteral("Crew"));
    QTest::mouseClick(screen->submitButton(), Qt::LeftButton);
    QVERIFY(screen->isSubmitting());
    drainEvents();
    // The chips are looked up afresh, because the list taken earlier may point to chips deleted
    // since the removal.
    for (QWidget* chip : createLive<QWidget>(screen->chipArea(), QStringLiteral("memberChip"))) {
        QVERIFY(!chip->findChild<QToolButton*>(QStringLiteral("memberChipRemove"))->isEnabled());
    }
    QVERIFY(!screen->membersRow()->isEnabled());
    // Calls the method directly, past the disabled button, to show that the form itself refuses a
    // removal while it is submitting.
    screen->removeMember(kBen);
    QCOMPARE(screen->selectedIds().size(), 3);
    QVERIFY(pumpUntil([&] { return !m_went.isEmpty(); }, 15000));
    QCOMPARE(createIds(bodiesOf(kCreateGroupPath).value(0)["playerIds"]),
             (QList<qint64>{kBen, kCreateFirstExtra + 1, kCreateFirstExtra + 2}));
}

// The real picker opens over the window with the current selection and hands its pick back to the form.
void CreateGroupScreenTest::realPickerOverTheWindow() {
    start();
    QWidget window;
    window.resize(480, 760);
    // Only the notices are replaced; the default member picker stays in place, so this case goes
    // through the form and the picker together.
    CreateGroupScreen::Hooks hooks = CreateGroupScreen::defaultHooks(&m_context);
    hooks.toast = [this](const QString& text) { m_toasts << text; };
    // The window owns the form, and no layout sizes it, so its size is set by hand on the next
    // line.
    auto* screen = new CreateGroupScreen(&m_context, std::nullopt, hooks, &window);
    screen->resize(window.size());
    window.show();
    QVERIFY(QTest::qWaitForWindowExposed(&window));

    QTest::mouseClick(screen->membersRow(), Qt::LeftButton);
    GroupInviteScreen* picker = nullptr;
    QVERIFY(pumpUntil([&] {
        picker = createLive<GroupInviteScreen>(&window, QString()).value(0);
        // The picker is there before its friends are loaded. It is ready when it lists four: ben
        // and the three extra friends.
        return picker && picker->listedIds().size() == 4;
    }));
    // The later friend is chosen before ben, and the form must take over that order.
    picker->toggleSelection(kCreateFirstExtra + 2);
    picker->toggleSelection(kBen);
    QTest::mouseClick(picker->confirmButton(), Qt::LeftButton);
    QVERIFY(pumpUntil([&] { return screen->selectedIds().size() == 2; }));
    QCOMPARE(screen->selectedIds(), (QList<qint64>{kCreateFirstExtra + 2, kBen}));

    // Opened again, it starts from the selection; its back arrow keeps it.
    QVERIFY(pumpUntil([&] { return !createLive<GroupInviteScreen>(&window, QString()).value(0); }));
    QTest::mouseClick(screen->membersRow(), Qt::LeftButton);
    QVERIFY(pumpUntil([&] {
        picker = createLive<GroupInviteScreen>(&window, QString()).value(0);
        return picker && picker->listedIds().size() == 4;
    }));
    QCOMPARE(picker->selectedIds(), (QList<qint64>{kCreateFirstExtra + 2, kBen}));
    // Takes ben out before leaving by the back arrow. If the picker changed the form's selection
    // directly, only 1002 would remain there.
    picker->toggleSelection(kBen);
    QTest::mouseClick(picker->backButton(), Qt::LeftButton);
    QVERIFY(pumpUntil([&] { return !createLive<GroupInviteScreen>(&window, QString()).value(0); }));
    QCOMPARE(screen->selectedIds(), (QList<qint64>{kCreateFirstExtra + 2, kBen}));
    QVERIFY(m_toasts.isEmpty());
}

// A cancelled pick changes nothing; an upload shows "Uploading..." and holds the submit button, then the
// picture shows and its reference goes with the new group.
void CreateGroupScreenTest::avatarUpload() {
    start();
    auto screen = open(std::nullopt);
    // No avatar pick is set yet, so this click plays a cancelled choice: no upload may start.
    QTest::mouseClick(screen->avatarButton(), Qt::LeftButton);
    drainEvents();
    QVERIFY(!screen->isUploading());
    QCOMPARE(m_fixture->count(QStringLiteral("/upload/multipart/create")), 0);

    m_avatarPick = SquaredAvatarPick{createJpeg(), QStringLiteral("group.jpg"), std::nullopt};
    // The delay keeps the upload under way long enough for the locked state to be seen.
    m_fixture->service().knobs().setDelay(
        testkit::LocalServiceFixture::route(QStringLiteral("/upload/multipart/create")), 300);
    QTest::mouseClick(screen->avatarButton(), Qt::LeftButton);
    QVERIFY(pumpUntil([&] { return screen->isUploading(); }));
    QCOMPARE(screen->avatarButton()->text(), QStringLiteral("Uploading..."));
    QVERIFY(!screen->avatarButton()->isEnabled());
    QVERIFY(!screen->submitButton()->isEnabled());
    QVERIFY(pumpUntil([&] { return !screen->isUploading(); }, 15000));
    QCOMPARE(m_toasts, QStringList{QStringLiteral("Avatar uploaded")});
    QVERIFY(screen->avatarMedia().has_value());
    // A copy, so that the reference sent with the group can be compared after the form has gone
    // on.
    const AvatarMediaModel media = *screen->avatarMedia();
    QVERIFY(!media.path.trimmed().isEmpty());
    QCOMPARE(screen->avatarButton()->text(), QStringLiteral("Upload Avatar"));
    QVERIFY(screen->submitButton()->isEnabled());
    QVERIFY(UploadConfig::resolveAvatarUrl(media).has_value());
    QVERIFY(screen->avatarView()->shown() != ProfilePictureWidget::Shown::fallback);

    QTest::keyClicks(screen->nameField(), QStringLiteral("Pictured"));
    QTest::mouseClick(screen->submitButton(), Qt::LeftButton);
    QVERIFY(pumpUntil([&] { return !m_went.isEmpty(); }, 15000));
    const Json body = bodiesOf(kCreateGroupPath).value(0);
    // Compared as text, so the request must carry the same fields in the same order as the
    // upload's reference.
    QCOMPARE(QString::fromStdString(body["avatarMedia"].dump()),
             QString::fromStdString(media.toJson().dump()));
}

// The chat list's add menu and the community's address open the form in its two modes.
void CreateGroupScreenTest::routesOpenTheForm() {
    // This case uses the real routes and the form's own navigation, so the submit at the end
    // really leaves the page.
    start();
    std::unique_ptr<Router> router(AppRoutes::createRouter(&m_context));
    router->view()->resize(1000, 800);
    router->view()->show();
    router->go(QStringLiteral("/chat"));
    ChatListScreen* list = nullptr;
    QVERIFY(pumpUntil([&] {
        list = router->view()->findChild<ChatListScreen*>();
        return list != nullptr;
    }));
    runTask(list->selectAddMenuAction(ChatListScreen::ChatAddMenuAction::createGroup));
    QCOMPARE(router->currentLocation(), QStringLiteral("/chat/create-group"));
    auto* plain = qobject_cast<CreateGroupScreen*>(router->visibleNavigators().last()->topWidget());
    QVERIFY2(plain, "the add menu did not open the form");
    QVERIFY(!plain->isSubGroup());
    // The menu's other group entry opens the scanner.
    router->go(QStringLiteral("/chat"));
    QVERIFY(pumpUntil([&] { return router->currentLocation() == QStringLiteral("/chat"); }));
    runTask(list->selectAddMenuAction(ChatListScreen::ChatAddMenuAction::scanJoinGroup));
    QCOMPARE(router->currentLocation(), QStringLiteral("/chat/scan-join-group"));
    QVERIFY2(qobject_cast<ScanQrPage*>(router->visibleNavigators().last()->topWidget()),
             "the add menu did not open the scanner");

    // The community page is opened first so that there is a page for the form to return to when it
    // pops.
    router->go(QStringLiteral("/community/%1").arg(kCreateCommunity));
    // This task ends only when the pushed page is popped. It is therefore held in a probe while
    // the case fills in the form, since waiting for it here would never end.
    TaskProbe<QVariant> pushed(
        router->push(QStringLiteral("/community/%1/create-sub-group").arg(kCreateCommunity)));
    auto* sub = qobject_cast<CreateGroupScreen*>(router->visibleNavigators().last()->topWidget());
    QVERIFY(sub);
    QVERIFY(sub->isSubGroup());
    QCOMPARE(sub->communityId(), kCreateCommunity);
    QTest::keyClicks(sub->nameField(), QStringLiteral("Ridge"));
    QTest::mouseClick(sub->submitButton(), Qt::LeftButton);
    // Ends when the form has created the sub-group and popped; the value it pops with arrives here
    // as the result of the push.
    QVERIFY(pushed.waitDone(15000));
    QCOMPARE(pushed.value(), QVariant(true));
    QCOMPARE(router->currentLocation(), QStringLiteral("/community/%1").arg(kCreateCommunity));
    // The router and its pages use the test's context and store, so they go now, and the deletions
    // they queued are run before cleanup() takes those away.
    router.reset();
    QCoreApplication::sendPostedEvents(nullptr, QEvent::DeferredDelete);
}

// The cases need real widgets, so this is the runner with a widget application and not the one
// without a user interface.
PELORA_TEST_MAIN(CreateGroupScreenTest)
#include "create_group_screen_test.moc"
