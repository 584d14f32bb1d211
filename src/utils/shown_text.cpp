#include "utils/shown_text.h"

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
