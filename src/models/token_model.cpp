#include "models/token_model.h"

#include "utils/json/json_reader.h"

#include <nlohmann/json.hpp>

TokenModel TokenModel::fromJson(const Json& map) {
    TokenModel token;
    token.accessToken = JsonReader::readText(map, "accessToken");
    token.refreshToken = JsonReader::readTextOpt(map, "refreshToken");
    token.sessionNonce = JsonReader::readTextOpt(map, "sessionNonce");
    // An integer, or the text of one; "60.5" is not a lifetime.
    if (const Json* v = JsonReader::find(map, "expiresIn"); v && !v->is_number_float()) {
        token.expiresIn = JsonReader::toInt(*v, 0);
    }
    return token;
}

TokenModel::Json TokenModel::toJson() const {
    Json json = Json::object();
    json["accessToken"] = accessToken.toStdString();
    json["expiresIn"] = expiresIn;
    if (sessionNonce) {
        json["sessionNonce"] = sessionNonce->toStdString();
    }
    return json;
}

QString TokenModel::toString() const {
    return QStringLiteral("TokenModel(expiresIn: %1, sessionNonce: %2)")
        .arg(expiresIn)
        .arg(sessionNonce ? QStringLiteral("present") : QStringLiteral("none"));
}
