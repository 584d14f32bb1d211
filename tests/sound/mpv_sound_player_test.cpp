// The libmpv player for real, with the "null" audio output: it plays the shipped sounds to their end,
// loops one when asked, stops, and reports a file it cannot play.

#include "main/test_registry.h"
#include "platform/mpv_sound_player.h"
#include "services/sound_asset_cache.h"
#include "services/sound_service.h"

#include "support/event_pump.h"
#include "support/run_task.h"

#include <QFile>
#include <QSignalSpy>
#include <QTemporaryDir>
#include <QTest>

#include <memory>

// Drives the real player through its signals: each test gets a player from makePlayer, spies on
// playbackEnded and, where it matters, fileLoaded, then gives commands and pumps events until a
// signal arrives or ten seconds pass. initTestCase has to be the first to make a player, because
// it checks that the library is not mapped before that. The shipped sounds come through
// SoundAssetCache, which copies them into m_dir, the folder the failing rows also use.
class MpvSoundPlayerTest : public QObject {
    Q_OBJECT

private Q_SLOTS:
    void initTestCase();
    void playsShippedAssetsToTheEnd_data();
    void playsShippedAssetsToTheEnd();
    void singleModeLoopsUntilStopped();
    void unplayableFileIsReported_data();
    void unplayableFileIsReported();

private:
    // The engine is local and ends with this function, so the player has to work without it. The
    // tests need the concrete class for its signals; the cast is unchecked and holds only while
    // createPlayer returns an MpvSoundPlayer.
    std::unique_ptr<MpvSoundPlayer> makePlayer() {
        MpvSoundEngine engine(QStringLiteral("null"));
        engine.ensureInitialized();
        std::unique_ptr<SoundPlayer> player = engine.createPlayer();
        return std::unique_ptr<MpvSoundPlayer>(static_cast<MpvSoundPlayer*>(player.release()));
    }

    QTemporaryDir m_dir;
};

namespace {

// Looks for the name in the process's own memory map, which Linux lists as text. A map that cannot
// be opened counts as not mapped.
bool libmpvMapped() {
    QFile maps(QStringLiteral("/proc/self/maps"));
    return maps.open(QIODevice::ReadOnly) && maps.readAll().contains("libmpv");
}

} // namespace

void MpvSoundPlayerTest::initTestCase() {
    QVERIFY(m_dir.isValid());
    // The process starts without libmpv; the first player loads it.
    QVERIFY(!libmpvMapped());
    // The returned player is destroyed at the end of this statement, so the check below also shows
    // that the library stays mapped without a player.
    makePlayer();
    QVERIFY(libmpvMapped());
}

void MpvSoundPlayerTest::playsShippedAssetsToTheEnd_data() {
    QTest::addColumn<QString>("asset");
    QTest::newRow("direct message") << QString::fromLatin1(SoundService::friendMessageAsset);
    QTest::newRow("group message") << QString::fromLatin1(SoundService::groupMessageAsset);
    QTest::newRow("ringtone") << QString::fromLatin1(SoundService::callAsset);
}

void MpvSoundPlayerTest::playsShippedAssetsToTheEnd() {
    QFETCH(QString, asset);
    SoundAssetCache cache(m_dir.path());
    const QString path = runTask(cache.resolve(asset));

    std::unique_ptr<MpvSoundPlayer> player = makePlayer();
    QSignalSpy loaded(player.get(), &MpvSoundPlayer::fileLoaded);
    QSignalSpy ended(player.get(), &MpvSoundPlayer::playbackEnded);
    // The message sound's sequence: open without playing, back to the start, play.
    player->setVolume(40);
    player->open(path, false);
    player->seekToStart();
    player->play();

    // The limit covers loading plus the whole playing time, so a longer asset may need a larger
    // one.
    QVERIFY(pumpUntil([&] { return !ended.isEmpty(); }, 10000));
    // Exactly one of each signal: the seek before play must neither load the file again nor end it
    // early.
    QCOMPARE(loaded.size(), 1);
    QCOMPARE(ended.size(), 1);
    QCOMPARE(ended[0][0].value<MpvSoundPlayer::EndReason>(), MpvSoundPlayer::EndReason::endOfFile);
    QCOMPARE(ended[0][1].toString(), QString());
}

void MpvSoundPlayerTest::singleModeLoopsUntilStopped() {
    SoundAssetCache cache(m_dir.path());
    // The shortest sound (about 0.3 s), so a loop shows within a second.
    const QString path = runTask(cache.resolve(QString::fromLatin1(SoundService::friendMessageAsset)));

    std::unique_ptr<MpvSoundPlayer> player = makePlayer();
    QSignalSpy loaded(player.get(), &MpvSoundPlayer::fileLoaded);
    QSignalSpy ended(player.get(), &MpvSoundPlayer::playbackEnded);
    player->setPlaylistMode(SoundPlayer::PlaylistMode::single);
    player->setVolume(100);
    player->open(path, true);
    QVERIFY(pumpUntil([&] { return !loaded.isEmpty(); }, 10000));
    // At about 0.3 s a pass, 1.2 s leaves room for some four passes, so a player that does not
    // loop would have reported its end by now.
    pumpFor(1200);
    QVERIFY2(ended.isEmpty(), "a looping sound must not end by itself");

    // Stop comes before the mode change: with looping off first, the sound could reach its own end
    // and report endOfFile instead of stopped.
    player->stop();
    player->setPlaylistMode(SoundPlayer::PlaylistMode::none);
    QVERIFY(pumpUntil([&] { return !ended.isEmpty(); }, 10000));
    QCOMPARE(ended[0][0].value<MpvSoundPlayer::EndReason>(), MpvSoundPlayer::EndReason::stopped);

    // Back to playing once: the same player now reaches the end of the file.
    ended.clear();
    // The spy had to be emptied first, or the wait below would return at once on the earlier
    // stopped entry.
    player->open(path, true);
    QVERIFY(pumpUntil([&] { return !ended.isEmpty(); }, 10000));
    QCOMPARE(ended[0][0].value<MpvSoundPlayer::EndReason>(), MpvSoundPlayer::EndReason::endOfFile);
}

void MpvSoundPlayerTest::unplayableFileIsReported_data() {
    QTest::addColumn<QString>("fileName");
    QTest::addColumn<QByteArray>("content");
    // Empty content tells the test to write no file, so this row opens a path that does not exist.
    QTest::newRow("missing file") << QStringLiteral("missing.mp3") << QByteArray();
    QTest::newRow("not a sound") << QStringLiteral("zeros.mp3") << QByteArray(64, '\0');
}

void MpvSoundPlayerTest::unplayableFileIsReported() {
    QFETCH(QString, fileName);
    QFETCH(QByteArray, content);
    const QString path = m_dir.filePath(fileName);
    // The file object closes at the end of this block, which flushes the bytes before the player
    // opens the path.
    if (!content.isEmpty()) {
        QFile file(path);
        QVERIFY(file.open(QIODevice::WriteOnly));
        QCOMPARE(file.write(content), content.size());
    }

    std::unique_ptr<MpvSoundPlayer> player = makePlayer();
    QSignalSpy ended(player.get(), &MpvSoundPlayer::playbackEnded);
    player->open(path, true);
    QVERIFY(pumpUntil([&] { return !ended.isEmpty(); }, 10000));
    QCOMPARE(ended[0][0].value<MpvSoundPlayer::EndReason>(), MpvSoundPlayer::EndReason::failed);
    QVERIFY(!ended[0][1].toString().isEmpty());
}

PELORA_TEST_GUILESS_MAIN(MpvSoundPlayerTest)
#include "mpv_sound_player_test.moc"
