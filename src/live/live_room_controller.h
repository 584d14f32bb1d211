#pragma once

#include "live/live_devices.h"
#include "live/live_models.h"
#include "live/live_push_config.h"
#include "live/live_room_models.h"
#include "live/live_room_state.h"
#include "utils/async/completer.h"

#include <QCoro/QCoroTask>
#include <QDateTime>
#include <QHash>
#include <QList>
#include <QMetaObject>
#include <QObject>
#include <QPointer>
#include <QSet>
#include <QString>
#include <QStringList>
#include <QtGlobal>

#include <functional>
#include <map>
#include <memory>
#include <optional>
#include <vector>

class ClockTimer;
class LiveEntryEffects;
enum class LiveModerationAction;
struct LiveAvConfig;
struct LiveBeautyParams;
struct LiveStreamSeat;
struct RoomMember;
class LiveGiftEffects;
class LiveImService;
class LiveMediaSettings;
class LiveWealthRegistry;
class LiveRoomPublicScreen;
class LiveStreamViewManager;
class RtcEngine;
struct RtcPlayerConfig;
struct RtcStream;
struct RtcTokenResult;
enum class RtcRoomStateReason;
enum class RtcUpdateType;
enum class RtcPlayerState;
enum class RtcRemoteDeviceState;
enum class RtcSegmentationState;
enum class LiveGiftSource;

// The application's live services a room uses (AppContext's; a test's own); both outlive the room, its
// leave included.
struct LiveRoomServices {
    LiveImService& im;
    LiveWealthRegistry& wealth;
};

// The session of one open live room, for its host or a viewer: the guarded entry, going live and stopping,
// the periodic work, the media engine it takes over from the call side while open (its events, the streams
// of the room, the network state and the manual reconnect) and the leave that hands everything back.
// changed() follows every change of what it shows. UI thread only; timers run on the application Clock.
//
// Lifetime: the live room screen makes one and calls dispose() when it closes. dispose() returns at once;
// the leave runs on, and the controller deletes itself once it has ended. The next room waits up to 5 s
// for that leave before its own entry.
class LiveRoomController : public QObject {
    Q_OBJECT
public:
    static constexpr qint64 previousLeaveWaitMs = 5'000;
    static constexpr qint64 leaveRequestLimitMs = 5'000;
    // How long a start waits for an earlier stop that is still unanswered before it gives up.
    static constexpr qint64 previousStopWaitMs = 20'000;
    static constexpr qint64 likeFlushMs = 3'000;
    static constexpr qint64 viewerRefreshMs = 30'000;
    static constexpr qint64 watchTickMs = 60'000;
    static constexpr qint64 pkCheckMs = 5'000;
    // After the own end request, the PK is reloaded when no end event cleared it meanwhile.
    static constexpr qint64 pkReloadAfterEndMs = 3'000;
    // A PK whose stage ended this long ago without an event is reloaded from the service.
    static constexpr qint64 pkDeadlineGraceMs = 4'000;
    static constexpr int soundLevelPeriodMs = 200;
    static constexpr qint64 renewTokenLimitMs = 10'000;
    static constexpr qint64 reconnectTokenLimitMs = 10'000;
    static constexpr qint64 reconnectLoginLimitMs = 15'000;
    // The heartbeat waits this long for the online count, then beats with the last one: the shortest
    // period is 10 s, so a silent count never costs a beat.
    static constexpr qint64 heartbeatCountWaitMs = 5'000;

    // Entry step labels and limits (seconds); a step that runs out fails with its label + "超时，请稍后重试".
    struct Step {
        const char* label;
        int seconds;
    };
    static constexpr Step enterStep{"进入直播间", 15};
    static constexpr Step myRoomStep{"加载直播间", 15};
    static constexpr Step tokenStep{"获取音视频凭证", 15};
    static constexpr Step engineStep{"初始化音视频引擎", 15};
    static constexpr Step devicesStep{"选择音视频设备", 8};
    static constexpr Step loginStep{"登录音视频房间", 15};
    static constexpr Step cameraStep{"配置摄像头", 8};
    static constexpr Step effectsStep{"画面增强", 5};
    static constexpr Step beautyStep{"美颜", 5};

