#pragma once

#include <mpv/client.h>

#include <QStringList>

#include <stdexcept>

// Thrown when a media library that is loaded on first use is missing or lacks an entry point.
class MediaLibraryUnavailable : public std::runtime_error {
public:
    using std::runtime_error::runtime_error;
};

// libmpv's entry points, resolved from the shared library the first time a sound is needed: the process
// does not load libmpv (and its decoders and toolkit libraries) at start. Only the declarations of its
// header are used here; nothing calls libmpv directly.
struct MpvLibrary {
    decltype(&mpv_create) create;
    decltype(&mpv_initialize) initialize;
    decltype(&mpv_set_option_string) setOptionString;
    decltype(&mpv_terminate_destroy) terminateDestroy;
    decltype(&mpv_set_wakeup_callback) setWakeupCallback;
    decltype(&mpv_error_string) errorString;
    decltype(&mpv_set_property) setProperty;
    decltype(&mpv_set_property_string) setPropertyString;
    decltype(&mpv_command) command;
    decltype(&mpv_command_async) commandAsync;
    decltype(&mpv_wait_event) waitEvent;
    decltype(&mpv_observe_property) observeProperty;

    // The entry points, loaded on the first call. Throws MediaLibraryUnavailable ("libmpv is not available:
    // ...") when the library or an entry point is missing; the failure is remembered.
    static const MpvLibrary& get();

    // The file names tried, in order (tests point this at a missing file). Forgets an earlier attempt.
    static void setFileNames(const QStringList& names);
};
