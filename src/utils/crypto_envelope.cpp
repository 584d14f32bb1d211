/*
 * Seals bytes into a JSON text with AES-256-GCM and opens such texts again. Sealing writes the
 * JSON by hand around a cipher that delivers its output in pieces, so the ciphertext goes straight
 * into the text as Base64. Opening first tries a strict scan that only takes views into the text;
 * when that scan or its Base64 decoding declines, the general JSON reader handles the whole text
 * and reports what is wrong. Both ways end in the same key choice and the same decryption. There
 * is no shared state here, but the OpenSSL library must be required before any of its functions is
 * called.
 */
#include "utils/crypto_envelope.h"

#include "utils/base64_fast.h"
#include "utils/envelope_authentication_error.h"
#include "utils/json/json_parse.h"
#include "utils/lazy_library.h"
#include "utils/openssl_library.h"

#include <openssl/evp.h>
#include <openssl/rand.h>

#include <algorithm>
#include <cstring>
#include <functional>
#include <memory>
#include <stdexcept>
#include <vector>

// Thrown for a tag of the wrong length or one that fails the final check. Other cipher failures
// are plain runtime errors, so a caller can tell the two apart by type.
EnvelopeAuthenticationError::EnvelopeAuthenticationError()
    : FailureError(FailureKind::malformed, CryptoEnvelope::authenticationFailed) {}

namespace {

using CipherCtx = std::unique_ptr<EVP_CIPHER_CTX, decltype(&EVP_CIPHER_CTX_free)>;

CipherCtx newCipherCtx() {
    // The deleter frees the context on every way out, including the throws further down.
    CipherCtx ctx(EVP_CIPHER_CTX_new(), &EVP_CIPHER_CTX_free);
    if (!ctx) {
        throw std::runtime_error("AES-GCM: out of memory");
    }
    return ctx;
}

const unsigned char* bytes(const QByteArray& data) {
    return reinterpret_cast<const unsigned char*>(data.constData());
}

} // namespace

QByteArray CryptoEnvelope::randomBytes(int n) {
    OpenSslLibrary::library().require();
    QByteArray out(n, Qt::Uninitialized);
    // RAND_bytes reports success as 1 only. A count of zero skips the call and gives an empty
    // array.
    if (n > 0 && RAND_bytes(reinterpret_cast<unsigned char*>(out.data()), n) != 1) {
        throw std::runtime_error("secure random source failed");
    }
    return out;
}

namespace {

// Encrypts `plaintext` in pieces of a multiple of 3 bytes, handing each piece of ciphertext to `sink`, so a
// caller that encodes it right away needs no buffer of the whole ciphertext.
void aesGcmEncryptPieces(const QByteArray& key, const QByteArray& nonce, QByteArrayView plaintext,
                         const QByteArray& aad, QByteArray* tag,
                         const std::function<void(QByteArrayView)>& sink) {
    // The sizes are checked first because OpenSSL takes key and nonce as bare pointers without a
    // length: a shorter array would be read past its end.
    if (key.size() != CryptoEnvelope::keyBytes) {
        throw std::runtime_error("AES-GCM: the key must be 32 bytes");
    }
    if (nonce.size() != CryptoEnvelope::nonceBytes) {
        throw std::runtime_error("AES-GCM: the nonce must be 12 bytes");
    }
    OpenSslLibrary::library().require();
    auto ctx = newCipherCtx();
    int len = 0;
    tag->resize(CryptoEnvelope::tagBytes);
    // The order matters: the cipher is chosen first, then the nonce length is set, and only then
    // are key and nonce loaded.
    bool ok =
        EVP_EncryptInit_ex(ctx.get(), EVP_aes_256_gcm(), nullptr, nullptr, nullptr) == 1 &&
        EVP_CIPHER_CTX_ctrl(ctx.get(), EVP_CTRL_GCM_SET_IVLEN, CryptoEnvelope::nonceBytes, nullptr) == 1 &&
        EVP_EncryptInit_ex(ctx.get(), nullptr, nullptr, bytes(key), bytes(nonce)) == 1;
    // A null output pointer marks the input as additional data, which is authenticated but not
    // encrypted. GCM needs it before the first byte of plaintext.
    if (ok && !aad.isEmpty()) {
        ok = EVP_EncryptUpdate(ctx.get(), nullptr, &len, bytes(aad), int(aad.size())) == 1;
    }
    // 12288 bytes, which make 16384 Base64 characters without padding. Only the last piece may be
    // uneven: 20000 bytes go out as 12288 and 7712, and the second ends in one padding character.
    constexpr qsizetype piece = 3 * 4096;
    unsigned char out[piece];
    const auto* in = reinterpret_cast<const unsigned char*>(plaintext.data());
    for (qsizetype at = 0; ok && at < plaintext.size(); at += piece) {
        const int n = int(std::min(piece, plaintext.size() - at));
        // GCM gives out as many bytes as it takes in, so any other length counts as a failure.
        ok = EVP_EncryptUpdate(ctx.get(), out, &len, in + at, n) == 1 && len == n;
        if (ok) {
            sink(QByteArrayView(reinterpret_cast<const char*>(out), n));
        }
    }
    // Finishing adds no ciphertext but completes the tag, which can be fetched only afterwards.
    ok = ok && EVP_EncryptFinal_ex(ctx.get(), out, &len) == 1 && len == 0 &&
         EVP_CIPHER_CTX_ctrl(ctx.get(), EVP_CTRL_GCM_GET_TAG, CryptoEnvelope::tagBytes, tag->data()) == 1;
    if (!ok) {
        // Pieces handed to the sink before a failure stay there, so a caller must discard its
        // output when this throws.
        throw std::runtime_error("AES-GCM encryption failed");
    }
}

} // namespace

