/*
 * Passes on the repository's task, which yields the configuration or none.
 */
#include "state/upload_config_source.h"

#include "repositories/upload_config_repository.h"

QCoro::Task<std::optional<UploadConfig>> loadUploadConfig() {
    return UploadConfigRepository::loadCachedOrRefresh();
}
