#pragma once

#include "platform/rtc/rtc_engine.h"

#include <vector>

// The devices an engine offers with "rtcDevices": "synthetic": two cameras with their own patterns, two
// microphones with their own tones and a speaker that plays nowhere, so every choice works without devices.
namespace SyntheticDevices {

std::vector<RtcDeviceInfo> cameras();
std::vector<RtcDeviceInfo> microphones();
std::vector<RtcDeviceInfo> speakers();
// 0 for the first camera (and an unknown or empty id), 1 for the second.
int cameraIndex(const QString& deviceId);
// The tone of a microphone in Hz: 440 for the first (and an unknown or empty id), 660 for the second.
int microphoneToneHz(const QString& deviceId);

} // namespace SyntheticDevices
