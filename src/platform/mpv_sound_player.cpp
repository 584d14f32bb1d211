#include "platform/mpv_sound_player.h"

#include "utils/log.h"

#include <QCoreApplication>
#include <QMetaObject>

#include <mpv/client.h>

#include <clocale>
#include <stdexcept>
#include <string>

namespace {

// Called on one of libmpv's threads: only hands the drain over to the owner's thread.
void wakeUp(void* context) {
    auto* player = static_cast<MpvSoundPlayer*>(context);
    QMetaObject::invokeMethod(player, "drainEvents", Qt::QueuedConnection);
}

} // namespace

MpvSoundPlayer::MpvSoundPlayer(const QString& audioOutput, QObject* parent)
    : QObject(parent) {
    m_mpv = mpv_create();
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
                check(mpv_set_option_string(m_mpv, name, value.constData()), name);
            }
        }
        check(mpv_initialize(m_mpv), "mpv_initialize");
    } catch (...) {
        mpv_terminate_destroy(m_mpv);
        m_mpv = nullptr;
        throw;
    }
    mpv_set_wakeup_callback(m_mpv, &wakeUp, this);
}

MpvSoundPlayer::~MpvSoundPlayer() {
    if (m_mpv) {
        // Waits for a wake-up already running, so none reaches this object after it is gone.
        mpv_set_wakeup_callback(m_mpv, nullptr, nullptr);
        mpv_terminate_destroy(m_mpv);
    }
}

void MpvSoundPlayer::check(int status, const char* what) const {
    if (status < 0) {
        throw std::runtime_error(std::string(what) + ": " + mpv_error_string(status));
    }
}

void MpvSoundPlayer::setVolume(double volume) {
    check(mpv_set_property(m_mpv, "volume", MPV_FORMAT_DOUBLE, &volume), "volume");
}

void MpvSoundPlayer::setPlaylistMode(PlaylistMode mode) {
    check(mpv_set_property_string(m_mpv, "loop-file", mode == PlaylistMode::single ? "inf" : "no"),
          "loop-file");
}

void MpvSoundPlayer::open(const QString& filePath, bool play) {
    check(mpv_set_property_string(m_mpv, "pause", play ? "no" : "yes"), "pause");
    const QByteArray path = filePath.toUtf8();
    const char* command[] = {"loadfile", path.constData(), "replace", nullptr};
    check(mpv_command(m_mpv, command), "loadfile");
}

void MpvSoundPlayer::seekToStart() {
    // The file loads asynchronously, so a seek may arrive before there is anything to seek in; a freshly
    // opened file starts at 0 anyway, so the answer is not waited for.
    const char* command[] = {"seek", "0", "absolute", nullptr};
    check(mpv_command_async(m_mpv, 0, command), "seek");
}

void MpvSoundPlayer::play() {
    check(mpv_set_property_string(m_mpv, "pause", "no"), "pause");
}

void MpvSoundPlayer::stop() {
    const char* command[] = {"stop", nullptr};
    check(mpv_command(m_mpv, command), "stop");
}

void MpvSoundPlayer::drainEvents() {
    while (m_mpv) {
        const mpv_event* event = mpv_wait_event(m_mpv, 0);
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
                error = QString::fromUtf8(mpv_error_string(end->error));
                logDebug(QStringLiteral("[Sound]"), QStringLiteral("playback failed: ") + error);
                break;
            default:
                break;
            }
            Q_EMIT playbackEnded(reason, error);
        }
    }
}

void MpvSoundEngine::ensureInitialized() {
    if (!QCoreApplication::instance()) {
        throw std::runtime_error("the media engine needs the application object");
    }
    std::setlocale(LC_NUMERIC, "C");
}

std::unique_ptr<SoundPlayer> MpvSoundEngine::createPlayer() {
    return std::make_unique<MpvSoundPlayer>(m_audioOutput);
}
