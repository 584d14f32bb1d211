#pragma once

#include "models/appversionmodel.h"
#include "models/legal_document.h"
#include "utils/api_response.h"

#include <QCoro/QCoroTask>
#include <QString>

#include <nlohmann/json.hpp>

// The texts the service publishes for every user (the latest version, the warm notice, the legal
// documents), for the pages that show them; each call is one request, asked without sign-in.
namespace HomeNotices {

using Json = nlohmann::ordered_json;

QCoro::Task<ApiResponse<Appversionmodel>> fetchLatestVersion();
// A map with "warmNotice", in `languageCode`.
QCoro::Task<ApiResponse<Json>> fetchWarmNotice(QString languageCode);
// A map with "userAgreement" or "privacyPolicy", in the language tag ("zh-CN", "en-US").
QCoro::Task<ApiResponse<Json>> fetchLegalDocument(LegalDocument document, QString languageTag);

} // namespace HomeNotices
