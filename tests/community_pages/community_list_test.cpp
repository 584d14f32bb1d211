// The community tab against the local service: the cached list, then the service's; creating a community
// through its form; who may create.

#include "community_rig.h"
#include "main/test_registry.h"
#include "screens/community/community_screen.h"
#include "screens/community/create_community_screen.h"
#include "support/event_pump.h"
#include "support/run_task.h"
#include "support/test_screenshot.h"

#include <QLabel>
#include <QLineEdit>
#include <QPlainTextEdit>
#include <QPushButton>
#include <QTest>

using namespace communitytest;

namespace {

// Runs the community list and the create form against a local service, with a fresh rig for each
// slot. A test starts the rig with a seed and an account, then builds screens on its context and
// hooks, which record toasts, pushes and pops for the checks. Tests that pass a start time run on
// a manual clock: a delayed answer stays pending until the test advances it, so the screen can be
// looked at both before and after the service answers.
constexpr qint64 kListStartMs = 1'800'000'000'000;
constexpr int kListDelayMs = 2000;

// The knobs take this routed form of the path, while the fixture's count() takes the bare path.
QString listRoute() {
    return testkit::LocalServiceFixture::route(QStringLiteral("/Community/list"));
}

// Keeps the screen's order and repeats, so comparing with a list checks order and count as well as
// names.
QStringList namesOf(const CommunityScreen& screen) {
    QStringList names;
    for (const CommunitySummary& community : screen.communities()) {
        names << community.name;
    }
    return names;
}

// Has the id of the seeded community but another name, so the name alone tells whether the cache
// or the service filled the list.
CommunitySummary cachedSummary() {
    CommunitySummary summary;
    summary.id = kCommunity;
    summary.name = QStringLiteral("山野社（缓存）");
    return summary;
}

} // namespace

class CommunityListTest : public QObject {
    Q_OBJECT
private Q_SLOTS:
    void init() { m_rig = std::make_unique<Rig>(); }
    // stop() closes the chat before it drops the fixture, and clears the shared revisions and
    // cache so that nothing leaks into the next slot. Screens are locals of the slots, so they are
    // gone before the rig whose context and hooks they use.
    void cleanup() {
        m_rig->stop();
        m_rig.reset();
    }
    void cachedListFirstThenTheService();
    void staleCacheIsNotShownAndAFailedFetchKeepsTheList();
    void aFailedFirstLoadSaysItFailed();
    void creatingACommunity();
    void createRefusals();

private:
    std::unique_ptr<Rig> m_rig;
};

void CommunityListTest::cachedListFirstThenTheService() {
    QVERIFY(m_rig->start(communityWorld(), kAnn, QStringLiteral("ann"), kListStartMs));
    runTask(CommunityCacheService::instance().writeList(kAnn, {cachedSummary()}));
    m_rig->fixture->service().knobs().setDelay(listRoute(), kListDelayMs);

    CommunityScreen screen(&m_rig->context, m_rig->hooks());
    screen.resize(480, 720);
    screen.show();
    // The cached list alone ends the loading state: the service's answer is still held back by the
    // 2000 ms delay.
    QVERIFY(pumpUntil([&] { return !screen.isLoading(); }));
    QCOMPARE(namesOf(screen), QStringList{QStringLiteral("山野社（缓存）")});
    QVERIFY(screen.mayCreate());

    // The request has to reach the service before the clock moves. A delay that began after the
    // advance would still have its full 2000 ms to wait.
    QVERIFY(pumpUntil([&] { return m_rig->fixture->count(QStringLiteral("/Community/list")) == 1; }));
    m_rig->fixture->clock().advance(kListDelayMs);
    QVERIFY(pumpUntil([&] { return namesOf(screen) == QStringList{QStringLiteral("山野社")}; }));
    // The cached list's tile goes with deleteLater: only the service's is looked at.
    QCoreApplication::sendPostedEvents(nullptr, QEvent::DeferredDelete);
    auto* counts = screen.list()->findChild<QLabel*>(QStringLiteral("communityCounts"));
    QVERIFY(counts);
    saveTestScreenshot(screen.grab(), QStringLiteral("community_list"));
    // The seed gives the community three groups: 400 of kind 2 is the channel, 401 and 402 of kind
    // 3 are the sub-groups.
    QCOMPARE(counts->text(), QStringLiteral("含 1 个广播频道 · 2 个子群组"));
}

