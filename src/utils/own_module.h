#pragma once

#include "utils/log_area.h"

#include <QMutex>
#include <QString>

#include <memory>
#include <optional>
#include <string>

class QLibrary;

// One of our own shared modules (built beside the executable, holding a heavy library) loaded the first
// time it is needed. The path comes from an environment variable, else the file beside the executable;
// tests point it elsewhere. A failed load is remembered, so a missing module costs one attempt.
class OwnModule {
public:
    // `what` starts the error ("code highlighting", "EXIF reading"); `logTag` and `logArea` are where the
    // failure is logged (by default the area of the file that owns the module).
    OwnModule(QString envVariable, QString fileName, std::string what, QString logTag,
              LogArea logArea = kFileLogArea);
    ~OwnModule();

    // The module's entry point `name`, loading the module when needed. Throws `Error` (a type with a
    // std::string constructor) carrying "<what> is not available: <reason>" when the module or the entry
    // point is missing. Safe on any thread.
    template <typename Fn, typename Error> Fn resolve(const char* name) {
        std::string failure;
        void* symbol = resolveRaw(name, failure);
        if (!symbol) {
            throw Error(failure);
        }
        return reinterpret_cast<Fn>(symbol);
    }

    // The entry point `name`, or nullptr when it or the module is missing (the reason in failure()).
    template <typename Fn> Fn tryResolve(const char* name) {
        std::string failure;
        return reinterpret_cast<Fn>(resolveRaw(name, failure));
    }
    // Why the last load or lookup failed; empty when none has.
    QString failure() const;

    // Forgets an earlier attempt and loads from `path` next (empty: the default place).
    void setPath(const QString& path);
    QString path() const;

private:
    void* resolveRaw(const char* name, std::string& failure);
    QString defaultPath() const;

    mutable QMutex m_mutex;
    QString m_envVariable;
    QString m_fileName;
    std::string m_what;
    QString m_logTag;
    LogArea m_logArea;
    QString m_path;
    // Never unloaded (QLibrary's destructor does not unload): what the module caches lives until the
    // process ends.
    std::unique_ptr<QLibrary> m_library;
    std::optional<std::string> m_failure;
};
