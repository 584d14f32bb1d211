/*
 * Posts each square request and maps its result, and keeps two process-wide caches beside them.
 * Fetches neither read nor fill the caches: a caller peeks, fetches and puts by itself. Changes to
 * one post go through postInvalidating, which drops that post's detail entry once the service
 * reports success; feed entries stay until replaced or cleared. The mappers here fall back to an
 * empty value when the result has the wrong shape, so a call may succeed and still carry nothing.
 */
#include "repositories/square_repository.h"

#include "session/http_util.h"
#include "utils/async/clock.h"

#include <QHash>

namespace {

using Json = nlohmann::ordered_json;

struct Caches {
    QHash<QString, SquareFeedCacheEntry> feeds;
    QHash<qint64, SquareDetailCacheEntry> details;
};

// Built on first use and kept until the process ends; every repository object reaches the same two
// maps, so a temporary one can invalidate for all.
Caches& caches() {
    static Caches c;
    return c;
}

// Type "hot" with tag 3 gives "hot:3". The tag is a plain number after the last colon, so two
// different pairs cannot meet in one key even if a type held a colon.
QString feedCacheKey(const QString& feedType, qint64 tagId) {
    return feedType + u':' + QString::number(tagId);
}

std::string utf8(const QString& text) {
    return text.toStdString();
}

// Json() is null, so an absent text and an empty one stay apart: none goes out as null, empty text
// as "".
Json optionalText(const std::optional<QString>& text) {
    return text ? Json(text->toStdString()) : Json();
}

Json mediaList(const QList<AvatarMediaModel>& media) {
    Json list = Json::array();
    for (const AvatarMediaModel& m : media) {
        list.push_back(m.toJson());
    }
    return list;
}

SquareFeedPage feedPage(const Json& value) {
    return value.is_object() ? SquareFeedPage::fromJson(value) : SquareFeedPage{};
}

// A result that is not a map becomes an inner none, so the response can hold a result that itself
// holds no post; a caller has to test both.
std::optional<SquarePost> post(const Json& value) {
    return value.is_object() ? std::optional<SquarePost>(SquarePost::fromJson(value)) : std::nullopt;
}

HttpUtil::PostOptions pageOf(int pageSize) {
    HttpUtil::PostOptions options;
    // The same size must stand in the request body, which is why the callers use one constant for
    // both.
    options.page = {pageSize, QStringLiteral("[SquareRepository]")};
    return options;
}

template <typename T> QList<T> records(const Json& value) {
    QList<T> out;
    if (value.is_array()) {
        for (const Json& element : value) {
            // Elements that are not maps are skipped, not turned into blank records, so the list
            // may be shorter than the reply's: a map, the number 5 and another map give two
            // records.
            if (element.is_object()) {
                out.append(T::fromJson(element));
            }
        }
    }
    return out;
}

// Posts the body and drops the post's detail entry when the service accepted the change.
template <typename T, typename Mapper>
QCoro::Task<ApiResponse<T>> postInvalidating(QString path, Json body, Mapper mapper, qint64 postId) {
    QCoro::Task<ApiResponse<T>> sending = HttpUtil::post(std::move(path), std::move(body), mapper);
    const ApiResponse<T> response = co_await std::move(sending);
    // The test is on the success flag and not on the mapped value, so an answer of success with
    // false also drops the entry. A failed call keeps it.
    if (response.success) {
        SquareRepository().invalidateDetailCache(postId);
    }
    co_return response;
}

} // namespace

bool SquareRepository::mapBool(const Json& value) {
    // Besides the boolean, only the whole number 1 counts as true; 1.0 is held as a floating-point
    // number and gives false, as does the text "true".
    return (value.is_boolean() && value.get<bool>()) ||
           (value.is_number_integer() && value.get<qint64>() == 1);
}

qint64 SquareRepository::mapInteger(const Json& value) {
    // Whole numbers are taken first, so a large id does not pass through a double and lose digits
    // above 2^53. 3.9 gives 3, "42" gives 42, and "4.2" or a text too long for 64 bits gives 0.
    if (value.is_number_integer()) {
        return value.get<qint64>();
    }
    if (value.is_number()) {
        return qint64(value.get<double>());
    }
    if (value.is_string()) {
        bool ok = false;
        const qint64 parsed = QString::fromStdString(value.get<std::string>()).toLongLong(&ok);
        return ok ? parsed : 0;
    }
    return 0;
}

QCoro::Task<ApiResponse<SquareFeedPage>> SquareRepository::fetchFeed(QString feedType, int page,
                                                                     qint64 tagId) const {
    Json body{{"page", page}, {"pageSize", feedPageSize}, {"feedType", utf8(feedType)}, {"tagId", tagId}};
    return HttpUtil::post(QStringLiteral("/Square/feed"), std::move(body), &feedPage, pageOf(feedPageSize));
}

QCoro::Task<ApiResponse<std::optional<SquarePost>>> SquareRepository::fetchPostDetail(qint64 postId,
                                                                                      bool countView) const {
    return HttpUtil::post(QStringLiteral("/Square/post-detail"),
                          Json{{"postId", postId}, {"countView", countView}}, &post);
}

QCoro::Task<ApiResponse<QList<SquareComment>>> SquareRepository::fetchComments(qint64 postId) const {
    // Asks for the first page only, so no more than commentPageSize comments are requested.
    return HttpUtil::post(QStringLiteral("/Square/comment-list"),
                          Json{{"postId", postId}, {"page", 1}, {"pageSize", commentPageSize}},
                          &records<SquareComment>, pageOf(commentPageSize));
}

