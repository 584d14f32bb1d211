/*
 * Computes the difference between the groups wanted and the groups joined, and turns it into leave
 * and join calls on the hub. Callers change the desired set and start sync(), which runs one
 * syncCore() pass after another until no change asks for a rerun. A pass asks admit() for a slot
 * before each call, starts the call detached through runCall(), and waits for the answers with
 * drain(). The running calls share one Pacer with the pass. Every resumption checks that the
 * manager still exists and that m_generation is unchanged before it touches the sets.
 */
#include "signal/signalr_group_subscription_manager.h"

#include "signal/hub_invoker.h"
#include "signal/signalr_hub_client.h"
#include "utils/async/best_effort.h"
#include "utils/async/clock.h"
#include "utils/async/completer.h"
#include "utils/async/spawn_detached.h"
#include "utils/log.h"

#include <QPointer>

#include <algorithm>
#include <exception>
#include <utility>

namespace {

const QString kSignalrGroupSubscriptionManagerTag = QStringLiteral("[SignalR]");

} // namespace

// The calls of one pass: how many wait for their answer, how many started in the current pace window.
struct SignalRGroupSubscriptionManager::Pacer {
    int inFlight = 0;
    int startedInWindow = 0;
    qint64 windowStart = 0;
    // Set only while the pass waits for a call to end. One slot is enough, because a pass awaits
    // admit() and drain() one after the other, never together.
    std::optional<Completer<void>> callEnded;

    void release() {
        --inFlight;
        if (callEnded) {
            // The slot is emptied before completing: a waiter resumed from complete() may put a
            // new completer there, which a later reset would wipe out.
            Completer<void> ended = *callEnded;
            callEnded.reset();
            ended.complete();
        }
    }
};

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

// Only membership counts, not order. With nothing desired, [5, 0, 7, 5] becomes [5, 7] and starts
// a sync; a following [7, 5] has the same members and returns, keeping the old order.
void SignalRGroupSubscriptionManager::syncGroupsFromChatList(const std::vector<qint64>& groupIds) {
    std::vector<qint64> next;
    QSet<qint64> nextSet;
    for (qint64 id : groupIds) {
        if (id > 0 && !nextSet.contains(id)) {
            nextSet.insert(id);
            next.push_back(id);
        }
    }
    if (nextSet == m_desiredSet) {
        return;
    }
    m_desired = std::move(next);
    m_desiredSet = std::move(nextSet);
    spawnDetached(this, sync(), kSignalrGroupSubscriptionManagerTag);
}

// Syncs even when the group is already desired, which retries an earlier failed join. Completion
// does not prove membership: the join may have failed, or a running sync may only have been told
// to rerun.
QCoro::Task<> SignalRGroupSubscriptionManager::ensureGroupSubscribed(qint64 groupId) {
    if (groupId <= 0) {
        co_return;
    }
    if (!m_desiredSet.contains(groupId)) {
        m_desiredSet.insert(groupId);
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
            // Cleared before the pass, not after it, so a request made while the pass is suspended
            // survives until the loop condition reads it.
            m_rerun = false;
            QCoro::Task<> pass = syncCore();
            co_await std::move(pass);
            // After a reset, m_running may already belong to a newer sync, so this one leaves
            // without clearing it.
            if (!self || m_generation != generation) {
                co_return;
            }
        } while (m_rerun);
    } catch (...) {
        // Kept instead of leaving at once, so that m_running is released first; otherwise every
        // later sync would only set m_rerun and return.
        failure = std::current_exception();
    }
    if (self && m_generation == generation) {
        m_running = false;
    }
    if (failure) {
        std::rethrow_exception(failure);
    }
}

