/*
 * Writes a profile as ordered JSON, so the keys keep the order in which they are assigned here.
 */
#include "models/user_profile.h"

#include <nlohmann/json.hpp>

UserProfile::Json UserProfile::toJson() const {
    Json json = Json::object();
    json["uid"] = uid.toStdString();
    json["username"] = username.toStdString();
    json["email"] = email.toStdString();
    json["stat"] = stat.toStdString();
    json["create_time"] = createTime.toStdString();
    // An absent optional leaves its key out, while a present but empty text is still written as
    // "".
    if (personalSign) {
        json["personal_sign"] = personalSign->toStdString();
    }
    if (introduction) {
        json["introduction"] = introduction->toStdString();
    }
    return json;
}
