/*
 * Encrypts a session key with the service's RSA public key, using OAEP through OpenSSL. wrap tries
 * three renderings of the stored PEM in turn, each on a worker thread under a time limit, and ends
 * with a direct encryption from modulus and exponent on the calling thread; the first success is
 * the result. Both routes build an EVP_PKEY and meet in oaepEncrypt. checkServiceKey is separate:
 * it judges a key's readability, size and exponent without encrypting, and wrap does not call it.
 */
#include "utils/rsa_oaep_wrap.h"

#include "utils/async/with_timeout.h"
#include "utils/error_text.h"
#include "utils/failure_error.h"
#include "utils/lazy_library.h"
#include "utils/log.h"
#include "utils/openssl_library.h"

#include <QCoro/QCoroFuture>
#include <QStringList>
#include <QtConcurrent/QtConcurrentRun>

#include <openssl/bn.h>
#include <openssl/core_names.h>
#include <openssl/decoder.h>
#include <openssl/err.h>
#include <openssl/evp.h>
#include <openssl/param_build.h>
#include <openssl/rsa.h>

#include <memory>
#include <stdexcept>
#include <variant>

namespace {

using PKey = std::unique_ptr<EVP_PKEY, decltype(&EVP_PKEY_free)>;

std::string openSslError(const char* what) {
    // Takes the oldest entry of this thread's error queue and empties the rest, so a later failure
    // does not report a stale cause.
    const unsigned long code = ERR_get_error();
    ERR_clear_error();
    if (code == 0) {
        return what;
    }
    char buffer[256];
    ERR_error_string_n(code, buffer, sizeof buffer);
    return std::string(what) + ": " + buffer;
}

QByteArray oaepEncrypt(EVP_PKEY* key, const QByteArray& plaintext) {
    if (EVP_PKEY_get_base_id(key) != EVP_PKEY_RSA) {
        throw std::runtime_error("not an RSA key");
    }
    std::unique_ptr<EVP_PKEY_CTX, decltype(&EVP_PKEY_CTX_free)> ctx(
        EVP_PKEY_CTX_new_from_pkey(nullptr, key, nullptr), &EVP_PKEY_CTX_free);
    // The decrypting side has to use the same settings: SHA-256 both as digest and for MGF1, with
    // an empty label. They limit the plaintext to the key's bytes minus 66, so 190 bytes for a
    // 2048-bit key.
    if (!ctx || EVP_PKEY_encrypt_init(ctx.get()) != 1 ||
        EVP_PKEY_CTX_set_rsa_padding(ctx.get(), RSA_PKCS1_OAEP_PADDING) != 1 ||
        EVP_PKEY_CTX_set_rsa_oaep_md(ctx.get(), EVP_sha256()) != 1 ||
        EVP_PKEY_CTX_set_rsa_mgf1_md(ctx.get(), EVP_sha256()) != 1 ||
        EVP_PKEY_CTX_set0_rsa_oaep_label(ctx.get(), nullptr, 0) != 1) {
        throw std::runtime_error(openSslError("RSA-OAEP setup failed"));
    }
    const auto* in = reinterpret_cast<const unsigned char*>(plaintext.constData());
    size_t outLen = 0;
    // With no output buffer the call only reports the size needed; the second call encrypts and
    // sets the final length.
    if (EVP_PKEY_encrypt(ctx.get(), nullptr, &outLen, in, size_t(plaintext.size())) != 1) {
        throw std::runtime_error(openSslError("RSA-OAEP encryption failed"));
    }
    QByteArray out(qsizetype(outLen), Qt::Uninitialized);
    if (EVP_PKEY_encrypt(ctx.get(), reinterpret_cast<unsigned char*>(out.data()), &outLen, in,
                         size_t(plaintext.size())) != 1) {
        throw std::runtime_error(openSslError("RSA-OAEP encryption failed"));
    }
    out.resize(qsizetype(outLen));
    return out;
}

using WorkerResult = std::variant<QByteArray, std::string>;

} // namespace

