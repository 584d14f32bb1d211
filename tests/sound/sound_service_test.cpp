// The sound rules with a recording player and a manual clock: the settings gates, the shared throttle,
// the volume, the ringtone's start and stop, and the rules for the local copies of the sound assets.

#include "main/test_registry.h"
#include "platform/preferences.h"
#include "services/sound_asset_cache.h"
#include "services/sound_service.h"
#include "settings/settings_service.h"
#include "support/in_memory_preferences.h"
#include "support/recording_sound_player.h"
#include "utils/async/manual_clock.h"

#include "support/event_pump.h"
#include "support/log_capture.h"
#include "support/run_task.h"

#include <QDateTime>
#include <QDir>
#include <QFile>
#include <QFileInfo>
#include <QSemaphore>
#include <QStandardPaths>
#include <QTemporaryDir>
#include <QTest>
#include <QThread>
#include <QThreadPool>

#include <memory>

// Checks the rules of SoundService and SoundAssetCache against fakes. QtTest runs init and cleanup
// around each test, giving it fresh in-memory preferences and settings. Service tests build a
// World, whose engine hands out players that record their calls in one shared log; they compare
// that log or count calls in it, and move the manual clock to get past the throttle. Cache tests
// work in a temporary folder and compare the copies with the bytes in the program's resources.
// Settings and preferences are shared by the whole process, so tests must not overlap.
class SoundServiceTest : public QObject {
    Q_OBJECT

private Q_SLOTS:
    void init();
    void cleanup();

    void messageSoundGates_data();
    void messageSoundGates();
    void throttle_data();
    void throttle();
    void volume_data();
    void volume();
    void messageSoundSequence();
    void messageFailuresStaySilent();

    void ringtoneStartsOnceAndStopsForGood();
    void ringtoneNeedsSystemNotifications();
    void stopBeforeAnyRingtoneDoesNothing();
    void stopWhileStartingKeepsSilence();
    void failedRingtoneStartIsLoggedAndRetried();

    void assetFileName_data();
    void assetFileName();
    void windowsPathForms_data();
    void windowsPathForms();
    void assetCopyWrittenInOwnFolder();
    void assetCopyReusedWhenIntact();
    void assetCopyReplacedWhenNotOurs_data();
    void assetCopyReplacedWhenNotOurs();
    void unknownAssetFails();

private:
    // One service over a fake engine, with copies in a temporary folder.
    struct World {
        // Declared first because the constructor derives the cache folder from it. Members are
        // destroyed in reverse order, so the folder is removed last.
        QTemporaryDir dir;
        std::shared_ptr<FakeSoundEngine> engine = std::make_shared<FakeSoundEngine>();
        std::shared_ptr<SoundAssetCache> assets;
        std::unique_ptr<SoundService> service;

        World()
            : assets(std::make_shared<SoundAssetCache>(dir.filePath(QStringLiteral("sounds")))) {
            service = std::make_unique<SoundService>(engine, assets);
        }
        // Hands out a copy, so a list taken earlier does not grow with later calls.
        QStringList log() const { return *engine->log; }
        // A line reads "player1: open ...", and the part after the first ": " is matched by its
        // beginning. So "play" counts the play calls of all players together, while the word
        // "playing" at the end of an open line does not match.
        int count(const QString& call) const {
            int n = 0;
            for (const QString& line : log()) {
                n += line.section(QStringLiteral(": "), 1).startsWith(call) ? 1 : 0;
            }
            return n;
        }
        // Only works out where the copy belongs; it neither creates the file nor checks that it
        // exists.
        QString copyOf(const char* asset) const {
            return assets->directory() + u'/' + SoundAssetCache::fileNameFor(QString::fromLatin1(asset));
        }
    };

    void setBool(const SettingDefinition& setting, bool value) {
        runTask(SettingsService::instance().setValue(setting.name(), value));
    }

    std::shared_ptr<InMemoryPreferences> m_prefs;
};

namespace {

// Reads the original from the resources built into the program. A missing asset gives empty bytes,
// not an error.
QByteArray assetBytes(const char* asset) {
    QFile file(QStringLiteral(":/") + QString::fromLatin1(asset));
    if (!file.open(QIODevice::ReadOnly)) {
        return {};
    }
    return file.readAll();
}

QByteArray fileBytes(const QString& path) {
    QFile file(path);
    return file.open(QIODevice::ReadOnly) ? file.readAll() : QByteArray();
}

} // namespace

