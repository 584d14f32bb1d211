#pragma once

#include <QCoro/QCoroTask>
#include <QString>
#include <QtGlobal>

#include <functional>
#include <map>
#include <optional>
#include <stdexcept>
#include <vector>

class QObject;

// A failure of the media engine: its numeric code and text, and whether the engine's platform side (its
// native plug-in) is missing altogether, which callers report differently from an ordinary failure.
class RtcError : public std::runtime_error {
public:
    RtcError(int code, const QString& text, bool platformMissing = false)
        : std::runtime_error(QStringLiteral("RtcError(%1): %2").arg(code).arg(text).toStdString())
        , m_code(code)
        , m_text(text)
        , m_platformMissing(platformMissing) {}

    int code() const { return m_code; }
    QString text() const { return m_text; }
    bool platformMissing() const { return m_platformMissing; }

private:
    int m_code;
    QString m_text;
    bool m_platformMissing;
};

enum class RtcScenario { StandardVideoCall, Broadcast };
enum class RtcViewMode { AspectFit, AspectFill, ScaleToFill };
enum class RtcUpdateType { Add, Delete };
enum class RtcRoomStateReason {
    Logining,
    Logined,
    LoginFailed,
    Reconnecting,
    Reconnected,
    ReconnectFailed,
    Logout,
    KickOut // the room's server put this user out; the engine has left the room
};

struct RtcEngineProfile {
    qint64 appId = 0;
    RtcScenario scenario = RtcScenario::StandardVideoCall;
    QString appSign;                 // the client holds none: rooms are entered with service tokens
    bool enablePlatformView = false; // views are drawn as frames into our own canvas widgets
};

struct RtcLogConfig {
    QString logPath; // empty: the engine's default place
    qint64 logSize = 0;
};

struct RtcUser {
    QString userId;
    QString userName;
};

struct RtcRoomConfig {
    int maxMemberCount = 0; // 0: no limit
    bool isUserStatusNotify = false;
    QString token;
};

struct RtcLoginResult {
    int errorCode = 0; // 0 is success
    QString extendedData;
};

struct RtcStream {
    QString streamId;
    RtcUser user;
};

// Where a stream or the preview is drawn: a canvas view the engine handed out, by its id.
struct RtcCanvas {
    int viewId = -1;
    RtcViewMode viewMode = RtcViewMode::AspectFill;
};

// Which of the relay's resources a play uses: its default, or only the low-latency live one.
enum class RtcStreamResourceMode { Default, OnlyLowLatency };

struct RtcPlayerConfig {
    RtcStreamResourceMode resourceMode = RtcStreamResourceMode::Default;
};

// Capture and encoding of the published video; sizes are portrait.
struct RtcVideoConfig {
    int captureWidth = 720;
    int captureHeight = 1280;
    int encodeWidth = 720;
    int encodeHeight = 1280;
    int fps = 15;
    int bitrateKbps = 1500;

    static RtcVideoConfig preset720P() { return {}; }
    // What an engine sends until a format is set, and what calls send: the camera's own landscape size.
    static RtcVideoConfig presetCall() { return {640, 360, 640, 360, 15, 1000}; }
    static RtcVideoConfig preset540P() { return {540, 960, 540, 960, 15, 1200}; }
    bool operator==(const RtcVideoConfig&) const = default;
};

enum class RtcAudioConfigPreset { StandardQuality, StandardQualityStereo, HighQuality, HighQualityStereo };

struct RtcAudioConfig {
    int bitrateKbps = 48;
    int channels = 1;

    static RtcAudioConfig preset(RtcAudioConfigPreset preset);
    // What an engine sends until a format is set, and what calls send: speech, mono.
    static RtcAudioConfig presetCall() { return {32, 1}; }
    bool operator==(const RtcAudioConfig&) const = default;
};

inline RtcAudioConfig RtcAudioConfig::preset(RtcAudioConfigPreset preset) {
    switch (preset) {
    case RtcAudioConfigPreset::StandardQuality:
        return {48, 1};
    case RtcAudioConfigPreset::StandardQualityStereo:
        return {56, 2};
    case RtcAudioConfigPreset::HighQuality:
        return {128, 1};
    case RtcAudioConfigPreset::HighQualityStereo:
        return {192, 2};
    }
    return {};
}

