#pragma once

#include <nlohmann/json.hpp>

#include <QString>

namespace localsvc {

class LocalService;

// GET "/home/uploadConfig": where and how media is stored, with the media addresses on the service's origin.
// GET "/home/imDispatch": the hub address ({"url", "nodeId"}), HubService::dispatchUrl.
class HomeEndpoints {
public:
    static void install(LocalService& service);
    // The configuration for a service listening on `origin` ("http://127.0.0.1:PORT").
    static nlohmann::ordered_json uploadConfig(const QString& origin);
};

} // namespace localsvc
