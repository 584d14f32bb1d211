#pragma once

#include "platform/audio_engine.h"

struct mpv_handle;
struct MpvLibrary;

// An AudioEngine on its own libmpv instance without video ("vo" null). `audioOutput` is mpv's "ao" (empty:
// mpv's choice; "null" in tests). libmpv's events are drained on the owner's thread.
class MpvAudioEngine final : public AudioEngine {
    Q_OBJECT
public:
    // Throws MediaLibraryUnavailable when libmpv is missing and std::runtime_error when it cannot start.
    explicit MpvAudioEngine(const QString& audioOutput = QString(), QObject* parent = nullptr);
    ~MpvAudioEngine() override;

    void open(const QString& source, bool play) override;
    void togglePlay() override;
    void seek(qint64 positionMs) override;

private Q_SLOTS:
    void drainEvents();

private:
    void setPause(bool pause);
    void report();

    const MpvLibrary* m_lib;
    mpv_handle* m_mpv = nullptr;
    bool m_loaded = false;
    bool m_paused = true;
    bool m_ended = false;
    bool m_playing = false;
};
