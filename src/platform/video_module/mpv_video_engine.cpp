/*
 * Plays video through libmpv and draws its frames into an OpenGL widget. The engine holds the mpv
 * core and the surface holds a render context built on it, so the surface must go first. Callbacks
 * from mpv may arrive on its own threads and therefore only queue work for the Qt side. There
 * drain() empties the event queue and turns it into state, error and progress reports for the
 * listener.
 */
#include "platform/video_module/mpv_video_engine.h"

#include "platform/mpv_options.h"
#include "platform/video_module/playable_source.h"

#include <mpv/client.h>
#include <mpv/render_gl.h>

#include <QMetaObject>
#include <QOpenGLContext>

#include <clocale>
#include <stdexcept>
#include <string>

namespace {

enum Observed : uint64_t { pauseId = 1, timeId, durationId, eofId };

void* procAddress(void*, const char* name) {
    QOpenGLContext* context = QOpenGLContext::currentContext();
    // mpv asks for its GL functions while the render context is created, which needs a current
    // context; without one each lookup gives null.
    return context ? reinterpret_cast<void*>(context->getProcAddress(name)) : nullptr;
}

} // namespace

MpvVideoSurface::MpvVideoSurface(mpv_handle* mpv)
    : m_mpv(mpv) {
    setAttribute(Qt::WA_OpaquePaintEvent);
}

MpvVideoSurface::~MpvVideoSurface() {
    if (m_render) {
        // Freeing the render context releases GL objects, so the widget's context must be current.
        makeCurrent();
        // No update callback runs after this returns.
        mpv_render_context_free(m_render);
        doneCurrent();
    }
}

void MpvVideoSurface::initializeGL() {
    mpv_opengl_init_params gl{&procAddress, nullptr};
    // No advanced control: with it the core waits for the render thread to take every update, and a UI
    // thread busy in a player call (pause, stop) would never take it, so playback and the call both hung.
    mpv_render_param params[] = {
        {MPV_RENDER_PARAM_API_TYPE, const_cast<char*>(MPV_RENDER_API_TYPE_OPENGL)},
        {MPV_RENDER_PARAM_OPENGL_INIT_PARAMS, &gl},
        {MPV_RENDER_PARAM_INVALID, nullptr},
    };
    if (mpv_render_context_create(&m_render, m_mpv, params) < 0) {
        // Left null, it makes paintGL() draw nothing and the destructor skip the release.
        m_render = nullptr;
        return;
    }
    mpv_render_context_set_update_callback(m_render, &MpvVideoSurface::onUpdate, this);
}

void MpvVideoSurface::onUpdate(void* context) {
    auto* surface = static_cast<MpvVideoSurface*>(context);
    // mpv may call from any thread and forbids calls into its API from here, so only a repaint is
    // queued. With the surface as context object, Qt drops the pending call if the widget is
    // destroyed first.
    QMetaObject::invokeMethod(surface, [surface] { surface->update(); }, Qt::QueuedConnection);
}

void MpvVideoSurface::paintGL() {
    if (!m_render) {
        return;
    }
    const qreal ratio = devicePixelRatioF();
    // The size is in physical pixels: at a ratio of 1.5, an 800x450 widget gives 1200x675. The
    // final 0 means that the internal format is unknown.
    mpv_opengl_fbo fbo{int(defaultFramebufferObject()), int(width() * ratio), int(height() * ratio), 0};
    // OpenGL counts rows from the bottom, so without the flip the picture would stand upside down.
    int flip = 1;
    mpv_render_param params[] = {
        {MPV_RENDER_PARAM_OPENGL_FBO, &fbo},
        {MPV_RENDER_PARAM_FLIP_Y, &flip},
        {MPV_RENDER_PARAM_INVALID, nullptr},
    };
    mpv_render_context_render(m_render, params);
}

