/*
 * Answers the start-up requests of a client: upload settings, hub address, latest version and
 * legal texts. install() registers one handler per path; the upload and hub handlers need a
 * signed-in user, the others answer without one. The handlers fetch HomeContent from the service
 * on each request, so a test's change shows in the next answer without a new install().
 */
#include "local_service/home_endpoints.h"

#include "local_service/local_service.h"

namespace localsvc {

namespace {

using Json = nlohmann::ordered_json;

// The 64-bit type carries over to the products below: the file limit, 1024 * kMiB, is 1073741824,
// and a limit of 2048 * kMiB would no longer fit a 32-bit int.
constexpr qint64 kMiB = 1024 * 1024;
constexpr const char* kNodeId = "local-1";

} // namespace

// One provider, on the service's own origin, serves every kind of media. The multipart control endpoints
// are paths below the REST base, as clients call them through their REST client.
Json HomeEndpoints::uploadConfig(const QString& origin) {
    // The routes name the provider by this key, so it must be the same text as the "key" in
    // "providers" below.
    const std::string provider = "local";
    // The braces decide the JSON shape: a list made of text-and-value pairs becomes an object,
    // other lists become arrays. "providers" has one more pair of braces than an object needs,
    // which makes it an array holding one object. The origin must come without a final slash,
    // because "/media/" is appended as it stands.
    return Json{
        {"chunkSizeBytes", 5 * kMiB},
        {"route", {{"image", provider}, {"video", provider}, {"audio", provider}, {"file", provider}}},
        {"limits",
         {{"imageMaxSize", 20 * kMiB},
          {"videoMaxSize", 500 * kMiB},
          {"audioMaxSize", 50 * kMiB},
          {"fileMaxSize", 1024 * kMiB}}},
        {"allow",
         {{"imageExt", {"jpg", "jpeg", "png", "gif", "webp", "bmp"}},
          {"chunkedExt",
           {"mp4", "mov", "webm", "mp3", "m4a", "aac", "wav", "pdf", "zip", "7z", "docx", "xlsx"}}}},
        {"directUpload",
         {{"enabled", true},
          {"mode", "multipart"},
          {"expiresSeconds", 600},
          {"partSizeBytes", 5 * kMiB},
          {"endpoints",
           {{"createUpload", "/upload/direct/create"},
            {"completeUpload", "/upload/direct/complete"},
            {"createMultipartUpload", "/upload/multipart/create"},
            {"createDerivedMultipartUpload", "/upload/multipart/derived/create"},
            {"signMultipartPart", "/upload/multipart/sign-part"},
            {"completeMultipartUpload", "/upload/multipart/complete"},
            {"completeDerivedMultipartUpload", "/upload/multipart/derived/complete"},
            {"abortMultipartUpload", "/upload/multipart/abort"}}}}},
        {"providers",
         {{{"key", provider},
           {"type", "local"},
           {"enabled", true},
           {"publicBaseUrl", (origin + QStringLiteral("/media/")).toStdString()},
           {"capabilities", {{"list", true}, {"directUpload", true}}}}}}};
}

void HomeEndpoints::install(LocalService& service) {
    // The handlers keep this pointer beyond install(), so the service must outlive its registered
    // endpoints.
    LocalService* svc = &service;
    service.addSealedEndpoint(HttpMethod::Get, QStringLiteral("/home/uploadConfig"),
                              [svc](const SealedRequest& r) {
                                  if (!r.actingUserId) {
                                      return r.unauthorized();
                                  }
                                  return ServiceReply::ok(uploadConfig(svc->origin()));
                              });
    // The hub address on this service's own origin; one node only.
    service.addSealedEndpoint(
        HttpMethod::Get, QStringLiteral("/home/imDispatch"), [svc](const SealedRequest& r) {
            if (!r.actingUserId) {
                return r.unauthorized();
            }
            return ServiceReply::ok(
                Json{{"url", svc->hub().dispatchUrl().toStdString()}, {"nodeId", kNodeId}});
        });
    // Only the desktop application (id 1) has versions here.
    service.addSealedEndpoint(
        HttpMethod::Get, QStringLiteral("/home/ver-latest"), [svc](const SealedRequest& r) {
            // Compares the text exactly, so a request without "id" gets the 404 as well.
            if (r.query.queryItemValue(QStringLiteral("id")) != u"1") {
                return ServiceReply::failure(404, QStringLiteral("应用不存在"));
            }
            const HomeContent& content = svc->homeContent();
            return ServiceReply::ok(Json{{"id", 1},
                                         {"downLoadUrl", content.downloadUrl.toStdString()},
                                         {"ver", content.latestVersion.toStdString()},
                                         {"frce", 0},
                                         {"appType", 1},
                                         {"desc", ""}});
        });
    service.addSealedEndpoint(
        HttpMethod::Get, QStringLiteral("/home/warm-notice"), [svc](const SealedRequest& r) {
            const HomeContent& content = svc->homeContent();
            const QString lang = r.query.queryItemValue(QStringLiteral("lang"), QUrl::FullyDecoded);
            // With only "zh" stored, "fr" gets the "zh" text; with neither stored, the text is
            // empty.
            const QString html =
                content.warmNotice.value(lang, content.warmNotice.value(QStringLiteral("zh")));
            return ServiceReply::ok(Json{{"warmNotice", html.toStdString()}});
        });
    // Makes the handler for one document from its two key spellings and the HomeContent member
    // that holds its texts. The returned handler copies the key pointers, which point to string
    // literals and so remain valid after install() returns.
    const auto legal = [svc](const char* camel, const char* pascal,
                             QHash<QString, QString> HomeContent::*documents) {
        return [svc, camel, pascal, documents](const SealedRequest& r) {
            HomeContent& content = svc->homeContent();
            const QString lang = r.query.queryItemValue(QStringLiteral("lang"), QUrl::FullyDecoded);
            // Noted before the refusal below, so a test can see the language of a refused request
            // too.
            content.lastLegalLang = lang;
            if (content.legalRefusal) {
                return ServiceReply::failure(500, *content.legalRefusal);
            }
            // No fallback language here, unlike the warm notice: an unknown tag gives an empty
            // text with a successful answer.
            const std::string text = (content.*documents).value(lang).toStdString();
            return ServiceReply::ok(Json{{content.legalPascalCaseOnly ? pascal : camel, text}});
        };
    };
    service.addSealedEndpoint(HttpMethod::Get, QStringLiteral("/home/user-agreement"),
                              legal("userAgreement", "UserAgreement", &HomeContent::userAgreement));
    service.addSealedEndpoint(HttpMethod::Get, QStringLiteral("/home/privacy-policy"),
                              legal("privacyPolicy", "PrivacyPolicy", &HomeContent::privacyPolicy));
}

} // namespace localsvc
