#pragma once

#include <QString>

// An English count with its noun: "1 view", "2 views", "0 views". Chinese counters take no plural, so the
// callers pass their Chinese text unchanged.
inline QString countedNoun(qint64 count, const QString& singular, const QString& plural) {
    return QString::number(count) + QLatin1Char(' ') + (count == 1 || count == -1 ? singular : plural);
}
