// A group conversation's meta against the local service with the user's real message store: the cache
// first, then the service, and what it learns written back to the cache.

#include "chat_repositories/chat_rig.h"
#include "conversation/modules/chat_group_meta_module.h"
#include "conversation/modules/chat_room_context_module.h"
#include "l10n/app_localizations.h"
#include "local/app_database.h"
#include "local/cached_group_settings.h"
#include "local/daos/group_settings_dao.h"
#include "local/database_connect_native.h"
#include "local/message_local_store.h"
#include "main/test_registry.h"

#include <QTemporaryDir>
#include <QTest>

using namespace chattest;

// Each test starts the rig, prepares the service's room and the cached row, builds a module with
// module() and runs its loaders to the end with runTask(). The module reaches the test through
// hooks that read m_room and m_mounted and count in m_rebuilds. What it shows is compared with the
// row read back by cached(), and the service's request counts tell whether it asked at all.
class ChatGroupMetaTest : public QObject {
    Q_OBJECT
private Q_SLOTS:
    void init();
    void cleanup();

    void cachedSettingsShowBeforeTheServiceAnswers();
    void equalSettingsCauseNoRebuildAndNoCacheWrite();
    void announcementChannelLocksMembersOut();
    void canSendMessageOnlyFromABoolean_data();
    void canSendMessageOnlyFromABoolean();
    void blankNicknameStaysAbsentAndIsLoadedOnce();
    void mutedMembersLoadOnceAndFollowEvents();
    void mutedMembersFailureAllowsARetry();
    void settingsPageResult_data();
    void settingsPageResult();
    void nothingChangesOnceTheScreenIsGone();
    void longAnnouncementsAreCutBeforeTheyAreKept();
    void directRoomLoadersDoNothing();

private:
    // Not part of init(), because a test may need its own options, such as a manual clock. It has
    // to run before module() and before the cache is touched.
    void startRig(Rig::Options options = {});
    // A module over the room, with the room confirmed as the ordered start does.
    std::unique_ptr<ChatGroupMetaModule> module(qint64 roomId, ChatType type = ChatType::group);
    static std::optional<CachedGroupSettings> cached(qint64 groupId);
    static qint64 cachedAtMs(qint64 groupId);

    std::unique_ptr<QTemporaryDir> m_documents;
    std::unique_ptr<Rig> m_rig;
    std::unique_ptr<ChatRoomContextModule> m_context;
    // What the module's currentRoom hook returns. Each call of module() replaces it.
    ChatRoom m_room;
    // Read by the isMounted hook at the moment of the call, so a test can take the screen away
    // after the module has been built.
    bool m_mounted = true;
    int m_rebuilds = 0;
    // Only fetchGroupSetting is taken from here, and module() copies it, so a test sets it before
    // it builds the module.
    ChatGroupMetaModule::Hooks m_extraHooks;
};

void ChatGroupMetaTest::init() {
    m_documents = std::make_unique<QTemporaryDir>();
    QVERIFY(m_documents->isValid());
    // Must be in place before the message store opens, so that its database lands in this test's
    // own directory and rows of an earlier test are not found.
    setDocumentsDirectoryOverride(m_documents->path());
    m_mounted = true;
    m_rebuilds = 0;
    m_extraHooks = {};
}

void ChatGroupMetaTest::startRig(Rig::Options options) {
    m_rig = std::make_unique<Rig>(options);
    QVERIFY(m_rig->signIn(QStringLiteral("ann")));
    // Opened for the same user id that the currentUserId hook reports, so the module and the
    // test's own reads work on one user's store.
    QVERIFY(runTask(MessageLocalStore::openForUser(kAnn)));
}

// The order matters: the store is closed while its directory still exists, then the service goes,
// and the directory is removed last, when no open database is left in it.
void ChatGroupMetaTest::cleanup() {
    runTask(MessageLocalStore::close());
    m_context.reset();
    m_rig.reset();
    setDocumentsDirectoryOverride(QString());
    m_documents.reset();
}

