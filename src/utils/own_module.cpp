/*
 * Loads a shared module on the first lookup and resolves its entry points by name. One mutex
 * guards the path, the library and the remembered failure, and stays held through the load, so
 * threads asking together cause one attempt. After a failure each lookup gets the same reason back
 * until setPath clears it.
 */
#include "utils/own_module.h"

#include "utils/log.h"

#include <QCoreApplication>
#include <QDir>
#include <QLibrary>

OwnModule::OwnModule(QString envVariable, QString fileName, std::string what, QString logTag, LogArea logArea)
    : m_envVariable(std::move(envVariable))
    , m_fileName(std::move(fileName))
    , m_what(std::move(what))
    , m_logTag(std::move(logTag))
    , m_logArea(logArea) {}

// QLibrary's destructor leaves the library loaded, as intended here.
OwnModule::~OwnModule() = default;

// Takes no lock, since callers already hold the non-recursive mutex; it reads only fields set in
// the constructor.
QString OwnModule::defaultPath() const {
    const QString fromEnv = qEnvironmentVariable(m_envVariable.toLatin1().constData());
    if (!fromEnv.isEmpty()) {
        return fromEnv;
    }
    const QString dir =
        QCoreApplication::instance() ? QCoreApplication::applicationDirPath() : QDir::currentPath();
    return QDir(dir).filePath(m_fileName);
}

void OwnModule::setPath(const QString& path) {
    QMutexLocker lock(&m_mutex);
    m_path = path;
    m_failure.reset();
    // Drops the handle but does not unload the module, so entry points resolved earlier stay
    // valid.
    m_library.reset();
}

QString OwnModule::path() const {
    QMutexLocker lock(&m_mutex);
    return m_path.isEmpty() ? defaultPath() : m_path;
}

QString OwnModule::failure() const {
    QMutexLocker lock(&m_mutex);
    return m_failure ? QString::fromStdString(*m_failure) : QString();
}

void* OwnModule::resolveRaw(const char* name, std::string& failure) {
    QMutexLocker lock(&m_mutex);
    if (m_failure) {
        failure = *m_failure;
        return nullptr;
    }
    if (!m_library) {
        auto library = std::make_unique<QLibrary>(m_path.isEmpty() ? defaultPath() : m_path);
        if (!library->load()) {
            m_failure = m_what + " is not available: " + library->errorString().toStdString();
            logDebug(m_logTag, QString::fromStdString(*m_failure), m_logArea);
            failure = *m_failure;
            return nullptr;
        }
        // Stored only once loaded, so a non-null `m_library` can be resolved from directly.
        m_library = std::move(library);
    }
    void* symbol = reinterpret_cast<void*>(m_library->resolve(name));
    if (!symbol) {
        // A missing entry point counts as a failure of the whole module: later lookups of other
        // names fail too.
        m_failure = m_what + " is not available: the entry point " + name + " is missing";
        logDebug(m_logTag, QString::fromStdString(*m_failure), m_logArea);
        failure = *m_failure;
    }
    return symbol;
}
