#include "platform/rtc/gst_module/gst_media.h"

#include "platform/rtc/synthetic_frame_painter.h"
#include "utils/log.h"

#include <QDateTime>
#include <QLoggingCategory>

#include <gst/app/gstappsink.h>
#include <gst/app/gstappsrc.h>
#include <gst/gst.h>
#include <gst/video/video-event.h>
#include <gst/video/video.h>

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
const char* kAudioRtpCaps =
    "application/x-rtp,media=(string)audio,clock-rate=(int)48000,encoding-name=(string)OPUS,payload=(int)111";

const char* const kElements[] = {
    "appsrc",          "appsink",       "tee",        "queue",   "valve",     "videoconvert", "videoscale",
    "videorate",       "capsfilter",    "vp8enc",     "vp8dec",  "rtpvp8pay", "rtpvp8depay",  "audiotestsrc",
    "audioconvert",    "audioresample", "volume",     "opusenc", "opusdec",   "rtpopuspay",   "rtpopusdepay",
    "rtpjitterbuffer", "level",         "audiomixer", "fakesink"};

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

void setBool(GstElement* bin, const char* element, const char* property, bool value) {
    if (GstElement* e = byName(bin, element)) {
        g_object_set(e, property, gboolean(value), nullptr);
        gst_object_unref(e);
    }
}

void setDouble(GstElement* bin, const char* element, const char* property, double value) {
    if (GstElement* e = byName(bin, element)) {
        g_object_set(e, property, gdouble(value), nullptr);
        gst_object_unref(e);
    }
}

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

QString audioCaps(int channels) {
    return QStringLiteral("audio/x-raw,rate=48000,channels=%1").arg(channels);
}

// Above 1 the curve lifts the dark end most; 1 leaves the picture as it is.
double gammaOf(bool lowLight) {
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

void logBusErrors(GstElement* pipeline, const char* what) {
    GstBus* bus = gst_element_get_bus(pipeline);
    gst_bus_set_sync_handler(
        bus,
        [](GstBus*, GstMessage* message, gpointer what) -> GstBusSyncReply {
            if (GST_MESSAGE_TYPE(message) == GST_MESSAGE_ERROR) {
                GError* error = nullptr;
                gst_message_parse_error(message, &error, nullptr);
                qCDebug(logCategory()).noquote()
                    << kTag << static_cast<const char*>(what) << "pipeline error:" << takeError(error);
            }
            gst_message_unref(message);
            return GST_BUS_DROP;
        },
        const_cast<char*>(what), nullptr);
    gst_object_unref(bus);
}

void stopPipeline(GstElement*& pipeline) {
    if (pipeline) {
        gst_element_set_state(pipeline, GST_STATE_NULL);
        gst_object_unref(pipeline);
        pipeline = nullptr;
    }
}

} // namespace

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

