#pragma once

namespace localsvc {

class LocalService;

// GET "/players/info/{id}": the user record, 0 meaning the caller, who is always the bearer token's user.
class PlayerEndpoints {
public:
    static void install(LocalService& service);
};

} // namespace localsvc
