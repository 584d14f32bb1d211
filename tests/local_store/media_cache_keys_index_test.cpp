/*
 * Pins how a remote media path turns into a content key, a cache file name and the references of a
 * message, then drives the same keys through MediaCacheIndex on a real database. The first group
 * of tests is mostly table driven and calls the naming functions directly. The second group writes
 * entries and references through the index and reads them back as lists, counts and byte sums,
 * sometimes going to the DAOs for age and prefix queries. Every test starts from a new temporary
 * directory, new in-memory preferences and a newly opened database, so no route, entry or
 * reference carries over from one to the next.
 */
#include "local/app_database.h"
#include "local/daos/media_cache_dao.h"
#include "local/daos/message_dao.h"
#include "local/database_connect_native.h"
#include "local/media_cache_index.h"
#include "main/test_registry.h"
#include "models/upload_config.h"
#include "platform/preferences.h"
#include "settings/settings_service.h"
#include "support/in_memory_preferences.h"
#include "uploads/media_cache_content_key.h"
#include "utils/async/manual_clock.h"

#include "support/run_task.h"

#include <QDir>
#include <QFile>
#include <QFileInfo>
#include <QTemporaryDir>
#include <QTest>

#include <memory>

// The cache's naming rules, the media references of a message and the media index over a real database.
class MediaCacheKeysIndexTest : public QObject {
    Q_OBJECT

private Q_SLOTS:
    // Qt Test runs this pair around each test function, and around each row of a table, so even
    // two rows of one table share no state.
    void init();
    void cleanup();

    // Qt Test finds the table of a test by the "_data" suffix, so the two slots must be renamed
    // together.
    void fnvVectors_data();
    void fnvVectors();
    void fileNames_data();
    void fileNames();
    void remotePaths_data();
    void remotePaths();
    void providerKeyFollowsTheCachedRoute();
    void messageReferences_data();
    void messageReferences();

    void readyFilesAndAccess();
    void messageRefsAndScopes();
    void refsOfOldMessagesGoThroughTheirRows();
    void entryFilesAreDeletedOnlyInsideTheCache();

private:
    // Must outlive the open database: destroying it removes the directory and what is in it.
    std::unique_ptr<QTemporaryDir> m_documents;
    std::shared_ptr<InMemoryPreferences> m_prefs;
    // Shared because each index under test is built on it, while some tests also query its DAOs
    // directly.
    std::shared_ptr<AppDatabase> m_db;
};

namespace {

// An absent optional and an empty string are different inputs here: std::nullopt leaves the field
// unset, while QString() sets it to an empty text. The id is fixed because the index tests pass
// the message id to syncMessageRefs separately.
ChatMessage mediaMessage(MessageType type, const QString& path, std::optional<QString> poster = std::nullopt,
                         std::optional<QString> thumbnail = std::nullopt,
                         std::optional<QString> provider = std::nullopt) {
    ChatMessage message;
    message.id = QStringLiteral("1");
    message.type = type;
    MessageMedia media;
    media.path = path;
    media.posterPath = std::move(poster);
    media.thumbnailPath = std::move(thumbnail);
    media.providerKey = std::move(provider);
    message.media = media;
    return message;
}

// Keeps order and duplicates, so comparing the result also checks that the video comes before its
// poster and that nothing is listed twice.
QStringList keysOf(const QList<MessageMediaRef>& refs) {
    QStringList keys;
    for (const MessageMediaRef& ref : refs) {
        keys.append(ref.contentKey);
    }
    return keys;
}

} // namespace

void MediaCacheKeysIndexTest::init() {
    m_documents = std::make_unique<QTemporaryDir>();
    // A failed check returns from init at once, which leaves m_db null; cleanup tests for that.
    QVERIFY(m_documents->isValid());
    // The directory and the preferences are replaced before the settings are initialised and the
    // database is opened, so that both start from the test's own state.
    setDocumentsDirectoryOverride(m_documents->path());
    m_prefs = std::make_shared<InMemoryPreferences>();
    Preferences::setInstance(m_prefs);
    SettingsService::instance().resetForTests();
    runTask(SettingsService::instance().init());
    m_db = runTask(AppDatabase::openForUser(1));
}

