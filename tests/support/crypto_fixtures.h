#pragma once

#include <QByteArray>
#include <QString>

// Test keys made with `openssl genpkey` (512, 1024 and 2048 bits), each with its public key in both PEM forms
// as openssl wrote them, and the OAEP unwrap only the service side does.
namespace crypto_fixtures {

QString fixturePath(const QString& name);
QString readFixture(const QString& name); // the file's text, trailing newline removed

// RSA-OAEP decryption with the private key: SHA-256 for the hash and for MGF1 (or `mgf1Sha1` to show a
// mismatch fails). Throws std::runtime_error.
QByteArray oaepDecrypt(const QString& privatePem, const QByteArray& ciphertext, bool mgf1Sha1 = false);

} // namespace crypto_fixtures
