// The group admin pages offscreen against the local service: appointing ticked members in one request and
// the list that follows, removal behind its question, the confirm button's outcomes, a group id that is no
// group, who the add page offers under a search text, and paging near the list's end.

#include "app/app_composition.h"
#include "l10n/app_localizations.h"
#include "local/database_connect_native.h"
#include "main/test_registry.h"
#include "screens/group/group_admin_add_screen.h"
#include "screens/group/group_admin_list_screen.h"
#include "signal/signalr_provider.h"
#include "state/chat_store.h"
#include "support/event_pump.h"
#include "support/local_service_fixture.h"
#include "support/run_task.h"
#include "support/test_screenshot.h"
#include "utils/paged_controller.h"
#include "widgets/confirm_dialog.h"
#include "widgets/elided_label.h"
#include "widgets/member_list_item/member_row_list.h"

#include <QCheckBox>
#include <QLabel>
#include <QLineEdit>
#include <QPointer>
#include <QPushButton>
#include <QScrollBar>
#include <QSignalSpy>
#include <QTemporaryDir>
#include <QTest>
#include <QToolButton>
#include <QWheelEvent>

using testkit::kAnn;
using testkit::kBen;
using testkit::kCid;
using testkit::kDee;
using Json = nlohmann::ordered_json;

namespace {

// Extra members get ids counting up from kAdminsFirstExtra, so with two extras the members include
// 1000 and 1001, shown with the accounts f1000 and f1001. The expected ids and titles in the tests
// are built on this.
constexpr qint64 kAdminsGroup = 120;
constexpr qint64 kAdminsFirstExtra = 1000;
// The two routes whose request counts the tests check. The first is also the key under which a
// refusal is set up.
const QString kSetAdminsRoute = QStringLiteral("/chatapi/group/set-group-admin");
const QString kMembersRoute = QStringLiteral("/chatapi/group/group-member-list");

// Ann owns the group; ben, cid and dee are members (dee already an admin), then `extraMembers` more
// ("f<id>" from id 1000).
Json adminsWorld(int extraMembers) {
    // The helper's seed supplies the users behind the other member ids; cid and dee are added here
    // because the room below lists them too.
    Json seed = testkit::annWithFriendsSeed(extraMembers, kAdminsFirstExtra);
    seed["users"].push_back(testkit::seedUser(kCid, QStringLiteral("cid")));
    seed["users"].push_back(testkit::seedUser(kDee, QStringLiteral("dee")));
    // The order of this array matters: the list page and the paging test expect members in exactly
    // this order, the owner first and the extras last.
    Json members = Json::array({kAnn, kBen, kCid, kDee});
    for (int i = 0; i < extraMembers; ++i) {
        members.push_back(kAdminsFirstExtra + i);
    }
    seed["rooms"] = Json::array({Json{{"id", kAdminsGroup},
                                      {"name", "Climbers"},
                                      {"ownerId", kAnn},
                                      {"memberIds", members},
                                      {"adminIds", {kDee}}}});
    return seed;
}

// Gives a fixed answer the shape of the confirm hook's task. The argument is taken by value and so
// lives in the coroutine's frame, which means a later change of m_answer cannot alter an answer
// already given. An empty optional passes through as it is.
QCoro::Task<std::optional<bool>> adminsAnswer(std::optional<bool> answer) {
    co_return answer;
}

// Builds a member without the service, for the tests of the static helpers. Note the order:
// account, nickname, role, and the group nickname last because few cases need it.
InvitePlayer adminsPlayer(qint64 id, const QString& account, const QString& nick, int role,
                          const QString& inGroup = QString()) {
    InvitePlayer player;
    player.id = id;
    player.account = account;
    player.nickName = nick;
    player.hisNickName = inGroup;
    player.role = role;
    return player;
}

// Reads the titles from the row widgets, not from the page's data, so the tests check what is
// drawn. It takes the full text, which keeps the 420 px width from mattering. A row or label that
// is absent gives a placeholder, so later titles keep their positions in a comparison.
QStringList adminTitles(GroupAdminListScreen& screen) {
    QStringList titles;
    for (int i = 0; i < screen.list()->rowCount(); ++i) {
        QWidget* row = screen.list()->rowWidget(i);
        auto* title = row ? row->findChild<ElidedLabel*>(QStringLiteral("adminTitle")) : nullptr;
        titles << (title ? title->fullText() : QStringLiteral("<row not built>"));
    }
    return titles;
}

// Finds the row by its "adminId" property and returns null if no row carries that id or the row
// has no such button. The button belongs to its row, so look it up again after the list has
// changed.
QToolButton* adminRemoveButton(GroupAdminListScreen& screen, qint64 adminId) {
    for (QWidget* row : screen.list()->rowWidgets()) {
        if (row->property("adminId").toLongLong() == adminId) {
            return row->findChild<QToolButton*>(QStringLiteral("adminRemove"));
        }
    }
    return nullptr;
}

// Toggles one member by a real click: a second tap on the same id unticks it. The position in
// listedIds() serves as the row number, so the two must stay in step. A row scrolled out of view
// may have no widget, which the second check reports.
void tapCandidate(GroupAdminAddScreen& screen, qint64 memberId) {
    const int index = int(screen.listedIds().indexOf(memberId));
    QVERIFY2(index >= 0, "the member is not offered");
    QWidget* row = screen.list()->rowWidget(index);
    QVERIFY2(row, "the member's row is not in view");
    QTest::mouseClick(row, Qt::LeftButton);
}

} // namespace

