#pragma once

#include "platform/rtc/rtc_engine.h"

#include <QHash>
#include <QList>
#include <QObject>
#include <QPointer>
#include <QSize>
#include <QStringList>

#include <functional>
#include <map>
#include <optional>
#include <vector>

class ClockTimer;
class LoopbackRtcEngine;

// The rooms, users and streams that loopback engines share: one engine per simulated client, all in this
// process. Events reach each engine queued, on a later turn of the event loop, as a real engine delivers
// them. Frames of every playing canvas are drawn on the application Clock, every frameIntervalMs.
class LoopbackRtcNetwork : public QObject {
    Q_OBJECT
public:
    // Decides whether a token lets `userId` into `roomId` of app `appId`: 0 when it does, else the error
    // code the login or renewal fails with.
    using TokenCheck =
        std::function<int(qint64 appId, const QString& roomId, const QString& userId, const QString& token)>;

    static constexpr int frameIntervalMs = 100;

    explicit LoopbackRtcNetwork(QObject* parent = nullptr);
    ~LoopbackRtcNetwork() override;

    // The network of the process's own engines.
    static LoopbackRtcNetwork& shared();

    // None (the default): every token is taken.
    void setTokenCheck(TokenCheck check) { m_tokenCheck = std::move(check); }

    QStringList usersIn(const QString& roomId) const;
    QStringList streamsIn(const QString& roomId) const;

private:
    friend class LoopbackRtcEngine;

    struct Member {
        QPointer<LoopbackRtcEngine> engine;
        RtcUser user;
        bool notify = false;
    };
    struct PublishedStream {
        RtcStream stream;
        QPointer<LoopbackRtcEngine> publisher;
    };
    struct Room {
        std::vector<Member> members;
        std::vector<PublishedStream> streams;
    };

    int checkToken(qint64 appId, const QString& roomId, const QString& userId, const QString& token) const;
    void join(LoopbackRtcEngine* engine, const QString& roomId, const RtcUser& user, bool notify);
    void leave(LoopbackRtcEngine* engine, const QString& roomId);
    void publish(LoopbackRtcEngine* engine, const QString& roomId, const RtcStream& stream);
    void unpublish(LoopbackRtcEngine* engine, const QString& roomId, const QString& streamId);
    const PublishedStream* findStream(const QString& roomId, const QString& streamId) const;
    // Players find a stream by its id in any room.
    const PublishedStream* findStreamAnywhere(const QString& streamId) const;
    // Tells the players of `publisher`'s stream whether its camera and microphone are open.
    void deviceStateChanged(LoopbackRtcEngine* publisher);
    void canvasesChanged();
    void tick();

    TokenCheck m_tokenCheck;
    std::map<QString, Room> m_rooms;
    QList<QPointer<LoopbackRtcEngine>> m_engines;
    ClockTimer* m_ticker = nullptr;
};

// An in-process engine: rooms on a LoopbackRtcNetwork, synthetic camera frames (SyntheticFramePainter)
// drawn into the canvas views RtcCanvasFactory makes. It keeps a log of the calls made on it and has knobs
// for the failures and delays a real engine shows.
class LoopbackRtcEngine final : public QObject, public RtcEngine {
    Q_OBJECT
public:
    static constexpr int errorNotCreated = 1000001;
    static constexpr int errorNoSuchView = 1000002;
    static constexpr int errorAlreadyInRoom = 1002001;
    static constexpr int errorNotInRoom = 1002002;
    static constexpr int errorInjected = 1009999;

    explicit LoopbackRtcEngine(LoopbackRtcNetwork& network, QObject* parent = nullptr);
    ~LoopbackRtcEngine() override;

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

    // ---- Knobs
    // The next canvas view cannot be made.
    void failNextCanvas() { m_failNextCanvas = true; }
    // View ids arrive this many Clock milliseconds late (0: on the next loop turn).
    void delayViewId(int ms) { m_viewIdDelayMs = ms; }
    void neverDeliverViewId(bool never) { m_neverDeliverViewId = never; }
    // The next login answers `code`.
    void failLogin(int code) { m_failLoginCode = code; }
    // Logins answer after this many Clock milliseconds (0: at once).
    void delayLogin(int ms) { m_loginDelayMs = ms; }
    // The stream handler hears an update for `roomId`, whatever room the engine is in: a report that comes
    // late, after the engine moved on.
    void reportStreamUpdate(const QString& roomId, RtcUpdateType type,
                            const std::vector<RtcStream>& streams) {
        postStreamUpdate(roomId, type, streams);
    }
    // createEngine completes after this many Clock milliseconds (0: at once).
    void delayCreate(int ms) { m_createDelayMs = ms; }
    // The next createEngine fails with `error`.
    void failCreate(const RtcError& error) { m_createFailure = error; }
    // The next call of `operation` (its name as the call log writes it) fails with `code`.
    void failNextCall(const QString& operation, int code = errorInjected) {
        m_failNext.insert(operation, code);
    }
    // The room's token runs out in `remainSeconds`: the room handler hears it.
    void tokenWillExpire(int remainSeconds);
    // The connection to the room drops (Reconnecting), then comes back (Reconnected) or is given up
    // (ReconnectFailed: the engine is out of the room, the others see it leave).
    void interrupt();
    void restore(bool reconnected);
    // The room's server puts this user out (KickOut): the engine is out of the room.
    void kickOut();
    // Plays of `streamId` (empty: of every stream) are refused with `code`: only those in the low-latency
    // mode, or all of them. Code 0 takes the refusal back.
    void refusePlays(const QString& streamId, int code, bool lowLatencyOnly = true);
    // The devices the lists report (the synthetic ones at first).
    void setDevices(std::vector<RtcDeviceInfo> cameras, std::vector<RtcDeviceInfo> microphones,
                    std::vector<RtcDeviceInfo> speakers);
    // The device lists answer after this many Clock milliseconds (0: at once).
    void delayDeviceLists(int ms) { m_deviceListDelayMs = ms; }
    // Sound levels the monitor reports now, when it runs.
    void reportSoundLevels(double captured, const std::map<QString, double>& remote);
    // Segmentation turned on fails with this code (0: it works).
    void setSegmentationError(int code) { m_segmentationError = code; }

