#pragma once

#include <nlohmann/json.hpp>

#include <optional>
#include <string>
#include <string_view>
#include <variant>

// The JSON hub protocol as plain data and pure functions over bytes. No Qt here on purpose: the fuzz target
// builds these files alone.
namespace hub_protocol {

// Ends every record on the wire.
inline constexpr char RecordSeparator = '\x1e';

enum class MessageType : int {
    Invocation = 1,
    StreamItem = 2,
    Completion = 3,
    StreamInvocation = 4,
    CancelInvocation = 5,
    Ping = 6,
    Close = 7,
};

struct InvocationMessage {
    // Present when the caller wants a completion back.
    std::optional<std::string> invocationId;
    std::string target;
    nlohmann::ordered_json arguments = nlohmann::ordered_json::array();
    bool operator==(const InvocationMessage&) const = default;
};

struct CompletionMessage {
    std::string invocationId;
    // "result" when the key was present (its value may be null).
    std::optional<nlohmann::ordered_json> result;
    std::optional<std::string> error;
    bool operator==(const CompletionMessage&) const = default;
};

struct PingMessage {
    bool operator==(const PingMessage&) const = default;
};

struct CloseMessage {
    std::optional<std::string> error;
    bool allowReconnect = false;
    bool operator==(const CloseMessage&) const = default;
};

// A well-formed record whose type this client does not handle (streams, or a type from a later version).
struct UnknownMessage {
    long long type = 0;
    bool operator==(const UnknownMessage&) const = default;
};

// A record that is not valid JSON or not a valid message. The text never quotes the record's content.
struct ProtocolError {
    std::string text;
    bool operator==(const ProtocolError&) const = default;
};

using ParsedRecord = std::variant<InvocationMessage, CompletionMessage, PingMessage, CloseMessage,
                                  UnknownMessage, ProtocolError>;

// The server's answer to the handshake request: accepted when `error` is empty.
struct HandshakeResponse {
    std::optional<std::string> error;
    bool operator==(const HandshakeResponse&) const = default;
};

using ParsedHandshake = std::variant<HandshakeResponse, ProtocolError>;

// One record without its separator.
ParsedRecord parseMessage(std::string_view record);
ParsedHandshake parseHandshakeResponse(std::string_view record);

// Writers return one whole record including its separator. They throw nlohmann::json::exception when a text
// is not valid UTF-8.
std::string writeHandshakeRequest();
std::string writeInvocation(const InvocationMessage& message);
std::string writeCompletion(const CompletionMessage& message);
std::string writePing();
std::string writeClose(const CloseMessage& message);
// Writes any of the four messages; UnknownMessage and ProtocolError have no wire form and give an empty text.
std::string writeMessage(const ParsedRecord& message);

} // namespace hub_protocol
