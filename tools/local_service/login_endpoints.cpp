#include "local_service/login_endpoints.h"

#include "local_service/hub_service.h"
#include "local_service/local_service.h"

namespace localsvc {

namespace {

using Json = nlohmann::ordered_json;

// A text field of a request body; anything else reads as empty.
QString textField(const Json& body, const char* key) {
    auto it = body.find(key);
    return it != body.end() && it->is_string() ? QString::fromStdString(it->get<std::string>()) : QString();
}

// A user id given as an integer or as its decimal text; 0 when neither.
qint64 idField(const Json& body, const char* key) {
    auto it = body.find(key);
    if (it == body.end()) {
        return 0;
    }
    if (it->is_number_integer()) {
        return it->get<qint64>();
    }
    if (it->is_string()) {
        bool ok = false;
        const qint64 id = QString::fromStdString(it->get<std::string>()).trimmed().toLongLong(&ok);
        return ok ? id : 0;
    }
    return 0;
}

// The token object as clients read it.
Json tokenJson(const IssuedTokens& tokens) {
    return Json{{"accessToken", tokens.accessToken.toStdString()},
                {"refreshToken", tokens.refreshToken.toStdString()},
                {"expiresIn", tokens.expiresInMinutes},
                {"sessionNonce", tokens.sessionNonce.toStdString()}};
}

// `unknown` answers a credential that names no live session of the user.
ServiceReply renewReply(const LoginSessionTable::RenewResult& result, const ServiceReply& unknown) {
    using Verdict = LoginSessionTable::RenewVerdict;
    switch (result.verdict) {
    case Verdict::Ok:
        return ServiceReply::ok(tokenJson(result.tokens));
    case Verdict::Replaced:
        return ServiceReply::loginSessionReplaced();
    case Verdict::Expired:
        return ServiceReply::loginSessionExpired();
    case Verdict::WrongDevice:
        return ServiceReply::unauthorized(QStringLiteral("登录设备不匹配，请重新登录"));
    case Verdict::Unknown:
        break;
    }
    return unknown;
}

} // namespace

void LoginEndpoints::install(LocalService& service) {
    LocalService* svc = &service;

    // Wrong credentials are an ordinary refusal (HTTP 200, success false), never a 401: a 401 would send
    // the client into token renewal.
    service.addSealedEndpoint(HttpMethod::Post, QStringLiteral("/login/auth"), [svc](const SealedRequest& r) {
        if (!r.body.is_object()) {
            return ServiceReply::failure(400, QStringLiteral("请求格式错误"));
        }
        const QString account = textField(r.body, "account");
        const QString password = textField(r.body, "password");
        if (account.isEmpty() || password.isEmpty()) {
            return ServiceReply::failure(400, QStringLiteral("请输入账号和密码"));
        }
        const std::optional<qint64> userId = svc->state().authenticate(account, password);
        if (!userId) {
            return ServiceReply::failure(400, QStringLiteral("账号或密码错误"));
        }
        const std::optional<LoginSession> older = svc->logins().activeSession(*userId);
        const QString device = textField(r.body, "loginDevice");
        const IssuedTokens tokens = svc->logins().signIn(*userId, device);
        svc->state().recordSignIn(*userId, svc->logins().nowMs());
        if (older) {
            // The hub tells the older session's connections that this sign-in replaced it; the new
            // session has no connection yet, so only the older ones hear it.
            const Json kick{{"playerId", *userId},
                            {"keepLoginDevice", LoginSessionTable::normalizeDevice(device).toStdString()},
                            {"kickedSessionNonces", Json::array({older->nonce.toStdString()})}};
            svc->hub().pushEvent(*userId, QStringLiteral("LoginSessionKicked"), Json::array({kick}));
        }
        return ServiceReply::ok(tokenJson(tokens));
    });

    // Proven by the bearer token alone; there is no body.
    service.addSealedEndpoint(
        HttpMethod::Post, QStringLiteral("/login/refresh"), [svc](const SealedRequest& r) {
            if (r.bearerToken.isEmpty()) {
                return ServiceReply::unauthorized();
            }
            return renewReply(svc->logins().refresh(r.bearerToken), ServiceReply::unauthorized());
        });

    // Proven by the refresh token of a session of that user on that login device. Any refresh token that does
    // not belong to a live session of the named user answers "LoginSessionExpired", so a client holding
    // several candidate ids goes on to the next one.
    service.addSealedEndpoint(
        HttpMethod::Post, QStringLiteral("/login/authid"), [svc](const SealedRequest& r) {
            if (!r.body.is_object()) {
                return ServiceReply::failure(400, QStringLiteral("请求格式错误"));
            }
            const qint64 userId = idField(r.body, "userId");
            const QString refreshToken = textField(r.body, "refreshToken");
            const QString device = textField(r.body, "loginDevice");
            if (userId <= 0 || refreshToken.isEmpty()) {
                return ServiceReply::failure(400, QStringLiteral("缺少用户或刷新令牌"));
            }
            LoginSessionTable& logins = svc->logins();
            const auto verdict = logins.refreshTokenVerdict(userId, refreshToken, device);
            if (verdict == LoginSessionTable::RenewVerdict::Ok) {
                const StoredUser* user = svc->state().user(userId);
                if (!user || textField(r.body, "account") != user->account) {
                    return ServiceReply::unauthorized(QStringLiteral("账号与登录会话不符，请重新登录"));
                }
            }
            return renewReply(logins.renewByRefreshToken(userId, refreshToken, device),
                              ServiceReply::loginSessionExpired());
        });

    // Ends the session named by the bearer token (expired or not), else by the user id and refresh token of
    // the body. The body's user id alone names nobody.
    service.addSealedEndpoint(HttpMethod::Post, QStringLiteral("/login/logout"),
                              [svc](const SealedRequest& r) {
                                  LoginSessionTable& logins = svc->logins();
                                  bool ended = logins.signOutByAccessToken(r.bearerToken);
                                  if (!ended && r.body.is_object()) {
                                      ended = logins.signOutByRefreshToken(idField(r.body, "userId"),
                                                                           textField(r.body, "refreshToken"));
                                  }
                                  return ended ? ServiceReply::ok() : ServiceReply::unauthorized();
                              });
}

} // namespace localsvc