    // ---- What tests read
    QStringList calls() const { return m_calls; }
    void clearCalls() { m_calls.clear(); }
    bool isCreated() const { return m_created; }
    qint64 appId() const { return m_profile.appId; }
    std::optional<QString> roomId() const { return m_roomId; }
    QString userId() const { return m_user.userId; }
    bool cameraEnabled() const { return m_cameraEnabled; }
    // Whether the stream this engine publishes carries camera frames.
    bool sendsVideo() const { return m_publishing && m_cameraEnabled && !m_publishVideoMuted; }
    bool isPreviewing() const { return m_previewing; }
    bool microphoneMuted() const { return m_microphoneMuted; }
    bool speakerMuted() const { return m_speakerMuted; }
    std::optional<QString> publishedStreamId() const { return m_publishing; }
    QStringList playingStreams() const;
    RtcScenario scenario() const { return m_scenario; }
    std::optional<RtcVideoConfig> videoConfig() const { return m_videoConfig; }
    std::optional<RtcAudioConfig> audioConfig() const { return m_audioConfig; }
    QString videoDevice() const { return m_videoDevice; }
    bool soundLevelMonitorRunning() const { return m_levelPeriodMs > 0; }
    // The canvas view of an id this engine handed out, while it lives.
    QObject* canvasView(int viewId) const { return m_views.value(viewId); }

private:
    friend class LoopbackRtcNetwork;

    void record(const QString& call);
    void check(const QString& operation, bool needsEngine = true);
    void post(std::function<void()> event);
    void postRoomState(const QString& roomId, RtcRoomStateReason reason, int errorCode);
    void postUserUpdate(const QString& roomId, RtcUpdateType type, const std::vector<RtcUser>& users);
    void postStreamUpdate(const QString& roomId, RtcUpdateType type, const std::vector<RtcStream>& streams);
    void postDeviceStates(const QString& streamId, bool cameraOpen, bool microphoneOpen);
    bool cameraSent() const { return m_cameraEnabled && !m_publishVideoMuted; }
    QCoro::Task<> recordOnly(QString call, QString operation);
    QCoro::Task<> waitForDeviceList();
    void deliverViewId(int viewId, ViewIdCallback onViewId);
    void leaveRoom();
    bool hasCanvases() const;
    void renderFrames();
    // The configured encode size, else the painter's own.
    QSize paintSize() const;
    void present(int viewId, const QImage& frame);

    LoopbackRtcNetwork& m_network;
    QStringList m_calls;
    bool m_created = false;
    RtcEngineProfile m_profile;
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
    std::optional<RtcVideoConfig> m_videoConfig;
    std::optional<RtcAudioConfig> m_audioConfig;
    QString m_videoDevice;
    int m_levelPeriodMs = 0;
    struct PlayRefusal {
        int code = 0;
        bool lowLatencyOnly = true;
    };
    QHash<QString, PlayRefusal> m_playRefusals; // "" every stream
    std::vector<RtcDeviceInfo> m_cameras;
    std::vector<RtcDeviceInfo> m_microphones;
    std::vector<RtcDeviceInfo> m_speakers;
    int m_segmentationError = 0;
    int m_deviceListDelayMs = 0;

    std::optional<QString> m_roomId;
    RtcUser m_user;
    bool m_microphoneMuted = false;
    bool m_speakerMuted = false;
    bool m_cameraEnabled = true;
    bool m_publishVideoMuted = false;
    bool m_frontCamera = true;
    bool m_previewing = false;
    std::optional<int> m_previewViewId;
    std::optional<QString> m_publishing;
    std::map<QString, std::optional<int>> m_playing; // stream id -> canvas view id, none for sound only
    QHash<int, QPointer<QObject>> m_views;
    int m_nextViewId = 0;

    bool m_failNextCanvas = false;
    int m_viewIdDelayMs = 0;
    bool m_neverDeliverViewId = false;
    std::optional<int> m_failLoginCode;
    int m_loginDelayMs = 0;
    int m_createDelayMs = 0;
    std::optional<RtcError> m_createFailure;
    QHash<QString, int> m_failNext;
};
