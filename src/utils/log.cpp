/*
 * Maps each LogArea to a Qt logging category and writes debug lines through it. Both writers pick
 * their category with logCategory(), so Qt's logging rules decide per area what is printed.
 */
#include "utils/log.h"

#include <QLoggingCategory>

namespace {

Q_LOGGING_CATEGORY(lcNet, "pelora.net")
Q_LOGGING_CATEGORY(lcHub, "pelora.hub")
Q_LOGGING_CATEGORY(lcDb, "pelora.db")
Q_LOGGING_CATEGORY(lcUi, "pelora.ui")
Q_LOGGING_CATEGORY(lcMedia, "pelora.media")
Q_LOGGING_CATEGORY(lcRtc, "pelora.rtc")

} // namespace

const QLoggingCategory& logCategory(LogArea area) {
    switch (area) {
    case LogArea::net:
        return lcNet();
    case LogArea::hub:
        return lcHub();
    case LogArea::db:
        return lcDb();
    case LogArea::ui:
        return lcUi();
    case LogArea::media:
        return lcMedia();
    case LogArea::rtc:
        return lcRtc();
    }
    // Reached only by a value outside the enumerators.
    return lcUi();
}

void logDebug(const QString& tag, const QString& text, LogArea area) {
    // Without noquote(), QDebug would put the QString in quotes and escape it.
    qCDebug(logCategory(area)).noquote() << tag + u' ' + text;
}

void logLine(const QString& line, LogArea area) {
    qCDebug(logCategory(area)).noquote() << line;
}
