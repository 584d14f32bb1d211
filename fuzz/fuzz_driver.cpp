// A small stand-in for libFuzzer, so the fuzz targets also run in the ordinary build under ctest: every seed
// of a corpus, then a fixed number of deterministic mutations (byte flips, inserts, erases, repeats of a
// slice, splices between inputs, dictionary tokens). Not coverage guided: the pool it mutates from is the
// seeds plus a bounded sample of what it made. A crash writes the input to <target>-crash in the working
// directory before the process dies.
//
// Usage: <target> [--runs N] [--seed S] [--max-size BYTES] [--dict FILE] CORPUS_DIR_OR_FILE...

#include <QByteArray>
#include <QDir>
#include <QElapsedTimer>
#include <QFile>
#include <QFileInfo>
#include <QList>

#include <csignal>
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <fcntl.h>
#include <random>
#include <signal.h>
#include <unistd.h>

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size);
extern "C" __attribute__((weak)) int LLVMFuzzerInitialize(int* argc, char*** argv);

namespace {

// The input being run, for the crash handler (which may only use async-signal-safe calls).
const char* g_current = nullptr;
size_t g_currentSize = 0;
char g_crashPath[4096] = "fuzz-crash";
long g_execution = 0; // inputs run so far, seeds included

void onCrash(int signal) {
    const int fd = ::open(g_crashPath, O_WRONLY | O_CREAT | O_TRUNC, 0644);
    if (fd >= 0 && g_current) {
        ssize_t ignored = ::write(fd, g_current, g_currentSize);
        (void)ignored;
        ::close(fd);
    }
    // The execution's number, written without stdio.
    char digits[24];
    int n = 0;
    long value = g_execution;
    do {
        digits[n++] = char('0' + value % 10);
        value /= 10;
    } while (value > 0 && n < int(sizeof(digits)));
    char message[96] = "fuzz driver: crashed at input ";
    size_t length = std::strlen(message);
    while (n > 0) {
        message[length++] = digits[--n];
    }
    const char tail[] = "; the input is in the crash file\n";
    std::memcpy(message + length, tail, sizeof(tail) - 1);
    length += sizeof(tail) - 1;
    ssize_t ignored = ::write(STDERR_FILENO, message, length);
    (void)ignored;
    std::signal(signal, SIG_DFL);
    std::raise(signal);
}

// The slowest input so far and its time.
QByteArray g_slowest;
qint64 g_slowestNs = -1;

void run(const QByteArray& input) {
    ++g_execution;
    g_current = input.constData();
    g_currentSize = size_t(input.size());
    QElapsedTimer timer;
    timer.start();
    LLVMFuzzerTestOneInput(reinterpret_cast<const uint8_t*>(input.constData()), size_t(input.size()));
    const qint64 ns = timer.nsecsElapsed();
    if (ns > g_slowestNs) {
        g_slowestNs = ns;
        g_slowest = input;
    }
    g_current = nullptr;
}

// libFuzzer's dictionary format: one quoted token a line, optionally named (name="token"), "#" comments,
// \\, \" and \xHH escapes.
QList<QByteArray> readDictionary(const QString& path) {
    QList<QByteArray> tokens;
    QFile file(path);
    if (!file.open(QIODevice::ReadOnly)) {
        std::fprintf(stderr, "fuzz driver: cannot read the dictionary %s\n", qPrintable(path));
        std::exit(2);
    }
    while (!file.atEnd()) {
        const QByteArray line = file.readLine().trimmed();
        const qsizetype open = line.indexOf('"');
        if (line.startsWith('#') || open < 0 || !line.endsWith('"') || line.size() - open < 2) {
            continue;
        }
        const QByteArray quoted = line.mid(open + 1, line.size() - open - 2);
        QByteArray token;
        for (qsizetype i = 0; i < quoted.size(); ++i) {
            if (quoted[i] == '\\' && i + 1 < quoted.size()) {
                if (quoted[i + 1] == 'x' && i + 3 < quoted.size()) {
                    token.append(char(quoted.mid(i + 2, 2).toInt(nullptr, 16)));
                    i += 3;
                } else {
                    token.append(quoted[++i]);
                }
            } else {
                token.append(quoted[i]);
            }
        }
        tokens.append(token);
    }
    return tokens;
}

void readSeeds(const QString& path, QList<QByteArray>& seeds) {
    const QFileInfo info(path);
    QStringList files;
    if (info.isDir()) {
        for (const QString& name : QDir(path).entryList(QDir::Files, QDir::Name)) {
            files.append(QDir(path).filePath(name));
        }
    } else {
        files.append(path);
    }
    for (const QString& name : files) {
        QFile file(name);
        if (file.open(QIODevice::ReadOnly)) {
            seeds.append(file.readAll());
        }
    }
}

class Mutator {
public:
    Mutator(uint32_t seed, QList<QByteArray> dictionary, qsizetype maxSize)
        : m_random(seed)
        , m_dictionary(std::move(dictionary))
        , m_maxSize(maxSize) {}

    QByteArray mutate(const QByteArray& from, const QList<QByteArray>& pool) {
        QByteArray out = from;
        const int steps = 1 + int(below(4));
        for (int s = 0; s < steps; ++s) {
            step(out, pool);
        }
        if (out.size() > m_maxSize) {
            out.truncate(m_maxSize);
        }
        return out;
    }

