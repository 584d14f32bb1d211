#pragma once

#include <QString>

#include <nlohmann/json_fwd.hpp>

#include <optional>

// A sample user for the mention syntax of the message views.
struct UserProfile {
    using Json = nlohmann::ordered_json;

    QString uid;
    QString username;
    QString email;
    QString stat;       // "admin", "moderator" or "user"
    QString createTime; // seconds since the epoch, as text
    std::optional<QString> personalSign;
    std::optional<QString> introduction; // Markdown

    // "uid", "username", "email", "stat", "create_time", then "personal_sign" and "introduction" when
    // present.
    Json toJson() const;
};
