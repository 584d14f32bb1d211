#pragma once

#include "utils/api_response.h"

#include <QCoro/QCoroTask>

// A host's earnings; every figure is a decimal (yuan, except the exchange rate in coins per yuan).
struct LiveEarningsSummary {
    double exchangeRate = 0;
    double minWithdrawAmount = 0;
    double totalAmount = 0;
    double todayAmount = 0;
    double withdrawableAmount = 0;
    double pendingAmount = 0;
    double withdrawnAmount = 0;

    // Anything but an object reads as an empty one.
    static LiveEarningsSummary fromJson(const nlohmann::ordered_json& json);
};

// The live economy's figures as the service (through LiveRepository) reports them. A refusal carries the
// service's message, or the call's own fallback text when the service gave none.
class LiveApi {
public:
    static QCoro::Task<ApiResponse<LiveEarningsSummary>> earningsSummary();
};
