#pragma once

namespace localsvc {

class LocalService;

// The community endpoints below "/Community/" (all POST): the user's communities, one community's detail,
// creating and editing one, its sub-groups (creating, joining, linking), leaving and disbanding.
// A community is its announcement channel (a room of kind 2 every member is in) plus sub-groups (kind 3).
// Members read; the owner and the administrators edit and add sub-groups; the owner disbands.
class CommunityEndpoints {
public:
    static void install(LocalService& service);
};

} // namespace localsvc