void CryptoEnvelope::aesGcmEncrypt(const QByteArray& key, const QByteArray& nonce,
                                   const QByteArray& plaintext, const QByteArray& aad, QByteArray* ciphertext,
                                   QByteArray* tag) {
    // The output is emptied before the plaintext is read, so the two must be different objects.
    // After a bad key or nonce it is left empty.
    ciphertext->clear();
    ciphertext->reserve(plaintext.size());
    aesGcmEncryptPieces(key, nonce, plaintext, aad, tag,
                        [ciphertext](QByteArrayView piece) { ciphertext->append(piece); });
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
        throw EnvelopeAuthenticationError();
    }
    OpenSslLibrary::library().require();
    auto ctx = newCipherCtx();
    int len = 0;
    // Plaintext and ciphertext have the same length in GCM, so the buffer can be sized up front.
    QByteArray plaintext(ciphertext.size(), Qt::Uninitialized);
    auto* out = reinterpret_cast<unsigned char*>(plaintext.data());
    // The control call takes a non-const pointer, hence a copy of the caller's tag.
    QByteArray tagCopy = tag;
    bool ok = EVP_DecryptInit_ex(ctx.get(), EVP_aes_256_gcm(), nullptr, nullptr, nullptr) == 1 &&
              EVP_CIPHER_CTX_ctrl(ctx.get(), EVP_CTRL_GCM_SET_IVLEN, nonceBytes, nullptr) == 1 &&
              EVP_DecryptInit_ex(ctx.get(), nullptr, nullptr, bytes(key), bytes(nonce)) == 1;
    if (ok && !aad.isEmpty()) {
        ok = EVP_DecryptUpdate(ctx.get(), nullptr, &len, bytes(aad), int(aad.size())) == 1;
    }
    // An empty ciphertext is valid: the tag then covers just the additional data.
    if (ok && !ciphertext.isEmpty()) {
        ok = EVP_DecryptUpdate(ctx.get(), out, &len, bytes(ciphertext), int(ciphertext.size())) == 1;
    }
    // The expected tag has to be set before the final call, which compares it with the computed
    // one.
    ok = ok && EVP_CIPHER_CTX_ctrl(ctx.get(), EVP_CTRL_GCM_SET_TAG, tagBytes, tagCopy.data()) == 1;
    if (!ok) {
        throw std::runtime_error("AES-GCM decryption failed");
    }
    // Until this call succeeds the decrypted bytes are unverified. They leave the function only
    // after it; on a mismatch the buffer is dropped with the exception.
    if (EVP_DecryptFinal_ex(ctx.get(), out + ciphertext.size(), &len) != 1) {
        throw EnvelopeAuthenticationError();
    }
    return plaintext;
}

QByteArray CryptoEnvelope::decodeBase64(const std::string& text, const char* field) {
    auto decoded = QByteArray::fromBase64Encoding(QByteArray::fromStdString(text),
                                                  QByteArray::AbortOnBase64DecodingErrors);
    if (!decoded) {
        // The field name goes into the message, for example "Envelope nonce is not Base64".
        throw std::runtime_error(std::string("Envelope ") + field + " is not Base64");
    }
    return *decoded;
}