// A second call replaces m_context and m_room, which the hooks of an earlier module also read. A
// test that needs two modules finishes with the first before it builds the next.
std::unique_ptr<ChatGroupMetaModule> ChatGroupMetaTest::module(qint64 roomId, ChatType type) {
    m_context = std::make_unique<ChatRoomContextModule>(QString::number(roomId),
                                                        ChatRoomContextModule::AvatarUrlResolver(), type);
    m_room = m_context->computeCurrentRoom({}, {}, AppLocalizations::current());
    m_context->syncFromRoom(m_room);
    ChatGroupMetaModule::Hooks hooks;
    hooks.currentRoom = [this] { return m_room; };
    hooks.currentUserId = [] { return std::optional<qint64>(kAnn); };
    hooks.isMounted = [this] { return m_mounted; };
    // The module hands over its change of state as a function, so the hook has to run it. Counting
    // the calls shows how often the screen would have been rebuilt.
    hooks.rebuild = [this](const std::function<void()>& change) {
        ++m_rebuilds;
        change();
    };
    // Stays empty unless the test has set it. The tests that leave it empty count the requests
    // reaching the service.
    hooks.fetchGroupSetting = m_extraHooks.fetchGroupSetting;
    return std::make_unique<ChatGroupMetaModule>(*m_context, hooks);
}

std::optional<CachedGroupSettings> ChatGroupMetaTest::cached(qint64 groupId) {
    return runTask(MessageLocalStore::current()->getGroupSettings(groupId));
}

// Reads the row through the DAO, because the time of writing is wanted and not just the settings.
// The answer is -1 when the group has no row.
qint64 ChatGroupMetaTest::cachedAtMs(qint64 groupId) {
    const auto row =
        runTask(MessageLocalStore::current()->database()->groupSettingsDao().getByGroupId(groupId));
    return row ? row->updatedAtMs : -1;
}

void ChatGroupMetaTest::cachedSettingsShowBeforeTheServiceAnswers() {
    startRig();
    m_rig->state().room(kHikers)->announcement = QStringLiteral("Trail closed");
    // The nickname is cached with spaces around it: the module shows it trimmed as "Boss", while
    // the row keeps " Boss ".
    runTask(ChatGroupMetaModule::persistCache(kHikers, QStringLiteral("Cached note"), true,
                                              QStringLiteral(" Boss ")));
    const auto meta = module(kHikers);

    runTask(meta->hydrateFromCache());
    QCOMPARE(meta->announcement(), QStringLiteral("Cached note"));
    QVERIFY(meta->isGroupMuted());
    QCOMPARE(meta->myGroupNickname(), std::optional<QString>(QStringLiteral("Boss")));
    QVERIFY(meta->nicknameLoaded());
    // Announcement, mute and nickname arrive in one rebuild, not one for each.
    QCOMPARE(m_rebuilds, 1);

    // A probe instead of runTask(), so the test can look at the module while the request is still
    // under way. The cached note must stay up until the answer replaces it.
    TaskProbe<void> remote(meta->initFromRemote());
    QVERIFY(!remote.isDone());
    QCOMPARE(meta->announcement(), QStringLiteral("Cached note"));
    QVERIFY(remote.waitDone());
    QCOMPARE(meta->announcement(), QStringLiteral("Trail closed"));
    QVERIFY(!meta->isGroupMuted());
    QVERIFY(meta->canSendMessage());
    QCOMPARE(meta->communityId(), qint64(0));
    QCOMPARE(meta->groupKind(), 1);
    QCOMPARE(m_rebuilds, 2);
    // The service's settings overwrite the announcement and the mute but leave the cached nickname
    // as it was, spaces included.
    QCOMPARE(cached(kHikers), (std::optional<CachedGroupSettings>(
                                  {QStringLiteral("Trail closed"), false, QStringLiteral(" Boss ")})));

    // The nickname came from the cache, so it is not asked for.
    runTask(meta->loadMyNicknameIfNeeded());
    QCOMPARE(m_rig->count(QStringLiteral("/group/me-group-nickname")), 0);
}

void ChatGroupMetaTest::equalSettingsCauseNoRebuildAndNoCacheWrite() {
    // A manual clock makes a second write visible. It moves on 5000 ms after the first, so a row
    // written again would carry a later time than writtenAt.
    startRig({.manualClockAtMs = 1'700'000'000'000});
    m_rig->state().room(200)->announcement = QStringLiteral("Welcome");
    runTask(ChatGroupMetaModule::persistCache(200, QStringLiteral("Welcome"), false));
    const qint64 writtenAt = cachedAtMs(200);
    const auto meta = module(200);
    runTask(meta->hydrateFromCache());
    // Showing the cached row may count a rebuild of its own. From here on only those caused by the
    // service's answer count.
    m_rebuilds = 0;
    m_rig->clock().advance(5000);

    runTask(meta->initFromRemote());
    // The request did go out, so the missing rebuild and write come from comparing equal settings
    // and not from skipping the service.
    QCOMPARE(m_rig->count(QStringLiteral("/group/group-setting")), 1);
    QCOMPARE(m_rebuilds, 0);
    QCOMPARE(cachedAtMs(200), writtenAt);
    // The community and the kind are taken over from the answer even though no rebuild was asked
    // for.
    QCOMPARE(meta->communityId(), kAnnsCommunity);
    QCOMPARE(meta->groupKind(), 2);
    QVERIFY(meta->canSendMessage()); // ann manages her own community's channel
}

