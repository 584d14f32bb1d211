#pragma once

#include "platform/rtc/rtc_engine.h"

#include <QString>

#include <nlohmann/json_fwd.hpp>

#include <optional>
#include <span>

// The host's publishing settings and the text the service keeps them in with the host's room.

enum class LiveVideoResolution { p360, p540, p720, p1080 };
enum class LiveAudioQuality { standard, standardStereo, high, highStereo };
enum class LiveLowlight { off, on, automatic };
enum class LiveBackgroundBlur { off, low, medium, high };

// The four tables, in the order the settings sheet offers them. `of` gives the value of that name, else the
// table's default (p720, standard, off, off), as it does for a missing name.
struct LiveVideoResolutionRow {
    LiveVideoResolution value;
    const char* name;
    const char* label;
    int width;
    int height;
    int bitrateKbps;
};
struct LiveAudioQualityRow {
    LiveAudioQuality value;
    const char* name;
    const char* label;
    RtcAudioConfigPreset preset;
};
struct LiveLowlightRow {
    LiveLowlight value;
    const char* name;
    const char* label;
    RtcLowlightEnhancementMode mode;
};
struct LiveBackgroundBlurRow {
    LiveBackgroundBlur value;
    const char* name;
    const char* label;
    std::optional<RtcBackgroundBlurLevel> level;
};

namespace LiveSettingsTables {

std::span<const LiveVideoResolutionRow> resolutions();
std::span<const LiveAudioQualityRow> audioQualities();
std::span<const LiveLowlightRow> lowlights();
std::span<const LiveBackgroundBlurRow> blurs();

const LiveVideoResolutionRow& row(LiveVideoResolution value);
const LiveAudioQualityRow& row(LiveAudioQuality value);
const LiveLowlightRow& row(LiveLowlight value);
const LiveBackgroundBlurRow& row(LiveBackgroundBlur value);

LiveVideoResolution resolutionOf(const std::optional<QString>& name);
LiveAudioQuality audioOf(const std::optional<QString>& name);
LiveLowlight lowlightOf(const std::optional<QString>& name);
LiveBackgroundBlur blurOf(const std::optional<QString>& name);

} // namespace LiveSettingsTables

struct LiveAvConfig {
    LiveVideoResolution resolution = LiveVideoResolution::p720;
    int fps = 15;
    int bitrate = 0; // kbps; 0 is the resolution's own
    LiveAudioQuality audio = LiveAudioQuality::standard;
    bool aec = true;
    bool ans = true;
    bool agc = true;
    LiveLowlight lowlight = LiveLowlight::off;
    LiveBackgroundBlur blur = LiveBackgroundBlur::off;

    // Reads field by field; what is missing, of the wrong type or out of range falls back to its default.
    static LiveAvConfig fromJson(const nlohmann::ordered_json& json);
    nlohmann::ordered_json toJson() const;
    RtcVideoConfig toVideoConfig() const;
    bool operator==(const LiveAvConfig&) const = default;
};

struct LiveBeautyParams {
    bool enabled = true;
    int smooth = 50;
    int whiten = 40;
    int rosy = 30;
    int sharpen = 20;

    static LiveBeautyParams fromJson(const nlohmann::ordered_json& json);
    nlohmann::ordered_json toJson() const;
    bool operator==(const LiveBeautyParams&) const = default;
};

struct LivePushConfig {
    LiveBeautyParams beauty;
    LiveAvConfig av;

    // {"beauty": {...}, "av": {...}}.
    QString encode() const;
    // Never fails: text that is empty, not JSON or not an object gives the default.
    static LivePushConfig decode(const QString& text);
    bool operator==(const LivePushConfig&) const = default;
};
