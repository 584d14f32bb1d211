#pragma once

#include <QtGlobal>

#include <stdexcept>
#include <string>

// How much the client takes from the service at each door. Every limit sits far above what a working
// service sends and far below what would hurt the process; past a limit the transfer is aborted at once.
namespace TransportLimits {

// The key exchange (public key, handshake): a PEM of the largest RSA key in use is under 4 KB, a handshake
// answer a few hundred bytes.
inline constexpr qint64 keyExchangeReplyBytes = 64 * 1024;
// The sign-in and the token renewals: a token pair and the user's record, a few KB.
inline constexpr qint64 signInReplyBytes = 1024 * 1024;
// Every other REST reply: pages and lists, the largest (thousands of rooms) a few MB.
inline constexpr qint64 restReplyBytes = 64 * 1024 * 1024;
// The hub's negotiate answer: ids and a transport list, under 1 KB.
inline constexpr qint64 hubNegotiateReplyBytes = 64 * 1024;
// One hub WebSocket message, one frame of it, and one record waiting for its separator: a sealed event
// carries at most a message page, a few MB.
inline constexpr qint64 hubMessageBytes = 16 * 1024 * 1024;
inline constexpr qint64 hubFrameBytes = 16 * 1024 * 1024;
// A picture fetched by address into memory (profile pictures, a post's pictures, the viewers): a full-size
// camera photo is under 20 MB; the decoder then bounds the decoded size on its own.
inline constexpr qint64 pictureReplyBytes = 32 * 1024 * 1024;
// A preview picture fetched by address (a link card's, one in Markdown): drawn small, a few hundred KB.
inline constexpr qint64 previewPictureReplyBytes = 10 * 1024 * 1024;
// Media files of messages, streamed to disk: the service's upload limit of the kind when it gave one (cut
// to the largest below), else these.
inline constexpr qint64 pictureFileBytes = 50LL * 1024 * 1024;
inline constexpr qint64 mediaFileBytes = 2LL * 1024 * 1024 * 1024;

// The text every refused oversize transfer reports.
inline constexpr const char* tooLargeMessage = "response too large";

} // namespace TransportLimits

// A reply that went past its door's limit: aborted, its bytes dropped, nothing of it parsed. Not a network
// failure, so nothing retries it.
class ResponseTooLargeError : public std::runtime_error {
public:
    ResponseTooLargeError()
        : std::runtime_error(TransportLimits::tooLargeMessage) {}
};

// A redirect to another origin, refused: a token or a sealed body never follows the service elsewhere.
class RedirectRefusedError : public std::runtime_error {
public:
    RedirectRefusedError()
        : std::runtime_error("redirect to another origin refused") {}
};
