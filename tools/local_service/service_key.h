#pragma once

#include <QByteArray>
#include <QString>

#include <memory>
#include <optional>

typedef struct evp_pkey_st EVP_PKEY;

namespace localsvc {

// How the public-key reply writes the key: SubjectPublicKeyInfo ("BEGIN PUBLIC KEY") or PKCS#1
// ("BEGIN RSA PUBLIC KEY"). The client must accept both.
enum class PublicKeyForm { Spki, Pkcs1 };

// The service's own RSA key pair: publishes the public half and unwraps the session keys clients send.
class ServiceKey {
public:
    // Throws std::invalid_argument when the text holds no RSA private key. An empty kid is derived from
    // the public key, so the same key always gets the same kid.
    static ServiceKey fromPem(const QByteArray& privateKeyPem, const QString& kid = {});
    // The committed test key (fixtures/test_rsa_key.pem); generating one takes too long for every test.
    static ServiceKey testKey();

    const QString& kid() const { return m_kid; }
    QByteArray publicKeyPem(PublicKeyForm form = PublicKeyForm::Spki) const;

    // RSA-OAEP with SHA-256 for the hash and MGF1 and an empty label; nothing when it does not decrypt.
    std::optional<QByteArray> unwrap(const QByteArray& wrapped) const;

private:
    ServiceKey() = default;

    std::shared_ptr<EVP_PKEY> m_key;
    QString m_kid;
    QByteArray m_spkiPem;
    QByteArray m_pkcs1Pem;
};

} // namespace localsvc
