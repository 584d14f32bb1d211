/*
 * Passes each call straight to the call history repository and returns the repository's own task,
 * adding no coroutine, check or state.
 */
#include "state/call_history_actions.h"

#include "repositories/call_history_repository.h"

namespace CallHistoryActions {

QCoro::Task<CallHistoryPage> fetchRecent(int page) {
    return CallHistoryRepository::fetchRecent(page);
}

QCoro::Task<CallPeerDetail> fetchPeerDetail(qint64 peerUserId) {
    return CallHistoryRepository::fetchPeerDetail(peerUserId);
}

QCoro::Task<> deleteRecord(qint64 id) {
    return CallHistoryRepository::del(id);
}

} // namespace CallHistoryActions