// One object runs all the tests, so its fields outlast a single test. Tests that need the service
// call start() themselves with the member count they want, while filter and labels work on static
// functions and never start it.
class GroupAdminsTest : public QObject {
    Q_OBJECT
private Q_SLOTS:
    // Qt Test calls this after each test function and after each data row, also when the test
    // failed.
    void cleanup();

    void appointThenRemove();
    void submitOutcomes_data();
    void submitOutcomes();
    void invalidGroupIdSendsNothing_data();
    void invalidGroupIdSendsNothing();
    void filter_data();
    void filter();
    void labels_data();
    void labels();
    void pagingNearTheEndAndSearch();

private:
    void start(int extraMembers);
    GroupAdminAddScreen::Hooks addHooks();
    std::unique_ptr<GroupAdminAddScreen> openAdd(qint64 groupId, QList<qint64> adminIds);
    // Counts what reached the local service since start(), as each start() makes a new fixture.
    int requests(const QString& route) { return m_fixture->service().knobs().requestCount(route); }
    // Reads the service's own copy of the room, so it shows what was really stored there and not
    // what the page believes.
    QSet<qint64> serviceAdmins() { return m_fixture->state().room(kAdminsGroup)->adminIds; }

    std::unique_ptr<QTemporaryDir> m_documents;
    std::unique_ptr<testkit::LocalServiceFixture> m_fixture;
    std::unique_ptr<ChatStore> m_store;
    QStringList m_snacks;
    QStringList m_questions;
    // The answer for the next removal question. The hook reads it when the question is asked, so
    // set it before clicking remove.
    std::optional<bool> m_answer;
};

// Builds a fresh world for one test or data row. The language is fixed first because the expected
// texts are Chinese, and the documents directory is redirected to a new temporary one before the
// services and the store are set up. The store is created after sign-in and is initialized before
// the test goes on.
void GroupAdminsTest::start(int extraMembers) {
    AppLocalizations::setSystemLanguagesForTests(QStringList{QStringLiteral("zh")});
    m_documents = std::make_unique<QTemporaryDir>();
    setDocumentsDirectoryOverride(m_documents->path());
    AppComposition::installSessionServices();
    SignalRProvider::resetInstance();
    m_fixture = std::make_unique<testkit::LocalServiceFixture>(adminsWorld(extraMembers));
    QVERIFY(m_fixture->start());
    QVERIFY(m_fixture->signIn(QStringLiteral("ann")));
    m_store = std::make_unique<ChatStore>(AppComposition::chatStoreServices());
    runTask(m_store->ensureInitialized());
    // The test object is reused, so texts and answers from the previous test or data row would
    // otherwise still be here.
    m_snacks.clear();
    m_questions.clear();
    m_answer.reset();
}

