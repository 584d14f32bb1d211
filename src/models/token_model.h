#pragma once

#include <QString>

#include <nlohmann/json_fwd.hpp>

#include <optional>

// The tokens as the service hands them out at sign-in and renewal.
struct TokenModel {
    using Json = nlohmann::ordered_json;

    QString accessToken; // "" when absent
    std::optional<QString> refreshToken;
    int expiresIn = 0; // lifetime of the access token in minutes
    std::optional<QString> sessionNonce;

    // Each field from its camelCase key, else its PascalCase key.
    static TokenModel fromJson(const Json& map);
    // "accessToken", "expiresIn", and "sessionNonce" when present; the refresh token is never written.
    Json toJson() const;
    // Names the lifetime and whether a nonce came; shows neither token nor nonce.
    QString toString() const;
};
