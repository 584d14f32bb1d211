#pragma once

#include "platform/rtc/gst_module/answer_waits.h"
#include "platform/rtc/gst_rtc_library.h"
#include "platform/rtc/rtc_engine.h"

#include <QHash>
#include <QMutex>
#include <QObject>
#include <QPointer>

#include <nlohmann/json.hpp>

#include <map>
#include <memory>
#include <optional>

class QThread;
class QTimer;

namespace gstrtc {

class Capture;
class LatestFrame;
class Playback;
class RelayLink;
class SyntheticEcho;
struct VoiceProcessing;

// The real engine: GStreamer pipelines for capture and playback, RTP over one WebSocket to the relay.
// Runs its socket and media on a thread of its own; room events and frames for canvases reach the UI thread
// queued, and every RtcEngine call is made there.
class GstRtcEngine final : public QObject, public RtcEngine {
    Q_OBJECT
public:
    using Json = nlohmann::ordered_json;

    static constexpr int errorNotCreated = 1000001;
    static constexpr int errorNoSuchView = 1000002;
    static constexpr int errorPlatformMissing = 1000010;
    static constexpr int errorMedia = 1000020;
    // What this engine cannot do yet: the call fails, the engine goes on.
    static constexpr int errorUnsupported = 1000021;
    // Background segmentation needs a model this engine does not carry.
    static constexpr int errorSegmentationUnavailable = 1000022;
    static constexpr int errorEffectsEnvNotStarted = 1000023;
    static constexpr int errorAlreadyInRoom = 1002001;
    static constexpr int errorNotInRoom = 1002002;
    static constexpr int errorNetwork = 1002050;
    static constexpr int errorTimeout = 1002051;

    explicit GstRtcEngine(GstRtcOptions options);
    ~GstRtcEngine() override;

    QCoro::Task<> setLogConfig(RtcLogConfig config) override;
    QCoro::Task<> createEngine(RtcEngineProfile profile) override;
    void setRoomStateChangedHandler(RoomStateChanged handler) override;
    void setRoomTokenWillExpireHandler(RoomTokenWillExpire handler) override;
    void setRoomUserUpdateHandler(RoomUserUpdate handler) override;
    void setRoomStreamUpdateHandler(RoomStreamUpdate handler) override;
    void setPublisherStateUpdateHandler(PublisherStateUpdate handler) override;
    void setPlayerStateUpdateHandler(PlayerStateUpdate handler) override;
    void setRemoteCameraStateUpdateHandler(RemoteDeviceStateUpdate handler) override;
    void setRemoteMicStateUpdateHandler(RemoteDeviceStateUpdate handler) override;
    void setCapturedSoundLevelUpdateHandler(CapturedSoundLevelUpdate handler) override;
    void setRemoteSoundLevelUpdateHandler(RemoteSoundLevelUpdate handler) override;
    void setVideoObjectSegmentationStateChangedHandler(SegmentationStateChanged handler) override;
    QCoro::Task<> setRoomScenario(RtcScenario scenario) override;
    QCoro::Task<RtcLoginResult> loginRoom(QString roomId, RtcUser user, RtcRoomConfig config) override;
    QCoro::Task<> logoutRoom(QString roomId) override;
    QCoro::Task<> renewToken(QString roomId, QString token) override;
    QCoro::Task<> muteMicrophone(bool muted) override;
    QCoro::Task<> muteSpeaker(bool muted) override;
    QCoro::Task<> enableCamera(bool enabled) override;
    QCoro::Task<> mutePublishStreamVideo(bool muted) override;
    QCoro::Task<> useFrontCamera(bool front) override;
    QCoro::Task<> startPreview(RtcCanvas canvas) override;
    QCoro::Task<> stopPreview() override;
    QCoro::Task<> startPublishingStream(QString streamId) override;
    QCoro::Task<> stopPublishingStream() override;
    QCoro::Task<> startPlayingStream(QString streamId, std::optional<RtcCanvas> canvas,
                                     std::optional<RtcPlayerConfig> config = std::nullopt) override;
    QCoro::Task<> stopPlayingStream(QString streamId) override;
    QCoro::Task<QObject*> createCanvasView(ViewIdCallback onViewId) override;
    QCoro::Task<> destroyCanvasView(int viewId) override;
    QCoro::Task<> setVideoConfig(RtcVideoConfig config) override;
    QCoro::Task<> setAudioConfig(RtcAudioConfig config) override;
    QCoro::Task<> enableAEC(bool enabled) override;
    QCoro::Task<> enableANS(bool enabled) override;
    QCoro::Task<> enableAGC(bool enabled) override;
    QCoro::Task<> setLowlightEnhancement(RtcLowlightEnhancementMode mode) override;
    QCoro::Task<> enableVideoObjectSegmentation(bool enabled, RtcObjectSegmentationConfig config) override;
    QCoro::Task<> startEffectsEnv() override;
    QCoro::Task<> stopEffectsEnv() override;
    QCoro::Task<> enableEffectsBeauty(bool enabled) override;
    QCoro::Task<> setEffectsBeautyParam(RtcBeautyParam param) override;
    QCoro::Task<> setCaptureVolume(int volume) override;
    QCoro::Task<> setAllPlayStreamVolume(int volume) override;
    QCoro::Task<> startSoundLevelMonitor(int periodMs) override;
    QCoro::Task<> stopSoundLevelMonitor() override;
    QCoro::Task<> useVideoDevice(QString deviceId) override;
    QCoro::Task<> useAudioDevice(QString deviceId, RtcAudioDeviceType type) override;
    QCoro::Task<std::vector<RtcDeviceInfo>> getVideoDeviceList() override;
    QCoro::Task<std::vector<RtcDeviceInfo>> getAudioDeviceList(RtcAudioDeviceType type) override;