// Sends no leave calls. Clearing m_running lets a new sync start at once, while the raised
// generation makes the suspended one stop at its next check.
void SignalRGroupSubscriptionManager::reset() {
    ++m_generation;
    m_desired.clear();
    m_desiredSet.clear();
    m_joined.clear();
    m_joinedSet.clear();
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
        m_joinedSet.clear();
        m_joinedConnectionId = connectionId;
    }

    // Both lists are fixed before the first call: changes during the pass wait for the rerun.
    std::vector<qint64> toLeave;
    // With 1 and 2 joined and 2 and 3 desired, the pass leaves 1, joins 3 and does not touch 2.
    for (qint64 id : m_joined) {
        if (!m_desiredSet.contains(id)) {
            toLeave.push_back(id);
        }
    }
    std::vector<qint64> toJoin;
    for (qint64 id : m_desired) {
        if (!m_joinedSet.contains(id)) {
            toJoin.push_back(id);
        }
    }

    QPointer<SignalRGroupSubscriptionManager> self(this);
    const quint64 generation = m_generation;
    // Shared, because calls still waiting for their answer can outlast a pass that a reset ended
    // early, and they release their slot afterwards.
    auto pacer = std::make_shared<Pacer>();
    pacer->windowStart = Clock::instance().monotonicMs();
    const auto start = [&](bool join, qint64 id) {
        spawnDetached(this, runCall(pacer, join, id, generation), kSignalrGroupSubscriptionManagerTag);
    };

    // Leaves first, all ended before the first join, as the service sees them in that order.
    for (qint64 id : toLeave) {
        QCoro::Task<> admitted = admit(pacer);
        co_await std::move(admitted);
        if (!self || m_generation != generation) {
            co_return;
        }
        start(false, id);
    }
    QCoro::Task<> leftAll = drain(pacer);
    co_await std::move(leftAll);
    if (!self || m_generation != generation) {
        co_return;
    }
    for (qint64 id : toJoin) {
        QCoro::Task<> admitted = admit(pacer);
        co_await std::move(admitted);
        if (!self || m_generation != generation) {
            co_return;
        }
        start(true, id);
    }
    // The pass ends only when the answers are recorded; a rerun started earlier would see these
    // groups as not joined and join them twice.
    QCoro::Task<> joinedAll = drain(pacer);
    co_await std::move(joinedAll);
}

// Static, so it can finish after the manager is gone. A call must pass both limits: with a window
// begun at 1000 and 20 calls started by 1040, the next one sleeps 60 ms and opens a new window at
// 1100 or later.
QCoro::Task<> SignalRGroupSubscriptionManager::admit(std::shared_ptr<Pacer> pacer) {
    while (pacer->inFlight >= maxCallsInFlight) {
        pacer->callEnded.emplace();
        QCoro::Task<> ended = pacer->callEnded->future();
        co_await std::move(ended);
    }
    Clock& clock = Clock::instance();
    if (clock.monotonicMs() - pacer->windowStart >= paceMs) {
        pacer->windowStart = clock.monotonicMs();
        pacer->startedInWindow = 0;
    }
    if (pacer->startedInWindow >= callsPerPace) {
        QCoro::Task<> pacing = clock.sleep(pacer->windowStart + paceMs - clock.monotonicMs());
        co_await std::move(pacing);
        pacer->windowStart = clock.monotonicMs();
        pacer->startedInWindow = 0;
    }
    ++pacer->startedInWindow;
    ++pacer->inFlight;
}

QCoro::Task<> SignalRGroupSubscriptionManager::drain(std::shared_ptr<Pacer> pacer) {
    while (pacer->inFlight > 0) {
        pacer->callEnded.emplace();
        QCoro::Task<> ended = pacer->callEnded->future();
        co_await std::move(ended);
    }
}

QCoro::Task<> SignalRGroupSubscriptionManager::runCall(std::shared_ptr<Pacer> pacer, bool join, qint64 id,
                                                       quint64 generation) {
    QPointer<SignalRGroupSubscriptionManager> self(this);
    // Copied into the coroutine frame, so the operation stays alive until its call has ended, even
    // if the manager goes first.
    const GroupOperation operation = join ? m_joinGroup : m_leaveGroup;
    const QString failure = join ? QStringLiteral("joining hub group %1 failed").arg(id)
                                 : QStringLiteral("leaving hub group %1 failed").arg(id);
    QCoro::Task<bool> call = bestEffort(operation(id), kSignalrGroupSubscriptionManagerTag, failure);
    const bool done = co_await std::move(call);
    if (self && m_generation == generation) {
        if (!join) {
            // Dropped either way: a failed leave must not keep the group counted as joined.
            dropJoined(id);
        } else if (done) {
            // A failed join stays desired, so the next pass tries it again.
            addJoined(id);
        }
    }
    // Runs even when the result was ignored, or the slot would stay taken. It comes after the sets
    // are updated, since it may resume the pass that reads them.
    pacer->release();
}

void SignalRGroupSubscriptionManager::addJoined(qint64 id) {
    if (!m_joinedSet.contains(id)) {
        m_joinedSet.insert(id);
        m_joined.push_back(id);
    }
}

void SignalRGroupSubscriptionManager::dropJoined(qint64 id) {
    if (m_joinedSet.remove(id)) {
        m_joined.erase(std::remove(m_joined.begin(), m_joined.end(), id), m_joined.end());
    }
}
