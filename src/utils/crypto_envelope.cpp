#include "utils/crypto_envelope.h"

#include <openssl/evp.h>
#include <openssl/rand.h>

#include <memory>
#include <stdexcept>

namespace {

using CipherCtx = std::unique_ptr<EVP_CIPHER_CTX, decltype(&EVP_CIPHER_CTX_free)>;

CipherCtx newCipherCtx() {
    CipherCtx ctx(EVP_CIPHER_CTX_new(), &EVP_CIPHER_CTX_free);
    if (!ctx) {
        throw std::runtime_error("AES-GCM: out of memory");
    }
    return ctx;
}

const unsigned char* bytes(const QByteArray& data) {
    return reinterpret_cast<const unsigned char*>(data.constData());
}

std::string toStd(const QString& text) {
    return text.toStdString();
}

} // namespace

QByteArray CryptoEnvelope::randomBytes(int n) {
    QByteArray out(n, Qt::Uninitialized);
    if (n > 0 && RAND_bytes(reinterpret_cast<unsigned char*>(out.data()), n) != 1) {
        throw std::runtime_error("secure random source failed");
    }
    return out;
}

void CryptoEnvelope::aesGcmEncrypt(const QByteArray& key, const QByteArray& nonce,
                                   const QByteArray& plaintext, const QByteArray& aad, QByteArray* ciphertext,
                                   QByteArray* tag) {
    if (key.size() != keyBytes) {
        throw std::runtime_error("AES-GCM: the key must be 32 bytes");
    }
    if (nonce.size() != nonceBytes) {
        throw std::runtime_error("AES-GCM: the nonce must be 12 bytes");
    }
    auto ctx = newCipherCtx();
    int len = 0;
    ciphertext->resize(plaintext.size());
    tag->resize(tagBytes);
    auto* out = reinterpret_cast<unsigned char*>(ciphertext->data());
    bool ok = EVP_EncryptInit_ex(ctx.get(), EVP_aes_256_gcm(), nullptr, nullptr, nullptr) == 1 &&
              EVP_CIPHER_CTX_ctrl(ctx.get(), EVP_CTRL_GCM_SET_IVLEN, nonceBytes, nullptr) == 1 &&
              EVP_EncryptInit_ex(ctx.get(), nullptr, nullptr, bytes(key), bytes(nonce)) == 1;
    if (ok && !aad.isEmpty()) {
        ok = EVP_EncryptUpdate(ctx.get(), nullptr, &len, bytes(aad), int(aad.size())) == 1;
    }
    if (ok && !plaintext.isEmpty()) {
        ok = EVP_EncryptUpdate(ctx.get(), out, &len, bytes(plaintext), int(plaintext.size())) == 1;
    }
    ok = ok && EVP_EncryptFinal_ex(ctx.get(), out + plaintext.size(), &len) == 1 &&
         EVP_CIPHER_CTX_ctrl(ctx.get(), EVP_CTRL_GCM_GET_TAG, tagBytes, tag->data()) == 1;
    if (!ok) {
        throw std::runtime_error("AES-GCM encryption failed");
    }
}

QByteArray CryptoEnvelope::aesGcmDecrypt(const QByteArray& key, const QByteArray& nonce,
                                         const QByteArray& ciphertext, const QByteArray& tag,
                                         const QByteArray& aad) {
    if (key.size() != keyBytes) {
        throw std::runtime_error("AES-GCM: the key must be 32 bytes");
    }
    if (nonce.size() != nonceBytes) {
        throw std::runtime_error("AES-GCM: the nonce must be 12 bytes");
    }
    // A shortened tag would weaken the check; only the full 16 bytes are accepted.
    if (tag.size() != tagBytes) {
        throw std::runtime_error(authenticationFailed);
    }
    auto ctx = newCipherCtx();
    int len = 0;
    QByteArray plaintext(ciphertext.size(), Qt::Uninitialized);
    auto* out = reinterpret_cast<unsigned char*>(plaintext.data());
    QByteArray tagCopy = tag;
    bool ok = EVP_DecryptInit_ex(ctx.get(), EVP_aes_256_gcm(), nullptr, nullptr, nullptr) == 1 &&
              EVP_CIPHER_CTX_ctrl(ctx.get(), EVP_CTRL_GCM_SET_IVLEN, nonceBytes, nullptr) == 1 &&
              EVP_DecryptInit_ex(ctx.get(), nullptr, nullptr, bytes(key), bytes(nonce)) == 1;
    if (ok && !aad.isEmpty()) {
        ok = EVP_DecryptUpdate(ctx.get(), nullptr, &len, bytes(aad), int(aad.size())) == 1;
    }
    if (ok && !ciphertext.isEmpty()) {
        ok = EVP_DecryptUpdate(ctx.get(), out, &len, bytes(ciphertext), int(ciphertext.size())) == 1;
    }
    ok = ok && EVP_CIPHER_CTX_ctrl(ctx.get(), EVP_CTRL_GCM_SET_TAG, tagBytes, tagCopy.data()) == 1;
    if (!ok) {
        throw std::runtime_error("AES-GCM decryption failed");
    }
    if (EVP_DecryptFinal_ex(ctx.get(), out + ciphertext.size(), &len) != 1) {
        throw std::runtime_error(authenticationFailed);
    }
    return plaintext;
}

