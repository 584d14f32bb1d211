#pragma once

#include "models/playerinfo_model.h"
#include "models/token_model.h"
#include "utils/api_response.h"

#include <QCoro/QCoroTask>
#include <QString>
#include <QtGlobal>

#include <nlohmann/json.hpp>

#include <optional>

// The sign-in endpoints: signing in, the registration captcha, registering, the signed-in user and signing
// out. Stateless: every operation is one request and returns its ApiResponse; it never throws, retries or
// logs.
class AuthRepository {
public:
    using Json = nlohmann::ordered_json;

    // What a registration sends; the captcha id is the one the service gave with the picture.
    struct Registration {
        QString account;
        QString password;
        QString nickName;
        int gender = 1;
        qint64 captchaId = 0;
        QString checkCode;
        QString device;
    };

    constexpr AuthRepository() = default;

    // Needs no session; the service is given `timeoutSeconds` to answer.
    QCoro::Task<ApiResponse<TokenModel>> signIn(QString account, QString password, QString device,
                                                int timeoutSeconds) const;
    // The picture captcha as the service sends it (a map with "id" and "img").
    QCoro::Task<ApiResponse<Json>> fetchCaptcha() const;
    // The service's answer as sent: true (or "true") when the account was made.
    QCoro::Task<ApiResponse<Json>> registerAccount(Registration form) const;
    // The user the stored session belongs to.
    QCoro::Task<ApiResponse<PlayerinfoModel>> fetchSignedInUser() const;
    // Ends the session on the service under `accessToken` (none: no "Authorization" header), without the
    // stored session and at most once; the service is given `timeoutSeconds`. A result that is no map reads
    // as an empty one.
    QCoro::Task<ApiResponse<Json>> signOut(QString accessToken, std::optional<QString> refreshToken,
                                           qint64 userId, int timeoutSeconds) const;
};
