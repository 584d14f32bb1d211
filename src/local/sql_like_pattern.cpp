/*
 * Puts a backslash before special characters, then adds one unescaped wildcard: "a_b" becomes
 * "a\_b%".
 */
#include "local/sql_like_pattern.h"

QString likePrefixPattern(const QString& prefix) {
    QString out;
    out.reserve(prefix.size() + 2);
    for (const QChar c : prefix) {
        if (c == u'\\' || c == u'%' || c == u'_') {
            out += u'\\';
        }
        out += c;
    }
    out += u'%';
    return out;
}
