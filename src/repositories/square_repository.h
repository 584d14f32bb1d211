#pragma once

#include "models/square_feed.h"
#include "models/square_model.h"
#include "utils/api_response.h"
#include "utils/observable_value.h"

#include <QCoro/QCoroTask>
#include <QList>
#include <QString>

#include <nlohmann/json.hpp>

#include <optional>

// The square's door to the service: one POST per endpoint below "/Square/", each answering an ApiResponse
// and never throwing. Holds nothing itself; the feed and detail caches and the feed revision are
// process-wide and touched only on the UI thread.
class SquareRepository {
public:
    using Json = nlohmann::ordered_json;

    static constexpr int feedPageSize = 20;
    static constexpr int commentPageSize = 50;

    constexpr SquareRepository() = default;

    QCoro::Task<ApiResponse<SquareFeedPage>> fetchFeed(QString feedType, int page, qint64 tagId) const;
    QCoro::Task<ApiResponse<std::optional<SquarePost>>> fetchPostDetail(qint64 postId, bool countView) const;
    QCoro::Task<ApiResponse<QList<SquareComment>>> fetchComments(qint64 postId) const;
    QCoro::Task<ApiResponse<QList<SquareTag>>> fetchTags() const;
    // An absent text goes out as null.
    QCoro::Task<ApiResponse<qint64>> publishPost(std::optional<QString> content,
                                                 std::optional<QString> contentHtml,
                                                 QList<AvatarMediaModel> media, qint64 tagId, double latitude,
                                                 double longitude) const;
    QCoro::Task<ApiResponse<bool>> updatePost(qint64 postId, qint64 tagId, std::optional<QString> content,
                                              std::optional<QString> contentHtml,
                                              QList<AvatarMediaModel> media) const;
    QCoro::Task<ApiResponse<bool>> deletePost(qint64 postId) const;
    QCoro::Task<ApiResponse<bool>> likePost(qint64 postId) const;
    QCoro::Task<ApiResponse<bool>> unlikePost(qint64 postId) const;
    QCoro::Task<ApiResponse<bool>> likeComment(qint64 commentId) const;
    QCoro::Task<ApiResponse<bool>> unlikeComment(qint64 commentId) const;
    QCoro::Task<ApiResponse<qint64>> publishComment(qint64 postId, QString content, qint64 parentCommentId,
                                                    qint64 replyToUserId, double latitude,
                                                    double longitude) const;

    // Caches: no expiry for feeds; detail entries carry their age.
    std::optional<SquareFeedCacheEntry> peekFeedCache(const QString& feedType, qint64 tagId) const;
    void putFeedCache(const QString& feedType, qint64 tagId, QList<SquarePost> items, bool hasMore,
                      int nextPage) const;
    std::optional<SquareDetailCacheEntry> peekDetailCache(qint64 postId) const;
    void putDetailCache(qint64 postId, SquarePost post, QList<SquareComment> comments) const;
    void invalidateDetailCache(qint64 postId) const;

    static ObservableValue<int>& feedRevision();
    static void notifyFeedChanged();

    // Sign-out: the next user must not see this one's feeds and like states.
    static void clearCaches();

    // The result readers, exposed for tests.
    [[nodiscard]] static bool mapBool(const Json& value);
    static qint64 mapInteger(const Json& value);
};
