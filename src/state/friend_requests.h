#pragma once

#include "utils/api_response.h"

#include <QCoro/QCoroTask>

#include <nlohmann/json.hpp>

#include <optional>

// Answering friend requests, for the contact pages, so they need no repository header. The acting user is
// the stored session's user.
namespace FriendRequests {

using Json = nlohmann::ordered_json;

inline constexpr int allow = 1;
inline constexpr int reject = 2;

// `status` allow or reject; the one request the friend request repository makes.
QCoro::Task<ApiResponse<Json>> handleFriend(qint64 friendId, int status);
// The service's result read as a boolean: a boolean as it is, a text reading "true" in any case.
[[nodiscard]] bool resultIsTrue(const std::optional<Json>& result);

} // namespace FriendRequests