void GroupAdminsTest::cleanup() {
    // No store exists after filter and labels, which never call start().
    if (m_store) {
        m_store->dispose();
        m_store.reset();
    }
    // The connection is closed and given 50 ms of event processing while the service is still
    // alive; the provider and then the fixture go afterwards.
    runTask(SignalRProvider::instance().disconnectSignalR());
    pumpFor(50);
    SignalRProvider::resetInstance();
    m_fixture.reset();
    // The override is lifted before the temporary directory is deleted, so that it never points at
    // a path that is gone.
    setDocumentsDirectoryOverride(QString());
    m_documents.reset();
    AppLocalizations::setSystemLanguagesForTests(std::nullopt);
}

// Keeps the default hooks, which work through the test's store, and replaces just the snack so its
// text can be compared. The hooks hold a raw store pointer and this object, so a page must be
// destroyed before cleanup() drops the store; pages that are locals of a test meet this.
GroupAdminAddScreen::Hooks GroupAdminsTest::addHooks() {
    GroupAdminAddScreen::Hooks hooks = GroupAdminAddScreen::defaultHooks(m_store.get());
    hooks.snack = [this](QWidget*, const QString& text) { m_snacks << text; };
    return hooks;
}

// Returns a shown page whose first load may still be running, so callers wait before they read the
// list. A page that is not exposed gives a warning only, because QVERIFY returns without a value
// and cannot be used in a function that returns one.
std::unique_ptr<GroupAdminAddScreen> GroupAdminsTest::openAdd(qint64 groupId, QList<qint64> adminIds) {
    auto screen = std::make_unique<GroupAdminAddScreen>(groupId, std::move(adminIds), addHooks());
    screen->resize(420, 640);
    screen->show();
    if (!QTest::qWaitForWindowExposed(screen.get())) {
        qWarning("the page was not exposed");
    }
    return screen;
}

