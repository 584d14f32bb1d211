/*
 * Tests the per-user chat room cache against in-memory copies and stored preference entries, plus
 * a clearing call that also covers the community list cache. Each test builds a
 * ChatStoreEnvironment before it fetches a cache singleton, then writes through the cache and
 * inspects env.prefs, or plants raw text in env.prefs and reads it back through the cache. Because
 * the caches are singletons that remember what they wrote, a test that wants stored text decoded
 * must use a user not yet held in memory or reset the instance first.
 */
#include "main/test_registry.h"
#include "support/fake_chat_services.h"

#include "services/chat_rooms_cache_service.h"
#include "services/community_cache_service.h"
#include "settings/settings_service.h"
#include "support/run_task.h"

#include <QTest>

#include <nlohmann/json.hpp>

class ChatCachesTest : public QObject {
    Q_OBJECT

private Q_SLOTS:
    void roomsCacheIgnoresInvalidUsers();
    void roomsCacheMemoryAndDecoding();
    // Qt Test pairs this with the slot of the same name minus _data and runs that slot once per
    // row, so the two must be renamed together.
    void roomsCacheUnreadableEntries_data();
    void roomsCacheUnreadableEntries();
    void roomsCacheClearAllTouchesOnlyItsKeys();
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

} // namespace

void ChatCachesTest::roomsCacheIgnoresInvalidUsers() {
    ChatStoreEnvironment env(0);
    ChatRoomsCacheService& cache = ChatRoomsCacheService::instance();
    cache.write(0, {makeRoom("1", ChatType::direct)});
    cache.write(-3, {makeRoom("1", ChatType::direct)});
    QVERIFY(env.prefs->keys().isEmpty());
    // Planted directly, since write() refuses this id. Unparsable text gets deleted when a valid
    // user is read, so its survival shows that read(0) returns before looking at the entry.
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
    // ordered_json keeps the order of the text, so begin() is the first key as written.
    QCOMPARE(stored.begin().key(), std::string("cachedAtMs"));
    QCOMPARE(stored["cachedAtMs"].get<qint64>(), env.now());
    QCOMPARE(stored["items"].size(), size_t(2));

    // Served from memory: a changed entry is not decoded.
    env.prefs->setString("chat_rooms_cache_v1_5", "garbage");
    QCOMPARE(cache.read(5), std::optional(rooms));

    // Another user's entry is decoded, and an old entry still counts.
    cache.write(6, rooms);
    // Drops the in-memory copy; without this, read(6) would return the list just written and
    // decode nothing.
    ChatRoomsCacheService::resetInstance();
    // The LL suffix matters: 400 days is 34,560,000,000 ms, which overflows a 32-bit int.
    env.clock->advance(400LL * 24 * 3600 * 1000);
    const std::optional<QList<ChatRoom>> read = ChatRoomsCacheService::instance().read(6);
    QVERIFY(read);
    // The keys carry the type as well as the id (d for direct, g for group), so this checks type,
    // id and order together.
    QCOMPARE(keysOf(*read), (QStringList{"d:1", "g:2"}));
    QCOMPARE(read->at(0).unreadCount, 2);
    QCOMPARE(read->at(0).lastMessageTime->toMSecsSinceEpoch(), rooms[0].lastMessageTime->toMSecsSinceEpoch());
}

void ChatCachesTest::roomsCacheUnreadableEntries_data() {
    QTest::addColumn<QString>("text");
    QTest::addColumn<bool>("kept");
    QTest::addColumn<QStringList>("ids"); // empty with `read` false

    // Only text that fails to parse is removed from the preferences; valid JSON of the wrong shape
    // gives no result but stays stored.
    QTest::newRow("not JSON") << "{oops" << false << QStringList{};
    QTest::newRow("not an object") << "[1,2]" << true << QStringList{};
    QTest::newRow("items not a list") << R"({"cachedAtMs":1,"items":{}})" << true << QStringList{};
    // Of the four items, 3 and "x" are not objects and the third has an empty id, so only "9" is
    // left.
    QTest::newRow("non-object items and empty ids skipped")
        << R"({"cachedAtMs":1,"items":[3,"x",{"id":"","name":"a"},{"id":"9","name":"b","type":"group"}]})"
        << true << QStringList{"9"};
}

void ChatCachesTest::roomsCacheUnreadableEntries() {
    QFETCH(QString, text);
    QFETCH(bool, kept);
    QFETCH(QStringList, ids);
    ChatStoreEnvironment env(0);
    env.prefs->setString("chat_rooms_cache_v1_5", text);
    const std::optional<QList<ChatRoom>> read = ChatRoomsCacheService::instance().read(5);
    QCOMPARE(env.prefs->contains("chat_rooms_cache_v1_5"), kept);
    // An empty id list stands for "no result", so a row cannot describe a successful read of zero
    // rooms.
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
    // Four keys were stored and the two v1 room entries go, leaving the v2 key and the theme.
    // Matching on a shorter prefix without the version would also delete the v2 key.
    QCOMPARE(env.prefs->keys().size(), 2);
    // write() had put user 6 in memory, so an empty result shows that clearAll() drops the memory
    // copies too.
    QVERIFY(!cache.read(6));

    cache.write(5, {makeRoom("1", ChatType::direct)});
    cache.write(6, {makeRoom("2", ChatType::direct)});
    cache.clear(6);
    QVERIFY(!cache.read(6));
    QVERIFY(cache.read(5));
}

void ChatCachesTest::registeredCachesCleared() {
    ChatStoreEnvironment env(0);
    ChatRoomsCacheService::instance().write(5, {makeRoom("1", ChatType::direct)});
    ChatRoomsCacheService::instance().write(6, {makeRoom("1", ChatType::direct)});
    runTask(CommunityCacheService::instance().writeList(5, {summary(1, "a")}));
    runTask(CommunityCacheService::instance().writeList(6, {summary(1, "a")}));

    // Called on the rooms service, yet it clears the community list entry as well. A positive id
    // limits it to that user, so both entries of user 6 must remain.
    runTask(ChatRoomsCacheService::clearRegisteredPrefsCaches(5));
    QVERIFY(!env.prefs->contains("chat_rooms_cache_v1_5"));
    QVERIFY(!env.prefs->contains("community_list_cache_v1_5"));
    QVERIFY(env.prefs->contains("chat_rooms_cache_v1_6"));
    QVERIFY(env.prefs->contains("community_list_cache_v1_6"));

    // Here 0 means every user, unlike in read() and write(), where it is an invalid id.
    runTask(ChatRoomsCacheService::clearRegisteredPrefsCaches(0));
    QVERIFY(!env.prefs->contains("chat_rooms_cache_v1_6"));
    QVERIFY(!env.prefs->contains("community_list_cache_v1_6"));
}

// The class uses Q_OBJECT inside a .cpp file, so the moc output must be included after its
// definition or the meta-object code would be missing at link time.
PELORA_TEST_GUILESS_MAIN(ChatCachesTest)
#include "chat_caches_test.moc"
