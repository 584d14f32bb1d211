#include "live/live_api.h"

#include "session/http_util.h"
#include "utils/json/json_reader.h"

namespace {

using Json = nlohmann::ordered_json;

template <typename T> ApiResponse<T> withFallback(ApiResponse<T> response, const QString& fallback) {
    if (!response.success && response.message.trimmed().isEmpty()) {
        response.message = fallback;
    }
    return response;
}

} // namespace

LiveEarningsSummary LiveEarningsSummary::fromJson(const Json& json) {
    LiveEarningsSummary s;
    if (!json.is_object()) {
        return s;
    }
    s.exchangeRate = JsonReader::readDouble(json, "exchangeRate");
    s.minWithdrawAmount = JsonReader::readDouble(json, "minWithdrawAmount");
    s.totalAmount = JsonReader::readDouble(json, "totalAmount");
    s.todayAmount = JsonReader::readDouble(json, "todayAmount");
    s.withdrawableAmount = JsonReader::readDouble(json, "withdrawableAmount");
    s.pendingAmount = JsonReader::readDouble(json, "pendingAmount");
    s.withdrawnAmount = JsonReader::readDouble(json, "withdrawnAmount");
    return s;
}

QCoro::Task<ApiResponse<LiveEarningsSummary>> LiveApi::earningsSummary() {
    QCoro::Task<ApiResponse<LiveEarningsSummary>> fetching =
        HttpUtil::get(QStringLiteral("/live/earnings/summary"), &LiveEarningsSummary::fromJson);
    ApiResponse<LiveEarningsSummary> response = co_await std::move(fetching);
    // A success without a result is no summary either.
    if (response.success && !response.result) {
        response.success = false;
    }
    co_return withFallback(std::move(response), QStringLiteral("加载收益失败"));
}
