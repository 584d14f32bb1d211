#pragma once

#include <nlohmann/json.hpp>

#include <QHash>
#include <QString>

namespace localsvc {

class LocalService;

// What the start-up endpoints announce; tests change it through LocalService::homeContent().
struct HomeContent {
    QString latestVersion = QStringLiteral("1");
    QString downloadUrl;
    // The legal notice as HTML per language code; a language without one gets the "zh" text, else "".
    QHash<QString, QString> warmNotice;
};

// GET "/home/uploadConfig": where and how media is stored, with the media addresses on the service's origin.
// GET "/home/imDispatch": the hub address ({"url", "nodeId"}), HubService::dispatchUrl.
// GET "/home/ver-latest?id=1" (no login): the latest version record of the application.
// GET "/home/warm-notice?lang=..." (no login): {"warmNotice": the legal notice's HTML}.
class HomeEndpoints {
public:
    static void install(LocalService& service);
    // The configuration for a service listening on `origin` ("http://127.0.0.1:PORT").
    static nlohmann::ordered_json uploadConfig(const QString& origin);
};

} // namespace localsvc