void SoundServiceTest::init() {
    m_prefs = std::make_shared<InMemoryPreferences>();
    Preferences::setInstance(m_prefs);
    // The new store is already installed here; init comes last so that it runs over that store and
    // not over the one of the test before.
    SettingsService::instance().resetForTests();
    runTask(SettingsService::instance().init());
}

void SoundServiceTest::cleanup() {
    SettingsService::instance().resetForTests();
    Preferences::setInstance(nullptr);
}

// On screen, a direct message needs privateChat, and a group message needs both groupChat and
// groupSound. Each refusing row turns off one switch and leaves the others on, so the refusal can
// only come from that switch.
void SoundServiceTest::messageSoundGates_data() {
    QTest::addColumn<bool>("group");
    QTest::addColumn<bool>("active");
    QTest::addColumn<bool>("systemNotifications");
    QTest::addColumn<bool>("privateChat");
    QTest::addColumn<bool>("groupChat");
    QTest::addColumn<bool>("groupSound");
    QTest::addColumn<bool>("plays");

    // Rooms on screen follow their own switches, whatever "systemNotifications" says.
    QTest::newRow("direct, on screen, privateChat on, system off")
        << false << true << false << true << false << false << true;
    QTest::newRow("direct, on screen, privateChat off")
        << false << true << true << false << true << true << false;
    QTest::newRow("group, on screen, both on, system off")
        << true << true << false << false << true << true << true;
    QTest::newRow("group, on screen, group sound off")
        << true << true << true << true << true << false << false;
    QTest::newRow("group, on screen, groupChat off")
        << true << true << true << true << false << true << false;
    // Rooms elsewhere follow "systemNotifications" only.
    QTest::newRow("direct, elsewhere, system on, privateChat off")
        << false << false << true << false << false << false << true;
    QTest::newRow("direct, elsewhere, system off")
        << false << false << false << true << true << true << false;
    QTest::newRow("group, elsewhere, system on, group switches off")
        << true << false << true << true << false << false << true;
    QTest::newRow("group, elsewhere, system off") << true << false << false << true << true << true << false;
}

void SoundServiceTest::messageSoundGates() {
    QFETCH(bool, group);
    QFETCH(bool, active);
    QFETCH(bool, systemNotifications);
    QFETCH(bool, privateChat);
    QFETCH(bool, groupChat);
    QFETCH(bool, groupSound);
    QFETCH(bool, plays);

    // Installed before the World, so the service is both made and destroyed under the manual
    // clock.
    ScopedManualClock clock;
    World world;
    // The switches change after the service was made, so it has to read them when a sound is asked
    // for, not in its constructor.
    setBool(SettingKeys::systemNotifications, systemNotifications);
    setBool(SettingKeys::privateChat, privateChat);
    setBool(SettingKeys::groupChat, groupChat);
    setBool(SettingKeys::groupMessageSoundEnabled, groupSound);

    runTask(group ? world.service->playGroupMessage(active) : world.service->playFriendMessage(active));
    QCOMPARE(world.count(QStringLiteral("play")), plays ? 1 : 0);

    // A refused sound does not count for the throttle: the next permitted one plays at once.
    if (!plays) {
        // Removing the stored value brings back the default, which has to permit the sound. The
        // clock has not moved since the refusal, so a throttle started by the refused call would
        // swallow the sound below.
        runTask(SettingsService::instance().remove(SettingKeys::systemNotifications.name()));
        runTask(world.service->playFriendMessage(false));
        QCOMPARE(world.count(QStringLiteral("play")), 1);
    }
}