void CommunityListTest::staleCacheIsNotShownAndAFailedFetchKeepsTheList() {
    QVERIFY(m_rig->start(communityWorld(), kCarl, QStringLiteral("carl"), kListStartMs));
    runTask(CommunityCacheService::instance().writeList(kCarl, {cachedSummary()}));
    CommunityCacheService::instance().resetMemoryForTests();
    // One second past the maximum age, so the entry written above no longer counts as fresh.
    m_rig->fixture->clock().advance(CommunityCacheService::listMaxAgeMs + 1000);
    m_rig->fixture->service().knobs().setDelay(listRoute(), kListDelayMs);

    CommunityScreen screen(&m_rig->context, m_rig->hooks());
    screen.resize(480, 720);
    screen.show();
    // Before the first load the right is not known: "新建社群" is refused.
    runTask(screen.openCreate());
    QCOMPARE(m_rig->toasts, QStringList{QStringLiteral("暂无创建社群权限")});
    QVERIFY(pumpUntil([&] { return m_rig->fixture->count(QStringLiteral("/Community/list")) == 1; }));
    // Still loading although a cached entry was written, which shows that the stale list did not
    // end the load.
    QVERIFY(screen.isLoading());
    m_rig->fixture->clock().advance(kListDelayMs);
    QVERIFY(pumpUntil([&] { return !screen.isLoading(); }));
    QCOMPARE(namesOf(screen), QStringList{QStringLiteral("山野社")});
    // Carl lacks the right.
    screen.createButton()->click();
    // Both refusals have the same text, so the count must reach 2 first; last() alone would
    // already match the earlier toast.
    QVERIFY(pumpUntil([&] { return m_rig->toasts.size() == 2; }));
    QCOMPARE(m_rig->toasts.last(), QStringLiteral("暂无创建社群权限"));
    QVERIFY(m_rig->pushed.isEmpty());

    // A failed reload keeps the list and says it failed; it never reads as "no communities".
    m_rig->fixture->service().knobs().setDelay(listRoute(), 0);
    m_rig->fixture->service().knobs().refuse(listRoute(), QStringLiteral("服务繁忙"));
    // runTask waits for the whole load, which works because the delay is back at 0: nothing would
    // advance the manual clock meanwhile.
    runTask(screen.loadData(true));
    QCOMPARE(namesOf(screen), QStringList{QStringLiteral("山野社")});
    QVERIFY(!screen.list()->findChild<QLabel*>(QStringLiteral("communityEmptyText")));
    QCOMPARE(m_rig->toasts.last(), CommunityScreen::loadFailedText());
}

void CommunityListTest::aFailedFirstLoadSaysItFailed() {
    QVERIFY(m_rig->start(communityWorld()));
    // The refusal serves one request: the reload further down succeeds without the knob being
    // cleared.
    m_rig->fixture->service().knobs().refuse(listRoute(), QStringLiteral("服务繁忙"));
    CommunityScreen screen(&m_rig->context, m_rig->hooks());
    screen.resize(480, 720);
    screen.show();
    QVERIFY(pumpUntil([&] { return !screen.isLoading(); }));
    // The same label serves the empty list and the failure, so its text has to be checked too.
    auto* notice = screen.list()->findChild<QLabel*>(QStringLiteral("communityEmptyText"));
    QVERIFY(notice && notice->isVisible());
    QCOMPARE(notice->text(), CommunityScreen::loadFailedText());

    // Pulling again once the service answers shows the list.
    runTask(screen.loadData(true));
    QCOMPARE(namesOf(screen), QStringList{QStringLiteral("山野社")});
    QVERIFY(!screen.lastLoadFailed());
}

