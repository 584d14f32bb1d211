/*
 * Fetches the upload configuration, stores it, and serves it from the store, asking the service
 * only when nothing is stored.
 */
#include "repositories/upload_config_repository.h"

#include "session/http_util.h"
#include "utils/error_text.h"
#include "utils/log.h"

#include <exception>

QCoro::Task<bool> UploadConfigRepository::refresh() {
    std::exception_ptr failure;
    try {
        QCoro::Task<ApiResponse<HttpUtil::Json>> fetching =
            HttpUtil::get(QStringLiteral("/home/uploadConfig"), &HttpUtil::keepJson);
        const ApiResponse<HttpUtil::Json> response = co_await std::move(fetching);
        QCoro::Task<bool> applying = UploadConfig::applyFetched(response);
        co_return co_await std::move(applying);
    } catch (...) {
        failure = std::current_exception();
    }
    // Reached only from the catch, as the try block ends in co_return; a throw from the request
    // and one from storing both land here and become false.
    logDebug(QStringLiteral("[UploadConfig]"), QStringLiteral("refresh failed: %1").arg(errorText(failure)),
             LogArea::media);
    co_return false;
}

QCoro::Task<std::optional<UploadConfig>> UploadConfigRepository::loadCachedOrRefresh() {
    std::optional<UploadConfig> config = UploadConfig::loadCached();
    if (!config) {
        QCoro::Task<bool> refreshing = refresh();
        const bool refreshed = co_await std::move(refreshing);
        if (refreshed) {
            // refresh gives only a yes or no, so the stored configuration is read again.
            config = UploadConfig::loadCached();
        }
    }
    co_return config;
}
