#pragma once

#include "platform/audio_engine.h"
#include "platform/video_engine.h"

#include <QList>
#include <QPointer>
#include <QString>
#include <QWidget>

#include <memory>
#include <optional>

// What each kind of fake video engine does when asked to open: plays, fails, or cannot be made at all.
// Installed as the process-wide maker while it lives.
class FakeVideoEngines {
public:
    enum class Outcome { plays, fails, unavailable, silent };

    struct Made {
        VideoEngine::Kind kind;
        QList<QString> opened;
        std::optional<std::optional<double>> aspectRatio; // unset: never told
        bool disposed = false;
    };

    FakeVideoEngines();
    ~FakeVideoEngines();

    void script(VideoEngine::Kind kind, Outcome outcome);
    // Every engine made, in order (also those gone since).
    const QList<std::shared_ptr<Made>>& made() const { return m_made; }
    int madeOf(VideoEngine::Kind kind) const;

private:
    Outcome m_system = Outcome::plays;
    Outcome m_mpv = Outcome::plays;
    QList<std::shared_ptr<Made>> m_made;
};

// An audio engine that reports what the test makes it report and records what it is asked.
class FakeAudioEngine final : public AudioEngine {
    Q_OBJECT
public:
    struct Open {
        QString source;
        bool play;
    };

    void open(const QString& source, bool play) override { m_opens.append({source, play}); }
    void togglePlay() override {
        ++m_toggles;
        m_playing = !m_playing;
        Q_EMIT playingChanged(m_playing);
    }
    void seek(qint64 positionMs) override { m_seeks.append(positionMs); }

    const QList<Open>& opens() const { return m_opens; }
    const QList<qint64>& seeks() const { return m_seeks; }
    int toggles() const { return m_toggles; }

    // Reports as the player would.
    void reportPlaying(bool playing) {
        m_playing = playing;
        Q_EMIT playingChanged(playing);
    }
    void reportPosition(qint64 ms) { Q_EMIT positionChanged(ms); }
    void reportDuration(qint64 ms) { Q_EMIT durationChanged(ms); }
    void reportBuffer(qint64 ms) { Q_EMIT bufferChanged(ms); }

private:
    QList<Open> m_opens;
    QList<qint64> m_seeks;
    int m_toggles = 0;
    bool m_playing = false;
};
