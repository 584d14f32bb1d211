#pragma once

#include "models/upload_config.h"

#include <QCoro/QCoroTask>

#include <optional>

// The stored upload configuration, or when there is none, the one a refresh stores; none when both fail.
// For the pages that upload media themselves.
[[nodiscard]] QCoro::Task<std::optional<UploadConfig>> loadUploadConfig();
