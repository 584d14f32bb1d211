// Sealing and opening envelopes against raw AES-256-GCM (OpenSSL EVP directly) on the same bytes, in the
// same run. The envelope adds Base64, JSON and key choice on top of the cipher; the ratio says how much.

#include "utils/crypto_envelope.h"

#include <benchmark/benchmark.h>

#include <openssl/evp.h>
#include <openssl/rand.h>

#include <QString>

#include <cstdio>
#include <map>
#include <memory>
#include <string>

namespace {

// Times sealing and opening of one JSON-like body twice, once with the bare cipher and once
// through CryptoEnvelope, and prints how the two throughputs compare. Each benchmark builds its
// input before the timed loop and reports plaintext bytes, so both sides are rated on the same
// amount of data whatever the envelope adds. The library hands the finished runs to the reporter,
// which keeps their rates by benchmark name and pairs them once all runs are done. The key is 32
// bytes because AES-256 takes exactly that, and both sides share it.
const QByteArray kKey(32, 'k');
const QString kSessionId = QStringLiteral("0123456789abcdef0123456789abcdef");
const QString kKid = QStringLiteral("kid-bench");

// Returns exactly `size` bytes: the filler overshoots, is cut to size - 2, and the closing quote
// and brace fill the rest. For 1024, the 9-byte opening plus 38 phrases of 27 bytes makes 1035,
// cut to 1022, then 2 more. A size below 11 would cut into the opening itself.
QByteArray body(int size) {
    // JSON-looking text, as real bodies are.
    QByteArray out = "{\"text\":\"";
    while (out.size() < size - 2) {
        out += "lorem ipsum dolor sit amet ";
    }
    out.truncate(size - 2);
    return out + "\"}";
}

struct RawSealed {
    QByteArray nonce;
    QByteArray ciphertext;
    QByteArray tag;
};

// The nonce is drawn afresh on each call, so its cost and that of creating the cipher context
// count in the raw sealing time.
RawSealed rawSeal(const QByteArray& plaintext) {
    // 12 bytes is the nonce length GCM uses by default in EVP, so no call sets it. GCM does not
    // pad, so the ciphertext is as long as the plaintext.
    RawSealed out{QByteArray(12, Qt::Uninitialized), QByteArray(plaintext.size(), Qt::Uninitialized),
                  QByteArray(16, Qt::Uninitialized)};
    RAND_bytes(reinterpret_cast<unsigned char*>(out.nonce.data()), 12);
    std::unique_ptr<EVP_CIPHER_CTX, decltype(&EVP_CIPHER_CTX_free)> ctx(EVP_CIPHER_CTX_new(),
                                                                        &EVP_CIPHER_CTX_free);
    int len = 0;
    EVP_EncryptInit_ex(ctx.get(), EVP_aes_256_gcm(), nullptr,
                       reinterpret_cast<const unsigned char*>(kKey.constData()),
                       reinterpret_cast<const unsigned char*>(out.nonce.constData()));
    EVP_EncryptUpdate(ctx.get(), reinterpret_cast<unsigned char*>(out.ciphertext.data()), &len,
                      reinterpret_cast<const unsigned char*>(plaintext.constData()), int(plaintext.size()));
    EVP_EncryptFinal_ex(ctx.get(), reinterpret_cast<unsigned char*>(out.ciphertext.data()) + len, &len);
    // The tag exists only after the final call, so it has to be read last.
    EVP_CIPHER_CTX_ctrl(ctx.get(), EVP_CTRL_GCM_GET_TAG, 16, out.tag.data());
    return out;
}

QByteArray rawOpen(const RawSealed& sealed) {
    QByteArray plaintext(sealed.ciphertext.size(), Qt::Uninitialized);
    // The control call takes a non-const pointer while `sealed` is const, so it gets a copy of the
    // tag.
    QByteArray tag = sealed.tag;
    std::unique_ptr<EVP_CIPHER_CTX, decltype(&EVP_CIPHER_CTX_free)> ctx(EVP_CIPHER_CTX_new(),
                                                                        &EVP_CIPHER_CTX_free);
    int len = 0;
    EVP_DecryptInit_ex(ctx.get(), EVP_aes_256_gcm(), nullptr,
                       reinterpret_cast<const unsigned char*>(kKey.constData()),
                       reinterpret_cast<const unsigned char*>(sealed.nonce.constData()));
    EVP_DecryptUpdate(ctx.get(), reinterpret_cast<unsigned char*>(plaintext.data()), &len,
                      reinterpret_cast<const unsigned char*>(sealed.ciphertext.constData()),
                      int(sealed.ciphertext.size()));
    // The expected tag must be set before the final call, which is where GCM compares it.
    EVP_CIPHER_CTX_ctrl(ctx.get(), EVP_CTRL_GCM_SET_TAG, 16, tag.data());
    // A tag mismatch ends the program, so no rate is reported for a failed raw open.
    if (EVP_DecryptFinal_ex(ctx.get(), reinterpret_cast<unsigned char*>(plaintext.data()) + len, &len) != 1) {
        std::abort();
    }
    return plaintext;
}

void BM_RawSeal(benchmark::State& state) {
    const QByteArray plaintext = body(int(state.range(0)));
    for (auto _ : state) {
        benchmark::DoNotOptimize(rawSeal(plaintext));
    }
    state.SetBytesProcessed(state.iterations() * plaintext.size());
}

void BM_EnvelopeSeal(benchmark::State& state) {
    const QByteArray plaintext = body(int(state.range(0)));
    for (auto _ : state) {
        // Up to the wire text, as send() produces it.
        benchmark::DoNotOptimize(CryptoEnvelope::sealText(kKey, kSessionId, kKid, plaintext));
    }
    state.SetBytesProcessed(state.iterations() * plaintext.size());
}

void BM_RawOpen(benchmark::State& state) {
    const QByteArray plaintext = body(int(state.range(0)));
    // Sealed once outside the loop, so only opening is timed.
    const RawSealed sealed = rawSeal(plaintext);
    for (auto _ : state) {
        benchmark::DoNotOptimize(rawOpen(sealed));
    }
    state.SetBytesProcessed(state.iterations() * plaintext.size());
}

void BM_EnvelopeOpen(benchmark::State& state) {
    const QByteArray plaintext = body(int(state.range(0)));
    // From the reply's bytes, as the REST transport opens them.
    const QByteArray text = CryptoEnvelope::sealText(kKey, kSessionId, kKid, plaintext);
    // The session id and key match those used to seal the text above.
    const EnvelopeKeys keys{kSessionId, kKey, {}, {}};
    for (auto _ : state) {
        benchmark::DoNotOptimize(CryptoEnvelope::open(QByteArrayView(text), keys));
    }
    state.SetBytesProcessed(state.iterations() * plaintext.size());
}

// These sizes become part of the run names, such as BM_RawSeal/65536, which the reporter looks up
// as text. Change them here and in Finalize together, or the ratio lines silently disappear.
BENCHMARK(BM_RawSeal)->Arg(1024)->Arg(64 * 1024);
BENCHMARK(BM_EnvelopeSeal)->Arg(1024)->Arg(64 * 1024);
BENCHMARK(BM_RawOpen)->Arg(1024)->Arg(64 * 1024);
BENCHMARK(BM_EnvelopeOpen)->Arg(1024)->Arg(64 * 1024);

// Prints the usual table, then each envelope throughput as a ratio to the raw cipher of the same size.
class RatioReporter : public benchmark::ConsoleReporter {
public:
    void ReportRuns(const std::vector<Run>& runs) override {
        ConsoleReporter::ReportRuns(runs);
        for (const Run& run : runs) {
            // Aggregates such as means are skipped, as are failed runs. With repetitions, the last
            // one overwrites the earlier rates under the same name.
            if (run.run_type != Run::RT_Iteration || run.error_occurred) {
                continue;
            }
            // This counter is there because each benchmark calls SetBytesProcessed.
            const auto it = run.counters.find("bytes_per_second");
            if (it != run.counters.end()) {
                m_rates[run.benchmark_name()] = it->second.value;
            }
        }
    }

