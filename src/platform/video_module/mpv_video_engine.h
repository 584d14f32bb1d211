#pragma once

#include "platform/video_engine.h"

#include <QOpenGLWidget>
#include <QPointer>

struct mpv_handle;
struct mpv_render_context;

// libmpv's picture drawn through its render API into an OpenGL widget.
class MpvVideoSurface final : public QOpenGLWidget {
public:
    explicit MpvVideoSurface(mpv_handle* mpv);
    ~MpvVideoSurface() override;

protected:
    void initializeGL() override;
    void paintGL() override;

private:
    static void onUpdate(void* context);
    mpv_handle* m_mpv;
    mpv_render_context* m_render = nullptr;
};

// The libmpv player ("vo" libmpv), its events drained on the owner's thread.
class MpvVideoEngine final : public VideoEngine {
public:
    MpvVideoEngine();
    ~MpvVideoEngine() override;

    Kind kind() const override { return Kind::mpv; }
    void setListener(Listener listener) override { m_listener = std::move(listener); }
    void open(const QString& source) override;
    void play() override;
    void pause() override;
    void seek(qint64 positionMs) override;
    void setVolume(int volume) override;
    State state() const override { return m_state; }
    qint64 position() const override { return m_position; }
    qint64 duration() const override { return m_duration; }
    void setAspectRatio(std::optional<double> ratio) override;
    QObject* surface() override { return m_surface.data(); }

    void drain();

private:
    void setState(State state);

    Listener m_listener;
    mpv_handle* m_mpv = nullptr;
    QPointer<MpvVideoSurface> m_surface;
    // Receives the wake-ups queued from libmpv's threads; gone with the engine.
    std::unique_ptr<QObject> m_wakeTarget;
    State m_state = State::idle;
    qint64 m_position = 0;
    qint64 m_duration = 0;
    bool m_paused = false;
};
