/*
 * Plays sound through a libmpv handle of its own and reports progress as signals. Commands go
 * straight to libmpv, but the state flags change only when its events come back: a wakeup queues
 * drainEvents on the engine's thread, which updates the flags and lets report() work out whether
 * sound is playing. Options must be set before initialize, and observation starts after it.
 */
#include "platform/mpv_audio_engine.h"

#include "platform/mpv_library.h"
#include "platform/mpv_options.h"
#include "utils/log.h"

#include <QMetaObject>

#include <clocale>
#include <stdexcept>
#include <string>

namespace {

const QString kMpvAudioEngineTag = QStringLiteral("[Audio]");

// Each id comes back in reply_userdata, which is how drainEvents tells the properties apart.
enum Observed : uint64_t { pauseId = 1, timeId, durationId, cacheId, eofId };

// libmpv may call this from any thread and forbids calls into its API from here, so the work is
// queued to the engine's thread. The slot is found by name, so renaming drainEvents means changing
// this string too.
void wakeUp(void* context) {
    QMetaObject::invokeMethod(static_cast<MpvAudioEngine*>(context), "drainEvents", Qt::QueuedConnection);
}

// Gives -1 when there is no usable time, as when the property has no value. 1.2346 s becomes
// 1234.6, plus 0.5 is 1235.1, cut to 1235 ms.
qint64 toMs(const mpv_event_property* property) {
    if (property->format != MPV_FORMAT_DOUBLE || !property->data) {
        return -1;
    }
    const double seconds = *static_cast<const double*>(property->data);
    return seconds >= 0 ? qint64(seconds * 1000.0 + 0.5) : -1;
}

} // namespace

MpvAudioEngine::MpvAudioEngine(const QString& audioOutput, QObject* parent)
    : AudioEngine(parent)
    , m_lib(&MpvLibrary::get()) {
    // libmpv refuses to start unless numbers are formatted the C way.
    std::setlocale(LC_NUMERIC, "C");
    m_mpv = m_lib->create();
    if (!m_mpv) {
        throw std::runtime_error("mpv_create failed");
    }
    try {
        for (const auto& [name, value] : kMpvSafeOptions) {
            if (m_lib->setOptionString(m_mpv, name, value) < 0) {
                throw std::runtime_error(std::string("mpv option ") + name + " refused");
            }
        }
        const QByteArray ao = audioOutput.toUtf8();
        // keep-open leaves a finished file loaded, so the end shows up as eof-reached and
        // togglePlay can seek back to the start. idle keeps the player alive with no file.
        const std::pair<const char*, QByteArray> own[] = {
            {"vo", "null"}, {"vid", "no"}, {"audio-display", "no"}, {"idle", "yes"}, {"keep-open", "yes"},
            {"ao", ao},
        };
        // Applied after the shared options, so these win where a name occurs in both. An empty ao
        // is skipped, which leaves the choice to mpv.
        for (const auto& [name, value] : own) {
            if (!value.isEmpty() && m_lib->setOptionString(m_mpv, name, value.constData()) < 0) {
                throw std::runtime_error(std::string("mpv option ") + name + " refused");
            }
        }
        if (m_lib->initialize(m_mpv) < 0) {
            throw std::runtime_error("mpv_initialize failed");
        }
    } catch (...) {
        // The destructor does not run when the constructor throws, so the handle is released here.
        m_lib->terminateDestroy(m_mpv);
        m_mpv = nullptr;
        throw;
    }
    m_lib->observeProperty(m_mpv, pauseId, "pause", MPV_FORMAT_FLAG);
    m_lib->observeProperty(m_mpv, timeId, "time-pos", MPV_FORMAT_DOUBLE);
    m_lib->observeProperty(m_mpv, durationId, "duration", MPV_FORMAT_DOUBLE);
    m_lib->observeProperty(m_mpv, cacheId, "demuxer-cache-time", MPV_FORMAT_DOUBLE);
    m_lib->observeProperty(m_mpv, eofId, "eof-reached", MPV_FORMAT_FLAG);
    m_lib->setWakeupCallback(m_mpv, &wakeUp, this);
}

