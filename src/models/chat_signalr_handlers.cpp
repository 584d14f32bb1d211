/*
 * Turns loosely shaped SignalR payloads into typed values. normalizeIncomingData comes first: it
 * picks the object out of the payload and flattens a "data" envelope, after which the other
 * methods read single fields from the result. Keys are looked up in two spellings, camelCase
 * before PascalCase, and a null under the first counts as absent. Values that cannot be used give
 * an empty optional or a default, so a handler can treat a partly filled event like a full one.
 */
#include "models/chat_signalr_handlers.h"

#include "models/chat_json_rules.h"
#include "utils/async/clock.h"
#include "utils/json/json_reader.h"

#include <cctype>
#include <cmath>

using Json = nlohmann::ordered_json;

namespace {

// Returns a pointer into the map, not a copy; it must not outlive the map or be used after the map
// changes.
const Json* valueOf(const Json& map, const std::string& key, const std::string& fallbackKey) {
    if (!map.is_object()) {
        return nullptr;
    }
    auto it = map.find(key);
    if (it != map.end() && !it->is_null()) {
        return &*it;
    }
    it = map.find(fallbackKey);
    if (it != map.end() && !it->is_null()) {
        return &*it;
    }
    return nullptr;
}

std::optional<qint64> optionalInt(const Json& map, const std::string& key, const std::string& fallbackKey) {
    const Json* value = valueOf(map, key, fallbackKey);
    return value ? JsonReader::toInt64Opt(*value) : std::nullopt;
}

} // namespace

std::optional<Json> ChatSignalRHandlers::normalizeIncomingData(const Json& value) {
    if (value.is_object()) {
        return unwrapSignalREnvelope(value);
    }
    // From a list only the first entry is used, and it has to be an object; the rest are ignored.
    // An empty list gives none.
    if (value.is_array() && !value.empty() && value.front().is_object()) {
        return unwrapSignalREnvelope(value.front());
    }
    return std::nullopt;
}

Json ChatSignalRHandlers::unwrapSignalREnvelope(const Json& map) {
    // The first "data" or "Data" entry in document order decides. If it is not an object, the map
    // is returned unchanged and a second spelling further on is not tried.
    for (auto it = map.begin(); it != map.end(); ++it) {
        if (it.key() != "data" && it.key() != "Data") {
            continue;
        }
        if (!it.value().is_object()) {
            return map;
        }
        // The inner fields win over outer ones of the same name; the "data" entry itself stays.
        Json merged = map;
        // With an outer id of 1 and a "data" object holding id 2 and text "a", the result has id
        // 2, the text "a" and the untouched "data" entry.
        for (auto inner = it.value().begin(); inner != it.value().end(); ++inner) {
            merged[inner.key()] = inner.value();
        }
        return merged;
    }
    return map;
}

Json ChatSignalRHandlers::field(const Json& map, const std::string& key) {
    auto it = map.find(key);
    if (it != map.end() && !it->is_null()) {
        return *it;
    }
    std::string pascal = key;
    if (!pascal.empty()) {
        // The cast matters because toupper is undefined for negative char values, which bytes
        // beyond ASCII can be.
        pascal[0] = char(std::toupper(static_cast<unsigned char>(pascal[0])));
    }
    it = map.find(pascal);
    // An absent field and a null one both come back as null, so callers need only one check.
    return it != map.end() ? *it : Json();
}

QString ChatSignalRHandlers::textOf(const Json& value) {
    if (value.is_null()) {
        return {};
    }
    if (value.is_string()) {
        return QString::fromStdString(value.get<std::string>());
    }
    return QString::fromStdString(value.dump());
}

std::optional<QString> ChatSignalRHandlers::pickString(const Json& map, const std::string& key,
                                                       const std::string& fallbackKey) {
    const Json* value = valueOf(map, key, fallbackKey);
    if (!value) {
        return std::nullopt;
    }
    const std::optional<QString> text = ChatJsonRules::anyText(*value);
    // Trimming serves only the blank test; the text is returned with its outer blanks, and a
    // caller that minds them has to trim, as parseMedia does for the path.
    if (!text || text->trimmed().isEmpty()) {
        return std::nullopt;
    }
    return text;
}

bool ChatSignalRHandlers::parseBool(const Json& value) {
    if (value.is_boolean()) {
        return value.get<bool>();
    }
    if (value.is_number()) {
        // Any number other than zero is true, but among texts only the three listed below are: the
        // number 2 gives true, the text "2" false.
        return value.get<double>() != 0;
    }
    const QString text = ChatJsonRules::anyText(value).value_or(QString()).trimmed().toLower();
    return text == u"true" || text == u"1" || text == u"yes";
}

