#pragma once

#include <QtGlobal>

class QWidget;
class Router;

// Opens the direct chat with a user: on a window at least 600 wide inside the chat tab's shell
// ("/chat/<id>"), narrower as a full-window page ("/direct-chat/<id>"). An id of 0 or less does nothing.
// `context` is any widget of the window the chat opens in; the router is the app's one router.
void openDirectChat(const QWidget* context, qint64 peerUserId);

// The same on a given router and window width.
void openDirectChat(Router* router, double windowWidth, qint64 peerUserId);
