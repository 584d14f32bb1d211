// Linking existing groups into a community against the local service: what is offered, the request and the
// hub notices, refusals and a failed load.

#include "l10n/app_localizations.h"
#include "main/test_registry.h"
#include "screens/community/link_community_sub_group_screen.h"
#include "signal/signalr_provider.h"
#include "support/event_pump.h"
#include "support/io_barrier.h"
#include "support/local_service_fixture.h"
#include "support/run_task.h"
#include "support/signed_in_chat.h"

#include <QCheckBox>
#include <QLabel>
#include <QPushButton>
#include <QTest>

using testkit::kAnn;
using testkit::kBen;
using Json = nlohmann::ordered_json;

namespace {

constexpr qint64 kLinkCommunity = 300;

QString linkRoute(const QString& path) {
    return testkit::LocalServiceFixture::route(path);
}

// Ann's community and, unless `withGroups` is false, two plain groups of hers and one of ben's.
Json linkWorld(bool withGroups) {
    Json seed = testkit::annWithFriendsSeed(0, 1000);
    Json rooms = Json::array();
    if (withGroups) {
        rooms.push_back(
            {{"id", 100}, {"name", "周末登山队"}, {"ownerId", kAnn}, {"memberIds", {kAnn, kBen}}});
        rooms.push_back({{"id", 101}, {"name", "读书会"}, {"ownerId", kAnn}, {"memberIds", {kAnn}}});
        rooms.push_back({{"id", 102}, {"name", "Ben's"}, {"ownerId", kBen}, {"memberIds", {kBen, kAnn}}});
    }
    seed["rooms"] = rooms;
    seed["communities"] = Json::array({{{"id", kLinkCommunity},
                                        {"name", "山野社"},
                                        {"ownerId", kAnn},
                                        {"memberIds", {kAnn, kBen}},
                                        {"groupIds", Json::array()}}});
    return seed;
}

} // namespace

class LinkSubGroupsTest : public QObject {
    Q_OBJECT
private Q_SLOTS:
    void cleanup();
    void offeredGroupsAndLinking();
    void refusedLinkKeepsTheTicks();
    void failedLoadAndNothingToLink();
    void closedDuringTheLink();
    void closedWhileTheHubHearsOfIt();

private:
    void start(bool withGroups);
    std::unique_ptr<LinkCommunitySubGroupScreen> open();
    int hubCalls(const char* method) {
        return m_fixture->service().hub().invocationCount(QString::fromLatin1(method));
    }

    testkit::SignedInChat m_chat;
    std::unique_ptr<testkit::LocalServiceFixture> m_fixture;
    QStringList m_toasts;
    QList<QVariant> m_popped;
};

void LinkSubGroupsTest::start(bool withGroups) {
    QVERIFY(m_chat.prepare());
    m_fixture = std::make_unique<testkit::LocalServiceFixture>(linkWorld(withGroups));
    QVERIFY(m_fixture->start());
    QVERIFY(m_chat.open(*m_fixture));
}

void LinkSubGroupsTest::cleanup() {
    m_chat.close();
    m_fixture.reset();
    m_chat.release();
    m_toasts.clear();
    m_popped.clear();
}

std::unique_ptr<LinkCommunitySubGroupScreen> LinkSubGroupsTest::open() {
    LinkCommunitySubGroupScreen::Hooks hooks;
    hooks.toast = [this](const QString& text) { m_toasts << text; };
    hooks.pop = [this](const QVariant& value) { m_popped << value; };
    auto screen =
        std::make_unique<LinkCommunitySubGroupScreen>(kLinkCommunity, &SignalRProvider::instance(), hooks);
    screen->resize(480, 640);
    screen->show();
    return screen;
}

void LinkSubGroupsTest::offeredGroupsAndLinking() {
    start(true);
    auto screen = open();
    QVERIFY(pumpUntil([&] { return !screen->isLoading(); }));
    // Only ann's plain groups outside any community.
    QCOMPARE(screen->listedIds(), (QList<qint64>{100, 101}));
    QCOMPARE(LinkCommunitySubGroupScreen::titleOf(LinkableGroup{101, QString(), 1, 1}),
             QStringLiteral("未命名群"));
    QCOMPARE(LinkCommunitySubGroupScreen::subtitleOf(LinkableGroup{100, QStringLiteral("x"), 1, 2}),
             QStringLiteral("普通群 · 2 人"));
    QCOMPARE(LinkCommunitySubGroupScreen::subtitleOf(LinkableGroup{100, QStringLiteral("x"), 7, 3}),
             QStringLiteral("普通群 · 3 人"));

    QVERIFY(!screen->confirmButton()->isEnabled());
    runTask(screen->submit());
    QCOMPARE(m_toasts, QStringList{QStringLiteral("请至少选择一个群")});
    QCOMPARE(m_fixture->count(QStringLiteral("/Community/link-sub-groups")), 0);

    // Ticked by their rows, in ticking order; a second tap unticks.
    screen->findChild<QCheckBox*>(QStringLiteral("linkGroup101"))->click();
    screen->findChild<QCheckBox*>(QStringLiteral("linkGroup100"))->click();
    screen->findChild<QCheckBox*>(QStringLiteral("linkGroup100"))->click();
    screen->findChild<QCheckBox*>(QStringLiteral("linkGroup100"))->click();
    QCOMPARE(screen->tickedIds(), (QList<qint64>{101, 100}));
    QVERIFY(screen->confirmButton()->isEnabled());
    m_toasts.clear();
    screen->confirmButton()->click();
    QVERIFY(pumpUntil([&] { return !m_popped.isEmpty(); }));
    QCOMPARE(m_popped, QList<QVariant>{QVariant(true)});
    QCOMPARE(m_toasts, QStringList{QStringLiteral("已成功关联 2 个群")});
    QCOMPARE(m_fixture->state().room(100)->communityId, kLinkCommunity);
    QCOMPARE(m_fixture->state().room(101)->communityId, kLinkCommunity);
    QCOMPARE(hubCalls("SubscribeNotifyCommunityMembersAdded"), 2);
}

