#pragma once

namespace localsvc {

class LocalService;

// The chat label endpoints below "/ChatLabel/": each user's own labels and the rooms they hold.
class ChatLabelEndpoints {
public:
    static void install(LocalService& service);
};

} // namespace localsvc
