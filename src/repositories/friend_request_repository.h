#pragma once

#include "utils/api_response.h"

#include <QCoro/QCoroTask>

#include <nlohmann/json.hpp>

// Answers to friend requests. The acting user is always the stored session's user, never a caller's id.
class FriendRequestRepository {
public:
    using Json = nlohmann::ordered_json;

    static constexpr int allow = 1;
    static constexpr int reject = 2;

    constexpr FriendRequestRepository() = default;

    // `status` allow or reject. Without a stored user nothing is sent and the answer fails with code 401.
    QCoro::Task<ApiResponse<Json>> handleFriend(qint64 friendId, int status) const;

    // The service's result read as a boolean: a boolean as it is, a text reading "true" in any case.
    [[nodiscard]] static bool resultIsTrue(const std::optional<Json>& result);
};
