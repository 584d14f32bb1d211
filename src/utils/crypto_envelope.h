#pragma once

#include <QByteArray>
#include <QByteArrayView>
#include <QString>

#include <nlohmann/json.hpp>

#include <optional>

// The key slots of one encrypted session as an opening reads them: the current session and the one before
// the last renewal, so replies sealed just before a renewal still open.
struct EnvelopeKeys {
    std::optional<QString> sessionId;
    std::optional<QByteArray> key;
    std::optional<QString> previousSessionId;
    std::optional<QByteArray> previousKey;
};

// The sealed form of every REST body and reply and every hub argument and event: AES-256-GCM with a fresh
// 12-byte nonce, the 16-byte tag carried apart from the ciphertext, and the ids that pick the key.
class CryptoEnvelope {
public:
    static constexpr int keyBytes = 32;
    static constexpr int nonceBytes = 12;
    static constexpr int tagBytes = 16;

    // n bytes from the cryptographically secure source; throws when it is unavailable.
    static QByteArray randomBytes(int n);

    // Seals `plaintext` into the envelope's wire text (UTF-8 JSON, fields in the order sessionId, kid, ver,
    // nonce, ciphertext, tag, then "aad" only when `aad` is not empty). Throws on a bad key.
    static QByteArray sealText(const QByteArray& key, const QString& sessionId, const QString& kid,
                               const QByteArray& plaintext, const QByteArray& aad = {});
    // The same envelope as a JSON value.
    static nlohmann::ordered_json seal(const QByteArray& key, const QString& sessionId, const QString& kid,
                                       const QByteArray& plaintext, const QByteArray& aad = {});

    // Drops byte-order marks, trims, and keeps the first "{" to the last "}" when there are both.
    static QString stripToJsonObject(const QString& text);

    // The fields of an envelope text, as views into it. Only the plain shape is read: one object whose
    // members are all texts without escapes, each name once, no byte-order mark; anything else gives none
    // and is read by the general JSON path, so both agree on every input.
    struct Fields {
        QByteArrayView sessionId;
        QByteArrayView kid;
        std::optional<QByteArrayView> nonce;
        std::optional<QByteArrayView> ciphertext;
        std::optional<QByteArrayView> tag;
        std::optional<QByteArrayView> aad;
    };
    [[nodiscard]] static std::optional<Fields> readPlainFields(QByteArrayView text);

    // Opens an envelope text (UTF-8) with the slot its "sessionId" names and returns the plaintext bytes; an
    // empty text opens to empty bytes. Throws with the failure texts of the envelope format.
    static QByteArray open(QByteArrayView text, const EnvelopeKeys& keys);
    static QByteArray open(const QString& text, const EnvelopeKeys& keys);
    // Opens fields read by readPlainFields; none when a field is not canonical Base64 (the caller then
    // opens the whole text, which names the failing field).
    [[nodiscard]] static std::optional<QByteArray> openPlainFields(const Fields& fields, const EnvelopeKeys& keys);

    // Raw AES-256-GCM, used by seal/open and by checks that compare against them.
    static void aesGcmEncrypt(const QByteArray& key, const QByteArray& nonce, const QByteArray& plaintext,
                              const QByteArray& aad, QByteArray* ciphertext, QByteArray* tag);
    static QByteArray aesGcmDecrypt(const QByteArray& key, const QByteArray& nonce,
                                    const QByteArray& ciphertext, const QByteArray& tag,
                                    const QByteArray& aad);

    // Standard Base64 with padding; throws on anything else.
    static QByteArray decodeBase64(const std::string& text, const char* field);

    static inline const char* authenticationFailed = "AES-GCM authentication failed";
};
