#pragma once

#include "models/appversionmodel.h"
#include "models/legal_document.h"
#include "utils/api_response.h"

#include <QCoro/QCoroTask>
#include <QString>

#include <nlohmann/json.hpp>

// The home endpoints the sign-in pages read before a session exists: the latest published version (whose
// number is the legal notice's version) and the legal notice text. Stateless, one request per operation,
// never throws, retries or logs.
class HomeRepository {
public:
    using Json = nlohmann::ordered_json;

    constexpr HomeRepository() = default;

    QCoro::Task<ApiResponse<Appversionmodel>> fetchLatestVersion() const;
    // The notice in `languageCode` as the service sends it (a map with "warmNotice").
    QCoro::Task<ApiResponse<Json>> fetchWarmNotice(QString languageCode) const;

    using LegalDocument = ::LegalDocument;
    // A legal document in the language tag ("zh-CN", "en-US"), as the service sends it (a map with
    // "userAgreement" or "privacyPolicy"); asked without sign-in, as it is shown before it too.
    QCoro::Task<ApiResponse<Json>> fetchLegalDocument(LegalDocument document, QString languageTag) const;

    // The hub address the service hands this user (a map with "url" and "nodeId"), signed in.
    QCoro::Task<ApiResponse<Json>> fetchImDispatch() const;
};