// In this channel ann is an ordinary member, so muting everyone also takes away her right to send,
// and the hint must have text to show in place of the input.
void ChatGroupMetaTest::announcementChannelLocksMembersOut() {
    startRig();
    m_rig->state().room(210)->allMuted = true;
    const auto meta = module(210);
    runTask(meta->initFromRemote());
    QVERIFY(meta->isGroupMuted());
    QVERIFY(!meta->canSendMessage());
    QVERIFY(!meta->inputDisabledHint().trimmed().isEmpty());
    QCOMPARE(meta->communityId(), kBensCommunity);
    QCOMPARE(meta->groupKind(), 2);
    // The first operand keeps the second from reading an empty optional when no row was written.
    QVERIFY(cached(210) && cached(210)->isMute);

    // Goes back to the state before loading: sending allowed, no hint and community 0.
    meta->reset();
    QVERIFY(meta->canSendMessage());
    QCOMPARE(meta->inputDisabledHint(), QString());
    QCOMPARE(meta->communityId(), qint64(0));
}

// Only a JSON false blocks sending. A missing field, 0, the text "false" and null all leave it
// allowed, so a reply of the wrong type does not lock the user out.
void ChatGroupMetaTest::canSendMessageOnlyFromABoolean_data() {
    QTest::addColumn<QByteArray>("reply"); // the settings map as JSON
    QTest::addColumn<bool>("canSend");
    QTest::newRow("missing") << QByteArray(R"({"announcement":"a"})") << true;
    QTest::newRow("number 0") << QByteArray(R"({"announcement":"a","canSendMessage":0})") << true;
    QTest::newRow("text false") << QByteArray(R"({"announcement":"a","canSendMessage":"false"})") << true;
    QTest::newRow("null") << QByteArray(R"({"announcement":"a","canSendMessage":null})") << true;
    QTest::newRow("boolean false") << QByteArray(R"({"announcement":"a","canSendMessage":false})") << false;
}

void ChatGroupMetaTest::canSendMessageOnlyFromABoolean() {
    QFETCH(QByteArray, reply);
    QFETCH(bool, canSend);
    startRig();
    const auto map = Json::parse(reply.toStdString());
    // Answers in place of the request, so the module receives the field with exactly the JSON type
    // written in the row.
    m_extraHooks.fetchGroupSetting = [map](qint64) -> QCoro::Task<ApiResponse<Json>> {
        ApiResponse<Json> response;
        response.success = true;
        response.result = map;
        co_return response;
    };
    const auto meta = module(kHikers);
    runTask(meta->initFromRemote());
    // Shows that the reply was really read. Without this check, a canSend of true could be no more
    // than the module's starting value.
    QCOMPARE(meta->announcement(), QStringLiteral("a"));
    QCOMPARE(meta->canSendMessage(), canSend);
}

void ChatGroupMetaTest::blankNicknameStaysAbsentAndIsLoadedOnce() {
    startRig();
    // Only spaces: trimmed, nothing is left, so the module reports no nickname but still counts it
    // as loaded.
    m_rig->state().room(kHikers)->nicknames.insert(kAnn, QStringLiteral("   "));
    runTask(ChatGroupMetaModule::persistCache(kHikers, QStringLiteral("note")));
    const auto meta = module(kHikers);
    runTask(meta->loadMyNicknameIfNeeded());
    QCOMPARE(meta->myGroupNickname(), std::optional<QString>());
    QVERIFY(meta->nicknameLoaded());
    QVERIFY(!meta->nicknameLoading());
    // The nickname's write goes into the existing row and keeps the note. The blank answer is
    // stored as an empty nickname.
    QCOMPARE(cached(kHikers),
             (std::optional<CachedGroupSettings>({QStringLiteral("note"), false, QString()})));
    runTask(meta->loadMyNicknameIfNeeded());
    // Still one request after two calls: it is the loaded flag, not the presence of a nickname,
    // that stops the second.
    QCOMPARE(m_rig->count(QStringLiteral("/group/me-group-nickname")), 1);

    // A nickname the service knows is taken as it is.
    m_rig->state().room(kBensGroup)->nicknames.insert(kAnn, QStringLiteral("Annie B"));
    const auto other = module(kBensGroup);
    runTask(other->loadMyNicknameIfNeeded());
    QCOMPARE(other->myGroupNickname(), std::optional<QString>(QStringLiteral("Annie B")));
    QCOMPARE(cached(kBensGroup)->myGroupNickname, std::optional<QString>(QStringLiteral("Annie B")));
}

