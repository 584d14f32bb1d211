#pragma once

#include "platform/rtc/rtc_engine.h"

#include <vector>

typedef struct _GstElement GstElement;

namespace gstrtc {

// The machine's devices of one class as GStreamer's device monitor sees them ("Video/Source",
// "Audio/Source", "Audio/Sink"), in its order. An id names the element kind and the device it opens, so
// it stays the same from one listing to the next.
std::vector<RtcDeviceInfo> listDevices(const char* deviceClass);
// A new element for the listed device `id` of that class; nullptr when no such device is there (now).
GstElement* makeDeviceElement(const char* deviceClass, const QString& id);

} // namespace gstrtc
