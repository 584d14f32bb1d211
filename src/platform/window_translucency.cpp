#include "platform/window_translucency.h"

#include "utils/lazy_library.h"

#include <QByteArray>
#include <QGuiApplication>

#include <xcb/xcb.h>

#include <cstdlib>
#include <memory>

namespace {

// Already in the process whenever Qt runs on X11; resolved at run time so other platforms never need it.
LazyLibrary& xcbLibrary() {
    static LazyLibrary& library = LazyLibrary::make({QStringLiteral("libxcb.so.1")}, QStringLiteral("xcb"));
    return library;
}

template <typename Function>
Function* xcbFunction(const char* name) {
    return reinterpret_cast<Function*>(xcbLibrary().function(name));
}

struct FreeReply {
    void operator()(void* reply) const { std::free(reply); }
};

template <typename Reply>
using ReplyPtr = std::unique_ptr<Reply, FreeReply>;

// The screen part of the display name ("host:0.1" is screen 1), as Xlib and xcb read it.
int defaultScreenNumber() {
    const QByteArray display = qgetenv("DISPLAY");
    const qsizetype colon = display.lastIndexOf(':');
    const qsizetype dot = display.indexOf('.', colon + 1);
    if (colon < 0 || dot < 0) {
        return 0;
    }
    bool ok = false;
    const int screen = display.mid(dot + 1).toInt(&ok);
    return ok ? screen : 0;
}

} // namespace

std::optional<bool> x11CompositingManagerRunning(xcb_connection_t* connection, int screen) {
    if (!xcbLibrary().ensureLoaded()) {
        return std::nullopt;
    }
    static auto* internAtom = xcbFunction<decltype(xcb_intern_atom)>("xcb_intern_atom");
    static auto* internAtomReply = xcbFunction<decltype(xcb_intern_atom_reply)>("xcb_intern_atom_reply");
    static auto* getSelectionOwner = xcbFunction<decltype(xcb_get_selection_owner)>("xcb_get_selection_owner");
    static auto* getSelectionOwnerReply =
        xcbFunction<decltype(xcb_get_selection_owner_reply)>("xcb_get_selection_owner_reply");

    const QByteArray name = "_NET_WM_CM_S" + QByteArray::number(screen);
    // Only if it exists: a display where no manager ever ran has no such atom, and none needs making.
    const ReplyPtr<xcb_intern_atom_reply_t> atom(internAtomReply(
        connection, internAtom(connection, 1, static_cast<uint16_t>(name.size()), name.constData()), nullptr));
    if (!atom || atom->atom == XCB_ATOM_NONE) {
        return false;
    }
    const ReplyPtr<xcb_get_selection_owner_reply_t> owner(
        getSelectionOwnerReply(connection, getSelectionOwner(connection, atom->atom), nullptr));
    return owner && owner->owner != XCB_NONE;
}

bool windowSystemShowsTranslucency() {
    const auto* x11 = qGuiApp ? qGuiApp->nativeInterface<QNativeInterface::QX11Application>() : nullptr;
    if (!x11 || !x11->connection()) {
        return true;
    }
    // Without the library the answer is unknown; an alpha window is right in either case, only slower.
    return x11CompositingManagerRunning(x11->connection(), defaultScreenNumber()).value_or(true);
}