// Takes the set-up down in reverse: the database is closed while its directory still exists, and
// the directory goes last, once nothing points to it any more.
void MediaCacheKeysIndexTest::cleanup() {
    if (m_db) {
        runTask(m_db->close());
        m_db.reset();
    }
    SettingsService::instance().resetForTests();
    Preferences::setInstance(nullptr);
    setDocumentsDirectoryOverride(QString());
    m_documents.reset();
}

void MediaCacheKeysIndexTest::fnvVectors_data() {
    QTest::addColumn<QString>("text");
    QTest::addColumn<quint32>("hash");
    // With no input nothing is mixed in, so the result is the 32-bit FNV-1a offset basis itself.
    QTest::newRow("empty") << QString() << quint32(2166136261u);
    QTest::newRow("abc") << QStringLiteral("abc") << quint32(440920331u);
    // The same number returns as the file name prefix in providerKeyFollowsTheCachedRoute.
    QTest::newRow("content key") << QStringLiteral("image||image/2024/a.jpg") << quint32(3121187773u);
    // Other characters enter as UTF-16 code units, never as UTF-8 bytes.
    QTest::newRow("latin-1") << QStringLiteral("é") << quint32(1812687940u);
    // Two steps, one for each half of the pair, where UTF-8 would take four. A unit is mixed in
    // whole, not split into bytes: for "é" above, 2166136261 xor 0xE9 is 2166136108, and that
    // times 16777619 modulo 2^32 gives 1812687940.
    QTest::newRow("surrogate pair") << QStringLiteral("😀") << quint32(3409036472u);
    QTest::newRow("cjk") << QStringLiteral("图片") << quint32(3399766610u);
}

void MediaCacheKeysIndexTest::fnvVectors() {
    QFETCH(QString, text);
    QFETCH(quint32, hash);
    QCOMPARE(MediaCacheContentKey::fnv1a32(text), hash);
}

