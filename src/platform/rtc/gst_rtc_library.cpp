/*
 * Bridges the client to the separately loaded media engine through C entry points looked up by
 * name. One shared OwnModule serves every call, so path, load state and the last failure are
 * common to all engines. Lookups that fail yield a null engine or default values, not an
 * exception.
 */
#include "platform/rtc/gst_rtc_library.h"

#include "utils/own_module.h"
#include "platform/rtc/rtc_engine.h"

namespace {

// Never unloaded: its engines and GStreamer's plug-ins live until the process ends.
OwnModule& rtcModule() {
    static OwnModule m(QStringLiteral("PELORA_GST_RTC_MODULE"), QStringLiteral("libpelora_gst_rtc.so"),
                       "the media engine", QStringLiteral("[Rtc]"));
    return m;
}

} // namespace

std::unique_ptr<RtcEngine> GstRtcLibrary::createEngine(const GstRtcOptions& options) {
    const auto create = rtcModule().tryResolve<PeloraGstRtcCreateFn>("pelora_gst_rtc_create");
    // The module hands back a raw pointer, and from here on the caller's unique_ptr owns and
    // deletes it.
    return std::unique_ptr<RtcEngine>(create ? create(&options) : nullptr);
}

RtcPlayStats GstRtcLibrary::playStats(RtcEngine* engine, const QString& streamId) {
    RtcPlayStats stats;
    if (engine) {
        if (const auto read = rtcModule().tryResolve<PeloraGstRtcStatsFn>("pelora_gst_rtc_stats")) {
            // The returned bool is dropped: stats starts out with its defaults, and whatever the
            // module leaves in it is the answer.
            read(engine, &streamId, &stats);
        }
    }
    return stats;
}

RtcPublishFormat GstRtcLibrary::publishFormat(RtcEngine* engine) {
    RtcPublishFormat format;
    if (engine) {
        if (const auto read = rtcModule().tryResolve<PeloraGstRtcFormatFn>("pelora_gst_rtc_publish_format")) {
            read(engine, &format);
        }
    }
    return format;
}

QString GstRtcLibrary::lastError() {
    return rtcModule().failure();
}

void GstRtcLibrary::setModulePath(const QString& path) {
    rtcModule().setPath(path);
}

QString GstRtcLibrary::modulePath() {
    return rtcModule().path();
}