// The whole way: the list opens the add page over the window, two ticked members go out in one request,
// the page closes and the list shows them; then a removal is asked about, declined, asked again and done.
void GroupAdminsTest::appointThenRemove() {
    // Six members: ann, ben, cid, dee, f1000 and f1001, with dee as the one admin.
    start(2);
    // Set before the page loads, so that dee has a group nickname that differs from her nickname
    // "Nick dee". This lets the test tell the row title from the removal question.
    m_fixture->state().room(kAdminsGroup)->nicknames.insert(kDee, QStringLiteral("Dee on the rope"));
    GroupAdminListScreen::Hooks hooks = GroupAdminListScreen::defaultHooks(m_store.get());
    hooks.snack = [this](QWidget*, const QString& text) { m_snacks << text; };
    // Records the question before answering it. The four texts are joined with bars so that one
    // comparison covers title, body and both button labels.
    hooks.confirm = [this](QWidget*, ConfirmDialogTexts texts) {
        m_questions << texts.title + u'|' + texts.body + u'|' + texts.cancelLabel + u'|' + texts.confirmLabel;
        return adminsAnswer(m_answer);
    };
    GroupAdminListScreen list(kAdminsGroup, hooks);
    list.resize(420, 640);
    list.show();
    QVERIFY(QTest::qWaitForWindowExposed(&list));
    // The size is checked along with the loading flag, because the flag alone does not show that a
    // load has brought its result.
    QVERIFY(pumpUntil([&] { return !list.isLoading() && list.admins().size() == 1; }));
    QCOMPARE(adminTitles(list), QStringList{QStringLiteral("dee(Dee on the rope)")});

    QTest::mouseClick(list.addButton(), Qt::LeftButton);
    GroupAdminAddScreen* add = nullptr;
    // The add page is found as a child of the list page. The lambda stores the pointer outside
    // itself, so it can be used once the wait succeeds.
    QVERIFY(pumpUntil([&] {
        add = list.findChild<GroupAdminAddScreen*>();
        return add && !add->pagedController().isLoading();
    }));
    // The page may be deleted when it closes. The guard then turns null, whereas the plain pointer
    // would dangle, so use only the guard after confirming.
    QPointer<GroupAdminAddScreen> addGuard(add);
    // Neither the owner (role 2) nor the admin already listed is offered.
    QCOMPARE(add->listedIds(), (QList<qint64>{kBen, kCid, kAdminsFirstExtra, kAdminsFirstExtra + 1}));
    // Four taps leave two ticks: f1001, then ben, while the second tap on cid undoes the first.
    // The expected order is that of ticking, not that of the list.
    tapCandidate(*add, kAdminsFirstExtra + 1);
    tapCandidate(*add, kBen);
    tapCandidate(*add, kCid);
    tapCandidate(*add, kCid);
    QCOMPARE(add->tickedIds(), (QList<qint64>{kAdminsFirstExtra + 1, kBen}));
    // Row 0 is ben, the first id offered, so the check box is seen to follow the tick.
    auto* tick = add->list()->rowWidget(0)->findChild<QCheckBox*>(QStringLiteral("adminCandidateTick"));
    QVERIFY(tick && tick->isChecked());
    saveTestScreenshot(list.grab(), QStringLiteral("admins_add_ticked"));

    QTest::mouseClick(add->confirmButton(), Qt::LeftButton);
    // Accepts either way of closing: the page deleted or merely hidden.
    QVERIFY(pumpUntil([&] { return !addGuard || !addGuard->isVisible(); }));
    QCOMPARE(requests(kSetAdminsRoute), 1);
    // dee was neither offered nor ticked, yet must still be an admin: appointing adds to the
    // admins and does not replace them.
    QCOMPARE(serviceAdmins(), (QSet<qint64>{kBen, kDee, kAdminsFirstExtra + 1}));
    // The test does not call loadAdmins() here; the list page has to refresh by itself after the
    // add page closes.
    QVERIFY(pumpUntil([&] { return !list.isLoading() && list.admins().size() == 3; }));
    // In the group's member order.
    QCOMPARE(adminTitles(list),
             (QStringList{QStringLiteral("ben(Nick ben)"), QStringLiteral("dee(Dee on the rope)"),
                          QStringLiteral("f1001(Nick f1001)")}));

    // Declined, then confirmed: the question names the account and the nickname, never the group nickname.
    m_answer = false;
    QToolButton* remove = adminRemoveButton(list, kDee);
    QVERIFY(remove);
    QTest::mouseClick(remove, Qt::LeftButton);
    QVERIFY(pumpUntil([&] { return m_questions.size() == 1; }));
    QCOMPARE(m_questions.first(), QStringLiteral("确认移除|确定要移除管理员：dee(Nick dee) 吗？|取消|确认"));
    QCOMPARE(list.admins().size(), std::size_t(3));
    QVERIFY(serviceAdmins().contains(kDee));

    m_answer = true;
    // The button is looked up again instead of reusing the earlier pointer, since its row may have
    // been rebuilt.
    QTest::mouseClick(adminRemoveButton(list, kDee), Qt::LeftButton);
    QVERIFY(pumpUntil([&] { return !list.isRemoving(kDee) && list.admins().size() == 2; }));
    QCOMPARE(serviceAdmins(), (QSet<qint64>{kBen, kAdminsFirstExtra + 1}));
    QCOMPARE(adminTitles(list),
             (QStringList{QStringLiteral("ben(Nick ben)"), QStringLiteral("f1001(Nick f1001)")}));

    // Refused by the service: the row stays and the reason shows.
    m_fixture->service().knobs().refuse(QStringLiteral("/chatapi/group/remove-group-admin"),
                                        QStringLiteral("不可移除"));
    // m_answer is still true, so the question is confirmed at once and the refusal is reached.
    QTest::mouseClick(adminRemoveButton(list, kBen), Qt::LeftButton);
    // Waiting for exactly one snack also shows that nothing earlier in this test raised one
    // through the list page's hook.
    QVERIFY(pumpUntil([&] { return m_snacks.size() == 1 && !list.isRemoving(kBen); }));
    QCOMPARE(m_snacks.first(), QStringLiteral("移除失败: 不可移除"));
    QCOMPARE(list.admins().size(), std::size_t(2));

    // Without admins the empty view shows, and a pull still reloads.
    m_fixture->state().room(kAdminsGroup)->adminIds.clear();
    runTask(list.loadAdmins());
    QVERIFY(list.admins().empty());
    QVERIFY(list.showsEmptyView());
    auto* emptyText = list.list()->footer()->findChild<QLabel*>(QStringLiteral("adminEmptyText"));
    QVERIFY(emptyText);
    QCOMPARE(emptyText->text(), QStringLiteral("暂无群管理员"));
    // Changed behind the page's back on the service, so the pull has to fetch it for cid to
    // appear.
    m_fixture->state().room(kAdminsGroup)->adminIds.insert(kCid);
    // A wheel turn upward while the list is at its top counts as a pull. The pixel delta is left
    // empty and the angle delta carries the whole pull distance, so this one event is enough.
    QWheelEvent pull(QPointF(10, 10), list.list()->viewport()->mapToGlobal(QPointF(10, 10)), QPoint(),
                     QPoint(0, MemberRowList::pullDistance), Qt::NoButton, Qt::NoModifier, Qt::NoScrollPhase,
                     false);
    QCoreApplication::sendEvent(list.list()->viewport(), &pull);
    QVERIFY(pumpUntil([&] { return !list.isLoading() && list.admins().size() == 1; }));
    QCOMPARE(adminTitles(list), QStringList{QStringLiteral("cid(Nick cid)")});
    QVERIFY(!list.showsEmptyView());
}

