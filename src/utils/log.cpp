#include "utils/log.h"

#include <QDebug>

void logDebug(const QString& tag, const QString& text) {
    qDebug().noquote() << tag + u' ' + text;
}

void logLine(const QString& line) {
    qDebug().noquote() << line;
}
