#include "platform/code_highlight_library.h"

#include "utils/log.h"

#include <QCoreApplication>
#include <QDir>
#include <QLibrary>
#include <QMutex>

#include <memory>
#include <string>

namespace {

using HighlightFn = int (*)(const char*, const char*, unsigned long, char**);
using FreeFn = void (*)(char*);

struct LoadState {
    QMutex mutex;
    QString path;
    std::unique_ptr<QLibrary> library;
    HighlightFn highlight = nullptr;
    FreeFn release = nullptr;
    std::optional<std::string> failure;
};

LoadState& state() {
    static LoadState s;
    return s;
}

QString defaultPath() {
    const QString fromEnv = qEnvironmentVariable("PELORA_CODE_HIGHLIGHT_MODULE");
    if (!fromEnv.isEmpty()) {
        return fromEnv;
    }
    const QString dir = QCoreApplication::instance() ? QCoreApplication::applicationDirPath() : QDir::currentPath();
    return QDir(dir).filePath(QStringLiteral("libpelora_code_highlight.so"));
}

// Resolves the entry points once; the failure is remembered so a missing module costs one attempt.
void ensureLoaded(LoadState& s) {
    if (s.highlight) {
        return;
    }
    if (s.failure) {
        throw CodeHighlightLibrary::Unavailable(*s.failure);
    }
    auto library = std::make_unique<QLibrary>(s.path.isEmpty() ? defaultPath() : s.path);
    std::string failure;
    if (!library->load()) {
        failure = "code highlighting is not available: " + library->errorString().toStdString();
    } else {
        s.highlight = reinterpret_cast<HighlightFn>(library->resolve("pelora_code_highlight"));
        s.release = reinterpret_cast<FreeFn>(library->resolve("pelora_code_highlight_free"));
        if (!s.highlight || !s.release) {
            s.highlight = nullptr;
            failure = "code highlighting is not available: an entry point is missing";
        }
    }
    if (!failure.empty()) {
        s.failure = failure;
        logDebug(QStringLiteral("[Markdown]"), QString::fromStdString(failure));
        throw CodeHighlightLibrary::Unavailable(failure);
    }
    // Never unloaded: cached language definitions live in it until the process ends.
    s.library = std::move(library);
}

} // namespace

void CodeHighlightLibrary::setModulePath(const QString& path) {
    LoadState& s = state();
    QMutexLocker lock(&s.mutex);
    s.path = path;
    s.failure.reset();
    s.highlight = nullptr;
    s.release = nullptr;
}

QString CodeHighlightLibrary::modulePath() {
    LoadState& s = state();
    QMutexLocker lock(&s.mutex);
    return s.path.isEmpty() ? defaultPath() : s.path;
}

std::optional<QList<CodeHighlightLibrary::Span>> CodeHighlightLibrary::highlight(const QString& language,
                                                                                  const QString& code) {
    LoadState& s = state();
    HighlightFn highlightFn = nullptr;
    FreeFn releaseFn = nullptr;
    {
        QMutexLocker lock(&s.mutex);
        ensureLoaded(s);
        highlightFn = s.highlight;
        releaseFn = s.release;
    }
    const QByteArray lang = language.toUtf8();
    const QByteArray utf8 = code.toUtf8();
    char* out = nullptr;
    const int rc = highlightFn(lang.constData(), utf8.constData(), static_cast<unsigned long>(utf8.size()), &out);
    const QByteArray result(out ? out : "");
    if (out) {
        releaseFn(out);
    }
    if (rc == 1) {
        return std::nullopt;
    }
    if (rc != 0) {
        throw std::runtime_error("code highlighting failed: " + result.toStdString());
    }
    // Byte offsets of the UTF-8 text to UTF-16 positions.
    QList<int> position(utf8.size() + 1);
    int units = 0;
    for (qsizetype i = 0; i < utf8.size(); ++i) {
        position[i] = units;
        const unsigned char c = static_cast<unsigned char>(utf8[i]);
        if ((c & 0xC0) != 0x80) {
            units += c >= 0xF0 ? 2 : 1;
        }
    }
    position[utf8.size()] = units;
    QList<Span> spans;
    for (const QByteArray& line : result.split('\n')) {
        const QList<QByteArray> parts = line.split(' ');
        if (parts.size() != 3) {
            continue;
        }
        const qsizetype start = parts[0].toLongLong();
        const qsizetype end = start + parts[1].toLongLong();
        if (start < 0 || end > utf8.size() || parts[2] == "normal") {
            continue;
        }
        spans.append(Span{position[start], position[end] - position[start], QString::fromLatin1(parts[2])});
    }
    return spans;
}
