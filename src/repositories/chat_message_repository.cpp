/*
 * Builds the JSON bodies for message history, recall and delete, picks the group or direct path by
 * a flag and posts them through HttpUtil. Apart from the recall fallback these are plain functions
 * that hand back the task of the post, and the methods read nothing from their object. The
 * fallback is a coroutine that awaits a recall and, on one kind of failure, a delete.
 */
#include "repositories/chat_message_repository.h"

#include "repositories/repository_mappers.h"
#include "session/http_util.h"

namespace {

using Json = nlohmann::ordered_json;

QString recallPath(bool isGroup) {
    return isGroup ? QStringLiteral("/group/recall-message") : QStringLiteral("/chat/recall-message");
}

QString deletePath(bool isGroup) {
    return isGroup ? QStringLiteral("/group/delete-message") : QStringLiteral("/chat/delete-message");
}

// Free functions, so no coroutine frame keeps a pointer to a repository that may be a temporary.
QCoro::Task<ApiResponse<bool>> recall(bool isGroup, qint64 messageId, qint64 targetId) {
    Json body{{"messageId", messageId}, {"targetId", targetId}};
    return HttpUtil::post(recallPath(isGroup), std::move(body), &RepositoryMappers::strictTrue);
}

QCoro::Task<ApiResponse<bool>> remove(bool isGroup, qint64 messageId, qint64 targetId,
                                      std::optional<bool> isRecalled) {
    Json body{{"messageId", messageId}, {"targetId", targetId}};
    // The key is left out altogether when no value is given, so a plain delete sends just the two
    // ids, while the recall fallback adds `isRecalled` as true.
    if (isRecalled) {
        body["isRecalled"] = *isRecalled;
    }
    return HttpUtil::post(deletePath(isGroup), std::move(body), &RepositoryMappers::strictTrue);
}

QCoro::Task<ApiResponse<bool>> recallWithFallback(bool isGroup, qint64 messageId, qint64 targetId) {
    QCoro::Task<ApiResponse<bool>> recalling = recall(isGroup, messageId, targetId);
    ApiResponse<bool> recalled = co_await std::move(recalling);
    // Only `success` is tested: a reply that succeeded with a false result is returned as it is
    // and does not lead to a delete.
    if (recalled.success) {
        co_return recalled;
    }
    // Either sign is enough: code 500 with "Message Not Found" goes on to the delete, code 500
    // with "timeout" does not.
    const bool unknownForRecall =
        recalled.code == 404 || recalled.message.contains(QStringLiteral("not found"), Qt::CaseInsensitive);
    if (!unknownForRecall) {
        co_return recalled;
    }
    // From here the caller gets the delete's response; the recall's code and message are dropped.
    QCoro::Task<ApiResponse<bool>> deleting = remove(isGroup, messageId, targetId, true);
    co_return co_await std::move(deleting);
}

} // namespace

QCoro::Task<ApiResponse<Json>> ChatMessageRepository::fetchChatMessages(bool isGroup, qint64 targetId,
                                                                        int page, int pageSize,
                                                                        QString content) const {
    // Both paths take the same body. An empty `content` is still sent, as an empty string.
    const QString path =
        isGroup ? QStringLiteral("/group/group-chat-message") : QStringLiteral("/chat/firend-chat-message");
    // PascalCase keys, and the target under "FriendId" for groups too, as the service reads them.
    Json body{
        {"FriendId", targetId}, {"Content", content.toStdString()}, {"Page", page}, {"PageSize", pageSize}};
    HttpUtil::PostOptions options;
    options.page = {pageSize, QStringLiteral("[ChatMessageRepository]")};
    return HttpUtil::post(path, std::move(body), &RepositoryMappers::object, std::move(options));
}

QCoro::Task<ApiResponse<bool>> ChatMessageRepository::recallMessage(bool isGroup, qint64 messageId,
                                                                    qint64 targetId) const {
    return recall(isGroup, messageId, targetId);
}

QCoro::Task<ApiResponse<bool>>
ChatMessageRepository::recallMessageWithFallback(bool isGroup, qint64 messageId, qint64 targetId) const {
    return recallWithFallback(isGroup, messageId, targetId);
}

QCoro::Task<ApiResponse<bool>> ChatMessageRepository::deleteMessage(bool isGroup, qint64 messageId,
                                                                    qint64 targetId) const {
    return remove(isGroup, messageId, targetId, std::nullopt);
}