Capture::~Capture() {
    GstState state = GST_STATE_VOID_PENDING;
    GstState pending = GST_STATE_VOID_PENDING;
    if (m_pipeline) {
        gst_element_get_state(m_pipeline, &state, &pending, 0);
    }
    qCDebug(logCategory()).noquote() << kTag << "capture stops after" << m_packets[1] << "video and"
                                     << m_packets[0] << "audio packets, state" << int(state) << int(pending);
    m_running = false;
    if (m_painter.joinable()) {
        m_painter.join();
    }
    if (m_videoSource) {
        gst_object_unref(m_videoSource);
    }
    stopPipeline(m_pipeline);
}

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
                          : QStringLiteral("v4l2src ! videoconvert ")) +
        QStringLiteral("! videoscale add-borders=false ! videorate ! capsfilter name=vcaps caps=\"%1\" ! "
                       "videoconvert ! video/x-raw,format=BGRx %2")
            .arg(videoCaps(m_width, m_height, m_fps),
                 hasElement("gamma")
                     ? QStringLiteral("! gamma name=lowlight gamma=%1 ").arg(gammaOf(m_lowLight))
                     : QString());
    const QString audio =
        m_syntheticAudio ? QStringLiteral("audiotestsrc name=tone is-live=true wave=sine freq=%1 volume=0.4")
                               .arg(m_toneHz.load())
                         : QStringLiteral("autoaudiosrc");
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
            "valve name=avalve drop=true ! opusenc name=aenc bitrate-type=cbr bitrate=%2 ! "
            "rtpopuspay pt=111 ! appsink name=artp async=false sync=false max-buffers=64 drop=true")
            .arg(audioCaps(m_channels))
            .arg(m_audioKbps * 1000);
    GError* parseError = nullptr;
    m_pipeline = gst_parse_launch(description.toUtf8().constData(), &parseError);
    if (!m_pipeline || parseError) {
        *error = takeError(parseError);
        stopPipeline(m_pipeline);
        return false;
    }
    logBusErrors(m_pipeline, "capture");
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
    attachFrameSink(m_pipeline, "preview", [this](QImage frame) { m_callbacks.preview(std::move(frame)); });
    if (gst_element_set_state(m_pipeline, GST_STATE_PLAYING) == GST_STATE_CHANGE_FAILURE) {
        *error = QStringLiteral("the capture pipeline did not start");
        stopPipeline(m_pipeline);
        return false;
    }
    if (m_syntheticVideo) {
        m_videoSource = byName(m_pipeline, "vsrc");
        m_paintedSize = QSize(m_width, m_height);
        m_running = true;
        m_painter = std::thread([this] { paintLoop(); });
    }
    return true;
}

void Capture::paintLoop() {
    using namespace std::chrono;
    auto next = steady_clock::now();
    while (m_running) {
        const int fps = m_fps;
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
            const QImage frame = SyntheticFramePainter::paint(
                label, publisher, QDateTime::currentMSecsSinceEpoch(), m_pattern, size);
            GstBuffer* buffer = gst_buffer_new_memdup(frame.constBits(), gsize(frame.sizeInBytes()));
            GST_BUFFER_PTS(buffer) = taken;
            GST_BUFFER_DURATION(buffer) = GST_SECOND / fps;
            gst_app_src_push_buffer(GST_APP_SRC(m_videoSource), buffer);
        }
        std::this_thread::sleep_until(next);
    }
}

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

void Capture::applyVideoGate() {
    const bool open = m_sending && m_cameraEnabled && !m_videoMuted;
    if (open && !m_videoOpen) {
        m_sendFrom = m_pipeline ? runningTime() : 0;
    }
    m_videoOpen = open;
}

quint64 Capture::runningTime() const {
    GstClock* clock = gst_element_get_clock(m_pipeline);
    if (!clock) {
        return 0;
    }
    const GstClockTime now = gst_clock_get_time(clock);
    gst_object_unref(clock);
    const GstClockTime base = gst_element_get_base_time(m_pipeline);
    return now > base ? now - base : 0;
}

void Capture::installVideoGate() {
    GstElement* queue = byName(m_pipeline, "vsendq");
    if (!queue) {
        return;
    }
    // Video goes to the encoder while it is let through, and only what was taken after that: on a loaded
    // machine frames wait in the queues, and those taken before the call was joined or while video was
    // muted must not reach the peer once it opens.
    GstPad* pad = gst_element_get_static_pad(queue, "src");
    gst_pad_add_probe(
        pad, GST_PAD_PROBE_TYPE_BUFFER,
        [](GstPad*, GstPadProbeInfo* info, gpointer data) -> GstPadProbeReturn {
            const auto* capture = static_cast<const Capture*>(data);
            if (!capture->m_videoOpen) {
                return GST_PAD_PROBE_DROP;
            }
            const GstBuffer* buffer = GST_PAD_PROBE_INFO_BUFFER(info);
            const GstClockTime taken = buffer ? GST_BUFFER_PTS(buffer) : GST_CLOCK_TIME_NONE;
            return GST_CLOCK_TIME_IS_VALID(taken) && taken < capture->m_sendFrom ? GST_PAD_PROBE_DROP
                                                                                  : GST_PAD_PROBE_OK;
        },
        this, nullptr);
    gst_object_unref(pad);
    gst_object_unref(queue);
}

