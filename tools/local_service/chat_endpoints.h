#pragma once

namespace localsvc {

class LocalService;

// The chat endpoints below "/chat/": the room list, friends and friend requests, remarks, the direct pin,
// read status, clearing a direct chat, deleting a friend, and the direct history, recall and delete (the
// group history, recall and delete live with the group endpoints, as the service spells them "/group/").
class ChatEndpoints {
public:
    static void install(LocalService& service);
};

} // namespace localsvc