// Ticks are tapped in the given order, so an id given twice ends up unticked. An empty refusal
// lets the service accept, and an empty snack means that none may appear.
void GroupAdminsTest::submitOutcomes_data() {
    QTest::addColumn<QList<qint64>>("ticks");
    QTest::addColumn<QString>("refusal");
    QTest::addColumn<int>("sent");
    QTest::addColumn<QString>("snack");
    QTest::addColumn<bool>("appointed");
    QTest::addColumn<QList<qint64>>("admins");
    QTest::newRow("nothing ticked") << QList<qint64>{} << QString() << 0 << QStringLiteral("请选择成员")
                                    << false << QList<qint64>{kDee};
    QTest::newRow("ticked then unticked") << QList<qint64>{kBen, kBen} << QString() << 0
                                          << QStringLiteral("请选择成员") << false << QList<qint64>{kDee};
    QTest::newRow("refused") << QList<qint64>{kCid, kBen} << QStringLiteral("没有权限") << 1
                             << QStringLiteral("提交失败: 没有权限") << false << QList<qint64>{kDee};
    QTest::newRow("appointed") << QList<qint64>{kCid, kBen} << QString() << 1 << QString() << true
                               << QList<qint64>{kBen, kCid, kDee};
}

// The confirm button: nothing ticked asks for a choice and sends nothing; a refusal keeps the ticks for
// another try; success answers true once.
void GroupAdminsTest::submitOutcomes() {
    QFETCH(QList<qint64>, ticks);
    QFETCH(QString, refusal);
    QFETCH(int, sent);
    QFETCH(QString, snack);
    QFETCH(bool, appointed);
    QFETCH(QList<qint64>, admins);
    start(0);
    // Just the appointing route is refused, so the members still load and can be ticked.
    if (!refusal.isEmpty()) {
        m_fixture->service().knobs().refuse(kSetAdminsRoute, refusal);
    }
    auto screen = openAdd(kAdminsGroup, {kDee});
    // Attached before the click, so a signal sent during the submission is not missed.
    QSignalSpy done(screen.get(), &GroupAdminAddScreen::appointed);
    QVERIFY(pumpUntil([&] { return !screen->pagedController().isLoading(); }));
    for (const qint64 id : ticks) {
        tapCandidate(*screen, id);
    }
    // Taken before the click to compare afterwards: the ticks must be unchanged in each outcome,
    // success included.
    const QList<qint64> ticked = screen->tickedIds();
    QTest::mouseClick(screen->confirmButton(), Qt::LeftButton);
    // The submitting flag is also false before anything has happened, so the wait needs a visible
    // outcome too: the signal or a snack.
    QVERIFY(pumpUntil([&] { return !screen->isSubmitting() && (done.count() > 0 || !m_snacks.isEmpty()); }));
    QCOMPARE(requests(kSetAdminsRoute), sent);
    QCOMPARE(m_snacks, snack.isEmpty() ? QStringList{} : QStringList{snack});
    QCOMPARE(done.count(), appointed ? 1 : 0);
    QCOMPARE(screen->tickedIds(), ticked);
    QVERIFY(screen->confirmButton()->isEnabled());
    const QSet<qint64> now = serviceAdmins();
    // Compared as sets, so the order in the data rows does not matter.
    QCOMPARE(QSet<qint64>(admins.begin(), admins.end()), now);
}

