#pragma once

#include "utils/api_response.h"

#include <QCoro/QCoroTask>
#include <QString>

#include <nlohmann/json.hpp>

// Message history pages, recall and delete, for direct chats and groups (the group paths when `isGroup`).
// Stateless: every operation is one request (two for the recall fallback) and returns its ApiResponse; it
// never throws, retries or logs. A boolean result is true only for the boolean true, so callers check both
// `success` and the result.
class ChatMessageRepository {
public:
    using Json = nlohmann::ordered_json;

    constexpr ChatMessageRepository() = default;

    // One page (from 1) of messages as the service sends it; `content` filters by text (empty for history).
    // The result must be a map (anything else fails with code -1).
    QCoro::Task<ApiResponse<Json>> fetchChatMessages(bool isGroup, qint64 targetId, int page, int pageSize,
                                                     QString content = QString()) const;
    QCoro::Task<ApiResponse<bool>> recallMessage(bool isGroup, qint64 messageId, qint64 targetId) const;
    // The recall; when the service does not know the message for recall (code 404, or a message saying
    // "not found" in any case), the delete marked as a recall takes its place. Any other failure is final.
    QCoro::Task<ApiResponse<bool>> recallMessageWithFallback(bool isGroup, qint64 messageId,
                                                             qint64 targetId) const;
    QCoro::Task<ApiResponse<bool>> deleteMessage(bool isGroup, qint64 messageId, qint64 targetId) const;
};