    // Owned by `parent` until dispose().
    static LiveRoomController* host(LiveRoomServices services, QObject* parent = nullptr);
    static LiveRoomController* viewer(LiveRoomServices services, qint64 roomId, QObject* parent = nullptr);
    ~LiveRoomController() override;

    // Set by a room's entry check, cleared only by the leave of the room that set it last. While it is set
    // calls and group voice refuse to start.
    static bool liveRoomActive();
    // The leave of the controller disposed last (completed at process start). Never fails.
    static QCoro::Task<> previousLeave();

    // Both end in `phase` and `errorText`; neither fails.
    QCoro::Task<> enterAsViewer();
    QCoro::Task<> prepareHost();
    // Host from preview: fails with the service's or the engine's error after rolling back; the phase stays
    // preview then.
    QCoro::Task<> startLive(QString title);
    // Host: ends the room with the service's summary. A living room whose stop the service refused fails
    // with its text and stays living; from any other phase the room just ends.
    QCoro::Task<> stopLive();
    QCoro::Task<> leave();
    void dispose();
    // From the failed network state only; fails with "重连失败，请检查网络后重试".
    QCoro::Task<> reconnect();

    bool isHost() const { return m_isHost; }
    std::optional<qint64> roomId() const { return m_roomId; }
    LiveRoomPhase phase() const { return m_phase; }
    std::optional<QString> errorText() const { return m_errorText; }
    std::optional<QString> endMessage() const { return m_endMessage; }
    const std::optional<LiveRoomDetail>& detail() const { return m_detail; }
    const std::optional<MyLiveRoom>& myRoom() const { return m_myRoom; }
    const std::optional<LiveSessionSummary>& summary() const { return m_summary; }
    LivePushConfig pushConfig() const;
    LiveDeviceSelection devices() const;
    // The media settings of the room once the engine is taken over; nullptr before.
    LiveMediaSettings* mediaSettings() const { return m_media; }
    // The canvas views, once the engine is taken over; nullptr before.
    LiveStreamViewManager* views() const { return m_views; }
    QString myId() const { return m_myId; }
    QString myName() const { return m_myName; }
    std::optional<QString> myAvatar() const { return m_myAvatar; }
    bool coHostAllowed() const { return m_coHostAllowed; }
    qint64 myWealthLevel() const { return m_myWealthLevel; }
    qint64 viewerCount() const { return m_viewerCount; }
    std::optional<QDateTime> startTime() const { return m_startTime; }
    bool isFollowing() const { return m_isFollowing; }
    bool micMuted() const { return m_micMuted; }
    bool publishing() const { return m_publishing; }
    LiveNetState netState() const { return m_netState; }
    bool reconnecting() const { return m_reconnecting; }
    bool blurActive() const;
    std::optional<QString> blurError() const;
    LiveCoHostPhase coHostPhase() const { return m_coHostPhase; }
    double capturedSoundLevel() const { return m_capturedSoundLevel; }
    const std::map<QString, double>& remoteSoundLevels() const { return m_remoteSoundLevels; }
    LiveGiftEffects* giftEffects() const { return m_giftEffects; }
    LiveEntryEffects* entryEffects() const { return m_entryEffects; }
    bool isDisposed() const { return m_disposed; }
    bool stopping() const { return m_stopping; }
    bool imJoined() const { return m_imJoined; }
    // The media engine's and the messaging service's room id (the detail's, else my room's, else "").
    QString roomNo() const;
    // The host's stream id (the detail's, else my room's, else "").
    QString hostStreamId() const;

    // The public screen: lines, likes, gifts, coins and red packets.
    LiveRoomPublicScreen* publicScreen() const { return m_public; }
    QList<LiveChatMessage> chat() const;
    void like();
    QCoro::Task<> sendChat(QString text);
    bool canSendGift() const;
    QCoro::Task<LiveSendGiftResult> sendGift(LiveGift gift, std::optional<QString> comboId, qint64 count,
                                             LiveGiftSource source);
    QCoro::Task<LiveMoney> refreshBalance();
    std::optional<LiveMoney> balance() const;
    QCoro::Task<LiveRedPacket> sendRedPacket(std::optional<QString> blessing, qint64 delaySeconds,
                                             bool followOnly, qint64 totalAmount, qint64 totalCount);
    QCoro::Task<LiveRedPacketGrab> grabRedPacket(LiveRedPacket packet);
    QList<LiveRedPacket> redPackets() const;
    QList<LiveRedPacket> shownRedPackets() const;
    int pendingRedPacketCount() const;
    bool canGrabRedPacket(const LiveRedPacket& packet) const;
    std::optional<LiveRedPacket> redPacketById(qint64 packetId) const;
    QCoro::Task<> followHostForRedPacket();
    bool isMuted() const;
    qint64 likeCount() const;
    qint64 likeTicks() const;
    bool isRoomAdmin(const QString& id) const;
    bool isUserMuted(const QString& id) const;

