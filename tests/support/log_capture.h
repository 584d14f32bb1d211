#pragma once

#include <QMutex>
#include <QString>
#include <QStringList>

// Collects every debug line written while it lives, so tests can check what was logged.
class LogCapture {
public:
    LogCapture();
    ~LogCapture();

    QStringList lines() const;
    bool contains(const QString& fragment) const;
    void clear();

private:
    static void handler(QtMsgType type, const QMessageLogContext& context, const QString& message);

    QtMessageHandler m_previous;
    mutable QMutex m_mutex;
    QStringList m_lines;
};
