#pragma once

#include <QByteArray>
#include <QString>

#include <nlohmann/json.hpp>

#include <optional>

namespace localsvc {

// One envelope as it travels: an AES-256-GCM ciphertext with its nonce and tag, and the ids of the session
// whose key sealed it. "aad" carries the additional data where the channel uses one.
struct Envelope {
    QString sessionId;
    QString kid;
    QString ver;
    QByteArray nonce;
    QByteArray ciphertext;
    QByteArray tag;
    std::optional<QByteArray> aad; // absent when the envelope has no "aad"
};

class EnvelopeCipher {
public:
    static constexpr int kKeySize = 32;
    static constexpr int kNonceSize = 12;
    static constexpr int kTagSize = 16;

    // Seals `plaintext` under a fresh nonce. `aad` absent: no "aad" key and no additional data; present: its
    // bytes are the additional data and "aad" is their Base64 (an empty text when they are empty).
    static nlohmann::ordered_json seal(const QByteArray& key, const QString& sessionId, const QString& kid,
                                       const QByteArray& plaintext,
                                       const std::optional<QByteArray>& aad = std::nullopt);

    // Reads the wire form strictly: every field a text, Base64 in the standard alphabet with padding,
    // "ver" "1", a 12-byte nonce and a 16-byte tag. Sets `error` and gives nothing otherwise.
    static std::optional<Envelope> parse(const nlohmann::ordered_json& json, QString* error = nullptr);

    // The plaintext, or nothing when the tag does not verify over the ciphertext and `aad`.
    static std::optional<QByteArray> open(const QByteArray& key, const Envelope& envelope,
                                          const QByteArray& aad);

    static QByteArray randomBytes(int count);
    // `count` random bytes as unpadded base64url text: tokens, nonces and ids.
    static QString randomText(int count);
};

} // namespace localsvc
