#pragma once

#include "models/upload_config.h"

#include <QCoro/QCoroTask>

#include <optional>

// The upload configuration as the service hands it out: fetched, stored through UploadConfig::applyFetched,
// and read back.
class UploadConfigRepository {
public:
    // GET "/home/uploadConfig" (sign-in required) and store the answer through UploadConfig::applyFetched.
    // True when a configuration was stored; never throws. Overlapping refreshes each store their result.
    [[nodiscard]] static QCoro::Task<bool> refresh();
    // The stored configuration, or when there is none, the one a refresh stores; none when both fail.
    [[nodiscard]] static QCoro::Task<std::optional<UploadConfig>> loadCachedOrRefresh();
};