// The rows show the order of the rules: the query is cut off, the last path segment is taken, then
// base and extension are cleaned separately. The enum travels as an int and is cast back in
// fileNames.
void MediaCacheKeysIndexTest::fileNames_data() {
    QTest::addColumn<QString>("path");
    QTest::addColumn<int>("type");
    QTest::addColumn<QString>("afterHash"); // the name after "<hash>_"
    const int image = int(MessageType::image);
    QTest::newRow("plain") << QStringLiteral("image/2024/a.jpg") << image << QStringLiteral("a.jpg");
    QTest::newRow("no dot") << QStringLiteral("image/2024/abc") << image << QStringLiteral("abc");
    // The last segment is empty, so the fixed word "media" stands in for the base.
    QTest::newRow("ends in slash") << QStringLiteral("image/2024/") << image << QStringLiteral("media");
    // The segment is kept as it is; the missing base does not turn it into "media.jpg".
    QTest::newRow("leading dot only") << QStringLiteral("image/.jpg") << image << QStringLiteral(".jpg");
    // The query has to go before the last slash is looked for: otherwise "sig=a.b/c" would make
    // the name "c".
    QTest::newRow("full address") << QStringLiteral("https://cdn.example/v/clip.mp4?sig=a.b/c")
                                  << int(MessageType::video) << QStringLiteral("clip.mp4");
    // The dots of the host are no extension; only the last segment is searched for one.
    QTest::newRow("dotted host, bare segment")
        << QStringLiteral("https://cdn.example/dir/file") << image << QStringLiteral("file");
    QTest::newRow("text kind") << QStringLiteral("files/notes.txt") << int(MessageType::linkCard)
                               << QStringLiteral("notes.txt");
    // Hostile remote paths never steer the name: no separators, no traversal, no odd characters.
    QTest::newRow("traversal") << QStringLiteral("../../x") << image << QStringLiteral("x");
    // Here too the query is cut first, or the name would be "b".
    QTest::newRow("traversal in query")
        << QStringLiteral("a.jpg?../../b") << image << QStringLiteral("a.jpg");
    QTest::newRow("dotted directory") << QStringLiteral("image/a.b/../../c") << image << QStringLiteral("c");
    // The escaped slashes do not split the segment, and nothing of "..%2F..%2Fetc" reaches the
    // name: the base falls back to "media" while the harmless extension stays.
    QTest::newRow("encoded traversal")
        << QStringLiteral("image/..%2F..%2Fetc.jpg") << image << QStringLiteral("media.jpg");
    QTest::newRow("encoded backslash")
        << QStringLiteral("image/..%5C..%5Cwin.ini") << image << QStringLiteral("media.ini");
    // A single forbidden character is replaced by "_", so the rest of the base stays readable.
    QTest::newRow("colon") << QStringLiteral("image/C:evil.png") << image << QStringLiteral("C_evil.png");
    // The literal is split because a hex escape takes every hex digit that follows: "\x01b" would
    // be read as one character.
    QTest::newRow("control character") << QStringLiteral("image/a\x01"
                                                         "b.jpg")
                                       << image << QStringLiteral("a_b.jpg");
    // An extension with a forbidden character is dropped together with its dot, not repaired.
    QTest::newRow("unsafe extension") << QStringLiteral("image/a.j$g") << image << QStringLiteral("a");
    // Eleven characters are too long for an extension; it is dropped whole, not shortened.
    QTest::newRow("long extension") << QStringLiteral("image/a.abcdefghijk") << image << QStringLiteral("a");
    // Only the base is cut to the limit. The extension is added afterwards, so a long name keeps
    // its type.
    QTest::newRow("long base") << (QStringLiteral("image/") + QString(200, u'n') + QStringLiteral(".png"))
                               << image << (QString(MediaCacheContentKey::maxBaseNameLength, u'n') + ".png");
    // Letters outside ASCII are allowed in a base and are not replaced.
    QTest::newRow("other script") << QStringLiteral("image/图片.png") << image << QStringLiteral("图片.png");
}

// The hash is recomputed from the content key, so the table holds only the part after it. The name
// is therefore "<decimal hash>_<cleaned segment>", and two paths that end in the same segment are
// told apart by the hash.
void MediaCacheKeysIndexTest::fileNames() {
    QFETCH(QString, path);
    QFETCH(int, type);
    QFETCH(QString, afterHash);
    const MessageType kind = MessageType(type);
    const QString hash = QString::number(
        MediaCacheContentKey::fnv1a32(MediaCacheContentKey::compute(std::nullopt, path, kind)));
    const QString name = MediaCacheContentKey::fileBaseName(std::nullopt, path, kind);
    QCOMPARE(name, hash + u'_' + afterHash);

    // The parent directory must equal the kind's folder exactly. A mere prefix check would let an
    // extra subfolder or a ".." pass.
    const QString content = m_documents->filePath(QStringLiteral("content"));
    const std::optional<QString> full = MediaCacheContentKey::filePathIn(content, std::nullopt, path, kind);
    // Returns on failure, so the optional is not dereferenced below while empty.
    QVERIFY(full);
    const QString kindDir = QDir::cleanPath(content + u'/' + MediaCacheContentKey::kindToken(kind));
    // The separators are unified first, so that the comparison also holds where the path comes
    // back with backslashes.
    QCOMPARE(QFileInfo(QDir::fromNativeSeparators(*full)).path(), kindDir);
}

