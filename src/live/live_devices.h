#pragma once

#include "platform/rtc/rtc_engine.h"

#include <QCoro/QCoroTask>
#include <QString>

#include <optional>
#include <vector>

class Preferences;

// The user's device choices, kept on this machine only. A device id of none is the system's default.
struct LiveDeviceSelection {
    static constexpr const char* cameraKey = "live_device_camera";
    static constexpr const char* microphoneKey = "live_device_microphone";
    static constexpr const char* speakerKey = "live_device_speaker";
    static constexpr const char* micVolumeKey = "live_mic_volume";
    static constexpr const char* speakerVolumeKey = "live_speaker_volume";

    std::optional<QString> cameraId;
    std::optional<QString> microphoneId;
    std::optional<QString> speakerId;
    int micVolume = 100;     // 0..200, percent of the capture volume
    int speakerVolume = 100; // 0..200, percent of the playback volume

    // Absent devices stay none, absent volumes 100, stored volumes are clamped to 0..200.
    static LiveDeviceSelection load(const Preferences& preferences);
    // A device id that is none or empty removes its key.
    void save(Preferences& preferences) const;
    bool operator==(const LiveDeviceSelection&) const = default;
};

// The devices the engine lists, in its order; empty before the first query.
struct LiveDeviceLists {
    std::vector<RtcDeviceInfo> cameras;
    std::vector<RtcDeviceInfo> microphones;
    std::vector<RtcDeviceInfo> speakers;

    // The three lists asked for together; a list that fails is logged and empty. Never fails.
    static QCoro::Task<LiveDeviceLists> query(RtcEngine* engine);
};
