/*
 * Plays the server side of the encrypted hub session for the client tests. The constructor
 * installs an HTTP handler that serves the public key and unwraps the session key posted to the
 * handshake, and an invocation handler that completes calls with null. Each handshake stores its
 * key under the session id it hands out and makes that id the current one. seal and open use the
 * key of the current session, so a key exchange has to come before them.
 */
#include "sealing_hub.h"

#include "support/crypto_fixtures.h"
#include "utils/crypto_envelope.h"

SealingHub::SealingHub()
    : m_privatePem(crypto_fixtures::readFixture(QStringLiteral("rsa2048_private.pem")))
    , m_publicPem(crypto_fixtures::readFixture(QStringLiteral("rsa2048_spki.pem"))) {
    onHttp = [this](const HttpRequest& request,
                    const QByteArray& body) -> std::optional<QPair<int, QByteArray>> {
        if (request.method == "GET" && request.target == "/imapi/crypto/public-key") {
            Json reply;
            reply["code"] = 200;
            reply["result"]["enabled"] = true;
            reply["result"]["kid"] = kid.toStdString();
            reply["result"]["key"] = m_publicPem.toStdString();
            return qMakePair(200, QByteArray::fromStdString(reply.dump()));
        }
        // The client sends its session key encrypted with the public key served above, as base64
        // in "EncSessionKey".
        if (request.method == "POST" && request.target == "/imapi/crypto/handshake") {
            const Json handshake = Json::parse(body.toStdString());
            const QByteArray key = crypto_fixtures::oaepDecrypt(
                m_privatePem, QByteArray::fromBase64(QByteArray::fromStdString(
                                  handshake.value("EncSessionKey", std::string()))));
            ++keyExchanges;
            // Read at the time of the exchange, so a test must set nextSessionId before the client
            // connects. Reusing an id replaces its key.
            lastSessionId = nextSessionId;
            m_keys[lastSessionId] = key;
            Json reply;
            reply["code"] = 200;
            reply["result"]["sessionId"] = lastSessionId.toStdString();
            reply["result"]["expMinutes"] = 30;
            return qMakePair(200, QByteArray::fromStdString(reply.dump()));
        }
        // Leaves other requests to the base class, as this handler has no answer for them.
        return std::nullopt;
    };
    // Every invocation completes with null unless a test says otherwise.
    onInvocation = [](const Json& invocation) -> std::optional<QByteArray> {
        // Type 3 is a completion in the SignalR protocol; the copied invocationId lets the client
        // match it to its call.
        Json completion{{"type", 3}, {"invocationId", invocation["invocationId"]}, {"result", nullptr}};
        return QByteArray::fromStdString(completion.dump());
    };
}

QByteArray SealingHub::seal(const Json& value, const QString& additionalData) const {
    const Json envelope =
        CryptoEnvelope::seal(m_keys.value(lastSessionId), lastSessionId, kid,
                             QByteArray::fromStdString(value.dump()), additionalData.toUtf8());
    return QByteArray::fromStdString(envelope.dump());
}

SealingHub::Json SealingHub::open(const QString& envelope, QString* additionalData) const {
    const Json parsed = Json::parse(envelope.toStdString());
    // Taken from the envelope's own "aad" field, base64 over UTF-8, so a test can compare what the
    // client bound the data to.
    if (additionalData) {
        *additionalData = QString::fromUtf8(
            QByteArray::fromBase64(QByteArray::fromStdString(parsed.value("aad", std::string()))));
    }
    EnvelopeKeys keys;
    keys.sessionId = lastSessionId;
    keys.key = m_keys.value(lastSessionId);
    const QByteArray plaintext = CryptoEnvelope::open(envelope, keys);
    return Json::parse(plaintext.toStdString());
}

void SealingHub::sendEvent(const QString& target, const Json& arguments) {
    const Json record{{"type", 1}, {"target", target.toStdString()}, {"arguments", arguments}};
    sendRecord(QByteArray::fromStdString(record.dump()));
}

QStringList SealingHub::invokedTargets() const {
    QStringList targets;
    for (const Json& message : received) {
        // Type 1 is an invocation. Pings and other records are skipped, and a record without a
        // type counts as 0.
        if (message.value("type", 0) == 1) {
            targets << QString::fromStdString(message.value("target", std::string()));
        }
    }
    return targets;
}
