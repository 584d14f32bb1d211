#pragma once

#include <QByteArray>
#include <QString>

#include <optional>

// Text forms of the service's RSA public key: the SubjectPublicKeyInfo PEM ("PUBLIC KEY") and the PKCS#1
// PEM ("RSA PUBLIC KEY"), and the conversions between them. The service may send either; the session stores
// the SubjectPublicKeyInfo form and derives the other when a wrap attempt needs it.
class PemKey {
public:
    struct RsaPublicNumbers {
        QByteArray modulus;  // big-endian, unsigned
        QByteArray exponent; // big-endian, unsigned
    };

    static inline const QString spkiBegin = QStringLiteral("-----BEGIN PUBLIC KEY-----");
    static inline const QString spkiEnd = QStringLiteral("-----END PUBLIC KEY-----");
    static inline const QString pkcs1Begin = QStringLiteral("-----BEGIN RSA PUBLIC KEY-----");
    static inline const QString pkcs1End = QStringLiteral("-----END RSA PUBLIC KEY-----");

    // CR LF -> LF, other CRs and byte-order marks removed, trimmed.
    static QString normalizePem(const QString& text);
    // The first well-framed PEM block of either form, rebuilt with clean body lines; none when there is none.
    [[nodiscard]] static std::optional<QString> extractPemBlock(const QString& text);
    // Converts a PKCS#1 block to the SubjectPublicKeyInfo form; anything else comes back normalised.
    static QString toPkcs8PublicKeyPem(const QString& text);
    // Converts a SubjectPublicKeyInfo block to the PKCS#1 form; anything unreadable comes back normalised.
    static QString toPkcs1PublicKeyPem(const QString& text);
    // Cuts a Base64 text into lines of `width` characters, LF between lines, none after the last.
    static QString wrapBase64(const QString& base64, int width = 64);
    // The DER bytes a block carries: its non-frame lines joined and Base64-decoded (empty when undecodable).
    static QByteArray bodyBytes(const QString& block);
    // Modulus and exponent of a PKCS#1 RSAPublicKey; throws std::runtime_error when unreadable.
    static RsaPublicNumbers parsePkcs1RsaPublicKeyDer(const QByteArray& der);

    [[nodiscard]] static bool holdsSpkiBegin(const QString& text);
    static bool holdsPkcs1Begin(const QString& text);
};