// The three columns run in parallel: entry i of atMs, kinds and played describes the same sound.
// Times count from the start of the row, not from the sound before.
void SoundServiceTest::throttle_data() {
    QTest::addColumn<QList<qint64>>("atMs");
    QTest::addColumn<QString>("kinds"); // f: direct message, g: group message
    QTest::addColumn<QList<bool>>("played");

    QTest::newRow("0, 300, 600, 900 ms")
        << QList<qint64>{0, 300, 600, 900} << QStringLiteral("ffff") << QList<bool>{true, false, true, false};
    QTest::newRow("direct then group 200 ms later")
        << QList<qint64>{0, 200} << QStringLiteral("fg") << QList<bool>{true, false};
    QTest::newRow("group then direct 200 ms later")
        << QList<qint64>{0, 200} << QStringLiteral("gf") << QList<bool>{true, false};
    // 499 ms is still too early and 500 ms is enough. The refused try at 499 must not restart the
    // wait, or the one at 500 would come only 1 ms after it.
    QTest::newRow("exactly 500 ms apart")
        << QList<qint64>{0, 499, 500} << QStringLiteral("fgg") << QList<bool>{true, false, true};
    // The sounds at 0, 501 and 1001 play. 999 is refused as only 498 ms after 501, while 1001 is
    // exactly 500 ms after it.
    QTest::newRow("a burst counts from the last sound that played")
        << QList<qint64>{0, 100, 200, 300, 400, 501, 999, 1001} << QStringLiteral("fgfgfgfg")
        << QList<bool>{true, false, false, false, false, true, false, true};
}

void SoundServiceTest::throttle() {
    QFETCH(QList<qint64>, atMs);
    QFETCH(QString, kinds);
    QFETCH(QList<bool>, played);

    ScopedManualClock clock;
    World world;
    qint64 now = 0;
    for (qsizetype i = 0; i < atMs.size(); ++i) {
        // The clock takes a step, the table holds points in time: for 0, 499 and 500 the steps are
        // 0, 499 and 1.
        clock->advance(atMs[i] - now);
        now = atMs[i];
        // The log keeps growing over the loop, so whether this sound played shows only in the
        // difference of the counts.
        const int before = world.count(QStringLiteral("play"));
        const bool group = kinds[i] == u'g';
        runTask(group ? world.service->playGroupMessage(false) : world.service->playFriendMessage(false));
        const bool didPlay = world.count(QStringLiteral("play")) > before;
        QVERIFY2(didPlay == played[i], qPrintable(QStringLiteral("sound %1 at %2 ms").arg(i).arg(atMs[i])));
        if (didPlay) {
            const char* asset = group ? SoundService::groupMessageAsset : SoundService::friendMessageAsset;
            // Both kinds go to player1, so only the path in the line tells which sound was opened.
            QVERIFY(world.log().contains(QStringLiteral("player1: open %1 paused").arg(world.copyOf(asset))));
        }
    }
}

// The setting is a fraction and the player takes a percentage: 0.37 becomes 37. Values outside 0
// to 1 are clamped, so 1.5 gives 100 and -0.2 gives 0. The text "0.2" is not converted to 20 but
// replaced by the default.
void SoundServiceTest::volume_data() {
    QTest::addColumn<QVariant>("stored");
    QTest::addColumn<QString>("expected");
    QTest::newRow("absent: full") << QVariant() << QStringLiteral("100");
    QTest::newRow("1.5: full") << QVariant(1.5) << QStringLiteral("100");
    QTest::newRow("-0.2: silent") << QVariant(-0.2) << QStringLiteral("0");
    QTest::newRow("0.37") << QVariant(0.37) << QStringLiteral("37");
    QTest::newRow("stored as text: default") << QVariant(QStringLiteral("0.2")) << QStringLiteral("100");
}

void SoundServiceTest::volume() {
    QFETCH(QVariant, stored);
    QFETCH(QString, expected);
    ScopedManualClock clock;
    World world;
    // An invalid QVariant stands for the row with no stored value, so nothing is written for it.
    if (stored.isValid()) {
        runTask(SettingsService::instance().setValue(SettingKeys::groupMessageSoundVolume.name(), stored));
    }
    // The same volume for the message player and the ringtone.
    runTask(world.service->playFriendMessage(false));
    // Players are numbered as they are made. The message sound comes first, so the ringtone's
    // player is player2.
    runTask(world.service->startCallRingtone());
    // contains on a string list compares whole lines, so an expected 10 would not be met by
    // "volume 100".
    QVERIFY(world.log().contains(QStringLiteral("player1: volume ") + expected));
    QVERIFY(world.log().contains(QStringLiteral("player2: volume ") + expected));
}

