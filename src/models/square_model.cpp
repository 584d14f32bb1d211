/*
 * Turns the service's JSON into posts, comments, authors and tags, sorts comments into threads and
 * words a time as an age. The static fromJson methods refuse a value that is no object (the author
 * also takes null), then fill their fields through the small readers above them, which share one
 * lookup except for the strict boolean reader. A missing field becomes a default instead of an
 * error, and a missing creation time becomes the clock's now. Stored avatar paths are resolved
 * through UploadConfig, so an avatar depends on the configuration stored when the record is read.
 */
#include "models/square_model.h"

#include "models/upload_config.h"
#include "utils/async/clock.h"
#include "utils/json/json_format_error.h"
#include "utils/json/json_key.h"

#include <nlohmann/json.hpp>

#include <QSet>
#include <algorithm>
#include <map>

namespace {

using Json = nlohmann::ordered_json;

// camelCase first; null counts as absent so it falls through to PascalCase.
const Json* lookup(const Json& map, const JsonKey& key) {
    // The returned pointer aims into `map` and is good only while that object lives unchanged.
    if (!map.is_object()) {
        return nullptr;
    }
    auto it = map.find(std::string(key.camel()));
    if (it != map.end() && !it->is_null()) {
        return &*it;
    }
    it = map.find(key.pascal());
    if (it != map.end() && !it->is_null()) {
        return &*it;
    }
    return nullptr;
}

// A string gives its bare text, without the quotes dump() would add; 42 gives "42" and true gives
// "true".
QString textForm(const Json& v) {
    if (v.is_string()) {
        return QString::fromStdString(v.get_ref<const std::string&>());
    }
    return QString::fromStdString(v.dump());
}

// A JSON integer as it is; anything else through its text, so 42.0 and "12.5" give 0.
qint64 readInt(const Json& map, const JsonKey& key) {
    const Json* v = lookup(map, key);
    if (!v) {
        return 0;
    }
    if (v->is_number_integer()) {
        return v->get<qint64>();
    }
    bool ok = false;
    const qint64 parsed = textForm(*v).toLongLong(&ok);
    return ok ? parsed : 0;
}

// No value for a missing field, an empty text or a non-numeric type such as a bool; " 12.5 " gives
// 12.5, while "abc" throws and so fails the whole record.
std::optional<double> readDouble(const Json& map, const JsonKey& key) {
    const Json* v = lookup(map, key);
    if (!v) {
        return std::nullopt;
    }
    if (v->is_number()) {
        return v->get<double>();
    }
    if (!v->is_string() || v->get_ref<const std::string&>().empty()) {
        return std::nullopt;
    }
    bool ok = false;
    const double parsed = textForm(*v).trimmed().toDouble(&ok);
    if (!ok) {
        throw JsonFormatError("\"" + std::string(key.camel()) + "\" is not a number");
    }
    return parsed;
}

// Strict: only the JSON true, under either spelling.
bool readBool(const Json& map, const JsonKey& key) {
    if (!map.is_object()) {
        return false;
    }
    const auto isTrue = [&map](const std::string& name) {
        auto it = map.find(name);
        return it != map.end() && it->is_boolean() && it->get<bool>();
    };
    // Unlike lookup, a camelCase false does not hide a PascalCase true.
    return isTrue(std::string(key.camel())) || isTrue(key.pascal());
}

QDateTime nowLocal() {
    return QDateTime::fromMSecsSinceEpoch(Clock::instance().nowMs()).toLocalTime();
}

// Text with an offset is converted to local time, text without one is read as local. Missing or
// unparsable text gives the current time, so the result is valid but two reads of the same undated
// record can differ.
QDateTime readDateTime(const Json& map, const JsonKey& key) {
    const Json* v = lookup(map, key);
    if (v && v->is_string() && !v->get_ref<const std::string&>().empty()) {
        const QDateTime parsed = QDateTime::fromString(textForm(*v), Qt::ISODateWithMs);
        if (parsed.isValid()) {
            return parsed.toLocalTime();
        }
    }
    return nowLocal();
}

QString readText(const Json& map, const JsonKey& key) {
    const Json* v = lookup(map, key);
    return v ? textForm(*v) : QString();
}

std::optional<QString> readOptionalText(const Json& map, const JsonKey& key) {
    const Json* v = lookup(map, key);
    return v ? std::optional<QString>(textForm(*v)) : std::nullopt;
}

QList<AvatarMediaModel> readMedia(const Json& map) {
    QList<AvatarMediaModel> out;
    const Json* v = lookup(map, "media");
    if (!v || !v->is_array()) {
        return out;
    }
    for (const Json& element : *v) {
        std::optional<AvatarMediaModel> media = AvatarMediaModel::fromDynamic(element);
        // An entry without a usable path is left out, so the list can be shorter than the JSON
        // array.
        if (media && !media->path.trimmed().isEmpty()) {
            out.append(std::move(*media));
        }
    }
    return out;
}

void requireMap(const Json& map, const char* what) {
    if (!map.is_object()) {
        throw JsonFormatError(std::string(what) + " is not a map");
    }
}

} // namespace