QByteArray RsaOaepWrap::encryptWithPem(const QString& pem, const QByteArray& plaintext) {
    OpenSslLibrary::library().require();
    const QByteArray text = pem.toUtf8();
    EVP_PKEY* raw = nullptr;
    // Either PEM form: "PUBLIC KEY" or "RSA PUBLIC KEY".
    std::unique_ptr<OSSL_DECODER_CTX, decltype(&OSSL_DECODER_CTX_free)> decoder(
        OSSL_DECODER_CTX_new_for_pkey(&raw, "PEM", nullptr, "RSA", EVP_PKEY_PUBLIC_KEY, nullptr, nullptr),
        &OSSL_DECODER_CTX_free);
    if (!decoder) {
        throw std::runtime_error(openSslError("PEM decoder unavailable"));
    }
    const auto* data = reinterpret_cast<const unsigned char*>(text.constData());
    size_t len = size_t(text.size());
    // The decoder moves `data` and `len` as it reads and stores a new key in `raw`, which this
    // function then owns.
    if (OSSL_DECODER_from_data(decoder.get(), &data, &len) != 1 || !raw) {
        throw FailureError(FailureKind::malformed, openSslError("unreadable PEM public key"));
    }
    PKey key(raw, &EVP_PKEY_free);
    return oaepEncrypt(key.get(), plaintext);
}

QByteArray RsaOaepWrap::encryptWithNumbers(const PemKey::RsaPublicNumbers& numbers,
                                           const QByteArray& plaintext) {
    OpenSslLibrary::library().require();
    using Bn = std::unique_ptr<BIGNUM, decltype(&BN_free)>;
    // BN_bin2bn reads the bytes as big-endian and unsigned, which is how parsePkcs1RsaPublicKeyDer
    // delivers them.
    Bn n(BN_bin2bn(reinterpret_cast<const unsigned char*>(numbers.modulus.constData()),
                   int(numbers.modulus.size()), nullptr),
         &BN_free);
    Bn e(BN_bin2bn(reinterpret_cast<const unsigned char*>(numbers.exponent.constData()),
                   int(numbers.exponent.size()), nullptr),
         &BN_free);
    std::unique_ptr<OSSL_PARAM_BLD, decltype(&OSSL_PARAM_BLD_free)> build(OSSL_PARAM_BLD_new(),
                                                                          &OSSL_PARAM_BLD_free);
    if (!n || !e || !build || OSSL_PARAM_BLD_push_BN(build.get(), OSSL_PKEY_PARAM_RSA_N, n.get()) != 1 ||
        OSSL_PARAM_BLD_push_BN(build.get(), OSSL_PKEY_PARAM_RSA_E, e.get()) != 1) {
        throw std::runtime_error(openSslError("RSA key parameters failed"));
    }
    std::unique_ptr<OSSL_PARAM, decltype(&OSSL_PARAM_free)> params(OSSL_PARAM_BLD_to_param(build.get()),
                                                                   &OSSL_PARAM_free);
    std::unique_ptr<EVP_PKEY_CTX, decltype(&EVP_PKEY_CTX_free)> ctx(
        EVP_PKEY_CTX_new_from_name(nullptr, "RSA", nullptr), &EVP_PKEY_CTX_free);
    EVP_PKEY* raw = nullptr;
    if (!params || !ctx || EVP_PKEY_fromdata_init(ctx.get()) != 1 ||
        EVP_PKEY_fromdata(ctx.get(), &raw, EVP_PKEY_PUBLIC_KEY, params.get()) != 1 || !raw) {
        throw std::runtime_error(openSslError("RSA key from modulus and exponent failed"));
    }
    PKey key(raw, &EVP_PKEY_free);
    return oaepEncrypt(key.get(), plaintext);
}

namespace {

// Exceptions do not cross QtConcurrent; the worker hands back a value or an error text.
QFuture<WorkerResult> startOnWorker(const QString& pem, const QByteArray& plaintext) {
    // Captured by value, so the job does not depend on the caller's strings once it runs on the
    // pool.
    return QtConcurrent::run([pem, plaintext]() -> WorkerResult {
        try {
            return RsaOaepWrap::encryptWithPem(pem, plaintext);
        } catch (const std::exception& e) {
            return std::string(e.what());
        }
    });
}

QCoro::Task<QByteArray> awaitWorker(QFuture<WorkerResult> future) {
    const WorkerResult result = co_await std::move(future);
    // Only the text came across, so the FailureKind that encryptWithPem gives an unreadable PEM is
    // no longer there and a plain runtime_error is thrown.
    if (const auto* error = std::get_if<std::string>(&result)) {
        throw std::runtime_error(*error);
    }
    co_return std::get<QByteArray>(result);
}

} // namespace

QCoro::Task<QByteArray> RsaOaepWrap::encryptOnWorker(QString pem, QByteArray plaintext, qint64 limitMs) {
    QCoro::Task<QByteArray> work = awaitWorker(startOnWorker(pem, plaintext));
    std::string limitText = "RSA-OAEP timed out after " + std::to_string(limitMs / 1000) + " s";
    // The limit covers the wait for a free pool thread as well as the encryption itself.
    QCoro::Task<QByteArray> limited = withTimeout(std::move(work), limitMs, std::move(limitText));
    co_return co_await std::move(limited);
}

