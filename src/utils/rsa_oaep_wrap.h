#pragma once

#include "utils/pem_key.h"

#include <QByteArray>
#include <QString>

#include <QCoro/QCoroTask>

// RSA-OAEP with SHA-256 for the hash and MGF1 and an empty label: how a session key reaches the service.
class RsaOaepWrap {
public:
    // Who the chain works for: the REST session logs failed attempts and names all four in its error; the
    // hub session logs nothing and fails with the last attempt's error.
    enum class Report { Rest, SignalR };

    static constexpr qint64 attemptLimitMs = 5000;
    // The service's key must be at least this strong: smaller moduli are breakable, and an exponent of 1
    // (or any even one) makes the wrap a plain encoding anyone can read.
    static constexpr int minModulusBits = 2048;
    // Past this a public-key operation costs seconds; no service key is that large.
    static constexpr int maxModulusBits = 16384;

    // Throws std::runtime_error ("invalid public key: ...") unless the PEM key (either form) is an RSA key of
    // minModulusBits to maxModulusBits bits with an odd exponent of at least 3.
    static void checkServiceKey(const QString& pem);

    // Encrypts with a key read from a PEM text of either form. Blocking; throws std::runtime_error.
    static QByteArray encryptWithPem(const QString& pem, const QByteArray& plaintext);
    // Encrypts with a key built from its modulus and exponent. Blocking; throws std::runtime_error.
    static QByteArray encryptWithNumbers(const PemKey::RsaPublicNumbers& numbers,
                                         const QByteArray& plaintext);

    // encryptWithPem on a worker thread, given up after `limitMs` of Clock time (TimeoutError).
    static QCoro::Task<QByteArray> encryptOnWorker(QString pem, QByteArray plaintext, qint64 limitMs);

    // The attempt chain for a stored SubjectPublicKeyInfo key: as stored, as PKCS#1, as re-derived
    // SubjectPublicKeyInfo (each on a worker, 5 s each), then in process from the parsed modulus and
    // exponent.
    static QCoro::Task<QByteArray> wrap(QString storedPem, QByteArray sessionKey, Report report);
};