QCoro::Task<ApiResponse<QList<SquareTag>>> SquareRepository::fetchTags() const {
    return HttpUtil::post(QStringLiteral("/Square/tags"), Json::object(), &records<SquareTag>);
}

QCoro::Task<ApiResponse<qint64>> SquareRepository::publishPost(std::optional<QString> content,
                                                               std::optional<QString> contentHtml,
                                                               QList<AvatarMediaModel> media, qint64 tagId,
                                                               double latitude, double longitude) const {
    Json body{{"tagId", tagId},
              {"content", optionalText(content)},
              {"contentHtml", optionalText(contentHtml)},
              {"longitude", longitude},
              {"latitude", latitude}};
    // Without media the key is left out of the body, whereas updatePost sends the list even when
    // empty.
    if (!media.isEmpty()) {
        body["media"] = mediaList(media);
    }
    return HttpUtil::post(QStringLiteral("/Square/publish-post"), std::move(body), &mapInteger);
}

QCoro::Task<ApiResponse<bool>> SquareRepository::updatePost(qint64 postId, qint64 tagId,
                                                            std::optional<QString> content,
                                                            std::optional<QString> contentHtml,
                                                            QList<AvatarMediaModel> media) const {
    Json body{{"postId", postId},
              {"tagId", tagId},
              {"content", optionalText(content)},
              {"contentHtml", optionalText(contentHtml)},
              {"media", mediaList(media)}};
    return postInvalidating<bool>(QStringLiteral("/Square/update-post"), std::move(body), &mapBool, postId);
}

QCoro::Task<ApiResponse<bool>> SquareRepository::deletePost(qint64 postId) const {
    return postInvalidating<bool>(QStringLiteral("/Square/delete-post"), Json{{"postId", postId}}, &mapBool,
                                  postId);
}

QCoro::Task<ApiResponse<bool>> SquareRepository::likePost(qint64 postId) const {
    return postInvalidating<bool>(QStringLiteral("/Square/like-post"), Json{{"postId", postId}}, &mapBool,
                                  postId);
}

QCoro::Task<ApiResponse<bool>> SquareRepository::unlikePost(qint64 postId) const {
    return postInvalidating<bool>(QStringLiteral("/Square/unlike-post"), Json{{"postId", postId}}, &mapBool,
                                  postId);
}

QCoro::Task<ApiResponse<bool>> SquareRepository::likeComment(qint64 commentId) const {
    return HttpUtil::post(QStringLiteral("/Square/like-comment"), Json{{"commentId", commentId}}, &mapBool);
}

QCoro::Task<ApiResponse<bool>> SquareRepository::unlikeComment(qint64 commentId) const {
    return HttpUtil::post(QStringLiteral("/Square/unlike-comment"), Json{{"commentId", commentId}}, &mapBool);
}

QCoro::Task<ApiResponse<qint64>> SquareRepository::publishComment(qint64 postId, QString content,
                                                                  qint64 parentCommentId,
                                                                  qint64 replyToUserId, double latitude,
                                                                  double longitude) const {
    Json body{{"postId", postId},
              {"content", utf8(content)},
              {"parentCommentId", parentCommentId},
              {"replyToUserId", replyToUserId},
              {"longitude", longitude},
              {"latitude", latitude}};
    // The cached detail holds the post's comments too, so a new comment makes it stale.
    return postInvalidating<qint64>(QStringLiteral("/Square/publish-comment"), std::move(body), &mapInteger,
                                    postId);
}

std::optional<SquareFeedCacheEntry> SquareRepository::peekFeedCache(const QString& feedType,
                                                                    qint64 tagId) const {
    const auto it = caches().feeds.constFind(feedCacheKey(feedType, tagId));
    // Hands out a copy, so a later put or clear does not touch what the caller holds.
    return it == caches().feeds.constEnd() ? std::nullopt : std::optional<SquareFeedCacheEntry>(*it);
}

void SquareRepository::putFeedCache(const QString& feedType, qint64 tagId, QList<SquarePost> items,
                                    bool hasMore, int nextPage) const {
    caches().feeds.insert(feedCacheKey(feedType, tagId),
                          SquareFeedCacheEntry{std::move(items), hasMore, nextPage});
}

std::optional<SquareDetailCacheEntry> SquareRepository::peekDetailCache(qint64 postId) const {
    const auto it = caches().details.constFind(postId);
    return it == caches().details.constEnd() ? std::nullopt : std::optional<SquareDetailCacheEntry>(*it);
}

void SquareRepository::putDetailCache(qint64 postId, SquarePost post, QList<SquareComment> comments) const {
    // Stamped when stored, not when fetched; peekDetailCache does not check the age and leaves
    // that to its caller.
    caches().details.insert(
        postId, SquareDetailCacheEntry{std::move(post), std::move(comments), Clock::instance().nowMs()});
}

void SquareRepository::invalidateDetailCache(qint64 postId) const {
    caches().details.remove(postId);
}

ObservableValue<int>& SquareRepository::feedRevision() {
    static ObservableValue<int> revision(0);
    return revision;
}

void SquareRepository::notifyFeedChanged() {
    ObservableValue<int>& revision = feedRevision();
    // A count, not a flag, so two changes in a row give two new values, 0 to 1 to 2, and no change
    // looks equal to the one before it.
    revision.setValue(revision.value() + 1);
}

void SquareRepository::clearCaches() {
    caches().feeds.clear();
    caches().details.clear();
}