// An empty expected text stands for a reason that comes from the service. In that case one member
// request is expected, otherwise none.
void GroupAdminsTest::invalidGroupIdSendsNothing_data() {
    QTest::addColumn<qint64>("groupId");
    QTest::addColumn<QString>("shown");
    QTest::newRow("zero") << qint64(0) << QStringLiteral("群组ID无效");
    QTest::newRow("negative") << qint64(-4) << QStringLiteral("群组ID无效");
    // A real id the user is no member of: the service's reason shows instead.
    QTest::newRow("not a member") << qint64(999) << QString();
}

// A group id below 1 never reaches the service; the empty view says why.
void GroupAdminsTest::invalidGroupIdSendsNothing() {
    QFETCH(qint64, groupId);
    QFETCH(QString, shown);
    start(0);
    auto screen = openAdd(groupId, {});
    QVERIFY(pumpUntil([&] { return screen->showsEmptyView(); }));
    QCOMPARE(requests(kMembersRoute), shown.isEmpty() ? 1 : 0);
    QVERIFY(screen->listedIds().isEmpty());
    // After a failed load the pager must not claim further pages, or scrolling could ask again.
    QVERIFY(!screen->pagedController().hasMore());
    QVERIFY(screen->loadError().has_value());
    QCOMPARE(screen->emptyText(), *screen->loadError());
    if (!shown.isEmpty()) {
        QCOMPARE(screen->emptyText(), shown);
    } else {
        QVERIFY(!screen->emptyText().isEmpty());
        QVERIFY(screen->emptyText() != QStringLiteral("群组ID无效"));
    }
    // Confirming still asks for a choice and sends nothing.
    runTask(screen->submit());
    // The list is empty, so nothing can be ticked and submit() ends at the same message as the
    // confirm button with no ticks.
    QCOMPARE(m_snacks, QStringList{QStringLiteral("请选择成员")});
    QCOMPARE(requests(kSetAdminsRoute), 0);
}

void GroupAdminsTest::filter_data() {
    QTest::addColumn<QString>("search");
    QTest::addColumn<QList<qint64>>("shown");
    // 1 the owner (role 2), 2 a current admin, 3..7 plain members; 7 has no nickname, 6 only a group
    // nickname beside its nickname.
    QTest::newRow("no text: all but the owner and the admins") << QString() << QList<qint64>{3, 4, 5, 6, 7};
    QTest::newRow("blank text is no text") << QStringLiteral("   ") << QList<qint64>{3, 4, 5, 6, 7};
    QTest::newRow("nickname, any case") << QStringLiteral("ROPE") << QList<qint64>{4};
    QTest::newRow("account, any case, trimmed") << QStringLiteral(" CLIMB_5 ") << QList<qint64>{5};
    // "climb" occurs in all seven accounts, yet five ids come back, because the owner and the
    // admin are dropped whatever the text matches.
    QTest::newRow("a part of many") << QStringLiteral("climb") << QList<qint64>{3, 4, 5, 6, 7};
    QTest::newRow("the owner never, even by name") << QStringLiteral("boss") << QList<qint64>{};
    QTest::newRow("an admin never, even by name") << QStringLiteral("deputy") << QList<qint64>{};
    QTest::newRow("no nickname: the account stands in") << QStringLiteral("b_7") << QList<qint64>{7};
    QTest::newRow("the group nickname is not searched") << QStringLiteral("belayer") << QList<qint64>{};
    QTest::newRow("nothing matches") << QStringLiteral("zz") << QList<qint64>{};
}