void Capture::setVideoMuted(bool muted) {
    m_videoMuted = muted;
    applyVideoGate();
    if (!muted && m_sending) {
        forceKeyFrame();
    }
}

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

void Capture::setLowLight(bool on) {
    m_lowLight = on;
    if (m_pipeline) {
        setDouble(m_pipeline, "lowlight", "gamma", gammaOf(on));
    }
}

void Capture::setBeauty(std::optional<RtcBeautyParam> beauty) {
    QMutexLocker lock(&m_beautyMutex);
    m_beautyPass.set(beauty.value_or(RtcBeautyParam{}));
    m_beautyIdle = m_beautyPass.idle();
}

void Capture::installBeautyStage() {
    GstElement* stage = byName(m_pipeline, "beauty");
    if (!stage) {
        return;
    }
    GstPad* pad = gst_element_get_static_pad(stage, "src");
    gst_pad_add_probe(
        pad, GST_PAD_PROBE_TYPE_BUFFER,
        [](GstPad* pad, GstPadProbeInfo* info, gpointer data) -> GstPadProbeReturn {
            auto* capture = static_cast<Capture*>(data);
            if (capture->m_beautyIdle) {
                return GST_PAD_PROBE_OK;
            }
            GstCaps* caps = gst_pad_get_current_caps(pad);
            GstVideoInfo videoInfo;
            const bool known = caps && gst_video_info_from_caps(&videoInfo, caps) &&
                               GST_VIDEO_INFO_FORMAT(&videoInfo) == GST_VIDEO_FORMAT_BGRx;
            if (caps) {
                gst_caps_unref(caps);
            }
            if (!known) {
                return GST_PAD_PROBE_OK;
            }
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
        this, nullptr);
    gst_object_unref(pad);
    gst_object_unref(stage);
}

void Capture::forceKeyFrame() {
    if (!m_pipeline) {
        return;
    }
    GstElement* encoder = byName(m_pipeline, "venc");
    if (!encoder) {
        return;
    }
    GstPad* pad = gst_element_get_static_pad(encoder, "src");
    gst_pad_send_event(pad, gst_video_event_new_upstream_force_key_unit(GST_CLOCK_TIME_NONE, TRUE, 0));
    gst_object_unref(pad);
    gst_object_unref(encoder);
}

// ---- Playback

struct Playback::Branch {
    QString streamId;
    GstElement* bin = nullptr;
    GstElement* videoSource = nullptr;
    GstElement* audioSource = nullptr;
    GstElement* level = nullptr;
    GstPad* mixerPad = nullptr;
    std::atomic<qint64> packets{0};
    std::atomic<qint64> decodedFrames{0};
    std::atomic<qint64> audioPackets{0};
    std::atomic<qint64> audioBytes{0};
    std::atomic<double> levelDb{-200.0};
    std::atomic<qint64> firstFrameMs{-1};
};

Playback::Playback(bool nullSink, Callbacks callbacks)
    : m_nullSink(nullSink)
    , m_callbacks(std::move(callbacks)) {}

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

bool Playback::start(QString* error) {
    // Without an output device the null sink still runs on the clock, so the mixer and levels work.
    const QString description =
        QStringLiteral("audiomixer name=mix latency=20000000 ! audioconvert ! volume name=speaker ! audioresample ! ") +
        (m_nullSink ? QStringLiteral("fakesink sync=true async=false") : QStringLiteral("autoaudiosink async-handling=true"));
    GError* parseError = nullptr;
    m_pipeline = gst_parse_launch(description.toUtf8().constData(), &parseError);
    if (!m_pipeline || parseError) {
        *error = takeError(parseError);
        stopPipeline(m_pipeline);
        return false;
    }
    m_mixer = byName(m_pipeline, "mix");
    GstBus* bus = gst_element_get_bus(m_pipeline);
    gst_bus_set_sync_handler(
        bus,
        [](GstBus* b, GstMessage* m, gpointer self) -> GstBusSyncReply {
            return GstBusSyncReply(onBusMessage(b, m, self));
        },
        this, nullptr);
    gst_object_unref(bus);
    if (gst_element_set_state(m_pipeline, GST_STATE_PLAYING) == GST_STATE_CHANGE_FAILURE) {
        *error = QStringLiteral("the playback pipeline did not start");
        stopPipeline(m_pipeline);
        return false;
    }
    return true;
}

int Playback::onBusMessage(void*, void* message, void* self) {
    auto* playback = static_cast<Playback*>(self);
    auto* msg = static_cast<GstMessage*>(message);
    if (GST_MESSAGE_TYPE(msg) == GST_MESSAGE_ERROR) {
        GError* error = nullptr;
        gst_message_parse_error(msg, &error, nullptr);
        qCDebug(logCategory()).noquote() << kTag << "playback pipeline error:" << takeError(error);
    } else if (GST_MESSAGE_TYPE(msg) == GST_MESSAGE_ELEMENT) {
        const GstStructure* s = gst_message_get_structure(msg);
        if (s && gst_structure_has_name(s, "level")) {
            const GValue* rms = gst_structure_get_value(s, "rms");
            double loudest = -200.0;
            if (rms && G_VALUE_HOLDS_BOXED(rms)) {
                // A GValueArray of one double per channel.
                const auto* channels = static_cast<const GValueArray*>(g_value_get_boxed(rms));
                for (guint i = 0; channels && i < channels->n_values; ++i) {
                    const double db = g_value_get_double(&channels->values[i]);
                    if (std::isfinite(db)) {
                        loudest = std::max(loudest, db);
                    }
                }
            }
            QMutexLocker lock(&playback->m_mutex);
            for (const auto& branch : std::as_const(playback->m_branches)) {
                if (GST_MESSAGE_SRC(msg) == GST_OBJECT(branch->level)) {
                    branch->levelDb = loudest;
                }
            }
        }
    }
    gst_message_unref(msg);
    return GST_BUS_DROP;
}

bool Playback::addStream(const QString& streamId, QString* error) {
    if (hasStream(streamId)) {
        return true;
    }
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
    const std::weak_ptr<Branch> weak = branch;
    attachFrameSink(bin, "vout", [this, weak](QImage frame) {
        const std::shared_ptr<Branch> b = weak.lock();
        if (!b) {
            return;
        }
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
    gst_element_sync_state_with_parent(bin);
    return error->isEmpty();
}

void Playback::removeStream(const QString& streamId) {
    std::shared_ptr<Branch> branch;
    {
        QMutexLocker lock(&m_mutex);
        branch = m_branches.take(streamId);
    }
    if (!branch) {
        return;
    }
    gst_element_set_state(branch->bin, GST_STATE_NULL);
    if (branch->mixerPad) {
        gst_element_release_request_pad(m_mixer, branch->mixerPad);
        gst_object_unref(branch->mixerPad);
    }
    for (GstElement* e : {branch->videoSource, branch->audioSource, branch->level}) {
        if (e) {
            gst_object_unref(e);
        }
    }
    gst_bin_remove(GST_BIN(m_pipeline), branch->bin);
}

bool Playback::hasStream(const QString& streamId) const {
    QMutexLocker lock(&m_mutex);
    return m_branches.contains(streamId);
}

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
    gst_app_src_push_buffer(GST_APP_SRC(source), gst_buffer_new_memdup(packet.constData(), gsize(packet.size())));
}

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

void Playback::setJitterLatencyMs(int ms) {
    m_jitterMs = ms;
    QMutexLocker lock(&m_mutex);
    for (const std::shared_ptr<Branch>& branch : std::as_const(m_branches)) {
        for (const char* name : {"vjit", "ajit"}) {
            if (GstElement* e = byName(branch->bin, name)) {
                g_object_set(e, "latency", guint(ms), nullptr);
                gst_object_unref(e);
            }
        }
    }
}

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
