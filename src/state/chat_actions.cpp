/*
 * Forwards the chat views' requests to the group, chat and local chat repositories or to the hub.
 * The functions are not coroutines: they hand back the task they are given, so its result and
 * failures reach the awaiting caller unaltered.
 */
#include "state/chat_actions.h"

#include "repositories/chat_local_repository.h"
#include "repositories/chat_repository.h"
#include "repositories/group_repository.h"
#include "signal/signalr_hub_client.h"
#include "signal/signalr_provider.h"

#include <stdexcept>

namespace ChatActions {

QCoro::Task<ApiResponse<Json>> fetchGroupMembers(int page, int pageSize, qint64 groupId) {
    return GroupRepository().fetchGroupMemberList(page, pageSize, groupId);
}

QCoro::Task<ApiResponse<bool>> updateGroupPin(qint64 groupId, bool pin) {
    return GroupRepository().updatePin(groupId, pin);
}

QCoro::Task<ApiResponse<bool>> updateDirectPin(qint64 friendId, bool pin, qint64 playerId) {
    return ChatRepository().updateDirectPin(friendId, pin, playerId);
}

QCoro::Task<ApiResponse<qint64>> clearDirectChat(qint64 friendId, MediaCacheService* mediaCache, qint64 playerId) {
    return ChatLocalRepository::instance().clearDirectChatRemote(friendId, mediaCache, playerId);
}

QCoro::Task<ApiResponse<Json>> fetchLinkPreview(QString address, bool refresh) {
    return ChatRepository().fetchLinkPreview(std::move(address), refresh);
}

QCoro::Task<PagedListResponse<ChatMessage>> searchDirectMessages(qint64 ownUserId, qint64 peerId, QString keyword,
                                                                 int page, int pageSize) {
    // The chat type is fixed to direct, so a group whose id equals peerId is not searched.
    return ChatLocalRepository::instance().searchMessages(ownUserId, ChatType::direct, peerId, std::move(keyword),
                                                          page, pageSize);
}

QCoro::Task<> retryLinkCard(SignalRProvider* hub, qint64 messageId, qint64 toId, qint64 senderId, bool isGroup,
                            QString text, QString linkUrl) {
    if (!hub) {
        // Thrown by the call itself, not by awaiting a task, because this function is no
        // coroutine. A caller's try block must therefore enclose the call as well as the co_await.
        throw std::runtime_error("no hub to ask");
    }
    return hub->hub().retryLinkCard(messageId, toId, senderId, isGroup, std::move(text), std::move(linkUrl));
}

} // namespace ChatActions
