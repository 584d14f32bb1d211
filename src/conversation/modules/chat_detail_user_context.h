#pragma once

#include "models/avatar_media_model.h"

#include <QString>

#include <optional>

struct PlayerinfoModel;

// What an open conversation knows of the signed-in user; refreshed whenever the stored user changes.
class ChatDetailUserContext {
public:
    std::optional<qint64> userId;
    // The nickname when it is not empty, else the account.
    std::optional<QString> displayName;
    std::optional<QString> avatar;
    std::optional<AvatarMediaModel> avatarMedia;
    // Comma-separated right codes; empty when unknown.
    QString permission;

    // Clears everything for no user.
    void applyFrom(const PlayerinfoModel* model);

    bool hasPrivateChatPermission() const;
    bool hasMessageForwardPermission() const;
};
