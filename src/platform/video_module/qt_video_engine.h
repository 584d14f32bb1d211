/*
 * Wraps a QMediaPlayer with its audio output and video widget as a VideoEngine. Commands and
 * position queries go straight to the player, while the state is kept here, because it is derived
 * from several player signals.
 */
#pragma once

#include "platform/video_engine.h"

#include <QAudioOutput>
#include <QMediaPlayer>
#include <QPointer>

class QVideoWidget;

// The system player: the platform's media framework through Qt Multimedia, its picture in a video widget.
class QtVideoEngine final : public VideoEngine {
public:
    QtVideoEngine();
    ~QtVideoEngine() override;

    Kind kind() const override { return Kind::system; }
    void setListener(Listener listener) override { m_listener = std::move(listener); }
    void open(const QString& source) override;
    void play() override { m_player.play(); }
    void pause() override { m_player.pause(); }
    void seek(qint64 positionMs) override { m_player.setPosition(positionMs); }
    // Maps 0 to 100 onto the output's 0.0 to 1.0: 35 gives 0.35, and 150 is first cut to 100 and
    // gives 1.0.
    void setVolume(int volume) override { m_audio.setVolume(float(qBound(0, volume, 100)) / 100.0f); }
    State state() const override { return m_state; }
    qint64 position() const override { return m_player.position(); }
    qint64 duration() const override { return m_player.duration(); }
    void setAspectRatio(std::optional<double> ratio) override;
    QObject* surface() override;

private:
    void setState(State state);
    void fail(const QString& error);
    void follow();

    Listener m_listener;
    QMediaPlayer m_player;
    QAudioOutput m_audio;
    // Becomes null by itself when a parent deletes the widget first, so surface() never returns a
    // dangling pointer.
    QPointer<QVideoWidget> m_widget;
    State m_state = State::idle;
};
