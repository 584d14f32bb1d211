/*
 * Fixed lists of made-up devices, and the way from a device id back to the picture pattern or tone
 * it stands for.
 */
#include "platform/rtc/synthetic_devices.h"

namespace SyntheticDevices {

std::vector<RtcDeviceInfo> cameras() {
    return {{QStringLiteral("synthetic_camera_1"), QStringLiteral("Test pattern 1")},
            {QStringLiteral("synthetic_camera_2"), QStringLiteral("Test pattern 2")}};
}

std::vector<RtcDeviceInfo> microphones() {
    return {{QStringLiteral("synthetic_microphone_1"), QStringLiteral("Tone 440 Hz")},
            {QStringLiteral("synthetic_microphone_2"), QStringLiteral("Tone 660 Hz")}};
}

std::vector<RtcDeviceInfo> speakers() {
    return {{QStringLiteral("synthetic_speaker"), QStringLiteral("Null speaker")}};
}

int cameraIndex(const QString& deviceId) {
    // This literal must match the second id in cameras(); if they differ, choosing the second
    // camera gives index 0.
    return deviceId == u"synthetic_camera_2" ? 1 : 0;
}

int microphoneToneHz(const QString& deviceId) {
    return deviceId == u"synthetic_microphone_2" ? 660 : 440;
}

} // namespace SyntheticDevices
