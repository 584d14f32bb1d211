#pragma once

#include <QDateTime>
#include <QLocale>
#include <QString>

// Formats dates with a pattern in the usual date-pattern letters ("HH:mm", "MM/dd", "E" for the
// abbreviated weekday, "EEEE" for the full one, "yyyy", "a" for AM/PM) for one locale.
class DateFormatter {
public:
    DateFormatter(const QString& pattern, const QLocale& locale);

    QString format(const QDateTime& time) const;
    QString format(const QDate& date) const;

    const QString& pattern() const { return m_pattern; }
    const QLocale& locale() const { return m_locale; }

private:
    QString m_pattern;
    QString m_qtFormat; // the pattern in QLocale's format letters
    QLocale m_locale;
};

// One process-wide set of date formatters, made on first request and kept for the whole run.
class DateFormatCache {
public:
    // The formatter for the pattern and, when given and not empty, the locale name ("zh", "en_US");
    // otherwise the default locale. Later requests with the same key get the same formatter.
    static const DateFormatter& get(const QString& pattern, const QString& locale = QString());
};
