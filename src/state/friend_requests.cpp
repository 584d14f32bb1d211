#include "state/friend_requests.h"

#include "repositories/friend_request_repository.h"

namespace FriendRequests {

static_assert(allow == FriendRequestRepository::allow && reject == FriendRequestRepository::reject);

namespace {

// Stateless; lives for the process because a running request keeps its address.
const FriendRequestRepository kFriendRequests;

} // namespace

QCoro::Task<ApiResponse<Json>> handleFriend(qint64 friendId, int status) {
    return kFriendRequests.handleFriend(friendId, status);
}

bool resultIsTrue(const std::optional<Json>& result) {
    return FriendRequestRepository::resultIsTrue(result);
}

} // namespace FriendRequests