SquareAuthor SquareAuthor::fromJson(const Json* map) {
    if (!map || map->is_null()) {
        return {};
    }
    requireMap(*map, "the author");
    SquareAuthor author;
    author.nickName = readText(*map, "nickName");
    author.avatar = readText(*map, "avatar");
    // Text already starting with "http" is kept; the rest goes to the resolver, which returns ""
    // for a local file path and the trimmed text when it finds no base address.
    if (!author.avatar.startsWith(QLatin1String("http"))) {
        author.avatar = UploadConfig::resolveMediaUrl(author.avatar);
    }
    return author;
}

// JsonFormatError from the author or a coordinate is not caught here or in
// SquareFeedPage::fromJson, so one such post ends the reading of its page.
SquarePost SquarePost::fromJson(const Json& map) {
    requireMap(map, "the post");
    SquarePost p;
    p.id = readInt(map, "id");
    p.authorId = readInt(map, "authorId");
    p.author = SquareAuthor::fromJson(lookup(map, "author"));
    p.tagId = readInt(map, "tagId");
    p.tagName = readOptionalText(map, "tagName");
    p.content = readOptionalText(map, "content");
    p.contentHtml = readOptionalText(map, "contentHtml");
    p.media = readMedia(map);
    p.publishLongitude = readDouble(map, "publishLongitude");
    p.publishLatitude = readDouble(map, "publishLatitude");
    p.likeCount = readInt(map, "likeCount");
    p.commentCount = readInt(map, "commentCount");
    p.viewCount = readInt(map, "viewCount");
    p.likedByMe = readBool(map, "likedByMe");
    p.canEdit = readBool(map, "canEdit");
    p.canDelete = readBool(map, "canDelete");
    p.createTime = readDateTime(map, "createTime");
    return p;
}

SquareComment SquareComment::fromJson(const Json& map) {
    requireMap(map, "the comment");
    SquareComment c;
    c.id = readInt(map, "id");
    c.postId = readInt(map, "postId");
    c.parentCommentId = readInt(map, "parentCommentId");
    c.replyToUserId = readInt(map, "replyToUserId");
    c.replyToNickName = readOptionalText(map, "replyToNickName");
    c.authorId = readInt(map, "authorId");
    c.author = SquareAuthor::fromJson(lookup(map, "author"));
    c.content = readText(map, "content");
    c.publishLongitude = readDouble(map, "publishLongitude");
    c.publishLatitude = readDouble(map, "publishLatitude");
    c.likeCount = readInt(map, "likeCount");
    c.likedByMe = readBool(map, "likedByMe");
    c.createTime = readDateTime(map, "createTime");
    return c;
}

