/*
 * Sound fakes that turn playback calls into lines of text. Each player method goes through
 * record(), which either throws an armed failure or appends to the log that the engine shares
 * among its players, so the order of calls across players can be checked.
 */
#include "support/recording_sound_player.h"

#include <stdexcept>

void RecordingSoundPlayer::record(const QString& call, const QString& detail) {
    if (!m_failNext.isEmpty() && m_failNext == call) {
        // Cleared first, so the failure strikes once; the refused call is not logged.
        m_failNext.clear();
        throw std::runtime_error(call.toStdString() + " refused");
    }
    // An empty detail adds no trailing space: "player1: play", but "player1: seek 0".
    m_log->append(m_name + QStringLiteral(": ") + call + (detail.isEmpty() ? QString() : u' ' + detail));
}

void RecordingSoundPlayer::setVolume(double volume) {
    record(QStringLiteral("volume"), QString::number(volume));
}

void RecordingSoundPlayer::setPlaylistMode(PlaylistMode mode) {
    record(QStringLiteral("loop"),
           mode == PlaylistMode::single ? QStringLiteral("single") : QStringLiteral("none"));
}

void RecordingSoundPlayer::open(const QString& filePath, bool play) {
    record(QStringLiteral("open"),
           filePath + (play ? QStringLiteral(" playing") : QStringLiteral(" paused")));
}

void RecordingSoundPlayer::seekToStart() {
    record(QStringLiteral("seek"), QStringLiteral("0"));
}

void RecordingSoundPlayer::play() {
    record(QStringLiteral("play"));
}

void RecordingSoundPlayer::stop() {
    record(QStringLiteral("stop"));
}

void FakeSoundEngine::preload() {
    ++preloadCount;
    preloadThread = QThread::currentThread();
}

void FakeSoundEngine::ensureInitialized() {
    ++initializeCount;
}

std::unique_ptr<SoundPlayer> FakeSoundEngine::createPlayer() {
    if (failCreations > 0) {
        // A failed creation uses up no number: with failCreations at 1, the first call throws and
        // the second makes "player1".
        --failCreations;
        throw std::runtime_error("no audio device");
    }
    ++createdCount;
    auto player = std::make_unique<RecordingSoundPlayer>(QStringLiteral("player%1").arg(createdCount), log);
    // Valid only as long as the caller keeps the returned player.
    lastPlayer = player.get();
    return player;
}
