#pragma once

#include "platform/sound_player.h"

#include <QString>
#include <QStringList>
#include <QThread>

#include <atomic>
#include <memory>

// A player that plays nothing and writes down every call, for tests. Each line is "<name>: <call>", e.g.
// "player1: open /x/a.mp3 paused", "player1: volume 37", "player1: loop single".
class RecordingSoundPlayer final : public SoundPlayer {
public:
    RecordingSoundPlayer(QString name, std::shared_ptr<QStringList> log)
        : m_name(std::move(name))
        , m_log(std::move(log)) {}

    // The next call of this name ("open", "play", ...) throws once.
    void failNext(const QString& call) { m_failNext = call; }

    void setVolume(double volume) override;
    void setPlaylistMode(PlaylistMode mode) override;
    void open(const QString& filePath, bool play) override;
    void seekToStart() override;
    void play() override;
    void stop() override;

private:
    void record(const QString& call, const QString& detail = QString());

    QString m_name;
    std::shared_ptr<QStringList> m_log;
    QString m_failNext;
};

// Makes RecordingSoundPlayers named "player1", "player2", ... that share one log.
class FakeSoundEngine final : public SoundEngine {
public:
    void preload() override;
    void ensureInitialized() override;
    std::unique_ptr<SoundPlayer> createPlayer() override;

    std::shared_ptr<QStringList> log = std::make_shared<QStringList>();
    // Where and how often preload ran.
    std::atomic<int> preloadCount = 0;
    std::atomic<QThread*> preloadThread = nullptr;
    int initializeCount = 0;
    int createdCount = 0;
    // Makes the next player creations fail (each failure counts one down).
    int failCreations = 0;
    // The last player made, to arm failNext on it; owned by whoever asked for it.
    RecordingSoundPlayer* lastPlayer = nullptr;
};