namespace {

void appendJsonText(QByteArray& out, const QByteArray& utf8) {
    out += '"';
    for (const char ch : utf8) {
        // Taken as unsigned so that UTF-8 bytes from 0x80 up do not turn negative where char is
        // signed and land in the control character branch; they are copied unchanged.
        const auto c = static_cast<unsigned char>(ch);
        switch (c) {
        case '"':
            out += "\\\"";
            break;
        case '\\':
            out += "\\\\";
            break;
        case '\b':
            out += "\\b";
            break;
        case '\f':
            out += "\\f";
            break;
        case '\n':
            out += "\\n";
            break;
        case '\r':
            out += "\\r";
            break;
        case '\t':
            out += "\\t";
            break;
        default:
            if (c < 0x20) {
                static constexpr char hex[] = "0123456789abcdef";
                out += "\\u00";
                out += hex[c >> 4];
                out += hex[c & 15];
            } else {
                out += ch;
            }
        }
    }
    out += '"';
}

void appendBase64Field(QByteArray& out, const char* name, QByteArrayView data) {
    // Starts with a comma, so another member must already be written. The name is not escaped and
    // has to be plain text; Base64 output needs no escaping.
    out += ",\"";
    out += name;
    out += "\":\"";
    Base64Fast::appendEncoded(out, data);
    out += '"';
}

// The key choice shared by both readers: the slot the envelope's session id names, the previous slot when
// the current key fails under a reused id.
QByteArray openWithKeys(const QString& sessionId, const EnvelopeKeys& keys,
                        const std::function<QByteArray(const QByteArray&)>& decrypt) {
    auto openWith = [&](const std::optional<QByteArray>& key) {
        if (!key) {
            throw std::runtime_error("Missing AES key");
        }
        return decrypt(*key);
    };
    // Includes that the previous key is set, so the attempts with it below cannot end in "Missing
    // AES key".
    const bool previousHolds =
        keys.previousSessionId && *keys.previousSessionId == sessionId && keys.previousKey;
    if (keys.sessionId && *keys.sessionId == sessionId) {
        try {
            // An unset current key throws inside the try as well, so it also falls back to the
            // previous key when that one holds the same id.
            return openWith(keys.key);
        } catch (...) {
            // The same id may have been handed out again across a renewal; the previous key gets its turn.
            if (!previousHolds) {
                throw;
            }
        }
        // Reached only after the current key failed. If this attempt fails too, its exception is
        // the one the caller sees.
        return openWith(keys.previousKey);
    }
    if (previousHolds) {
        return openWith(keys.previousKey);
    }
    throw std::runtime_error("SessionId mismatch");
}

// Printable ASCII: what both readers take the same way. (The general reader drops byte-order marks
// anywhere, so texts with other bytes are left to it.)
bool isPlainText(QByteArrayView value) {
    // 0x7f passes too: JSON forbids only bytes below 0x20 unescaped.
    for (const char ch : value) {
        const auto c = static_cast<unsigned char>(ch);
        if (c < 0x20 || c >= 0x80) {
            return false;
        }
    }
    return true;
}

QByteArray openGeneral(const QString& text, const EnvelopeKeys& keys) {
    const QString cleaned = CryptoEnvelope::stripToJsonObject(text);
    // Empty or blank text is not an error here; it opens to empty bytes.
    if (cleaned.isEmpty()) {
        return {};
    }
    const auto envelope = JsonParse::parse(cleaned.toStdString());
    // Both ids must be texts, but only the session id takes part in choosing the key.
    if (!envelope.is_object() || !envelope.contains("sessionId") || !envelope["sessionId"].is_string() ||
        !envelope.contains("kid") || !envelope["kid"].is_string()) {
        throw std::runtime_error("Envelope missing sid/kid");
    }
    auto field = [&](const char* name) {
        if (!envelope.contains(name) || !envelope[name].is_string()) {
            throw std::runtime_error(std::string("Envelope ") + name + " is not a text");
        }
        return CryptoEnvelope::decodeBase64(envelope[name].get<std::string>(), name);
    };
    // Read in this order, so with several bad fields the first of nonce, ciphertext and tag is the
    // one named.
    const QByteArray nonce = field("nonce");
    const QByteArray ciphertext = field("ciphertext");
    const QByteArray tag = field("tag");
    QByteArray aad;
    // An absent, empty or non-text value counts as no additional data. The tag check then succeeds
    // only for an envelope sealed without any.
    if (envelope.contains("aad") && envelope["aad"].is_string() &&
        !envelope["aad"].get<std::string>().empty()) {
        aad = CryptoEnvelope::decodeBase64(envelope["aad"].get<std::string>(), "aad");
    }
    const QString sessionId = QString::fromStdString(envelope["sessionId"].get<std::string>());
    // The fields are decoded once, while this callback may run twice, once per key.
    return openWithKeys(sessionId, keys, [&](const QByteArray& key) {
        return CryptoEnvelope::aesGcmDecrypt(key, nonce, ciphertext, tag, aad);
    });
}

} // namespace

