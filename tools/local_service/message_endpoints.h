#pragma once

#include "local_service/state_store.h"

#include <nlohmann/json.hpp>

namespace localsvc {

class LocalService;

// What the history, recall and delete endpoints of direct chats and groups share.
namespace message_endpoints {

// One history page, newest first: messages after the room's cleared point, not deleted, whose text holds
// `content` (any case) when it is not empty.
nlohmann::ordered_json historyPage(StateStore& state, const QString& roomKey, qint64 clearedThrough,
                                   const QString& content, qint64 page, qint64 pageSize, qint64 readerId,
                                   qint64 peerId);
// The newest message of the room after its cleared point that is not deleted, or null.
const StoredMessage* lastMessage(const StateStore& state, const QString& roomKey, qint64 clearedThrough);
// Recall: {"messageId", "targetId"}; delete: the same with an optional "isRecalled" (true recalls).
// `mayModerate`: the user may recall or delete others' messages here (a group's owner or administrator).
nlohmann::ordered_json recall(LocalService& service, bool isGroup, qint64 userId, bool mayModerate,
                              const nlohmann::ordered_json& body);
nlohmann::ordered_json remove(LocalService& service, bool isGroup, qint64 userId, bool mayModerate,
                              const nlohmann::ordered_json& body);

} // namespace message_endpoints

} // namespace localsvc
