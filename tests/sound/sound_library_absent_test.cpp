// Without libmpv on the machine the client goes on: the engine reports the library as not available, and a
// message sound stays silent with one line in the log.

#include "main/test_registry.h"
#include "platform/mpv_library.h"
#include "platform/mpv_sound_player.h"
#include "platform/preferences.h"
#include "services/sound_asset_cache.h"
#include "services/sound_service.h"
#include "settings/settings_service.h"
#include "support/in_memory_preferences.h"
#include "support/log_capture.h"
#include "support/run_task.h"
#include "utils/async/manual_clock.h"

#include <QTemporaryDir>
#include <QTest>

#include <memory>

// Replaces the file names the media library is loaded by with a single one that should not exist
// on any machine, then watches the failure travel upwards. initTestCase does this before either
// test makes an engine. The first test meets the error at the engine itself, the second through
// SoundService, with settings held in memory.
class SoundLibraryAbsentTest : public QObject {
    Q_OBJECT
private Q_SLOTS:
    void initTestCase();
    void engineSaysTheLibraryIsNotAvailable();
    void messageSoundStaysSilentAndTheCallerGoesOn();
};

void SoundLibraryAbsentTest::initTestCase() {
    MpvLibrary::setFileNames({QStringLiteral("libpelora-absent-engine.so.9")});
}

void SoundLibraryAbsentTest::engineSaysTheLibraryIsNotAvailable() {
    MpvSoundEngine engine(QStringLiteral("null"));
    // Stays empty if nothing is thrown, so the prefix check below fails in that case too.
    QString error;
    try {
        engine.ensureInitialized();
    } catch (const MediaLibraryUnavailable& e) {
        error = QString::fromUtf8(e.what());
    }
    QVERIFY2(error.startsWith(QStringLiteral("libmpv is not available: ")), qPrintable(error));
    // The failure is remembered, not retried on every sound.
    QVERIFY_THROWS_EXCEPTION(MediaLibraryUnavailable, engine.createPlayer());
}

void SoundLibraryAbsentTest::messageSoundStaysSilentAndTheCallerGoesOn() {
    auto prefs = std::make_shared<InMemoryPreferences>();
    // The store goes in before the settings are initialised, so that init runs over it and not
    // over a real one.
    Preferences::setInstance(prefs);
    SettingsService::instance().resetForTests();
    runTask(SettingsService::instance().init());
    ScopedManualClock clock;
    QTemporaryDir dir;
    LogCapture logs;
    SoundService service(std::make_shared<MpvSoundEngine>(QStringLiteral("null")),
                         std::make_shared<SoundAssetCache>(dir.filePath(QStringLiteral("sounds"))));
    // The room is not on screen here, so only the system notifications setting decides; its
    // default has to permit the sound, or the library would not be needed and nothing logged.
    runTask(service.playFriendMessage(false));
    QVERIFY(logs.contains(QStringLiteral("[Sound] message sound failed: libmpv is not available")));
    SettingsService::instance().resetForTests();
    Preferences::setInstance(nullptr);
}

PELORA_TEST_GUILESS_MAIN(SoundLibraryAbsentTest)
#include "sound_library_absent_test.moc"