void SoundServiceTest::messageSoundSequence() {
    ScopedManualClock clock;
    World world;
    runTask(world.service->playFriendMessage(true));
    // 600 ms is past the 500 ms throttle that the two kinds share; without this step the group
    // sound would be refused.
    clock->advance(600);
    runTask(world.service->playGroupMessage(true));

    const QString friendCopy = world.copyOf(SoundService::friendMessageAsset);
    const QString groupCopy = world.copyOf(SoundService::groupMessageAsset);
    // One player for both message sounds; each sound replaces what it held and plays from the start.
    const QStringList expected{
        QStringLiteral("player1: volume 100"), QStringLiteral("player1: open ") + friendCopy + " paused",
        QStringLiteral("player1: seek 0"),     QStringLiteral("player1: play"),
        QStringLiteral("player1: volume 100"), QStringLiteral("player1: open ") + groupCopy + " paused",
        QStringLiteral("player1: seek 0"),     QStringLiteral("player1: play"),
    };
    QCOMPARE(world.log(), expected);
    QCOMPARE(world.engine->createdCount, 1);
    QCOMPARE(world.engine->initializeCount, 1);
    // The engine's slow first load ran once, on a worker.
    QCOMPARE(world.engine->preloadCount.load(), 1);
    // Means something only together with the count above: a thread that was never recorded would
    // differ from this one as well.
    QVERIFY(world.engine->preloadThread.load() != QThread::currentThread());
    QCOMPARE(fileBytes(friendCopy), assetBytes(SoundService::friendMessageAsset));
    QCOMPARE(fileBytes(groupCopy), assetBytes(SoundService::groupMessageAsset));
}

void SoundServiceTest::messageFailuresStaySilent() {
    ScopedManualClock clock;
    World world;
    LogCapture logs;

    // No player can be made: nothing reaches the caller, and the next sound tries again.
    world.engine->failCreations = 1;
    runTask(world.service->playFriendMessage(false));
    QCOMPARE(world.engine->createdCount, 0);
    // A full throttle interval, so the second sound may play whether or not the failed one
    // counted; this test does not settle which.
    clock->advance(500);
    runTask(world.service->playFriendMessage(false));
    QCOMPARE(world.count(QStringLiteral("play")), 1);

    // The player refuses the file: also swallowed.
    world.engine->lastPlayer->failNext(QStringLiteral("open"));
    clock->advance(500);
    runTask(world.service->playGroupMessage(false));
    // Still the one from before: the refused open ends the sequence before it gets to play.
    QCOMPARE(world.count(QStringLiteral("play")), 1);
    QVERIFY(logs.contains(QStringLiteral("[Sound] message sound failed: open refused")));
}

void SoundServiceTest::ringtoneStartsOnceAndStopsForGood() {
    ScopedManualClock clock;
    World world;
    const QString callCopy = world.copyOf(SoundService::callAsset);

    runTask(world.service->startCallRingtone());
    runTask(world.service->startCallRingtone());
    QVERIFY(world.service->isRinging());
    // The whole log is compared, so the second start must not add a single line. Looping is set
    // before the open because this open starts playing at once.
    QCOMPARE(world.log(),
             (QStringList{QStringLiteral("player1: loop single"), QStringLiteral("player1: volume 100"),
                          QStringLiteral("player1: open ") + callCopy + " playing"}));

    // Two starts that overlap also open it once.
    runTask(world.service->stopCallRingtone());
    // Later counts in this test start from here.
    world.engine->log->clear();
    // Both tasks are created before either is waited for, so the second start can arrive while the
    // first is still at work.
    TaskProbe<void> first(world.service->startCallRingtone());
    TaskProbe<void> second(world.service->startCallRingtone());
    QVERIFY(first.waitDone() && second.waitDone());
    QCOMPARE(world.count(QStringLiteral("open")), 1);

    runTask(world.service->stopCallRingtone());
    QVERIFY(!world.service->isRinging());
    // The tail of the log: the sound is stopped first and looping is switched off after it.
    QCOMPARE(world.log().mid(world.log().size() - 2),
             (QStringList{QStringLiteral("player1: stop"), QStringLiteral("player1: loop none")}));

    // Stopped, it starts again; the ringtone has its own player beside the message player.
    runTask(world.service->playFriendMessage(false));
    runTask(world.service->startCallRingtone());
    QVERIFY(world.service->isRinging());
    // One open from the overlapping starts, one from the message sound and one from this restart,
    // counted since the log was cleared.
    QCOMPARE(world.count(QStringLiteral("open")), 3);
    // The ringtone's player is kept across stops and used again; the second one belongs to the
    // message sound.
    QCOMPARE(world.engine->createdCount, 2);
}

