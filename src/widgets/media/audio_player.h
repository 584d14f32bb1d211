#pragma once

#include <QSlider>
#include <QString>
#include <QWidget>

#include <memory>

class AudioEngine;
class QLabel;
class QPropertyAnimation;
class QToolButton;

// The seek slider of the audio player: the position, and a lighter track up to what is buffered.
class BufferedSlider final : public QSlider {
    Q_OBJECT
public:
    explicit BufferedSlider(QWidget* parent = nullptr);
    void setBuffered(int value);
    int buffered() const { return m_buffered; }

protected:
    void paintEvent(QPaintEvent* event) override;

private:
    int m_buffered = 0;
};

// The inline player of an audio message: a play/pause button, a status line ("[Audio]" while idle, the
// elapsed and total time while playing or dragging) and a seek slider showing what is buffered. The
// source is opened once, paused; playback starts on the button.
class AudioPlayer : public QWidget {
    Q_OBJECT
public:
    // Plays through the process-wide kind of engine (AudioEngine::create).
    explicit AudioPlayer(QString source, QWidget* parent = nullptr);
    AudioPlayer(QString source, std::unique_ptr<AudioEngine> engine, QWidget* parent = nullptr);
    ~AudioPlayer() override;

    // Minutes within the hour and seconds: "02:05" for 1 h 2 min 5 s.
    static QString formatTime(qint64 ms);

    void togglePlay();
    bool playing() const { return m_playing; }
    bool dragging() const { return m_dragging; }
    qint64 durationMs() const { return m_duration; }
    qint64 positionMs() const { return m_position; }
    qint64 sliderPositionMs() const { return m_sliderPosition; }
    QString statusText() const;
    QToolButton* playButton() const { return m_button; }
    BufferedSlider* slider() const { return m_slider; }
    AudioEngine* engine() const { return m_engine.get(); }

private:
    void start();
    void refresh();

    QString m_source;
    std::unique_ptr<AudioEngine> m_engine;
    qint64 m_duration = 1000;
    qint64 m_buffered = 1000;
    qint64 m_position = 0;
    bool m_playing = false;
    bool m_dragging = false;
    qint64 m_sliderPosition = 0;
    QToolButton* m_button;
    QLabel* m_status;
    QPropertyAnimation* m_fade = nullptr;
    bool m_showsTimes = false;
    BufferedSlider* m_slider;
};