namespace {

// Bits of a big-endian unsigned number.
int bitLength(const QByteArray& bigEndian) {
    // Zero bytes in front do not count, and an empty or all-zero number has 0 bits. For 01 00 01
    // the top byte gives 1 bit and the two after it 16, so 17.
    qsizetype first = 0;
    while (first < bigEndian.size() && bigEndian.at(first) == 0) {
        ++first;
    }
    if (first == bigEndian.size()) {
        return 0;
    }
    const auto top = quint8(bigEndian.at(first));
    int topBits = 0;
    for (quint8 v = top; v != 0; v >>= 1) {
        ++topBits;
    }
    return int((bigEndian.size() - first - 1) * 8) + topBits;
}

} // namespace

void RsaOaepWrap::checkServiceKey(const QString& pem) {
    PemKey::RsaPublicNumbers numbers;
    try {
        // The conversion steps answer bad input with unchanged text or empty bytes, and the parser
        // throws on these, so one catch covers all three.
        numbers = PemKey::parsePkcs1RsaPublicKeyDer(PemKey::bodyBytes(PemKey::toPkcs1PublicKeyPem(pem)));
    } catch (const std::exception&) {
        throw FailureError(FailureKind::malformed, "invalid public key: not a readable RSA key");
    }
    const int bits = bitLength(numbers.modulus);
    if (bits < minModulusBits || bits > maxModulusBits) {
        throw FailureError(FailureKind::malformed, "invalid public key: an RSA key of " +
                                                       std::to_string(bits) + " bits (needs " +
                                                       std::to_string(minModulusBits) + " to " +
                                                       std::to_string(maxModulusBits) + ")");
    }
    const int exponentBits = bitLength(numbers.exponent);
    // The last byte is the lowest in big-endian order, so its low bit tells odd from even. Needing
    // two bits rules out 0 and 1, which leaves 3 as the smallest exponent.
    const bool odd = !numbers.exponent.isEmpty() && (quint8(numbers.exponent.back()) & 1) != 0;
    if (exponentBits < 2 || !odd) {
        throw FailureError(FailureKind::malformed,
                           "invalid public key: the exponent must be odd and at least 3");
    }
}

QCoro::Task<QByteArray> RsaOaepWrap::wrap(QString storedPem, QByteArray sessionKey, Report report) {
    // Checked first, so a missing library is named as such rather than as four failed attempts.
    OpenSslLibrary::library().require();
    // The text as stored, then both converted forms. A converter that cannot read the key returns
    // normalised text, so each attempt has something to try.
    const QString attemptPems[3] = {storedPem, PemKey::toPkcs1PublicKeyPem(storedPem),
                                    PemKey::toPkcs8PublicKeyPem(storedPem)};
    static const char* labels[3] = {"SPKI", "PKCS#1", "PKCS#8"};
    QStringList failures;
    // One after another: if all three run into attemptLimitMs, the last resort starts only after
    // about three times that.
    for (int i = 0; i < 3; ++i) {
        std::exception_ptr failure;
        try {
            QCoro::Task<QByteArray> encrypting = encryptOnWorker(attemptPems[i], sessionKey, attemptLimitMs);
            co_return co_await std::move(encrypting);
        } catch (...) {
            // Catches every type, so a time-out counts as one failed attempt like a decoding error
            // and the loop goes on.
            failure = std::current_exception();
        }
        const QString text = errorText(failure);
        failures << text;
        // The third failure is not logged here; its text can appear only in the joined message at
        // the end.
        if (report == Report::Rest && i < 2) {
            logDebug(QStringLiteral("[Crypto]"), QStringLiteral("RSA-OAEP attempt %1 (%2) failed: %3")
                                                     .arg(i + 1)
                                                     .arg(QLatin1String(labels[i]), text));
        }
    }
    // Last resort, in process on the calling thread: a public-key operation is cheap.
    try {
        const auto numbers =
            PemKey::parsePkcs1RsaPublicKeyDer(PemKey::bodyBytes(PemKey::toPkcs1PublicKeyPem(storedPem)));
        co_return encryptWithNumbers(numbers, sessionKey);
    } catch (const std::exception& e) {
        // This caller gets the last error as it was thrown and the three earlier texts are
        // dropped; the other gets them all in the joined message below.
        if (report == Report::SignalR) {
            throw;
        }
        failures << QString::fromUtf8(e.what());
    }
    throw FailureError(FailureKind::malformed,
                       ("invalid public key: " + failures.join(QLatin1Char('|'))).toStdString());
}
