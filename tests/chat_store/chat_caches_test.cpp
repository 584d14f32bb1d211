#include "fake_chat_services.h"

#include "services/chat_rooms_cache_service.h"
#include "services/community_cache_service.h"
#include "state/settings_service.h"
#include "support/run_task.h"

#include <QTest>

#include <nlohmann/json.hpp>

class ChatCachesTest : public QObject {
    Q_OBJECT

private Q_SLOTS:
    void roomsCacheIgnoresInvalidUsers();
    void roomsCacheMemoryAndDecoding();
    void roomsCacheUnreadableEntries_data();
    void roomsCacheUnreadableEntries();
    void roomsCacheClearAllTouchesOnlyItsKeys();
    void communityListFreshness();
    void communityDetailsPerUser();
    void communityUserPrefixes();
    void communityUnreadableEntries();
    void communityClearAllCounts();
    void registeredCachesCleared();
};

namespace {

using Json = nlohmann::ordered_json;

CommunitySummary summary(qint64 id, const QString& name) {
    CommunitySummary s;
    s.id = id;
    s.name = name;
    return s;
}

CommunityDetail detail(qint64 id, const QString& name) {
    CommunityDetail d;
    d.id = id;
    d.name = name;
    return d;
}

} // namespace

void ChatCachesTest::roomsCacheIgnoresInvalidUsers() {
    ChatStoreEnvironment env(0);
    ChatRoomsCacheService& cache = ChatRoomsCacheService::instance();
    cache.write(0, {makeRoom("1", ChatType::direct)});
    cache.write(-3, {makeRoom("1", ChatType::direct)});
    QVERIFY(env.prefs->keys().isEmpty());
    env.prefs->setString(ChatRoomsCacheService::keyForUser(0), "not json");
    QVERIFY(!cache.read(0));
    QVERIFY(!cache.read(-1));
    QVERIFY(env.prefs->contains(ChatRoomsCacheService::keyForUser(0))); // never touched
}

void ChatCachesTest::roomsCacheMemoryAndDecoding() {
    ChatStoreEnvironment env(0);
    ChatRoomsCacheService& cache = ChatRoomsCacheService::instance();
    const QList<ChatRoom> rooms{makeRoom("1", ChatType::direct, env.secondsAgo(10), 2),
                                makeRoom("2", ChatType::group, env.secondsAgo(20), 0, true)};
    cache.write(5, rooms);
    const Json stored = Json::parse(env.prefs->getString("chat_rooms_cache_v1_5")->toStdString());
    QCOMPARE(stored.begin().key(), std::string("cachedAtMs"));
    QCOMPARE(stored["cachedAtMs"].get<qint64>(), env.now());
    QCOMPARE(stored["items"].size(), size_t(2));

    // Served from memory: a changed entry is not decoded.
    env.prefs->setString("chat_rooms_cache_v1_5", "garbage");
    QCOMPARE(cache.read(5), std::optional(rooms));

    // Another user's entry is decoded, and an old entry still counts.
    cache.write(6, rooms);
    ChatRoomsCacheService::resetInstance();
    env.clock->advance(400LL * 24 * 3600 * 1000);
    const std::optional<QList<ChatRoom>> read = ChatRoomsCacheService::instance().read(6);
    QVERIFY(read);
    QCOMPARE(keysOf(*read), (QStringList{"d:1", "g:2"}));
    QCOMPARE(read->at(0).unreadCount, 2);
    QCOMPARE(read->at(0).lastMessageTime->toMSecsSinceEpoch(), rooms[0].lastMessageTime->toMSecsSinceEpoch());
}

void ChatCachesTest::roomsCacheUnreadableEntries_data() {
    QTest::addColumn<QString>("text");
    QTest::addColumn<bool>("kept");
    QTest::addColumn<QStringList>("ids"); // empty with `read` false

    QTest::newRow("not JSON") << "{oops" << false << QStringList{};
    QTest::newRow("not an object") << "[1,2]" << true << QStringList{};
    QTest::newRow("items not a list") << R"({"cachedAtMs":1,"items":{}})" << true << QStringList{};
    QTest::newRow("non-object items and empty ids skipped")
        << R"({"cachedAtMs":1,"items":[3,"x",{"id":"","name":"a"},{"id":"9","name":"b","type":"group"}]})" << true
        << QStringList{"9"};
}

