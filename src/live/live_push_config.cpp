/*
 * Converts a host's publishing settings to JSON text and back, and maps each enumerated setting to
 * its stored name, shown label and engine value. Four constant tables hold those mappings: writing
 * looks a row up by value, reading looks it up by name. Decoding parses the text, then hands the
 * "beauty" and "av" objects to separate readers that start from a default object and replace what
 * they can read, so a bad field costs that field and not the rest. Nothing here changes shared
 * state, so the functions may be called in any order.
 */
#include "live/live_push_config.h"

#include "utils/json/json_parse.h"

#include <nlohmann/json.hpp>

#include <algorithm>
#include <array>
#include <cmath>

using Json = nlohmann::ordered_json;

namespace {

// The sizes are upright, the smaller number being the width. The last column is the bitrate in
// kbps used when the host has set none. The names are what gets stored, so renaming one makes
// settings saved under it fall back to the default.
constexpr std::array<LiveVideoResolutionRow, 4> kResolutions{{
    {LiveVideoResolution::p360, "p360", "360P", 360, 640, 600},
    {LiveVideoResolution::p540, "p540", "540P", 540, 960, 1200},
    {LiveVideoResolution::p720, "p720", "720P", 720, 1280, 1500},
    {LiveVideoResolution::p1080, "p1080", "1080P", 1080, 1920, 3000},
}};

constexpr std::array<LiveAudioQualityRow, 4> kAudioQualities{{
    {LiveAudioQuality::standard, "standard", "标准", RtcAudioConfigPreset::StandardQuality},
    {LiveAudioQuality::standardStereo, "standardStereo", "标准立体声",
     RtcAudioConfigPreset::StandardQualityStereo},
    {LiveAudioQuality::high, "high", "高音质", RtcAudioConfigPreset::HighQuality},
    {LiveAudioQuality::highStereo, "highStereo", "高音质立体声", RtcAudioConfigPreset::HighQualityStereo},
}};

// The third row is stored as "auto" although its enumerator is called automatic, since auto is a
// C++ keyword.
constexpr std::array<LiveLowlightRow, 3> kLowlights{{
    {LiveLowlight::off, "off", "关闭", RtcLowlightEnhancementMode::Off},
    {LiveLowlight::on, "on", "开启", RtcLowlightEnhancementMode::On},
    {LiveLowlight::automatic, "auto", "自动", RtcLowlightEnhancementMode::Auto},
}};

// The off row has no engine level, so a reader of the level has to check the optional first.
constexpr std::array<LiveBackgroundBlurRow, 4> kBlurs{{
    {LiveBackgroundBlur::off, "off", "关闭", std::nullopt},
    {LiveBackgroundBlur::low, "low", "轻度", RtcBackgroundBlurLevel::Low},
    {LiveBackgroundBlur::medium, "medium", "中度", RtcBackgroundBlurLevel::Medium},
    {LiveBackgroundBlur::high, "high", "重度", RtcBackgroundBlurLevel::High},
}};

// Precondition: the value has a row. The search result is dereferenced without an end check, so a
// new enumerator needs its table row in the same change.
template <typename Rows, typename Value> const auto& rowOf(const Rows& rows, Value value) {
    return *std::find_if(rows.begin(), rows.end(), [value](const auto& r) { return r.value == value; });
}

template <typename Rows, typename Value>
Value valueOf(const Rows& rows, const std::optional<QString>& name, Value fallback) {
    if (!name) {
        return fallback;
    }
    // The match is exact and case-sensitive: "P720" is not "p720" and gives the fallback.
    const auto found =
        std::find_if(rows.begin(), rows.end(), [&](const auto& r) { return *name == QLatin1String(r.name); });
    return found == rows.end() ? fallback : found->value;
}

// A table value is read from a name; anything but a text names nothing.
std::optional<QString> nameAt(const Json& json, const char* key) {
    const auto it = json.find(key);
    if (it == json.end() || !it->is_string()) {
        return std::nullopt;
    }
    return QString::fromStdString(it->get<std::string>());
}

// A number taken as an integer (fraction dropped) and clamped; anything else gives none.
std::optional<int> clampedInt(const Json& json, const char* key, int low, int high) {
    const auto it = json.find(key);
    if (it == json.end() || !it->is_number()) {
        return std::nullopt;
    }
    // The arithmetic stays in double until after the clamp, because converting a too large double
    // to int is undefined. With limits 0 and 8000, 1e12 gives 8000, -3 gives 0 and 29.97 gives 29.
    const double value = std::trunc(it->get<double>());
    // NaN compares false with both limits, so the clamp would let it through to the conversion.
    if (std::isnan(value)) {
        return std::nullopt;
    }
    return int(std::clamp(value, double(low), double(high)));
}

// True unless the value is the boolean false.
bool onUnlessFalse(const Json& json, const char* key) {
    // A missing key, null, 0 and the text "false" all count as on.
    const auto it = json.find(key);
    return !(it != json.end() && it->is_boolean() && !it->get<bool>());
}

} // namespace