void MediaCacheKeysIndexTest::remotePaths_data() {
    QTest::addColumn<QString>("text");
    QTest::addColumn<bool>("remote");
    // A known folder name is enough, even with no slash or file after it.
    QTest::newRow("folder alone") << QStringLiteral("image") << true;
    QTest::newRow("leading slash") << QStringLiteral("/image/a.jpg") << true;
    QTest::newRow("square") << QStringLiteral("square/x") << true;
    // Surrounding blanks are ignored before the scheme is looked at.
    QTest::newRow("https") << QStringLiteral("  https://h/x  ") << true;
    // Folder names are compared with case.
    QTest::newRow("case differs") << QStringLiteral("Image/a.jpg") << false;
    QTest::newRow("drive path") << QStringLiteral("C:\\image\\a.jpg") << false;
    // A known folder further inside the text does not count, neither here nor in the drive path
    // above; it has to come first.
    QTest::newRow("ftp") << QStringLiteral("ftp://h/image/a.jpg") << false;
    QTest::newRow("empty") << QString() << false;
    QTest::newRow("blank") << QStringLiteral("   ") << false;
    QTest::newRow("traversal") << QStringLiteral("../../x") << false;
    // One leading slash is accepted, a second one is not.
    QTest::newRow("two slashes") << QStringLiteral("//image/a.jpg") << false;
}

void MediaCacheKeysIndexTest::remotePaths() {
    QFETCH(QString, text);
    QFETCH(bool, remote);
    QCOMPARE(MediaCacheContentKey::isLikelyRemotePath(text), remote);
}

// The key has the form "kind|provider|path". When no provider is passed, the route saved through
// UploadConfig fills the middle field, so the same path can give different keys before and after a
// route is saved.
void MediaCacheKeysIndexTest::providerKeyFollowsTheCachedRoute() {
    const QString path = QStringLiteral("image/2024/a.jpg");
    QCOMPARE(MediaCacheContentKey::compute(std::nullopt, path, MessageType::image),
             QStringLiteral("image||image/2024/a.jpg"));
    // A blank provider counts as none and still falls through to the route, which is empty at this
    // point.
    QCOMPARE(MediaCacheContentKey::compute(QStringLiteral("   "), path, MessageType::image),
             QStringLiteral("image||image/2024/a.jpg"));
    const QString before = MediaCacheContentKey::fileBaseName(std::nullopt, path, MessageType::image);
    QCOMPARE(before, QStringLiteral("3121187773_a.jpg"));

    // The doubled braces make the route an object with the member "image"; a single pair would
    // build an array of two strings. The value is padded to show that it is trimmed, and it is
    // used although the provider list is empty.
    runTask(UploadConfig::saveRawResult(nlohmann::ordered_json{
        {"route", {{"image", " s3 "}}}, {"providers", nlohmann::ordered_json::array()}}));
    QCOMPARE(MediaCacheContentKey::compute(std::nullopt, path, MessageType::image),
             QStringLiteral("image|s3|image/2024/a.jpg"));
    // The hash covers the provider, so the file name moves along with the route.
    QVERIFY(MediaCacheContentKey::fileBaseName(std::nullopt, path, MessageType::image) != before);
    // A given key wins; a full address needs none; a kind without a route gets none.
    QCOMPARE(MediaCacheContentKey::compute(QStringLiteral(" oss "), path, MessageType::image),
             QStringLiteral("image|oss|image/2024/a.jpg"));
    QCOMPARE(
        MediaCacheContentKey::compute(std::nullopt, QStringLiteral("https://h/a.jpg"), MessageType::image),
        QStringLiteral("image||https://h/a.jpg"));
    QCOMPARE(MediaCacheContentKey::compute(std::nullopt, QStringLiteral("video/a.mp4"), MessageType::video),
             QStringLiteral("video||video/a.mp4"));
    // The scope separates states, not files.
    QCOMPARE(MediaCacheContentKey::stateKey(std::nullopt, QStringLiteral("video/a.mp4"),
                                            MediaCacheScope::group, MessageType::video),
             QStringLiteral("group|video||video/a.mp4"));
}

