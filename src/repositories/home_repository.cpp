#include "repositories/home_repository.h"

#include "session/http_util.h"

#include <QUrl>

namespace {

using Json = nlohmann::ordered_json;

Appversionmodel version(const Json& value) {
    return Appversionmodel::fromJson(value);
}

} // namespace

QCoro::Task<ApiResponse<Appversionmodel>> HomeRepository::fetchLatestVersion() const {
    return HttpUtil::get(QStringLiteral("/home/ver-latest?id=1"), &version, false);
}

QCoro::Task<ApiResponse<Json>> HomeRepository::fetchWarmNotice(QString languageCode) const {
    const QString path = QStringLiteral("/home/warm-notice?lang=") +
                         QString::fromLatin1(QUrl::toPercentEncoding(languageCode));
    return HttpUtil::get(path, &HttpUtil::keepJson, false);
}

QCoro::Task<ApiResponse<Json>> HomeRepository::fetchLegalDocument(LegalDocument document,
                                                                  QString languageTag) const {
    const QString path =
        (document == LegalDocument::userAgreement ? QStringLiteral("/home/user-agreement?")
                                                  : QStringLiteral("/home/privacy-policy?")) +
        QStringLiteral("lang=") + QString::fromLatin1(QUrl::toPercentEncoding(languageTag));
    return HttpUtil::get(path, &HttpUtil::keepJson, false);
}
