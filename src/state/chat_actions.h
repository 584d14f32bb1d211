#pragma once

#include "models/message_model.h"
#include "utils/api_response.h"
#include "utils/paged_list_response.h"

#include <QCoro/QCoroTask>
#include <QString>

#include <nlohmann/json.hpp>

class MediaCacheService;
class SignalRProvider;

// What the chat list, input bar and message bubbles ask of the service and the hub, so those views need no
// repository or hub header. Each call is the one request the named repository or hub makes.
namespace ChatActions {

using Json = nlohmann::ordered_json;

// One page (from 1) of a group's members, a paged list of InvitePlayer for the caller to read.
QCoro::Task<ApiResponse<Json>> fetchGroupMembers(int page, int pageSize, qint64 groupId);
QCoro::Task<ApiResponse<bool>> updateGroupPin(qint64 groupId, bool pin);
QCoro::Task<ApiResponse<bool>> updateDirectPin(qint64 friendId, bool pin, qint64 playerId);
// Clears the direct chat on the service and, once it succeeds, locally (with its cached media).
QCoro::Task<ApiResponse<qint64>> clearDirectChat(qint64 friendId, MediaCacheService* mediaCache, qint64 playerId);
QCoro::Task<ApiResponse<Json>> fetchLinkPreview(QString address, bool refresh);
// One page of the direct chat's stored messages with `peerId` that hold `keyword`.
QCoro::Task<PagedListResponse<ChatMessage>> searchDirectMessages(qint64 ownUserId, qint64 peerId, QString keyword,
                                                                 int page, int pageSize);
// Asks the hub to build a failed link card again; throws while there is no hub.
QCoro::Task<> retryLinkCard(SignalRProvider* hub, qint64 messageId, qint64 toId, qint64 senderId, bool isGroup,
                            QString text, QString linkUrl);

} // namespace ChatActions
