/*
 * Posts the control requests of a multipart upload, signed in and with the caller's optional time
 * limit, keeping the reply as JSON.
 */
#include "repositories/multipart_upload_repository.h"

#include "session/http_util.h"

QCoro::Task<ApiResponse<MultipartUploadRepository::Json>>
MultipartUploadRepository::control(QString path, Json body, std::optional<int> timeoutSeconds) {
    HttpUtil::PostOptions options;
    options.requireLogin = true;
    options.timeoutSeconds = timeoutSeconds;
    return HttpUtil::post(std::move(path), std::move(body), &HttpUtil::keepJson, options);
}
