#pragma once

#include "models/avatar_media_model.h"
#include "utils/json/json_key.h"

#include <QDateTime>
#include <QString>
#include <QtGlobal>

#include <nlohmann/json_fwd.hpp>

#include <optional>

// Reading rules the chat, room and community types share beyond the general tolerant readers.
namespace ChatJsonRules {

using Json = nlohmann::ordered_json;

// Any non-null value as text: a text as it is, a number in its decimal form, a boolean as "true" or
// "false", a map or list as its JSON text. Null gives none.
std::optional<QString> anyText(const Json& value);
// The same under `key` (camelCase, then PascalCase).
std::optional<QString> readAnyText(const Json& object, const JsonKey& key);
// readAnyText cut on arrival to `maxChars` (ShownText::cutUtf8): a name, title or description from outside is
// never kept, cached or stored longer than it is shown.
std::optional<QString> readCutText(const Json& object, const JsonKey& key, qsizetype maxChars);
// readAnyText trimmed; none when absent or blank.
std::optional<QString> readTrimmedText(const Json& object, const JsonKey& key);

// An ISO-8601 date-time: "T" or a blank between date and time, any number of fraction digits (kept to
// the millisecond), "Z" or an offset honoured; without one the time is local. None when it does not parse.
std::optional<QDateTime> parseIsoDateTime(const QString& text);

// Milliseconds since the epoch as a local time; none beyond the range a date-time holds.
std::optional<QDateTime> localTimeFromEpochMs(qint64 ms);

// True for texts that may stand as a display picture address: "http://", "https://", "file://" or
// "content://" at the start.
bool hasDisplayAddressScheme(const QString& text);

// The display picture of a row: the address resolved from `media` when it gives one, else the trimmed
// text under `key` when it has a display address scheme; none otherwise.
std::optional<QString> displayPicture(const std::optional<AvatarMediaModel>& media, const Json& object,
                                      const JsonKey& key);

} // namespace ChatJsonRules