void LinkSubGroupsTest::refusedLinkKeepsTheTicks() {
    start(true);
    auto screen = open();
    QVERIFY(pumpUntil([&] { return !screen->isLoading(); }));
    m_fixture->service().knobs().refuse(linkRoute(QStringLiteral("/Community/link-sub-groups")),
                                        QStringLiteral("不可关联"));
    screen->toggleSelection(100);
    runTask(screen->submit());
    QCOMPARE(m_toasts, QStringList{QStringLiteral("不可关联")});
    QVERIFY(m_popped.isEmpty());
    QCOMPARE(screen->tickedIds(), QList<qint64>{100});
    QVERIFY(screen->confirmButton()->isEnabled());
    QCOMPARE(hubCalls("SubscribeNotifyCommunityMembersAdded"), 0);
    QCOMPARE(m_fixture->state().room(100)->communityId, 0);
}

void LinkSubGroupsTest::failedLoadAndNothingToLink() {
    start(false);
    m_fixture->service().knobs().refuse(linkRoute(QStringLiteral("/group/linkable-groups")), QString());
    auto screen = open();
    QVERIFY(pumpUntil([&] { return !screen->isLoading(); }));
    QCOMPARE(screen->errorText(), QStringLiteral("加载失败"));
    QVERIFY(screen->retryButton()->isVisible());
    screen->retryButton()->click();
    QVERIFY(pumpUntil([&] { return !screen->isLoading() && screen->errorText().isEmpty(); }));
    QVERIFY(screen->emptyLabel()->isVisible());
    QCOMPARE(screen->emptyLabel()->text(),
             QStringLiteral("暂无可关联的普通群。\n仅显示您创建、且尚未归属其它社群的群。"));
}

// The page is closed while the link request waits for the service; when the answer comes nothing of the page
// runs (no toast, no pop), while the hub still hears of the linked group.
void LinkSubGroupsTest::closedDuringTheLink() {
    start(true);
    auto screen = open();
    QVERIFY(pumpUntil([&] { return !screen->isLoading(); }));
    const QString path = QStringLiteral("/Community/link-sub-groups");
    m_fixture->service().knobs().setDelay(linkRoute(path), 300);
    screen->toggleSelection(100);
    screen->confirmButton()->click();
    QVERIFY(pumpUntil([&] { return m_fixture->count(path) == 1; }));
    screen.reset();

    // The service links when it answers; a page opened after that answer loads after it reached the client.
    QVERIFY(pumpUntil([&] { return m_fixture->state().room(100)->communityId == kLinkCommunity; }));
    auto again = open();
    QVERIFY(pumpUntil([&] { return !again->isLoading(); }));
    QCOMPARE(again->listedIds(), QList<qint64>{101});
    QVERIFY(m_toasts.isEmpty());
    QVERIFY(m_popped.isEmpty());
    QVERIFY(pumpUntil([&] { return hubCalls("SubscribeNotifyCommunityMembersAdded") == 1; }));
}

// The page is closed after the service linked, while the hub notice of the first group still waits for its
// answer; when the answer comes the round goes on without the page: no toast, no pop, the second group told.
void LinkSubGroupsTest::closedWhileTheHubHearsOfIt() {
    start(true);
    auto screen = open();
    QVERIFY(pumpUntil([&] { return !screen->isLoading(); }));
    const QString notice = QStringLiteral("SubscribeNotifyCommunityMembersAdded");
    localsvc::HubService& hub = m_fixture->service().hub();
    hub.holdAnswers(notice);
    screen->toggleSelection(100);
    screen->toggleSelection(101);
    screen->confirmButton()->click();
    QVERIFY(pumpUntil([&] { return hub.heldAnswerCount(notice) == 1; }));
    screen.reset();

    // The closed page shows nothing, and the hub still hears of the second group.
    QCOMPARE(hub.releaseHeldAnswers(notice), 1);
    QVERIFY(pumpUntil([&] { return hubCalls("SubscribeNotifyCommunityMembersAdded") == 2; }));
    QVERIFY(hubRoundTrip(m_fixture->service()));
    QCOMPARE(m_toasts, QStringList());
    QCOMPARE(m_popped.size(), 0);
    QCOMPARE(hubCalls("SubscribeNotifyCommunityMembersAdded"), 2);
}

PELORA_TEST_MAIN(LinkSubGroupsTest)
#include "link_sub_groups_test.moc"
