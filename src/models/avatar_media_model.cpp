/*
 * Reads and writes stored media references. fromDynamic accepts an object or a text holding one
 * and hands either to fromJson, which builds the reference only when there is a path. Without a
 * path the other fields mean nothing, so they are dropped and the shared empty reference is copied
 * out.
 */
#include "models/avatar_media_model.h"

#include "utils/json/json_reader.h"
#include "utils/json/json_parse.h"

#include <nlohmann/json.hpp>

const AvatarMediaModel& AvatarMediaModel::emptyReference() {
    static const AvatarMediaModel empty;
    return empty;
}

AvatarMediaModel AvatarMediaModel::fromJson(const Json& map) {
    const QString path = JsonReader::readText(map, "path").trimmed();
    if (path.isEmpty()) {
        return emptyReference();
    }
    AvatarMediaModel media;
    media.path = path;
    media.providerKey = JsonReader::readTextOpt(map, "providerKey");
    media.fileName = JsonReader::readTextOpt(map, "fileName");
    media.fileSize = JsonReader::readInt64Opt(map, "fileSize");
    media.mimeType = JsonReader::readTextOpt(map, "mimeType");
    return media;
}

std::optional<AvatarMediaModel> AvatarMediaModel::fromDynamic(const Json& value) {
    if (value.is_object()) {
        // An object without a usable path still gives a value here, holding the empty reference;
        // only input that is no object gives none. Callers that need a path must check isEmpty as
        // well.
        return fromJson(value);
    }
    if (value.is_string()) {
        const QString text = QString::fromStdString(value.get_ref<const std::string&>()).trimmed();
        if (text.isEmpty()) {
            return std::nullopt;
        }
        const Json decoded = JsonParse::parseOrDiscarded(text.toStdString());
        if (decoded.is_object()) {
            return fromJson(decoded);
        }
    }
    return std::nullopt;
}

AvatarMediaModel::Json AvatarMediaModel::toJson() const {
    // A default-built Json is null, so an absent field keeps its key in the output.
    const auto text = [](const std::optional<QString>& v) { return v ? Json(v->toStdString()) : Json(); };
    Json json = Json::object();
    json["path"] = path.toStdString();
    json["providerKey"] = text(providerKey);
    json["fileName"] = text(fileName);
    json["fileSize"] = fileSize ? Json(*fileSize) : Json();
    json["mimeType"] = text(mimeType);
    return json;
}
