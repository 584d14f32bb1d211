#pragma once

#include <QString>

#include <memory>

// One audio player of the media engine: plays one file at a time. Every operation throws
// std::runtime_error when the engine refuses it.
class SoundPlayer {
public:
    // How the player's one-item playlist repeats: `none` plays it once, `single` loops it until stopped.
    enum class PlaylistMode { none, single };

    virtual ~SoundPlayer() = default;

    // 0 (silent) .. 100 (full).
    virtual void setVolume(double volume) = 0;
    virtual void setPlaylistMode(PlaylistMode mode) = 0;
    // Replaces whatever the player held by `filePath`; starts playing at once only when `play` is set.
    virtual void open(const QString& filePath, bool play) = 0;
    virtual void seekToStart() = 0;
    virtual void play() = 0;
    virtual void stop() = 0;
};

// The media engine that makes players. Real: libmpv (MpvSoundEngine); tests: FakeSoundEngine.
class SoundEngine {
public:
    virtual ~SoundEngine() = default;

    // Loads what the engine needs, on any thread, so the slow first load stays off the UI thread. Never
    // throws: a failure is kept and reported by ensureInitialized.
    virtual void preload() {}
    // Prepares the engine for players; safe to call again. Throws when the engine cannot run.
    virtual void ensureInitialized() = 0;
    // A new player; throws when the engine cannot make one.
    virtual std::unique_ptr<SoundPlayer> createPlayer() = 0;
};