MpvVideoEngine::MpvVideoEngine()
    : m_wakeTarget(std::make_unique<QObject>()) {
    // Without OpenGL the render surface takes the window down on its first flush: refuse the engine instead,
    // so the viewer shows its error.
    QOpenGLContext probe;
    if (!probe.create()) {
        throw std::runtime_error("OpenGL is not available");
    }
    // mpv needs the C numeric locale, and mpv_create() returns null under one with another decimal
    // separator. The setting is process-wide.
    std::setlocale(LC_NUMERIC, "C");
    m_mpv = mpv_create();
    if (!m_mpv) {
        throw std::runtime_error("mpv_create failed");
    }
    const QByteArray ao = qgetenv("PELORA_AUDIO_OUTPUT");
    try {
        for (const auto& [name, value] : kMpvSafeOptions) {
            if (mpv_set_option_string(m_mpv, name, value) < 0) {
                throw std::runtime_error(std::string("mpv option ") + name + " refused");
            }
        }
        // Applied after the shared options, so these win where both name the same one. An empty
        // value is skipped below: with PELORA_AUDIO_OUTPUT unset, "ao" stays as it was.
        // "keep-open" holds the file at its end instead of unloading it.
        const std::pair<const char*, QByteArray> own[] = {
            {"vo", "libmpv"}, {"hwdec", "no"}, {"idle", "yes"}, {"keep-open", "yes"}, {"ao", ao},
        };
        for (const auto& [name, value] : own) {
            if (!value.isEmpty() && mpv_set_option_string(m_mpv, name, value.constData()) < 0) {
                throw std::runtime_error(std::string("mpv option ") + name + " refused");
            }
        }
        if (mpv_initialize(m_mpv) < 0) {
            throw std::runtime_error("mpv_initialize failed");
        }
    } catch (...) {
        // A throwing constructor never reaches the destructor, so the core is released here.
        mpv_terminate_destroy(m_mpv);
        throw;
    }
    // mpv reports each observed property once at the start and then on changes; the id comes back
    // as reply_userdata in drain().
    mpv_observe_property(m_mpv, pauseId, "pause", MPV_FORMAT_FLAG);
    mpv_observe_property(m_mpv, timeId, "time-pos", MPV_FORMAT_DOUBLE);
    mpv_observe_property(m_mpv, durationId, "duration", MPV_FORMAT_DOUBLE);
    mpv_observe_property(m_mpv, eofId, "eof-reached", MPV_FORMAT_FLAG);
    m_surface = new MpvVideoSurface(m_mpv);
    mpv_set_wakeup_callback(
        m_mpv,
        [](void* context) {
            auto* engine = static_cast<MpvVideoEngine*>(context);
            // The wakeup callback must not call mpv either, so draining is queued to the thread of
            // m_wakeTarget.
            QMetaObject::invokeMethod(engine->m_wakeTarget.get(), [engine] { engine->drain(); },
                                      Qt::QueuedConnection);
        },
        this);
}

MpvVideoEngine::~MpvVideoEngine() {
    // From here on, nothing that teardown sets off reaches the owner.
    m_listener = {};
    mpv_set_wakeup_callback(m_mpv, nullptr, nullptr);
    // The render context goes before the core.
    delete m_surface.data();
    // Queued drain() calls carry a raw engine pointer; destroying their target discards them
    // before the core goes.
    m_wakeTarget.reset();
    mpv_terminate_destroy(m_mpv);
}

void MpvVideoEngine::open(const QString& source) {
    if (!modulePlayableSource(source)) {
        // The reason goes out before the state, as in drain(), so a listener reacting to the
        // failed state already has it.
        if (m_listener.error) {
            m_listener.error(QStringLiteral("unsupported source"));
        }
        setState(State::failed);
        return;
    }
    setState(State::loading);
    // The pause flag belongs to the player, not the file, so one left from the previous video
    // would hold the new one too.
    mpv_set_property_string(m_mpv, "pause", "no");
    const QByteArray path = source.trimmed().toUtf8();
    const char* command[] = {"loadfile", path.constData(), "replace", nullptr};
    mpv_command(m_mpv, command);
}

