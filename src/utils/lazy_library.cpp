/*
 * Loads a shared library with dlopen on first demand and hands out its symbols. require() and
 * function() both go through ensureLoaded(), which stores either the handle or the failure text
 * under m_mutex, so later calls reuse that outcome instead of searching again.
 */
#include "utils/lazy_library.h"

#include <dlfcn.h>

#include <cstdio>
#include <cstdlib>
#include <stdexcept>

LazyLibrary& LazyLibrary::make(QStringList fileNames, QString what) {
    // Never deleted, see the class comment.
    return *new LazyLibrary(std::move(fileNames), std::move(what));
}

LazyLibrary::LazyLibrary(QStringList fileNames, QString what)
    : m_fileNames(std::move(fileNames))
    , m_what(std::move(what)) {}

bool LazyLibrary::ensureLoaded(QString* error) {
    QMutexLocker lock(&m_mutex);
    if (m_handle) {
        return true;
    }
    if (!m_failure) {
        QStringList tried;
        for (const QString& name : m_fileNames) {
            // Local: its symbols are found through this handle only, never instead of the stubs of the same
            // name. Never closed.
            if (void* handle = dlopen(name.toLocal8Bit().constData(), RTLD_NOW | RTLD_LOCAL)) {
                m_handle = handle;
                return true;
            }
            // Read before the next dlopen, which would replace the message. With two names that
            // both fail, the reasons end up joined as "first; second".
            const char* reason = dlerror();
            tried << (reason ? QString::fromLocal8Bit(reason) : name);
        }
        m_failure = QStringLiteral("%1 is not available: %2").arg(m_what, tried.join(QStringLiteral("; ")));
    }
    if (error) {
        *error = *m_failure;
    }
    return false;
}

void LazyLibrary::require() {
    QString error;
    if (!ensureLoaded(&error)) {
        throw std::runtime_error(error.toStdString());
    }
}

QString LazyLibrary::failure() const {
    QMutexLocker lock(&m_mutex);
    return m_failure.value_or(QString());
}

void* LazyLibrary::function(const char* name) {
    QString error;
    if (!ensureLoaded(&error)) {
        std::fprintf(stderr, "%s (needed for %s)\n", qPrintable(error), name);
        std::abort();
    }
    // ensureLoaded() has released the mutex by now; holding it across that call would deadlock, as
    // QMutex is not recursive. The handle stays valid in between because nothing resets it.
    QMutexLocker lock(&m_mutex);
    void* symbol = dlsym(m_handle, name);
    if (!symbol) {
        std::fprintf(stderr, "%s is not available: %s is missing\n", qPrintable(m_what), name);
        std::abort();
    }
    return symbol;
}

void LazyLibrary::setFileNames(const QStringList& fileNames) {
    QMutexLocker lock(&m_mutex);
    m_fileNames = fileNames;
    // Lets the next ensureLoaded() search again. Once a handle is set, new names change nothing.
    m_failure.reset();
}
