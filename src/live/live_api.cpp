#include "live/live_api.h"

#include "repositories/live_repository.h"
#include "utils/json/json_reader.h"

namespace {

using Json = nlohmann::ordered_json;

template <typename T> ApiResponse<T> withFallback(ApiResponse<T> response, const QString& fallback) {
    if (!response.success && response.message.trimmed().isEmpty()) {
        response.message = fallback;
    }
    return response;
}

// The summary read from the answer as the REST client maps a result: only a present, non-null one is read.
ApiResponse<LiveEarningsSummary> summaryOf(const ApiResponse<Json>& raw) {
    ApiResponse<LiveEarningsSummary> out = ApiResponse<LiveEarningsSummary>::error(raw.message);
    out.code = raw.code;
    out.success = raw.success;
    out.extras = raw.extras;
    out.time = raw.time;
    if (raw.result && !raw.result->is_null()) {
        out.result.emplace(LiveEarningsSummary::fromJson(*raw.result));
    }
    return out;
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
    QCoro::Task<ApiResponse<Json>> fetching = LiveRepository().fetchEarningsSummary();
    ApiResponse<LiveEarningsSummary> response = summaryOf(co_await std::move(fetching));
    // A success without a result is no summary either.
    if (response.success && !response.result) {
        response.success = false;
    }
    co_return withFallback(std::move(response), QStringLiteral("加载收益失败"));
}
