/*
 * Turns dates into text with patterns that are translated to QLocale's format letters once, when a
 * formatter is built. Finished formatters sit in a process-wide hash behind a mutex, keyed by
 * pattern and locale name. A caller uses the returned reference after the lock is gone, which
 * works because the hash holds pointers, so growing it does not move a formatter.
 */
#include "utils/date_format_cache.h"

#include <QHash>
#include <QMutex>

#include <memory>

namespace {

// Date-pattern letters to QLocale's: the weekday ("E"), the day period ("a") and years differ; the
// letters for day, month, hour, minute and second are the same. Quoted text passes through.
QString toQtFormat(const QString& pattern) {
    QString out;
    const qsizetype n = pattern.size();
    for (qsizetype i = 0; i < n;) {
        const QChar c = pattern.at(i);
        if (c == u'\'') {
            const qsizetype end = pattern.indexOf(u'\'', i + 1);
            // Without a closing quote the rest of the pattern is copied unchanged and the loop
            // ends.
            const qsizetype stop = end < 0 ? n : end + 1;
            out += pattern.mid(i, stop - i);
            i = stop;
            continue;
        }
        // The length of a run of equal letters picks the form: "EEEE, MM/dd" becomes "dddd,
        // MM/dd", and "h:mm a" becomes "h:mm AP".
        qsizetype run = 1;
        while (i + run < n && pattern.at(i + run) == c) {
            ++run;
        }
        if (c == u'E') {
            out += run >= 4 ? QStringLiteral("dddd") : QStringLiteral("ddd");
        } else if (c == u'a') {
            out += QStringLiteral("AP");
        } else if (c == u'y') {
            out += run == 2 ? QStringLiteral("yy") : QStringLiteral("yyyy");
        } else {
            out += pattern.mid(i, run);
        }
        i += run;
    }
    return out;
}

struct Cache {
    QMutex mutex;
    QHash<QString, std::shared_ptr<const DateFormatter>> formatters;
};

Cache& cache() {
    static Cache instance;
    return instance;
}

} // namespace

DateFormatter::DateFormatter(const QString& pattern, const QLocale& locale)
    : m_pattern(pattern)
    , m_qtFormat(toQtFormat(pattern))
    , m_locale(locale) {}

QString DateFormatter::format(const QDateTime& time) const {
    return m_locale.toString(time, m_qtFormat);
}

QString DateFormatter::format(const QDate& date) const {
    return m_locale.toString(date, m_qtFormat);
}

const DateFormatter& DateFormatCache::get(const QString& pattern, const QString& locale) {
    const bool hasLocale = !locale.isEmpty();
    const QString key = hasLocale ? pattern + u'|' + locale : pattern;
    Cache& c = cache();
    // Held over both lookup and insert: a second insert of the same key would replace the entry
    // and destroy a formatter that another thread already refers to.
    QMutexLocker lock(&c.mutex);
    auto it = c.formatters.find(key);
    if (it == c.formatters.end()) {
        it = c.formatters.insert(
            key, std::make_shared<const DateFormatter>(pattern, hasLocale ? QLocale(locale) : QLocale()));
    }
    // Entries are never removed, so the formatter outlives every caller.
    return **it;
}
