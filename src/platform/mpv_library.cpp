/*
 * Loads libmpv at run time and hands out one table of its functions for the whole process. The
 * first get() tries the file names in order and keeps either the filled table or the failure text,
 * and later calls answer from that. One mutex guards the names, the library and both outcomes.
 */
#include "platform/mpv_library.h"

#include "utils/log.h"

#include <QLibrary>
#include <QMutex>

#include <memory>
#include <optional>
#include <string>

namespace {

struct LoadState {
    QMutex mutex;
    // Versioned first, so a machine without the development link still finds the runtime library.
    QStringList fileNames{QStringLiteral("libmpv.so.2"), QStringLiteral("libmpv.so.1"),
                          QStringLiteral("mpv")};
    std::unique_ptr<QLibrary> library;
    std::optional<MpvLibrary> api;
    // Kept so that later calls fail with the same text without searching again, until setFileNames
    // clears it.
    std::optional<std::string> failure;
};

LoadState& state() {
    static LoadState s;
    return s;
}

template <typename F> void resolve(QLibrary& library, F& slot, const char* name) {
    slot = reinterpret_cast<F>(library.resolve(name));
    if (!slot) {
        throw MediaLibraryUnavailable(std::string("libmpv is not available: ") + name + " is missing");
    }
}

MpvLibrary load(LoadState& s) {
    QStringList tried;
    for (const QString& name : s.fileNames) {
        auto library = std::make_unique<QLibrary>(name);
        if (!library->load()) {
            // Each failed name's reason is kept so that the final message can list them all.
            tried << library->errorString();
            continue;
        }
        MpvLibrary api{};
        // A missing function throws out of the loop, so later names are not tried once a library
        // has loaded.
        resolve(*library, api.create, "mpv_create");
        resolve(*library, api.initialize, "mpv_initialize");
        resolve(*library, api.setOptionString, "mpv_set_option_string");
        resolve(*library, api.terminateDestroy, "mpv_terminate_destroy");
        resolve(*library, api.setWakeupCallback, "mpv_set_wakeup_callback");
        resolve(*library, api.errorString, "mpv_error_string");
        resolve(*library, api.setProperty, "mpv_set_property");
        resolve(*library, api.setPropertyString, "mpv_set_property_string");
        resolve(*library, api.command, "mpv_command");
        resolve(*library, api.commandAsync, "mpv_command_async");
        resolve(*library, api.waitEvent, "mpv_wait_event");
        resolve(*library, api.observeProperty, "mpv_observe_property");
        // Never unloaded: players and libmpv's own threads may use it until the process ends.
        s.library = std::move(library);
        return api;
    }
    throw MediaLibraryUnavailable("libmpv is not available: " +
                                  tried.join(QStringLiteral("; ")).toStdString());
}

} // namespace

const MpvLibrary& MpvLibrary::get() {
    LoadState& s = state();
    // Held through the load, so threads that ask at the same time wait and share one result.
    QMutexLocker lock(&s.mutex);
    if (s.api) {
        return *s.api;
    }
    if (s.failure) {
        throw MediaLibraryUnavailable(*s.failure);
    }
    try {
        s.api = load(s);
        return *s.api;
    } catch (const MediaLibraryUnavailable& e) {
        s.failure = e.what();
        logDebug(QStringLiteral("[Sound]"), QString::fromUtf8(e.what()));
        throw;
    }
}

void MpvLibrary::setFileNames(const QStringList& names) {
    LoadState& s = state();
    QMutexLocker lock(&s.mutex);
    s.fileNames = names;
    s.failure.reset();
    // Once a library is loaded the table stays and new names have no effect, since callers of
    // get() hold references to it.
    if (!s.library) {
        s.api.reset();
    }
}
