#pragma once

#include "models/message_model.h"

#include <QDateTime>
#include <QString>
#include <QtGlobal>

#include <nlohmann/json.hpp>

#include <optional>

// Stateless readers that turn loosely typed hub event arguments into clean values. An argument may come
// with camelCase or PascalCase keys, numbers as texts, wrapped as the first element of a list, or with its
// fields inside "data"/"Data". None of them fails on a value of an unexpected kind.
class ChatSignalRHandlers {
public:
    using Json = nlohmann::ordered_json;

    // The argument as a map: a map itself or the first element of a list, with an inner "data"/"Data" map
    // merged over it. None for anything else.
    static std::optional<Json> normalizeIncomingData(const Json& value);
    // The value under the camelCase `key`, else under its PascalCase twin; null when neither holds one.
    static Json field(const Json& map, const std::string& key);
    // A text as it is, any other value as its JSON text; empty for null.
    static QString textOf(const Json& value);
    // The value under `key`, else (absent or null) under `fallbackKey`, as text when it is not blank; a
    // blank value under `key` gives none without looking further. The text comes back untrimmed.
    static std::optional<QString> pickString(const Json& map, const std::string& key,
                                             const std::string& fallbackKey);
    // True for booleans true, numbers other than 0, and the texts "true", "1", "yes" (trimmed, any case).
    static bool parseBool(const Json& value);
    // Integers, numbers cut toward zero, decimal integer texts; 0 otherwise.
    static qint64 parseInt(const Json& value);
    // Milliseconds since the epoch as local time; below 1 (or unreadable) the current time.
    static QDateTime parseTimestamp(const Json& value);
    static MessageType parseMessageType(const Json& value);
    static std::optional<MessageMedia> parseMedia(const Json& value);
    // A card only when it has an address.
    static std::optional<LinkCardPayload> parseLinkCard(const Json& value);
    // True for 3 (as a number or text) and "ready" in any case.
    static bool isMediaAssetReady(const std::optional<Json>& processStatus);

private:
    static Json unwrapSignalREnvelope(const Json& map);
};