void GroupAdminsTest::filter() {
    QFETCH(QString, search);
    QFETCH(QList<qint64>, shown);
    // Members 5 and 7 have the roles -1 and 0 and are still expected, so an unusual role does not
    // hide a member. Member 2 is also named in the admin ids passed below.
    const std::vector<InvitePlayer> members{
        adminsPlayer(1, QStringLiteral("climb_1"), QStringLiteral("Boss"), GroupAdminAddScreen::excludedRole),
        adminsPlayer(2, QStringLiteral("climb_2"), QStringLiteral("Deputy"), 3),
        adminsPlayer(3, QStringLiteral("climb_3"), QStringLiteral("Anna"), 1),
        adminsPlayer(4, QStringLiteral("climb_4"), QStringLiteral("Rope Runner"), 1),
        adminsPlayer(5, QStringLiteral("Climb_5"), QStringLiteral("Cara"), -1),
        adminsPlayer(6, QStringLiteral("climb_6"), QStringLiteral("Dan"), 1, QStringLiteral("Belayer")),
        adminsPlayer(7, QStringLiteral("climb_7"), QString(), 0),
    };
    QList<qint64> ids;
    for (const InvitePlayer& member : GroupAdminAddScreen::filteredMembers(members, {2}, search)) {
        ids << member.id;
    }
    // Compared as lists, so filtering must also keep the members' order.
    QCOMPARE(ids, shown);
}

// Plain literals fit the QString columns because Qt Test converts them when a row is filled.
void GroupAdminsTest::labels_data() {
    QTest::addColumn<QString>("account");
    QTest::addColumn<QString>("nick");
    QTest::addColumn<QString>("inGroup");
    QTest::addColumn<QString>("title");
    QTest::addColumn<QString>("removal");
    QTest::addColumn<QString>("rowTitle");
    // The title trims to "ann" and "Annie", the removal label skips the group nickname for "Ann",
    // and the add page's row title keeps " Annie " with its blanks.
    QTest::newRow("group nickname first") << " ann "
                                          << " Ann "
                                          << " Annie "
                                          << "ann(Annie)"
                                          << "ann(Ann)"
                                          << " Annie ";
    // Two blanks count as no name for the list title, which falls back to "Ann". They are not an
    // empty string, though, so the add page's row title takes them.
    QTest::newRow("blank group nickname") << "ann"
                                          << "Ann"
                                          << "  "
                                          << "ann(Ann)"
                                          << "ann(Ann)"
                                          << "  ";
    // With no nickname the removal label is the bare account, without empty brackets.
    QTest::newRow("only a group nickname") << "ann"
                                           << ""
                                           << "Annie"
                                           << "ann(Annie)"
                                           << "ann"
                                           << "Annie";
    // The group nickname is empty and is passed over, then the single blank of the nickname is
    // taken as the row title.
    QTest::newRow("account alone") << " ann "
                                   << " "
                                   << ""
                                   << "ann"
                                   << "ann"
                                   << " ";
    QTest::newRow("nothing but the account") << "ann"
                                             << ""
                                             << ""
                                             << "ann"
                                             << "ann"
                                             << "ann";
}

// The list's title and removal label trim and fall back; the add page's row title takes the first
// non-empty name as it is.
void GroupAdminsTest::labels() {
    QFETCH(QString, account);
    QFETCH(QString, nick);
    QFETCH(QString, inGroup);
    QFETCH(QString, title);
    QFETCH(QString, removal);
    QFETCH(QString, rowTitle);
    // The id and role are the same for each row; just the names vary.
    const InvitePlayer player = adminsPlayer(5, account, nick, 1, inGroup);
    QCOMPARE(GroupAdminListScreen::titleOf(player), title);
    QCOMPARE(GroupAdminListScreen::removalLabelOf(player), removal);
    QCOMPARE(GroupAdminAddScreen::rowTitleOf(player), rowTitle);
}

