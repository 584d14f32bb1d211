/*
 * Shortens text to a length a label can lay out and neutralises its Unicode direction controls.
 * cutUtf8() and oneLine() build on cut(), which adds the ellipsis, and cutLines() falls back to
 * it; isolatedLines() applies isolated() line by line. The functions keep no state between calls,
 * and character limits count UTF-16 units.
 */
#include "utils/shown_text.h"

#include "utils/utf8_boundary.h"

namespace ShownText {

QString cut(QStringView text, qsizetype maxChars) {
    if (text.size() <= maxChars) {
        return text.toString();
    }
    qsizetype end = qMax<qsizetype>(0, maxChars);
    // An emoji outside the basic plane is two units: cutting "a" plus such an emoji at 2 would
    // keep half of it, so `end` drops to 1 and the result is "a…". The ellipsis comes on top of
    // `maxChars`.
    if (end > 0 && text.at(end - 1).isHighSurrogate()) {
        --end;
    }
    return text.left(end).toString() + QChar(0x2026);
}

QString cutUtf8(std::string_view utf8, qsizetype maxChars) {
    // A UTF-16 unit takes at most three bytes (a four-byte character is two units), so a longer text has
    // more than `maxChars` + 1 units within its first 3 * (`maxChars` + 1) bytes, and cut() still ends it.
    const std::size_t room = std::size_t(qMax<qsizetype>(0, maxChars) + 1) * 3;
    const std::size_t head = Utf8::headLength(utf8, room);
    return cut(QString::fromUtf8(utf8.data(), qsizetype(head)), maxChars);
}

QString cutLines(QStringView text, qsizetype maxChars, qsizetype maxLines) {
    qsizetype breaks = 0;
    const qsizetype scan = qMin(text.size(), maxChars);
    for (qsizetype i = 0; i < scan; ++i) {
        // With `maxLines` 2, "a\nb \nc" stops at its second break and gives "a\nb…". A `maxLines`
        // of 0 matches no count, which leaves just the character limit.
        if (text.at(i) == u'\n' && ++breaks == maxLines) {
            QStringView kept = text.left(i);
            while (!kept.isEmpty() && kept.back().isSpace()) {
                kept.chop(1);
            }
            return kept.toString() + QChar(0x2026);
        }
    }
    return cut(text, maxChars);
}

QString oneLine(QStringView text, qsizetype maxChars) {
    QString line = cut(text, maxChars);
    // The pair goes first, or one "\r\n" would become two spaces.
    line.replace(QStringLiteral("\r\n"), QStringLiteral(" "));
    line.replace(u'\n', u' ');
    line.replace(u'\r', u' ');
    return line;
}

namespace {

constexpr char16_t kFirstStrongIsolate = 0x2068;
constexpr char16_t kPopDirectionalIsolate = 0x2069;

bool opensIsolate(char16_t c) {
    return c >= 0x2066 && c <= 0x2068;
}

// The short name of a directional control, or none for any other character.
const char* directionMarkName(char16_t c) {
    switch (c) {
    case 0x061C: return "ALM";
    case 0x200E: return "LRM";
    case 0x200F: return "RLM";
    case 0x202A: return "LRE";
    case 0x202B: return "RLE";
    case 0x202C: return "PDF";
    case 0x202D: return "LRO";
    case 0x202E: return "RLO";
    case 0x2066: return "LRI";
    case 0x2067: return "RLI";
    case 0x2068: return "FSI";
    case 0x2069: return "PDI";
    default: return nullptr;
    }
}

} // namespace

QString isolated(QStringView text) {
    QString out;
    out.reserve(text.size() + 2);
    out.append(QChar(kFirstStrongIsolate));
    int open = 0;
    for (const QChar ch : text) {
        const char16_t c = ch.unicode();
        if (opensIsolate(c)) {
            ++open;
        } else if (c == kPopDirectionalIsolate) {
            if (open == 0) {
                continue;
            }
            --open;
        }
        out.append(ch);
    }
    // One mark for the outer isolate and one for each still open: a text with a lone RLI ends in
    // two. Embeddings and overrides need no count, since by the Unicode rules a closing isolate
    // mark also ends those opened inside it.
    out.append(QString(open + 1, QChar(kPopDirectionalIsolate)));
    return out;
}

QString isolatedLines(QStringView text) {
    QString out;
    out.reserve(text.size() + 8);
    qsizetype start = 0;
    // With `<=`, a final line break is followed by an empty isolated line, and an empty text
    // yields one empty isolate.
    while (start <= text.size()) {
        qsizetype end = text.indexOf(u'\n', start);
        if (end < 0) {
            end = text.size();
        }
        out.append(isolated(text.sliced(start, end - start)));
        if (end < text.size()) {
            out.append(u'\n');
        }
        start = end + 1;
    }
    return out;
}

QString withVisibleDirectionMarks(QStringView text) {
    QString out;
    out.reserve(text.size());
    for (const QChar ch : text) {
        if (const char* name = directionMarkName(ch.unicode())) {
            out.append(u'[').append(QLatin1String(name)).append(u']');
        } else {
            out.append(ch);
        }
    }
    return out;
}

} // namespace ShownText