MpvAudioEngine::~MpvAudioEngine() {
    if (m_mpv) {
        // Cleared first, so no wakeup reaches an engine that is being destroyed.
        m_lib->setWakeupCallback(m_mpv, nullptr, nullptr);
        m_lib->terminateDestroy(m_mpv);
    }
}

void MpvAudioEngine::open(const QString& source, bool play) {
    if (!acceptableSource(source)) {
        logDebug(kMpvAudioEngineTag, QStringLiteral("refused source"));
        Q_EMIT failed(QStringLiteral("unsupported source"));
        return;
    }
    // Set before loading, so a file opened with play false does not start sounding.
    setPause(!play);
    const QByteArray path = source.trimmed().toUtf8();
    const char* command[] = {"loadfile", path.constData(), "replace", nullptr};
    if (m_lib->command(m_mpv, command) < 0) {
        Q_EMIT failed(QStringLiteral("cannot open"));
    }
}

void MpvAudioEngine::setPause(bool pause) {
    m_lib->setPropertyString(m_mpv, "pause", pause ? "yes" : "no");
}

void MpvAudioEngine::togglePlay() {
    if (!m_paused && !m_ended) {
        setPause(true);
        return;
    }
    // At the end of a file, clearing pause alone leaves nothing to play, so go back to 0 first.
    if (m_ended) {
        const char* command[] = {"seek", "0", "absolute", nullptr};
        m_lib->command(m_mpv, command);
    }
    setPause(false);
}

void MpvAudioEngine::seek(qint64 positionMs) {
    // Negative positions become 0; 1234 ms is sent as "1.234".
    const QByteArray seconds = QByteArray::number(double(qMax<qint64>(0, positionMs)) / 1000.0, 'f', 3);
    const char* command[] = {"seek", seconds.constData(), "absolute", nullptr};
    m_lib->commandAsync(m_mpv, 0, command);
}

void MpvAudioEngine::report() {
    const bool playing = m_loaded && !m_paused && !m_ended;
    if (playing != m_playing) {
        m_playing = playing;
        Q_EMIT playingChanged(playing);
    }
}

void MpvAudioEngine::drainEvents() {
    // One wakeup can stand for several events, so the queue is emptied down to MPV_EVENT_NONE; the
    // zero timeout keeps the wait from blocking.
    while (m_mpv) {
        const mpv_event* event = m_lib->waitEvent(m_mpv, 0);
        if (event->event_id == MPV_EVENT_NONE) {
            return;
        }
        switch (event->event_id) {
        case MPV_EVENT_FILE_LOADED:
            m_loaded = true;
            report();
            break;
        case MPV_EVENT_END_FILE: {
            const auto* end = static_cast<const mpv_event_end_file*>(event->data);
            if (end->reason == MPV_END_FILE_REASON_ERROR) {
                m_loaded = false;
                const QString error = QString::fromUtf8(m_lib->errorString(end->error));
                logDebug(kMpvAudioEngineTag, QStringLiteral("playback failed: ") + error);
                Q_EMIT failed(error);
            }
            report();
            break;
        }
        case MPV_EVENT_PROPERTY_CHANGE: {
            const auto* property = static_cast<const mpv_event_property*>(event->data);
            switch (event->reply_userdata) {
            case pauseId:
                if (property->format == MPV_FORMAT_FLAG) {
                    m_paused = *static_cast<const int*>(property->data) != 0;
                }
                break;
            case eofId:
                // A property without a value counts as not ended, which clears the flag left by an
                // earlier file.
                m_ended = property->format == MPV_FORMAT_FLAG && *static_cast<const int*>(property->data) != 0;
                break;
            case timeId:
                if (const qint64 ms = toMs(property); ms >= 0) {
                    Q_EMIT positionChanged(ms);
                }
                break;
            case durationId:
                if (const qint64 ms = toMs(property); ms >= 0) {
                    Q_EMIT durationChanged(ms);
                }
                break;
            case cacheId:
                if (const qint64 ms = toMs(property); ms >= 0) {
                    Q_EMIT bufferChanged(ms);
                }
                break;
            default:
                break;
            }
            // Runs after each property change, but report() emits only when the combined playing
            // state flips.
            report();
            break;
        }
        default:
            break;
        }
    }
}