// A video gives two references, its own and an image for the poster. The poster is the message's
// own path, else the thumbnail, else a name derived from the video; the rows go through these
// choices and the cases that give no reference.
void MediaCacheKeysIndexTest::messageReferences_data() {
    QTest::addColumn<ChatMessage>("message");
    QTest::addColumn<QStringList>("keys");
    // The derived poster replaces the extension: "b.mp4" becomes "b_poster.jpg". The leading slash
    // stays in the key, so the path with and without it gives two different keys.
    QTest::newRow("video, derived poster")
        << mediaMessage(MessageType::video, QStringLiteral("/video/a/b.mp4"))
        << QStringList{QStringLiteral("video||/video/a/b.mp4"),
                       QStringLiteral("image||/video/a/b_poster.jpg")};
    // The thumbnail is ignored when there is a poster, and the provider of the message applies to
    // both references.
    QTest::newRow("video, own poster, provider")
        << mediaMessage(MessageType::video, QStringLiteral(" video/c.mp4 "), QStringLiteral("image/c.jpg"),
                        QStringLiteral("image/t.jpg"), QStringLiteral("s3"))
        << QStringList{QStringLiteral("video|s3|video/c.mp4"), QStringLiteral("image|s3|image/c.jpg")};
    // The poster is set but empty, which counts as missing.
    QTest::newRow("video, thumbnail stands in")
        << mediaMessage(MessageType::video, QStringLiteral("video/c.mp4"), QString(),
                        QStringLiteral("image/t.jpg"))
        << QStringList{QStringLiteral("video||video/c.mp4"), QStringLiteral("image||image/t.jpg")};
    // The suffix goes in front of the query, which is carried over unchanged.
    QTest::newRow("full address keeps its query")
        << mediaMessage(MessageType::video, QStringLiteral("https://h/v/a.mp4?x=1"))
        << QStringList{QStringLiteral("video||https://h/v/a.mp4?x=1"),
                       QStringLiteral("image||https://h/v/a_poster.jpg?x=1")};
    // A dot counts as the start of an extension only in the last segment; cutting at the one in
    // "a.b" would lose "clip".
    QTest::newRow("dot in a folder, no extension")
        << mediaMessage(MessageType::video, QStringLiteral("/video/a.b/clip"))
        << QStringList{QStringLiteral("video||/video/a.b/clip"),
                       QStringLiteral("image||/video/a.b/clip_poster.jpg")};
    // A poster that is set but not remote is left out. Neither the thumbnail nor a derived name
    // takes its place.
    QTest::newRow("local poster is no reference")
        << mediaMessage(MessageType::video, QStringLiteral("video/c.mp4"), QStringLiteral("C:/tmp/p.jpg"))
        << QStringList{QStringLiteral("video||video/c.mp4")};
    QTest::newRow("local picture") << mediaMessage(MessageType::image, QStringLiteral("/home/u/a.jpg"))
                                   << QStringList{};
    // The kind of the message decides here: the path alone would pass as remote.
    QTest::newRow("text with media") << mediaMessage(MessageType::text, QStringLiteral("image/a.jpg"))
                                     << QStringList{};
    ChatMessage none = mediaMessage(MessageType::file, QStringLiteral("files/a.pdf"));
    none.media.reset();
    QTest::newRow("no media") << none << QStringList{};
}

void MediaCacheKeysIndexTest::messageReferences() {
    QFETCH(ChatMessage, message);
    QFETCH(QStringList, keys);
    QCOMPARE(keysOf(MessageMediaRefs::fromMessage(message)), keys);
}