QByteArray CryptoEnvelope::decodeBase64(const std::string& text, const char* field) {
    auto decoded = QByteArray::fromBase64Encoding(QByteArray::fromStdString(text),
                                                  QByteArray::AbortOnBase64DecodingErrors);
    if (!decoded) {
        throw std::runtime_error(std::string("Envelope ") + field + " is not Base64");
    }
    return *decoded;
}

nlohmann::ordered_json CryptoEnvelope::seal(const QByteArray& key, const QString& sessionId,
                                            const QString& kid, const QByteArray& plaintext,
                                            const QByteArray& aad) {
    const QByteArray nonce = randomBytes(nonceBytes);
    QByteArray ciphertext;
    QByteArray tag;
    aesGcmEncrypt(key, nonce, plaintext, aad, &ciphertext, &tag);
    nlohmann::ordered_json envelope;
    envelope["sessionId"] = toStd(sessionId);
    envelope["kid"] = toStd(kid);
    envelope["ver"] = "1";
    envelope["nonce"] = nonce.toBase64().toStdString();
    envelope["ciphertext"] = ciphertext.toBase64().toStdString();
    envelope["tag"] = tag.toBase64().toStdString();
    if (!aad.isEmpty()) {
        envelope["aad"] = aad.toBase64().toStdString();
    }
    return envelope;
}

QString CryptoEnvelope::stripToJsonObject(const QString& text) {
    QString cleaned = text;
    cleaned.remove(QChar(0xFEFF));
    cleaned = cleaned.trimmed();
    const qsizetype first = cleaned.indexOf(QLatin1Char('{'));
    const qsizetype last = cleaned.lastIndexOf(QLatin1Char('}'));
    if (first >= 0 && last > first) {
        return cleaned.mid(first, last - first + 1);
    }
    return cleaned;
}

QByteArray CryptoEnvelope::open(const QString& text, const EnvelopeKeys& keys) {
    const QString cleaned = stripToJsonObject(text);
    if (cleaned.isEmpty()) {
        return {};
    }
    const auto envelope = nlohmann::ordered_json::parse(cleaned.toStdString());
    if (!envelope.is_object() || !envelope.contains("sessionId") || !envelope["sessionId"].is_string() ||
        !envelope.contains("kid") || !envelope["kid"].is_string()) {
        throw std::runtime_error("Envelope missing sid/kid");
    }
    auto field = [&](const char* name) {
        if (!envelope.contains(name) || !envelope[name].is_string()) {
            throw std::runtime_error(std::string("Envelope ") + name + " is not a text");
        }
        return decodeBase64(envelope[name].get<std::string>(), name);
    };
    const QByteArray nonce = field("nonce");
    const QByteArray ciphertext = field("ciphertext");
    const QByteArray tag = field("tag");
    QByteArray aad;
    if (envelope.contains("aad") && envelope["aad"].is_string() &&
        !envelope["aad"].get<std::string>().empty()) {
        aad = decodeBase64(envelope["aad"].get<std::string>(), "aad");
    }

    auto openWith = [&](const std::optional<QByteArray>& key) {
        if (!key) {
            throw std::runtime_error("Missing AES key");
        }
        return aesGcmDecrypt(*key, nonce, ciphertext, tag, aad);
    };
    const QString sessionId = QString::fromStdString(envelope["sessionId"].get<std::string>());
    const bool previousHolds =
        keys.previousSessionId && *keys.previousSessionId == sessionId && keys.previousKey;
    if (keys.sessionId && *keys.sessionId == sessionId) {
        try {
            return openWith(keys.key);
        } catch (...) {
            // The same id may have been handed out again across a renewal; the previous key gets its turn.
            if (!previousHolds) {
                throw;
            }
        }
        return openWith(keys.previousKey);
    }
    if (previousHolds) {
        return openWith(keys.previousKey);
    }
    throw std::runtime_error("SessionId mismatch");
}
