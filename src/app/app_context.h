#pragma once

class ChatStore;
class MediaCacheService;
class SignalRProvider;

// The three observable objects the root view provides, handed to every screen at construction. They live
// as long as the root view; settings changes restyle the app without replacing them.
struct AppContext {
    SignalRProvider* signalR = nullptr;
    // Not built yet: both stay null until the chat store and the media cache exist.
    ChatStore* chatStore = nullptr;
    MediaCacheService* mediaCache = nullptr;
};
