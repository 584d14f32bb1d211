/*
 * Turns a prefix and an id into a path, or into none when either fails its check. Text ids are
 * parsed to a number first and then take the numeric route.
 */
#include "utils/rest_path.h"

#include <limits>

bool RestPath::isFixedPrefix(QStringView prefix) {
    if (prefix.size() < 2 || !prefix.startsWith(u'/') || !prefix.endsWith(u'/')) {
        return false;
    }
    QChar previous;
    for (const QChar c : prefix) {
        const bool allowed = (c >= u'a' && c <= u'z') || (c >= u'A' && c <= u'Z') ||
                             (c >= u'0' && c <= u'9') || c == u'-' || c == u'_' || c == u'/';
        // `previous` starts as a null character, so the first slash passes.
        if (!allowed || (c == u'/' && previous == u'/')) {
            return false;
        }
        previous = c;
    }
    return true;
}

std::optional<qint64> RestPath::parseId(QStringView idText, IdRule rule) {
    // The largest qint64 has 19 digits; a lone "0" passes here and is left to the rule below.
    if (idText.isEmpty() || idText.size() > 19 || (idText.size() > 1 && idText.front() == u'0')) {
        return std::nullopt;
    }
    qint64 value = 0;
    for (const QChar c : idText) {
        if (c < u'0' || c > u'9') {
            return std::nullopt;
        }
        const int digit = c.unicode() - u'0';
        // Checked before multiplying, so the value cannot overflow: with 922337203685477580 so
        // far, a 7 still fits and an 8 is refused.
        if (value > (std::numeric_limits<qint64>::max() - digit) / 10) {
            return std::nullopt;
        }
        value = value * 10 + digit;
    }
    if (value < 0 || (value == 0 && rule == IdRule::positive)) {
        return std::nullopt;
    }
    return value;
}

std::optional<QString> RestPath::withId(QStringView prefix, qint64 id, IdRule rule) {
    if (!isFixedPrefix(prefix) || id < 0 || (id == 0 && rule == IdRule::positive)) {
        return std::nullopt;
    }
    return prefix.toString() + QString::number(id);
}

std::optional<QString> RestPath::withId(QStringView prefix, QStringView idText, IdRule rule) {
    const std::optional<qint64> id = parseId(idText, rule);
    return id ? withId(prefix, *id, rule) : std::nullopt;
}