void SoundServiceTest::ringtoneNeedsSystemNotifications() {
    ScopedManualClock clock;
    World world;
    setBool(SettingKeys::systemNotifications, false);
    runTask(world.service->startCallRingtone());
    QVERIFY(!world.service->isRinging());
    // The setting is checked before a player is made, so a muted client does not touch the audio
    // engine.
    QCOMPARE(world.engine->createdCount, 0);
    QVERIFY(world.log().isEmpty());
}

void SoundServiceTest::stopBeforeAnyRingtoneDoesNothing() {
    ScopedManualClock clock;
    World world;
    runTask(world.service->stopCallRingtone());
    // Stopping must not make a player just to have something to stop.
    QCOMPARE(world.engine->createdCount, 0);
    QVERIFY(world.log().isEmpty());
    QVERIFY(!world.service->isRinging());
}

// The call ends while the ringtone is still being prepared (its sound file is copied on a worker): the
// ringtone must not start after the stop.
void SoundServiceTest::stopWhileStartingKeepsSilence() {
    ScopedManualClock clock;
    World world;
    // Hold the worker pool so the copy cannot finish before the stop.
    QThreadPool* pool = QThreadPool::globalInstance();
    // The global pool belongs to the whole process, so its size is kept here and put back below.
    const int threads = pool->maxThreadCount();
    pool->setMaxThreadCount(1);
    QSemaphore gate;
    // Takes up the only thread until the gate opens; the copy has to queue behind it.
    pool->start([&gate] { gate.acquire(); });

    TaskProbe<void> start(world.service->startCallRingtone());
    // Lets the start run as far as it can, up to its wait for the worker.
    drainEvents();
    // Results are only noted here and checked after the pool is restored. QVERIFY returns from the
    // function when it fails, which would leave the worker waiting on a semaphore that is gone and
    // the pool at one thread.
    const bool heldBack = !start.isDone();
    runTask(world.service->stopCallRingtone());
    // Has to come before the wait below, since the start cannot finish while the worker is held.
    gate.release();
    const bool finished = start.waitDone();
    // The blocking task uses the local gate, so it must have finished before this function
    // returns.
    pool->waitForDone();
    pool->setMaxThreadCount(threads);
    QVERIFY(heldBack);
    QVERIFY(finished);
    QVERIFY(!world.service->isRinging());
    QCOMPARE(world.count(QStringLiteral("open")), 0);

    // The next call rings as usual.
    runTask(world.service->startCallRingtone());
    // The stop cancels only the start that was under way; it does not silence later calls.
    QVERIFY(world.service->isRinging());
    QCOMPARE(world.count(QStringLiteral("open")), 1);
}

void SoundServiceTest::failedRingtoneStartIsLoggedAndRetried() {
    ScopedManualClock clock;
    World world;
    LogCapture logs;
    world.engine->failCreations = 1;
    runTask(world.service->startCallRingtone());
    QVERIFY(!world.service->isRinging());
    QVERIFY(logs.contains(QStringLiteral("[Sound] startCallRingtone failed: no audio device")));

    // After a failure the service must not count as ringing, or this second start would be ignored
    // like a repeated one.
    runTask(world.service->startCallRingtone());
    QVERIFY(world.service->isRinging());

    world.engine->lastPlayer->failNext(QStringLiteral("stop"));
    runTask(world.service->stopCallRingtone());
    QVERIFY(logs.contains(QStringLiteral("[Sound] stopCallRingtone failed: stop refused")));
    // The ringing state is cleared even though the player refused to stop.
    QVERIFY(!world.service->isRinging());
}

