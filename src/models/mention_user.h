#pragma once

#include <QString>

#include <optional>

// One person the composer offers after "@": the name inserted and the avatar shown beside it.
struct MentionUser {
    QString name;
    std::optional<QString> avatarUrl;

    bool operator==(const MentionUser&) const = default;
};
