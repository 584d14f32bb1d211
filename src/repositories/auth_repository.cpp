/*
 * Builds the sign-in, captcha, registration and own-profile requests and hands them to HttpUtil
 * together with the function that reads each result. The methods here are plain functions that
 * return HttpUtil's task, so their parameters are turned into the request before they return, and
 * nothing here runs once the answer arrives.
 */
#include "repositories/auth_repository.h"

#include "session/http_util.h"
#include "utils/rest_path.h"

namespace {

using Json = nlohmann::ordered_json;

TokenModel token(const Json& value) {
    return TokenModel::fromJson(value);
}

PlayerinfoModel user(const Json& value) {
    return PlayerinfoModel::fromJson(value);
}

} // namespace

QCoro::Task<ApiResponse<TokenModel>> AuthRepository::signIn(QString account, QString password, QString device,
                                                            int timeoutSeconds) const {
    Json body{{"account", account.toStdString()},
              {"password", password.toStdString()},
              {"loginDevice", device.toStdString()}};
    HttpUtil::PostOptions options;
    // Signing in is what creates a session, so the request must not depend on one.
    options.requireLogin = false;
    options.timeoutSeconds = timeoutSeconds;
    // Sign-in sets its own limit on the size of the reply; registration below leaves that option
    // at its default.
    options.maxReplyBytes = TransportLimits::signInReplyBytes;
    return HttpUtil::post(QStringLiteral("/login/auth"), std::move(body), &token, options);
}

QCoro::Task<ApiResponse<Json>> AuthRepository::fetchCaptcha() const {
    return HttpUtil::get(QStringLiteral("/login/captcha"), &HttpUtil::keepJson, false);
}

QCoro::Task<ApiResponse<Json>> AuthRepository::registerAccount(Registration form) const {
    Json body{{"account", form.account.toStdString()},
              {"password", form.password.toStdString()},
              {"nickName", form.nickName.toStdString()},
              {"gender", form.gender},
              {"codeId", form.captchaId},
              {"checkCode", form.checkCode.toStdString()},
              {"registerDevice", form.device.toStdString()}};
    HttpUtil::PostOptions options;
    options.requireLogin = false;
    return HttpUtil::post(QStringLiteral("/login/register"), std::move(body), &HttpUtil::keepJson, options);
}

QCoro::Task<ApiResponse<PlayerinfoModel>> AuthRepository::fetchSignedInUser() const {
    return HttpUtil::get(*RestPath::playerInfo(0), &user);
}