enum class RtcLowlightEnhancementMode { Off, On, Auto };
enum class RtcBackgroundBlurLevel { Low, Medium, High };

// Background segmentation: every background, blurred at one level.
struct RtcObjectSegmentationConfig {
    RtcBackgroundBlurLevel blurLevel = RtcBackgroundBlurLevel::Medium;
};

// Each 0..100.
struct RtcBeautyParam {
    int whitenIntensity = 0;
    int rosyIntensity = 0;
    int smoothIntensity = 0;
    int sharpenIntensity = 0;
    bool operator==(const RtcBeautyParam&) const = default;
};

enum class RtcAudioDeviceType { Input, Output };

struct RtcDeviceInfo {
    QString deviceId;
    QString deviceName;
    bool operator==(const RtcDeviceInfo&) const = default;
};

enum class RtcPublisherState { NoPublish, PublishRequesting, Publishing };
enum class RtcPlayerState { NoPlay, PlayRequesting, Playing };
// A remote camera or microphone: open, or closed by its owner.
enum class RtcRemoteDeviceState { Open, Disable };
enum class RtcSegmentationState { Off, On };

// The one real-time audio and video engine as the call side uses it. Every operation may fail with
// RtcError. Events arrive on the UI event loop through the handler slots, each set or cleared on its own, so
// a live room can swap some of them while the call side keeps the others.
class RtcEngine {
public:
    using RoomStateChanged = std::function<void(const QString& roomId, RtcRoomStateReason reason,
                                                int errorCode, const QString& extendedData)>;
    using RoomTokenWillExpire = std::function<void(const QString& roomId, int remainSeconds)>;
    using RoomUserUpdate =
        std::function<void(const QString& roomId, RtcUpdateType type, const std::vector<RtcUser>& users)>;
    using RoomStreamUpdate =
        std::function<void(const QString& roomId, RtcUpdateType type, const std::vector<RtcStream>& streams,
                           const QString& extendedData)>;
    using PublisherStateUpdate =
        std::function<void(const QString& streamId, RtcPublisherState state, int errorCode)>;
    using PlayerStateUpdate =
        std::function<void(const QString& streamId, RtcPlayerState state, int errorCode)>;
    using RemoteDeviceStateUpdate = std::function<void(const QString& streamId, RtcRemoteDeviceState state)>;
    // Levels are 0..100 over -60..0 dBFS.
    using CapturedSoundLevelUpdate = std::function<void(double level)>;
    using RemoteSoundLevelUpdate = std::function<void(const std::map<QString, double>& levels)>;
    using SegmentationStateChanged = std::function<void(RtcSegmentationState state, int errorCode)>;
    // Receives the id of a canvas view once the engine has it ready, on a later turn of the event loop.
    using ViewIdCallback = std::function<void(int viewId)>;

    virtual ~RtcEngine() = default;

    virtual QCoro::Task<> setLogConfig(RtcLogConfig config) = 0;
    virtual QCoro::Task<> createEngine(RtcEngineProfile profile) = 0;

    // An empty function clears the slot.
    virtual void setRoomStateChangedHandler(RoomStateChanged handler) = 0;
    virtual void setRoomTokenWillExpireHandler(RoomTokenWillExpire handler) = 0;
    virtual void setRoomUserUpdateHandler(RoomUserUpdate handler) = 0;
    virtual void setRoomStreamUpdateHandler(RoomStreamUpdate handler) = 0;
    virtual void setPublisherStateUpdateHandler(PublisherStateUpdate handler) = 0;
    virtual void setPlayerStateUpdateHandler(PlayerStateUpdate handler) = 0;
    virtual void setRemoteCameraStateUpdateHandler(RemoteDeviceStateUpdate handler) = 0;
    virtual void setRemoteMicStateUpdateHandler(RemoteDeviceStateUpdate handler) = 0;
    virtual void setCapturedSoundLevelUpdateHandler(CapturedSoundLevelUpdate handler) = 0;
    virtual void setRemoteSoundLevelUpdateHandler(RemoteSoundLevelUpdate handler) = 0;
    virtual void setVideoObjectSegmentationStateChangedHandler(SegmentationStateChanged handler) = 0;