// Pages of 20 load only when the list is scrolled to within 200 px of its end; a search text filters what
// is loaded without asking, an empty one starts over from page 1; ticks survive both.
void GroupAdminsTest::pagingNearTheEndAndSearch() {
    start(40); // 44 members: pages of 20, 20 and 4
    auto screen = openAdd(kAdminsGroup, {kDee});
    // Lower than the 640 px that openAdd() sets, which leaves more of the list to scroll.
    screen->resize(420, 480);
    PagedController<InvitePlayer>& members = screen->pagedController();
    QVERIFY(pumpUntil([&] { return !members.isLoading() && !screen->listedIds().isEmpty(); }));
    auto pages = [this] { return requests(kMembersRoute); };
    // Opening costs one request; the second page must wait for scrolling.
    QCOMPARE(pages(), 1);
    QCOMPARE(members.page(), 1);
    // The first page holds ann, ben, cid, dee and f1000 to f1015, which is 20 members, and 18 once
    // ann and dee are taken out.
    QCOMPARE(screen->listedIds().size(), 18); // ann and dee are left out
    tapCandidate(*screen, kBen);

    QScrollBar* bar = screen->list()->verticalScrollBar();
    // The list must be long enough for a position outside the loading distance; otherwise the next
    // step would start at the top and prove nothing.
    QVERIFY(bar->maximum() > GroupAdminAddScreen::loadMoreDistance + GroupAdminAddScreen::rowHeight);
    // One row height outside the limit, so nothing may load.
    bar->setValue(bar->maximum() - GroupAdminAddScreen::loadMoreDistance - GroupAdminAddScreen::rowHeight);
    QVERIFY(!members.isLoading());
    // One row height inside the limit. Loading must begin within this call, as no events are
    // processed before the check.
    bar->setValue(bar->maximum() - GroupAdminAddScreen::loadMoreDistance + GroupAdminAddScreen::rowHeight);
    QVERIFY(members.isLoading());
    QVERIFY(screen->list()->footer()->objectName() == u"adminFooterLoading");
    QVERIFY(pumpUntil([&] { return !members.isLoading(); }, 5000));
    QCOMPARE(pages(), 2);
    QCOMPARE(members.page(), 2);
    // The second page adds f1016 to f1035, none of them left out: 18 + 20 = 38.
    QCOMPARE(screen->listedIds().size(), 38);

    // The maximum is read again because the second page made the list longer. The last page brings
    // f1036 to f1039, hence 42 below.
    bar->setValue(bar->maximum());
    QVERIFY(pumpUntil([&] { return !members.isLoading() && !members.hasMore(); }, 5000));
    QCOMPARE(pages(), 3);
    QCOMPARE(members.page(), 3);
    QCOMPARE(screen->listedIds().size(), 42);
    // No further page exists: the end asks for nothing.
    bar->setValue(0);
    // The bar was moved to the top first because setting the value it already has would send no
    // change signal.
    bar->setValue(bar->maximum());
    QVERIFY(!members.isLoading());

    // A text filters the loaded members only.
    screen->searchField()->setText(QStringLiteral("F1039"));
    // f1039 came with the third page, so it can be found without a request, and the capital F
    // shows that case is ignored.
    QTest::keyClick(screen->searchField(), Qt::Key_Return);
    QCOMPARE(screen->listedIds(), QList<qint64>{kAdminsFirstExtra + 39});
    QCOMPARE(pages(), 3);
    tapCandidate(*screen, kAdminsFirstExtra + 39);
    QCOMPARE(screen->appliedSearch(), QStringLiteral("F1039"));

    // An empty text starts over from the first page; the ticks stay.
    screen->searchField()->clear();
    // This time the search is applied with the button, where the earlier one used the Return key.
    QTest::mouseClick(screen->searchButton(), Qt::LeftButton);
    // The wait is for 18 rows, the size of the first page, since the filtered list had a single
    // row.
    QVERIFY(pumpUntil([&] { return !members.isLoading() && screen->listedIds().size() == 18; }));
    QCOMPARE(pages(), 4);
    QCOMPARE(members.page(), 1);
    // f1039 is no longer among the loaded members, yet its tick remains, in the order of ticking.
    QCOMPARE(screen->tickedIds(), (QList<qint64>{kBen, kAdminsFirstExtra + 39}));
}

// The test class is declared in this source file, so its generated moc code has to be included
// here as well.
PELORA_TEST_MAIN(GroupAdminsTest)
#include "group_admins_test.moc"
