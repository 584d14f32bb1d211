#pragma once

class ChatStore;
class MediaCacheService;
class SignalRProvider;
class SvgaMovieStore;

// The three observable objects the root view provides, handed to every screen at construction. They live
// as long as the root view; settings changes restyle the app without replacing them.
struct AppContext {
    SignalRProvider* signalR = nullptr;
    // The process's one chat store (the sign-out sequence resets that same one).
    ChatStore* chatStore = nullptr;
    // Bound to no user until the welcome screen or a sign-in opens the user's local data.
    MediaCacheService* mediaCache = nullptr;
    // The decoded gift movies, kept across rooms within the memory budget.
    SvgaMovieStore* svgaMovies = nullptr;
};