    // Co-hosting. A second co-host operation while one runs returns at once without an error.
    bool canCoHost() const;
    bool coBusy() const { return m_coBusy; }
    QCoro::Task<> applyCoHost();
    QCoro::Task<> cancelCoHost();
    QCoro::Task<> leaveCoHost();
    // Mutes or unmutes the own microphone; the flag changes only once the engine took it.
    QCoro::Task<> toggleMic();
    QList<LiveCoHost> coRequests() const { return m_coRequests; }
    QList<LiveCoHost> coHostsOnMic() const;
    QCoro::Task<> acceptCoHost(LiveCoHost request);
    QCoro::Task<> rejectCoHost(LiveCoHost request);
    QCoro::Task<> hangUpCoHost(qint64 playerId);
    QCoro::Task<> refreshCoHosts();

    // PK battles. A second PK operation while one runs fails with "操作进行中，请稍候".
    const std::optional<LivePk>& pk() const { return m_pk; }
    const std::optional<LivePk>& incomingPkInvite() const { return m_incomingPkInvite; }
    bool pkBusy() const { return m_pkBusy; }
    bool isInPk() const { return m_pk && m_pk->isBattle(); }
    bool isPkInviting() const { return m_isHost && m_pk && m_pk->status == 1; }
    QCoro::Task<> invitePk(LivePkCandidate candidate);
    QCoro::Task<> acceptPk();
    QCoro::Task<> rejectPk();
    QCoro::Task<> cancelPkInvite();
    QCoro::Task<> endPk();
    QCoro::Task<QList<LivePkCandidate>> loadPkCandidates(QString keyword);

    // The video tiles to show, at most four: the battle's two hosts, else the host and the guests.
    QList<LiveStreamSeat> seats() const;

    // Moderation, room admins, the viewer list, following the host and quick phrases.
    QCoro::Task<> moderate(LiveModerationAction action, qint64 playerId);
    QCoro::Task<> setRoomAdmin(qint64 playerId, bool add);
    QCoro::Task<QList<LiveHostBrief>> loadRoomAdmins();
    QCoro::Task<std::vector<RoomMember>> onlineMembers(int count = 100);
    bool followBusy() const { return m_followBusy; }
    QCoro::Task<> toggleFollow();
    QCoro::Task<> loadQuickPhrases();
    QStringList viewerPhrases() const { return m_viewerPhrases; }
    QStringList hostPhrases() const { return m_hostPhrases; }

    // The host's publishing settings while in the room, through mediaSettings(); each notifies.
    QCoro::Task<> updateBeauty(LiveBeautyParams params);
    QCoro::Task<> updateAvConfig(LiveAvConfig av);
    QCoro::Task<> selectCamera(QString id);
    QCoro::Task<> selectMicrophone(QString id);
    QCoro::Task<> selectSpeaker(QString id);
    // Clamped to 0..200.
    QCoro::Task<> setMicVolume(int value, bool persist = false);
    QCoro::Task<> setSpeakerVolume(int value, bool persist = false);
    // The devices the engine lists now; empty lists while there is no engine. Never fails.
    QCoro::Task<LiveDeviceLists> queryDevices();

