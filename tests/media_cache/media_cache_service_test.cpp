/*
 * Exercises the media cache end to end: real downloads from a local service in the same process,
 * into a temporary documents directory and a real per-user database. The fixture builds this world
 * afresh for a test or data row and takes it down in reverse, so no state passes between them
 * except through singletons, which are reset too. Tests place objects and misbehaviour on the
 * service by object key or route, ask the cache for the file, then compare result, item state,
 * files on disk and the requests the service counted. Timeouts and held replies follow a manual
 * clock, so a test first waits for real network progress and only then moves time.
 */
#include "local/app_database.h"
#include "local/daos/media_cache_dao.h"
#include "local/database_connect_native.h"
#include "local/message_local_store.h"
#include "local/tables/media_cache_entries.h"
#include "main/test_registry.h"
#include "models/upload_config.h"
#include "platform/preferences.h"
#include "platform/secret_store.h"
#include "repositories/chat_local_repository.h"
#include "services/media_cache_service.h"
#include "services/media_download_attempt.h"
#include "settings/settings_service.h"
#include "support/in_memory_preferences.h"
#include "uploads/media_cache_content_key.h"
#include "utils/async/manual_clock.h"
#include "utils/transport_limits.h"

#include "local_service/home_endpoints.h"
#include "local_service/local_service.h"
#include "local_service/object_storage.h"

#include "support/clock_service_timer.h"
#include "support/event_pump.h"
#include "support/log_capture.h"
#include "support/resident_memory.h"
#include "support/run_task.h"

#include <QDir>
#include <QFile>
#include <QFileInfo>
#include <QRegularExpression>
#include <QSignalSpy>
#include <QTemporaryDir>
#include <QTest>

#include <memory>

// The media cache against the local service: the download queue, resumes, time limits, the watchdog,
// notifications, pruning and the sign-out reset.
class MediaCacheServiceTest : public QObject {
    Q_OBJECT

private Q_SLOTS:
    // Qt Test calls this pair around every test function and, for data-driven ones, around every
    // row, so a row cannot lean on files or states left by the row before it.
    void init();
    void cleanup();

    void twoRunAndAHighPriorityRequestGoesFirst();
    void bothScopesShareOneDownload();
    // Qt Test pairs a slot with the slot of the same name ending in _data by name alone: the table
    // is built first, then the test runs once for its rows. Renaming one of the two breaks the
    // pair.
    void resume_data();
    void resume();
    void failuresBecomeTheItemsState();
    void transferStopsAboveTheKindsLimit();
    void hostileBodiesStopAtTheLimit_data();
    void hostileBodiesStopAtTheLimit();
    void redirectsStayOnTheirHost();
    void watchdogFailsLongQueuesAndLongRuns();
    void notificationsAreCoalescedAndSmallProgressIsQuiet();
    void prefetchFetchesOnlyFromProviders();
    void foreignHostsOnlyOnTheUsersAction_data();
    void foreignHostsOnlyOnTheUsersAction();
    void gzipEncodedDownloadCountsDecodedBytes();
    void wipeLeavesNothingOfTheUserBehind();
    void resetCompletesEveryWaiter_data();
    void resetCompletesEveryWaiter();
    void prune_data();
    void prune();
    void pruneRequestsDuringARunGiveOneMoreRun();
    void clearScopeDropsTheScopesFigure();
    void capacityIsClamped();

private:
    // Object keys have no leading slash while message paths do. Storage settings take the bare
    // key, the cache takes pathOf(), and the service's knobs take mediaRoute(), the path as it is
    // requested over HTTP.
    QString pathOf(const QString& objectKey) const { return QStringLiteral("/") + objectKey; }
    QString mediaRoute(const QString& objectKey) const { return QStringLiteral("/media/") + objectKey; }
    // Where the cache keeps the item of `objectKey`.
    QString targetOf(const QString& objectKey, MessageType type = MessageType::image) const;
    // The type is part of the item's identity, as the content key is computed from provider, path
    // and type. A video looked up here with the default type would be another, idle item.
    MediaDownloadState stateOf(const QString& objectKey, MediaCacheScope scope = MediaCacheScope::direct,
                               MessageType type = MessageType::image) const;
    // Starts the download and returns at once with a probe, for tests that act while it is under
    // way. Where only the outcome matters, the tests run ensureDownloaded() to its end with
    // runTask() instead.
    TaskProbe<MediaCacheService::PathResult> request(const QString& objectKey, bool high = false,
                                                     MediaCacheScope scope = MediaCacheScope::direct);
    // Waits until the item's state has a start time.
    bool waitRunning(const QString& objectKey);
    // Advances the manual clock in 5 s steps, keeping stalled transfers alive with a few bytes each step.
    void advanceTrickling(qint64 ms);
    // Looked up on every call rather than kept, since the store is opened in init() and closed in
    // cleanup(); usable only between the two.
    MediaCacheDao& dao() const { return MessageLocalStore::current()->database()->mediaCacheDao(); }

    // Declared in the order they are built. Should cleanup() not get to release them, C++ destroys
    // members in reverse, so the cache still goes before the service, and the directory goes last.
    std::unique_ptr<QTemporaryDir> m_documents;
    std::unique_ptr<ScopedManualClock> m_clock;
    std::unique_ptr<localsvc::LocalService> m_service;
    std::unique_ptr<MediaCacheService> m_cache;
};

namespace {

// The user whose database and cache directory the fixture opens. Tests that need somebody else add
// to it, kUser + 1 or kUser + 7.
constexpr qint64 kUser = 4242;
// An optional because the cache takes one: a provider key goes with a path relative to that
// provider, while std::nullopt goes with a full address or a local path.
const std::optional<QString> kProvider = QStringLiteral("local");

// The pattern repeats every 61 bytes, so misplaced data is noticed: a piece that belongs at offset
// 1000 starts at step 24 of the pattern (1000 % 61), not at step 0. Two seeds differ at every
// position, which exposes a file stitched together from two versions.
QByteArray bytesOf(int size, char seed) {
    QByteArray bytes(size, Qt::Uninitialized);
    for (int i = 0; i < size; ++i) {
        bytes[i] = char(seed + i % 61);
    }
    return bytes;
}

// A file that is missing or cannot be opened reads as empty. The callers compare with content that
// is not empty, so a missing file fails their comparison without a check of its own.
QByteArray readAll(const QString& path) {
    QFile file(path);
    return file.open(QIODevice::ReadOnly) ? file.readAll() : QByteArray();
}

// Creates the directories on the way, as tests plant files in cache directories before the cache
// has made them. QVERIFY returns from this helper only: on failure the test is marked failed, but
// its caller runs on.
void writeFile(const QString& path, const QByteArray& bytes) {
    QDir().mkpath(QFileInfo(path).absolutePath());
    QFile file(path);
    QVERIFY(file.open(QIODevice::WriteOnly | QIODevice::Truncate));
    file.write(bytes);
}

// Header names are compared without regard to case, as HTTP demands. The first match wins, and an
// absent header gives an empty array, which lets the tests expect "not sent" by comparing with
// QByteArray().
QByteArray headerOf(const QList<QPair<QByteArray, QByteArray>>& headers, const QByteArray& name) {
    for (const auto& [key, value] : headers) {
        if (key.compare(name, Qt::CaseInsensitive) == 0) {
            return value;
        }
    }
    return {};
}

// The validator the service gives for these bytes: the MD5 in hex, with the quotes that belong to
// an ETag's value. If-Range carries it back unchanged, so dropping the quotes would make the
// service see another version of the file.
QByteArray eTagOf(const QByteArray& bytes) {
    return '"' + QCryptographicHash::hash(bytes, QCryptographicHash::Md5).toHex() + '"';
}

} // namespace

