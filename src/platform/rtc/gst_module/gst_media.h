#pragma once

#include "platform/rtc/gst_module/beauty_pass.h"
#include "platform/rtc/gst_module/lowlight_judge.h"
#include "platform/rtc/gst_rtc_library.h"
#include "platform/rtc/rtc_engine.h"

#include <QByteArray>
#include <QHash>
#include <QImage>
#include <QMutex>
#include <QSize>
#include <QString>

#include <atomic>
#include <functional>
#include <memory>
#include <optional>
#include <thread>

typedef struct _GstElement GstElement;

namespace gstrtc {

class SyntheticEcho;

// Echo cancellation, noise suppression and gain control of the microphone. Echo cancellation hears what
// is played through the echo probe of that name; without one it stays off.
struct VoiceProcessing {
    bool echo = false;
    bool noise = false;
    bool gain = false;
    QString probe;
    bool operator==(const VoiceProcessing&) const = default;
};

enum class MediaKind : quint8 { Audio = 0, Video = 1 };

// What the machine offers, found once through GStreamer's device monitor; synthetic devices stand in for
// whatever is missing.
struct Devices {
    bool camera = false;
    bool microphone = false;
    bool speaker = false;
};

// Starts GStreamer once and checks that every element the engine builds with exists. Returns the missing
// element names (empty when all are there) or throws nothing; `error` gets why GStreamer did not start.
QStringList missingElements(QString* error);
// Now on the system clock: a base time for pipelines that must agree on running time.
quint64 systemClockNow();
Devices probeDevices();
// Whether an optional effect element is there: without it only the call that needs it fails.
bool hasElement(const char* name);

// The newest frame for one view, handed from a streaming thread to the UI thread: a newer frame replaces
// an older one that was not shown yet, so a slow UI never builds a queue.
class LatestFrame {
public:
    // True when the caller must post a delivery (none is pending).
    bool offer(QImage frame);
    QImage take();

private:
    QMutex m_mutex;
    QImage m_frame;
    bool m_posted = false;
};

// The local side: camera (or test pattern) and microphone (or tone), a preview branch and the encoders
// whose RTP packets leave through `rtp`. Sending is off until setSending(true).
class Capture {
public:
    struct Callbacks {
        std::function<void(MediaKind kind, QByteArray packet)> rtp; // on a streaming thread
        std::function<void(QImage frame)> preview;                  // on a streaming thread
    };

    Capture(bool syntheticVideo, bool syntheticAudio, Callbacks callbacks);
    ~Capture();
    Capture(const Capture&) = delete;
    Capture& operator=(const Capture&) = delete;

    // Runs on the system clock from `baseTime` (see shareClock); before start().
    void setBaseTime(quint64 baseTime) { m_baseTime = baseTime; }
    // The machine's camera and microphone to open (device ids; empty: the system's default); before start().
    void setDevices(const QString& cameraId, const QString& microphoneId);
    bool start(QString* error);
    void setSending(bool sending);
    void setMicrophoneMuted(bool muted);
    // Percent of the microphone's level, 100 unchanged.
    void setVolume(int percent);
    // Which synthetic camera paints (its pattern) and which tone the synthetic microphone plays.
    void setSyntheticDevices(int pattern, int toneHz);
    void setCameraEnabled(bool enabled);
    // Keeps the camera's video out of what is sent; the preview goes on.
    void setVideoMuted(bool muted);
    // Preview frames are made only while someone shows them.
    void setPreviewing(bool previewing);
    void setPublisher(const QString& userId, const QString& label);
    // The size and rate the camera is captured and encoded at; a change while sending starts with a key
    // frame at the new size.
    void setVideoFormat(int width, int height, int fps, int bitrateKbps);
    void setAudioFormat(int bitrateKbps, int channels);
    // Lifts dark areas before the preview and the encoder, so viewers see it too (when "gamma" is there).
    void setLowLight(bool on);
    // Smoothing, whitening, rosiness and sharpening before the preview and the encoder; none is off.
    void setBeauty(std::optional<RtcBeautyParam> beauty);
    // Lifts them only while the picture is dark (see LowLightJudge); setLowLight() ends it.
    void setLowLightAuto();
    // Takes effect at once while capturing, by putting a new processor in place of the old one.
    void setVoiceProcessing(const VoiceProcessing& processing);
    // The synthetic devices' knobs, and the line the null speaker's sound comes back through.
    void setSyntheticKnobs(std::shared_ptr<GstSyntheticKnobs> knobs, std::shared_ptr<SyntheticEcho> echo);
    // The latest level of what the microphone sends (after processing, volume and mute), in dBFS.
    double levelDb() const { return m_levelDb; }
    void forceKeyFrame();

private:
    void paintLoop();
    // Video is sent while the stream is sent, the camera is on and video is not muted.
    void applyVideoGate();
    // Drops video on its way to the encoder unless it may be sent (see m_sendFrom).
    void installVideoGate();
    void installBeautyStage();
    quint64 runningTime() const;
    void onPreview(GstElement* sink);
    void installAudioProbes();
    void installLowLightProbe();
    // Called with the processor's input idle: swaps in a processor for the wanted settings.
    void replaceProcessor();
    void watchBus();