    // The remote streams of the room by id, and the ids whose camera or microphone is reported off.
    QStringList streamIds() const;
    bool isCameraOff(const QString& streamId) const { return m_cameraOff.contains(streamId); }
    bool isMicOff(const QString& streamId) const { return m_micOff.contains(streamId); }
    bool lowLatencyFailed(const QString& streamId) const { return m_lowLatencyFailed.contains(streamId); }
    // How a stream is played: only from the low-latency resource for a viewer off the mic, until that failed
    // once for the stream; else the engine's default (none).
    std::optional<RtcPlayerConfig> playerConfigOf(const QString& streamId) const;

Q_SIGNALS:
    void changed();
    // The level observables, apart from changed() since they move five times a second.
    void capturedSoundLevelChanged(double level);
    void remoteSoundLevelsChanged();
    // The hearts to float, apart from changed() since they tick every 180 ms.
    void likeTicksChanged(qint64 ticks);

private:
    class PublicRoom;

    LiveRoomController(LiveRoomServices services, bool isHost, std::optional<qint64> roomId, QObject* parent);

    QCoro::Task<> run(QCoro::Task<> (LiveRoomController::*body)());
    template <typename T> QCoro::Task<T> step(Step step, QCoro::Task<T> work);
    void checkMutex();
    void loadMe();
    QCoro::Task<> ensurePermissions(QString purpose);
    QCoro::Task<> viewerBody();
    QCoro::Task<> hostBody();
    QCoro::Task<> goLive(LiveStartResult result, QString title);
    QCoro::Task<> rollbackStart();
    QCoro::Task<> joinIm(qint64 appId);
    QCoro::Task<> heartbeat();
    QCoro::Task<> watchTick();
    QCoro::Task<> refreshViewers();
    // The viewers among the room's online members: the host counts there and is no viewer.
    static qint64 viewersAmong(qint64 onlineMembers);
    QCoro::Task<> flushLikes();
    void end(const QString& message);
    QCoro::Task<> teardown();
    QCoro::Task<> teardownMedia();
    QCoro::Task<> leaveOnce();
    QCoro::Task<> handBackEngine();
    // Runs `work` every `periodMs` (and at once when `now`); a tick that finds the previous run still going
    // skips, so a stalled network never piles runs up.
    void addTimer(qint64 periodMs, std::function<QCoro::Task<>()> work, bool now = false);
    void cancelTimers();
    void notify();
    void addSystem(const QString& text);
    void syncViews();

    // Co-hosts and PK battles.
    // Runs `body` with the flag set, notifying as it is set and reset; a failure is passed on after the reset.
    QCoro::Task<> whileBusy(bool LiveRoomController::*busy, std::function<QCoro::Task<>()> body);
    QCoro::Task<> coGuard(std::function<QCoro::Task<>()> body);
    QCoro::Task<> pkGuard(std::function<QCoro::Task<>()> body);
    QCoro::Task<> goOnMic(QString streamId);
    QCoro::Task<> leaveMic();
    void onCoHostEvent(const LiveImEvent& event);
    void onPkEvent(const LiveImEvent& event);
    QCoro::Task<> loadPk();
    void applyPk(const LivePk& pk, bool announce = false);
    QString pkResultText(const LivePk& pk) const;
    QCoro::Task<> checkPk();
    // The own and the other side of a PK of this room; nullptr when neither side is this room.
    const LivePkSide* ownPkSide(const LivePk& pk) const;
    const LivePkSide* opponentPkSide(const LivePk& pk) const;
    std::optional<QString> pkOpponentStreamId() const;
    QList<LiveStreamSeat> pkSeats(const LivePkSide& own, const LivePkSide& opponent) const;
    QCoro::Task<> refreshMutedUsers();

