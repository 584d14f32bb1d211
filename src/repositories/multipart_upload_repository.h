#pragma once

#include "utils/api_response.h"

#include <QCoro/QCoroTask>
#include <QString>

#include <nlohmann/json.hpp>

#include <optional>

// The control calls of the multipart upload protocol (open, sign a part, complete, abort, and their derived
// forms). Their paths come from the upload configuration, so the caller names them. Stateless: one request,
// its ApiResponse; it never throws, retries or logs.
class MultipartUploadRepository {
public:
    using Json = nlohmann::ordered_json;

    // POST of `path` with `body`, signed in; the service is given `timeoutSeconds` (none: the REST
    // client's default).
    static QCoro::Task<ApiResponse<Json>> control(QString path, Json body, std::optional<int> timeoutSeconds);
};
