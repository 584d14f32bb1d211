#include "utils/lazy_library.h"

#include <QLibrary>

#include <cstdio>
#include <cstdlib>

LazyLibrary::LazyLibrary(QStringList fileNames, QString what)
    : m_fileNames(std::move(fileNames))
    , m_what(std::move(what)) {}

LazyLibrary::~LazyLibrary() = default;

bool LazyLibrary::ensureLoaded(QString* error) {
    QMutexLocker lock(&m_mutex);
    if (m_library) {
        return true;
    }
    if (!m_failure) {
        QStringList tried;
        for (const QString& name : m_fileNames) {
            auto library = std::make_unique<QLibrary>(name);
            if (library->load()) {
                m_library = std::move(library);
                return true;
            }
            tried << library->errorString();
        }
        m_failure = QStringLiteral("%1 is not available: %2").arg(m_what, tried.join(QStringLiteral("; ")));
    }
    if (error) {
        *error = *m_failure;
    }
    return false;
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
    QMutexLocker lock(&m_mutex);
    // Looked up in the library itself: the stub of the same name in this program must not be found.
    void* symbol = reinterpret_cast<void*>(m_library->resolve(name));
    if (!symbol) {
        std::fprintf(stderr, "%s is not available: %s is missing\n", qPrintable(m_what), name);
        std::abort();
    }
    return symbol;
}

void LazyLibrary::setFileNames(const QStringList& fileNames) {
    QMutexLocker lock(&m_mutex);
    m_fileNames = fileNames;
    m_failure.reset();
}