namespace LiveSettingsTables {

std::span<const LiveVideoResolutionRow> resolutions() {
    return kResolutions;
}
std::span<const LiveAudioQualityRow> audioQualities() {
    return kAudioQualities;
}
std::span<const LiveLowlightRow> lowlights() {
    return kLowlights;
}
std::span<const LiveBackgroundBlurRow> blurs() {
    return kBlurs;
}

// The row references point into the constant tables, so a caller may keep them for as long as the
// program runs.
const LiveVideoResolutionRow& row(LiveVideoResolution value) {
    return rowOf(kResolutions, value);
}
const LiveAudioQualityRow& row(LiveAudioQuality value) {
    return rowOf(kAudioQualities, value);
}
const LiveLowlightRow& row(LiveLowlight value) {
    return rowOf(kLowlights, value);
}
const LiveBackgroundBlurRow& row(LiveBackgroundBlur value) {
    return rowOf(kBlurs, value);
}

LiveVideoResolution resolutionOf(const std::optional<QString>& name) {
    return valueOf(kResolutions, name, LiveVideoResolution::p720);
}
LiveAudioQuality audioOf(const std::optional<QString>& name) {
    return valueOf(kAudioQualities, name, LiveAudioQuality::standard);
}
LiveLowlight lowlightOf(const std::optional<QString>& name) {
    return valueOf(kLowlights, name, LiveLowlight::off);
}
LiveBackgroundBlur blurOf(const std::optional<QString>& name) {
    return valueOf(kBlurs, name, LiveBackgroundBlur::off);
}

} // namespace LiveSettingsTables

LiveAvConfig LiveAvConfig::fromJson(const Json& json) {
    LiveAvConfig av;
    if (!json.is_object()) {
        return av;
    }
    av.resolution = LiveSettingsTables::resolutionOf(nameAt(json, "resolution"));
    // The limits just bring the number into an int; the list below decides. 25.9 becomes 25 and is
    // kept, while 29.97 becomes 29 and falls back to 15.
    const std::optional<int> fps = clampedInt(json, "fps", 0, 1000);
    av.fps = fps && (*fps == 15 || *fps == 20 || *fps == 25 || *fps == 30) ? *fps : 15;
    // Too high a bitrate is cut to 8000 and a negative one becomes 0, which toVideoConfig reads as
    // the resolution's own.
    av.bitrate = clampedInt(json, "bitrate", 0, 8000).value_or(0);
    av.audio = LiveSettingsTables::audioOf(nameAt(json, "audio"));
    av.aec = onUnlessFalse(json, "aec");
    av.ans = onUnlessFalse(json, "ans");
    av.agc = onUnlessFalse(json, "agc");
    av.lowlight = LiveSettingsTables::lowlightOf(nameAt(json, "lowlight"));
    av.blur = LiveSettingsTables::blurOf(nameAt(json, "blur"));
    return av;
}

// Choices are written by table name and not by enumerator number, so the enums can be reordered
// without changing what a stored text means.
Json LiveAvConfig::toJson() const {
    return Json{{"resolution", LiveSettingsTables::row(resolution).name},
                {"fps", fps},
                {"bitrate", bitrate},
                {"audio", LiveSettingsTables::row(audio).name},
                {"aec", aec},
                {"ans", ans},
                {"agc", agc},
                {"lowlight", LiveSettingsTables::row(lowlight).name},
                {"blur", LiveSettingsTables::row(blur).name}};
}

RtcVideoConfig LiveAvConfig::toVideoConfig() const {
    const LiveVideoResolutionRow& r = LiveSettingsTables::row(resolution);
    // The 720P preset supplies the fields not set below; size, frame rate and bitrate are then
    // overwritten.
    RtcVideoConfig config = RtcVideoConfig::preset720P();
    config.captureWidth = config.encodeWidth = r.width;
    config.captureHeight = config.encodeHeight = r.height;
    config.fps = fps;
    // At p1080 a bitrate of 0 gives the table's 3000, while 2500 stays 2500.
    config.bitrateKbps = bitrate >= 1 ? bitrate : r.bitrateKbps;
    return config;
}

LiveBeautyParams LiveBeautyParams::fromJson(const Json& json) {
    LiveBeautyParams beauty;
    if (!json.is_object()) {
        return beauty;
    }
    const auto enabled = json.find("enabled");
    beauty.enabled = enabled != json.end() && enabled->is_boolean() ? enabled->get<bool>() : true;
    // The fallback is the member's own initial value: for smooth, 150 becomes 100, but the text
    // "70" is no number and leaves 50.
    beauty.smooth = clampedInt(json, "smooth", 0, 100).value_or(beauty.smooth);
    beauty.whiten = clampedInt(json, "whiten", 0, 100).value_or(beauty.whiten);
    beauty.rosy = clampedInt(json, "rosy", 0, 100).value_or(beauty.rosy);
    beauty.sharpen = clampedInt(json, "sharpen", 0, 100).value_or(beauty.sharpen);
    return beauty;
}

Json LiveBeautyParams::toJson() const {
    return Json{
        {"enabled", enabled}, {"smooth", smooth}, {"whiten", whiten}, {"rosy", rosy}, {"sharpen", sharpen}};
}

// The ordered JSON type keeps keys in the order written here, so equal settings give equal text.
QString LivePushConfig::encode() const {
    return QString::fromStdString(Json{{"beauty", beauty.toJson()}, {"av", av.toJson()}}.dump());
}

LivePushConfig LivePushConfig::decode(const QString& text) {
    LivePushConfig config;
    if (text.isEmpty()) {
        return config;
    }
    // The text is stored where a user could edit it: a document nested past the limit is refused whole.
    const QByteArray utf8 = text.toUtf8();
    // The view points into utf8, which therefore has to stay a named variable until the parse is
    // done.
    const Json json = JsonParse::parseOrDiscarded(std::string_view(utf8.constData(), size_t(utf8.size())));
    if (!json.is_object()) {
        return config; // a refused text is discarded, which is not an object either
    }
    // The two parts are read independently: a text with just "av" keeps the default beauty, and
    // the other way round.
    const auto beauty = json.find("beauty");
    if (beauty != json.end() && beauty->is_object()) {
        config.beauty = LiveBeautyParams::fromJson(*beauty);
    }
    const auto av = json.find("av");
    if (av != json.end() && av->is_object()) {
        config.av = LiveAvConfig::fromJson(*av);
    }
    return config;
}
