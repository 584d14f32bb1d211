#pragma once

class ChatStore;
class LiveImService;
class LiveWealthRegistry;
class MediaCacheService;
class SignalRProvider;
class SvgaMovieStore;

// The observable objects the root view provides, handed to every screen at construction. They live
// as long as the root view; settings changes restyle the app without replacing them.
struct AppContext {
    SignalRProvider* signalR = nullptr;
    // The process's one chat store (the sign-out sequence resets that same one).
    ChatStore* chatStore = nullptr;
    // Bound to no user until the welcome screen or a sign-in opens the user's local data.
    MediaCacheService* mediaCache = nullptr;
    // The decoded gift movies, kept across rooms within the memory budget.
    SvgaMovieStore* svgaMovies = nullptr;
    // The live rooms' messaging connection, logged in by the first room a user opens.
    LiveImService* liveIm = nullptr;
    // The wealth levels the service configures, cleared by the sign-out.
    LiveWealthRegistry* liveWealth = nullptr;
};