void MpvVideoEngine::play() {
    // "keep-open" leaves the position at the end, so playing again needs a seek to the start
    // first.
    if (m_state == State::ended) {
        const char* command[] = {"seek", "0", "absolute", nullptr};
        mpv_command(m_mpv, command);
    }
    mpv_set_property_string(m_mpv, "pause", "no");
}

void MpvVideoEngine::pause() {
    mpv_set_property_string(m_mpv, "pause", "yes");
}

void MpvVideoEngine::seek(qint64 positionMs) {
    // Negative positions become 0, and milliseconds turn into seconds with three decimals: 1500 is
    // sent as "1.500".
    const QByteArray seconds = QByteArray::number(double(qMax<qint64>(0, positionMs)) / 1000.0, 'f', 3);
    const char* command[] = {"seek", seconds.constData(), "absolute", nullptr};
    mpv_command_async(m_mpv, 0, command);
}

void MpvVideoEngine::setVolume(int volume) {
    double value = qBound(0, volume, 100);
    mpv_set_property(m_mpv, "volume", MPV_FORMAT_DOUBLE, &value);
}

void MpvVideoEngine::setAspectRatio(std::optional<double> ratio) {
    // Six decimals, with a point in any locale: 16/9 is sent as "1.777778".
    const QByteArray value = ratio ? QByteArray::number(*ratio, 'f', 6) : QByteArray("no");
    mpv_set_property_string(m_mpv, "video-aspect-override", value.constData());
}

void MpvVideoEngine::setState(State state) {
    if (state == m_state) {
        return;
    }
    // Stored before the callback, so a listener that calls back into the engine meets the new
    // state.
    m_state = state;
    if (m_listener.stateChanged) {
        m_listener.stateChanged(state);
    }
}

void MpvVideoEngine::drain() {
    while (true) {
        // A timeout of 0 polls without blocking. One wakeup can stand for several events, so the
        // loop runs until the queue is empty. The event and its data stay valid only until the
        // next mpv_wait_event().
        const mpv_event* event = mpv_wait_event(m_mpv, 0);
        if (event->event_id == MPV_EVENT_NONE) {
            return;
        }
        switch (event->event_id) {
        case MPV_EVENT_FILE_LOADED:
            setState(m_paused ? State::paused : State::playing);
            break;
        case MPV_EVENT_END_FILE: {
            const auto* end = static_cast<const mpv_event_end_file*>(event->data);
            // Other reasons are no failure: "replace" also ends the old file, and a normal end
            // shows through "eof-reached".
            if (end->reason == MPV_END_FILE_REASON_ERROR) {
                if (m_listener.error) {
                    m_listener.error(QString::fromUtf8(mpv_error_string(end->error)));
                }
                setState(State::failed);
            }
            break;
        }
        case MPV_EVENT_PROPERTY_CHANGE: {
            const auto* property = static_cast<const mpv_event_property*>(event->data);
            // A property without a value comes with no format and no data, so the pointer is read
            // only after the format check.
            const bool flag = property->format == MPV_FORMAT_FLAG && *static_cast<const int*>(property->data);
            const double seconds =
                property->format == MPV_FORMAT_DOUBLE ? *static_cast<const double*>(property->data) : -1;
            switch (event->reply_userdata) {
            case pauseId:
                m_paused = flag;
                // While loading, the flag is only remembered; the file-loaded event then picks the
                // state from it.
                if (m_state == State::playing || m_state == State::paused) {
                    setState(m_paused ? State::paused : State::playing);
                }
                break;
            case eofId:
                if (flag && m_state != State::failed) {
                    setState(State::ended);
                }
                break;
            case timeId:
            case durationId:
                // A missing value arrives here as -1 and leaves the last known one in place.
                // Otherwise 12.5 seconds are stored as 12500 ms, and the listener gets both
                // numbers whichever changed.
                if (seconds >= 0) {
                    (event->reply_userdata == timeId ? m_position : m_duration) = qint64(seconds * 1000.0);
                    if (m_listener.progress) {
                        m_listener.progress(m_position, m_duration);
                    }
                }
                break;
            default:
                break;
            }
            break;
        }
        default:
            break;
        }
    }
}
