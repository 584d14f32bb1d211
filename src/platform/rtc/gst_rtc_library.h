#pragma once

#include "platform/rtc/rtc_engine.h"

#include <QCoro/QCoroTask>
#include <QString>
#include <QUrl>

#include <atomic>
#include <functional>
#include <memory>

class QObject;

// Knobs of the synthetic devices for tests, read while the engine runs.
struct GstSyntheticKnobs {
    // The synthetic microphone's tone, 0..1.
    std::atomic<double> toneVolume{0.4};
    // How much of what the null speaker plays the synthetic microphone hears, 0..1: an echo path a test
    // can measure.
    std::atomic<double> echoGain{0.0};
    // 1 as painted; less darkens the camera's picture before any effect.
    std::atomic<double> cameraBrightness{1.0};
    // Pictures a second the synthetic camera paints; 0 the configured rate. Below it: a camera (or a busy
    // machine) that cannot keep up.
    std::atomic<int> cameraFps{0};
    // Set by the engine: how often the way back from the null speaker to the microphone broke, each time
    // moving the echo in time (see echoGain).
    std::atomic<int> echoPathBreaks{0};
    // Raised by the engine to the most the microphone's sound was late reaching its processing, or the null
    // speaker's reaching the speaker, in ms; a test lowers it to start a new measure. Echo control learns
    // only when both reach it in time.
    std::atomic<int> captureLateMs{0};
};

// What the engine of our GStreamer module needs from the client that loads it.
struct GstRtcOptions {
    // The relay's address ("ws://" or "wss://... /rtc"), asked at every login; fails when there is none.
    std::function<QCoro::Task<QUrl>()> relayAddress;
    // Test pattern and tone in place of camera and microphone, and a null sink in place of the speaker.
    bool syntheticDevices = false;
    // Makes a canvas view (a QObject implementing RtcFrameSink), or nullptr.
    std::function<QObject*()> makeCanvas;
    // None outside tests.
    std::shared_ptr<GstSyntheticKnobs> syntheticKnobs;
};

// Statistics of one stream an engine plays: what arrived, what was decoded, how loud it is.
struct RtcPlayStats {
    qint64 packets = 0;
    qint64 decodedFrames = 0;
    double audioLevelDb = -200.0; // the latest level of its sound, in dBFS
    qint64 firstFrameMs = -1;     // wall-clock time of the first decoded frame, -1 before
    int jitterLatencyMs = 0;      // how long its video packets wait for stragglers
    qint64 audioPackets = 0;
    qint64 audioBytes = 0; // RTP packets as they came, headers included
};

// What an engine publishes with now: the format set last, else the one it starts with.
struct RtcPublishFormat {
    RtcVideoConfig video;
    RtcAudioConfig audio;
};

// Our GStreamer engine module (libpelora_gst_rtc.so), loaded the first time an engine is made: the client
// does not load GStreamer at start. Loading never unloads it again.
class GstRtcLibrary {
public:
    // A new engine, or nullptr when the module or its entry point is missing (the reason, remembered,
    // in lastError()).
    static std::unique_ptr<RtcEngine> createEngine(const GstRtcOptions& options);
    // The play statistics of a stream of an engine this module made; empty for any other engine.
    static RtcPlayStats playStats(RtcEngine* engine, const QString& streamId);
    // The publishing format of an engine this module made; the default-constructed one for any other.
    static RtcPublishFormat publishFormat(RtcEngine* engine);
    static QString lastError();

    // Where the module is looked for: PELORA_GST_RTC_MODULE, else beside the executable. Tests point this
    // elsewhere; setting it forgets an earlier attempt.
    static void setModulePath(const QString& path);
    static QString modulePath();
};

// The module's entry points.
extern "C" {
using PeloraGstRtcCreateFn = RtcEngine* (*)(const GstRtcOptions* options);
using PeloraGstRtcStatsFn = bool (*)(RtcEngine* engine, const QString* streamId, RtcPlayStats* stats);
using PeloraGstRtcFormatFn = bool (*)(RtcEngine* engine, RtcPublishFormat* format);
}
