/*
 * A test client for a service that talks in encrypted envelopes. handshakeOn comes first: it
 * fetches the RSA public key, wraps a fresh session key with it and fills a ClientSession.
 * sealedHttpCall then uses that session to seal a request body, and openEnvelope reverses such
 * sealing given the same key. HTTP calls wait in a nested event loop, so a service living on this
 * thread can still answer. runNodeClient runs a separate node script instead and returns the JSON
 * it prints.
 */
#include "support/service_test_client.h"
#include "support/test_paths.h"

#include <QDeadlineTimer>
#include <QEventLoop>
#include <QNetworkAccessManager>
#include <QProcess>
#include <QStandardPaths>
#include <QTest>
#include <QTimer>

#include <openssl/bio.h>
#include <openssl/decoder.h>
#include <openssl/pem.h>
#include <openssl/rand.h>
#include <openssl/rsa.h>
#include <openssl/x509.h>

namespace svctest {

namespace {

const unsigned char* u8(const QByteArray& data) {
    return reinterpret_cast<const unsigned char*>(data.constData());
}

// AES-256-GCM in one direction or the other; `tag` is written when sealing and read when opening.
bool gcm(bool seal, const QByteArray& key, const QByteArray& nonce, const QByteArray& aad,
         const QByteArray& in, QByteArray& out, QByteArray& tag) {
    EVP_CIPHER_CTX* ctx = EVP_CIPHER_CTX_new();
    // GCM works as a stream, so the output is exactly as long as the input; the 16-byte tag is
    // kept apart.
    out.resize(in.size());
    tag.resize(16);
    int length = 0;
    unsigned char rest[16];
    // Two init calls are needed: the cipher is chosen first without key or nonce, so that the
    // nonce length can be set before the nonce itself is read.
    bool ok = EVP_CipherInit_ex(ctx, EVP_aes_256_gcm(), nullptr, nullptr, nullptr, seal ? 1 : 0) == 1 &&
              EVP_CIPHER_CTX_ctrl(ctx, EVP_CTRL_GCM_SET_IVLEN, int(nonce.size()), nullptr) == 1 &&
              EVP_CipherInit_ex(ctx, nullptr, nullptr, u8(key), u8(nonce), seal ? 1 : 0) == 1;
    if (ok && !aad.isEmpty()) {
        // A null output buffer tells OpenSSL that these bytes are authenticated but not encrypted.
        // They must go in before the message text.
        ok = EVP_CipherUpdate(ctx, nullptr, &length, u8(aad), int(aad.size())) == 1;
    }
    if (ok && !in.isEmpty()) {
        ok = EVP_CipherUpdate(ctx, reinterpret_cast<unsigned char*>(out.data()), &length, u8(in),
                              int(in.size())) == 1;
    }
    if (ok && !seal) {
        // The expected tag has to be in place before the final step, which is where it is
        // compared. Until that succeeds, `out` holds unverified bytes, so a caller must look at
        // the result before using them.
        ok = EVP_CIPHER_CTX_ctrl(ctx, EVP_CTRL_GCM_SET_TAG, 16, tag.data()) == 1;
    }
    ok = ok && EVP_CipherFinal_ex(ctx, rest, &length) == 1;
    if (ok && seal) {
        // The tag exists only once the final step has run.
        ok = EVP_CIPHER_CTX_ctrl(ctx, EVP_CTRL_GCM_GET_TAG, 16, tag.data()) == 1;
    }
    EVP_CIPHER_CTX_free(ctx);
    return ok;
}

} // namespace

QByteArray randomBytes(int count) {
    QByteArray out(count, Qt::Uninitialized);
    RAND_bytes(reinterpret_cast<unsigned char*>(out.data()), count);
    return out;
}

std::shared_ptr<EVP_PKEY> loadKey(const QByteArray& pem, bool isPrivate) {
    EVP_PKEY* key = nullptr;
    // The decoder writes the new key through &key. The null structure argument lets it accept any
    // RSA layout inside the PEM, and the selection asks for a key pair or just the public half.
    OSSL_DECODER_CTX* ctx = OSSL_DECODER_CTX_new_for_pkey(
        &key, "PEM", nullptr, "RSA", isPrivate ? EVP_PKEY_KEYPAIR : EVP_PKEY_PUBLIC_KEY, nullptr, nullptr);
    const unsigned char* data = u8(pem);
    size_t length = size_t(pem.size());
    if (!ctx || OSSL_DECODER_from_data(ctx, &data, &length) != 1) {
        key = nullptr;
    }
    OSSL_DECODER_CTX_free(ctx);
    // Failure shows as an empty pointer, which wrapKey tests for; EVP_PKEY_free accepts null.
    return std::shared_ptr<EVP_PKEY>(key, EVP_PKEY_free);
}

QByteArray spkiDer(EVP_PKEY* key) {
    unsigned char* der = nullptr;
    // With `der` null, OpenSSL allocates the buffer itself, so it is copied and then released with
    // OPENSSL_free.
    const int length = i2d_PUBKEY(key, &der);
    QByteArray out(reinterpret_cast<const char*>(der), length);
    OPENSSL_free(der);
    return out;
}

QByteArray wrapKey(const QByteArray& publicPem, const QByteArray& sessionKey) {
    auto key = loadKey(publicPem, false);
    if (!key) {
        return {};
    }
    EVP_PKEY_CTX* ctx = EVP_PKEY_CTX_new(key.get(), nullptr);
    size_t length = 0;
    QByteArray out;
    // Both digests are set to SHA-256 because OpenSSL's OAEP default is SHA-1, and the two sides
    // must agree on them. The last call, with no output buffer, only asks for the size: 256 bytes
    // for a 2048-bit key.
    if (EVP_PKEY_encrypt_init(ctx) == 1 && EVP_PKEY_CTX_set_rsa_padding(ctx, RSA_PKCS1_OAEP_PADDING) == 1 &&
        EVP_PKEY_CTX_set_rsa_oaep_md(ctx, EVP_sha256()) == 1 &&
        EVP_PKEY_CTX_set_rsa_mgf1_md(ctx, EVP_sha256()) == 1 &&
        EVP_PKEY_encrypt(ctx, nullptr, &length, u8(sessionKey), size_t(sessionKey.size())) == 1) {
        out.resize(qsizetype(length));
        if (EVP_PKEY_encrypt(ctx, reinterpret_cast<unsigned char*>(out.data()), &length, u8(sessionKey),
                             size_t(sessionKey.size())) != 1) {
            out.clear();
        }
    }
    EVP_PKEY_CTX_free(ctx);
    return out;
}

QString str(const Json& text) {
    return QString::fromStdString(text.get<std::string>());
}
std::string b64(const QByteArray& data) {
    return data.toBase64().toStdString();
}
QByteArray unb64(const Json& text) {
    return QByteArray::fromBase64(QByteArray::fromStdString(text.get<std::string>()));
}

Json sealEnvelope(const ClientSession& session, const QByteArray& plaintext,
                  const std::optional<QByteArray>& aad) {
    // Each envelope gets a new nonce, since GCM must not see the same one twice under one key.
    const QByteArray nonce = randomBytes(12);
    QByteArray ciphertext;
    QByteArray tag;
    gcm(true, session.key, nonce, aad.value_or(QByteArray()), plaintext, ciphertext, tag);
    Json envelope{{"sessionId", session.id.toStdString()},
                  {"kid", session.kid.toStdString()},
                  {"ver", "1"},
                  {"nonce", b64(nonce)},
                  {"ciphertext", b64(ciphertext)},
                  {"tag", b64(tag)}};
    // A present but empty aad still writes the field, as ""; only nullopt leaves it out. Both give
    // the same tag, as gcm skips empty aad.
    if (aad) {
        envelope["aad"] = b64(*aad);
    }
    return envelope;
}

std::optional<Json> openEnvelope(const QByteArray& key, const Json& envelope) {
    const QByteArray aad = envelope.contains("aad") ? unb64(envelope["aad"]) : QByteArray();
    QByteArray plaintext;
    QByteArray tag = unb64(envelope["tag"]);
    // A failed tag check gives nullopt, whereas decrypted text that is not JSON makes parse throw.
    if (!gcm(false, key, unb64(envelope["nonce"]), aad, unb64(envelope["ciphertext"]), plaintext, tag)) {
        return std::nullopt;
    }
    return Json::parse(plaintext.toStdString());
}

QByteArray dump(const Json& json) {
    return QByteArray::fromStdString(json.dump());
}

// --- HTTP -------------------------------------------------------------------------------------------------

QByteArray HttpResult::header(const QByteArray& name) const {
    for (const auto& [key, value] : headers) {
        // Header names ignore case, and the first match wins. An absent header also reads as
        // empty; hasHeader tells the two apart.
        if (key.compare(name, Qt::CaseInsensitive) == 0) {
            return value;
        }
    }
    return {};
}

bool HttpResult::hasHeader(const QByteArray& name) const {
    for (const auto& pair : headers) {
        if (pair.first.compare(name, Qt::CaseInsensitive) == 0) {
            return true;
        }
    }
    return false;
}

HttpResult httpCall(QNetworkAccessManager& nam, const QByteArray& method, const QUrl& url,
                    const Headers& headers, const QByteArray& body) {
    QNetworkRequest request(url);
    for (const auto& [name, value] : headers) {
        request.setRawHeader(name, value);
    }
    QNetworkReply* reply = nam.sendCustomRequest(request, method, body);
    QEventLoop loop;
    QObject::connect(reply, &QNetworkReply::finished, &loop, &QEventLoop::quit);
    // Ends the wait after ten seconds. The loop is the timer's context object, so the timer is
    // dropped if the reply finishes first and the loop goes away.
    QTimer::singleShot(10000, &loop, &QEventLoop::quit);
    loop.exec();
    HttpResult result;
    result.status = reply->attribute(QNetworkRequest::HttpStatusCodeAttribute).toInt();
    // Taken before abort() below, which would turn an unfinished reply's error into a
    // cancellation. The status is 0 when no HTTP answer arrived.
    result.error = reply->isFinished() ? reply->error() : QNetworkReply::TimeoutError;
    result.body = reply->readAll();
    result.headers = reply->rawHeaderPairs();
    reply->abort();
    reply->deleteLater();
    return result;
}

// The QtTest checks need a void function, hence the out parameter. By default a failed check
// returns only from here, so the calling test goes on unless it checks for failure itself. `out`
// may then be half filled: kid and key are set before the POST, the id last.
void handshakeOn(QNetworkAccessManager& nam, const QString& origin, const QString& base, ClientSession& out) {
    const HttpResult keyReply =
        httpCall(nam, "GET", QUrl(origin + base + QStringLiteral("/crypto/public-key")));
    QCOMPARE(keyReply.status, 200);
    const Json key = keyReply.json()["result"];
    QVERIFY(key["enabled"].get<bool>());
    out.kid = QString::fromStdString(key["kid"].get<std::string>());
    // 32 bytes, the key length AES-256 takes.
    out.key = randomBytes(32);
    const QByteArray wrapped = wrapKey(QByteArray::fromStdString(key["key"].get<std::string>()), out.key);
    QVERIFY(!wrapped.isEmpty());
    const Json request{{"Kid", out.kid.toStdString()}, {"EncSessionKey", b64(wrapped)}};
    const HttpResult reply = httpCall(nam, "POST", QUrl(origin + base + QStringLiteral("/crypto/handshake")),
                                      {{"Content-Type", "application/json"}}, dump(request));
    QCOMPARE(reply.status, 200);
    const Json json = reply.json();
    QVERIFY2(json["success"] == true, reply.body.constData());
    out.id = QString::fromStdString(json["result"]["sessionId"].get<std::string>());
}

HttpResult sealedHttpCall(QNetworkAccessManager& nam, const QString& origin, const ClientSession& session,
                          const QByteArray& method, const QString& path, const std::optional<Json>& body,
                          const Headers& extra) {
    Headers headers{
        {"X-Enc", "1"}, {"X-Enc-Kid", session.kid.toUtf8()}, {"X-Enc-SessionId", session.id.toUtf8()}};
    QByteArray payload;
    if (body) {
        headers.append(qMakePair(QByteArray("Content-Type"), QByteArray("application/json")));
        payload = dump(sealEnvelope(session, dump(*body)));
    }
    // Added last, and setRawHeader replaces an earlier value of the same name, so `extra` can
    // override the headers set above. Without a body the payload stays empty and just the headers
    // name the session.
    headers.append(extra);
    return httpCall(nam, method, QUrl(origin + QStringLiteral("/chatapi") + path), headers, payload);
}

std::optional<Json> runNodeClient(const QStringList& arguments, QString* error) {
    const QString node = QStandardPaths::findExecutable(QStringLiteral("node"));
    if (node.isEmpty()) {
        *error = QStringLiteral("node is needed (scripts/install-deps.sh installs it)");
        return std::nullopt;
    }
    QProcess process;
    process.start(node, QStringList{testSourcePath(QStringLiteral("tests/local_service/node_client.mjs"))} +
                            arguments);
    // The service runs on this thread's event loop, so wait with it turning.
    QDeadlineTimer deadline(20000);
    while (process.state() != QProcess::NotRunning && !deadline.hasExpired()) {
        QTest::qWait(20);
    }
    if (process.state() != QProcess::NotRunning) {
        process.kill();
        // Gives the killed process up to two seconds to end before QProcess is destroyed.
        process.waitForFinished(2000);
        *error = QStringLiteral("node client timed out");
        return std::nullopt;
    }
    if (process.exitStatus() != QProcess::NormalExit || process.exitCode() != 0) {
        *error = QString::fromUtf8(process.readAllStandardError());
        return std::nullopt;
    }
    // With exceptions turned off, bad output yields a discarded value, reported below through
    // `error`.
    const Json out = Json::parse(process.readAllStandardOutput().toStdString(), nullptr, false);
    if (out.is_discarded()) {
        *error = QStringLiteral("node client printed no JSON");
        return std::nullopt;
    }
    return out;
}

} // namespace svctest
