#include "repositories/live_repository.h"

#include "session/http_util.h"

QCoro::Task<ApiResponse<LiveRepository::Json>> LiveRepository::fetchEarningsSummary() const {
    return HttpUtil::get(QStringLiteral("/live/earnings/summary"), &HttpUtil::keepJson);
}
