/*
 * Builds the path and options of four home requests and returns the HttpUtil task directly,
 * keeping no state between calls. Three of them switch the sign-in requirement off, because the
 * sign-in pages need them; the dispatch request passes no such option and so keeps the helper's
 * default. Texts from the caller are percent-encoded before they join a query.
 */
#include "repositories/home_repository.h"

#include "session/http_util.h"
#include "utils/shown_text.h"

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
    // toPercentEncoding yields ASCII only, so fromLatin1 loses nothing.
    const QString path = QStringLiteral("/home/warm-notice?lang=") +
                         QString::fromLatin1(QUrl::toPercentEncoding(languageCode));
    HttpUtil::PostOptions options;
    options.requireLogin = false;
    // The notice is laid out whole before the sign-in page: it is cut where the reply is read.
    options.readOnWorker = [](Json& reply) {
        // Points into the reply itself, so the cut below changes what the caller receives; a reply
        // without a map as its result passes unchanged.
        Json* result = reply.is_object() && reply.contains("result") ? &reply["result"] : nullptr;
        if (!result || !result->is_object()) {
            return;
        }
        // Either spelling of the key is cut, and a value that is not text stays as it came.
        for (const char* key : {"warmNotice", "WarmNotice"}) {
            auto it = result->find(key);
            if (it != result->end() && it->is_string()) {
                *it = ShownText::cutUtf8(it->get_ref<const std::string&>(), ShownText::noticeChars)
                          .toStdString();
            }
        }
    };
    return HttpUtil::get(path, &HttpUtil::keepJson, std::move(options));
}

QCoro::Task<ApiResponse<Json>> HomeRepository::fetchLegalDocument(LegalDocument document,
                                                                  QString languageTag) const {
    const QString path =
        (document == LegalDocument::userAgreement ? QStringLiteral("/home/user-agreement?")
                                                  : QStringLiteral("/home/privacy-policy?")) +
        QStringLiteral("lang=") + QString::fromLatin1(QUrl::toPercentEncoding(languageTag));
    return HttpUtil::get(path, &HttpUtil::keepJson, false);
}

QCoro::Task<ApiResponse<Json>> HomeRepository::fetchImDispatch() const {
    return HttpUtil::get(QStringLiteral("/home/imDispatch"), &HttpUtil::keepJson);
}