    RtcPlayStats playStats(const QString& streamId) const;
    RtcPublishFormat publishFormat() const;
    static bool isLive(RtcEngine* engine);

private:
    void requireCreated() const;
    void requireRoom(const char* what) const;
    // Sends a request and waits for the answer with its "seq"; none on time-out or a lost connection.
    QCoro::Task<std::optional<Json>> request(Json message, int timeoutMs = 10000);
    QCoro::Task<bool> connectLink();
    void closeLink();
    void onText(int generation, const QByteArray& text);
    void onLinkClosed(int generation);
    QCoro::Task<> reconnect();
    QCoro::Task<bool> resume();
    void onEvent(const Json& event);
    void leaveLocally();
    bool ensureCapture();
    void releaseCaptureIfIdle();
    bool ensurePlayback();
    // Opens the chosen devices anew where they are in use; false when one did not open.
    bool restartCapture();
    bool restartPlayback();
    void sendPacket(quint8 kind, const QByteArray& packet);
    void requestKeyFrameOf(const QString& streamId);
    void sendDevices();
    void postPlayerState(const QString& streamId, RtcPlayerState state, int code);
    void postPublisherState(const QString& streamId, RtcPublisherState state, int code);
    void reportRemoteLevels();
    void reportCapturedLevel();
    // What the microphone's processor is to do now; echo cancellation only while a probe hears the output.
    VoiceProcessing voiceProcessing() const;
    // Switches one of echo, noise and gain control; turning one on fails when the machine lacks it.
    void switchVoiceControl(bool& control, bool enabled, const char* what);
    [[noreturn]] static void unsupported(const char* what);
    void requireEffectsEnv(const char* what) const;
    // Hands the beauty as it stands to the capture, if there is one.
    void applyBeauty();
    void present(const QString& key);
    std::shared_ptr<LatestFrame> slotFor(const QString& key);

    GstRtcOptions m_options;
    bool m_created = false;
    RtcEngineProfile m_profile;
    bool m_syntheticVideo = true;
    bool m_syntheticAudio = true;
    bool m_nullSink = true;

    RoomStateChanged m_onRoomState;
    RoomTokenWillExpire m_onTokenWillExpire;
    RoomUserUpdate m_onUserUpdate;
    RoomStreamUpdate m_onStreamUpdate;
    PublisherStateUpdate m_onPublisherState;
    PlayerStateUpdate m_onPlayerState;
    RemoteDeviceStateUpdate m_onRemoteCamera;
    RemoteDeviceStateUpdate m_onRemoteMic;
    CapturedSoundLevelUpdate m_onCapturedLevel;
    RemoteSoundLevelUpdate m_onRemoteLevels;
    SegmentationStateChanged m_onSegmentation;
    RtcScenario m_scenario = RtcScenario::StandardVideoCall;
    QTimer* m_levelTimer = nullptr;

    QThread* m_thread = nullptr;
    RelayLink* m_link = nullptr;
    int m_generation = 0;
    bool m_linkOpen = false;
    AnswerWaits m_answers; // whoever waits for the relay to answer or open
    int m_seq = 0;
    bool m_reconnecting = false;
    QUrl m_relayUrl;

    std::optional<QString> m_roomId;
    // The room a login is under way for: the relay's first events for it come with the answer.
    std::optional<QString> m_loggingInRoomId;
    RtcUser m_user;
    RtcRoomConfig m_roomConfig;
    bool m_microphoneMuted = false;
    bool m_speakerMuted = false;
    bool m_cameraEnabled = true;
    bool m_publishVideoMuted = false;
    int m_captureVolume = 100;
    int m_playVolume = 100;
    int m_cameraPattern = 0;
    int m_toneHz = 440;
    RtcVideoConfig m_videoConfig = RtcVideoConfig::presetCall();
    RtcAudioConfig m_audioConfig = RtcAudioConfig::presetCall();
    bool m_lowLight = false;
    bool m_effectsEnv = false;
    bool m_beautyEnabled = false;
    RtcBeautyParam m_beautyParam;
    bool m_lowLightAuto = false;
    // Echo, noise and gain control, on unless turned off (where the machine has them).
    bool m_echoControl = true;
    bool m_noiseControl = true;
    bool m_gainControl = true;
    bool m_voiceAvailable = false;
    QString m_echoProbe; // of the current playback; empty without one
    // The machine's devices chosen by id; empty: the system's default.
    QString m_cameraId;
    QString m_microphoneId;
    QString m_speakerId;
    std::shared_ptr<SyntheticEcho> m_syntheticEcho;
    quint64 m_baseTime = 0; // of every pipeline, so capture and playback agree on running time
    std::optional<int> m_previewViewId;
    std::optional<QString> m_publishing;
    std::map<QString, std::optional<int>> m_playing; // stream id -> canvas view id
    QHash<int, QPointer<QObject>> m_views;
    int m_nextViewId = 0;

    std::unique_ptr<Capture> m_capture;
    std::unique_ptr<Playback> m_playback;

    // Read on streaming threads.
    mutable QMutex m_shared;
    QByteArray m_sendingStreamId;
    QHash<QString, std::shared_ptr<LatestFrame>> m_frames; // "" the preview, else a stream id
    QHash<QString, qint64> m_keyFrameAskedMs;
};

} // namespace gstrtc