    void Finalize() override {
        ConsoleReporter::Finalize();
        std::printf("\nthroughput ratio envelope / raw AES-256-GCM (1.0 = as fast as the bare cipher)\n");
        for (const char* op : {"Seal", "Open"}) {
            for (const char* size : {"1024", "65536"}) {
                const std::string raw = std::string("BM_Raw") + op + "/" + size;
                const std::string env = std::string("BM_Envelope") + op + "/" + size;
                // A pair is left out when a command-line filter dropped either half, and a zero
                // raw rate never becomes a divisor. For example, 500 MB/s against 2000 MB/s prints
                // 0.250.
                if (m_rates.count(raw) && m_rates.count(env) && m_rates[raw] > 0) {
                    std::printf("  %-5s %6s bytes: %.3f  (envelope %.1f MB/s, raw %.1f MB/s)\n", op, size,
                                m_rates[env] / m_rates[raw], m_rates[env] / 1e6, m_rates[raw] / 1e6);
                }
            }
        }
    }

private:
    std::map<std::string, double> m_rates;
};

} // namespace

int main(int argc, char** argv) {
    benchmark::Initialize(&argc, argv);
    RatioReporter reporter;
    benchmark::RunSpecifiedBenchmarks(&reporter);
    benchmark::Shutdown();
    return 0;
}
