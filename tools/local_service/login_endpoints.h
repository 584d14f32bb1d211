#pragma once

namespace localsvc {

class LocalService;

// The sign-in routes below "/chatapi/login": "/login/auth", "/login/refresh", "/login/authid" and
// "/login/logout", on the service's LoginSessionTable. Nothing here logs: these bodies carry passwords,
// tokens and nonces.
class LoginEndpoints {
public:
    static void install(LocalService& service);
};

} // namespace localsvc
