#pragma once

#include <optional>

struct xcb_connection_t;

// Whether the window system can show what a window leaves see-through. An X11 display without a compositing
// manager cannot: it draws an alpha window opaque anyway, and mapping one costs the server an extra copy of
// the window that delays its first frame. Elsewhere (Wayland, Windows, macOS) windows are always composited.
bool windowSystemShowsTranslucency();

// Whether a compositing manager holds the display's selection for `screen` (the X11 convention); nothing when
// libxcb cannot be loaded.
std::optional<bool> x11CompositingManagerRunning(xcb_connection_t* connection, int screen);