// The clock moves only by hand, at 1,000,000, then +50 three times, so every stored time can be
// given exactly.
void MediaCacheKeysIndexTest::readyFilesAndAccess() {
    ScopedManualClock clock(1'000'000);
    MediaCacheIndex index(m_db);
    // The padded provider and path are trimmed before the key is built; that is why the third
    // call, without blanks, meets the same entry.
    runTask(index.upsertReadyFile(10, QStringLiteral("/c/one"), QStringLiteral(" s3 "),
                                  QStringLiteral(" image/a.jpg "), MessageType::image));
    clock->advance(50);
    runTask(index.upsertReadyFile(20, QStringLiteral("/c/two"), std::nullopt, QStringLiteral("video/b.mp4"),
                                  MessageType::video));
    clock->advance(50);
    // The same content again: one entry with the later path, size and both times.
    runTask(index.upsertReadyFile(15, QStringLiteral("/c/three"), QStringLiteral("s3"),
                                  QStringLiteral("image/a.jpg"), MessageType::image));
    // The list starts with the entry that was used longest ago: the video at 1,000,050 comes
    // before the picture, renewed at 1,000,100.
    std::vector<MediaCacheEntry> entries = runTask(index.listEntriesForPrune());
    QCOMPARE(entries.size(), size_t(2));
    QCOMPARE(entries[0].contentKey, QStringLiteral("video||video/b.mp4"));
    // The last two values are the times. Storing the content again also resets the creation time,
    // from 1,000,000 to 1,000,100.
    const MediaCacheEntry expected{QStringLiteral("image|s3|image/a.jpg"),
                                   QStringLiteral("image"),
                                   QStringLiteral("image/a.jpg"),
                                   QStringLiteral("s3"),
                                   QStringLiteral("/c/three"),
                                   15,
                                   1'000'100,
                                   1'000'100};
    QCOMPARE(entries[1], expected);

    clock->advance(50);
    // Using the video moves it behind the picture in the prune order. Its access time becomes
    // 1,000,150 while its creation time stays at 1,000,050.
    runTask(index.touchAccess(std::nullopt, QStringLiteral("video/b.mp4"), MessageType::video));
    // Touching unknown content must not create an entry; the count of one at the end would show
    // it.
    runTask(index.touchAccess(std::nullopt, QStringLiteral("video/missing.mp4"), MessageType::video));
    entries = runTask(index.listEntriesForPrune());
    QCOMPARE(entries[0].contentKey, QStringLiteral("image|s3|image/a.jpg"));
    QCOMPARE(entries[1].lastAccessAtMs, qint64(1'000'150));
    QCOMPARE(entries[1].createdAtMs, qint64(1'000'050));

    runTask(index.deleteEntry(QStringLiteral("video||video/b.mp4")));
    // Deleting an unknown key is no error and leaves the others alone.
    runTask(index.deleteEntry(QStringLiteral("no such key")));
    QCOMPARE(runTask(index.listEntries()).size(), size_t(1));
}

