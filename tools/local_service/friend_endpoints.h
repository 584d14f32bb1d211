#pragma once

namespace localsvc {

class LocalService;

// Finding and adding people: "/Chat/friend-action-policy" (which friend actions a profile offers),
// "/Chat/add-friend" (a request, or a friendship at once when the other side accepts automatically) and
// "/Chat/invite-players" (users by account or nickname, with presence and stored coordinates).
class FriendEndpoints {
public:
    static void install(LocalService& service);
};

} // namespace localsvc
