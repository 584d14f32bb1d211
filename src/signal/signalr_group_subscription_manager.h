#pragma once

#include <QCoro/QCoroTask>
#include <QObject>
#include <QString>

#include <functional>
#include <vector>

class HubInvoker;

// Keeps the hub's groups on the current connection in line with the groups the client wants to be in. A new
// connection belongs to no group, so a new connection id empties the joined set and every desired group is
// joined again. Syncs are single-flight with one queued rerun.
class SignalRGroupSubscriptionManager : public QObject {
    Q_OBJECT
public:
    using GroupOperation = std::function<QCoro::Task<>(qint64 groupId)>;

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
    QCoro::Task<> syncCore();

    GroupOperation m_joinGroup;
    GroupOperation m_leaveGroup;
    std::function<bool()> m_isConnected;
    std::function<QString()> m_connectionId;

    // Insertion-ordered sets: the sync order follows the order the ids arrived in.
    std::vector<qint64> m_desired;
    std::vector<qint64> m_joined;
    QString m_joinedConnectionId;
    bool m_running = false;
    bool m_rerun = false;
    // Raised by reset() so a pass from before it leaves the emptied state alone.
    quint64 m_generation = 0;
};