// References are counted per message and room, bytes per distinct content. The expected counts
// build on each other, so a step added in between shifts the numbers after it.
void MediaCacheKeysIndexTest::messageRefsAndScopes() {
    MediaCacheIndex index(m_db);
    const ChatMessage picture = mediaMessage(MessageType::image, QStringLiteral("image/p.jpg"));
    runTask(index.upsertReadyFile(10, QStringLiteral("/c/p"), std::nullopt, QStringLiteral("image/p.jpg"),
                                  MessageType::image));
    for (qint64 id : {1, 2, 3}) {
        runTask(index.syncMessageRefs(picture, id, QStringLiteral("group:5")));
    }
    runTask(index.syncMessageRefs(picture, 4, QStringLiteral("direct:9")));
    // Content never downloaded counts nothing.
    runTask(index.syncMessageRefs(mediaMessage(MessageType::file, QStringLiteral("files/x.pdf")), 5,
                                  QStringLiteral("direct:9")));
    const QString key = QStringLiteral("image||image/p.jpg");
    // Three messages in the group and one in the direct chat make four references.
    QCOMPARE(runTask(index.refCount(key)), qint64(4));
    // The group has three references to the one file, yet its 10 bytes count once, not 30. The
    // direct scope counts the same file again, so the sums of the scopes can exceed what is
    // stored.
    QCOMPARE(runTask(index.usedBytesForScope(MediaCacheScope::group)), qint64(10));
    QCOMPARE(runTask(index.usedBytesForScope(MediaCacheScope::direct)), qint64(10));

    // A video synchronised twice after its media changed: both of its references are replaced.
    const QString room = QStringLiteral("group:5");
    runTask(index.syncMessageRefs(mediaMessage(MessageType::video, QStringLiteral("video/v1.mp4")), 7, room));
    QCOMPARE(runTask(index.refCount(QStringLiteral("image||video/v1_poster.jpg"))), qint64(1));
    runTask(index.syncMessageRefs(mediaMessage(MessageType::video, QStringLiteral("video/v2.mp4")), 7, room));
    QCOMPARE(runTask(index.refCount(QStringLiteral("video||video/v1.mp4"))), qint64(0));
    QCOMPARE(runTask(index.refCount(QStringLiteral("image||video/v1_poster.jpg"))), qint64(0));
    QCOMPARE(runTask(index.refCount(QStringLiteral("video||video/v2.mp4"))), qint64(1));
    // A recalled message's text copy has no media: its references go.
    runTask(index.syncMessageRefs(ChatMessage{}, 7, room));
    QCOMPARE(runTask(index.refCount(QStringLiteral("video||video/v2.mp4"))), qint64(0));

    // The count of four falls to three here, and to two when the direct scope goes; messages 2 and
    // 3 of "group:5" are left.
    runTask(index.removeMessageRefs(1, room));
    QCOMPARE(runTask(index.refCount(key)), qint64(3));
    runTask(index.removeScopeRefs(MediaCacheScope::direct));
    QCOMPARE(runTask(index.refCount(key)), qint64(2));
    QCOMPARE(runTask(index.usedBytesForScope(MediaCacheScope::direct)), qint64(0));
    // "group:5x" is another room that merely shares the prefix text.
    runTask(index.syncMessageRefs(picture, 1, QStringLiteral("group:55")));
    // With the new reference there are three; the room takes its two along and the one of
    // "group:55" remains, which still keeps the 10 bytes in the group scope.
    runTask(index.removeRoomRefs(room));
    QCOMPARE(runTask(index.refCount(key)), qint64(1));
    QCOMPARE(runTask(index.usedBytesForScope(MediaCacheScope::group)), qint64(10));
    // The prefix is matched literally: "_" and "%" in a room key are no wildcards.
    QCOMPARE(runTask(m_db->mediaCacheDao().sumUsedBytesForScopePrefix(QStringLiteral("group_"))), qint64(0));
}

// The age of a reference is that of its message row, found by room and message id together.
// Clearing references by age therefore has to come before deleting the rows.
void MediaCacheKeysIndexTest::refsOfOldMessagesGoThroughTheirRows() {
    MediaCacheIndex index(m_db);
    // Only room, id and timestamp matter to these queries; the other columns get fixed filler
    // values.
    auto row = [](const QString& room, qint64 id, qint64 timestampMs) {
        LocalMessagesCompanion r;
        r.roomKey = room;
        r.messageId = id;
        r.clientMessageId = std::optional<QString>();
        r.senderId = qint64(7);
        r.timestampMs = timestampMs;
        r.isDeleted = false;
        r.isRecalled = false;
        r.payloadJson = QStringLiteral("{}");
        r.updatedAtMs = qint64(1);
        return r;
    };
    runTask(m_db->messageDao().upsertMessages({row(QStringLiteral("direct:2"), 1, 100),
                                               row(QStringLiteral("direct:2"), 2, 200),
                                               row(QStringLiteral("group:3"), 1, 300)}));
    const ChatMessage picture = mediaMessage(MessageType::image, QStringLiteral("image/p.jpg"));
    runTask(index.syncMessageRefs(picture, 1, QStringLiteral("direct:2")));
    runTask(index.syncMessageRefs(picture, 2, QStringLiteral("direct:2")));
    // Same id in another room: its own row is newer.
    runTask(index.syncMessageRefs(picture, 1, QStringLiteral("group:3")));
    // The limit is exclusive: the row at exactly 100 is not before 100.
    QCOMPARE(runTask(m_db->mediaCacheDao().deleteRefsForMessagesBefore(100)), 0);
    // The rows at 100 and 200 match, the one at 300 does not, so two of the three references go.
    QCOMPARE(runTask(m_db->mediaCacheDao().deleteRefsForMessagesBefore(250)), 2);
    QCOMPARE(runTask(index.refCount(QStringLiteral("image||image/p.jpg"))), qint64(1));
    // After the rows are gone nothing is found.
    runTask(m_db->messageDao().deleteMessagesBefore(400));
    // The remaining reference belonged to the row at 300, which is before 400, but with the row
    // gone it can no longer be matched and stays.
    QCOMPARE(runTask(m_db->mediaCacheDao().deleteRefsForMessagesBefore(400)), 0);
    QCOMPARE(runTask(index.refCount(QStringLiteral("image||image/p.jpg"))), qint64(1));
}