void ChatGroupMetaTest::mutedMembersLoadOnceAndFollowEvents() {
    startRig();
    m_rig->state().room(kHikers)->mutedMemberIds.insert(kCid);
    const auto meta = module(kHikers);
    runTask(meta->loadMutedMemberIdsIfNeeded());
    QVERIFY(meta->mutedIdsLoaded());
    QVERIFY(!meta->mutedIdsLoading());
    QVERIFY(meta->isMemberMuted(kCid));
    QVERIFY(!meta->isSelfMemberMuted(kAnn));
    runTask(meta->loadMutedMemberIdsIfNeeded());
    // The second call finds the ids loaded and sends nothing.
    QCOMPARE(m_rig->count(QStringLiteral("/group/muted-member-ids")), 1);

    // Ben was not muted, so lifting his mute must leave the set as it is, with only Cid in it.
    meta->applyMemberMuteFromRemote(kBen, false);
    QCOMPARE(meta->mutedMemberIds(), QSet<qint64>{kCid});
    meta->applyMemberMuteFromRemote(kAnn, true);
    QVERIFY(meta->isSelfMemberMuted(kAnn));
    // Ann is in the set at this point, yet without a user id the answer is no.
    QVERIFY(!meta->isSelfMemberMuted(std::nullopt));
    meta->applyMemberMuteFromRemote(kCid, false);
    QVERIFY(!meta->isMemberMuted(kCid));

    meta->applyMutedFromRemote(true);
    QVERIFY(meta->isGroupMuted());
    // applyMutedFromRemote() is not awaited and its write to the cache finishes later, so the row
    // is polled. Until then there may be no row, which the first operand covers.
    QTRY_VERIFY(cached(kHikers) && cached(kHikers)->isMute);
}

void ChatGroupMetaTest::mutedMembersFailureAllowsARetry() {
    startRig();
    // Only one request is made to fail with status 500; the next one gets the normal answer.
    m_rig->service.knobs().forceStatus(route(QStringLiteral("/group/muted-member-ids")), 500, 1);
    const auto meta = module(kHikers);
    runTask(meta->loadMutedMemberIdsIfNeeded());
    // After the failure both flags are down. A loading flag left up, or ids marked as loaded,
    // would keep the second call from asking again.
    QVERIFY(!meta->mutedIdsLoaded());
    QVERIFY(!meta->mutedIdsLoading());
    runTask(meta->loadMutedMemberIdsIfNeeded());
    QVERIFY(meta->mutedIdsLoaded());
    QCOMPARE(m_rig->count(QStringLiteral("/group/muted-member-ids")), 2);
}

// Each row starts from the cached "Old" with the mute on, and lists what must hold after the
// page's result is applied. A field the result leaves out, or gives in the wrong type, keeps its
// old value.
void ChatGroupMetaTest::settingsPageResult_data() {
    QTest::addColumn<QByteArray>("result");
    QTest::addColumn<QString>("announcement");
    QTest::addColumn<bool>("muted");
    QTest::addColumn<std::optional<QString>>("nickname");
    QTest::addColumn<bool>("nicknameLoaded");

    QTest::newRow("text is the new announcement")
        << QByteArray(R"("New rules")") << "New rules" << true << std::optional<QString>() << false;
    QTest::newRow("map with a boolean mute")
        << QByteArray(R"({"mute":false,"groupNickname":" Ann "})") << "Old" << false
        << std::optional<QString>(QStringLiteral("Ann")) << true;
    // The number 1 is not a boolean, so the mute stays as cached. The blank nickname counts as
    // loaded but absent.
    QTest::newRow("map with mute 1 changes no mute")
        << QByteArray(R"({"announcement":"Fresh","mute":1,"groupNickname":"  "})") << "Fresh" << true
        << std::optional<QString>() << true;
    QTest::newRow("anything else") << QByteArray("42") << "Old" << true << std::optional<QString>() << false;
}

