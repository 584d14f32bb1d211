/*
 * Loads an RSA private key from PEM text, prepares both public forms and the key id once, and
 * later decrypts wrapped session keys with it. fromPem() is the way in, also for testKey(), and
 * throws rather than return a half-built key. unwrap() reports failure as an empty optional
 * instead. Copies of a ServiceKey share one OpenSSL key through the shared pointer.
 */
#include "local_service/service_key.h"

#include <QCryptographicHash>
#include <QFile>

#include <openssl/bio.h>
#include <openssl/encoder.h>
#include <openssl/evp.h>
#include <openssl/pem.h>
#include <openssl/rsa.h>
#include <openssl/x509.h>

#include <stdexcept>

namespace localsvc {

namespace {

struct BioDeleter {
    void operator()(BIO* bio) const { BIO_free(bio); }
};
using BioPtr = std::unique_ptr<BIO, BioDeleter>;

struct PkeyCtxDeleter {
    void operator()(EVP_PKEY_CTX* ctx) const { EVP_PKEY_CTX_free(ctx); }
};

struct EncoderCtxDeleter {
    void operator()(OSSL_ENCODER_CTX* ctx) const { OSSL_ENCODER_CTX_free(ctx); }
};

// The pointer refers to memory owned by the BIO, so the bytes are copied here before the caller's
// BIO is freed.
QByteArray bioContents(BIO* bio) {
    char* data = nullptr;
    const long size = BIO_get_mem_data(bio, &data);
    return QByteArray(data, int(size));
}

QByteArray encodeSpkiPem(EVP_PKEY* key) {
    BioPtr bio(BIO_new(BIO_s_mem()));
    if (!bio || PEM_write_bio_PUBKEY(bio.get(), key) != 1) {
        throw std::runtime_error("cannot write the public key");
    }
    return bioContents(bio.get());
}

QByteArray encodePkcs1Pem(EVP_PKEY* key) {
    // For an RSA key, "type-specific" selects the PKCS#1 structure, unlike the
    // SubjectPublicKeyInfo written by encodeSpkiPem().
    std::unique_ptr<OSSL_ENCODER_CTX, EncoderCtxDeleter> ctx(
        OSSL_ENCODER_CTX_new_for_pkey(key, OSSL_KEYMGMT_SELECT_PUBLIC_KEY, "PEM", "type-specific", nullptr));
    BioPtr bio(BIO_new(BIO_s_mem()));
    if (!ctx || !bio || OSSL_ENCODER_to_bio(ctx.get(), bio.get()) != 1) {
        throw std::runtime_error("cannot write the PKCS#1 public key");
    }
    return bioContents(bio.get());
}

QString derivedKid(EVP_PKEY* key) {
    unsigned char* der = nullptr;
    // Given a null pointer, i2d_PUBKEY allocates the buffer itself, and it must be released with
    // OPENSSL_free.
    const int length = i2d_PUBKEY(key, &der);
    if (length <= 0) {
        throw std::runtime_error("cannot encode the public key");
    }
    // fromRawData doesn't copy, so the hash has to be finished before the buffer is freed.
    const QByteArray digest = QCryptographicHash::hash(
        QByteArray::fromRawData(reinterpret_cast<const char*>(der), length), QCryptographicHash::Sha256);
    OPENSSL_free(der);
    // Eight digest bytes become 16 hex digits, so a derived kid is 22 characters long.
    return QStringLiteral("local-") + QString::fromLatin1(digest.left(8).toHex());
}

} // namespace

ServiceKey ServiceKey::fromPem(const QByteArray& privateKeyPem, const QString& kid) {
    BioPtr bio(BIO_new_mem_buf(privateKeyPem.constData(), int(privateKeyPem.size())));
    EVP_PKEY* raw = bio ? PEM_read_bio_PrivateKey(bio.get(), nullptr, nullptr, nullptr) : nullptr;
    if (!raw) {
        throw std::invalid_argument("no private key in the PEM text");
    }
    ServiceKey key;
    // Ownership passes to the shared pointer before the RSA test, so the key is freed if that test
    // or an encoding below throws.
    key.m_key.reset(raw, EVP_PKEY_free);
    if (!EVP_PKEY_is_a(raw, "RSA")) {
        throw std::invalid_argument("the private key is not an RSA key");
    }
    key.m_spkiPem = encodeSpkiPem(raw);
    key.m_pkcs1Pem = encodePkcs1Pem(raw);
    key.m_kid = kid.isEmpty() ? derivedKid(raw) : kid;
    return key;
}

ServiceKey ServiceKey::testKey() {
    QFile file(QStringLiteral(":/local_service/test_rsa_key.pem"));
    if (!file.open(QIODevice::ReadOnly)) {
        throw std::runtime_error("the test key resource is missing");
    }
    return fromPem(file.readAll());
}

QByteArray ServiceKey::publicKeyPem(PublicKeyForm form) const {
    return form == PublicKeyForm::Pkcs1 ? m_pkcs1Pem : m_spkiPem;
}

std::optional<QByteArray> ServiceKey::unwrap(const QByteArray& wrapped) const {
    std::unique_ptr<EVP_PKEY_CTX, PkeyCtxDeleter> ctx(EVP_PKEY_CTX_new(m_key.get(), nullptr));
    // The order matters: the context must be set up for decryption before its padding is chosen,
    // and the two digest settings are accepted only once the padding is OAEP. OpenSSL may report
    // failure as zero or a negative number, hence the comparisons with 1.
    if (!ctx || EVP_PKEY_decrypt_init(ctx.get()) != 1 ||
        EVP_PKEY_CTX_set_rsa_padding(ctx.get(), RSA_PKCS1_OAEP_PADDING) != 1 ||
        EVP_PKEY_CTX_set_rsa_oaep_md(ctx.get(), EVP_sha256()) != 1 ||
        EVP_PKEY_CTX_set_rsa_mgf1_md(ctx.get(), EVP_sha256()) != 1) {
        return std::nullopt;
    }
    const auto* in = reinterpret_cast<const unsigned char*>(wrapped.constData());
    size_t outLength = 0;
    // With no output buffer this call only reports how much room is needed, which can exceed the
    // plaintext.
    if (EVP_PKEY_decrypt(ctx.get(), nullptr, &outLength, in, size_t(wrapped.size())) != 1) {
        return std::nullopt;
    }
    QByteArray out(qsizetype(outLength), Qt::Uninitialized);
    if (EVP_PKEY_decrypt(ctx.get(), reinterpret_cast<unsigned char*>(out.data()), &outLength, in,
                         size_t(wrapped.size())) != 1) {
        return std::nullopt;
    }
    // The second call stored the real length. With a 2048-bit key a 32-byte secret may get a
    // 256-byte buffer, and this cuts it back to 32.
    out.truncate(qsizetype(outLength));
    return out;
}

} // namespace localsvc
