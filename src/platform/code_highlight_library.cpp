/*
 * Highlights code through two C functions of a loaded module and turns the text reply into spans.
 * The reply has one range per line, as start, length and element name, counted in UTF-8 bytes. A
 * table built from the same bytes translates these offsets to the UTF-16 positions that QString
 * uses.
 */
#include "platform/code_highlight_library.h"

#include "utils/own_module.h"

#include <string>

namespace {

using HighlightFn = int (*)(const char*, const char*, unsigned long, char**);
using FreeFn = void (*)(char*);

OwnModule& module() {
    static OwnModule m(QStringLiteral("PELORA_CODE_HIGHLIGHT_MODULE"),
                       QStringLiteral("libpelora_code_highlight.so"), "code highlighting",
                       QStringLiteral("[Markdown]"), LogArea::ui);
    return m;
}

} // namespace

void CodeHighlightLibrary::setModulePath(const QString& path) {
    module().setPath(path);
}

QString CodeHighlightLibrary::modulePath() {
    return module().path();
}

std::optional<QList<CodeHighlightLibrary::Span>> CodeHighlightLibrary::highlight(const QString& language,
                                                                                  const QString& code) {
    // Both functions are resolved before the call, so a failure to find the release function
    // throws while there is no buffer to free yet.
    const auto highlightFn = module().resolve<HighlightFn, Unavailable>("pelora_code_highlight");
    const auto releaseFn = module().resolve<FreeFn, Unavailable>("pelora_code_highlight_free");
    const QByteArray lang = language.toUtf8();
    const QByteArray utf8 = code.toUtf8();
    char* out = nullptr;
    const int rc = highlightFn(lang.constData(), utf8.constData(), static_cast<unsigned long>(utf8.size()), &out);
    // The reply is copied so that the module's buffer can go back to the module's own release
    // function before any of the exits below.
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
    // Continuation bytes add nothing and a four-byte character adds two units, its surrogate pair.
    // For "aéb" the bytes 0 to 3 map to 0, 1, 2, 2 and the end entry is 3, so "b" at byte 3 is
    // found at position 2.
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
        // This also skips the empty piece that split gives after a final line break.
        if (parts.size() != 3) {
            continue;
        }
        const qsizetype start = parts[0].toLongLong();
        const qsizetype end = start + parts[1].toLongLong();
        // An end equal to the byte count is valid, because the table has one extra entry for it.
        // Ranges named "normal" are left out of the result.
        if (start < 0 || end > utf8.size() || parts[2] == "normal") {
            continue;
        }
        spans.append(Span{position[start], position[end] - position[start], QString::fromLatin1(parts[2])});
    }
    return spans;
}