QByteArray CryptoEnvelope::sealText(const QByteArray& key, const QString& sessionId, const QString& kid,
                                    const QByteArray& plaintext, const QByteArray& aad) {
    // Drawn anew for each envelope: repeating a nonce under one key breaks both the secrecy and
    // the authentication of GCM.
    const QByteArray nonce = randomBytes(nonceBytes);
    const QByteArray sid = sessionId.toUtf8();
    const QByteArray keyId = kid.toUtf8();
    QByteArray out;
    // An estimate to avoid regrowing: ids are doubled to leave room for escapes, and Base64 takes
    // 4 characters for 3 bytes, so 300 bytes need 400. The array still grows if this falls short.
    out.reserve(96 + 2 * (sid.size() + keyId.size()) + (plaintext.size() + aad.size()) * 4 / 3);
    out += "{\"sessionId\":";
    appendJsonText(out, sid);
    out += ",\"kid\":";
    appendJsonText(out, keyId);
    out += ",\"ver\":\"1\"";
    appendBase64Field(out, "nonce", nonce);
    // The ciphertext is encoded piece by piece as the cipher writes it; the pieces are multiples of 3
    // bytes, so their encodings join without padding.
    out += ",\"ciphertext\":\"";
    QByteArray tag;
    aesGcmEncryptPieces(key, nonce, plaintext, aad, &tag,
                        [&out](QByteArrayView piece) { Base64Fast::appendEncoded(out, piece); });
    out += '"';
    // The tag exists only once the whole plaintext has passed through the cipher, so it has to
    // follow the ciphertext.
    appendBase64Field(out, "tag", tag);
    if (!aad.isEmpty()) {
        appendBase64Field(out, "aad", aad);
    }
    out += '}';
    return out;
}

nlohmann::ordered_json CryptoEnvelope::seal(const QByteArray& key, const QString& sessionId,
                                            const QString& kid, const QByteArray& plaintext,
                                            const QByteArray& aad) {
    // Parsed back from the wire text, so both forms come from one writer; the ordered type keeps
    // the members in the written order.
    const QByteArray text = sealText(key, sessionId, kid, plaintext, aad);
    return nlohmann::ordered_json::parse(text.begin(), text.end());
}

QString CryptoEnvelope::stripToJsonObject(const QString& text) {
    QString cleaned = text;
    cleaned.remove(QChar(0xFEFF));
    cleaned = cleaned.trimmed();
    const qsizetype first = cleaned.indexOf(QLatin1Char('{'));
    const qsizetype last = cleaned.lastIndexOf(QLatin1Char('}'));
    // From "ok {"a":"b"} end" the positions are 3 and 11, so 9 characters remain. With one brace
    // absent, or the last "}" before the first "{", the trimmed text is returned whole for the
    // parser to judge.
    if (first >= 0 && last > first) {
        return cleaned.mid(first, last - first + 1);
    }
    return cleaned;
}