    // Engine side.
    using EngineStep = std::pair<QString, std::function<QCoro::Task<>()>>;
    // Makes the engine calls one after another, each failure logged under `purpose` and its name, so one
    // refusal leaves none of the rest undone. False when `goesOn` stopped it: the engine is no longer this
    // room's.
    [[nodiscard]] static QCoro::Task<bool> applyEngineSteps(QString purpose, std::vector<EngineStep> steps,
                                                            std::function<bool()> goesOn);
    QCoro::Task<> takeOverEngine(qint64 appId, quint64 epoch);
    void bindRtcEvents();
    void unbindRtcEvents();
    QCoro::Task<> loginRtc(QString roomId, QString token, quint64 epoch);
    // Releases every view, forgets the room's streams and logs out of the engine room.
    QCoro::Task<> dropEngineRoom();
    QCoro::Task<> logoutRtc();
    QCoro::Task<> safeStopPublishing();
    QCoro::Task<> renewRtcToken();
    void setNetState(LiveNetState state);
    QCoro::Task<> verifyLiveAfterReconnect();
    void onRoomState(const QString& roomId, RtcRoomStateReason reason, int errorCode);
    void onStreamUpdate(const QString& roomId, RtcUpdateType type, const std::vector<RtcStream>& streams);
    void onPlayerState(const QString& streamId, RtcPlayerState state, int errorCode);
    void onRemoteDevice(QSet<QString>& offSet, const QString& streamId, RtcRemoteDeviceState state);
    QCoro::Task<> replay(QString streamId);
    RtcEngine* engine() const;
    bool ownsEngine() const;
    // Another room holds the engine now: this one must not stop, log out or unplay anything on it.
    bool engineTakenOver() const;
    // True while the entry (or start) that began under `epoch` still counts: no step ran out, no leave began.
    bool entryCurrent(quint64 epoch) const { return epoch == m_epoch && !m_leaving; }
    // False when the entry stops quietly (gone, or ended meanwhile by a kick-out); throws when it was left.
    static bool entryGoesOn(const QPointer<LiveRoomController>& self, quint64 epoch);
    // The steps both entries share: the media token, the engine, the saved devices (with camera and
    // microphone for the host). The token, or none when the entry stopped quietly; throws when it was left.
    [[nodiscard]] QCoro::Task<std::optional<RtcTokenResult>> enterEngine(bool withCapture, quint64 epoch);

    const LiveRoomServices m_services;
    const bool m_isHost;
    const std::optional<qint64> m_roomId;
    LiveRoomPhase m_phase = LiveRoomPhase::loading;
    std::optional<QString> m_errorText;
    std::optional<QString> m_endMessage;
    std::optional<LiveRoomDetail> m_detail;
    std::optional<MyLiveRoom> m_myRoom;
    std::optional<LiveSessionSummary> m_summary;
    LivePushConfig m_pushConfig;
    QString m_myId;
    QString m_myName;
    std::optional<QString> m_myAvatar;
    bool m_coHostAllowed = false;
    qint64 m_myWealthLevel = 0;
    qint64 m_viewerCount = 0;
    std::optional<QDateTime> m_startTime;
    bool m_isFollowing = false;
    bool m_micMuted = false;
    bool m_publishing = false;
    LiveNetState m_netState = LiveNetState::connected;
    bool m_reconnecting = false;
    LiveCoHostPhase m_coHostPhase = LiveCoHostPhase::none;
    double m_capturedSoundLevel = 0.0;
    std::map<QString, double> m_remoteSoundLevels;
    QHash<qint64, LiveCoHost> m_onMic;
    QList<LiveCoHost> m_coRequests;
    // The co-host id of my own waiting application, when the service named one.
    std::optional<qint64> m_myCoHostId;
    bool m_coBusy = false;
    std::optional<LivePk> m_pk;
    std::optional<LivePk> m_incomingPkInvite;
    bool m_pkBusy = false;
    bool m_followBusy = false;
    QStringList m_viewerPhrases;
    QStringList m_hostPhrases;

    std::map<QString, RtcStream> m_streams;
    QSet<QString> m_lowLatencyFailed;
    QSet<QString> m_cameraOff;
    QSet<QString> m_micOff;
    QList<ClockTimer*> m_timers;
    QMetaObject::Connection m_imSubscription;
    std::optional<Completer<void>> m_teardown;
    std::optional<Completer<void>> m_leave;
    std::optional<QString> m_myStreamId;
    bool m_rtcLoggedIn = false;
    bool m_imJoined = false;
    std::optional<qint64> m_appId;
    bool m_stopping = false;
    bool m_disposed = false;
    bool m_leaving = false;
    bool m_holdsLiveFlag = false;
    bool m_rtcBound = false;
    bool m_wakeLockHeld = false;
    quint64 m_epoch = 0;

    LiveStreamViewManager* m_views = nullptr;
    LiveMediaSettings* m_media = nullptr;
    LiveGiftEffects* m_giftEffects = nullptr;
    LiveEntryEffects* m_entryEffects = nullptr;
    std::unique_ptr<PublicRoom> m_publicRoom;
    LiveRoomPublicScreen* m_public = nullptr;
};
