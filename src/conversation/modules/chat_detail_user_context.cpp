/*
 * Copies what the conversation needs from the stored player, so no pointer to the model is kept,
 * and answers permission questions from the copied right codes.
 */
#include "conversation/modules/chat_detail_user_context.h"

#include "configs/player_role_enum.h"
#include "models/playerinfo_model.h"

void ChatDetailUserContext::applyFrom(const PlayerinfoModel* model) {
    if (!model) {
        userId.reset();
        displayName.reset();
        avatar.reset();
        avatarMedia.reset();
        permission.clear();
        return;
    }
    // Every field is overwritten, so nothing of a previous user remains after a switch.
    userId = model->id;
    displayName = model->nickName.isEmpty() ? model->account : model->nickName;
    avatar = model->avatar;
    avatarMedia = model->avatarMedia;
    permission = model->permission;
}

bool ChatDetailUserContext::hasPrivateChatPermission() const {
    return PlayerRoleEnum::hasPermission(permission, PlayerRoleEnum::privateChat);
}

bool ChatDetailUserContext::hasMessageForwardPermission() const {
    return PlayerRoleEnum::hasPermission(permission, PlayerRoleEnum::messageForward);
}
