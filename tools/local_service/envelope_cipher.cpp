/*
 * Encrypts and decrypts byte strings with AES-256-GCM through OpenSSL's EVP calls, and carries the
 * result as a JSON object with Base64 fields. Outbound, seal does the whole job in one call.
 * Inbound there are two steps: parse checks and decodes the JSON into an Envelope, then open
 * decrypts it, which leaves the caller room to choose a key by the ids in between. Failures differ
 * by direction: seal and randomBytes throw, while parse and open return nothing. No state is kept
 * between calls.
 */
#include "local_service/envelope_cipher.h"

#include <openssl/evp.h>
#include <openssl/rand.h>

#include <memory>
#include <stdexcept>

namespace localsvc {

namespace {

// Frees the context on each way out, including the throw in seal. unique_ptr skips the deleter
// when EVP_CIPHER_CTX_new gave null.
struct CipherCtxDeleter {
    void operator()(EVP_CIPHER_CTX* ctx) const { EVP_CIPHER_CTX_free(ctx); }
};
using CipherCtxPtr = std::unique_ptr<EVP_CIPHER_CTX, CipherCtxDeleter>;

// The pointer borrows from data, so it is good only while that array lives unchanged.
const unsigned char* bytes(const QByteArray& data) {
    return reinterpret_cast<const unsigned char*>(data.constData());
}

QString base64(const QByteArray& data) {
    return QString::fromLatin1(data.toBase64());
}

// error must not be null here; parse ensures that by passing its own reference.
std::optional<QByteArray> decodeBase64Field(const nlohmann::ordered_json& json, const char* name,
                                            QString* error) {
    auto it = json.find(name);
    if (it == json.end() || !it->is_string()) {
        *error = QStringLiteral("envelope field \"%1\" is not a text").arg(QLatin1String(name));
        return std::nullopt;
    }
    const QByteArray text = QByteArray::fromStdString(it->get<std::string>());
    // Without the abort flag Qt would skip stray characters and decode the rest. The length test
    // then catches missing padding: "QUI=" gives "AB", but "QUI" is refused since 3 % 4 is 3. An
    // empty text passes and gives empty bytes.
    auto decoded = QByteArray::fromBase64Encoding(text, QByteArray::AbortOnBase64DecodingErrors);
    // Qt accepts missing padding; the wire form always pads.
    if (!decoded || text.size() % 4 != 0) {
        *error = QStringLiteral("envelope field \"%1\" is not Base64").arg(QLatin1String(name));
        return std::nullopt;
    }
    return *decoded;
}

} // namespace

// The buffer starts uninitialized, so a failed fill has to throw rather than return it.
QByteArray EnvelopeCipher::randomBytes(int count) {
    QByteArray out(count, Qt::Uninitialized);
    if (RAND_bytes(reinterpret_cast<unsigned char*>(out.data()), count) != 1) {
        throw std::runtime_error("RAND_bytes failed");
    }
    return out;
}

// count is in bytes, not characters: 12 bytes give 16 characters, 16 bytes give 22.
QString EnvelopeCipher::randomText(int count) {
    return QString::fromLatin1(
        randomBytes(count).toBase64(QByteArray::Base64UrlEncoding | QByteArray::OmitTrailingEquals));
}

nlohmann::ordered_json EnvelopeCipher::seal(const QByteArray& key, const QString& sessionId,
                                            const QString& kid, const QByteArray& plaintext,
                                            const std::optional<QByteArray>& aad) {
    // OpenSSL gets a bare pointer and reads 32 bytes from it, so a shorter key would be read past
    // its end.
    if (key.size() != kKeySize) {
        throw std::invalid_argument("AES-256 needs a 32-byte key");
    }
    // GCM breaks down when a nonce repeats under one key, so a new one is drawn for each call.
    const QByteArray nonce = randomBytes(kNonceSize);
    QByteArray ciphertext(plaintext.size(), Qt::Uninitialized);
    QByteArray tag(kTagSize, Qt::Uninitialized);

    CipherCtxPtr ctx(EVP_CIPHER_CTX_new());
    int length = 0;
    // The order matters: choose the cipher, set the nonce length, then load key and nonce. The &&
    // chain stops at the first failure.
    bool ok = ctx && EVP_EncryptInit_ex(ctx.get(), EVP_aes_256_gcm(), nullptr, nullptr, nullptr) == 1 &&
              EVP_CIPHER_CTX_ctrl(ctx.get(), EVP_CTRL_GCM_SET_IVLEN, kNonceSize, nullptr) == 1 &&
              EVP_EncryptInit_ex(ctx.get(), nullptr, nullptr, bytes(key), bytes(nonce)) == 1;
    // A null output pointer marks the input as additional data, which must go in before the
    // plaintext.
    if (ok && aad && !aad->isEmpty()) {
        ok = EVP_EncryptUpdate(ctx.get(), nullptr, &length, bytes(*aad), int(aad->size())) == 1;
    }
    // GCM output is as long as its input, hence the buffer size. With empty plaintext the tag
    // still covers the additional data.
    if (ok && !plaintext.isEmpty()) {
        ok = EVP_EncryptUpdate(ctx.get(), reinterpret_cast<unsigned char*>(ciphertext.data()), &length,
                               bytes(plaintext), int(plaintext.size())) == 1;
    }
    // Final writes no bytes in GCM, but it must run before the tag can be read.
    unsigned char rest[16];
    int finalLength = 0;
    ok = ok && EVP_EncryptFinal_ex(ctx.get(), rest, &finalLength) == 1 &&
         EVP_CIPHER_CTX_ctrl(ctx.get(), EVP_CTRL_GCM_GET_TAG, kTagSize, tag.data()) == 1;
    if (!ok) {
        throw std::runtime_error("AES-GCM sealing failed");
    }

    nlohmann::ordered_json envelope;
    envelope["sessionId"] = sessionId.toStdString();
    envelope["kid"] = kid.toStdString();
    envelope["ver"] = "1";
    envelope["nonce"] = base64(nonce).toStdString();
    envelope["ciphertext"] = base64(ciphertext).toStdString();
    envelope["tag"] = base64(tag).toStdString();
    if (aad) {
        envelope["aad"] = base64(*aad).toStdString();
    }
    return envelope;
}

std::optional<Envelope> EnvelopeCipher::parse(const nlohmann::ordered_json& json, QString* error) {
    QString ignored;
    // Lets the code below write a reason whether or not the caller wants one.
    QString& why = error ? *error : ignored;
    if (!json.is_object()) {
        why = QStringLiteral("envelope is not a JSON object");
        return std::nullopt;
    }
    Envelope envelope;
    // These checks must precede the reads below: operator[] on a const object needs the key to
    // exist, and get throws on a non-text.
    for (const char* name : {"sessionId", "kid", "ver"}) {
        auto it = json.find(name);
        if (it == json.end() || !it->is_string()) {
            why = QStringLiteral("envelope field \"%1\" is not a text").arg(QLatin1String(name));
            return std::nullopt;
        }
    }
    envelope.sessionId = QString::fromStdString(json["sessionId"].get<std::string>());
    envelope.kid = QString::fromStdString(json["kid"].get<std::string>());
    envelope.ver = QString::fromStdString(json["ver"].get<std::string>());
    if (envelope.ver != QLatin1String("1")) {
        why = QStringLiteral("envelope version is not 1");
        return std::nullopt;
    }
    auto nonce = decodeBase64Field(json, "nonce", &why);
    // Each decode runs only if the one before succeeded, so why keeps the first failure and
    // testing tag covers all three.
    auto ciphertext = nonce ? decodeBase64Field(json, "ciphertext", &why) : std::nullopt;
    auto tag = ciphertext ? decodeBase64Field(json, "tag", &why) : std::nullopt;
    if (!tag) {
        return std::nullopt;
    }
    if (nonce->size() != kNonceSize || tag->size() != kTagSize) {
        why = QStringLiteral("envelope nonce or tag has the wrong length");
        return std::nullopt;
    }
    envelope.nonce = *nonce;
    envelope.ciphertext = *ciphertext;
    envelope.tag = *tag;
    if (json.contains("aad")) {
        auto aad = decodeBase64Field(json, "aad", &why);
        if (!aad) {
            return std::nullopt;
        }
        envelope.aad = *aad;
    }
    return envelope;
}

// envelope.aad is not consulted; the tag is checked against the aad argument, so the caller
// decides what to expect.
std::optional<QByteArray> EnvelopeCipher::open(const QByteArray& key, const Envelope& envelope,
                                               const QByteArray& aad) {
    // An Envelope can also be filled without parse, and the calls below read fixed lengths from
    // these arrays.
    if (key.size() != kKeySize || envelope.nonce.size() != kNonceSize || envelope.tag.size() != kTagSize) {
        return std::nullopt;
    }
    QByteArray plaintext(envelope.ciphertext.size(), Qt::Uninitialized);
    QByteArray tag = envelope.tag; // the ctrl call takes a non-const pointer

    CipherCtxPtr ctx(EVP_CIPHER_CTX_new());
    int length = 0;
    bool ok = ctx && EVP_DecryptInit_ex(ctx.get(), EVP_aes_256_gcm(), nullptr, nullptr, nullptr) == 1 &&
              EVP_CIPHER_CTX_ctrl(ctx.get(), EVP_CTRL_GCM_SET_IVLEN, kNonceSize, nullptr) == 1 &&
              EVP_DecryptInit_ex(ctx.get(), nullptr, nullptr, bytes(key), bytes(envelope.nonce)) == 1;
    if (ok && !aad.isEmpty()) {
        ok = EVP_DecryptUpdate(ctx.get(), nullptr, &length, bytes(aad), int(aad.size())) == 1;
    }
    if (ok && !envelope.ciphertext.isEmpty()) {
        // These bytes are unverified until Final succeeds, so they must not leave the function
        // earlier.
        ok = EVP_DecryptUpdate(ctx.get(), reinterpret_cast<unsigned char*>(plaintext.data()), &length,
                               bytes(envelope.ciphertext), int(envelope.ciphertext.size())) == 1;
    }
    unsigned char rest[16];
    int finalLength = 0;
    // The tag has to be set before Final, which compares it and fails on a mismatch.
    ok = ok && EVP_CIPHER_CTX_ctrl(ctx.get(), EVP_CTRL_GCM_SET_TAG, kTagSize, tag.data()) == 1 &&
         EVP_DecryptFinal_ex(ctx.get(), rest, &finalLength) == 1;
    if (!ok) {
        return std::nullopt;
    }
    return plaintext;
}

} // namespace localsvc
