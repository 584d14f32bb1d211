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

} // namespace ShownText
