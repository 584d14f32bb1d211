/*
 * Converts the version record between JSON and Appversionmodel. Reading is strict: fromJson first
 * insists on an object, then fetches the fields through requiredNumber and requiredText, which
 * throw at the first one that does not fit, so a caller gets a complete record or an exception.
 * toJson writes the same keys, so its output can be read back by fromJson.
 */
#include "models/appversionmodel.h"

#include "utils/json/json_format_error.h"
#include "utils/json/json_reader.h"
#include "utils/json/json_strict.h"

#include <nlohmann/json.hpp>

namespace {

using Json = nlohmann::ordered_json;

qint64 requiredNumber(const Json& map, const char* key) {
    const Json* v = JsonStrict::field(map, key);
    if (!v || !v->is_number()) {
        throw JsonFormatError(std::string("\"") + key + "\" is missing or not a number");
    }
    // A value of number type can still fail to convert, so this case has its own message and the
    // log tells a wrong type from a wrong size.
    const std::optional<qint64> value = JsonReader::toInt64Opt(*v);
    if (!value) {
        throw JsonFormatError(std::string("\"") + key + "\" is out of range");
    }
    return *value;
}

QString requiredText(const Json& map, const char* key) {
    const std::optional<QString> value = JsonStrict::textField(map, key);
    if (!value) {
        throw JsonFormatError(std::string("\"") + key + "\" is missing");
    }
    return *value;
}

} // namespace

Appversionmodel Appversionmodel::fromJson(const Json& map) {
    JsonStrict::requireObject(map, "the version record");
    Appversionmodel v;
    v.id = requiredNumber(map, "id");
    v.downLoadUrl = requiredText(map, "downLoadUrl");
    v.ver = requiredText(map, "ver");
    v.frce = requiredNumber(map, "frce");
    v.appType = requiredNumber(map, "appType");
    v.desc = requiredText(map, "desc");
    return v;
}

Appversionmodel::Json Appversionmodel::toJson() const {
    Json json = Json::object();
    json["id"] = id;
    json["downLoadUrl"] = downLoadUrl.toStdString();
    json["ver"] = ver.toStdString();
    json["frce"] = frce;
    json["appType"] = appType;
    json["desc"] = desc.toStdString();
    return json;
}