qint64 ChatSignalRHandlers::parseInt(const Json& value) {
    return JsonReader::toInt64(value);
}

QDateTime ChatSignalRHandlers::parseTimestamp(const Json& value) {
    const qint64 ms = parseInt(value);
    // Zero, negative and out-of-range values do not count as a time. They fall through to the
    // current time of Clock, so the result is a usable date even for a broken timestamp.
    if (ms >= 1) {
        if (const std::optional<QDateTime> time = ChatJsonRules::localTimeFromEpochMs(ms)) {
            return *time;
        }
    }
    return QDateTime::fromMSecsSinceEpoch(Clock::instance().nowMs());
}

MessageType ChatSignalRHandlers::parseMessageType(const Json& value) {
    return ChatMessage::parseType(value);
}

std::optional<MessageMedia> ChatSignalRHandlers::parseMedia(const Json& value) {
    if (!value.is_object()) {
        return std::nullopt;
    }
    const std::optional<QString> path = pickString(value, "path", "Path");
    // The path is the one required field; without it nothing else is read.
    if (!path) {
        return std::nullopt;
    }
    MessageMedia media;
    media.providerKey = pickString(value, "providerKey", "ProviderKey");
    media.path = path->trimmed();
    // A relative path gets a leading slash, "a/b.jpg" becoming "/a/b.jpg", while full web
    // addresses and paths that already have one stay as they are.
    if (!media.path.startsWith(QLatin1String("http://")) &&
        !media.path.startsWith(QLatin1String("https://")) && !media.path.startsWith(u'/')) {
        media.path.prepend(u'/');
    }
    if (const Json* bytes = valueOf(value, "bytes", "Bytes"); bytes && bytes->is_array()) {
        QByteArray data;
        for (const Json& entry : *bytes) {
            if (!entry.is_number()) {
                continue;
            }
            if (const std::optional<qint64> n = JsonReader::toInt64Opt(entry)) {
                // Keeps the low eight bits, so 255 and -1 give the same byte and 256 gives 0.
                // Entries that are not numbers are skipped above, which makes the data shorter
                // than the list.
                data.append(char(quint8(*n & 0xff)));
            }
        }
        media.bytes = data;
    }
    media.fileSize = optionalInt(value, "fileSize", "FileSize");
    if (const Json* ratio = valueOf(value, "aspectRatio", "AspectRatio"); ratio && ratio->is_number()) {
        media.aspectRatio = ratio->get<double>();
    }
    if (const Json* duration = valueOf(value, "duration", "Duration"); duration && duration->is_number()) {
        // The number is taken as milliseconds, with any fraction cut off.
        if (const std::optional<qint64> ms = JsonReader::toInt64Opt(*duration)) {
            media.duration = std::chrono::milliseconds(*ms);
        }
    }
    media.assetId = optionalInt(value, "assetId", "AssetId");
    media.thumbnailPath = pickString(value, "thumbnailPath", "ThumbnailPath");
    media.posterPath = pickString(value, "posterPath", "PosterPath");
    media.fileName = pickString(value, "fileName", "FileName");
    media.mimeType = pickString(value, "mimeType", "MimeType");
    if (const Json* status = valueOf(value, "processStatus", "ProcessStatus")) {
        // Kept as raw JSON because the status may be a number or a text; isMediaAssetReady
        // interprets both forms.
        media.processStatus = *status;
    }
    return media;
}

std::optional<LinkCardPayload> ChatSignalRHandlers::parseLinkCard(const Json& value) {
    if (!value.is_object()) {
        return std::nullopt;
    }
    LinkCardPayload card = LinkCardPayload::fromJson(value);
    // A card without a link address has nothing to open, so it is treated as no card even if its
    // other fields are filled.
    if (card.linkUrl.trimmed().isEmpty()) {
        return std::nullopt;
    }
    return card;
}

bool ChatSignalRHandlers::isMediaAssetReady(const std::optional<Json>& processStatus) {
    if (!processStatus || processStatus->is_null()) {
        return false;
    }
    if (processStatus->is_number()) {
        const double d = processStatus->get<double>();
        // Fractions are cut off, so 3.0 and 3.7 both count as ready. The text form below is
        // stricter: "3" matches but "3.0" does not.
        return std::isfinite(d) && std::trunc(d) == 3;
    }
    const QString text = ChatJsonRules::anyText(*processStatus).value_or(QString()).trimmed().toLower();
    return text == u"3" || text == u"ready";
}
