/*
 * Hooks Qt's process-wide message handler for the lifetime of the object, stores message texts
 * under a mutex and passes them on to the handler installed before it.
 */
#include "support/log_capture.h"

namespace {
LogCapture* g_active = nullptr;
}

LogCapture::LogCapture() {
    g_active = this;
    m_previous = qInstallMessageHandler(&LogCapture::handler);
}

LogCapture::~LogCapture() {
    qInstallMessageHandler(m_previous);
    g_active = nullptr;
}

void LogCapture::handler(QtMsgType type, const QMessageLogContext& context, const QString& message) {
    if (LogCapture* self = g_active) {
        {
            // The lock ends before the earlier handler runs, so that handler may itself call
            // lines() or contains() without deadlocking on this non-recursive mutex.
            QMutexLocker lock(&self->m_mutex);
            self->m_lines << message;
        }
        if (self->m_previous) {
            self->m_previous(type, context, message);
        }
    }
}

QStringList LogCapture::lines() const {
    QMutexLocker lock(&m_mutex);
    return m_lines;
}

bool LogCapture::contains(const QString& fragment) const {
    QMutexLocker lock(&m_mutex);
    for (const QString& line : m_lines) {
        if (line.contains(fragment)) {
            return true;
        }
    }
    return false;
}

void LogCapture::clear() {
    QMutexLocker lock(&m_mutex);
    m_lines.clear();
}
