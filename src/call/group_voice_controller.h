#pragma once

#include <QCoro/QCoroTask>
#include <QMetaObject>
#include <QObject>
#include <QPointer>
#include <QString>
#include <QtGlobal>

#include <nlohmann/json_fwd.hpp>

#include <functional>
#include <map>
#include <memory>
#include <optional>
#include <vector>

class SignalRProvider;
class SignalREventSubscriptionGroup;
struct RtcTokenResult;
template <typename T> class Completer;

enum class GroupVoicePhase { idle, inRoom };

struct GroupVoiceParticipant {
    qint64 userId = 0;
    QString nickName;

    bool operator==(const GroupVoiceParticipant&) const = default;

    // Reads "userId"/"UserId" and "nickName"/"NickName".
    static GroupVoiceParticipant fromJson(const nlohmann::ordered_json& map);
};

// One group's voice room as the service describes it. Keys are read camelCase first, then PascalCase.
struct GroupVoiceSnapshot {
    qint64 groupId = 0;
    QString callId;
    QString roomId;
    qint64 hostUserId = 0;
    QString hostNickName;
    std::vector<GroupVoiceParticipant> participants;
    // Only the JSON boolean true ends a room; the text "true" does not.
    bool ended = false;

    bool operator==(const GroupVoiceSnapshot&) const = default;

    static GroupVoiceSnapshot fromJson(const nlohmann::ordered_json& map);
};

// What the controller needs from layers above it; the composition root installs it. Every member may be
// empty: no screen, no explanation before the permission request, no live room.
struct GroupVoiceHost {
    // Whether the root navigator exists (the screen can be pushed, a prompt shown).
    std::function<bool()> navigatorReady;
    // Pushes the group voice screen as a full-screen page; `closed` runs once when that page is removed.
    std::function<void(std::function<void()> closed)> pushScreen;
    // Explains the microphone permission before it is asked for; false when the user did not agree.
    std::function<QCoro::Task<bool>()> explainMicrophone;
    std::function<bool()> liveRoomActive;
    // Tells the user why they are out of the room when they did not leave it (the media connection was lost).
    std::function<void(const QString& text)> showMessage;
};

// The process-wide controller of group voice rooms: the room the user is in, a snapshot of every group's
// running room for the conversation banners, the hub's group voice protocol, the microphone mute, and the
// screen wake lock it shares with one-to-one calls. changed() follows every change of what it shows.
// UI thread only.
class GroupVoiceController : public QObject {
    Q_OBJECT
public:
    // The application lifecycle states the controller follows; the composition root maps the platform's.
    enum class LifecycleState { resumed, inactive, hidden, paused, detached };

    static GroupVoiceController& instance();

    void setHost(GroupVoiceHost host);

    // Records the provider; the first call that succeeds subscribes the four group voice events. Fails,
    // unbound and with nothing subscribed, while the provider has no client.
    void bindSignalR(SignalRProvider& provider);
    // Leaves the room the user is in, drops the hub subscriptions, the provider and every banner.
    QCoro::Task<> resetForLogout();

    // Starts the group's room, or enters the one the service answers. Fails with a display text.
    QCoro::Task<> startOrCreate(qint64 groupId, QString groupName);
    // Joins the group's running room; callId may be empty. Fails with a display text.
    QCoro::Task<> joinExisting(QString callId, qint64 groupId, QString groupName);
    // Never fail.
    QCoro::Task<> leave();
    QCoro::Task<> endForAll();
    QCoro::Task<> toggleMic();
    // Asks the service for the group's room and updates its banner. Never fails.
    QCoro::Task<> refreshGroupBanner(int groupId);

    std::optional<GroupVoiceSnapshot> bannerForGroup(qint64 groupId) const;
    const std::map<qint64, GroupVoiceSnapshot>& banners() const { return m_banners; }
    const std::optional<GroupVoiceSnapshot>& current() const { return m_current; }
    GroupVoicePhase phase() const { return m_phase; }
    bool inRoom() const { return m_phase == GroupVoicePhase::inRoom && m_current.has_value(); }
    bool micMuted() const { return m_micMuted; }
    bool isBound() const { return m_signalRBound; }
    bool screenOpen() const { return m_screenOpen; }
    SignalRProvider* provider() const;

    // Hidden or detached takes the user out of the room.
    void didChangeAppLifecycleState(LifecycleState state);

    // Turns the screen wake lock on in a room; off otherwise, unless a call still holds it.
    QCoro::Task<> syncWakelock();

Q_SIGNALS:
    void changed();

private:
    using Json = nlohmann::ordered_json;

    GroupVoiceController();
    ~GroupVoiceController() override;

    QCoro::Task<> runEntry(bool start, QString callId, qint64 groupId, QString groupName);
    // The checks both entries make before their first wait; true when the screen was only reopened.
    bool refuseOrReopen(qint64 groupId);
    QCoro::Task<> ensureMicPermission();
    QCoro::Task<> enterRtcRoom(GroupVoiceSnapshot snapshot, QString groupName, RtcTokenResult token);
    QCoro::Task<> rollbackHubMembership(GroupVoiceSnapshot snapshot);
    QCoro::Task<> sendAndCleanup(QString method, QString failureLog);
    QCoro::Task<> cleanupLocal();
    void openScreen();
    void onEvent(const QString& event, const std::optional<Json>& argument);
    void onRoomLost(const QString& roomId, bool kickedOut);
    void notify();

    GroupVoiceHost m_host;
    GroupVoicePhase m_phase = GroupVoicePhase::idle;
    std::optional<GroupVoiceSnapshot> m_current;
    std::map<qint64, GroupVoiceSnapshot> m_banners;
    bool m_micMuted = false;
    QPointer<SignalRProvider> m_signalR;
    bool m_signalRBound = false;
    std::unique_ptr<SignalREventSubscriptionGroup> m_hubSubscriptions;
    QMetaObject::Connection m_remoteStreamSub;
    bool m_screenOpen = false;
    // The running start or join: a second one waits for it, then makes its checks again.
    std::shared_ptr<Completer<void>> m_entering;
};
