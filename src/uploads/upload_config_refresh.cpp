// Kept apart from the type: fetching goes through the REST client, which itself reads the stored user
// models, so the model files stay below it.
#include "models/upload_config.h"

#include "session/http_util.h"
#include "utils/error_text.h"
#include "utils/log.h"

#include <exception>

QCoro::Task<bool> UploadConfig::refreshFromApi() {
    std::exception_ptr failure;
    try {
        QCoro::Task<ApiResponse<Json>> fetching =
            HttpUtil::get(QStringLiteral("/home/uploadConfig"), &HttpUtil::keepJson);
        const ApiResponse<Json> response = co_await std::move(fetching);
        QCoro::Task<bool> applying = applyFetched(response);
        co_return co_await std::move(applying);
    } catch (...) {
        failure = std::current_exception();
    }
    logDebug(QStringLiteral("[UploadConfig]"), QStringLiteral("refresh failed: %1").arg(errorText(failure)));
    co_return false;
}

QCoro::Task<std::optional<UploadConfig>> UploadConfig::loadCachedOrRefresh() {
    std::optional<UploadConfig> config = loadCached();
    if (!config) {
        QCoro::Task<bool> refreshing = refreshFromApi();
        const bool refreshed = co_await std::move(refreshing);
        if (refreshed) {
            config = loadCached();
        }
    }
    co_return config;
}
