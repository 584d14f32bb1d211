#pragma once

#include <nlohmann/json.hpp>

#include <QHash>
#include <QString>

#include <optional>

namespace localsvc {

class LocalService;

// What the start-up endpoints announce; tests change it through LocalService::homeContent().
struct HomeContent {
    QString latestVersion = QStringLiteral("1");
    QString downloadUrl;
    // The legal notice as HTML per language code; a language without one gets the "zh" text, else "".
    QHash<QString, QString> warmNotice;

    // The legal documents per language tag ("zh-CN", "en-US", ...); an unknown tag gets an empty text.
    QHash<QString, QString> userAgreement;
    QHash<QString, QString> privacyPolicy;
    // Sends the document under its PascalCase key only ("UserAgreement", "PrivacyPolicy").
    bool legalPascalCaseOnly = false;
    // Refuses both documents with this message (an empty one: a refusal without a message).
    std::optional<QString> legalRefusal;
    // The "lang" of the last document request.
    QString lastLegalLang;
};

// GET "/home/uploadConfig": where and how media is stored, with the media addresses on the service's origin.
// GET "/home/imDispatch": the hub address ({"url", "nodeId"}), HubService::dispatchUrl.
// GET "/home/ver-latest?id=1" (no login): the latest version record of the application.
// GET "/home/warm-notice?lang=..." (no login): {"warmNotice": the legal notice's HTML}.
// GET "/home/user-agreement?lang=..." and "/home/privacy-policy?lang=..." (no login): {"userAgreement"} or
// {"privacyPolicy"}, the document of that language tag.
class HomeEndpoints {
public:
    static void install(LocalService& service);
    // The configuration for a service listening on `origin` ("http://127.0.0.1:PORT").
    static nlohmann::ordered_json uploadConfig(const QString& origin);
};

} // namespace localsvc