    uint32_t below(uint32_t n) { return n == 0 ? 0 : uint32_t(m_random() % n); }

private:
    void step(QByteArray& out, const QList<QByteArray>& pool) {
        const qsizetype size = out.size();
        switch (below(8)) {
        case 0: // flip a bit
            if (size > 0) {
                out[below(uint32_t(size))] ^= char(1u << below(8));
            }
            break;
        case 1: // insert a byte, printable more often than not
            out.insert(below(uint32_t(size + 1)), char(below(4) ? 32 + below(95) : below(256)));
            break;
        case 2: // erase a slice
            if (size > 0) {
                const qsizetype at = below(uint32_t(size));
                out.remove(at, 1 + below(uint32_t(qMin<qsizetype>(size - at, 16))));
            }
            break;
        case 3:
        case 4: // a dictionary token
            if (!m_dictionary.isEmpty()) {
                out.insert(below(uint32_t(size + 1)), m_dictionary[below(uint32_t(m_dictionary.size()))]);
            }
            break;
        case 5: { // repeat a slice: deep nesting and long runs
            if (size == 0) {
                break;
            }
            const qsizetype at = below(uint32_t(size));
            const QByteArray slice = out.mid(at, 1 + below(uint32_t(qMin<qsizetype>(size - at, 32))));
            const int times = 2 << below(10); // 2 .. 1024
            out.insert(at,
                       slice.repeated(qMin<qsizetype>(times, m_maxSize / qMax<qsizetype>(slice.size(), 1))));
            break;
        }
        case 6: { // splice with another input
            if (pool.isEmpty()) {
                break;
            }
            const QByteArray& other = pool[below(uint32_t(pool.size()))];
            const qsizetype cut = below(uint32_t(size + 1));
            const qsizetype from = below(uint32_t(other.size() + 1));
            out = out.left(cut) + other.mid(from);
            break;
        }
        default: // overwrite a byte with an interesting one
            if (size > 0) {
                static const char interesting[] = "<>/{}[]()\\^_$*`#-|!&;:\"'\n \t";
                out[below(uint32_t(size))] = interesting[below(sizeof(interesting) - 1)];
            }
            break;
        }
    }

    std::mt19937 m_random;
    QList<QByteArray> m_dictionary;
    qsizetype m_maxSize;
};

} // namespace

int main(int argc, char** argv) {
    if (LLVMFuzzerInitialize) {
        LLVMFuzzerInitialize(&argc, &argv);
    }
    long runs = 1000;
    uint32_t seed = 1;
    qsizetype maxSize = 16384;
    QList<QByteArray> dictionary;
    QList<QByteArray> seeds;
    for (int i = 1; i < argc; ++i) {
        const QByteArray arg = argv[i];
        const bool hasValue = i + 1 < argc;
        if (arg == "--runs" && hasValue) {
            runs = std::atol(argv[++i]);
        } else if (arg == "--seed" && hasValue) {
            seed = uint32_t(std::strtoul(argv[++i], nullptr, 10));
        } else if (arg == "--max-size" && hasValue) {
            maxSize = std::atol(argv[++i]);
        } else if (arg == "--dict" && hasValue) {
            dictionary = readDictionary(QString::fromLocal8Bit(argv[++i]));
        } else {
            readSeeds(QString::fromLocal8Bit(arg), seeds);
        }
    }
    if (seeds.isEmpty()) {
        seeds.append(QByteArray());
    }
    std::snprintf(g_crashPath, sizeof(g_crashPath), "%s-crash",
                  QFileInfo(QString::fromLocal8Bit(argv[0])).fileName().toLocal8Bit().constData());
    for (int s : {SIGSEGV, SIGABRT, SIGBUS, SIGFPE, SIGILL}) {
        std::signal(s, onCrash);
    }
    // The crash handler needs a stack of its own when the stack itself overflowed.
    static char alternateStack[1 << 16];
    stack_t stack{};
    stack.ss_sp = alternateStack;
    stack.ss_size = sizeof(alternateStack);
    sigaltstack(&stack, nullptr);
    struct sigaction action {};
    action.sa_handler = onCrash;
    action.sa_flags = SA_ONSTACK;
    sigaction(SIGSEGV, &action, nullptr);

    QElapsedTimer timer;
    timer.start();
    for (const QByteArray& input : seeds) {
        run(input);
    }
    QList<QByteArray> pool = seeds;
    const qsizetype seedCount = pool.size();
    Mutator mutator(seed, dictionary, maxSize);
    for (long i = 0; i < runs; ++i) {
        const QByteArray input = mutator.mutate(pool[mutator.below(uint32_t(pool.size()))], pool);
        run(input);
        if (runs >= 10 && (i + 1) % (runs / 10) == 0) {
            std::fprintf(stderr, "fuzz driver: %ld of %ld mutations, %.1f s\n", i + 1, runs,
                         double(timer.elapsed()) / 1000.0);
        }
        // Keep a sample of what was made, so mutations build on each other.
        if (mutator.below(8) == 0) {
            if (pool.size() < seedCount + 256) {
                pool.append(input);
            } else {
                pool[seedCount + mutator.below(256)] = input;
            }
        }
    }
    std::printf(
        "fuzz driver: %lld seeds and %ld mutations in %.1f s, no crash; the slowest input (%lld bytes) "
        "took %.1f ms\n",
        static_cast<long long>(seedCount), runs, double(timer.elapsed()) / 1000.0,
        static_cast<long long>(g_slowest.size()), double(g_slowestNs) / 1e6);
    if (qEnvironmentVariableIsSet("PELORA_FUZZ_KEEP_SLOWEST")) {
        QFile slowest(
            QString::fromLocal8Bit(g_crashPath).replace(QLatin1String("-crash"), QLatin1String("-slowest")));
        if (slowest.open(QIODevice::WriteOnly)) {
            slowest.write(g_slowest);
        }
    }
    return 0;
}