void ChatCachesTest::roomsCacheUnreadableEntries() {
    QFETCH(QString, text);
    QFETCH(bool, kept);
    QFETCH(QStringList, ids);
    ChatStoreEnvironment env(0);
    env.prefs->setString("chat_rooms_cache_v1_5", text);
    const std::optional<QList<ChatRoom>> read = ChatRoomsCacheService::instance().read(5);
    QCOMPARE(env.prefs->contains("chat_rooms_cache_v1_5"), kept);
    QCOMPARE(bool(read), !ids.isEmpty());
    if (read) {
        QStringList got;
        for (const ChatRoom& room : *read) {
            got << room.id;
        }
        QCOMPARE(got, ids);
    }
}

void ChatCachesTest::roomsCacheClearAllTouchesOnlyItsKeys() {
    ChatStoreEnvironment env(0);
    ChatRoomsCacheService& cache = ChatRoomsCacheService::instance();
    cache.write(5, {makeRoom("1", ChatType::direct)});
    cache.write(6, {makeRoom("2", ChatType::direct)});
    env.prefs->setString("chat_rooms_cache_v2_5", "other");
    env.prefs->setString("theme", "dark");
    cache.clearAll();
    QCOMPARE(env.prefs->keys().size(), 2);
    QVERIFY(!cache.read(6));

    cache.write(5, {makeRoom("1", ChatType::direct)});
    cache.write(6, {makeRoom("2", ChatType::direct)});
    cache.clear(6);
    QVERIFY(!cache.read(6));
    QVERIFY(cache.read(5));
}

