#include "signal/signalr_group_subscription_manager.h"

#include "signal/hub_invoker.h"
#include "signal/signalr_hub_client.h"
#include "utils/async/best_effort.h"
#include "utils/async/spawn_detached.h"
#include "utils/log.h"

#include <QPointer>

#include <algorithm>
#include <exception>
#include <utility>

namespace {

const QString kSignalrGroupSubscriptionManagerTag = QStringLiteral("[SignalR]");

bool holds(const std::vector<qint64>& set, qint64 id) {
    return std::find(set.begin(), set.end(), id) != set.end();
}

void erase(std::vector<qint64>& set, qint64 id) {
    set.erase(std::remove(set.begin(), set.end(), id), set.end());
}

} // namespace

SignalRGroupSubscriptionManager::SignalRGroupSubscriptionManager(GroupOperation joinGroup,
                                                                 GroupOperation leaveGroup,
                                                                 std::function<bool()> isConnected,
                                                                 std::function<QString()> connectionId,
                                                                 QObject* parent)
    : QObject(parent)
    , m_joinGroup(std::move(joinGroup))
    , m_leaveGroup(std::move(leaveGroup))
    , m_isConnected(std::move(isConnected))
    , m_connectionId(std::move(connectionId)) {}

SignalRGroupSubscriptionManager::SignalRGroupSubscriptionManager(HubInvoker& invoker, QObject* parent)
    : SignalRGroupSubscriptionManager(
          [&invoker](qint64 groupId) { return SignalRHubClient(invoker).joinGroup(groupId); },
          [&invoker](qint64 groupId) { return SignalRHubClient(invoker).unjoinGroup(groupId); },
          [&invoker]() { return invoker.isConnected(); }, [&invoker]() { return invoker.connectionId(); },
          parent) {}

void SignalRGroupSubscriptionManager::syncGroupsFromChatList(const std::vector<qint64>& groupIds) {
    std::vector<qint64> next;
    for (qint64 id : groupIds) {
        if (id > 0 && !holds(next, id)) {
            next.push_back(id);
        }
    }
    const bool sameMembers =
        next.size() == m_desired.size() &&
        std::all_of(next.begin(), next.end(), [this](qint64 id) { return holds(m_desired, id); });
    if (sameMembers) {
        return;
    }
    m_desired = std::move(next);
    spawnDetached(this, sync(), kSignalrGroupSubscriptionManagerTag);
}

QCoro::Task<> SignalRGroupSubscriptionManager::ensureGroupSubscribed(qint64 groupId) {
    if (groupId <= 0) {
        co_return;
    }
    if (!holds(m_desired, groupId)) {
        m_desired.push_back(groupId);
    }
    QCoro::Task<> syncing = sync();
    co_await std::move(syncing);
}

QCoro::Task<> SignalRGroupSubscriptionManager::sync() {
    if (m_running) {
        m_rerun = true;
        co_return;
    }
    QPointer<SignalRGroupSubscriptionManager> self(this);
    const quint64 generation = m_generation;
    m_running = true;
    std::exception_ptr failure;
    try {
        do {
            m_rerun = false;
            QCoro::Task<> pass = syncCore();
            co_await std::move(pass);
            if (!self || m_generation != generation) {
                co_return;
            }
        } while (m_rerun);
    } catch (...) {
        failure = std::current_exception();
    }
    if (self && m_generation == generation) {
        m_running = false;
    }
    if (failure) {
        std::rethrow_exception(failure);
    }
}

void SignalRGroupSubscriptionManager::reset() {
    ++m_generation;
    m_desired.clear();
    m_joined.clear();
    m_joinedConnectionId.clear();
    m_running = false;
    m_rerun = false;
}

QCoro::Task<> SignalRGroupSubscriptionManager::syncCore() {
    if (!m_isConnected()) {
        co_return;
    }
    const QString connectionId = m_connectionId();
    if (connectionId.isEmpty()) {
        co_return;
    }
    if (connectionId != m_joinedConnectionId) {
        m_joined.clear();
        m_joinedConnectionId = connectionId;
    }

    // Both lists are fixed before the first call: changes during the pass wait for the rerun.
    std::vector<qint64> toLeave;
    for (qint64 id : m_joined) {
        if (!holds(m_desired, id)) {
            toLeave.push_back(id);
        }
    }
    std::vector<qint64> toJoin;
    for (qint64 id : m_desired) {
        if (!holds(m_joined, id)) {
            toJoin.push_back(id);
        }
    }

    QPointer<SignalRGroupSubscriptionManager> self(this);
    const quint64 generation = m_generation;
    const GroupOperation leave = m_leaveGroup;
    const GroupOperation join = m_joinGroup;

    for (qint64 id : toLeave) {
        QCoro::Task<bool> call =
            bestEffort(leave(id), kSignalrGroupSubscriptionManagerTag, QStringLiteral("leaving hub group %1 failed").arg(id));
        co_await std::move(call);
        if (!self || m_generation != generation) {
            co_return;
        }
        // Dropped either way: a failed leave must not keep the group counted as joined.
        erase(m_joined, id);
    }

    for (qint64 id : toJoin) {
        // A failed join stays desired, so the next pass tries it again.
        QCoro::Task<bool> call =
            bestEffort(join(id), kSignalrGroupSubscriptionManagerTag, QStringLiteral("joining hub group %1 failed").arg(id));
        const bool joined = co_await std::move(call);
        if (!self || m_generation != generation) {
            co_return;
        }
        if (joined && !holds(m_joined, id)) {
            m_joined.push_back(id);
        }
    }
}