// Removing an entry always drops its database row here, but the file goes only if it really lies
// below the given root. Each case stores one path, removes the entry and checks both halves.
void MediaCacheKeysIndexTest::entryFilesAreDeletedOnlyInsideTheCache() {
    const QString root = m_documents->filePath(QStringLiteral("media_cache/user_1"));
    QVERIFY(QDir().mkpath(root + QStringLiteral("/content/image")));
    const QString outsideDir = m_documents->filePath(QStringLiteral("elsewhere"));
    QVERIFY(QDir().mkpath(outsideDir));
    // True only if the byte was written. The file is closed when the local QFile goes out of
    // scope, so no open handle hinders the later deletion.
    auto makeFile = [](const QString& path) {
        QFile file(path);
        return file.open(QIODevice::WriteOnly) && file.write("x") == 1;
    };
    const QString inside = root + QStringLiteral("/content/image/1_a.jpg");
    const QString outside = outsideDir + QStringLiteral("/keep.txt");
    const QString sibling = m_documents->filePath(QStringLiteral("media_cache/user_10/keep.jpg"));
    QVERIFY(QDir().mkpath(QFileInfo(sibling).path()));
    QVERIFY(makeFile(inside) && makeFile(outside) && makeFile(sibling));
    // The link itself lies inside the cache, its target outside; a check on the text of the path
    // alone would accept it.
    const QString link = root + QStringLiteral("/content/image/2_link.jpg");
    QVERIFY(QFile::link(outside, link));

    // The survivor is a path that must still exist after the case; an empty one means there is
    // nothing to check.
    struct Case {
        QString localPath;
        bool deleted;
        QString survivor;
    };
    // The third path begins with the root as text, but its four ".." climb from "image" over
    // "content", "user_1" and "media_cache" to the documents directory, and so end at the outside
    // file. The root itself must not be deleted either.
    const QList<Case> cases{
        {inside, true, QString()},
        {outside, false, outside},
        {root + QStringLiteral("/content/image/../../../../elsewhere/keep.txt"), false, outside},
        {link, false, outside},
        {sibling, false, sibling}, // "user_10" only shares the text "user_1"
        {root, false, root},
        {QStringLiteral("   "), false, QString()},
    };
    MediaCacheIndex index(m_db);
    for (const Case& c : cases) {
        // All cases use the same content key. The previous pass has to leave the table empty, so
        // that the entry at index 0 is the one just stored.
        runTask(index.upsertReadyFile(1, c.localPath, std::nullopt, QStringLiteral("image/a.jpg"),
                                      MessageType::image));
        MediaCacheEntry entry = runTask(index.listEntries()).at(0);
        QCOMPARE(runTask(index.removeEntryAndFile(entry, root)), c.deleted);
        // Holds for the refused paths too: a file that may not be deleted does not keep its entry
        // alive. The path is printed because the loop has no row names.
        QVERIFY2(runTask(index.listEntries()).empty(), qPrintable(c.localPath));
        if (!c.survivor.isEmpty()) {
            QVERIFY2(QFileInfo::exists(c.survivor), qPrintable(c.localPath));
        }
    }
    QVERIFY(!QFileInfo::exists(inside));
}

// The class is declared in a source file, so its moc output has to be included below; without it
// the Q_OBJECT members would have no definition.
PELORA_TEST_GUILESS_MAIN(MediaCacheKeysIndexTest)
#include "media_cache_keys_index_test.moc"