    bool m_syntheticVideo;
    bool m_syntheticAudio;
    Callbacks m_callbacks;
    QString m_cameraId;
    QString m_microphoneId;
    std::optional<quint64> m_baseTime;
    GstElement* m_pipeline = nullptr;
    GstElement* m_videoSource = nullptr;
    std::atomic<bool> m_running{false};
    std::atomic<bool> m_cameraEnabled{true};
    std::atomic<int> m_pattern{0};
    std::atomic<int> m_toneHz{440};
    int m_width;
    int m_height;
    std::atomic<int> m_fps;
    int m_videoKbps = 1000;
    int m_audioKbps = 32;
    int m_channels = 1;
    std::atomic<bool> m_lowLight{false};
    std::atomic<bool> m_lowLightAuto{false};
    std::atomic<bool> m_judgeReset{false};
    LowLightJudge m_judge; // on the camera's streaming thread
    std::atomic<bool> m_stopping{false};
    QMutex m_voiceMutex;
    VoiceProcessing m_voice;
    std::optional<VoiceProcessing> m_voiceApplied;
    GstElement* m_processor = nullptr;
    std::shared_ptr<GstSyntheticKnobs> m_knobs;
    std::shared_ptr<SyntheticEcho> m_echo;
    std::atomic<double> m_levelDb{-200.0};
    std::atomic<double> m_toneVolume{-1.0}; // as last set from the knobs
    bool m_previewing = false;
    bool m_sending = false;
    bool m_videoMuted = false;
    std::atomic<bool> m_videoOpen{false};
    // Running time at which video was last let through; frames taken before it are not sent.
    std::atomic<quint64> m_sendFrom{0};
    std::atomic<qint64> m_packets[2] = {0, 0};
    std::thread m_painter;
    QMutex m_publisherMutex;
    QString m_publisherId;
    QString m_label;
    QSize m_paintSize;   // under m_publisherMutex
    QSize m_paintedSize; // the painter thread's own
    std::atomic<bool> m_beautyIdle{true};
    QMutex m_beautyMutex;
    BeautyPass m_beautyPass; // under m_beautyMutex
};

// The remote side: per played stream a jitter buffer, depayloader and decoder for its video (frames to
// `frame`) and its sound (through a level meter into the one mixer of the output).
class Playback {
public:
    struct Callbacks {
        std::function<void(const QString& streamId, QImage frame)> frame; // on a streaming thread
        std::function<void(const QString& streamId)> keyFrameWanted;     // on a streaming thread
    };

    // `echoProbe` names the probe that echo cancellation listens to (empty: none); `echo` gets what the
    // null speaker plays, for the synthetic microphone.
    Playback(bool nullSink, Callbacks callbacks, QString echoProbe = {},
             std::shared_ptr<SyntheticEcho> echo = {});
    ~Playback();
    Playback(const Playback&) = delete;
    Playback& operator=(const Playback&) = delete;

    // Runs on the system clock from `baseTime` (see shareClock); before start().
    void setBaseTime(quint64 baseTime) { m_baseTime = baseTime; }
    // The machine's speaker to play through (a device id; empty: the system's default); before start().
    void setSpeaker(const QString& speakerId) { m_speakerId = speakerId; }
    bool start(QString* error);
    bool addStream(const QString& streamId, QString* error);
    void removeStream(const QString& streamId);
    bool hasStream(const QString& streamId) const;
    // Any thread. A packet of a stream not played is dropped.
    void push(MediaKind kind, const QString& streamId, const QByteArray& packet);
    void setMuted(bool muted);
    // Percent of every played stream's level, 100 unchanged.
    void setVolume(int percent);
    // How long each played stream's packets wait for stragglers; for new and running streams.
    void setJitterLatencyMs(int ms);
    RtcPlayStats stats(const QString& streamId) const;

    struct Branch;

private:
    static int onBusMessage(void* bus, void* message, void* self);

    bool m_nullSink;
    Callbacks m_callbacks;
    QString m_echoProbe;
    std::shared_ptr<SyntheticEcho> m_echo;
    QString m_speakerId;
    std::optional<quint64> m_baseTime;
    GstElement* m_pipeline = nullptr;
    GstElement* m_mixer = nullptr;
    std::atomic<int> m_jitterMs{40};
    mutable QMutex m_mutex;
    QHash<QString, std::shared_ptr<Branch>> m_branches;
};

} // namespace gstrtc
