#include "utils/shown_text.h"

#include "utils/utf8_boundary.h"

namespace ShownText {

QString cut(QStringView text, qsizetype maxChars) {
    if (text.size() <= maxChars) {
        return text.toString();
    }
    qsizetype end = qMax<qsizetype>(0, maxChars);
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
    line.replace(QStringLiteral("\r\n"), QStringLiteral(" "));
    line.replace(u'\n', u' ');
    line.replace(u'\r', u' ');
    return line;
}

} // namespace ShownText
