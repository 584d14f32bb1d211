/*
 * Forwards each square request and cache call to one shared repository object, adding no state,
 * checks or error handling of its own. None of these functions is a coroutine: a request hands
 * back the repository's task, so its result reaches the page just as the repository gives it. The
 * feed revision goes through the repository's static members instead and needs no object.
 */
#include "state/square_actions.h"

#include "repositories/square_repository.h"

namespace SquareActions {

namespace {

// Stateless; lives for the process because a running request keeps its address.
const SquareRepository kSquare;

} // namespace

// Taken by value and moved on, so no second copy of the string is made here.
QCoro::Task<ApiResponse<SquareFeedPage>> fetchFeed(QString feedType, int page, qint64 tagId) {
    return kSquare.fetchFeed(std::move(feedType), page, tagId);
}

QCoro::Task<ApiResponse<std::optional<SquarePost>>> fetchPostDetail(qint64 postId, bool countView) {
    return kSquare.fetchPostDetail(postId, countView);
}

QCoro::Task<ApiResponse<QList<SquareComment>>> fetchComments(qint64 postId) {
    return kSquare.fetchComments(postId);
}

QCoro::Task<ApiResponse<QList<SquareTag>>> fetchTags() {
    return kSquare.fetchTags();
}

QCoro::Task<ApiResponse<qint64>> publishPost(std::optional<QString> content, std::optional<QString> contentHtml,
                                             QList<AvatarMediaModel> media, qint64 tagId, double latitude,
                                             double longitude) {
    return kSquare.publishPost(std::move(content), std::move(contentHtml), std::move(media), tagId, latitude,
                               longitude);
}

QCoro::Task<ApiResponse<bool>> updatePost(qint64 postId, qint64 tagId, std::optional<QString> content,
                                          std::optional<QString> contentHtml, QList<AvatarMediaModel> media) {
    return kSquare.updatePost(postId, tagId, std::move(content), std::move(contentHtml), std::move(media));
}

QCoro::Task<ApiResponse<bool>> deletePost(qint64 postId) {
    return kSquare.deletePost(postId);
}

// Liking and unliking are separate requests, so `liked` is the state to reach, not a toggle.
QCoro::Task<ApiResponse<bool>> setPostLiked(qint64 postId, bool liked) {
    return liked ? kSquare.likePost(postId) : kSquare.unlikePost(postId);
}

QCoro::Task<ApiResponse<bool>> setCommentLiked(qint64 commentId, bool liked) {
    return liked ? kSquare.likeComment(commentId) : kSquare.unlikeComment(commentId);
}

QCoro::Task<ApiResponse<qint64>> publishComment(qint64 postId, QString content, qint64 parentCommentId,
                                                qint64 replyToUserId, double latitude, double longitude) {
    return kSquare.publishComment(postId, std::move(content), parentCommentId, replyToUserId, latitude, longitude);
}

// An entry is addressed by feed type and tag together, so a lookup must use the same pair as the
// store did.
std::optional<SquareFeedCacheEntry> peekFeedCache(const QString& feedType, qint64 tagId) {
    return kSquare.peekFeedCache(feedType, tagId);
}

void putFeedCache(const QString& feedType, qint64 tagId, QList<SquarePost> items, bool hasMore, int nextPage) {
    kSquare.putFeedCache(feedType, tagId, std::move(items), hasMore, nextPage);
}

std::optional<SquareDetailCacheEntry> peekDetailCache(qint64 postId) {
    return kSquare.peekDetailCache(postId);
}

void putDetailCache(qint64 postId, SquarePost post, QList<SquareComment> comments) {
    kSquare.putDetailCache(postId, std::move(post), std::move(comments));
}

// Returns the repository's own value by reference; a copy would cut its observers off from later
// changes.
ObservableValue<int>& feedRevision() {
    return SquareRepository::feedRevision();
}

void notifyFeedChanged() {
    SquareRepository::notifyFeedChanged();
}

} // namespace SquareActions
