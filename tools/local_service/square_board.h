#pragma once

#include <QList>
#include <QSet>
#include <QString>

#include <nlohmann/json.hpp>

#include <functional>
#include <vector>

namespace localsvc {

class LocalService;

// The square: posts, comments, tags and likes, and the endpoints below "/Square/" (all POST, signed in).
// Feeds "recommend" (everyone's), "following" (friends' posts) and "mine", newest first, tag 0 for all.
// Only the author updates or deletes a post; likes are per user; a comment's parent is a comment of the
// same post.
class SquareBoard {
public:
    using Json = nlohmann::ordered_json;

    struct Post {
        qint64 id = 0;
        qint64 authorId = 0;
        qint64 tagId = 0;
        QString content;
        QString contentHtml;
        Json media = Json::array();
        double longitude = 0;
        double latitude = 0;
        qint64 createdMs = 0;
        qint64 viewCount = 0;
        QSet<qint64> likedBy;
    };
    struct Comment {
        qint64 id = 0;
        qint64 postId = 0;
        qint64 parentCommentId = 0;
        qint64 replyToUserId = 0;
        qint64 authorId = 0;
        QString content;
        double longitude = 0;
        double latitude = 0;
        qint64 createdMs = 0;
        QSet<qint64> likedBy;
    };
    struct Tag {
        qint64 id = 0;
        QString name;
    };

    explicit SquareBoard(LocalService& service);

    void install();

    QList<Tag>& tags() { return m_tags; }
    std::vector<Post>& posts() { return m_posts; }
    std::vector<Comment>& comments() { return m_comments; }
    Post& addPost(Post post); // id and time given when 0
    Comment& addComment(Comment comment);

    // Demo content by the first two users of the state: posts with pictures under "/square/" (each with a
    // "_thumb.jpg"), a post with headings, a list, a quote and a table, and a hostile one (a script, an
    // event attribute, a "javascript:" link and a "file://" picture). Gives the hostile post's id.
    qint64 seedDemo();

    // Knobs: the next `times` feed requests answer a page without items (-1: all).
    void setEmptyFeedPages(int times) { m_emptyPages = times; }
    // Knobs: the next `times` publishes are taken as a success whose result holds no post id, and nothing is
    // stored (-1: all).
    void setPublishWithoutId(int times) { m_publishWithoutId = times; }
    // The next `times` comment lists answer no comments, whatever the post has (-1: all).
    void setEmptyCommentLists(int times) { m_emptyCommentLists = times; }
    // The body of the last publish request.
    const Json& lastPublish() const { return m_lastPublish; }
    // The time new posts and comments get (real time unless set).
    void setClock(std::function<qint64()> nowMs) { m_nowMs = std::move(nowMs); }

private:
    Json postJson(const Post& post, qint64 viewer) const;
    Json commentJson(const Comment& comment, qint64 viewer) const;
    Json author(qint64 userId) const;
    Post& ownPost(qint64 postId, qint64 userId);
    Post& anyPost(qint64 postId);
    Comment& anyComment(qint64 commentId);
    qint64 now() const;

    LocalService& m_service;
    QList<Tag> m_tags;
    std::vector<Post> m_posts;
    std::vector<Comment> m_comments;
    qint64 m_nextPostId = 1001;
    qint64 m_nextCommentId = 5001;
    int m_emptyPages = 0;
    int m_publishWithoutId = 0;
    Json m_lastPublish;
    int m_emptyCommentLists = 0;
    std::function<qint64()> m_nowMs;
};

} // namespace localsvc
