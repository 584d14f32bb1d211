#pragma once

namespace localsvc {

class LocalService;

// GET "/players/info/{id}": the user record, 0 meaning the caller, who is always the bearer token's user.
// The caller's own record changes: "/players/update-info", "/players/update-avatar" (an object the storage
// holds), "/players/update-passwd" (the old password and the rules checked) and
// "/players/update-auto-accept-friend".
class PlayerEndpoints {
public:
    static void install(LocalService& service);
};

} // namespace localsvc
