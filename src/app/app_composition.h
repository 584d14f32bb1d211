#pragma once

#include "state/chat_store.h"

struct AppContext;
class LiveImService;
class Router;

// The composition root's wiring: the lower layers take their collaborators and callbacks from here instead of
// reaching up for them.
namespace AppComposition {

// The chat store's real collaborators: the REST repositories, the hub, the call controllers, the message
// sounds, the notices and the forced sign-out.
ChatStore::Services chatStoreServices();

// Hands the layers below the repositories the REST requests they make: the hub address, the room tokens
// and the upload control calls. Before anything may ask; repeating it is harmless.
void installRestPorts();
// `im`'s messaging client: a WebSocket to the service's "/im".
void installLiveIm(LiveImService& im);

// The sign-out forgets the wealth levels of `context` and logs its live rooms' messaging out; services the
// context's owner has destroyed by then are skipped.
void installLiveSignOut(const AppContext& context);

// Points the REST client's "session lost" reactions at the one sign-out sequence and the one trip to the
// sign-in page, and shows the services' notices as toasts. Once per process; later calls do nothing.
void installSessionServices();

// The media engine draws its canvases into RtcCanvasView widgets. Once per process.
void installMediaEngine();

// Hands the window to the services below it: the router for navigation, and the media cache the sign-out
// erases.
void installWindow(const AppContext& context, Router* router);

// The call controller's ringtone, call screen (over the router's window) and permission explanations.
void installCallHost(Router* router);

// The group voice controller's screen (over the router's window), its permission explanation, and the
// application lifecycle it follows.
void installGroupVoiceHost(Router* router);

} // namespace AppComposition