void MediaCacheServiceTest::init() {
    // A reply stopped after it failed by itself must not be aborted on top of its error.
    QTest::failOnWarning(QRegularExpression(QStringLiteral("must only be called once")));
    // The database and the cache directories are placed below this directory, so the override has
    // to stand before anything opens a file.
    m_documents = std::make_unique<QTemporaryDir>();
    QVERIFY(m_documents->isValid());
    setDocumentsDirectoryOverride(m_documents->path());
    Preferences::setInstance(std::make_shared<InMemoryPreferences>());
    SecretStore::setInstance(std::make_shared<InMemorySecretStore>());
    // The settings service is a singleton and would still hold values of the test before. It is
    // emptied after the new preferences are in place, so init() reads from those.
    SettingsService::instance().resetForTests();
    runTask(SettingsService::instance().init());
    // Installed before the service and the cache are created, so that timers and timestamps of
    // both come from the manual clock from the start.
    m_clock = std::make_unique<ScopedManualClock>();
    m_service = std::make_unique<localsvc::LocalService>();
    // Route delays run on the manual clock too, so a held reply waits for the test, not for real time.
    m_service->setTimerFactory(ClockServiceTimer::factory());
    // Port 0 lets the system pick a free port. origin() includes that port, so the upload
    // configuration can be built only after this call.
    QVERIFY(m_service->listen(0));
    // Ties the provider key to this service's address. Without it a path with kProvider would have
    // no host to be fetched from.
    runTask(UploadConfig::saveRawResult(localsvc::HomeEndpoints::uploadConfig(m_service->origin())));
    QVERIFY(runTask(MessageLocalStore::openForUser(kUser)));
    m_cache = std::make_unique<MediaCacheService>();
    // The user's database is open by now; binding makes the cache work for this user, and an
    // unbound cache refuses requests, as resetCompletesEveryWaiter() shows.
    runTask(m_cache->bindUser(kUser));
    QCOMPARE(m_cache->boundUserId(), kUser);
}

// Undoes init() backwards. The cache goes first, and the pumping after it lets events it left in
// the queue run while the database, the service and the clock still exist. The directory is
// removed last, after the database in it was closed.
void MediaCacheServiceTest::cleanup() {
    m_cache.reset();
    pumpFor(20);
    runTask(MessageLocalStore::close());
    m_service.reset();
    m_clock.reset();
    SettingsService::instance().resetForTests();
    SecretStore::setInstance(nullptr);
    Preferences::setInstance(nullptr);
    setDocumentsDirectoryOverride(QString());
    m_documents.reset();
}

// Computes the expected place from the key alone, without asking the cache about the item, so a
// test can plant a part file there before any download and can check that nothing was written.
QString MediaCacheServiceTest::targetOf(const QString& objectKey, MessageType type) const {
    const QString content =
        QDir(MediaCacheService::userRootDirFor(kUser)).filePath(QStringLiteral("content"));
    // Goes through the cache's own normalizePath(), because results are compared as text: the same
    // file spelled with other separators would count as a mismatch. The dereference needs
    // filePathIn() to find a place for the path, which holds for the keys used here.
    return MediaCacheService::normalizePath(QDir::toNativeSeparators(
        *MediaCacheContentKey::filePathIn(content, kProvider, pathOf(objectKey), type)));
}

// Only reads: asking for the state starts no download, so it can be polled while waiting.
MediaDownloadState MediaCacheServiceTest::stateOf(const QString& objectKey, MediaCacheScope scope,
                                                  MessageType type) const {
    return m_cache->getState(kProvider, pathOf(objectKey), scope, type);
}

// The task has already queued or started the item when this returns: tests read runningDownloads()
// and queuedDownloads() right after it, with no turn of the event loop between.
TaskProbe<MediaCacheService::PathResult> MediaCacheServiceTest::request(const QString& objectKey, bool high,
                                                                        MediaCacheScope scope) {
    return TaskProbe<MediaCacheService::PathResult>(
        m_cache->ensureDownloaded(kProvider, pathOf(objectKey), scope, MessageType::image, high));
}

// A queued item also has the status downloading, so the start time tells the two apart. Progress
// above 0 means bytes have been taken in as well, so an item that stalls after 0 bytes would wait
// here in vain, as would one that is already ready. Looks at the direct scope and the image type
// only.
bool MediaCacheServiceTest::waitRunning(const QString& objectKey) {
    return pumpUntil([&] {
        const MediaDownloadState s = stateOf(objectKey);
        return s.status == MediaDownloadStatus::downloading && s.startedAt && s.progress > 0.0;
    });
}