// Each character outside the kept set becomes one underscore, and a fixed prefix goes in front. In
// the third row the space, the backslash, the colon and the accented letter give four underscores.
// In the last row the dots stay but the slashes go, so the result is a single file name and not a
// path.
void SoundServiceTest::assetFileName_data() {
    QTest::addColumn<QString>("asset");
    QTest::addColumn<QString>("fileName");
    QTest::newRow("slashes") << QStringLiteral("assets/media/call.mp3")
                             << QStringLiteral("brindle_assets_media_call.mp3");
    QTest::newRow("kept: letters, digits, dot, underscore, dash")
        << QStringLiteral("A-z_09.mp3") << QStringLiteral("brindle_A-z_09.mp3");
    QTest::newRow("others: space, backslash, colon, non-ASCII")
        << QStringLiteral("a b\\c:d\u00e9.mp3") << QStringLiteral("brindle_a_b_c_d_.mp3");
    QTest::newRow("no way out of the folder")
        << QStringLiteral("../../x") << QStringLiteral("brindle_.._.._x");
}

void SoundServiceTest::assetFileName() {
    QFETCH(QString, asset);
    QFETCH(QString, fileName);
    QCOMPARE(SoundAssetCache::fileNameFor(asset), fileName);
}

void SoundServiceTest::windowsPathForms_data() {
    QTest::addColumn<QString>("path");
    QTest::addColumn<QString>("normalized");
    QTest::newRow("network, extended") << QStringLiteral(" \\\\?\\UNC\\server\\share/sounds/a.mp3 ")
                                       << QStringLiteral("\\\\server\\share\\sounds\\a.mp3");
    QTest::newRow("drive, extended") << QStringLiteral("\\\\?\\C:\\Users/me/a.mp3")
                                     << QStringLiteral("C:\\Users\\me\\a.mp3");
    QTest::newRow("drive, plain: unchanged")
        << QStringLiteral("C:/Users/me/a.mp3") << QStringLiteral("C:/Users/me/a.mp3");
    QTest::newRow("unix: trimmed only")
        << QStringLiteral("  /home/me/a b.mp3\n") << QStringLiteral("/home/me/a b.mp3");
}

void SoundServiceTest::windowsPathForms() {
    QFETCH(QString, path);
    QFETCH(QString, normalized);
    QCOMPARE(SoundAssetCache::normalizeWindowsPath(path), normalized);
}

void SoundServiceTest::assetCopyWrittenInOwnFolder() {
    QTemporaryDir dir;
    // Neither of the two levels exists yet, so resolve has to create the whole path.
    const QString folder = dir.filePath(QStringLiteral("cache/sounds"));
    SoundAssetCache cache(folder);
    const QString path = runTask(cache.resolve(QString::fromLatin1(SoundService::callAsset)));
    QCOMPARE(path, folder + QStringLiteral("/brindle_assets_media_call.mp3"));
    QCOMPARE(fileBytes(path), assetBytes(SoundService::callAsset));
    // Backs up the comparison above: both helpers return empty bytes for a file they cannot open,
    // and empty would equal empty.
    QVERIFY(!assetBytes(SoundService::callAsset).isEmpty());
    // Masks out all but the read and write bits of group and others; nothing may be left, so the
    // copy is private to its owner.
    QCOMPARE(QFileInfo(path).permissions() & (QFileDevice::ReadOther | QFileDevice::WriteOther |
                                              QFileDevice::ReadGroup | QFileDevice::WriteGroup),
             QFileDevice::Permissions());
    // For the folder only the bits of others are checked, not those of the group.
    QCOMPARE(QFileInfo(folder).permissions() & (QFileDevice::ReadOther | QFileDevice::WriteOther),
             QFileDevice::Permissions());

    // The default folder is the application's own cache, not the shared temporary folder.
    QVERIFY(SoundAssetCache::defaultDirectory().startsWith(
        QStandardPaths::writableLocation(QStandardPaths::CacheLocation)));
}

void SoundServiceTest::assetCopyReusedWhenIntact() {
    QTemporaryDir dir;
    const QString asset = QString::fromLatin1(SoundService::friendMessageAsset);
    // Called directly, without a cache object, so no path is remembered and the cache below has to
    // judge the file on disk.
    const QString path = SoundAssetCache::materialize(dir.path(), asset);
    // The modification time is the witness: rewriting the copy would move it to the present, three
    // days away from this value.
    const QDateTime old = QDateTime::currentDateTimeUtc().addDays(-3);
    {
        QFile file(path);
        // ReadWrite keeps the content. WriteOnly would empty the file, and the copy would no
        // longer be intact.
        QVERIFY(file.open(QIODevice::ReadWrite));
        QVERIFY(file.setFileTime(old, QFileDevice::FileModificationTime));
    }
    // A fresh cache (the next start of the program) finds the intact copy and leaves it alone.
    SoundAssetCache cache(dir.path());
    QCOMPARE(runTask(cache.resolve(asset)), path);
    // Compared in whole seconds, since a file system may store times more coarsely than QDateTime
    // does.
    QCOMPARE(QFileInfo(path).lastModified().toUTC().toSecsSinceEpoch(), old.toSecsSinceEpoch());
    // Once known, the path comes from memory even if the file went away meanwhile.
    QVERIFY(QFile::remove(path));
    QCOMPARE(runTask(cache.resolve(asset)), path);
}

