#pragma once

// The local service seen from outside, for its tests: the test's own client crypto (OpenSSL, written here,
// not the client library's), plain and sealed HTTP calls, and the Node client, an implementation neither
// side of ours wrote.

#include <QByteArray>
#include <QList>
#include <QNetworkReply>
#include <QPair>
#include <QString>
#include <QStringList>
#include <QUrl>

#include <nlohmann/json.hpp>

#include <openssl/evp.h>

#include <memory>
#include <optional>
#include <string>

class QNetworkAccessManager;

using Json = nlohmann::ordered_json;
using Headers = QList<QPair<QByteArray, QByteArray>>;

// Stops the calling test function when a helper has failed a check.
#define CHECKED(expr)                                                                                        \
    expr;                                                                                                    \
    if (QTest::currentTestFailed())                                                                          \
    return

// nlohmann values convert to too much for QCOMPARE's overloads; this one shows both sides on failure.
#define JSON_COMPARE(actual, expected)                                                                       \
    do {                                                                                                     \
        const Json actualValue_ = (actual);                                                                  \
        const Json expectedValue_ = (expected);                                                              \
        QVERIFY2(actualValue_ == expectedValue_,                                                             \
                 (actualValue_.dump() + " != " + expectedValue_.dump()).c_str());                            \
    } while (false)

namespace svctest {

// --- client crypto ----------------------------------------------------------------------------------------

QByteArray randomBytes(int count);
std::shared_ptr<EVP_PKEY> loadKey(const QByteArray& pem, bool isPrivate);
QByteArray spkiDer(EVP_PKEY* key);
// RSA-OAEP with SHA-256 and MGF1-SHA-256; empty on failure.
QByteArray wrapKey(const QByteArray& publicPem, const QByteArray& sessionKey);

QString str(const Json& text);
std::string b64(const QByteArray& data);
QByteArray unb64(const Json& text);
QByteArray dump(const Json& json);

struct ClientSession {
    QString id;
    QByteArray key;
    QString kid;
};

// With `aad`, its bytes are the additional data and "aad" carries their Base64, as hub envelopes do.
Json sealEnvelope(const ClientSession& session, const QByteArray& plaintext,
                  const std::optional<QByteArray>& aad = std::nullopt);
// Opens with the additional data the envelope's own "aad" names, as the client reads REST replies.
std::optional<Json> openEnvelope(const QByteArray& key, const Json& envelope);

// --- HTTP -------------------------------------------------------------------------------------------------

struct HttpResult {
    int status = 0;
    QNetworkReply::NetworkError error = QNetworkReply::NoError;
    QByteArray body;
    QList<QNetworkReply::RawHeaderPair> headers;

    QByteArray header(const QByteArray& name) const;
    bool hasHeader(const QByteArray& name) const;
    Json json() const { return Json::parse(body.toStdString(), nullptr, false); }
};

// One request, waited for up to 10 s.
HttpResult httpCall(QNetworkAccessManager& nam, const QByteArray& method, const QUrl& url,
                    const Headers& headers = {}, const QByteArray& body = {});

// Fetches the public key of `base` ("/chatapi" or "/imapi") and completes a handshake; fails the test
// function otherwise (wrap in CHECKED).
void handshakeOn(QNetworkAccessManager& nam, const QString& origin, const QString& base, ClientSession& out);

// A request below "/chatapi" under the session, with the body sealed when there is one.
HttpResult sealedHttpCall(QNetworkAccessManager& nam, const QString& origin, const ClientSession& session,
                          const QByteArray& method, const QString& path, const std::optional<Json>& body,
                          const Headers& extra = {});

// Runs node_client.mjs with these arguments (after the script) and returns its JSON line; on failure,
// nothing and the reason in `error`.
std::optional<Json> runNodeClient(const QStringList& arguments, QString* error);

} // namespace svctest
