#pragma once

#include "utils/api_response.h"

#include <QCoro/QCoroTask>

#include <nlohmann/json.hpp>

// The live economy's endpoints, all signed in. Stateless: every operation is one request and returns its
// ApiResponse as the service sent it; it never throws, retries or logs.
class LiveRepository {
public:
    using Json = nlohmann::ordered_json;

    constexpr LiveRepository() = default;

    // The host's earnings summary (a map of decimal figures).
    QCoro::Task<ApiResponse<Json>> fetchEarningsSummary() const;
};