void SoundServiceTest::assetCopyReplacedWhenNotOurs_data() {
    QTest::addColumn<QString>("kind");
    QTest::newRow("other bytes of the same size") << QStringLiteral("same-size");
    QTest::newRow("a half-written copy") << QStringLiteral("truncated");
    QTest::newRow("an empty file") << QStringLiteral("empty");
    QTest::newRow("a link to someone else's file") << QStringLiteral("link");
    QTest::newRow("a dangling link") << QStringLiteral("dangling");
}

void SoundServiceTest::assetCopyReplacedWhenNotOurs() {
    QFETCH(QString, kind);
    QTemporaryDir dir;
    const QString asset = QString::fromLatin1(SoundService::groupMessageAsset);
    const QByteArray bytes = assetBytes(SoundService::groupMessageAsset);
    const QString path = dir.filePath(SoundAssetCache::fileNameFor(asset));
    const QString victim = dir.filePath(QStringLiteral("victim.txt"));
    const QByteArray victimBytes("not yours to overwrite");

    // Creates the file or empties an existing one, and returns false if it cannot be opened or not
    // all bytes are taken.
    auto write = [](const QString& where, const QByteArray& content) {
        QFile file(where);
        return file.open(QIODevice::WriteOnly) && file.write(content) == content.size();
    };
    if (kind == QStringLiteral("same-size")) {
        QByteArray other = bytes;
        // XOR with a value other than zero is sure to change the byte, and the length stays the
        // same, so a check of the size alone would accept this file.
        other[other.size() / 2] = char(other[other.size() / 2] ^ 0x5a);
        QVERIFY(write(path, other));
    } else if (kind == QStringLiteral("truncated")) {
        QVERIFY(write(path, bytes.left(bytes.size() / 2)));
    } else if (kind == QStringLiteral("empty")) {
        QVERIFY(write(path, QByteArray()));
    } else if (kind == QStringLiteral("link")) {
        QVERIFY(write(victim, victimBytes));
        // The link sits where the copy belongs and points at the victim, so writing to that path
        // without care would overwrite the victim.
        QVERIFY(QFile::link(victim, path));
    } else {
        // The target was never created. QFile::exists follows links and would report nothing at
        // this path, although the link itself is there.
        QVERIFY(QFile::link(dir.filePath(QStringLiteral("missing")), path));
    }

    SoundAssetCache cache(dir.path());
    QCOMPARE(runTask(cache.resolve(asset)), path);
    // The link has to be replaced by a regular file, not written through.
    QVERIFY(!QFileInfo(path).isSymLink());
    QCOMPARE(fileBytes(path), bytes);
    if (kind == QStringLiteral("link")) {
        QCOMPARE(fileBytes(victim), victimBytes);
    }
    if (kind == QStringLiteral("dangling")) {
        // Writing through the dangling link would have created its target.
        QVERIFY(!QFile::exists(dir.filePath(QStringLiteral("missing"))));
    }
}

void SoundServiceTest::unknownAssetFails() {
    QTemporaryDir dir;
    SoundAssetCache cache(dir.path());
    TaskProbe<QString> probe(cache.resolve(QStringLiteral("assets/media/none.mp3")));
    QVERIFY(probe.waitDone());
    QVERIFY(probe.failed());
    QVERIFY(probe.errorText().contains(QStringLiteral("no such asset")));
    // A failed resolve must not leave a file behind, not even an empty one, under the name the
    // copy would have had.
    QVERIFY(
        !QFile::exists(dir.filePath(SoundAssetCache::fileNameFor(QStringLiteral("assets/media/none.mp3")))));
}

PELORA_TEST_GUILESS_MAIN(SoundServiceTest)
#include "sound_service_test.moc"
