#include "state/home_notices.h"

#include "repositories/home_repository.h"

namespace HomeNotices {

namespace {

// Stateless; lives for the process because a running request keeps its address.
const HomeRepository kHome;

} // namespace

QCoro::Task<ApiResponse<Appversionmodel>> fetchLatestVersion() {
    return kHome.fetchLatestVersion();
}

QCoro::Task<ApiResponse<Json>> fetchWarmNotice(QString languageCode) {
    return kHome.fetchWarmNotice(std::move(languageCode));
}

QCoro::Task<ApiResponse<Json>> fetchLegalDocument(LegalDocument document, QString languageTag) {
    return kHome.fetchLegalDocument(document, std::move(languageTag));
}

} // namespace HomeNotices
