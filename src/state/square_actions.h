#pragma once

#include "models/avatar_media_model.h"
#include "models/square_feed.h"
#include "models/square_model.h"
#include "utils/api_response.h"
#include "utils/observable_value.h"

#include <QCoro/QCoroTask>
#include <QList>
#include <QString>

#include <optional>

// What the square's pages and feed list ask of the service and of the process-wide square caches, so the
// pages need no repository header. Each request is the one the square repository makes; the caches are
// touched only on the UI thread.
namespace SquareActions {

QCoro::Task<ApiResponse<SquareFeedPage>> fetchFeed(QString feedType, int page, qint64 tagId);
QCoro::Task<ApiResponse<std::optional<SquarePost>>> fetchPostDetail(qint64 postId, bool countView);
QCoro::Task<ApiResponse<QList<SquareComment>>> fetchComments(qint64 postId);
QCoro::Task<ApiResponse<QList<SquareTag>>> fetchTags();
// An absent text goes out as null.
QCoro::Task<ApiResponse<qint64>> publishPost(std::optional<QString> content, std::optional<QString> contentHtml,
                                             QList<AvatarMediaModel> media, qint64 tagId, double latitude,
                                             double longitude);
QCoro::Task<ApiResponse<bool>> updatePost(qint64 postId, qint64 tagId, std::optional<QString> content,
                                          std::optional<QString> contentHtml, QList<AvatarMediaModel> media);
QCoro::Task<ApiResponse<bool>> deletePost(qint64 postId);
// Likes the post, or takes the like back when `liked` is false.
QCoro::Task<ApiResponse<bool>> setPostLiked(qint64 postId, bool liked);
QCoro::Task<ApiResponse<bool>> setCommentLiked(qint64 commentId, bool liked);
QCoro::Task<ApiResponse<qint64>> publishComment(qint64 postId, QString content, qint64 parentCommentId,
                                                qint64 replyToUserId, double latitude, double longitude);

std::optional<SquareFeedCacheEntry> peekFeedCache(const QString& feedType, qint64 tagId);
void putFeedCache(const QString& feedType, qint64 tagId, QList<SquarePost> items, bool hasMore, int nextPage);
std::optional<SquareDetailCacheEntry> peekDetailCache(qint64 postId);
void putDetailCache(qint64 postId, SquarePost post, QList<SquareComment> comments);

// Moves when a post is published, edited or deleted; feed lists reload on it.
ObservableValue<int>& feedRevision();
void notifyFeedChanged();

} // namespace SquareActions
