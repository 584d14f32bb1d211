#pragma once

namespace localsvc {

class LocalService;

// The registration routes: GET "/login/captcha" ({"id": text, "img": PNG data address}) and POST
// "/login/register", both without a login. Registration checks the captcha first (using it up), then the
// service's account rules, and adds the user to the state store. Nothing here logs: bodies carry passwords.
class RegistrationEndpoints {
public:
    static void install(LocalService& service);
};

} // namespace localsvc
