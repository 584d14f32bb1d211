// The entry points of libpelora_gst_rtc.so, resolved by GstRtcLibrary.
#include "platform/rtc/gst_module/gst_rtc_engine.h"

extern "C" {

// Gives null for null options. The constructor takes the options by value, so the caller's object
// need not outlive the call.
__attribute__((visibility("default"))) RtcEngine* pelora_gst_rtc_create(const GstRtcOptions* options) {
    return options ? new gstrtc::GstRtcEngine(*options) : nullptr;
}

__attribute__((visibility("default"))) bool pelora_gst_rtc_stats(RtcEngine* engine, const QString* streamId,
                                                                 RtcPlayStats* stats) {
    // The static_cast below checks nothing at run time, so isLive has to accept the pointer first.
    // On false, *stats keeps its old contents.
    if (!engine || !streamId || !stats || !gstrtc::GstRtcEngine::isLive(engine)) {
        return false;
    }
    *stats = static_cast<gstrtc::GstRtcEngine*>(engine)->playStats(*streamId);
    return true;
}

__attribute__((visibility("default"))) bool pelora_gst_rtc_publish_format(RtcEngine* engine,
                                                                          RtcPublishFormat* format) {
    // Same order as for the stats: null checks, then isLive, then the cast; on false *format stays
    // untouched.
    if (!engine || !format || !gstrtc::GstRtcEngine::isLive(engine)) {
        return false;
    }
    *format = static_cast<gstrtc::GstRtcEngine*>(engine)->publishFormat();
    return true;
}
}
