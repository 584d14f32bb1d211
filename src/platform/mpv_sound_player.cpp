#include "platform/mpv_sound_player.h"

#include "platform/mpv_library.h"
#include "utils/log.h"

#include <QCoreApplication>
#include <QMetaObject>

#include <clocale>
#include <stdexcept>
#include <string>

namespace {

// Called on one of libmpv's threads: only hands the drain over to the owner's thread.
void wakeUpSoundPlayer(void* context) {
    auto* player = static_cast<MpvSoundPlayer*>(context);
    QMetaObject::invokeMethod(player, "drainEvents", Qt::QueuedConnection);
}

} // namespace

MpvSoundPlayer::MpvSoundPlayer(const QString& audioOutput, QObject* parent)
    : QObject(parent)
    , m_lib(&MpvLibrary::get()) {
    m_mpv = m_lib->create();
    if (!m_mpv) {
        throw std::runtime_error("mpv_create failed (is LC_NUMERIC \"C\"?)");
    }
    // A sound player only: no video, no window, no user configuration, scripts or key bindings, and an
    // idle core that stays ready for the next file.
    const std::pair<const char*, QByteArray> options[] = {
        {"vo", "null"},
        {"vid", "no"},
        {"audio-display", "no"},
        {"terminal", "no"},
        {"config", "no"},
        {"load-scripts", "no"},
        {"ytdl", "no"},
        {"input-default-bindings", "no"},
        {"input-vo-keyboard", "no"},
        {"osc", "no"},
        {"idle", "yes"},
        {"ao", audioOutput.toUtf8()},
    };
    try {
        for (const auto& [name, value] : options) {
            if (!value.isEmpty()) {
                check(m_lib->setOptionString(m_mpv, name, value.constData()), name);
            }
        }
        check(m_lib->initialize(m_mpv), "mpv_initialize");
    } catch (...) {
        m_lib->terminateDestroy(m_mpv);
        m_mpv = nullptr;
        throw;
    }
    m_lib->setWakeupCallback(m_mpv, &wakeUpSoundPlayer, this);
}

MpvSoundPlayer::~MpvSoundPlayer() {
    if (m_mpv) {
        // Waits for a wake-up already running, so none reaches this object after it is gone.
        m_lib->setWakeupCallback(m_mpv, nullptr, nullptr);
        m_lib->terminateDestroy(m_mpv);
    }
}

void MpvSoundPlayer::check(int status, const char* what) const {
    if (status < 0) {
        throw std::runtime_error(std::string(what) + ": " + m_lib->errorString(status));
    }
}

void MpvSoundPlayer::setVolume(double volume) {
    check(m_lib->setProperty(m_mpv, "volume", MPV_FORMAT_DOUBLE, &volume), "volume");
}

void MpvSoundPlayer::setPlaylistMode(PlaylistMode mode) {
    check(m_lib->setPropertyString(m_mpv, "loop-file", mode == PlaylistMode::single ? "inf" : "no"),
          "loop-file");
}

void MpvSoundPlayer::open(const QString& filePath, bool play) {
    check(m_lib->setPropertyString(m_mpv, "pause", play ? "no" : "yes"), "pause");
    const QByteArray path = filePath.toUtf8();
    const char* command[] = {"loadfile", path.constData(), "replace", nullptr};
    check(m_lib->command(m_mpv, command), "loadfile");
}

void MpvSoundPlayer::seekToStart() {
    // The file loads asynchronously, so a seek may arrive before there is anything to seek in; a freshly
    // opened file starts at 0 anyway, so the answer is not waited for.
    const char* command[] = {"seek", "0", "absolute", nullptr};
    check(m_lib->commandAsync(m_mpv, 0, command), "seek");
}

void MpvSoundPlayer::play() {
    check(m_lib->setPropertyString(m_mpv, "pause", "no"), "pause");
}

void MpvSoundPlayer::stop() {
    const char* command[] = {"stop", nullptr};
    check(m_lib->command(m_mpv, command), "stop");
}

void MpvSoundPlayer::drainEvents() {
    while (m_mpv) {
        const mpv_event* event = m_lib->waitEvent(m_mpv, 0);
        if (event->event_id == MPV_EVENT_NONE) {
            return;
        }
        if (event->event_id == MPV_EVENT_FILE_LOADED) {
            Q_EMIT fileLoaded();
        } else if (event->event_id == MPV_EVENT_END_FILE) {
            const auto* end = static_cast<const mpv_event_end_file*>(event->data);
            EndReason reason = EndReason::other;
            QString error;
            switch (end->reason) {
            case MPV_END_FILE_REASON_EOF:
                reason = EndReason::endOfFile;
                break;
            case MPV_END_FILE_REASON_STOP:
                reason = EndReason::stopped;
                break;
            case MPV_END_FILE_REASON_ERROR:
                reason = EndReason::failed;
                error = QString::fromUtf8(m_lib->errorString(end->error));
                logDebug(QStringLiteral("[Sound]"), QStringLiteral("playback failed: ") + error);
                break;
            default:
                break;
            }
            Q_EMIT playbackEnded(reason, error);
        }
    }
}

void MpvSoundEngine::preload() {
    try {
        MpvLibrary::get();
    } catch (const MediaLibraryUnavailable&) {
        // Logged and kept by the library; ensureInitialized throws it again where a caller handles it.
    }
}

void MpvSoundEngine::ensureInitialized() {
    if (!QCoreApplication::instance()) {
        throw std::runtime_error("the media engine needs the application object");
    }
    MpvLibrary::get();
    std::setlocale(LC_NUMERIC, "C");
}

std::unique_ptr<SoundPlayer> MpvSoundEngine::createPlayer() {
    return std::make_unique<MpvSoundPlayer>(m_audioOutput);
}