void ChatGroupMetaTest::settingsPageResult() {
    QFETCH(QByteArray, result);
    QFETCH(QString, announcement);
    QFETCH(bool, muted);
    QFETCH(std::optional<QString>, nickname);
    QFETCH(bool, nicknameLoaded);
    startRig();
    // Cached without a nickname, so hydrating does not mark one as loaded. That is why the text
    // and number rows expect nicknameLoaded to be false.
    runTask(ChatGroupMetaModule::persistCache(kHikers, QStringLiteral("Old"), true));
    const auto meta = module(kHikers);
    runTask(meta->hydrateFromCache());

    runTask(meta->applyNavigatorResult(m_room, Json::parse(result.toStdString())));
    QCOMPARE(meta->announcement(), announcement);
    QCOMPARE(meta->isGroupMuted(), muted);
    QCOMPARE(meta->myGroupNickname(), nickname);
    QCOMPARE(meta->nicknameLoaded(), nicknameLoaded);
    const auto stored = cached(kHikers);
    // The result must reach the cache as well as the screen. The row exists, as persistCache()
    // wrote it above.
    QCOMPARE(stored->announcement, announcement);
    QCOMPARE(stored->isMute, muted);
}

void ChatGroupMetaTest::longAnnouncementsAreCutBeforeTheyAreKept() {
    startRig();
    const QString huge(2'000'000, u'a');
    // The first 5000 characters and an ellipsis, 5001 in all.
    const QString cut = huge.left(5000) + QChar(0x2026);
    // The service's answer is cut where it is read: shown and cached at 5,000 characters.
    m_rig->state().room(kHikers)->announcement = huge;
    const auto meta = module(kHikers);
    runTask(meta->initFromRemote());
    QCOMPARE(meta->announcement(), cut);
    QCOMPARE(cached(kHikers)->announcement, cut);

    // Whatever else hands a text to the cache, the database keeps no more of it.
    runTask(ChatGroupMetaModule::persistCache(kHikers, huge + u'b', std::nullopt, huge));
    QCOMPARE(cached(kHikers)->announcement, cut);
    // The nickname has its own, shorter limit: 100 characters and the ellipsis, 101 in all.
    QCOMPARE(cached(kHikers)->myGroupNickname, std::optional<QString>(huge.left(100) + QChar(0x2026)));
}

void ChatGroupMetaTest::nothingChangesOnceTheScreenIsGone() {
    startRig();
    m_rig->state().room(kHikers)->announcement = QStringLiteral("Remote");
    runTask(ChatGroupMetaModule::persistCache(kHikers, QStringLiteral("Cached")));
    const auto meta = module(kHikers);
    // Set after the module is built, as when the user leaves the page with its loads still to
    // come.
    m_mounted = false;
    runTask(meta->hydrateFromCache());
    runTask(meta->initFromRemote());
    meta->applyMutedFromRemote(true);
    QCOMPARE(meta->announcement(), QString());
    QVERIFY(!meta->isGroupMuted());
    QCOMPARE(m_rebuilds, 0);
    // The service holds "Remote", yet the row keeps its old text: with the screen gone, the answer
    // is not written to the cache either.
    QCOMPARE(cached(kHikers)->announcement, QStringLiteral("Cached"));
}

// The three group requests are meant for group rooms. In a direct room each loader returns without
// a request, a rebuild or a loaded flag, and sending stays allowed.
void ChatGroupMetaTest::directRoomLoadersDoNothing() {
    startRig();
    const auto meta = module(kBen, ChatType::direct);
    runTask(meta->hydrateFromCache());
    runTask(meta->initFromRemote());
    runTask(meta->loadMyNicknameIfNeeded());
    runTask(meta->loadMutedMemberIdsIfNeeded());
    for (const char* path : {"/group/group-setting", "/group/me-group-nickname", "/group/muted-member-ids"}) {
        QCOMPARE(m_rig->count(QLatin1String(path)), 0);
    }
    QCOMPARE(m_rebuilds, 0);
    QCOMPARE(meta->announcement(), QString());
    QVERIFY(meta->canSendMessage());
    QVERIFY(!meta->nicknameLoaded() && !meta->mutedIdsLoaded());
}

PELORA_TEST_MAIN(ChatGroupMetaTest)
#include "chat_group_meta_test.moc"