    // Broadcast favours smooth playback (a longer jitter buffer) over the shortest delay.
    virtual QCoro::Task<> setRoomScenario(RtcScenario scenario) = 0;

    // A refused login is a result, not a failure: its error code is not 0.
    virtual QCoro::Task<RtcLoginResult> loginRoom(QString roomId, RtcUser user, RtcRoomConfig config) = 0;
    virtual QCoro::Task<> logoutRoom(QString roomId) = 0;
    virtual QCoro::Task<> renewToken(QString roomId, QString token) = 0;

    virtual QCoro::Task<> muteMicrophone(bool muted) = 0;
    virtual QCoro::Task<> muteSpeaker(bool muted) = 0;
    virtual QCoro::Task<> enableCamera(bool enabled) = 0;
    // Whether the published stream leaves out the camera's video; the camera and its preview stay as they
    // are, so a room that publishes sound only keeps doing so while a preview shows the camera.
    virtual QCoro::Task<> mutePublishStreamVideo(bool muted) = 0;
    virtual QCoro::Task<> useFrontCamera(bool front) = 0;

    virtual QCoro::Task<> startPreview(RtcCanvas canvas) = 0;
    virtual QCoro::Task<> stopPreview() = 0;
    virtual QCoro::Task<> startPublishingStream(QString streamId) = 0;
    virtual QCoro::Task<> stopPublishingStream() = 0;
    // Without a canvas only the sound is played. A stream is found by its id in any room of the app. How the
    // play goes is reported through the player state handler (a refused play is NoPlay with its code, and the
    // call fails with it).
    virtual QCoro::Task<> startPlayingStream(QString streamId, std::optional<RtcCanvas> canvas,
                                             std::optional<RtcPlayerConfig> config = std::nullopt) = 0;
    virtual QCoro::Task<> stopPlayingStream(QString streamId) = 0;

    virtual QCoro::Task<> setVideoConfig(RtcVideoConfig config) = 0;
    virtual QCoro::Task<> setAudioConfig(RtcAudioConfig config) = 0;
    // Echo cancellation, noise suppression and automatic gain of the microphone.
    virtual QCoro::Task<> enableAEC(bool enabled) = 0;
    virtual QCoro::Task<> enableANS(bool enabled) = 0;
    virtual QCoro::Task<> enableAGC(bool enabled) = 0;
    virtual QCoro::Task<> setLowlightEnhancement(RtcLowlightEnhancementMode mode) = 0;
    // Its outcome comes through the segmentation handler.
    virtual QCoro::Task<> enableVideoObjectSegmentation(bool enabled, RtcObjectSegmentationConfig config) = 0;
    virtual QCoro::Task<> startEffectsEnv() = 0;
    virtual QCoro::Task<> stopEffectsEnv() = 0;
    virtual QCoro::Task<> enableEffectsBeauty(bool enabled) = 0;
    virtual QCoro::Task<> setEffectsBeautyParam(RtcBeautyParam param) = 0;
    // Percentages, 100 unchanged, up to 200.
    virtual QCoro::Task<> setCaptureVolume(int volume) = 0;
    virtual QCoro::Task<> setAllPlayStreamVolume(int volume) = 0;
    virtual QCoro::Task<> startSoundLevelMonitor(int periodMs) = 0;
    virtual QCoro::Task<> stopSoundLevelMonitor() = 0;
    // An empty id is the system's default device.
    virtual QCoro::Task<> useVideoDevice(QString deviceId) = 0;
    virtual QCoro::Task<> useAudioDevice(QString deviceId, RtcAudioDeviceType type) = 0;
    virtual QCoro::Task<std::vector<RtcDeviceInfo>> getVideoDeviceList() = 0;
    virtual QCoro::Task<std::vector<RtcDeviceInfo>> getAudioDeviceList(RtcAudioDeviceType type) = 0;

    // A canvas view object (a widget of the ui layer, seen here only as a QObject), or nullptr when none
    // could be made. Its id reaches `onViewId` later; destroying the view by id releases it.
    virtual QCoro::Task<QObject*> createCanvasView(ViewIdCallback onViewId) = 0;
    virtual QCoro::Task<> destroyCanvasView(int viewId) = 0;
};