// Moves time on without tripping the limit of 30 s without a piece, so that only limits on the
// whole wait or the whole run can end a transfer.
void MediaCacheServiceTest::advanceTrickling(qint64 ms) {
    // Time moves in whole steps, so the amount is rounded up to a multiple of 5 s. 60,000 ms makes
    // 12 steps, and a stalled reply gets 120 bytes on the way.
    for (qint64 done = 0; done < ms; done += 5'000) {
        m_service->feedHeldReplies(10);
        // Real time for the bytes to travel through the sockets. Were the clock moved first, the
        // cache would see a silent connection although the service had sent something.
        pumpFor(30);
        m_clock->clock().advance(5'000);
    }
}

// Checks the queue with two slots: a and b fill them, c and d wait, and d overtakes c although it
// was asked for later.
void MediaCacheServiceTest::twoRunAndAHighPriorityRequestGoesFirst() {
    m_service->storage().putObject(QStringLiteral("image/q/a.jpg"), bytesOf(3000, 'a'));
    m_service->storage().putObject(QStringLiteral("image/q/b.jpg"), bytesOf(3000, 'b'));
    m_service->storage().putObject(QStringLiteral("image/q/c.jpg"), bytesOf(3000, 'c'));
    m_service->storage().putObject(QStringLiteral("image/q/d.jpg"), bytesOf(3000, 'd'));
    // a answers late but whole; b stalls and keeps its slot.
    m_service->knobs().setDelay(mediaRoute(QStringLiteral("image/q/a.jpg")), 400);
    // 100 of 3,000 bytes arrive and then nothing. The clock moves by only 400 ms in this test, far
    // from the stall limit, so b holds its slot to the end.
    m_service->storage().setStallAfter(QStringLiteral("image/q/b.jpg"), 100);

    auto a = request(QStringLiteral("image/q/a.jpg"));
    auto b = request(QStringLiteral("image/q/b.jpg"));
    auto c = request(QStringLiteral("image/q/c.jpg"));
    auto d = request(QStringLiteral("image/q/d.jpg"), true);
    // Checked without pumping: a slot is taken, or the item queued, within the request itself.
    QCOMPARE(m_cache->runningDownloads(), 2);
    QCOMPARE(m_cache->queuedDownloads(), 2);
    const MediaDownloadState waiting = stateOf(QStringLiteral("image/q/c.jpg"));
    QCOMPARE(waiting.status, MediaDownloadStatus::downloading);
    // How a waiting item differs from a running one: the status is downloading for both, but only
    // the queue time is set.
    QVERIFY(waiting.queuedAt && !waiting.startedAt);
    QCOMPARE(waiting.progress, 0.0);

    // a's end frees one slot: the later high-priority d takes it, c keeps waiting.
    QVERIFY(pumpUntil(
        [&] { return m_service->knobs().requestCount(mediaRoute(QStringLiteral("image/q/a.jpg"))) == 1; }));
    // The 400 ms begin when the request reaches the service, hence the wait for its arrival before
    // this. Time advanced earlier would not count towards the delay, and a would never be
    // answered.
    m_clock->clock().advance(400);
    QVERIFY(a.waitDone());
    QCOMPARE(a.value(), std::optional<QString>(targetOf(QStringLiteral("image/q/a.jpg"))));
    QCOMPARE(readAll(targetOf(QStringLiteral("image/q/a.jpg"))), bytesOf(3000, 'a'));
    QVERIFY(d.waitDone());
    QCOMPARE(d.value(), std::optional<QString>(targetOf(QStringLiteral("image/q/d.jpg"))));
    // With b still stalled, c can only have run in the slot that a freed and d used in between.
    QVERIFY(pumpUntil([&] { return c.isDone(); }));
    QCOMPARE(m_service->storage().mediaGetCount(QStringLiteral("image/q/c.jpg")), 1);
    QVERIFY(!b.isDone());
    QCOMPARE(stateOf(QStringLiteral("image/q/a.jpg")).status, MediaDownloadStatus::ready);
    QCOMPARE(stateOf(QStringLiteral("image/q/a.jpg")).progress, 1.0);
}

// An item is one file on disk whichever scope asks. Requests from both scopes while it is being
// fetched join the transfer under way, and each scope then has its own ready state with the same
// path.
void MediaCacheServiceTest::bothScopesShareOneDownload() {
    const QString key = QStringLiteral("image/s/pic.png");
    m_service->storage().putObject(key, bytesOf(5000, 'p'));
    auto group = request(key, false, MediaCacheScope::group);
    auto direct = request(key, true, MediaCacheScope::direct);
    auto again = request(key, false, MediaCacheScope::group);
    QVERIFY(group.waitDone() && direct.waitDone() && again.waitDone());
    // Three requests, one GET: the second and third joined the first.
    QCOMPARE(m_service->storage().mediaGetCount(key), 1);
    QCOMPARE(group.value(), direct.value());
    QCOMPARE(again.value(), direct.value());
    QCOMPARE(stateOf(key, MediaCacheScope::direct).status, MediaDownloadStatus::ready);
    QCOMPARE(stateOf(key, MediaCacheScope::direct).localPath, group.value());

    // Ready and on disk: answered without the network; gone from disk: fetched again.
    QCOMPARE(runTask(m_cache->ensureDownloaded(kProvider, pathOf(key), MediaCacheScope::group,
                                               MessageType::image)),
             group.value());
    QCOMPARE(m_service->storage().mediaGetCount(key), 1);
    QVERIFY(QFile::remove(*group.value()));
    // The state is not checked against the disk when it is read, so it still says ready after the
    // file was removed. ensureDownloaded() does look, and fetches again.
    QCOMPARE(stateOf(key, MediaCacheScope::group).status, MediaDownloadStatus::ready);
    QCOMPARE(runTask(m_cache->ensureDownloaded(kProvider, pathOf(key), MediaCacheScope::group,
                                               MessageType::image)),
             group.value());
    QCOMPARE(m_service->storage().mediaGetCount(key), 2);
    // Binding the bound user again keeps every state.
    runTask(m_cache->bindUser(kUser));
    QCOMPARE(stateOf(key, MediaCacheScope::direct).status, MediaDownloadStatus::ready);
    // The token shows that the group scope's own state survived the second bindUser(), not just
    // the file; clearScopeDropsTheScopesFigure() shows a ready state without one.
    QVERIFY(stateOf(key, MediaCacheScope::group).token);

    // Not a remote path: nothing happens.
    QCOMPARE(runTask(m_cache->ensureDownloaded(std::nullopt, QStringLiteral("/tmp/local.jpg"),
                                               MediaCacheScope::group, MessageType::image)),
             std::nullopt);
    QCOMPARE(m_cache->getState(std::nullopt, QStringLiteral("/tmp/local.jpg"), MediaCacheScope::group,
                               MessageType::image),
             MediaDownloadState::idle());
}

// expectedGets counts all requests for the item, while the expected headers are those of the last
// one. Rows with 2 gets therefore expect no Range and no If-Range: their second request is a plain
// one for the whole file.
void MediaCacheServiceTest::resume_data() {
    QTest::addColumn<QString>("mode");
    QTest::addColumn<int>("partSize");
    QTest::addColumn<bool>("withValidator");
    QTest::addColumn<int>("expectedGets");
    QTest::addColumn<QByteArray>("expectedRange");
    QTest::addColumn<bool>("expectIfRange");

    // The part file holds bytes 0 to 999, so the range starts at 1000 and the 3,000 bytes of the
    // answer are appended to give 4,000.
    QTest::newRow("206 appends") << "plain" << 1000 << true << 1 << QByteArray("bytes=1000-") << true;
    QTest::newRow("206 without a kept validator")
        << "plain" << 1000 << false << 1 << QByteArray("bytes=1000-") << false;
    QTest::newRow("200 starts again")
        << "ignoreRange" << 1000 << true << 1 << QByteArray("bytes=1000-") << true;
    // The kept validator is that of the old file, so the service answers with the whole new one.
    // Appending the rest of the new file to the old 1,000 bytes would give the right length with
    // mixed content.
    QTest::newRow("changed file answers 200")
        << "changed" << 1000 << true << 1 << QByteArray("bytes=1000-") << true;
    QTest::newRow("206 from another offset starts again")
        << "misplaced" << 1000 << true << 2 << QByteArray() << false;
    // The part file is as long as the file: the range is past the end, the part goes, and a plain request
    // follows.
    QTest::newRow("416 drops the part") << "plain" << 4000 << true << 2 << QByteArray() << false;
}

// Plants what an interrupted earlier attempt leaves behind, a part file and optionally its
// validator, and checks that the finished file is whole whatever the service makes of the range
// request.
void MediaCacheServiceTest::resume() {
    QFETCH(QString, mode);
    QFETCH(int, partSize);
    QFETCH(bool, withValidator);
    QFETCH(int, expectedGets);
    QFETCH(QByteArray, expectedRange);
    QFETCH(bool, expectIfRange);

    const QString key = QStringLiteral("image/r/photo.jpg");
    const QByteArray oldBytes = bytesOf(4000, 'o');
    const QByteArray newBytes = bytesOf(4000, 'N');
    const bool changed = mode == QLatin1String("changed");
    m_service->storage().putObject(key, changed ? newBytes : oldBytes);
    // Both settings are made for every row; with false the service treats ranges normally.
    m_service->storage().setIgnoreRange(key, mode == QLatin1String("ignoreRange"));
    m_service->storage().setMisplaceRange(key, mode == QLatin1String("misplaced"));

    const QString target = targetOf(key);
    const QString part = target + QStringLiteral(".part");
    // For a partSize of 4000 this is the complete file under its part name, the case where the
    // range lies past the end.
    writeFile(part, oldBytes.left(partSize));
    if (withValidator) {
        // The validator lives in a file beside the part file. Without it the download still asks
        // for a range but cannot make it conditional, so no If-Range is sent.
        writeFile(MediaDownloadAttempt::metaPathFor(part), eTagOf(oldBytes));
    }

    const auto result = runTask(
        m_cache->ensureDownloaded(kProvider, pathOf(key), MediaCacheScope::direct, MessageType::image));
    QCOMPARE(result, std::optional<QString>(target));
    // Comparing the content, not the size, is what catches a wrong join: every answer here would
    // also allow a file of 4,000 bytes with the wrong bytes in it.
    QCOMPARE(readAll(target), changed ? newBytes : oldBytes);
    QVERIFY(!QFileInfo::exists(part));
    QVERIFY(!QFileInfo::exists(MediaDownloadAttempt::metaPathFor(part)));
    QCOMPARE(m_service->storage().mediaGetCount(key), expectedGets);
    const auto headers = m_service->storage().lastMediaHeaders(key);
    QCOMPARE(headerOf(headers, "Range"), expectedRange);
    QCOMPARE(headerOf(headers, "If-Range"), expectIfRange ? eTagOf(oldBytes) : QByteArray());
    QCOMPARE(headerOf(headers, "Accept"), QByteArray("*/*"));
    const MediaDownloadState state = stateOf(key);
    QCOMPARE(state.status, MediaDownloadStatus::ready);
    QCOMPARE(state.progress, 1.0);
    // A ready item keeps its start time and its token; the queue time was dropped when it started.
    QVERIFY(state.token && state.startedAt && !state.queuedAt && !state.error);
}

// Failures do not surface as exceptions: the task ends with std::nullopt, and the reason is found
// in the item's state.
void MediaCacheServiceTest::failuresBecomeTheItemsState() {
    const QString missing = QStringLiteral("image/f/missing.jpg");
    QCOMPARE(runTask(m_cache->ensureDownloaded(kProvider, pathOf(missing), MediaCacheScope::direct,
                                               MessageType::image)),
             std::nullopt);
    MediaDownloadState state = stateOf(missing);
    QCOMPARE(state.status, MediaDownloadStatus::failed);
    QVERIFY2(state.error && state.error->contains(QStringLiteral("HTTP 404")),
             qPrintable(state.error.value_or("")));
    // A failure clears both times, so nothing takes the item for waiting or running any more, but
    // its token stays.
    QVERIFY(!state.startedAt && !state.queuedAt && state.token);

    // A stalled head fails after 20 s, a stalled body after 30 s without a piece; the part file stays.
    const QString slowHead = QStringLiteral("image/f/slow_head.jpg");
    m_service->storage().putObject(slowHead, bytesOf(2000, 's'));
    // Longer than the 20 s limit, so the head cannot arrive before the limit is reached.
    m_service->knobs().setDelay(mediaRoute(slowHead), 60'000);
    auto head = request(slowHead);
    QVERIFY(pumpUntil([&] { return m_service->knobs().requestCount(mediaRoute(slowHead)) == 1; }));
    // 19 s must not be enough and 20 s must be. Events are processed in between, so a timer that
    // was due too early would show as a finished task.
    m_clock->clock().advance(19'000);
    QCoreApplication::processEvents();
    QVERIFY(!head.isDone());
    m_clock->clock().advance(1'000);
    QVERIFY(head.waitDone());
    QCOMPARE(head.value(), std::nullopt);
    QVERIFY(stateOf(slowHead).error->contains(QStringLiteral("20 seconds")));

    const QString slowBody = QStringLiteral("image/f/slow_body.jpg");
    m_service->storage().putObject(slowBody, bytesOf(2000, 'b'));
    m_service->storage().setStallAfter(slowBody, 500);
    auto body = request(slowBody);
    QVERIFY(waitRunning(slowBody));
    // 500 of 2,000 bytes have arrived: 0.25.
    QCOMPARE(stateOf(slowBody).progress, 0.25);
    // The head came in time, so the 20 s limit no longer applies although more than that passes
    // here; the error names the 30 s without a piece.
    m_clock->clock().advance(30'000);
    QVERIFY(body.waitDone());
    QCOMPARE(body.value(), std::nullopt);
    state = stateOf(slowBody);
    QCOMPARE(state.status, MediaDownloadStatus::failed);
    QVERIFY(state.error->contains(QStringLiteral("30 seconds")));
    // The progress stays where the transfer stopped, in step with the 500 bytes kept in the part
    // file.
    QCOMPARE(state.progress, 0.25);
    QCOMPARE(QFileInfo(targetOf(slowBody) + QStringLiteral(".part")).size(), qint64(500));

    // A failed item is fetched again only on request, and then resumes where it stopped.
    m_service->storage().setStallAfter(slowBody, -1);
    // The stall was lifted just before, so a fetch would now succeed. That the item is still
    // failed afterwards shows that the prefetch did not try.
    runTask(m_cache->prefetchMessage(
        ChatMessage{.type = MessageType::image,
                    .media = MessageMedia{.path = pathOf(slowBody), .providerKey = kProvider}},
        MediaCacheScope::direct));
    drainEvents();
    // A fetch would have queued the item before asking the service.
    QCOMPARE(stateOf(slowBody).status, MediaDownloadStatus::failed);
    QCOMPARE(m_service->storage().mediaGetCount(slowBody), 1);
    QCOMPARE(runTask(m_cache->ensureDownloaded(kProvider, pathOf(slowBody), MediaCacheScope::direct,
                                               MessageType::image)),
             std::optional<QString>(targetOf(slowBody)));
    // The part file kept after the stall is used: the range starts at 500, and the joined file is
    // compared as a whole below.
    QCOMPARE(headerOf(m_service->storage().lastMediaHeaders(slowBody), "Range"), QByteArray("bytes=500-"));
    QCOMPARE(readAll(targetOf(slowBody)), bytesOf(2000, 'b'));
}

// The limit comes from the upload configuration and belongs to the kind of message. It is
// inclusive: 1,500 bytes pass with a limit of 1500, 2,000 bytes fail.
void MediaCacheServiceTest::transferStopsAboveTheKindsLimit() {
    nlohmann::ordered_json config = localsvc::HomeEndpoints::uploadConfig(m_service->origin());
    config["limits"]["imageMaxSize"] = 1500;
    // Replaces what init() saved. The cache object exists already, so this also shows that the
    // limit is not fixed when it is created.
    runTask(UploadConfig::saveRawResult(config));
    QCOMPARE(UploadConfig::loadCached()->limits->imageMaxSize, qint64(1500));

    const QString big = QStringLiteral("image/l/big.jpg");
    const QString small = QStringLiteral("image/l/small.jpg");
    m_service->storage().putObject(big, bytesOf(2000, 'x'));
    m_service->storage().putObject(small, bytesOf(1500, 'y'));
    QCOMPARE(runTask(m_cache->ensureDownloaded(kProvider, pathOf(big), MediaCacheScope::direct,
                                               MessageType::image)),
             std::nullopt);
    QCOMPARE(stateOf(big).status, MediaDownloadStatus::failed);
    QVERIFY(!QFileInfo::exists(targetOf(big)));
    // Unlike after a timeout, the part file goes too: resuming could only end above the limit
    // again.
    QVERIFY(!QFileInfo::exists(targetOf(big) + QStringLiteral(".part")));
    QCOMPARE(runTask(m_cache->ensureDownloaded(kProvider, pathOf(small), MediaCacheScope::direct,
                                               MessageType::image)),
             std::optional<QString>(targetOf(small)));
}

// The column limit has two uses: rows with serviceLimits put it into the configuration, and the
// expected log line names it. Rows without them expect the client's own limit for pictures
// instead.
void MediaCacheServiceTest::hostileBodiesStopAtTheLimit_data() {
    QTest::addColumn<QString>("answer");
    QTest::addColumn<int>("type");           // MessageType
    QTest::addColumn<bool>("serviceLimits"); // the upload configuration carries its limits
    QTest::addColumn<qint64>("limit");
    // 3,145,728 bytes, small enough that an endless body gets there quickly.
    constexpr qint64 small = 3 * 1024 * 1024;
    const int image = int(MessageType::image);
    QTest::newRow("endless picture, the service's limit") << "endless" << image << true << small;
    QTest::newRow("endless picture, no limits known")
        << "endless" << image << false << TransportLimits::pictureFileBytes;
    QTest::newRow("endless video, the service's limit")
        << "endless" << int(MessageType::video) << true << small;
    QTest::newRow("endless file, the service's limit")
        << "endless" << int(MessageType::file) << true << small;
    QTest::newRow("redirect to an endless picture") << "redirect" << image << true << small;
    QTest::newRow("picture announcing 3 GB")
        << "announced" << image << false << TransportLimits::pictureFileBytes;
    // The limit plays no part in this row: the 1,000 announced bytes and the 1,048,576 after them
    // make 1,049,576, well below 3 MB. Only the announced length can cut the body.
    QTest::newRow("picture longer than its Content-Length") << "lying" << image << true << small;
}

// Whatever a media host answers, the download stops at the kind's limit, streams to disk as it goes and
// leaves no part file; the item is failed, so its row offers a retry.
void MediaCacheServiceTest::hostileBodiesStopAtTheLimit() {
    QFETCH(QString, answer);
    QFETCH(int, type);
    QFETCH(bool, serviceLimits);
    QFETCH(qint64, limit);
    const auto kind = MessageType(type);
    nlohmann::ordered_json config = localsvc::HomeEndpoints::uploadConfig(m_service->origin());
    if (serviceLimits) {
        config["limits"] = {{"imageMaxSize", limit}, {"videoMaxSize", limit}, {"fileMaxSize", limit}};
    } else {
        // Without limits in the configuration the download must not run unlimited; it falls back
        // to the fixed limit of the row.
        config.erase("limits");
    }
    runTask(UploadConfig::saveRawResult(config));

    const QString key = QStringLiteral("image/h/body.bin");
    const QString endlessKey = QStringLiteral("image/h/endless.bin");
    const QString fine = QStringLiteral("image/h/fine.bin");
    // An ordinary file on the same host, fetched at the end to show that the slot and the host are
    // usable after the bad answer.
    m_service->storage().putObject(fine, bytesOf(700, 'f'));
    const QByteArray announcedBytes = bytesOf(1000, 'l');
    if (answer == QLatin1String("endless")) {
        m_service->knobs().streamEndlessly(mediaRoute(key), 1);
    } else if (answer == QLatin1String("redirect")) {
        // The redirect stays on the host and is followed, so the limit has to hold for the answer
        // at its end and not just for the first one.
        m_service->storage().setRedirect(key, mediaRoute(endlessKey));
        m_service->knobs().streamEndlessly(mediaRoute(endlessKey), 1);
    } else if (answer == QLatin1String("announced")) {
        // Only 1,000 bytes are there, so the refusal has to rest on the announced length. LL keeps
        // the product in 64 bits: 3 * 1024 * 1024 * 1024 is 3,221,225,472, more than a 32-bit int
        // holds.
        m_service->knobs().forceRawReply(mediaRoute(key), {200, {}, announcedBytes, 3LL * 1024 * 1024 * 1024},
                                         1);
    } else {
        // 1,000 bytes announced, then a megabyte more on the connection.
        m_service->knobs().forceRawReply(mediaRoute(key),
                                         {200, {}, announcedBytes + QByteArray(1024 * 1024, 'x'), 1000}, 1);
    }

    LogCapture log;
    // Taken before the peak is reset, so the difference below is what the download added. The
    // service runs in this process, so its memory is counted as well.
    const qint64 before = ResidentMemory::currentBytes();
    QVERIFY(ResidentMemory::resetPeak());
    const auto result =
        runTask(m_cache->ensureDownloaded(kProvider, pathOf(key), MediaCacheScope::direct, kind));
    const qint64 peakGrowth = ResidentMemory::peakBytes() - before;
    // Written to disk as it came: memory does not follow the limit, let alone the body.
    QVERIFY2(peakGrowth < 24 * 1024 * 1024, qPrintable(QString::number(peakGrowth)));
    const MediaDownloadState state = m_cache->getState(kProvider, pathOf(key), MediaCacheScope::direct, kind);
    QVERIFY(!QFileInfo::exists(targetOf(key, kind) + QStringLiteral(".part")));
    if (answer == QLatin1String("lying")) {
        // Only the announced bytes are taken; the rest is never read as part of the file.
        QVERIFY(result);
        QCOMPARE(readAll(*result), announcedBytes);
    } else {
        QCOMPARE(result, std::nullopt);
        QCOMPARE(state.status, MediaDownloadStatus::failed);
        QCOMPARE(state.error, std::optional<QString>(QStringLiteral("File too large")));
        QVERIFY(!QFileInfo::exists(targetOf(key, kind)));
        // The log names the limit that was applied, which tells the service's limit from the
        // fallback: "above 3145728 bytes" for the rows with 3 MB.
        QVERIFY(log.contains(QStringLiteral("above %1 bytes").arg(limit)));
    }
    // The host serves the next file as before.
    const auto next =
        runTask(m_cache->ensureDownloaded(kProvider, pathOf(fine), MediaCacheScope::direct, kind));
    QVERIFY(next);
    QCOMPARE(readAll(*next), bytesOf(700, 'f'));
}

// A redirect is followed within the host that was asked and refused when it names another, even if
// the same service would answer there.
void MediaCacheServiceTest::redirectsStayOnTheirHost() {
    const QString port = QString::number(QUrl(m_service->origin()).port());
    m_service->storage().putObject(QStringLiteral("image/m/real.jpg"), bytesOf(900, 'r'));
    // The target is a bare path, so it resolves against the host of the request.
    m_service->storage().setRedirect(QStringLiteral("image/m/moved.jpg"),
                                     QStringLiteral("/media/image/m/real.jpg"));
    m_service->storage().setRedirect(QStringLiteral("image/m/away.jpg"),
                                     QStringLiteral("http://localhost:%1/media/image/m/real.jpg").arg(port));

    const auto moved = runTask(m_cache->ensureDownloaded(
        kProvider, pathOf(QStringLiteral("image/m/moved.jpg")), MediaCacheScope::direct, MessageType::image));
    QVERIFY(moved);
    QCOMPARE(readAll(*moved), bytesOf(900, 'r'));

    // The same service under another host name: refused, nothing fetched from there.
    QCOMPARE(runTask(m_cache->ensureDownloaded(kProvider, pathOf(QStringLiteral("image/m/away.jpg")),
                                               MediaCacheScope::direct, MessageType::image)),
             std::nullopt);
    const MediaDownloadState refused = stateOf(QStringLiteral("image/m/away.jpg"));
    QCOMPARE(refused.status, MediaDownloadStatus::failed);
    // The one request is from the redirect that was followed. A second would mean the refused one
    // had been sent after all.
    QCOMPARE(m_service->storage().mediaGetCount(QStringLiteral("image/m/real.jpg")), 1);
    QVERIFY(!QFileInfo::exists(targetOf(QStringLiteral("image/m/away.jpg"))));
}

// Two limits apart from the stall limits: one for waiting in the queue and one for the whole run,
// which ends a transfer even though bytes keep coming.
void MediaCacheServiceTest::watchdogFailsLongQueuesAndLongRuns() {
    for (const char* name : {"a", "b", "c"}) {
        const QString key = QStringLiteral("image/w/%1.jpg").arg(QLatin1String(name));
        m_service->storage().putObject(key, bytesOf(1000, name[0]));
        // 10 of 1,000 bytes let waitRunning() see progress, and the trickle later adds too little
        // to finish the file.
        m_service->storage().setStallAfter(key, 10);
    }
    auto a = request(QStringLiteral("image/w/a.jpg"));
    auto b = request(QStringLiteral("image/w/b.jpg"));
    QVERIFY(waitRunning(QStringLiteral("image/w/a.jpg")) && waitRunning(QStringLiteral("image/w/b.jpg")));
    auto c = request(QStringLiteral("image/w/c.jpg"));

    // After 60 s of waiting c is still in the queue; the next step of 5 s fails it.
    advanceTrickling(60'000);
    QCOMPARE(stateOf(QStringLiteral("image/w/c.jpg")).status, MediaDownloadStatus::downloading);
    advanceTrickling(5'000);
    const MediaDownloadState queued = stateOf(QStringLiteral("image/w/c.jpg"));
    QCOMPARE(queued.status, MediaDownloadStatus::failed);
    QCOMPARE(queued.error, std::optional<QString>(QStringLiteral("QueueTimeout")));
    QVERIFY(!queued.queuedAt && !queued.startedAt);
    // The slots are still taken; the failed item leaves the queue without a request when it is reached.
    QVERIFY(!c.isDone());
    // The 10 first bytes and 13 steps with 10 more make 140 of 1,000, a progress of 0.14. The
    // transfers were fed all along and not silently stalled.
    QVERIFY(stateOf(QStringLiteral("image/w/a.jpg")).progress > 0.1);

    // 185 s in all, 37 steps: about 380 of 1,000 bytes have arrived, so the runs can end only by
    // the limit on their length.
    advanceTrickling(120'000);
    for (const auto* probe : {&a, &b}) {
        QVERIFY(probe->waitDone());
        QCOMPARE(probe->value(), std::nullopt);
    }
    // c's waiter is answered only now: the entry stayed in the queue until a slot came free, and
    // was then dropped without a request.
    QVERIFY(c.waitDone());
    QCOMPARE(c.value(), std::nullopt);
    QCOMPARE(m_service->storage().mediaGetCount(QStringLiteral("image/w/c.jpg")), 0);
    for (const char* name : {"a", "b"}) {
        const MediaDownloadState s = stateOf(QStringLiteral("image/w/%1.jpg").arg(QLatin1String(name)));
        QCOMPARE(s.status, MediaDownloadStatus::failed);
        // The start of the text sets the run's limit apart from QueueTimeout, which begins
        // otherwise.
        QVERIFY2(s.error->startsWith(QStringLiteral("Timeout")), qPrintable(*s.error));
    }
    QCOMPARE(m_cache->runningDownloads(), 0);
}

// Listeners are told once per turn of the event loop, and small steps of progress are stored
// without telling them.
void MediaCacheServiceTest::notificationsAreCoalescedAndSmallProgressIsQuiet() {
    const QString slow = QStringLiteral("image/n/slow.jpg");
    m_service->storage().putObject(slow, bytesOf(10'000, 'n'));
    // Stops at exactly 1,000 of 10,000 bytes, a progress of 0.1.
    m_service->storage().setStallAfter(slow, 1'000);
    m_service->storage().putObject(QStringLiteral("image/n/other.jpg"), bytesOf(100'000, 'm'));
    // The second item gets a head and no body, so no progress of its own disturbs the count of
    // signals.
    m_service->storage().setStallAfter(QStringLiteral("image/n/other.jpg"), 0);
    QSignalSpy changes(m_cache.get(), &MediaCacheService::changed);

    // Two queued states and two started states in one turn of the event loop: one delivery.
    auto first = request(slow);
    auto second = request(QStringLiteral("image/n/other.jpg"));
    // Nothing is emitted from inside the request; the signal is posted and comes with the next
    // turn of the event loop.
    QCOMPARE(changes.count(), 0);
    QCoreApplication::processEvents();
    QCOMPARE(changes.count(), 1);

    QVERIFY(waitRunning(slow));
    QVERIFY(pumpUntil([&] { return stateOf(slow).progress >= 0.1; }));
    QCOMPARE(stateOf(slow).progress, 0.1);
    // The announcement of reaching it is posted; let it out before counting afresh.
    drainEvents();
    changes.clear();
    // 10 more bytes move the progress by 0.1 %: stored, not announced.
    QVERIFY(m_service->feedHeldReplies(10) > 0);
    // 1,010 of 10,000 bytes. Reading the state shows the new figure although no signal goes out
    // for it.
    QVERIFY(pumpUntil([&] { return stateOf(slow).progress >= 0.101; }));
    QCOMPARE(stateOf(slow).progress, 0.101);
    drainEvents();
    QCOMPARE(changes.count(), 0);
    // The rest arrives: ready is announced.
    m_service->feedHeldReplies(100'000);
    // The held reply had 8,990 bytes left, so the 100,000 fed cover them with room to spare.
    QVERIFY(first.waitDone());
    QVERIFY(pumpUntil([&] { return changes.count() > 0; }));
    QCOMPARE(stateOf(slow).status, MediaDownloadStatus::ready);
}

// The prefetch runs without the user asking, so it takes only media with a provider key. A full
// address of another host and a message that carries its picture's bytes are left alone.
void MediaCacheServiceTest::prefetchFetchesOnlyFromProviders() {
    m_service->storage().putObject(QStringLiteral("image/p/pic.jpg"), bytesOf(800, 'i'));
    m_service->storage().putObject(QStringLiteral("video/p/clip.mp4"), bytesOf(900, 'v'));
    m_service->storage().putObject(QStringLiteral("image/p/other.jpg"), bytesOf(700, 'o'));
    // Stored on the service so that a wrong fetch would succeed and be counted, instead of failing
    // unnoticed.
    m_service->storage().putObject(QStringLiteral("image/p/inline.jpg"), bytesOf(700, 'o'));
    const QString port = QString::number(QUrl(m_service->origin()).port());
    // The service itself, under a host name that no provider is configured with.
    const QString foreign = QStringLiteral("http://localhost:%1/media/image/p/other.jpg").arg(port);

    QList<ChatMessage> messages;
    messages.append(ChatMessage{
        .type = MessageType::image,
        .media = MessageMedia{.path = pathOf(QStringLiteral("image/p/pic.jpg")), .providerKey = kProvider}});
    messages.append(ChatMessage{
        .type = MessageType::video,
        .media = MessageMedia{.path = pathOf(QStringLiteral("video/p/clip.mp4")), .providerKey = kProvider}});
    messages.append(ChatMessage{.type = MessageType::image, .media = MessageMedia{.path = foreign}});
    messages.append(ChatMessage{.type = MessageType::image,
                                .media = MessageMedia{.path = pathOf(QStringLiteral("image/p/inline.jpg")),
                                                      .providerKey = kProvider,
                                                      .bytes = QByteArray("picture being sent")}});
    runTask(m_cache->prefetchMessages(messages, MediaCacheScope::group));

    // A video brings its poster along, named after it: clip.mp4 gives clip_poster.jpg, cached as
    // an image. It is not among the objects stored above; the service makes its bytes itself.
    const QString poster = pathOf(QStringLiteral("video/p/clip_poster.jpg"));
    QVERIFY(pumpUntil([&] {
        return stateOf(QStringLiteral("image/p/pic.jpg"), MediaCacheScope::group).status ==
                   MediaDownloadStatus::ready &&
               m_cache->getState(kProvider, pathOf(QStringLiteral("video/p/clip.mp4")),
                                 MediaCacheScope::group, MessageType::video)
                       .status == MediaDownloadStatus::ready &&
               m_cache->getState(kProvider, poster, MediaCacheScope::group, MessageType::image).status ==
                   MediaDownloadStatus::ready;
    }));
    const QString posterFile =
        *m_cache->getLocalPathIfReady(kProvider, poster, MediaCacheScope::group, MessageType::image);
    QCOMPARE(readAll(posterFile),
             localsvc::ObjectStorage::variantBytes(QStringLiteral("video/p/clip_poster.jpg")));
    // What the prefetch chose was queued when it returned, so an item still idle now was never taken.
    drainEvents();
    QCOMPARE(m_cache->getState(std::nullopt, foreign, MediaCacheScope::group, MessageType::image),
             MediaDownloadState::idle());
    // Both objects exist, so a count of 0 means they were never asked for.
    QCOMPARE(m_service->storage().mediaGetCount(QStringLiteral("image/p/other.jpg")), 0);
    QCOMPARE(m_service->storage().mediaGetCount(QStringLiteral("image/p/inline.jpg")), 0);

    // The user asks for it: fetched.
    const auto fetched =
        runTask(m_cache->ensureDownloaded(std::nullopt, foreign, MediaCacheScope::group, MessageType::image,
                                          false, MediaCacheService::FetchOrigin::userAction));
    QVERIFY(fetched);
    QCOMPARE(readAll(*fetched), bytesOf(700, 'o'));
}

// Whether an address may be fetched depends on both the host and who asks. A full address passes
// no provider key, which is how the cache sees a foreign host here.
void MediaCacheServiceTest::foreignHostsOnlyOnTheUsersAction_data() {
    QTest::addColumn<QString>("host");
    QTest::addColumn<bool>("userAction");
    QTest::addColumn<bool>("fetched");

    // "foreign" is the service itself under a host name no provider is configured with: the loopback
    // stand-in for another https host.
    QTest::newRow("provider, automatic") << "provider" << false << true;
    QTest::newRow("provider, user's action") << "provider" << true << true;
    QTest::newRow("foreign, automatic") << "foreign" << false << false;
    QTest::newRow("foreign, user's action") << "foreign" << true << true;
    // Plain http to another machine: not even for the user.
    QTest::newRow("remote http, user's action") << "remote http" << true << false;
}

void MediaCacheServiceTest::foreignHostsOnlyOnTheUsersAction() {
    QFETCH(QString, host);
    QFETCH(bool, userAction);
    QFETCH(bool, fetched);
    using Origin = MediaCacheService::FetchOrigin;
    const QString key = QStringLiteral("image/h/pic.jpg");
    m_service->storage().putObject(key, bytesOf(600, 'h'));
    const QString port = QString::number(QUrl(m_service->origin()).port());
    // Stays empty for the full addresses below; only the provider row pairs a key with a relative
    // path.
    std::optional<QString> provider;
    QString path;
    if (host == QLatin1String("provider")) {
        provider = kProvider;
        path = pathOf(key);
    } else if (host == QLatin1String("foreign")) {
        path = QStringLiteral("http://localhost:%1/media/%2").arg(port, key);
    } else {
        // Names under .invalid are reserved and never resolve, so this row cannot reach a real
        // machine.
        path = QStringLiteral("http://media.example.invalid/media/%1").arg(key);
    }

    const auto result =
        runTask(m_cache->ensureDownloaded(provider, path, MediaCacheScope::direct, MessageType::image, true,
                                          userAction ? Origin::userAction : Origin::automatic));
    const MediaDownloadState state =
        m_cache->getState(provider, path, MediaCacheScope::direct, MessageType::image);
    // The service is checked first: a refused address must be turned down before any request, not
    // after an answer.
    QCOMPARE(m_service->storage().mediaGetCount(key), fetched ? 1 : 0);
    if (fetched) {
        QVERIFY(result);
        QCOMPARE(readAll(*result), bytesOf(600, 'h'));
        QCOMPARE(state.status, MediaDownloadStatus::ready);
        return;
    }
    QCOMPARE(result, std::nullopt);
    QCOMPARE(state.status, MediaDownloadStatus::failed);
    QVERIFY2(state.error && state.error->startsWith(QStringLiteral("Refused")),
             qPrintable(state.error.value_or(QString())));
    // A refusal takes neither a place in the queue nor a slot, so it leaves no times behind.
    QVERIFY(!state.queuedAt && !state.startedAt);
    QCOMPARE(m_cache->queuedDownloads(), 0);
    // Of the refused rows only the automatic one for the foreign host gets here. Plain http to a
    // remote host is refused for the user too, so there is nothing to retry.
    if (!userAction) {
        // The failed item is the views' cue to offer a try: the user's tap fetches it.
        const auto retried = runTask(m_cache->ensureDownloaded(provider, path, MediaCacheScope::direct,
                                                               MessageType::image, true, Origin::userAction));
        QVERIFY(retried);
        QCOMPARE(readAll(*retried), bytesOf(600, 'h'));
        // The one request is the retry; the automatic attempt before it made none.
        QCOMPARE(m_service->storage().mediaGetCount(key), 1);
    }
}

// With gzip the Content-Length counts encoded bytes while the file receives decoded ones. Measured
// against each other, a complete file would look too long, so length and progress must not mix the
// two.
void MediaCacheServiceTest::gzipEncodedDownloadCountsDecodedBytes() {
    // Compressible, so the encoded body is much shorter than the file.
    QByteArray original;
    // 400 lines of 28 bytes, 11,200 bytes in all, with only seven different lines.
    for (int i = 0; i < 400; ++i) {
        original += QByteArray("line ") + QByteArray::number(i % 7) + QByteArray(" of a picture's bytes\n");
    }
    const QString key = QStringLiteral("image/gz/pic.jpg");
    m_service->storage().putObject(key, original);
    m_service->storage().setGzipEncoded(key, true);

    const auto result = runTask(
        m_cache->ensureDownloaded(kProvider, pathOf(key), MediaCacheScope::direct, MessageType::image));
    // Without this offer the service would have no ground to encode, and the test would pass
    // without having tried a gzip body.
    QVERIFY(headerOf(m_service->storage().lastMediaHeaders(key), "Accept-Encoding").contains("gzip"));
    const MediaDownloadState state = stateOf(key);
    QVERIFY2(state.status == MediaDownloadStatus::ready, qPrintable(state.error.value_or(QString())));
    QCOMPARE(result, std::optional<QString>(targetOf(key)));
    QCOMPARE(readAll(targetOf(key)), original);
    QCOMPARE(state.progress, 1.0);
    QVERIFY(!QFileInfo::exists(targetOf(key) + QStringLiteral(".part")));
}

// Wipes a user while a download and an import are writing into the user's directory. Both have to
// end before the directory is removed, or a late write would create it anew.
void MediaCacheServiceTest::wipeLeavesNothingOfTheUserBehind() {
    const QString held = QStringLiteral("image/o/held.jpg");
    m_service->storage().putObject(held, bytesOf(4000, 'w'));
    m_service->storage().setStallAfter(held, 1000);
    auto download = request(held);
    QVERIFY(waitRunning(held));
    // An import of a picked file under way as well.
    const QString source = m_documents->filePath(QStringLiteral("picked.jpg"));
    // 2,000,000 bytes give the copy some work to do, so the wipe starts while it is still under
    // way.
    writeFile(source, bytesOf(2'000'000, 'i'));
    TaskProbe<void> importing(m_cache->registerLocalCopy(source, kProvider,
                                                         QStringLiteral("/image/o/picked.jpg"),
                                                         MediaCacheScope::direct, MessageType::image));

    runTask(m_cache->wipeForUser(kUser));
    QVERIFY(download.waitDone());
    QCOMPARE(download.value(), std::nullopt);
    QVERIFY(importing.waitDone());
    // The stopped import ends quietly; its caller gets no exception from the wipe.
    QVERIFY(!importing.failed());
    // The held transfer goes on delivering after the wipe; none of it may land: once the service sees the
    // stopped download's connection closed, no byte it holds can reach the cache.
    m_service->feedHeldReplies(10'000);
    // Feeding 0 bytes sends nothing and only tells how many replies are still held. 0 means the
    // service has noticed the closed connection.
    QVERIFY(pumpUntil([&] { return m_service->feedHeldReplies(0) == 0; }));
    drainEvents();
    QVERIFY(!QFileInfo::exists(MediaCacheService::userRootDirFor(kUser)));
    // The import left no ready state either, which would point to a file that no longer exists.
    QCOMPARE(m_cache->getState(kProvider, QStringLiteral("/image/o/picked.jpg"), MediaCacheScope::direct,
                               MessageType::image),
             MediaDownloadState::idle());
}

// Both ways to leave a user: signing out, and binding another user over the bound one.
void MediaCacheServiceTest::resetCompletesEveryWaiter_data() {
    QTest::addColumn<bool>("signOut");
    QTest::newRow("sign-out") << true;
    QTest::newRow("another user") << false;
}

// At the time of the reset a and b run, c waits in the queue and joined hangs on to a's transfer
// from the other scope. All four have to be answered.
void MediaCacheServiceTest::resetCompletesEveryWaiter() {
    QFETCH(bool, signOut);
    for (const char* name : {"a", "b", "c"}) {
        const QString key = QStringLiteral("image/z/%1.jpg").arg(QLatin1String(name));
        m_service->storage().putObject(key, bytesOf(1000, name[0]));
        m_service->storage().setStallAfter(key, 100);
    }
    auto a = request(QStringLiteral("image/z/a.jpg"));
    auto b = request(QStringLiteral("image/z/b.jpg"));
    auto c = request(QStringLiteral("image/z/c.jpg"));
    auto joined = request(QStringLiteral("image/z/a.jpg"), false, MediaCacheScope::group);
    QVERIFY(waitRunning(QStringLiteral("image/z/a.jpg")) && waitRunning(QStringLiteral("image/z/b.jpg")));

    // Filled only in the row with another user. It keeps the unfinished bindUser() task in reach,
    // so the checks can run before it ends.
    std::optional<TaskProbe<void>> rebinding;
    if (signOut) {
        m_cache->resetForSignOut();
        QCOMPARE(m_cache->boundUserId(), qint64(0));
    } else {
        rebinding.emplace(m_cache->bindUser(kUser + 1));
        // The new user counts as bound as soon as bindUser() is called, before its task has
        // finished, so no request in between can land with the old user.
        QCOMPARE(m_cache->boundUserId(), kUser + 1);
    }
    for (const auto* probe : {&a, &b, &c, &joined}) {
        // isDone() and not waitDone(): the waiters are answered within the reset itself, without
        // the event loop having to run.
        QVERIFY(probe->isDone());
        QCOMPARE(probe->value(), std::nullopt);
    }
    QCOMPARE(m_cache->runningDownloads(), 0);
    QCOMPARE(m_cache->queuedDownloads(), 0);
    if (rebinding) {
        QVERIFY(rebinding->waitDone());
        QVERIFY(!rebinding->failed());
    }
    QCOMPARE(stateOf(QStringLiteral("image/z/a.jpg")).status, MediaDownloadStatus::idle);
    // Stopped attempts keep their part files and write no more: once the service sees their connections
    // closed, no byte it holds can reach them.
    QVERIFY(pumpUntil([&] { return m_service->feedHeldReplies(0) == 0; }));
    // A last offer of bytes finds no taker, so the size of the part file checked below is final.
    QCOMPARE(m_service->feedHeldReplies(1000), 0);
    drainEvents();
    QCOMPARE(QFileInfo(targetOf(QStringLiteral("image/z/a.jpg")) + QStringLiteral(".part")).size(),
             qint64(100));
    // c was still waiting, and a part file appears only once a download runs.
    QVERIFY(!QFileInfo::exists(targetOf(QStringLiteral("image/z/c.jpg")) + QStringLiteral(".part")));
    if (signOut) {
        // Unbound: nothing is fetched any more.
        TaskProbe<MediaCacheService::PathResult> late = request(QStringLiteral("image/z/c.jpg"));
        QVERIFY(late.waitDone());
        // An unbound cache fails the request with an exception, unlike a request cut off by the
        // reset, which ends with std::nullopt.
        QVERIFY(late.failed());
    }
}

// The lists run in parallel, one position per file. Sizes are in MB against a capacity of 1 GB,
// 1,024 MB.
void MediaCacheServiceTest::prune_data() {
    QTest::addColumn<QList<qint64>>("sizesMb");
    QTest::addColumn<QList<int>>("ageDays");
    QTest::addColumn<QList<bool>>("referenced");
    QTest::addColumn<QList<bool>>("kept");

    // 20 MB in all, far below the capacity, so only the age decides. The limit lies between 6 and
    // 8 days.
    QTest::newRow("idle file of 8 days goes, 6 days stays")
        << QList<qint64>{10, 10} << QList<int>{8, 6} << QList<bool>{false, false} << QList<bool>{false, true};
    QTest::newRow("referenced files stay however old")
        << QList<qint64>{10} << QList<int>{30} << QList<bool>{true} << QList<bool>{true};
    // 1,700 MB in all. Without the file of 3 days it is 1,100, still above 1,024, so the one of 2
    // days goes as well, leaving the referenced 500.
    QTest::newRow("over capacity: least recently used unreferenced go, referenced stays")
        << QList<qint64>{600, 600, 500} << QList<int>{3, 2, 1} << QList<bool>{false, false, true}
        << QList<bool>{false, false, true};
    // The 1,500 MB file is the older one but referenced, so the 10 MB file goes although the total
    // stays above the capacity. Pruning has to end there and not go on looking for room.
    QTest::newRow("referenced file above capacity alone stays")
        << QList<qint64>{1500, 10} << QList<int>{5, 1} << QList<bool>{true, false}
        << QList<bool>{true, false};
    // 512 + 512 is 1,024: the capacity may be filled to the last byte.
    QTest::newRow("exactly the capacity evicts nothing")
        << QList<qint64>{512, 512} << QList<int>{2, 1} << QList<bool>{false, false}
        << QList<bool>{true, true};
    // 1,200 MB in all; dropping the oldest 300 leaves 900, so eviction stops there and the 800 MB
    // file stays.
    QTest::newRow("one eviction is enough")
        << QList<qint64>{300, 800, 100} << QList<int>{3, 2, 1} << QList<bool>{false, false, false}
        << QList<bool>{false, true, true};
}

// Writes the index entries directly through the DAO, so sizes and ages can be chosen freely, and
// then compares what the index and the disk hold after one run.
void MediaCacheServiceTest::prune() {
    QFETCH(QList<qint64>, sizesMb);
    QFETCH(QList<int>, ageDays);
    QFETCH(QList<bool>, referenced);
    QFETCH(QList<bool>, kept);
    runTask(m_cache->setCapacityGb(1));
    // Read from the manual clock that pruning uses too, so the ages are exact.
    const qint64 now = Clock::instance().nowMs();

    QStringList files;
    QStringList keys;
    for (int i = 0; i < sizesMb.size(); ++i) {
        const QString path = QStringLiteral("/image/prune/f%1.jpg").arg(i);
        MediaCacheEntry entry;
        entry.contentKey = MediaCacheContentKey::compute(kProvider, path, MessageType::image);
        entry.messageType = QStringLiteral("image");
        entry.remotePath = path;
        entry.providerKey = *kProvider;
        // targetOf() puts the leading slash back on, so it is taken off here.
        entry.localPath = targetOf(path.mid(1));
        // The last file has no file on disk: its entry goes without an error when it is picked.
        if (i + 1 < sizesMb.size() || sizesMb.size() == 1) {
            // One byte on disk while the entry claims megabytes: the capacity is worked out from
            // the sizes in the index, not from the files.
            writeFile(entry.localPath, QByteArray("x"));
        }
        entry.fileSize = sizesMb[i] * 1024 * 1024;
        // The cast comes before the product: 30 days are 2,592,000,000 ms, more than a 32-bit int
        // holds.
        entry.lastAccessAtMs = now - qint64(ageDays[i]) * 24 * 3600 * 1000;
        entry.createdAtMs = entry.lastAccessAtMs;
        runTask(dao().upsertEntry(entry));
        if (referenced[i]) {
            // A message that uses the file is what protects it. The number only has to differ
            // between the files.
            runTask(dao().replaceMessageRefs({entry.contentKey}, 100 + i, QStringLiteral("direct:7")));
        }
        files.append(entry.localPath);
        keys.append(entry.contentKey);
    }

    runTask(m_cache->prune());

    QStringList remaining;
    for (const MediaCacheEntry& entry : runTask(dao().listEntries())) {
        remaining.append(entry.contentKey);
    }
    for (int i = 0; i < keys.size(); ++i) {
        QCOMPARE(remaining.contains(keys[i]), kept[i]);
        if (!kept[i]) {
            // Entry and file go together. For the file never written this holds from the start,
            // and there the check is that its entry goes all the same.
            QVERIFY(!QFileInfo::exists(files[i]));
        }
    }
}

// Requests made while a run is going share a single further run, so a burst costs two runs at
// most, and whoever asked still gets a run that began after the request.
void MediaCacheServiceTest::pruneRequestsDuringARunGiveOneMoreRun() {
    LogCapture log;
    TaskProbe<void> first(m_cache->prune());
    TaskProbe<void> second(m_cache->prune());
    TaskProbe<void> third(m_cache->prune());
    QVERIFY(first.waitDone() && second.waitDone() && third.waitDone());
    QVERIFY(!first.failed() && !second.failed() && !third.failed());
    // The first call's run and one more for the second and third together.
    QCOMPARE(log.lines().filter(QStringLiteral("[MediaCache] prune done")).size(), 2);

    log.clear();
    // With nothing under way a request gives exactly one run, so no repeat was left pending from
    // the burst.
    runTask(m_cache->prune());
    QCOMPARE(log.lines().filter(QStringLiteral("[MediaCache] prune done")).size(), 1);
}

// Clearing a scope gives up the scope's claim on its files, not the files themselves. They go
// later by age or capacity, like others without a reference.
void MediaCacheServiceTest::clearScopeDropsTheScopesFigure() {
    const QString source = m_documents->filePath(QStringLiteral("sent.jpg"));
    writeFile(source, bytesOf(4096, 'g'));
    const QString path = QStringLiteral("/image/g/sent.jpg");
    runTask(m_cache->registerLocalCopy(source, kProvider, path, MediaCacheScope::group, MessageType::image));
    const QString target = targetOf(path.mid(1));
    QCOMPARE(m_cache->getLocalPathIfReady(kProvider, path, MediaCacheScope::group, MessageType::image),
             std::optional<QString>(target));
    QCOMPARE(readAll(target), bytesOf(4096, 'g'));
    // Registering the cache file itself copies nothing.
    runTask(m_cache->registerLocalCopy(target, kProvider, path, MediaCacheScope::direct, MessageType::image));
    QCOMPARE(m_cache->getLocalPathIfReady(kProvider, path, MediaCacheScope::direct, MessageType::image),
             std::optional<QString>(target));
    QCOMPARE(readAll(target), bytesOf(4096, 'g'));
    // The copy left no temporary file, and the second registration made no second copy.
    QVERIFY(QDir(QFileInfo(target).absolutePath()).entryList(QDir::Files).size() == 1);
    // Recorded in the index in the background.
    QVERIFY(pumpUntil([&] { return runTask(dao().listEntries()).size() == 1; }));
    const QString contentKey = MediaCacheContentKey::compute(kProvider, path, MessageType::image);
    // A scope's figure follows the messages that refer to a file, not the scope it was registered
    // in: the file was registered for both, yet only group is charged below.
    runTask(dao().replaceMessageRefs({contentKey}, 1, QStringLiteral("group:9")));

    QCOMPARE(runTask(m_cache->getUsedBytes(MediaCacheScope::group)), qint64(4096));
    QCOMPARE(runTask(m_cache->getUsedBytes(MediaCacheScope::direct)), qint64(0));
    QCOMPARE(runTask(m_cache->getUsedBytes()), qint64(4096));

    runTask(m_cache->clearScope(MediaCacheScope::group));
    QCOMPARE(runTask(m_cache->getUsedBytes(MediaCacheScope::group)), qint64(0));
    // Used today: the file stays on disk and in the total.
    QVERIFY(QFileInfo::exists(target));
    // The total without a scope counts what is on disk, so it does not drop with the reference.
    QCOMPARE(runTask(m_cache->getUsedBytes()), qint64(4096));
    QCOMPARE(m_cache->getState(kProvider, path, MediaCacheScope::group, MessageType::image).status,
             MediaDownloadStatus::ready);
    // The scope's own state was dropped. Ready now rests on the file that is still there, and such
    // a state has no token.
    QVERIFY(!m_cache->getState(kProvider, path, MediaCacheScope::group, MessageType::image).token);

    // A week later the unreferenced file goes with the next prune.
    m_clock->clock().advance(8LL * 24 * 3600 * 1000);
    // Eight days without use are past the age limit. clearScope() removed the reference that would
    // have kept the file however old.
    runTask(m_cache->prune());
    QVERIFY(!QFileInfo::exists(target));
    QCOMPARE(runTask(m_cache->getUsedBytes()), qint64(0));
}

// The capacity is kept between 1 and 10 GB on both ways: a stored value out of range is clamped
// when read, and setCapacityGb() clamps before it stores. Without a setting it is 5.
void MediaCacheServiceTest::capacityIsClamped() {
    QCOMPARE(m_cache->capacityGb(), 5);
    // Written past setCapacityGb(), as an out-of-range value found in the preferences would be: 0
    // reads as 1, and 25 reads as 10.
    runTask(SettingsService::instance().setValue(QStringLiteral("mediaCacheCapacityGB"), 0));
    QCOMPARE(m_cache->capacityGb(), 1);
    runTask(SettingsService::instance().setValue(QStringLiteral("mediaCacheCapacityGB"), 25));
    QCOMPARE(m_cache->capacityGb(), 10);
    runTask(m_cache->setCapacityGb(0));
    // Asks the settings and not the cache, whose getter would hide an unclamped value. The
    // fallback of -1 would show if nothing had been stored.
    QCOMPARE(SettingsService::instance().getValue<int>(QStringLiteral("mediaCacheCapacityGB"), -1), 1);
    runTask(m_cache->setCapacityGb(11));
    QCOMPARE(SettingsService::instance().getValue<int>(QStringLiteral("mediaCacheCapacityGB"), -1), 10);

    // wipeForUser of another user leaves the bound one alone; of the bound one, unbinds.
    const QString otherRoot = MediaCacheService::userRootDirFor(kUser + 7);
    // A user who was never bound here can still have files on disk, and wiping has to work from
    // the user's id alone.
    writeFile(QDir(otherRoot).filePath(QStringLiteral("content/image/x.jpg")), "x");
    runTask(m_cache->wipeForUser(kUser + 7));
    QVERIFY(!QFileInfo::exists(otherRoot));
    QCOMPARE(m_cache->boundUserId(), kUser);
    QVERIFY(QFileInfo::exists(MediaCacheService::userRootDirFor(kUser)));
    runTask(m_cache->wipeForUser(kUser));
    // Wiping the bound user also unbinds, so no later request can write into the directory just
    // removed.
    QCOMPARE(m_cache->boundUserId(), qint64(0));
    QVERIFY(!QFileInfo::exists(MediaCacheService::userRootDirFor(kUser)));
}

// The .moc include after this is needed because a class with Q_OBJECT is defined in a source file
// and not in a header.
PELORA_TEST_GUILESS_MAIN(MediaCacheServiceTest)
#include "media_cache_service_test.moc"
