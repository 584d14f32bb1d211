#pragma once

#include <QString>
#include <QtGlobal>

#include <nlohmann/json_fwd.hpp>

#include <optional>

// A stored media reference: the path the service keeps (relative to a storage provider, or a full
// address) and what is known about the file. Used for avatars and every other stored picture reference.
struct AvatarMediaModel {
    using Json = nlohmann::ordered_json;

    QString path; // empty: the empty reference
    std::optional<QString> providerKey;
    std::optional<QString> fileName;
    std::optional<qint64> fileSize;
    std::optional<QString> mimeType;

    bool isEmpty() const { return path.isEmpty(); }

    // The one empty reference: empty path, every other field absent.
    static const AvatarMediaModel& emptyReference();

    // Reads "path" (else "Path"), trimmed; a blank path gives the empty reference without reading the rest.
    static AvatarMediaModel fromJson(const Json& map);
    // Any value: an object, or a text holding one as JSON. Anything unreadable gives none; never throws.
    static std::optional<AvatarMediaModel> fromDynamic(const Json& value);

    // "path", "providerKey", "fileName", "fileSize", "mimeType"; absent values as null.
    Json toJson() const;

    bool operator==(const AvatarMediaModel&) const = default;
};
