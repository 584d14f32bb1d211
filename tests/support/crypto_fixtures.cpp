/*
 * Reads text fixtures from the source tree and undoes RSA-OAEP encryption through OpenSSL's EVP
 * interface, throwing std::runtime_error when a file, a key or a decryption step fails.
 */
#include "support/crypto_fixtures.h"
#include "support/test_paths.h"

#include <QFile>

#include <openssl/evp.h>
#include <openssl/pem.h>
#include <openssl/rsa.h>

#include <memory>
#include <stdexcept>

namespace crypto_fixtures {

QString fixturePath(const QString& name) {
    return testSourcePath(QStringLiteral("tests/crypto/fixtures/") + name);
}

QString readFixture(const QString& name) {
    QFile file(fixturePath(name));
    if (!file.open(QIODevice::ReadOnly)) {
        throw std::runtime_error("missing fixture " + name.toStdString());
    }
    QString text = QString::fromUtf8(file.readAll());
    // Strips the whole run of trailing newlines, so "abc\n\n" gives "abc"; a carriage return ends
    // the loop and stays in the text.
    while (text.endsWith(QLatin1Char('\n'))) {
        text.chop(1);
    }
    return text;
}

QByteArray oaepDecrypt(const QString& privatePem, const QByteArray& ciphertext, bool mgf1Sha1) {
    const QByteArray pem = privatePem.toUtf8();
    // The BIO reads straight from pem's memory without copying it, so pem has to stay alive and
    // unchanged as long as bio does.
    std::unique_ptr<BIO, decltype(&BIO_free)> bio(BIO_new_mem_buf(pem.constData(), int(pem.size())),
                                                  &BIO_free);
    std::unique_ptr<EVP_PKEY, decltype(&EVP_PKEY_free)> key(
        PEM_read_bio_PrivateKey(bio.get(), nullptr, nullptr, nullptr), &EVP_PKEY_free);
    if (!key) {
        throw std::runtime_error("unreadable private key");
    }
    std::unique_ptr<EVP_PKEY_CTX, decltype(&EVP_PKEY_CTX_free)> ctx(EVP_PKEY_CTX_new(key.get(), nullptr),
                                                                    &EVP_PKEY_CTX_free);
    // The padding mode has to be set before the two digests, because OpenSSL accepts those only on
    // a context already in OAEP mode.
    if (EVP_PKEY_decrypt_init(ctx.get()) != 1 ||
        EVP_PKEY_CTX_set_rsa_padding(ctx.get(), RSA_PKCS1_OAEP_PADDING) != 1 ||
        EVP_PKEY_CTX_set_rsa_oaep_md(ctx.get(), EVP_sha256()) != 1 ||
        EVP_PKEY_CTX_set_rsa_mgf1_md(ctx.get(), mgf1Sha1 ? EVP_sha1() : EVP_sha256()) != 1) {
        throw std::runtime_error("OAEP setup failed");
    }
    const auto* in = reinterpret_cast<const unsigned char*>(ciphertext.constData());
    size_t len = 0;
    // With no output buffer this call only asks for the largest possible size, 256 bytes for a
    // 2048-bit key. The second call puts the real plaintext length in len, and out is cut to it.
    if (EVP_PKEY_decrypt(ctx.get(), nullptr, &len, in, size_t(ciphertext.size())) != 1) {
        throw std::runtime_error("OAEP decrypt failed");
    }
    QByteArray out(qsizetype(len), Qt::Uninitialized);
    if (EVP_PKEY_decrypt(ctx.get(), reinterpret_cast<unsigned char*>(out.data()), &len, in,
                         size_t(ciphertext.size())) != 1) {
        throw std::runtime_error("OAEP decrypt failed");
    }
    out.resize(qsizetype(len));
    return out;
}

} // namespace crypto_fixtures
