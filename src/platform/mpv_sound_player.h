#pragma once

#include "platform/sound_player.h"

#include <QObject>
#include <QString>

#include <memory>

struct mpv_handle;
struct MpvLibrary;

// A SoundPlayer on its own libmpv instance, audio only ("vo" null). libmpv plays on its own threads; its
// events are drained on the thread that owns this object and come out as signals.
class MpvSoundPlayer final : public QObject, public SoundPlayer {
    Q_OBJECT

public:
    // How a file stopped playing.
    enum class EndReason { endOfFile, stopped, failed, other };
    Q_ENUM(EndReason)

    // `audioOutput` is the mpv "ao" option; empty keeps mpv's own choice. Throws MediaLibraryUnavailable
    // when libmpv cannot be loaded, and another error when it cannot start (mpv_create gives null while
    // LC_NUMERIC is not "C").
    explicit MpvSoundPlayer(const QString& audioOutput = QString(), QObject* parent = nullptr);
    ~MpvSoundPlayer() override;

    void setVolume(double volume) override;
    void setPlaylistMode(PlaylistMode mode) override;
    void open(const QString& filePath, bool play) override;
    void seekToStart() override;
    void play() override;
    void stop() override;

Q_SIGNALS:
    void fileLoaded();
    // `error` is the engine's text for a failed file, empty otherwise.
    void playbackEnded(MpvSoundPlayer::EndReason reason, const QString& error);

private Q_SLOTS:
    void drainEvents();

private:
    void check(int status, const char* what) const;

    const MpvLibrary* m_lib;
    mpv_handle* m_mpv = nullptr;
};

// Makes MpvSoundPlayers. Initialising puts LC_NUMERIC back to "C", which libmpv needs and which creating
// the application undoes; it therefore needs the application object to exist.
class MpvSoundEngine final : public SoundEngine {
public:
    explicit MpvSoundEngine(QString audioOutput = QString())
        : m_audioOutput(std::move(audioOutput)) {}

    void preload() override;
    void ensureInitialized() override;
    std::unique_ptr<SoundPlayer> createPlayer() override;

private:
    QString m_audioOutput;
};