void ChatCachesTest::communityListFreshness() {
    ChatStoreEnvironment env(0);
    CommunityCacheService& cache = CommunityCacheService::instance();
    const QList<CommunitySummary> list{summary(1, "one"), summary(2, "two")};
    cache.writeList(12, list);
    const QString key = "community_list_cache_v1_12";

    env.clock->advance(299'000);
    env.prefs->setString(key, "garbage"); // proves the answer came from memory
    QCOMPARE(cache.readList(12), std::optional(list));

    cache.writeList(12, list);
    env.clock->advance(301'000);
    QVERIFY(!cache.readList(12));
    QVERIFY(!env.prefs->contains(key)); // the stale entry is removed

    // From the preferences after a restart: fresh at 299 s.
    cache.writeList(12, list);
    CommunityCacheService::resetInstance();
    env.clock->advance(299'000);
    QCOMPARE(CommunityCacheService::instance().readList(12), std::optional(list));
    // A time in the future counts as fresh.
    env.prefs->setString(key, QStringLiteral(R"({"cachedAtMs":%1,"items":[]})").arg(env.now() + 60'000));
    CommunityCacheService::resetInstance();
    QCOMPARE(CommunityCacheService::instance().readList(12), std::optional(QList<CommunitySummary>{}));
}

void ChatCachesTest::communityDetailsPerUser() {
    ChatStoreEnvironment env(0);
    CommunityCacheService& cache = CommunityCacheService::instance();
    cache.writeDetail(13, 4, detail(4, "thirteen's"));
    QVERIFY(!cache.readDetail(12, 4)); // fresh, but another user's
    cache.writeDetail(12, 4, detail(4, "twelve's"));
    QCOMPARE(cache.readDetail(12, 4)->name, QStringLiteral("twelve's"));

    env.clock->advance(180'000);
    QVERIFY(cache.readDetail(12, 4));
    env.clock->advance(1);
    QVERIFY(!cache.readDetail(12, 4));
    QVERIFY(!env.prefs->contains("community_detail_cache_v1_12_4"));

    cache.writeDetail(12, 5, detail(5, "five"));
    cache.invalidateDetail(12, 5);
    QVERIFY(!cache.readDetail(12, 5));
    QVERIFY(!cache.readDetail(12, 0));
    cache.writeDetail(0, 5, detail(5, "nobody"));
    QVERIFY(!env.prefs->contains("community_detail_cache_v1_0_5"));
}

void ChatCachesTest::communityUserPrefixes() {
    ChatStoreEnvironment env(0);
    CommunityCacheService& cache = CommunityCacheService::instance();
    cache.writeList(12, {summary(1, "a")});
    cache.writeList(123, {summary(1, "b")});
    cache.writeDetail(12, 4, detail(4, "x"));
    cache.writeDetail(123, 4, detail(4, "y"));
    cache.writeDetail(123, 5, detail(5, "z"));

    cache.invalidateAllForUser(12);
    QVERIFY(!env.prefs->contains("community_list_cache_v1_12"));
    QVERIFY(!env.prefs->contains("community_detail_cache_v1_12_4"));
    QVERIFY(env.prefs->contains("community_list_cache_v1_123"));
    QVERIFY(env.prefs->contains("community_detail_cache_v1_123_4"));
    QVERIFY(env.prefs->contains("community_detail_cache_v1_123_5"));
    QVERIFY(!cache.readList(12));
    QVERIFY(!cache.readDetail(12, 4));
    QCOMPARE(cache.readDetail(123, 5)->name, QStringLiteral("z"));
    QCOMPARE(cache.readList(123)->first().name, QStringLiteral("b"));
}

void ChatCachesTest::communityUnreadableEntries() {
    ChatStoreEnvironment env(0);
    CommunityCacheService& cache = CommunityCacheService::instance();
    env.prefs->setString("community_list_cache_v1_12", "{not json");
    QVERIFY(!cache.readList(12));
    QVERIFY(!env.prefs->contains("community_list_cache_v1_12"));

    env.prefs->setString("community_list_cache_v1_12", R"({"items":[]})");
    QVERIFY(!cache.readList(12));
    QVERIFY(env.prefs->contains("community_list_cache_v1_12"));

    env.prefs->setString("community_detail_cache_v1_12_4",
                         QStringLiteral(R"({"cachedAtMs":%1,"detail":[1]})").arg(env.now()));
    QVERIFY(!cache.readDetail(12, 4));
    QVERIFY(env.prefs->contains("community_detail_cache_v1_12_4"));
}

void ChatCachesTest::communityClearAllCounts() {
    ChatStoreEnvironment env(0);
    CommunityCacheService& cache = CommunityCacheService::instance();
    cache.writeList(12, {summary(1, "a")});
    cache.writeList(13, {summary(1, "b")});
    cache.writeDetail(12, 4, detail(4, "x"));
    cache.writeDetail(12, 5, detail(5, "y"));
    cache.writeDetail(13, 4, detail(4, "z"));
    env.prefs->setString("theme", "dark");
    QCOMPARE(cache.clearAll(), 5);
    QCOMPARE(env.prefs->keys(), QStringList{"theme"});
    QVERIFY(!cache.readList(13));
    QVERIFY(!cache.readDetail(12, 4));
}

void ChatCachesTest::registeredCachesCleared() {
    ChatStoreEnvironment env(0);
    ChatRoomsCacheService::instance().write(5, {makeRoom("1", ChatType::direct)});
    ChatRoomsCacheService::instance().write(6, {makeRoom("1", ChatType::direct)});
    CommunityCacheService::instance().writeList(5, {summary(1, "a")});
    CommunityCacheService::instance().writeList(6, {summary(1, "a")});

    runTask(ChatRoomsCacheService::clearRegisteredPrefsCaches(5));
    QVERIFY(!env.prefs->contains("chat_rooms_cache_v1_5"));
    QVERIFY(!env.prefs->contains("community_list_cache_v1_5"));
    QVERIFY(env.prefs->contains("chat_rooms_cache_v1_6"));
    QVERIFY(env.prefs->contains("community_list_cache_v1_6"));

    runTask(ChatRoomsCacheService::clearRegisteredPrefsCaches(0));
    QVERIFY(!env.prefs->contains("chat_rooms_cache_v1_6"));
    QVERIFY(!env.prefs->contains("community_list_cache_v1_6"));
}

QTEST_GUILESS_MAIN(ChatCachesTest)
#include "chat_caches_test.moc"
