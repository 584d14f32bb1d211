#pragma once

#include <QCoro/QCoroTask>
#include <QObject>
#include <QSet>
#include <QString>

#include <functional>
#include <memory>
#include <vector>

class HubInvoker;

// Keeps the hub's groups on the current connection in line with the groups the client wants to be in. A new
// connection belongs to no group, so a new connection id empties the joined set and every desired group is
// joined again. Syncs are single-flight with one queued rerun. A pass keeps at most maxCallsInFlight hub
// calls waiting and starts at most callsPerPace of them per paceMs of the Clock: each call is sealed on the
// UI thread, and tens of thousands of groups must not hold it.
class SignalRGroupSubscriptionManager : public QObject {
    Q_OBJECT
public:
    using GroupOperation = std::function<QCoro::Task<>(qint64 groupId)>;

    static constexpr int maxCallsInFlight = 8;
    static constexpr int callsPerPace = 20;
    static constexpr qint64 paceMs = 100;

    SignalRGroupSubscriptionManager(GroupOperation joinGroup, GroupOperation leaveGroup,
                                    std::function<bool()> isConnected, std::function<QString()> connectionId,
                                    QObject* parent = nullptr);
    // Joins with "SubscribeJoinGroup" and leaves with "SubscribeUnjoinGroup" through `invoker`, which must
    // outlive the manager.
    explicit SignalRGroupSubscriptionManager(HubInvoker& invoker, QObject* parent = nullptr);

    // Replaces the desired set (ids above 0) when its members changed and starts a sync without awaiting it.
    void syncGroupsFromChatList(const std::vector<qint64>& groupIds);
    // Adds the group to the desired set and awaits a sync.
    QCoro::Task<> ensureGroupSubscribed(qint64 groupId);
    // Returns at once when a sync is running (that sync then runs one more pass).
    QCoro::Task<> sync();
    // Forgets everything (sign-out). A pass still running stops touching the sets.
    void reset();

    const std::vector<qint64>& desiredGroupIds() const { return m_desired; }
    const std::vector<qint64>& joinedGroupIds() const { return m_joined; }
    bool isSyncing() const { return m_running; }

private:
    struct Pacer;

    QCoro::Task<> syncCore();
    static QCoro::Task<> admit(std::shared_ptr<Pacer> pacer);
    static QCoro::Task<> drain(std::shared_ptr<Pacer> pacer);
    QCoro::Task<> runCall(std::shared_ptr<Pacer> pacer, bool join, qint64 id, quint64 generation);
    void addJoined(qint64 id);
    void dropJoined(qint64 id);

    GroupOperation m_joinGroup;
    GroupOperation m_leaveGroup;
    std::function<bool()> m_isConnected;
    std::function<QString()> m_connectionId;

    // Ordered sets, each with its hash set for lookups: the desired one in the order the ids arrived in
    // (calls start in it), the joined one in the order the answers came.
    std::vector<qint64> m_desired;
    QSet<qint64> m_desiredSet;
    std::vector<qint64> m_joined;
    QSet<qint64> m_joinedSet;
    QString m_joinedConnectionId;
    bool m_running = false;
    bool m_rerun = false;
    // Raised by reset() so a pass from before it leaves the emptied state alone.
    quint64 m_generation = 0;
};
