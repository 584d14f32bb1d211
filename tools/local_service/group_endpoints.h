#pragma once

namespace localsvc {

class LocalService;

// The group endpoints below "/group/": members, administrators, muting, pinning, name, picture,
// announcement, nicknames, settings, the join QR code, creating, disbanding and clearing a group, the groups
// that can be linked into a community, and the group history, recall and delete.
// Rights come from the token: the owner and the administrators manage, members read; a body's "PlayerId"
// that should name the caller must name the caller.
class GroupEndpoints {
public:
    static void install(LocalService& service);
};

} // namespace localsvc