// openCreate() waits for the pushed page's result. The onPush handler plays the router: it builds
// the form on the same hooks, submits it and hands back what the form popped.
void CommunityListTest::creatingACommunity() {
    QVERIFY(m_rig->start(communityWorld()));
    CommunityScreen screen(&m_rig->context, m_rig->hooks());
    QVERIFY(pumpUntil([&] { return !screen.isLoading() && screen.mayCreate(); }));

    // Declared outside the handler so that the form outlives it and can still be inspected.
    std::unique_ptr<CreateCommunityScreen> form;
    m_rig->onPush = [&](QString location, std::any) -> QCoro::Task<QVariant> {
        if (location != QStringLiteral("/community/create")) {
            co_return QVariant();
        }
        form = std::make_unique<CreateCommunityScreen>(m_rig->hooks());
        form->nameField()->setText(QStringLiteral("  读书会  "));
        QCoro::Task<> submitting = form->submit();
        co_await std::move(submitting);
        // value(0) gives an invalid QVariant if the form popped nothing, where indexing would
        // assert.
        co_return m_rig->popped.value(0);
    };
    runTask(screen.openCreate());
    QCOMPARE(m_rig->toasts, QStringList{QStringLiteral("创建成功")});
    QVERIFY(form->findChild<QLabel*>(QStringLiteral("communityAutoCreateRow")));
    const Json sent = m_rig->lastBody(QStringLiteral("POST /Community/create-community"));
    // The blanks around the typed name are trimmed. An untouched description is sent as an empty
    // string, while a missing avatar leaves its key out.
    QVERIFY(sent["name"] == Json("读书会"));
    QVERIFY(sent["descript"] == Json(""));
    QVERIFY(!sent.contains("avatarMedia"));
    // The list follows the creation without a reload by the test, growing from the seeded
    // community to two.
    QVERIFY(pumpUntil([&] { return screen.communities().size() == 2; }));
    // The new community's announcement channel joins the chat list.
    const localsvc::StoredCommunity* created = nullptr;
    for (const CommunitySummary& community : screen.communities()) {
        if (community.name == QStringLiteral("读书会")) {
            created = m_rig->fixture->state().community(community.id);
        }
    }
    QVERIFY(created && !created->groupIds.empty());
    QVERIFY(pumpUntil([&] { return m_rig->hasRoom(created->groupIds.front()); }));
}

void CommunityListTest::createRefusals() {
    QVERIFY(m_rig->start(communityWorld()));
    CreateCommunityScreen form(m_rig->hooks());
    const QString route = testkit::LocalServiceFixture::route(QStringLiteral("/Community/create-community"));

    // Blanks only: refused under the field, nothing sent.
    form.nameField()->setText(QStringLiteral("   "));
    runTask(form.submit());
    // The form is never shown, so isVisible() would be false in any case; isHidden() tells whether
    // the label itself was hidden.
    QVERIFY(!form.nameError()->isHidden());
    QCOMPARE(m_rig->fixture->count(QStringLiteral("/Community/create-community")), 0);

    // Success without an id is a failure; a refusal shows the service's words.
    form.nameField()->setText(QStringLiteral("读书会"));
    // The service reports success with 0 as the result, which must not pass for a community id.
    m_rig->fixture->service().knobs().amendResult(route, Json(0), 1);
    runTask(form.submit());
    m_rig->fixture->service().knobs().refuse(route, QStringLiteral("名称已被占用"));
    runTask(form.submit());
    QCOMPARE(m_rig->toasts, (QStringList{QStringLiteral("创建失败"), QStringLiteral("名称已被占用")}));
    QVERIFY(m_rig->popped.isEmpty());
    // Failures from the service are told by toast; the line under the field is for the name check,
    // and the valid name has cleared it.
    QVERIFY(form.nameError()->isHidden());
    QVERIFY(!form.isSubmitting());
    QCOMPARE(form.actionButton()->text(), QStringLiteral("创建"));
}

PELORA_TEST_MAIN(CommunityListTest)
#include "community_list_test.moc"