// Leaves createTime and the ids alone, so the copy sorts and groups as the original does.
SquareComment SquareComment::copyWith(qint64 newLikeCount, bool newLikedByMe) const {
    SquareComment copy = *this;
    copy.likeCount = newLikeCount;
    copy.likedByMe = newLikedByMe;
    return copy;
}

SquareTag SquareTag::fromJson(const Json& map) {
    requireMap(map, "the tag");
    return SquareTag{readInt(map, "id"), readText(map, "name")};
}

// Splits the list into roots and groups of replies by parent, promotes groups without a root, then
// sorts and joins them. With comments 1, 2 (parent 1), 3 (parent 2) and 4 (parent 9), thread 1
// holds reply 2, while 3 and 4 become threads without replies.
QList<SquareCommentThread> groupSquareComments(const QList<SquareComment>& comments) {
    QList<SquareCommentThread> threads;
    if (comments.isEmpty()) {
        return threads;
    }
    QList<SquareComment> roots;
    QList<qint64> groupOrder;
    std::map<qint64, QList<SquareComment>> groups;
    for (const SquareComment& c : comments) {
        if (c.parentCommentId > 0) {
            if (!groups.count(c.parentCommentId)) {
                // The map iterates by id; this list keeps the order in which parents first
                // appeared, which decides the order of promoted comments with equal times.
                groupOrder.append(c.parentCommentId);
            }
            groups[c.parentCommentId].append(c);
        } else {
            roots.append(c);
        }
    }
    QSet<qint64> rootIds;
    for (const SquareComment& r : roots) {
        rootIds.insert(r.id);
    }
    // Orphans and replies to replies are promoted, but the id set stays as it was: nothing hangs under them.
    for (qint64 parent : groupOrder) {
        if (!rootIds.contains(parent)) {
            roots.append(groups[parent]);
            groups.erase(parent);
        }
    }
    const auto older = [](const SquareComment& a, const SquareComment& b) {
        return a.createTime < b.createTime;
    };
    std::stable_sort(roots.begin(), roots.end(), older);
    for (const SquareComment& root : roots) {
        SquareCommentThread thread{root, {}};
        // A promoted comment's id may match a group kept for an original root of the same id; only
        // groups of the original roots remain in the map.
        if (auto it = groups.find(root.id); it != groups.end() && root.parentCommentId <= 0) {
            // Copied, not moved: a second root with the same id finds the same group again.
            thread.replies = it->second;
            std::stable_sort(thread.replies.begin(), thread.replies.end(), older);
        }
        threads.append(std::move(thread));
    }
    return threads;
}

// Each step is a truncating division, and the largest unit that fits wins: 30 days give "30d ago",
// 31 give "1mo ago", 365 give "12mo ago" and 366 give "1y ago".
QString formatSquareRelativeTime(const QDateTime& time, bool isZh, std::optional<qint64> nowMs) {
    const qint64 elapsedMs = nowMs.value_or(Clock::instance().nowMs()) - time.toMSecsSinceEpoch();
    const qint64 days = elapsedMs / (24LL * 3600 * 1000);
    const auto text = [isZh](qint64 n, const char* zh, const char* en) {
        return QString::number(n) + (isZh ? QString::fromUtf8(zh) : QString::fromLatin1(en));
    };
    if (days > 365) {
        return text(days / 365, "年前", "y ago");
    }
    if (days > 30) {
        return text(days / 30, "个月前", "mo ago");
    }
    if (days > 0) {
        return text(days, "天前", "d ago");
    }
    const qint64 hours = elapsedMs / (3600LL * 1000);
    if (hours > 0) {
        return text(hours, "小时前", "h ago");
    }
    const qint64 minutes = elapsedMs / (60LL * 1000);
    // A time in the future gives a negative age, fails the tests above and lands here as well.
    if (minutes < 1) {
        return isZh ? QStringLiteral("刚刚") : QStringLiteral("now");
    }
    return text(minutes, "分钟前", "m ago");
}
