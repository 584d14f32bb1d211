/*
 * Serves a small social feed from memory: install() registers the endpoints for listing, reading,
 * writing and liking posts and comments, and seedDemo() fills in sample content. Handlers that act
 * on one post or comment find it through shared lookups that refuse the request when it is
 * missing. Replies are built for the calling user, since like and edit flags differ per viewer.
 * Code after a refusal counts on that call not returning, so checks have to stand before the
 * changes they guard.
 */
#include "local_service/square_board.h"

#include "local_service/demo_pictures.h"
#include "local_service/endpoint_support.h"
#include "local_service/local_service.h"
#include "local_service/object_storage.h"

#include <QBuffer>
#include <QDateTime>
#include <QImage>
#include <QPainter>

#include <algorithm>

namespace localsvc {

namespace {

using Json = nlohmann::ordered_json;

std::string utf8(const QString& text) {
    return text.toStdString();
}

// A picture list as posts keep it: objects with a non-blank "path".
Json mediaOf(const Json& object, const char* key, bool required) {
    auto it = object.find(key);
    // A missing key and an explicit null are treated alike: refused when the list is required, an
    // empty list otherwise.
    if (it == object.end() || it->is_null()) {
        if (required) {
            refusals::badField(key);
        }
        return Json::array();
    }
    if (!it->is_array()) {
        refusals::badField(key);
    }
    Json out = Json::array();
    for (const Json& element : *it) {
        // The order of these tests matters: "path" is read only once the element is known to be an
        // object that has it, because operator[] on a const value needs an existing key.
        if (!element.is_object() || !element.contains("path") || !element["path"].is_string() ||
            QString::fromStdString(element["path"].get<std::string>()).trimmed().isEmpty()) {
            refusals::badField(key);
        }
        // The element is copied whole, so keys other than "path" come back to clients as they were
        // sent.
        out.push_back(element);
    }
    return out;
}

// Takes one use of a knob counting down (-1: for ever); true when the knob applies.
bool takeKnob(int& remaining) {
    // Here 0 means off, unlike a negative count. With 2 left the knob applies twice, going from 2
    // to 1 to 0, and then no more.
    if (remaining == 0) {
        return false;
    }
    if (remaining > 0) {
        --remaining;
    }
    return true;
}

double number(const Json& object, const char* key) {
    auto it = object.find(key);
    // Integers and fractions both pass and come back as double; a missing key, a null or a text is
    // refused.
    if (it == object.end() || !it->is_number()) {
        refusals::badField(key);
    }
    return it->get<double>();
}

} // namespace

SquareBoard::SquareBoard(LocalService& service)
    : m_service(service) {
    // seedDemo() uses the ids 1 to 3 directly, so they must stay here for its posts to show a tag
    // name.
    m_tags = {{1, QStringLiteral("日常")}, {2, QStringLiteral("美食")}, {3, QStringLiteral("旅行")}};
}

qint64 SquareBoard::now() const {
    // A clock installed in m_nowMs takes precedence over the system's, so creation times follow
    // it.
    return m_nowMs ? m_nowMs() : QDateTime::currentMSecsSinceEpoch();
}

// An id of 0 asks for the next number, and a creation time of 0 for the present. A given id is
// kept and must be unused, since lookups stop at the first match.
SquareBoard::Post& SquareBoard::addPost(Post post) {
    if (post.id == 0) {
        post.id = m_nextPostId++;
    }
    // Moves the counter past a given id and never back: with the counter at 5, adding id 9 makes
    // it 10, and adding id 3 afterwards leaves it at 10.
    m_nextPostId = std::max(m_nextPostId, post.id + 1);
    if (post.createdMs == 0) {
        post.createdMs = now();
    }
    m_posts.push_back(std::move(post));
    return m_posts.back();
}

// Follows the rules of addPost() with a counter of its own, so a post and a comment may bear the
// same id.
SquareBoard::Comment& SquareBoard::addComment(Comment comment) {
    if (comment.id == 0) {
        comment.id = m_nextCommentId++;
    }
    m_nextCommentId = std::max(m_nextCommentId, comment.id + 1);
    if (comment.createdMs == 0) {
        comment.createdMs = now();
    }
    m_comments.push_back(std::move(comment));
    return m_comments.back();
}

// An unknown user still yields an object, with the id and two empty texts, so callers need no case
// for a missing author. A profile field that is absent or not a string also becomes an empty text.
Json SquareBoard::author(qint64 userId) const {
    const StoredUser* user = m_service.state().user(userId);
    Json profile = user ? user->profile : Json::object();
    const auto text = [&profile](const char* key) {
        auto it = profile.find(key);
        return it != profile.end() && it->is_string() ? it->get<std::string>() : std::string();
    };
    return Json{{"id", userId}, {"nickName", text("nickName")}, {"avatar", text("avatar")}};
}

Json SquareBoard::postJson(const Post& post, qint64 viewer) const {
    // Stays empty when no tag has the post's id, and is then sent as a JSON null rather than an
    // empty text.
    QString tagName;
    for (const Tag& tag : m_tags) {
        if (tag.id == post.tagId) {
            tagName = tag.name;
        }
    }
    // Counted afresh for each reply, so there is no stored total to keep in step when comments are
    // added.
    const qint64 comments = std::count_if(m_comments.begin(), m_comments.end(),
                                          [&post](const Comment& c) { return c.postId == post.id; });
    const bool own = post.authorId == viewer;
    return Json{{"id", post.id},
                {"authorId", post.authorId},
                {"author", author(post.authorId)},
                {"tagId", post.tagId},
                {"tagName", tagName.isEmpty() ? Json() : Json(utf8(tagName))},
                {"content", utf8(post.content)},
                {"contentHtml", utf8(post.contentHtml)},
                {"media", post.media},
                {"publishLongitude", post.longitude},
                {"publishLatitude", post.latitude},
                {"likeCount", post.likedBy.size()},
                {"commentCount", comments},
                {"viewCount", post.viewCount},
                {"likedByMe", post.likedBy.contains(viewer)},
                {"canEdit", own},
                {"canDelete", own},
                {"createTime",
                 utf8(QDateTime::fromMSecsSinceEpoch(post.createdMs, Qt::UTC).toString(Qt::ISODateWithMs))}};
}

Json SquareBoard::commentJson(const Comment& c, qint64 viewer) const {
    // Stays empty when the user is unknown or has no nickname in text form. The reply then carries
    // a null name, while replyToUserId is passed on as stored.
    QString replyTo;
    if (const StoredUser* user = m_service.state().user(c.replyToUserId)) {
        auto it = user->profile.find("nickName");
        if (it != user->profile.end() && it->is_string()) {
            replyTo = QString::fromStdString(it->get<std::string>());
        }
    }
    return Json{{"id", c.id},
                {"postId", c.postId},
                {"parentCommentId", c.parentCommentId},
                {"replyToUserId", c.replyToUserId},
                {"replyToNickName", replyTo.isEmpty() ? Json() : Json(utf8(replyTo))},
                {"authorId", c.authorId},
                {"author", author(c.authorId)},
                {"content", utf8(c.content)},
                {"publishLongitude", c.longitude},
                {"publishLatitude", c.latitude},
                {"likeCount", c.likedBy.size()},
                {"likedByMe", c.likedBy.contains(viewer)},
                {"createTime",
                 utf8(QDateTime::fromMSecsSinceEpoch(c.createdMs, Qt::UTC).toString(Qt::ISODateWithMs))}};
}

// The reference leads into m_posts, so a handler that changes the result changes the stored post.
SquareBoard::Post& SquareBoard::anyPost(qint64 postId) {
    auto it =
        std::find_if(m_posts.begin(), m_posts.end(), [postId](const Post& p) { return p.id == postId; });
    if (it == m_posts.end()) {
        // This must not return: the iterator is at the end, and the line below dereferences it.
        refuseRequest(404, QStringLiteral("帖子不存在"));
    }
    return *it;
}

// Existence is checked first, so a missing post gives the 404 of anyPost() and the refusal for
// lack of rights is given only for a post that exists.
SquareBoard::Post& SquareBoard::ownPost(qint64 postId, qint64 userId) {
    Post& post = anyPost(postId);
    if (post.authorId != userId) {
        refusals::noRight();
    }
    return post;
}

// Finds a comment by id alone. A caller that needs it to belong to a certain post must compare
// postId itself, as publish-comment does.
SquareBoard::Comment& SquareBoard::anyComment(qint64 commentId) {
    auto it = std::find_if(m_comments.begin(), m_comments.end(),
                           [commentId](const Comment& c) { return c.id == commentId; });
    if (it == m_comments.end()) {
        refuseRequest(404, QStringLiteral("评论不存在"));
    }
    return *it;
}

// The registered handlers keep a pointer to this board, so it must outlive their use by the
// service.
void SquareBoard::install() {
    auto post = [this](const char* path, UserHandler handler) {
        addUserEndpoint(m_service, HttpMethod::Post, QLatin1String(path), std::move(handler));
    };
    // Handlers capture this lambda by value, since the local is gone by the time they run.
    const auto knownTag = [this](qint64 tagId) {
        return std::any_of(m_tags.begin(), m_tags.end(), [tagId](const Tag& t) { return t.id == tagId; });
    };

    post("/Square/feed", [this](const SealedRequest& r, qint64 userId) {
        const Json& b = body::object(r);
        const qint64 page = body::integer(b, "page");
        const qint64 pageSize = body::integer(b, "pageSize");
        const QString feedType = body::text(b, "feedType");
        const qint64 tagId = body::integer(b, "tagId");
        if (feedType != u"recommend" && feedType != u"following" && feedType != u"mine") {
            refusals::badField("feedType");
        }
        // Pointers spare copying whole posts for the sort. They hold because nothing in this
        // handler adds or removes a post.
        std::vector<const Post*> chosen;
        for (const Post& p : m_posts) {
            // A tagId of 0 turns this filter off. It combines with the feed type: tagId 2 with
            // "mine" leaves only the caller's own posts under tag 2.
            if (tagId != 0 && p.tagId != tagId) {
                continue;
            }
            if (feedType == u"mine" && p.authorId != userId) {
                continue;
            }
            // Following means friendship here. The "recommend" feed matches neither this test nor
            // the one above, so it takes all posts the tag filter let through.
            if (feedType == u"following" && !m_service.state().areFriends(userId, p.authorId)) {
                continue;
            }
            chosen.push_back(&p);
        }
        // Newest first, with the higher id first on equal times: ids 4 and 7 made in the same
        // millisecond come out as 7, 4. This fixed order keeps pages consistent between requests
        // while the posts stay the same.
        std::stable_sort(chosen.begin(), chosen.end(), [](const Post* a, const Post* b) {
            return a->createdMs != b->createdMs ? a->createdMs > b->createdMs : a->id > b->id;
        });
        std::vector<Json> items;
        // Used up only once the body has been accepted. The empty list still goes through
        // pageOf(), so the reply keeps the form of a page.
        if (!takeKnob(m_emptyPages)) {
            for (const Post* p : chosen) {
                items.push_back(postJson(*p, userId));
            }
        }
        Json out = pageOf(items, page, pageSize);
        out["hasMore"] = out["hasNextPage"];
        return out;
    });

    post("/Square/post-detail", [this](const SealedRequest& r, qint64 userId) {
        const Json& b = body::object(r);
        Post& p = anyPost(body::integer(b, "postId"));
        // Raised before the reply is built, so viewCount in the answer already includes this view.
        if (body::boolean(b, "countView")) {
            ++p.viewCount;
        }
        return postJson(p, userId);
    });

    post("/Square/comment-list", [this](const SealedRequest& r, qint64 userId) {
        const Json& b = body::object(r);
        // Looked up before the knob is taken, so a request for an unknown post is refused without
        // using up an empty answer.
        const qint64 postId = anyPost(body::integer(b, "postId")).id;
        std::vector<Json> items;
        if (takeKnob(m_emptyCommentLists)) {
            return Json::array();
        }
        // Comments keep the order in which they were added, as nothing sorts them.
        for (const Comment& c : m_comments) {
            if (c.postId == postId) {
                items.push_back(commentJson(c, userId));
            }
        }
        // Only the array of items is returned, without the page's other fields, which matches the
        // bare array of the empty answer above.
        return pageOf(items, body::integer(b, "page"), body::integer(b, "pageSize"))["items"];
    });

    post("/Square/tags", [this](const SealedRequest& r, qint64) {
        body::object(r);
        Json out = Json::array();
        for (const Tag& t : m_tags) {
            out.push_back(Json{{"id", t.id}, {"name", utf8(t.name)}});
        }
        return out;
    });

    post("/Square/publish-post", [this, knownTag](const SealedRequest& r, qint64 userId) {
        const Json& b = body::object(r);
        // Kept before the field checks, so a publish they refuse is recorded too.
        m_lastPublish = b;
        Post p;
        p.authorId = userId;
        p.tagId = body::integer(b, "tagId");
        if (!knownTag(p.tagId)) {
            refusals::badField("tagId");
        }
        p.content = body::optionalText(b, "content").value_or(QString());
        p.contentHtml = body::optionalText(b, "contentHtml").value_or(QString());
        p.longitude = number(b, "longitude");
        p.latitude = number(b, "latitude");
        p.media = mediaOf(b, "media", false);
        // Either text or a picture is enough: blank text with one picture passes, blank text with
        // none is refused. The contentHtml field does not count towards this.
        if (p.content.trimmed().isEmpty() && p.media.empty()) {
            refuseRequest(400, QStringLiteral("内容不能为空"));
        }
        // Answers null and stores no post. It comes after the checks, so a faulty request is still
        // refused and does not use up the knob.
        if (takeKnob(m_publishWithoutId)) {
            return Json();
        }
        return Json(addPost(std::move(p)).id);
    });

    post("/Square/update-post", [this, knownTag](const SealedRequest& r, qint64 userId) {
        const Json& b = body::object(r);
        Post& p = ownPost(body::integer(b, "postId"), userId);
        const qint64 tagId = body::integer(b, "tagId");
        if (!knownTag(tagId)) {
            refusals::badField("tagId");
        }
        // New values go into locals first and reach the stored post only after the last check, so
        // a refused update leaves the old post whole.
        const QString content = body::optionalText(b, "content").value_or(QString());
        const QString html = body::optionalText(b, "contentHtml").value_or(QString());
        // Required here, unlike when publishing: a missing or null list is refused, and clearing
        // the pictures takes an explicit empty array.
        Json media = mediaOf(b, "media", true);
        if (content.trimmed().isEmpty() && media.empty()) {
            refuseRequest(400, QStringLiteral("内容不能为空"));
        }
        // Only these four fields change. Location, likes, views and creation time stay, so an
        // edited post keeps its place in the feed.
        p.tagId = tagId;
        p.content = content;
        p.contentHtml = html;
        p.media = std::move(media);
        return Json(true);
    });

    post("/Square/delete-post", [this](const SealedRequest& r, qint64 userId) {
        // The id is copied out because the reference from ownPost() cannot be used once the post
        // is erased.
        const qint64 id = ownPost(body::integer(body::object(r), "postId"), userId).id;
        std::erase_if(m_posts, [id](const Post& p) { return p.id == id; });
        // Comments go with their post; otherwise anyComment() would still find them and they could
        // be liked.
        std::erase_if(m_comments, [id](const Comment& c) { return c.postId == id; });
        return Json(true);
    });

    // The outer lambda fixes the direction and returns the handler, so liking and unliking share
    // one body. The flag is captured by value because the parameter ends with the outer call.
    const auto likePost = [this](bool like) {
        return [this, like](const SealedRequest& r, qint64 userId) {
            Post& p = anyPost(body::integer(body::object(r), "postId"));
            // A set of user ids makes this repeatable: a second like adds nothing, and unliking
            // without a like changes nothing. The casts give both branches the type void, as
            // insert() and remove() return different types.
            like ? (void)p.likedBy.insert(userId) : (void)p.likedBy.remove(userId);
            return Json(true);
        };
    };
    post("/Square/like-post", likePost(true));
    post("/Square/unlike-post", likePost(false));

    const auto likeComment = [this](bool like) {
        return [this, like](const SealedRequest& r, qint64 userId) {
            Comment& c = anyComment(body::integer(body::object(r), "commentId"));
            like ? (void)c.likedBy.insert(userId) : (void)c.likedBy.remove(userId);
            return Json(true);
        };
    };
    post("/Square/like-comment", likeComment(true));
    post("/Square/unlike-comment", likeComment(false));

    post("/Square/publish-comment", [this](const SealedRequest& r, qint64 userId) {
        const Json& b = body::object(r);
        Comment c;
        c.postId = anyPost(body::integer(b, "postId")).id;
        c.content = body::text(b, "content");
        c.parentCommentId = body::integer(b, "parentCommentId");
        c.replyToUserId = body::integer(b, "replyToUserId");
        c.longitude = number(b, "longitude");
        c.latitude = number(b, "latitude");
        if (c.content.trimmed().isEmpty()) {
            refuseRequest(400, QStringLiteral("评论不能为空"));
        }
        // A parent id of 0 or less skips the lookup. Otherwise the parent must lie under the same
        // post: if comment 8 belongs to post 3, a reply to it sent for post 5 is refused.
        if (c.parentCommentId > 0 && anyComment(c.parentCommentId).postId != c.postId) {
            refusals::badField("parentCommentId");
        }
        // The author is the user the handler was called for, not a field of the body.
        c.authorId = userId;
        return Json(addComment(std::move(c)).id);
    });
}

// Returns the id of the post with the active markup, or 0 when there are no users to write as.
// Posts are added under new ids, so a second call adds them all again.
qint64 SquareBoard::seedDemo() {
    const std::vector<qint64> users = m_service.state().userIds();
    if (users.empty()) {
        return 0;
    }
    const qint64 first = users.front();
    // With a single user, both parts fall to that user.
    const qint64 second = users.size() > 1 ? users[1] : first;
    // Six hours back, as the base for all times below. The three written posts lie 1, 2 and 3
    // hours before now, and the numbered ones 7 to 30 hours, so the written ones lead the feed.
    const qint64 start = now() - 6 * 3600 * 1000;
    ObjectStorage& storage = m_service.storage();
    // Stores a full picture and a smaller one under the same name with "_thumb". The storage key
    // has no leading slash but the path in the JSON does: "square/beach.jpg" is given as
    // "/square/beach.jpg".
    const auto picture = [&storage](const QString& name, const QColor& from, const QColor& to) {
        storage.putObject(QStringLiteral("square/%1.jpg").arg(name), demoPicture(960, 600, from, to));
        storage.putObject(QStringLiteral("square/%1_thumb.jpg").arg(name), demoPicture(320, 200, from, to));
        return Json{{"path", utf8(QStringLiteral("/square/%1.jpg").arg(name))},
                    {"providerKey", "local"},
                    {"fileName", utf8(name + QStringLiteral(".jpg"))},
                    {"fileSize", 120000},
                    {"mimeType", "image/jpeg"}};
    };
    // Both values go to one arg() call, which fills them in together, so a percent sign in the
    // path is not taken for a placeholder.
    const auto pictureBlock = [](const Json& m) {
        const QString path = QString::fromStdString(m["path"].get<std::string>());
        return QStringLiteral(
                   "<p><img src=\"%1\" data-square-path=\"%1\" data-square-provider-key=\"local\" "
                   "data-square-file-name=\"%2\" data-square-mime-type=\"image/jpeg\" alt=\"%2\"/></p>")
            .arg(path, QString::fromStdString(m["fileName"].get<std::string>()));
    };

    Post sunset;
    sunset.authorId = second;
    sunset.tagId = 3;
    sunset.content = QStringLiteral("海边的日落\n风很大，但很值得。");
    sunset.media =
        Json::array({picture(QStringLiteral("sunset"), QColor(255, 140, 60), QColor(120, 40, 140)),
                     picture(QStringLiteral("beach"), QColor(40, 160, 220), QColor(240, 220, 160))});
    // Must follow the assignment of media, whose entries it reads. The pictures thus appear in the
    // HTML under the same paths as in the list.
    sunset.contentHtml = QStringLiteral("<p>海边的日落</p><p>风很大，但很值得。</p>") +
                         pictureBlock(sunset.media[0]) + pictureBlock(sunset.media[1]);
    sunset.latitude = 31.23;
    sunset.longitude = 121.47;
    sunset.createdMs = start + 5 * 3600 * 1000;
    addPost(sunset);

    Post recipe;
    recipe.authorId = first;
    recipe.tagId = 2;
    recipe.content = QStringLiteral("周末做的番茄牛腩");
    recipe.contentHtml =
        QStringLiteral("<h2>番茄牛腩</h2><p>简单的<strong>家常做法</strong>，<em>两个小时</em>就好。</p>"
                       "<h3>材料</h3><ul><li>牛腩 500 克</li><li>番茄 3 个</li><li>洋葱 1 个</li></ul>"
                       "<ol><li>焯水</li><li>炒番茄</li><li>小火炖</li></ol>"
                       "<blockquote>火候比调料更重要。</blockquote>"
                       "<table><thead><tr><th>步骤</th><th>时间</th><th>火候</th></tr></thead>"
                       "<tbody><tr><td>焯水</td><td>5 分钟</td><td>大火</td></tr>"
                       "<tr><td>炖煮</td><td>90 分钟</td><td>小火</td></tr></tbody></table>"
                       "<p>更多做法见 <a href=\"https://example.com/recipes\">菜谱</a>。</p>");
    recipe.createdMs = start + 4 * 3600 * 1000;
    addPost(recipe);

    Post hostile;
    hostile.authorId = second;
    hostile.tagId = 1;
    hostile.content = QStringLiteral("看看这个");
    // Active markup for trying a client's HTML handling: event handlers, a script, a style, a
    // frame, a javascript: link, a file: picture and a remote image inside SVG. The post keeps the
    // text unaltered, so the client meets it as written.
    hostile.contentHtml =
        QStringLiteral("<p onclick=\"alert(1)\">看看这个</p><script>document.title='x'</script>"
                       "<style>p{display:none}</style><iframe src=\"https://example.com/frame\"></iframe>"
                       "<p><a href=\"javascript:alert(1)\">点我</a></p>"
                       "<p><img src=\"file:///etc/passwd\" data-square-path=\"file:///etc/passwd\" "
                       "onerror=\"alert(2)\"/></p>"
                       "<svg><image href=\"https://example.com/svg.png\"/></svg>");
    hostile.createdMs = start + 3 * 3600 * 1000;
    const qint64 hostileId = addPost(hostile).id;

    // Enough posts to fill several small pages, alternating between the two users and cycling
    // through the tags. For i = 4 the author is the first user, the tag is 1 + 4 % 3 = 2, the text
    // has number 5, and the time is five hours before start.
    for (int i = 0; i < 24; ++i) {
        Post p;
        p.authorId = i % 2 == 0 ? first : second;
        p.tagId = 1 + i % 3;
        p.content = QStringLiteral("第 %1 条动态").arg(i + 1);
        p.contentHtml = QStringLiteral("<p>第 %1 条动态</p>").arg(i + 1);
        p.createdMs = start - qint64(i + 1) * 3600 * 1000;
        addPost(p);
    }
    return hostileId;
}

} // namespace localsvc