// The views in the result point into the given text, which must outlive them.
std::optional<CryptoEnvelope::Fields> CryptoEnvelope::readPlainFields(QByteArrayView text) {
    const qsizetype first = text.indexOf('{');
    const qsizetype last = text.lastIndexOf('}');
    // Bytes outside the braces are dropped by both readers. Inside, a byte-order mark (which the general
    // reader drops) fails the plain-text check, the Base64 decoding or the blank skipping.
    if (first < 0 || last <= first) {
        return std::nullopt;
    }
    // The scan runs between the outer braces, and end is the closing one, so the lookups below
    // stay inside the text.
    const char* p = text.data() + first + 1;
    const char* const end = text.data() + last; // the closing brace
    auto skipBlank = [&] {
        while (p < end && (*p == ' ' || *p == '\t' || *p == '\n' || *p == '\r')) {
            ++p;
        }
    };
    // A text without escapes, from the opening quote at p; the view excludes the quotes.
    auto readText = [&]() -> std::optional<QByteArrayView> {
        if (p >= end || *p != '"') {
            return std::nullopt;
        }
        const char* const begin = p + 1;
        // This finds the first quote, even an escaped one. In a\"b the backslash lies before it,
        // so the text is declined rather than cut short. On failure p does not move.
        const auto* close = static_cast<const char*>(std::memchr(begin, '"', size_t(end - begin)));
        if (!close || std::memchr(begin, '\\', size_t(close - begin))) {
            return std::nullopt;
        }
        p = close + 1;
        return QByteArrayView(begin, close - begin);
    };

    Fields fields;
    bool hasSessionId = false;
    bool hasKid = false;
    std::vector<QByteArrayView> names;
    skipBlank();
    while (true) {
        // An empty object stops here, as does a trailing comma: in both cases p has reached the
        // closing brace and no quote follows.
        const std::optional<QByteArrayView> name = readText();
        if (!name) {
            return std::nullopt;
        }
        skipBlank();
        if (p >= end || *p != ':') {
            return std::nullopt;
        }
        ++p;
        skipBlank();
        const std::optional<QByteArrayView> value = readText();
        if (!value) {
            return std::nullopt;
        }
        // A repeated name is declined, leaving it to the general reader to decide which value
        // counts.
        for (const QByteArrayView seen : names) {
            if (seen == *name) {
                return std::nullopt;
            }
        }
        names.push_back(*name);
        if (*name == "nonce") {
            fields.nonce = value;
        } else if (*name == "ciphertext") {
            fields.ciphertext = value;
        } else if (*name == "tag") {
            fields.tag = value;
        } else if (*name == "aad") {
            fields.aad = value;
        } else if (!isPlainText(*name) || !isPlainText(*value)) {
            // Base64 fields are checked by their decoding; every other member must be a text the JSON
            // reader takes.
            return std::nullopt;
        } else if (*name == "sessionId") {
            fields.sessionId = *value;
            hasSessionId = true;
        } else if (*name == "kid") {
            fields.kid = *value;
            hasKid = true;
        }
        skipBlank();
        if (p < end && *p == ',') {
            ++p;
            skipBlank();
            continue;
        }
        // Anything but a comma must be the final brace. In two objects side by side, p stops at
        // the first "}" while end is the last one, so the text is declined.
        if (p != end) {
            return std::nullopt;
        }
        break;
    }
    // The ids are required here; absent Base64 fields are noticed later, in openPlainFields.
    if (!hasSessionId || !hasKid) {
        return std::nullopt;
    }
    return fields;
}

std::optional<QByteArray> CryptoEnvelope::openPlainFields(const Fields& fields, const EnvelopeKeys& keys) {
    // Giving none instead of throwing sends the caller to the general reader, whose error names
    // the field.
    if (!fields.nonce || !fields.ciphertext || !fields.tag) {
        return std::nullopt;
    }
    QByteArray nonce;
    QByteArray ciphertext;
    QByteArray tag;
    QByteArray aad;
    // Without an aad member the array stays empty, which means no additional data.
    if (!Base64Fast::decodeCanonical(*fields.nonce, nonce) ||
        !Base64Fast::decodeCanonical(*fields.ciphertext, ciphertext) ||
        !Base64Fast::decodeCanonical(*fields.tag, tag) ||
        (fields.aad && !Base64Fast::decodeCanonical(*fields.aad, aad))) {
        return std::nullopt;
    }
    const QString sessionId = QString::fromUtf8(fields.sessionId);
    // From here on failures are thrown, not returned as none: an unknown session, an unset key or
    // a wrong tag is final.
    return openWithKeys(sessionId, keys, [&](const QByteArray& key) {
        return aesGcmDecrypt(key, nonce, ciphertext, tag, aad);
    });
}

QByteArray CryptoEnvelope::open(QByteArrayView text, const EnvelopeKeys& keys) {
    // Only a declined shape or encoding falls through to the general reader. Exceptions from the
    // keys or the cipher pass straight out, so a failed decryption is not repeated there.
    if (const std::optional<Fields> fields = readPlainFields(text)) {
        if (std::optional<QByteArray> plaintext = openPlainFields(*fields, keys)) {
            return *std::move(plaintext);
        }
    }
    return openGeneral(QString::fromUtf8(text), keys);
}

QByteArray CryptoEnvelope::open(const QString& text, const EnvelopeKeys& keys) {
    // The temporary UTF-8 array lives until the call has returned, and the result owns its bytes,
    // so no view outlasts it.
    return open(QByteArrayView(text.toUtf8()), keys);
}
