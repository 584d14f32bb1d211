/*
 * Translates between the JSON text of single hub records and typed message values, in both
 * directions and without keeping state. Incoming text arrives already cut at the separators;
 * parseObject turns it into a JSON object, the "type" number picks a reader, and the reader checks
 * each field it uses before copying it out. Malformed input comes back as a ProtocolError value
 * instead of an exception. Outgoing messages are built as JSON and pass through record(), which
 * appends the separator that the receiving side splits on.
 */
#include "platform/signalr/hub_protocol.h"

#include "utils/json/json_format_error.h"
#include "utils/json/json_parse.h"

namespace hub_protocol {

namespace {

using Json = nlohmann::ordered_json;

// The parser's own message quotes the offending bytes; ours gives only the position, so record content
// never reaches a log. Too deep a record is refused before any tree is built.
std::variant<Json, ProtocolError> parseObject(std::string_view record) {
    Json value;
    try {
        value = JsonParse::parse(record);
    } catch (const JsonFormatError&) {
        // The caller gets the refusal as the ProtocolError.
        return ProtocolError{JsonParse::tooDeepMessage()};
    } catch (const Json::parse_error& e) {
        // The caller gets the refusal as the ProtocolError.
        return ProtocolError{"invalid JSON at byte " + std::to_string(e.byte)};
    } catch (const Json::exception&) {
        // The caller gets the refusal as the ProtocolError.
        return ProtocolError{"invalid JSON"};
    }
    // Text such as 5 or [] is valid JSON but has no fields to look up, so it is refused here and
    // the readers can rely on an object.
    if (!value.is_object()) {
        return ProtocolError{"record is not a JSON object"};
    }
    return value;
}

// Absent and null both mean "none"; any other non-text value is a malformed message.
bool readOptionalText(const Json& object, const char* key, std::optional<std::string>& out) {
    const auto it = object.find(key);
    if (it == object.end() || it->is_null()) {
        out.reset();
        return true;
    }
    // On this failure out keeps its earlier value; only the returned false tells the caller.
    if (!it->is_string()) {
        return false;
    }
    out = it->get<std::string>();
    return true;
}

ProtocolError badField(const char* key, const char* what) {
    return ProtocolError{std::string("\"") + key + "\" " + what};
}

// Fields are checked in order and the first bad one decides the error. A missing "arguments" is
// accepted and leaves the message's default, while an explicit null is refused because it is not
// an array.
ParsedRecord readInvocation(const Json& object) {
    InvocationMessage message;
    if (!readOptionalText(object, "invocationId", message.invocationId)) {
        return badField("invocationId", "is not a text");
    }
    const auto target = object.find("target");
    if (target == object.end() || !target->is_string()) {
        return badField("target", "is missing or not a text");
    }
    message.target = target->get<std::string>();
    const auto arguments = object.find("arguments");
    if (arguments != object.end()) {
        if (!arguments->is_array()) {
            return badField("arguments", "is not an array");
        }
        message.arguments = *arguments;
    }
    return message;
}

ParsedRecord readCompletion(const Json& object) {
    CompletionMessage message;
    const auto id = object.find("invocationId");
    if (id == object.end() || !id->is_string()) {
        return badField("invocationId", "is missing or not a text");
    }
    message.invocationId = id->get<std::string>();
    if (!readOptionalText(object, "error", message.error)) {
        return badField("error", "is not a text");
    }
    const auto result = object.find("result");
    if (result != object.end()) {
        // Presence counts here, not value: a null "result" next to an error text is refused, while
        // a null "error" was already read as none and lets the result through.
        if (message.error) {
            return ProtocolError{"completion holds both \"result\" and \"error\""};
        }
        message.result = *result;
    }
    return message;
}

ParsedRecord readClose(const Json& object) {
    CloseMessage message;
    if (!readOptionalText(object, "error", message.error)) {
        return badField("error", "is not a text");
    }
    const auto allow = object.find("allowReconnect");
    if (allow != object.end() && !allow->is_null()) {
        if (!allow->is_boolean()) {
            return badField("allowReconnect", "is not a boolean");
        }
        message.allowReconnect = allow->get<bool>();
    }
    return message;
}

// dump() throws on strings that are not valid UTF-8, and that exception passes through every write
// function to its caller.
std::string record(const Json& value) {
    std::string text = value.dump();
    text.push_back(RecordSeparator);
    return text;
}

} // namespace

ParsedRecord parseMessage(std::string_view text) {
    auto parsed = parseObject(text);
    if (auto* error = std::get_if<ProtocolError>(&parsed)) {
        return std::move(*error);
    }
    const Json& object = std::get<Json>(parsed);
    const auto type = object.find("type");
    // A number written with a fraction, such as 1.0, is stored as floating point and fails this
    // test too.
    if (type == object.end() || !type->is_number_integer()) {
        return badField("type", "is missing or not an integer");
    }
    // Values above the signed 64-bit maximum do not fit the code below: 9223372036854775808 would
    // turn into a negative number. All of them are reported as -1 instead.
    if (type->is_number_unsigned() && type->get<unsigned long long>() > 0x7fffffffffffffffULL) {
        return UnknownMessage{-1};
    }
    switch (const long long code = type->get<long long>()) {
    case int(MessageType::Invocation):
        return readInvocation(object);
    case int(MessageType::Completion):
        return readCompletion(object);
    case int(MessageType::Ping):
        return PingMessage{};
    case int(MessageType::Close):
        return readClose(object);
    // An unlisted type is not an error; the caller gets its number and can decide to skip the
    // record.
    default:
        return UnknownMessage{code};
    }
}

// An object without an error text, even a bare {}, is a successful answer. Other fields are not
// looked at, so a record of another kind passes as well.
ParsedHandshake parseHandshakeResponse(std::string_view text) {
    auto parsed = parseObject(text);
    if (auto* error = std::get_if<ProtocolError>(&parsed)) {
        return std::move(*error);
    }
    HandshakeResponse response;
    if (!readOptionalText(std::get<Json>(parsed), "error", response.error)) {
        return badField("error", "is not a text");
    }
    return response;
}

// The JSON type keeps insertion order, so this gives {"protocol":"json","version":1} and then the
// separator.
std::string writeHandshakeRequest() {
    Json value;
    value["protocol"] = "json";
    value["version"] = 1;
    return record(value);
}

std::string writeInvocation(const InvocationMessage& message) {
    Json value;
    value["type"] = int(MessageType::Invocation);
    // The id is left out entirely when there is none, which marks a call that expects no
    // completion.
    if (message.invocationId) {
        value["invocationId"] = *message.invocationId;
    }
    value["target"] = message.target;
    // A default-constructed JSON value is null; the protocol wants a list.
    value["arguments"] = message.arguments.is_null() ? Json::array() : message.arguments;
    return record(value);
}

std::string writeCompletion(const CompletionMessage& message) {
    Json value;
    value["type"] = int(MessageType::Completion);
    value["invocationId"] = message.invocationId;
    // The error wins when both are set, since readCompletion refuses a record holding both. With
    // neither set, only the type and id are written.
    if (message.error) {
        value["error"] = *message.error;
    } else if (message.result) {
        value["result"] = *message.result;
    }
    return record(value);
}

std::string writePing() {
    Json value;
    value["type"] = int(MessageType::Ping);
    return record(value);
}

std::string writeClose(const CloseMessage& message) {
    Json value;
    value["type"] = int(MessageType::Close);
    if (message.error) {
        value["error"] = *message.error;
    }
    // False is expressed by leaving the field out; readClose then keeps the default of
    // CloseMessage.
    if (message.allowReconnect) {
        value["allowReconnect"] = true;
    }
    return record(value);
}

// Picks the writer by the alternative the variant holds. Unknown messages and protocol errors have
// no wire form and give an empty string without a separator, so a caller must not take the result
// for a record unchecked. A new alternative needs its own overload here, or std::visit will not
// compile.
std::string writeMessage(const ParsedRecord& message) {
    struct Writer {
        std::string operator()(const InvocationMessage& m) const { return writeInvocation(m); }
        std::string operator()(const CompletionMessage& m) const { return writeCompletion(m); }
        std::string operator()(const PingMessage&) const { return writePing(); }
        std::string operator()(const CloseMessage& m) const { return writeClose(m); }
        std::string operator()(const UnknownMessage&) const { return {}; }
        std::string operator()(const ProtocolError&) const { return {}; }
    };
    return std::visit(Writer{}, message);
}

} // namespace hub_protocol
