#pragma once

#include <QMutex>
#include <QString>
#include <QStringList>

#include <optional>

// A system C library the process loads the first time one of its functions runs, instead of at start: the
// executable does not link it, and a file of stubs defines each function the program calls under the
// library's own name, forwarding to the real one (PELORA_FORWARD_TO).
//
// Layers that use such a library ask `ensureLoaded()` at their entry and turn a failure into their own
// "... is not available" error; a stub that runs while the library is missing has no error to return and
// ends the process with the reason.
//
// An instance lives until the process ends and the library stays loaded: stubs also run while the process
// exits (a store closing its statements on its worker), after static objects are gone.
class LazyLibrary {
public:
    // `fileNames` are tried in order (sonames first); `what` names the library in errors ("SQLite").
    static LazyLibrary& make(QStringList fileNames, QString what);

    LazyLibrary(const LazyLibrary&) = delete;
    LazyLibrary& operator=(const LazyLibrary&) = delete;

    // Loads the library once; a failure is remembered and given again, with its reason, to every caller.
    bool ensureLoaded(QString* error = nullptr);
    // Loads the library when needed; throws std::runtime_error carrying failure() when it cannot, so an entry
    // that needs it fails like any other error of that call instead of a stub ending the process.
    void require();
    // "<what> is not available: <reason>", or empty while nothing failed.
    QString failure() const;

    // The library's function (or any symbol) `name`, loading the library when needed. Ends the process when
    // it cannot.
    void* function(const char* name);

    // Forgets an earlier failed attempt and tries `fileNames` next; for tests that stand in a missing
    // library.
    void setFileNames(const QStringList& fileNames);

private:
    LazyLibrary(QStringList fileNames, QString what);
    ~LazyLibrary() = default;

    mutable QMutex m_mutex;
    QStringList m_fileNames;
    QString m_what;
    void* m_handle = nullptr;
    std::optional<QString> m_failure;
};

// Inside a stub: calls the real function `name` of `library` (a LazyLibrary&) with the given arguments. The
// address is resolved once per function; the real library's header declares `name`, so the type is exact.
#define PELORA_FORWARD_TO(library, name)                                                                     \
    ([]() -> decltype(&::name) {                                                                             \
        static const auto real = reinterpret_cast<decltype(&::name)>((library).function(#name));             \
        return real;                                                                                         \
    }())
