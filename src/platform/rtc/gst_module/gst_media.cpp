/*
 * Runs the two media pipelines of a call with GStreamer. Capture turns a camera and a microphone,
 * or painted pictures and a tone, into VP8 and Opus RTP packets and a local preview; Playback
 * turns such packets, one branch per stream, into pictures and one mixed sound. Both build their
 * pipeline from a text description in start() and later reach its elements by name. Packets,
 * pictures and levels arrive on GStreamer's streaming threads while setters are called from
 * outside, so shared state goes through mutexes and flags. With a common base time both pipelines
 * run on one clock.
 */
#include "platform/rtc/gst_module/gst_media.h"

#include "platform/rtc/gst_module/gst_devices.h"
#include "platform/rtc/gst_module/synthetic_echo.h"
#include "platform/rtc/synthetic_frame_painter.h"
#include "utils/log.h"

#include <QDateTime>
#include <QLoggingCategory>

#include <gst/app/gstappsink.h>
#include <gst/app/gstappsrc.h>
#include <gst/gst.h>
#include <gst/video/video-event.h>
#include <gst/video/video.h>
#include <gst/video/video-info.h>

#include <chrono>
#include <cmath>

namespace gstrtc {

namespace {

const char* kTag = "[Rtc]";

// What is sent until a format is configured: what calls always sent.
constexpr int kFps = 15;
constexpr int kWidth = SyntheticFramePainter::width;
constexpr int kHeight = SyntheticFramePainter::height;

// Our caps for what arrives: never taken from the wire.
const char* kVideoRtpCaps =
    "application/x-rtp,media=(string)video,clock-rate=(int)90000,encoding-name=(string)VP8,payload=(int)96";
// The payload numbers here and in the video caps have to match pt=96 and pt=111, which
// Capture::start() gives its payloaders.
const char* kAudioRtpCaps =
    "application/x-rtp,media=(string)audio,clock-rate=(int)48000,encoding-name=(string)OPUS,payload=(int)111";

// What missingElements() looks up. gamma and webrtcdsp are left out since calls run without them:
// start() asks hasElement() for the first, and makeProcessor() returns nothing without the second.
const char* const kElements[] = {
    "appsrc",          "appsink",       "tee",        "queue",   "valve",     "videoconvert", "videoscale",
    "videorate",       "capsfilter",    "vp8enc",     "vp8dec",  "rtpvp8pay", "rtpvp8depay",  "audiotestsrc",
    "audioconvert",    "audioresample", "volume",     "opusenc", "opusdec",   "rtpopuspay",   "rtpopusdepay",
    "rtpjitterbuffer", "level",         "audiomixer", "fakesink"};

// Takes over `error` and frees it, so the caller's pointer is dead afterwards. Null is allowed.
QString takeError(GError* error) {
    const QString text = error ? QString::fromUtf8(error->message) : QStringLiteral("unknown error");
    if (error) {
        g_error_free(error);
    }
    return text;
}

GstElement* byName(GstElement* bin, const char* name) {
    return gst_bin_get_by_name(GST_BIN(bin), name); // a new reference
}

// A missing element is passed over silently, here and in setDouble() and setCaps(). So a setter
// can name an element that only some pipelines have, such as "tone" or "lowlight".
void setBool(GstElement* bin, const char* element, const char* property, bool value) {
    if (GstElement* e = byName(bin, element)) {
        g_object_set(e, property, gboolean(value), nullptr);
        gst_object_unref(e);
    }
}

// g_object_set() is variadic and reads each value by the property's type, so the value must
// already be a double: an int passed here would be misread.
void setDouble(GstElement* bin, const char* element, const char* property, double value) {
    if (GstElement* e = byName(bin, element)) {
        g_object_set(e, property, gdouble(value), nullptr);
        gst_object_unref(e);
    }
}

// A deep copy, since the mapped memory is valid only until the unmap; empty when there is nothing
// to map.
QByteArray bytesOf(GstSample* sample) {
    QByteArray bytes;
    GstBuffer* buffer = gst_sample_get_buffer(sample);
    GstMapInfo map;
    if (buffer && gst_buffer_map(buffer, &map, GST_MAP_READ)) {
        bytes = QByteArray(reinterpret_cast<const char*>(map.data), qsizetype(map.size));
        gst_buffer_unmap(buffer, &map);
    }
    return bytes;
}

// Expects 32-bit pixels with no padding between rows, as the sinks "preview" and "vout" get from
// the BGRx caps before them. Anything unreadable gives a null image, which attachFrameSink()
// drops.
QImage imageOf(GstSample* sample) {
    GstCaps* caps = gst_sample_get_caps(sample);
    GstBuffer* buffer = gst_sample_get_buffer(sample);
    if (!caps || !buffer) {
        return {};
    }
    const GstStructure* s = gst_caps_get_structure(caps, 0);
    int width = 0;
    int height = 0;
    if (!gst_structure_get_int(s, "width", &width) || !gst_structure_get_int(s, "height", &height) ||
        width <= 0 || height <= 0) {
        return {};
    }
    GstMapInfo map;
    if (!gst_buffer_map(buffer, &map, GST_MAP_READ)) {
        return {};
    }
    QImage image;
    const qsizetype stride = qsizetype(width) * 4;
    // A 640 by 480 picture has a stride of 2560 and needs 1228800 bytes; a shorter buffer is not
    // read. The QImage only borrows map.data, so copy() has to run before the unmap.
    if (map.size >= gsize(stride * height)) {
        image = QImage(map.data, width, height, stride, QImage::Format_RGB32).copy();
    }
    gst_buffer_unmap(buffer, &map);
    return image;
}

GstFlowReturn pullRtp(GstAppSink* sink, gpointer data) {
    auto* deliver = static_cast<std::function<void(QByteArray)>*>(data);
    GstSample* sample = gst_app_sink_pull_sample(sink);
    if (sample) {
        (*deliver)(bytesOf(sample));
        gst_sample_unref(sample);
    }
    return GST_FLOW_OK;
}

void attachRtpSink(GstElement* pipeline, const char* name, std::function<void(QByteArray)> deliver) {
    GstElement* sink = byName(pipeline, name);
    if (!sink) {
        return;
    }
    GstAppSinkCallbacks callbacks{};
    callbacks.new_sample = &pullRtp;
    // The sink owns the heap copy of `deliver` and frees it through the destroy function. The
    // callback runs on a streaming thread, so what `deliver` touches must allow for that.
    gst_app_sink_set_callbacks(GST_APP_SINK(sink), &callbacks,
                               new std::function<void(QByteArray)>(std::move(deliver)), [](gpointer data) {
                                   delete static_cast<std::function<void(QByteArray)>*>(data);
                               });
    gst_object_unref(sink);
}

void attachFrameSink(GstElement* bin, const char* name, std::function<void(QImage)> deliver) {
    GstElement* sink = byName(bin, name);
    if (!sink) {
        return;
    }
    GstAppSinkCallbacks callbacks{};
    callbacks.new_sample = [](GstAppSink* appSink, gpointer data) -> GstFlowReturn {
        GstSample* sample = gst_app_sink_pull_sample(appSink);
        if (sample) {
            QImage image = imageOf(sample);
            gst_sample_unref(sample);
            if (!image.isNull()) {
                (*static_cast<std::function<void(QImage)>*>(data))(std::move(image));
            }
        }
        return GST_FLOW_OK;
    };
    gst_app_sink_set_callbacks(GST_APP_SINK(sink), &callbacks,
                               new std::function<void(QImage)>(std::move(deliver)),
                               [](gpointer data) { delete static_cast<std::function<void(QImage)>*>(data); });
    gst_object_unref(sink);
}

QString videoCaps(int width, int height, int fps) {
    return QStringLiteral("video/x-raw,width=%1,height=%2,framerate=%3/1,pixel-aspect-ratio=1/1")
        .arg(width)
        .arg(height)
        .arg(fps);
}

// 16-bit at 48 kHz: what the voice processor and the synthetic echo work on.
QString audioCaps(int channels) {
    return QStringLiteral("audio/x-raw,format=S16LE,layout=interleaved,rate=48000,channels=%1").arg(channels);
}

// The loudest channel of a "level" message, in dBFS (-200 for silence); none for any other message.
std::optional<double> levelOf(GstMessage* message) {
    if (GST_MESSAGE_TYPE(message) != GST_MESSAGE_ELEMENT) {
        return std::nullopt;
    }
    const GstStructure* s = gst_message_get_structure(message);
    if (!s || !gst_structure_has_name(s, "level")) {
        return std::nullopt;
    }
    const GValue* rms = gst_structure_get_value(s, "rms");
    double loudest = -200.0;
    if (rms && G_VALUE_HOLDS_BOXED(rms)) {
        // A GValueArray of one double per channel.
        const auto* channels = static_cast<const GValueArray*>(g_value_get_boxed(rms));
        for (guint i = 0; channels && i < channels->n_values; ++i) {
            const double db = g_value_get_double(&channels->values[i]);
            // Digital silence comes as minus infinity and is skipped, which leaves the -200 the
            // search starts from. Channels at -30 and -18 give -18.
            if (std::isfinite(db)) {
                loudest = std::max(loudest, db);
            }
        }
    }
    return loudest;
}

// A processor for `processing`, or none when it has nothing to do.
GstElement* makeProcessor(const VoiceProcessing& processing) {
    // Echo cancelling needs the name of a webrtcechoprobe, such as Playback::start() puts into its
    // pipeline; without a name only noise and gain are left to do.
    const bool echo = processing.echo && !processing.probe.isEmpty();
    if (!echo && !processing.noise && !processing.gain) {
        return nullptr;
    }
    GstElement* dsp = gst_element_factory_make("webrtcdsp", nullptr);
    if (!dsp) {
        return nullptr;
    }
    // Delay-agnostic: the echo's delay through a real device is not known ahead. The gentlest noise
    // suppression: a steady hum loses a few decibels, and voices are not bent.
    g_object_set(dsp, "echo-cancel", gboolean(echo), "noise-suppression", gboolean(processing.noise),
                 "gain-control", gboolean(processing.gain), "delay-agnostic", TRUE, nullptr);
    gst_util_set_object_arg(G_OBJECT(dsp), "noise-suppression-level", "low");
    // The gentlest echo suppression after the canceller: it bends what the near end says least.
    gst_util_set_object_arg(G_OBJECT(dsp), "echo-suppression-level", "low");
    if (echo) {
        g_object_set(dsp, "probe", processing.probe.toUtf8().constData(), nullptr);
    }
    return dsp;
}

// The mean luma of a BGRx picture, from every 8th pixel of every 8th row.
double meanLuma(const guint8* data, int width, int height, int stride) {
    double sum = 0;
    qint64 count = 0;
    for (int y = 0; y < height; y += 8) {
        const guint8* row = data + qsizetype(y) * stride;
        for (int x = 0; x < width; x += 8) {
            const guint8* p = row + x * 4;
            // Bytes lie as blue, green, red, unused. Blue 10, green 100 and red 50 give 1.14 +
            // 58.7 + 14.95 = 74.79.
            sum += 0.114 * p[0] + 0.587 * p[1] + 0.299 * p[2];
            ++count;
        }
    }
    return count ? sum / double(count) : 0.0;
}

// Above 1 the curve lifts the dark end most; 1 leaves the picture as it is.
double gammaOf(bool lowLight) {
    // With 1.8 a value of 64 out of 255 comes out near 118, and 200 near 223.
    return lowLight ? 1.8 : 1.0;
}

void setCaps(GstElement* bin, const char* element, const QString& caps) {
    if (GstElement* e = byName(bin, element)) {
        GstCaps* parsed = gst_caps_from_string(caps.toUtf8().constData());
        g_object_set(e, "caps", parsed, nullptr);
        gst_caps_unref(parsed);
        gst_object_unref(e);
    }
}

// The echo canceller matches what the microphone hears against what was played by running time, which
// agrees between the capture and the playback only when both run on one clock from one base time.
void shareClock(GstElement* pipeline, std::optional<quint64> baseTime) {
    if (!baseTime) {
        return;
    }
    GstClock* clock = gst_system_clock_obtain();
    gst_pipeline_use_clock(GST_PIPELINE(pipeline), clock);
    gst_object_unref(clock);
    // With no start time the pipeline does not pick a base time of its own when it goes to
    // playing, so the one set next stays.
    gst_element_set_start_time(pipeline, GST_CLOCK_TIME_NONE);
    gst_element_set_base_time(pipeline, *baseTime);
}

// Sets the caller's pointer to null, so a second call does nothing. The state must be NULL before
// the last reference goes, and that change also waits for the streaming threads to finish.
void stopPipeline(GstElement*& pipeline) {
    if (pipeline) {
        gst_element_set_state(pipeline, GST_STATE_NULL);
        gst_object_unref(pipeline);
        pipeline = nullptr;
    }
}

// Adds `probe` to the pad of the pipeline's element `element`; nothing when the pipeline lacks it.
void addPadProbe(GstElement* pipeline, const char* element, const char* padName, GstPadProbeType type,
                 GstPadProbeCallback probe, gpointer data) {
    GstElement* found = byName(pipeline, element);
    if (!found) {
        return;
    }
    GstPad* pad = gst_element_get_static_pad(found, padName);
    gst_pad_add_probe(pad, type, probe, data, nullptr);
    gst_object_unref(pad);
    gst_object_unref(found);
}

// The format of the video on `pad` into `info`; false unless it is packed BGRx, the only one the probes read.
bool bgrxFormatOf(GstPad* pad, GstVideoInfo* info) {
    GstCaps* caps = gst_pad_get_current_caps(pad);
    const bool known = caps && gst_video_info_from_caps(info, caps);
    if (caps) {
        gst_caps_unref(caps);
    }
    return known && GST_VIDEO_INFO_FORMAT(info) == GST_VIDEO_FORMAT_BGRx;
}

// The running time of `element`'s pipeline now; 0 without a clock.
qint64 runningTimeNow(GstElement* element) {
    GstClock* clock = gst_element_get_clock(element);
    if (!clock) {
        return 0;
    }
    const GstClockTime now = gst_clock_get_time(clock);
    gst_object_unref(clock);
    const GstClockTime base = gst_element_get_base_time(element);
    // Both values are unsigned, so a base in the future is cut to 0 instead of wrapping. A base of
    // 5 s and a clock at 7 s give 2 s, in nanoseconds.
    return now > base ? qint64(now - base) : 0;
}

// The running time of `buffer` on `pad` by the pad's segment; -1 when it has no time.
qint64 runningTimeOf(GstPad* pad, const GstBuffer* buffer) {
    const GstClockTime pts = GST_BUFFER_PTS(buffer);
    if (!GST_CLOCK_TIME_IS_VALID(pts)) {
        return -1;
    }
    GstClockTime running = pts;
    if (GstEvent* event = gst_pad_get_sticky_event(pad, GST_EVENT_SEGMENT, 0)) {
        const GstSegment* segment = nullptr;
        gst_event_parse_segment(event, &segment);
        if (segment && segment->format == GST_FORMAT_TIME) {
            // A plain segment starting at 10 s turns a timestamp of 12 s into 2 s. A time outside
            // the segment has no running time, which ends as -1 below.
            running = gst_segment_to_running_time(segment, GST_FORMAT_TIME, pts);
        }
        gst_event_unref(event);
    }
    return GST_CLOCK_TIME_IS_VALID(running) ? qint64(running) : -1;
}

} // namespace

// Initialises GStreamer, which the rest of this code needs, so it has to come first. `error` is
// written only if that fails. An empty list means that all of kElements were found.
QStringList missingElements(QString* error) {
    GError* initError = nullptr;
    if (!gst_init_check(nullptr, nullptr, &initError)) {
        *error = takeError(initError);
        return {QStringLiteral("gstreamer")};
    }
    QStringList missing;
    for (const char* name : kElements) {
        GstElementFactory* factory = gst_element_factory_find(name);
        if (!factory) {
            missing << QString::fromLatin1(name);
        } else {
            gst_object_unref(factory);
        }
    }
    return missing;
}

// Reads the clock that shareClock() puts on a pipeline, so a value from here can serve as the base
// time of both. In nanoseconds.
quint64 systemClockNow() {
    GstClock* clock = gst_system_clock_obtain();
    const GstClockTime now = gst_clock_get_time(clock);
    gst_object_unref(clock);
    return now;
}

bool hasElement(const char* name) {
    GstElementFactory* factory = gst_element_factory_find(name);
    if (factory) {
        gst_object_unref(factory);
    }
    return factory != nullptr;
}

Devices probeDevices() {
    Devices devices;
    GstDeviceMonitor* monitor = gst_device_monitor_new();
    gst_device_monitor_add_filter(monitor, "Video/Source", nullptr);
    gst_device_monitor_add_filter(monitor, "Audio/Source", nullptr);
    gst_device_monitor_add_filter(monitor, "Audio/Sink", nullptr);
    if (gst_device_monitor_start(monitor)) {
        GList* list = gst_device_monitor_get_devices(monitor);
        for (GList* item = list; item; item = item->next) {
            GstDevice* device = GST_DEVICE(item->data);
            if (gst_device_has_classes(device, "Video/Source")) {
                devices.camera = true;
            } else if (gst_device_has_classes(device, "Audio/Source")) {
                devices.microphone = true;
            } else if (gst_device_has_classes(device, "Audio/Sink")) {
                devices.speaker = true;
            }
        }
        g_list_free_full(list, gst_object_unref);
        gst_device_monitor_stop(monitor);
    }
    gst_object_unref(monitor);
    return devices;
}

// Keeps just the newest picture. True tells the caller to announce it; false means an announcement
// still waits for take(). Three offers in a row give true, false, false, and take() then returns
// the third picture.
bool LatestFrame::offer(QImage frame) {
    QMutexLocker lock(&m_mutex);
    m_frame = std::move(frame);
    if (m_posted) {
        return false;
    }
    m_posted = true;
    return true;
}

QImage LatestFrame::take() {
    QMutexLocker lock(&m_mutex);
    // Cleared under the same lock that empties the frame, so a picture offered right after this
    // gets an announcement of its own. Without a picture the result is a null image.
    m_posted = false;
    return std::exchange(m_frame, QImage());
}

// ---- Capture

Capture::Capture(bool syntheticVideo, bool syntheticAudio, Callbacks callbacks)
    : m_syntheticVideo(syntheticVideo)
    , m_syntheticAudio(syntheticAudio)
    , m_callbacks(std::move(callbacks))
    , m_width(kWidth)
    , m_height(kHeight)
    , m_fps(kFps)
    , m_paintSize(kWidth, kHeight) {}

// The order matters: the painter is joined before its source is released, and processor swaps are
// shut off before the pipeline stops.
Capture::~Capture() {
    GstState state = GST_STATE_VOID_PENDING;
    GstState pending = GST_STATE_VOID_PENDING;
    if (m_pipeline) {
        gst_element_get_state(m_pipeline, &state, &pending, 0);
    }
    qCDebug(logCategory()).noquote() << kTag << "capture stops after" << m_packets[1] << "video and"
                                     << m_packets[0] << "audio packets, state" << int(state) << int(pending);
    // The painter looks at this once per frame, so the join below can take about one frame's
    // interval.
    m_running = false;
    {
        // A processor swap under way ends first; one still to come does nothing.
        QMutexLocker lock(&m_voiceMutex);
        m_stopping = true;
    }
    if (m_painter.joinable()) {
        m_painter.join();
    }
    if (m_videoSource) {
        gst_object_unref(m_videoSource);
    }
    // m_voiceMutex must be free again here: stopping waits for the streaming threads, and one of
    // them may be in replaceProcessor() asking for it.
    stopPipeline(m_pipeline);
    // This is the extra reference that replaceProcessor() took; the pipeline had its own.
    if (m_processor) {
        gst_object_unref(m_processor);
    }
}

// Builds the pipeline from text, hangs sinks and probes on its named elements, and only then sets
// it playing, so no buffer passes before they are ready. Video runs through vcaps, lowlight and
// beauty to a tee for preview and encoder; sound runs through acaps, the voice processor, mic,
// caplevel and avalve to Opus. Both valves start closed. On failure `error` is set and the
// pipeline is gone.
bool Capture::start(QString* error) {
    // The synthetic camera paints at the configured size; either source is scaled and timed to the configured
    // format, which the capsfilter "vcaps" holds and a later format changes in place. The painter's source
    // keeps two frames and drops the oldest, so filters that fall behind never build a queue.
    const QString video =
        (m_syntheticVideo ? QStringLiteral("appsrc name=vsrc is-live=true format=time max-bytes=0 "
                                           "max-buffers=2 leaky-type=downstream "
                                           "caps=video/x-raw,format=BGRx,width=%1,height=%2,framerate=0/1 ")
                                .arg(m_width)
                                .arg(m_height)
         : m_cameraId.isEmpty() ? QStringLiteral("v4l2src ! videoconvert ")
                                : QStringLiteral("identity name=camerain ! videoconvert ")) +
        QStringLiteral("! videoscale add-borders=false ! videorate ! capsfilter name=vcaps caps=\"%1\" ! "
                       "videoconvert ! video/x-raw,format=BGRx %2")
            .arg(videoCaps(m_width, m_height, m_fps),
                 hasElement("gamma")
                     ? QStringLiteral("! gamma name=lowlight gamma=%1 ").arg(gammaOf(m_lowLight))
                     : QString());
    // The synthetic tone comes in the voice processor's own 10 ms steps, as evenly as the echo it hears.
    const QString audio =
        m_syntheticAudio
            ? QStringLiteral(
                  "audiotestsrc name=tone is-live=true samplesperbuffer=480 wave=sine freq=%1 volume=%2")
                  .arg(m_toneHz.load())
                  .arg(m_knobs ? m_knobs->toneVolume.load() : 0.4)
        : m_microphoneId.isEmpty() ? QStringLiteral("autoaudiosrc")
                                   : QStringLiteral("identity name=microphonein");
    // Key frame every 2 s; realtime deadline; no look-ahead, so nothing waits for later frames.
    const QString description =
        video +
        // Beauty works on the frame in place, in the format it already has.
        QStringLiteral("! identity name=beauty silent=true ! video/x-raw,format=BGRx ! queue "
                       "max-size-buffers=2 leaky=downstream ! tee name=vt "
                       "vt. ! queue max-size-buffers=2 leaky=downstream ! valve name=pvalve drop=true ! "
                       "appsink name=preview async=false sync=false max-buffers=1 drop=true "
                       "vt. ! queue name=vsendq max-size-buffers=4 leaky=downstream ! videoconvert ! "
                       "vp8enc name=venc deadline=1 cpu-used=16 keyframe-max-dist=%1 end-usage=cbr "
                       "target-bitrate=%2 lag-in-frames=0 threads=2 ! rtpvp8pay pt=96 mtu=1200 ! "
                       "appsink name=vrtp async=false sync=false max-buffers=64 drop=true ")
            .arg(2 * m_fps)
            .arg(m_videoKbps * 1000) +
        audio +
        QStringLiteral(
            " ! audioconvert ! audioresample ! capsfilter name=acaps caps=\"%1\" ! volume name=mic ! "
            "level name=caplevel interval=50000000 post-messages=true ! "
            "valve name=avalve drop=true ! opusenc name=aenc bitrate-type=cbr bitrate=%2 ! "
            "rtpopuspay pt=111 ! appsink name=artp async=false sync=false max-buffers=64 drop=true")
            .arg(audioCaps(m_channels))
            .arg(m_audioKbps * 1000);
    GError* parseError = nullptr;
    m_pipeline = gst_parse_launch(description.toUtf8().constData(), &parseError);
    // The parser can return a pipeline and an error together; that counts as failure too.
    if (!m_pipeline || parseError) {
        *error = takeError(parseError);
        stopPipeline(m_pipeline);
        return false;
    }
    watchBus();
    // A chosen device's own element feeds the named identity in the source's place.
    struct Chosen {
        const char* deviceClass;
        const char* slot;
        const QString& id;
    };
    // A null class leaves the source named in the description. Otherwise the description holds an
    // identity under the slot's name, waiting for the device to be linked in.
    const Chosen chosen[] = {
        {m_syntheticVideo || m_cameraId.isEmpty() ? nullptr : "Video/Source", "camerain", m_cameraId},
        {m_syntheticAudio || m_microphoneId.isEmpty() ? nullptr : "Audio/Source", "microphonein",
         m_microphoneId}};
    for (const auto& [deviceClass, slot, id] : chosen) {
        if (!deviceClass) {
            continue;
        }
        GstElement* device = makeDeviceElement(deviceClass, id);
        GstElement* in = byName(m_pipeline, slot);
        // Elements can be linked only inside one bin, so adding comes first; the bin then owns the
        // device.
        const bool linked =
            device && in && gst_bin_add(GST_BIN(m_pipeline), device) && gst_element_link(device, in);
        if (in) {
            gst_object_unref(in);
        }
        if (!linked) {
            *error = QStringLiteral("device %1 could not be opened").arg(id);
            stopPipeline(m_pipeline);
            return false;
        }
    }
    attachRtpSink(m_pipeline, "vrtp", [this](QByteArray p) {
        ++m_packets[1];
        m_callbacks.rtp(MediaKind::Video, std::move(p));
    });
    attachRtpSink(m_pipeline, "artp", [this](QByteArray p) {
        ++m_packets[0];
        m_callbacks.rtp(MediaKind::Audio, std::move(p));
    });
    installVideoGate();
    installBeautyStage();
    installAudioProbes();
    installLowLightProbe();
    // Called directly: no buffer flows yet, so there is no idle moment to wait for as in
    // setVoiceProcessing().
    replaceProcessor();
    shareClock(m_pipeline, m_baseTime);
    attachFrameSink(m_pipeline, "preview", [this](QImage frame) { m_callbacks.preview(std::move(frame)); });
    if (gst_element_set_state(m_pipeline, GST_STATE_PLAYING) == GST_STATE_CHANGE_FAILURE) {
        *error = QStringLiteral("the capture pipeline did not start");
        stopPipeline(m_pipeline);
        return false;
    }
    if (m_syntheticVideo) {
        m_videoSource = byName(m_pipeline, "vsrc");
        m_paintedSize = QSize(m_width, m_height);
        // Set before the thread starts, whose loop would otherwise end at once.
        m_running = true;
        m_painter = std::thread([this] { paintLoop(); });
    }
    return true;
}

// Runs on its own thread from start() until m_running is cleared. Each turn stamps, paints and
// pushes one picture; while the camera is off it only keeps time.
void Capture::paintLoop() {
    using namespace std::chrono;
    auto next = steady_clock::now();
    while (m_running) {
        // A knob of zero or less means the configured rate. That rate must be above zero, since it
        // is divided by below.
        const int slower = m_knobs ? m_knobs->cameraFps.load() : 0;
        const int fps = slower > 0 ? slower : m_fps.load();
        // Whole milliseconds: 15 fps gives steps of 66 ms. `next` moves by fixed steps, so time
        // spent painting does not add up, and after a stall the loop catches up.
        next += milliseconds(1000 / fps);
        if (m_cameraEnabled) {
            // Stamped before the publisher is read: a frame painted for nobody (before the call was joined)
            // is older than the moment video was let through, however late it is pushed, and the gate drops
            // it.
            const GstClockTime taken = runningTime();
            QString publisher;
            QString label;
            QSize size;
            {
                QMutexLocker lock(&m_publisherMutex);
                publisher = m_publisherId;
                label = m_label;
                size = m_paintSize;
            }
            if (size != m_paintedSize) {
                // The source's caps change in line with its buffers; frames already on their way are scaled.
                GstCaps* caps = gst_caps_new_simple(
                    "video/x-raw", "format", G_TYPE_STRING, "BGRx", "width", G_TYPE_INT, size.width(),
                    "height", G_TYPE_INT, size.height(), "framerate", GST_TYPE_FRACTION, 0, 1, nullptr);
                gst_app_src_set_caps(GST_APP_SRC(m_videoSource), caps);
                gst_caps_unref(caps);
                m_paintedSize = size;
            }
            // Wall time, not the application's clock: the stamp is read against the wall clock by the player
            // in another process to measure capture-to-paint delay, and this module links no client library.
            const QImage frame = SyntheticFramePainter::paint(
                label, publisher, QDateTime::currentMSecsSinceEpoch(), m_pattern, size);
            // The buffer gets its own copy of the pixels, because `frame` ends with this turn
            // while the pipeline still uses them.
            GstBuffer* buffer = gst_buffer_new_memdup(frame.constBits(), gsize(frame.sizeInBytes()));
            GST_BUFFER_PTS(buffer) = taken;
            GST_BUFFER_DURATION(buffer) = GST_SECOND / fps;
            gst_app_src_push_buffer(GST_APP_SRC(m_videoSource), buffer);
        }
        std::this_thread::sleep_until(next);
    }
}

// Video goes through the gate, sound through its valve. That valve starts closed, so sound flows
// only after a call made once the pipeline exists. The key frame lets the other side decode from
// the first picture.
void Capture::setSending(bool sending) {
    m_sending = sending;
    if (!m_pipeline) {
        return;
    }
    applyVideoGate();
    setBool(m_pipeline, "avalve", "drop", !sending);
    if (sending) {
        forceKeyFrame();
    }
}

// Video is open while sending is on, the camera is enabled and video is not muted; the setters of
// all three end up here.
void Capture::applyVideoGate() {
    const bool open = m_sending && m_cameraEnabled && !m_videoMuted;
    // Taken only on the step from closed to open, so a repeated call does not cut off frames
    // already waiting. Stored before m_videoOpen, which the probe on vsendq reads first.
    if (open && !m_videoOpen) {
        m_sendFrom = m_pipeline ? runningTime() : 0;
    }
    m_videoOpen = open;
}

quint64 Capture::runningTime() const {
    return quint64(runningTimeNow(m_pipeline));
}

void Capture::installVideoGate() {
    // The rate converter repeats the last picture where the source fell behind (a busy machine, a slow
    // camera) and marks the repeats as gaps. They show nothing new, yet each would take its turn through
    // beauty and the encoder while fresh pictures wait and are dropped; so they go here, and the encoder
    // gets fewer, newer frames.
    addPadProbe(
        m_pipeline, "vcaps", "src", GST_PAD_PROBE_TYPE_BUFFER,
        [](GstPad*, GstPadProbeInfo* info, gpointer) -> GstPadProbeReturn {
            const GstBuffer* buffer = GST_PAD_PROBE_INFO_BUFFER(info);
            return buffer && GST_BUFFER_FLAG_IS_SET(buffer, GST_BUFFER_FLAG_GAP) ? GST_PAD_PROBE_DROP
                                                                                 : GST_PAD_PROBE_OK;
        },
        nullptr);
    // Video goes to the encoder while it is let through, and only what was taken after that: on a loaded
    // machine frames wait in the queues, and those taken before the call was joined or while video was
    // muted must not reach the peer once it opens.
    addPadProbe(
        m_pipeline, "vsendq", "src", GST_PAD_PROBE_TYPE_BUFFER,
        [](GstPad*, GstPadProbeInfo* info, gpointer data) -> GstPadProbeReturn {
            const auto* capture = static_cast<const Capture*>(data);
            if (!capture->m_videoOpen) {
                return GST_PAD_PROBE_DROP;
            }
            const GstBuffer* buffer = GST_PAD_PROBE_INFO_BUFFER(info);
            const GstClockTime taken = buffer ? GST_BUFFER_PTS(buffer) : GST_CLOCK_TIME_NONE;
            // Opened at 5.0 s, the gate drops a frame taken at 4.9 s that still waited in the
            // queue and passes one taken at 5.0 s. A frame without a valid time passes.
            return GST_CLOCK_TIME_IS_VALID(taken) && taken < capture->m_sendFrom ? GST_PAD_PROBE_DROP
                                                                                  : GST_PAD_PROBE_OK;
        },
        this);
}

// Muting stops video ahead of the encoder, not at the camera, so the preview goes on.
void Capture::setVideoMuted(bool muted) {
    m_videoMuted = muted;
    applyVideoGate();
    if (!muted && m_sending) {
        forceKeyFrame();
    }
}

// The volume element stays in the chain and puts out silence, so audio packets keep coming while
// muted. Nothing is stored here or in setVolume(): both reach only a pipeline that exists.
void Capture::setMicrophoneMuted(bool muted) {
    if (m_pipeline) {
        setBool(m_pipeline, "mic", "mute", muted);
    }
}

void Capture::setVolume(int percent) {
    if (m_pipeline) {
        setDouble(m_pipeline, "mic", "volume", percent / 100.0);
    }
}

// paintLoop() reads the pattern at its next picture. The frequency is kept for start() and changes
// in place on a running tone; with a real microphone there is no "tone" element and nothing
// happens.
void Capture::setSyntheticDevices(int pattern, int toneHz) {
    m_pattern = pattern;
    m_toneHz = toneHz;
    if (m_pipeline) {
        setDouble(m_pipeline, "tone", "freq", toneHz);
    }
}

void Capture::setCameraEnabled(bool enabled) {
    m_cameraEnabled = enabled;
    if (!m_pipeline) {
        return;
    }
    // Open only with both flags on; setPreviewing() computes the same from its side. The valve
    // starts closed, so one of the two has to be called after start() for a preview.
    setBool(m_pipeline, "pvalve", "drop", !enabled || !m_previewing);
    applyVideoGate();
    if (enabled) {
        forceKeyFrame();
    }
}

void Capture::setPreviewing(bool previewing) {
    m_previewing = previewing;
    if (m_pipeline) {
        setBool(m_pipeline, "pvalve", "drop", !previewing || !m_cameraEnabled);
    }
}

void Capture::setPublisher(const QString& userId, const QString& label) {
    QMutexLocker lock(&m_publisherMutex);
    m_publisherId = userId;
    m_label = label;
}

void Capture::setVideoFormat(int width, int height, int fps, int bitrateKbps) {
    // Compared before the fields are overwritten. A new rate counts as well, since "vcaps" carries
    // it; when only the bitrate changes, the encoder is adjusted and no key frame is forced.
    const bool resized = width != m_width || height != m_height || fps != m_fps;
    m_width = width;
    m_height = height;
    m_fps = fps;
    m_videoKbps = bitrateKbps;
    {
        QMutexLocker lock(&m_publisherMutex);
        m_paintSize = QSize(width, height);
    }
    if (!m_pipeline) {
        return;
    }
    // 600 kbps at 15 fps gives a target of 600000 and a key frame at least every 30 frames, which
    // is 2 s.
    if (GstElement* encoder = byName(m_pipeline, "venc")) {
        g_object_set(encoder, "target-bitrate", gint(bitrateKbps * 1000), "keyframe-max-dist", gint(2 * fps),
                     nullptr);
        gst_object_unref(encoder);
    }
    if (resized) {
        // The encoder starts afresh at the new size; its first frame is a key frame, which tells decoders
        // the size: the wire carries no caps.
        setCaps(m_pipeline, "vcaps", videoCaps(width, height, fps));
        forceKeyFrame();
    }
}

void Capture::setAudioFormat(int bitrateKbps, int channels) {
    // Only a new channel count has to renegotiate the caps on "acaps"; a new bitrate goes to the
    // encoder alone.
    const bool rechannelled = channels != m_channels;
    m_audioKbps = bitrateKbps;
    m_channels = channels;
    if (!m_pipeline) {
        return;
    }
    if (GstElement* encoder = byName(m_pipeline, "aenc")) {
        g_object_set(encoder, "bitrate", gint(bitrateKbps * 1000), nullptr);
        gst_object_unref(encoder);
    }
    if (rechannelled) {
        setCaps(m_pipeline, "acaps", audioCaps(channels));
    }
}

// A choice by hand ends the automatic one. The flag is cleared first, and the probe reads it again
// before it sets the gamma. Without the gamma element the picture stays as it is.
void Capture::setLowLight(bool on) {
    m_lowLightAuto = false;
    m_lowLight = on;
    if (m_pipeline) {
        setDouble(m_pipeline, "lowlight", "gamma", gammaOf(on));
    }
}

// No value stands for a default RtcBeautyParam. The lock keeps the settings from changing while
// the probe works through a picture; m_beautyIdle lets it see without the lock that there is
// nothing to do.
void Capture::setBeauty(std::optional<RtcBeautyParam> beauty) {
    QMutexLocker lock(&m_beautyMutex);
    m_beautyPass.set(beauty.value_or(RtcBeautyParam{}));
    m_beautyIdle = m_beautyPass.idle();
}

// Works on the pictures as they leave "beauty", ahead of the tee, so the preview and the peer get
// the same result.
void Capture::installBeautyStage() {
    addPadProbe(
        m_pipeline, "beauty", "src", GST_PAD_PROBE_TYPE_BUFFER,
        [](GstPad* pad, GstPadProbeInfo* info, gpointer data) -> GstPadProbeReturn {
            auto* capture = static_cast<Capture*>(data);
            if (capture->m_beautyIdle) {
                return GST_PAD_PROBE_OK;
            }
            GstVideoInfo videoInfo;
            if (!bgrxFormatOf(pad, &videoInfo)) {
                return GST_PAD_PROBE_OK;
            }
            // This takes over the old reference and may return a copy when the buffer is shared,
            // so the result has to go back into `info`; the old pointer must not be used again.
            GstBuffer* buffer = gst_buffer_make_writable(GST_PAD_PROBE_INFO_BUFFER(info));
            GST_PAD_PROBE_INFO_DATA(info) = buffer;
            GstVideoFrame frame;
            if (!gst_video_frame_map(&frame, &videoInfo, buffer, GST_MAP_READWRITE)) {
                return GST_PAD_PROBE_OK;
            }
            {
                QMutexLocker lock(&capture->m_beautyMutex);
                capture->m_beautyPass.apply(static_cast<uint8_t*>(GST_VIDEO_FRAME_PLANE_DATA(&frame, 0)),
                                            GST_VIDEO_FRAME_WIDTH(&frame), GST_VIDEO_FRAME_HEIGHT(&frame),
                                            GST_VIDEO_FRAME_PLANE_STRIDE(&frame, 0));
            }
            gst_video_frame_unmap(&frame);
            return GST_PAD_PROBE_OK;
        },
        this);
}

// Hands the gamma over to the probe on "lowlight", which feeds m_judge. The judge has no lock, so
// this thread must not touch it and only asks for the reset.
void Capture::setLowLightAuto() {
    // Starts unlifted; the judge starts afresh on the camera's thread.
    m_judgeReset = true;
    m_lowLight = false;
    m_lowLightAuto = true;
    if (m_pipeline) {
        setDouble(m_pipeline, "lowlight", "gamma", gammaOf(false));
    }
}

// Darkens the picture as the brightness knob says, then judges the result, so a darkened scene can
// set off the lift. Without the gamma element there is no "lowlight" and neither happens.
void Capture::installLowLightProbe() {
    // Before the gamma: the judge sees the camera's own picture, not the lifted one.
    addPadProbe(
        m_pipeline, "lowlight", "sink", GST_PAD_PROBE_TYPE_BUFFER,
        [](GstPad* pad, GstPadProbeInfo* info, gpointer data) -> GstPadProbeReturn {
            auto* capture = static_cast<Capture*>(data);
            const double brightness = capture->m_knobs ? capture->m_knobs->cameraBrightness.load() : 1.0;
            const bool darken = brightness < 1.0;
            if (!darken && !capture->m_lowLightAuto) {
                return GST_PAD_PROBE_OK;
            }
            GstVideoInfo video;
            if (!bgrxFormatOf(pad, &video)) {
                return GST_PAD_PROBE_OK;
            }
            GstBuffer* buffer = GST_PAD_PROBE_INFO_BUFFER(info);
            if (darken) {
                // Only darkening writes, so only then may a copy be needed; judging maps the
                // buffer for reading.
                buffer = gst_buffer_make_writable(buffer);
                GST_PAD_PROBE_INFO_DATA(info) = buffer;
            }
            GstMapInfo map;
            if (!gst_buffer_map(buffer, &map, darken ? GST_MAP_READWRITE : GST_MAP_READ)) {
                return GST_PAD_PROBE_OK;
            }
            const int stride = GST_VIDEO_INFO_PLANE_STRIDE(&video, 0);
            const int height = GST_VIDEO_INFO_HEIGHT(&video);
            if (map.size >= gsize(stride) * gsize(height)) {
                if (darken) {
                    // Fixed point with 256 as one: a brightness of 0.5 gives 128, and a byte of
                    // 200 becomes 200 * 128 >> 8 = 100. Values below zero count as zero, which is
                    // black.
                    const int scale = int(std::max(0.0, brightness) * 256);
                    for (gsize i = 0; i < map.size; ++i) {
                        map.data[i] = guint8((map.data[i] * scale) >> 8);
                    }
                }
                if (capture->m_lowLightAuto) {
                    // exchange() clears the request as it reads it, so one request resets the
                    // judge once.
                    if (capture->m_judgeReset.exchange(false)) {
                        capture->m_judge.reset();
                    }
                    const bool was = capture->m_judge.on();
                    const bool on = capture->m_judge.feed(
                        meanLuma(map.data, GST_VIDEO_INFO_WIDTH(&video), height, stride),
                        GST_BUFFER_PTS(buffer));
                    // The flag is read again because setLowLight() may have taken over while this
                    // picture was judged.
                    if (on != was && capture->m_lowLightAuto) {
                        capture->m_lowLight = on;
                        // The probed pad belongs to the gamma element. The buffer has not entered
                        // it yet, so the new value already counts for this picture. The parent
                        // comes with a reference.
                        GstElement* gamma = GST_ELEMENT(gst_pad_get_parent(pad));
                        g_object_set(gamma, "gamma", gammaOf(on), nullptr);
                        gst_object_unref(gamma);
                        qCDebug(logCategory()).noquote() << kTag << "low light" << (on ? "lifted" : "ended");
                    }
                }
            }
            gst_buffer_unmap(buffer, &map);
            return GST_PAD_PROBE_OK;
        },
        this);
}

// Only stored: start() reads them, so a change needs a new start. An empty id means the default
// source.
void Capture::setDevices(const QString& cameraId, const QString& microphoneId) {
    m_cameraId = cameraId;
    m_microphoneId = microphoneId;
}

// Has to come before start(), which looks at m_echo once and starts threads that read m_knobs
// without a lock. Either may be null, which leaves its part out.
void Capture::setSyntheticKnobs(std::shared_ptr<GstSyntheticKnobs> knobs,
                                std::shared_ptr<SyntheticEcho> echo) {
    m_knobs = std::move(knobs);
    m_echo = std::move(echo);
}

// The handler runs on whichever thread posts the message, so nobody has to poll the bus; it must
// stay short and must not wait for the pipeline.
void Capture::watchBus() {
    GstBus* bus = gst_element_get_bus(m_pipeline);
    gst_bus_set_sync_handler(
        bus,
        [](GstBus*, GstMessage* message, gpointer self) -> GstBusSyncReply {
            auto* capture = static_cast<Capture*>(self);
            if (GST_MESSAGE_TYPE(message) == GST_MESSAGE_ERROR) {
                GError* error = nullptr;
                gst_message_parse_error(message, &error, nullptr);
                qCDebug(logCategory()).noquote() << kTag << "capture pipeline error:" << takeError(error);
            } else if (const std::optional<double> db = levelOf(message)) {
                capture->m_levelDb = *db;
            }
            // With GST_BUS_DROP the handler owns the message and has to release it; nothing is
            // left on the bus to pile up.
            gst_message_unref(message);
            return GST_BUS_DROP;
        },
        this, nullptr);
    gst_object_unref(bus);
}

void Capture::installAudioProbes() {
    if (!m_syntheticAudio || !m_echo) {
        return;
    }
    // The synthetic microphone hears what the null speaker plays, before any processing, as a real one
    // would in a room.
    addPadProbe(
        m_pipeline, "acaps", "src", GST_PAD_PROBE_TYPE_BUFFER,
        [](GstPad* pad, GstPadProbeInfo* info, gpointer data) -> GstPadProbeReturn {
            auto* capture = static_cast<Capture*>(data);
            const double gain = capture->m_knobs ? capture->m_knobs->echoGain.load() : 0.0;
            const double tone = capture->m_knobs ? capture->m_knobs->toneVolume.load() : 0.4;
            if (capture->m_toneVolume.exchange(tone) != tone) {
                setDouble(capture->m_pipeline, "tone", "volume", tone);
            }
            // Read from the pad each time, because setAudioFormat() can change the channel count
            // while sound flows.
            GstCaps* caps = gst_pad_get_current_caps(pad);
            int channels = 0;
            if (caps) {
                gst_structure_get_int(gst_caps_get_structure(caps, 0), "channels", &channels);
                gst_caps_unref(caps);
            }
            if (channels <= 0) {
                return GST_PAD_PROBE_OK;
            }
            GstBuffer* buffer = gst_buffer_make_writable(GST_PAD_PROBE_INFO_BUFFER(info));
            GST_PAD_PROBE_INFO_DATA(info) = buffer;
            const qint64 at = runningTimeOf(pad, buffer);
            GstMapInfo map;
            // A buffer without a running time gets no echo, as there is no telling which played
            // sound belongs to it.
            if (at >= 0 && gst_buffer_map(buffer, &map, GST_MAP_READWRITE)) {
                // A frame is one sample of each channel: 1920 bytes of stereo are 1920 / (2 * 2) =
                // 480 frames, or 10 ms.
                const qsizetype frames = qsizetype(map.size / (sizeof(qint16) * channels));
                capture->m_echo->mixInto(reinterpret_cast<qint16*>(map.data), frames, channels, gain, at);
                if (capture->m_knobs) {
                    capture->m_knobs->echoPathBreaks = capture->m_echo->breaks();
                    const GstClockTime duration = GST_BUFFER_DURATION(buffer);
                    // The end of the buffer is when its last sample was captured. With `at` at
                    // 1000 ms, a duration of 10 ms and the pipeline now at 1025 ms, capture is 15
                    // ms late.
                    const qint64 captured = at + (GST_CLOCK_TIME_IS_VALID(duration) ? qint64(duration) : 0);
                    // Late capture or a late speaker: either way the canceller's two sides do not meet.
                    const int late = std::max(
                        int(std::max<qint64>(0, runningTimeNow(capture->m_pipeline) - captured) / 1000000),
                        capture->m_echo->takePlayedLateMs());
                    // Keeps the largest value. A failed exchange loads the current one into
                    // `seen`, and the loop ends once that is as large.
                    int seen = capture->m_knobs->captureLateMs;
                    while (late > seen &&
                           !capture->m_knobs->captureLateMs.compare_exchange_weak(seen, late)) {
                    }
                }
                gst_buffer_unmap(buffer, &map);
            }
            return GST_PAD_PROBE_OK;
        },
        this);
}

// Stores the settings and asks for a swap when "acaps" is idle, which may be at once on this
// thread or later on a streaming thread.
void Capture::setVoiceProcessing(const VoiceProcessing& processing) {
    {
        QMutexLocker lock(&m_voiceMutex);
        // The lock ends with this block: the probe may run inside addPadProbe(), and
        // replaceProcessor() takes the same mutex, which is not recursive.
        m_voice = processing;
    }
    if (!m_pipeline) {
        return;
    }
    // The processor's settings are read when it starts: a new one takes the old one's place while no
    // buffer passes between them.
    addPadProbe(
        m_pipeline, "acaps", "src", GST_PAD_PROBE_TYPE_IDLE,
        [](GstPad*, GstPadProbeInfo*, gpointer data) -> GstPadProbeReturn {
            auto* capture = static_cast<Capture*>(data);
            if (!capture->m_stopping) {
                capture->replaceProcessor();
            }
            return GST_PAD_PROBE_REMOVE;
        },
        this);
}

// Puts the processor that m_voice asks for between "acaps" and "mic", or links the two directly.
// No buffer may pass meanwhile: start() calls it before playing, later calls come through the idle
// probe.
void Capture::replaceProcessor() {
    QMutexLocker lock(&m_voiceMutex);
    // When changes come quickly, the first swap takes the newest settings, and those still waiting
    // find them applied and leave.
    if (m_stopping || !m_pipeline || m_voiceApplied == m_voice) {
        return;
    }
    GstElement* caps = byName(m_pipeline, "acaps");
    GstElement* mic = byName(m_pipeline, "mic");
    if (!caps || !mic) {
        for (GstElement* e : {caps, mic}) {
            if (e) {
                gst_object_unref(e);
            }
        }
        return;
    }
    if (m_processor) {
        gst_element_unlink_many(caps, m_processor, mic, nullptr);
        // Stopping it lets go of the echo probe, which the next one may take.
        gst_element_set_state(m_processor, GST_STATE_NULL);
        // The element is in the NULL state by now, as it must be before it goes. Removing drops
        // the pipeline's reference, the next line drops ours.
        gst_bin_remove(GST_BIN(m_pipeline), m_processor);
        gst_object_unref(m_processor);
        m_processor = nullptr;
    } else {
        gst_element_unlink(caps, mic);
    }
    GstElement* processor = makeProcessor(m_voice);
    bool linked = false;
    if (processor) {
        gst_bin_add(GST_BIN(m_pipeline), processor);
        // An added element does not follow a pipeline that already plays, so after linking it is
        // brought to the pipeline's state by hand.
        if (gst_element_link_many(caps, processor, mic, nullptr) &&
            gst_element_sync_state_with_parent(processor)) {
            // A reference for m_processor besides the pipeline's, so the pointer stays valid until
            // the next swap or the destructor releases it.
            m_processor = GST_ELEMENT(gst_object_ref(processor));
            linked = true;
        } else {
            qCDebug(logCategory()).noquote() << kTag << "the voice processor did not start";
            gst_element_unlink_many(caps, processor, mic, nullptr);
            gst_element_set_state(processor, GST_STATE_NULL);
            gst_bin_remove(GST_BIN(m_pipeline), processor);
        }
    }
    // With nothing to process, or a processor that did not start, the sound goes on unprocessed.
    if (!linked) {
        gst_element_link(caps, mic);
    }
    // Marked as applied even after a failure, so the same settings are not tried again until they
    // change.
    m_voiceApplied = m_voice;
    gst_object_unref(caps);
    gst_object_unref(mic);
}

// Asks the encoder for a key frame soon, so a receiver that joins or resumes does not wait for the
// regular one, up to 2 s away.
void Capture::forceKeyFrame() {
    if (!m_pipeline) {
        return;
    }
    GstElement* encoder = byName(m_pipeline, "venc");
    if (!encoder) {
        return;
    }
    GstPad* pad = gst_element_get_static_pad(encoder, "src");
    // The event travels upstream, so it enters the encoder through its source pad. No running time
    // means as soon as possible.
    gst_pad_send_event(pad, gst_video_event_new_upstream_force_key_unit(GST_CLOCK_TIME_NONE, TRUE, 0));
    gst_object_unref(pad);
    gst_object_unref(encoder);
}

// ---- Playback

struct Playback::Branch {
    // One remote stream: its bin, the elements reached often, and counters that other threads
    // write while stats() reads them.
    QString streamId;
    // Owned by the pipeline: no reference is held here.
    GstElement* bin = nullptr;
    // A reference from byName(), as are the next two; removeStream() releases them.
    GstElement* videoSource = nullptr;
    GstElement* audioSource = nullptr;
    GstElement* level = nullptr;
    GstPad* mixerPad = nullptr;
    // Packets of both kinds; audioPackets counts the sound among them.
    std::atomic<qint64> packets{0};
    std::atomic<qint64> decodedFrames{0};
    std::atomic<qint64> audioPackets{0};
    std::atomic<qint64> audioBytes{0};
    std::atomic<double> levelDb{-200.0};
    // Wall clock time of the first decoded picture, in ms since the epoch; -1 until there is one.
    std::atomic<qint64> firstFrameMs{-1};
};

Playback::Playback(bool nullSink, Callbacks callbacks, QString echoProbe, std::shared_ptr<SyntheticEcho> echo)
    : m_nullSink(nullSink)
    , m_callbacks(std::move(callbacks))
    , m_echoProbe(std::move(echoProbe))
    , m_echo(std::move(echo)) {}

// Streams go while the mixer and the pipeline still exist, because removeStream() uses both. It
// also locks m_mutex and changes the map, so the keys are copied first.
Playback::~Playback() {
    const QStringList streams = [this] {
        QMutexLocker lock(&m_mutex);
        return m_branches.keys();
    }();
    for (const QString& stream : streams) {
        removeStream(stream);
    }
    if (m_mixer) {
        gst_object_unref(m_mixer);
    }
    stopPipeline(m_pipeline);
}

// Builds the shared output with a mixer at its head, to which addStream() links each stream. The
// speaker and the base time have to be set before.
bool Playback::start(QString* error) {
    // Without an output device the null sink still runs on the clock, so the mixer and levels work; it is
    // paced ahead of the echo probe, which thus hears each buffer at the moment it is played.
    // The echo probe hears what is played as it leaves, after volume and mute.
    const QString description =
        QStringLiteral(
            "audiomixer name=mix latency=20000000 ! audioconvert ! volume name=speaker ! audioresample ! ") +
        (m_nullSink ? QStringLiteral("identity sync=true ! ") : QString()) +
        (m_echoProbe.isEmpty() ? QString()
                               : QStringLiteral("audioconvert ! audio/x-raw,format=S16LE,layout=interleaved,"
                                                "rate=48000,channels=2 ! webrtcechoprobe name=%1 ! ")
                                     .arg(m_echoProbe)) +
        (m_nullSink              ? QStringLiteral("fakesink name=out sync=false async=false")
         : m_speakerId.isEmpty() ? QStringLiteral("autoaudiosink async-handling=true")
                                 : QStringLiteral("identity name=speakerout"));
    GError* parseError = nullptr;
    m_pipeline = gst_parse_launch(description.toUtf8().constData(), &parseError);
    if (!m_pipeline || parseError) {
        *error = takeError(parseError);
        stopPipeline(m_pipeline);
        return false;
    }
    if (!m_nullSink && !m_speakerId.isEmpty()) {
        GstElement* device = makeDeviceElement("Audio/Sink", m_speakerId);
        GstElement* last = byName(m_pipeline, "speakerout");
        const bool linked =
            device && last && gst_bin_add(GST_BIN(m_pipeline), device) && gst_element_link(last, device);
        if (last) {
            gst_object_unref(last);
        }
        if (!linked) {
            *error = QStringLiteral("speaker %1 could not be opened").arg(m_speakerId);
            stopPipeline(m_pipeline);
            return false;
        }
    }
    m_mixer = byName(m_pipeline, "mix");
    // "out" is the null sink's name, so a pipeline with a real speaker feeds no synthetic echo,
    // even if one was given.
    GstElement* out = m_echo ? byName(m_pipeline, "out") : nullptr;
    if (out) {
        // At the moment each buffer is played, not when it reaches the sink ahead of its time: an echo
        // heard before the sound was played could not be told from the speaker's own.
        g_object_set(out, "signal-handoffs", TRUE, nullptr);
        // The signal holds a plain pointer: m_echo keeps the object alive, and the destructor
        // stops the pipeline in its body, before the members go.
        g_signal_connect(
            out, "handoff", G_CALLBACK(+[](GstElement* sink, GstBuffer* buffer, GstPad* pad, gpointer data) {
                GstCaps* caps = gst_pad_get_current_caps(pad);
                int channels = 0;
                const GstStructure* s = caps ? gst_caps_get_structure(caps, 0) : nullptr;
                const char* format = s ? gst_structure_get_string(s, "format") : nullptr;
                if (s) {
                    gst_structure_get_int(s, "channels", &channels);
                }
                // Without the echo probe's caps the sink may get another format; the samples are
                // read as 16-bit below, so others are skipped.
                const bool s16 = format && g_str_equal(format, "S16LE");
                if (caps) {
                    gst_caps_unref(caps);
                }
                const qint64 at = runningTimeOf(pad, buffer);
                GstMapInfo map;
                if (s16 && channels > 0 && at >= 0 && gst_buffer_map(buffer, &map, GST_MAP_READ)) {
                    static_cast<SyntheticEcho*>(data)->played(
                        reinterpret_cast<const qint16*>(map.data),
                        qsizetype(map.size / (sizeof(qint16) * channels)), channels, at,
                        runningTimeNow(sink));
                    gst_buffer_unmap(buffer, &map);
                }
            }),
            m_echo.get());
        gst_object_unref(out);
    }
    GstBus* bus = gst_element_get_bus(m_pipeline);
    gst_bus_set_sync_handler(
        bus,
        [](GstBus* b, GstMessage* m, gpointer self) -> GstBusSyncReply {
            return GstBusSyncReply(onBusMessage(b, m, self));
        },
        this, nullptr);
    gst_object_unref(bus);
    shareClock(m_pipeline, m_baseTime);
    if (gst_element_set_state(m_pipeline, GST_STATE_PLAYING) == GST_STATE_CHANGE_FAILURE) {
        *error = QStringLiteral("the playback pipeline did not start");
        stopPipeline(m_pipeline);
        return false;
    }
    return true;
}

// Runs on the posting thread and drops each message after reading it. Latency messages go the same
// way, so addStream() and setJitterLatencyMs() have to recalculate the latency themselves.
int Playback::onBusMessage(void*, void* message, void* self) {
    auto* playback = static_cast<Playback*>(self);
    auto* msg = static_cast<GstMessage*>(message);
    if (GST_MESSAGE_TYPE(msg) == GST_MESSAGE_ERROR) {
        GError* error = nullptr;
        gst_message_parse_error(msg, &error, nullptr);
        qCDebug(logCategory()).noquote() << kTag << "playback pipeline error:" << takeError(error);
    } else if (const std::optional<double> loudest = levelOf(msg)) {
        QMutexLocker lock(&playback->m_mutex);
        for (const auto& branch : std::as_const(playback->m_branches)) {
            // The message does not name a stream; its sender is matched with each branch's level
            // element.
            if (GST_MESSAGE_SRC(msg) == GST_OBJECT(branch->level)) {
                branch->levelDb = *loudest;
            }
        }
    }
    gst_message_unref(msg);
    return GST_BUS_DROP;
}

// A stream that is already there is left alone and counts as success. A new one becomes a bin with
// a video chain ending in "vout" and a sound chain leading to the mixer. `error` has to come in
// empty, since the result is read from it at the end.
bool Playback::addStream(const QString& streamId, QString* error) {
    if (hasStream(streamId)) {
        return true;
    }
    // The first arg() fills %1 and %2 in one go, the second puts the latency into both places of
    // %3.
    const QString description =
        QStringLiteral(
            "appsrc name=vin is-live=true format=time do-timestamp=true max-bytes=2000000 caps=\"%1\" ! "
            "rtpjitterbuffer name=vjit latency=%3 drop-on-latency=true ! "
            "rtpvp8depay wait-for-keyframe=true request-keyframe=true ! vp8dec ! videoconvert ! "
            "video/x-raw,format=BGRx ! appsink name=vout async=false sync=false max-buffers=1 drop=true "
            "appsrc name=ain is-live=true format=time do-timestamp=true max-bytes=200000 caps=\"%2\" ! "
            "rtpjitterbuffer name=ajit latency=%3 drop-on-latency=true ! rtpopusdepay ! opusdec plc=true ! "
            "audioconvert ! audioresample ! audio/x-raw,format=F32LE,rate=48000,channels=2 ! "
            "level name=lvl interval=50000000 post-messages=true ! queue max-size-time=200000000 "
            "leaky=downstream")
            .arg(QLatin1String(kVideoRtpCaps), QLatin1String(kAudioRtpCaps))
            .arg(m_jitterMs.load());
    GError* parseError = nullptr;
    // TRUE gives the bin pads for what is left unlinked inside. The video chain ends in its own
    // sink, so only the sound queue's end is open, and it becomes the pad "src" used below.
    GstElement* bin = gst_parse_bin_from_description(description.toUtf8().constData(), TRUE, &parseError);
    if (!bin || parseError) {
        *error = takeError(parseError);
        if (bin) {
            gst_object_unref(bin);
        }
        return false;
    }
    auto branch = std::make_shared<Branch>();
    branch->streamId = streamId;
    branch->bin = bin;
    branch->videoSource = byName(bin, "vin");
    branch->audioSource = byName(bin, "ain");
    branch->level = byName(bin, "lvl");
    // Weak, so the callback inside the bin does not keep the branch alive; a picture that comes
    // after the branch is gone is dropped.
    const std::weak_ptr<Branch> weak = branch;
    attachFrameSink(bin, "vout", [this, weak](QImage frame) {
        const std::shared_ptr<Branch> b = weak.lock();
        if (!b) {
            return;
        }
        // The count before the increment is 0 only for the first picture, so the time is set once.
        if (b->decodedFrames++ == 0) {
            b->firstFrameMs = QDateTime::currentMSecsSinceEpoch();
        }
        m_callbacks.frame(b->streamId, std::move(frame));
    });
    // The depayloader passes on nothing before a key frame, and after a lost packet nothing until the next
    // one: a decoder fed anything else paints blocks predicted from a picture it never had. While it waits
    // it asks upstream for a key frame; the publisher is asked through the relay.
    GstPad* videoPad = gst_element_get_static_pad(branch->videoSource, "src");
    gst_pad_add_probe(
        videoPad, GST_PAD_PROBE_TYPE_EVENT_UPSTREAM,
        [](GstPad*, GstPadProbeInfo* info, gpointer data) -> GstPadProbeReturn {
            GstEvent* event = GST_PAD_PROBE_INFO_EVENT(info);
            if (event && gst_video_event_is_force_key_unit(event)) {
                auto* ctx = static_cast<std::pair<Playback*, QString>*>(data);
                ctx->first->m_callbacks.keyFrameWanted(ctx->second);
            }
            return GST_PAD_PROBE_OK;
        },
        new std::pair<Playback*, QString>(this, streamId),
        [](gpointer data) { delete static_cast<std::pair<Playback*, QString>*>(data); });
    gst_object_unref(videoPad);

    gst_bin_add(GST_BIN(m_pipeline), bin);
    GstPad* out = gst_element_get_static_pad(bin, "src");
    branch->mixerPad = gst_element_request_pad_simple(m_mixer, "sink_%u");
    if (!out || !branch->mixerPad || gst_pad_link(out, branch->mixerPad) != GST_PAD_LINK_OK) {
        *error = QStringLiteral("the sound of the stream could not be mixed");
    }
    if (out) {
        gst_object_unref(out);
    }
    {
        QMutexLocker lock(&m_mutex);
        m_branches.insert(streamId, branch);
    }
    // An added bin does not follow a playing pipeline by itself. The branch is in the map by now,
    // so its first level messages find it.
    gst_element_sync_state_with_parent(bin);
    // A new stream brings its jitter buffer's latency: the output must wait for it, or every buffer is
    // late and played as it comes, in bursts, which the echo probe then hears unevenly.
    gst_bin_recalculate_latency(GST_BIN(m_pipeline));
    return error->isEmpty();
}

void Playback::removeStream(const QString& streamId) {
    std::shared_ptr<Branch> branch;
    {
        QMutexLocker lock(&m_mutex);
        // Out of the map first, so push() and stats() no longer find the stream while it is taken
        // apart.
        branch = m_branches.take(streamId);
    }
    if (!branch) {
        return;
    }
    // Done without m_mutex: stopping waits for the branch's streaming threads, and one of them may
    // be in onBusMessage() waiting for that mutex.
    gst_element_set_state(branch->bin, GST_STATE_NULL);
    if (branch->mixerPad) {
        // After the stop, so nothing is still being pushed into the pad. A requested pad has to be
        // released to the mixer and its reference dropped besides.
        gst_element_release_request_pad(m_mixer, branch->mixerPad);
        gst_object_unref(branch->mixerPad);
    }
    for (GstElement* e : {branch->videoSource, branch->audioSource, branch->level}) {
        if (e) {
            gst_object_unref(e);
        }
    }
    // The pipeline held the reference to the bin, so branch->bin must not be used after this.
    gst_bin_remove(GST_BIN(m_pipeline), branch->bin);
}

bool Playback::hasStream(const QString& streamId) const {
    QMutexLocker lock(&m_mutex);
    return m_branches.contains(streamId);
}

// Packets for an unknown stream are dropped. The lock is held through the push, because
// removeStream() releases the sources once it has taken the branch from the map.
void Playback::push(MediaKind kind, const QString& streamId, const QByteArray& packet) {
    QMutexLocker lock(&m_mutex);
    const std::shared_ptr<Branch> branch = m_branches.value(streamId);
    if (!branch) {
        return;
    }
    ++branch->packets;
    if (kind == MediaKind::Audio) {
        ++branch->audioPackets;
        branch->audioBytes += packet.size();
    }
    GstElement* source = kind == MediaKind::Video ? branch->videoSource : branch->audioSource;
    // The packet is copied, and the source takes over the new buffer.
    gst_app_src_push_buffer(GST_APP_SRC(source), gst_buffer_new_memdup(packet.constData(), gsize(packet.size())));
}

// Acts after the mixer, on the sum of all streams; decoding and the levels of single streams go
// on.
void Playback::setMuted(bool muted) {
    if (m_pipeline) {
        setBool(m_pipeline, "speaker", "mute", muted);
    }
}

void Playback::setVolume(int percent) {
    if (m_pipeline) {
        setDouble(m_pipeline, "speaker", "volume", percent / 100.0);
    }
}

// Applies to the streams that play now and, through m_jitterMs, to those added later.
void Playback::setJitterLatencyMs(int ms) {
    m_jitterMs = ms;
    bool playing = false;
    {
        QMutexLocker lock(&m_mutex);
        for (const std::shared_ptr<Branch>& branch : std::as_const(m_branches)) {
            for (const char* name : {"vjit", "ajit"}) {
                if (GstElement* e = byName(branch->bin, name)) {
                    g_object_set(e, "latency", guint(ms), nullptr);
                    gst_object_unref(e);
                }
            }
        }
        playing = !m_branches.isEmpty();
    }
    // The output's wait has to follow the new latency, as when a stream is added; without streams
    // there is nothing to follow.
    if (m_pipeline && playing) {
        gst_bin_recalculate_latency(GST_BIN(m_pipeline));
    }
}

// An unknown stream gives default values. The counters are read one by one while streaming threads
// go on, so they need not belong to the same moment.
RtcPlayStats Playback::stats(const QString& streamId) const {
    QMutexLocker lock(&m_mutex);
    const std::shared_ptr<Branch> branch = m_branches.value(streamId);
    RtcPlayStats stats;
    if (branch) {
        if (GstElement* e = byName(branch->bin, "vjit")) {
            guint latency = 0;
            g_object_get(e, "latency", &latency, nullptr);
            stats.jitterLatencyMs = int(latency);
            gst_object_unref(e);
        }
        stats.packets = branch->packets;
        stats.decodedFrames = branch->decodedFrames;
        stats.audioLevelDb = branch->levelDb;
        stats.firstFrameMs = branch->firstFrameMs;
        stats.audioPackets = branch->audioPackets;
        stats.audioBytes = branch->audioBytes;
    }
    return stats;
}

} // namespace gstrtc
