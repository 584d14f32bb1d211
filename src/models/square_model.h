#pragma once

#include "models/avatar_media_model.h"

#include <QDateTime>
#include <QList>
#include <QString>
#include <QtGlobal>

#include <nlohmann/json_fwd.hpp>

#include <optional>

// The square's records as the service sends them. Readers look up camelCase, then PascalCase; booleans
// are strict (only the JSON true counts) and an integer written as a floating number reads as 0. A reader
// throws JsonFormatError only for an author that is no map and a coordinate text that is no number.

struct SquareAuthor {
    using Json = nlohmann::ordered_json;

    QString nickName;
    QString avatar; // a full address, or a stored path resolved against the media host

    // The empty author for null or nothing.
    static SquareAuthor fromJson(const Json* map);

    bool operator==(const SquareAuthor&) const = default;
};

class SquarePost {
public:
    using Json = nlohmann::ordered_json;

    qint64 id = 0;
    qint64 authorId = 0;
    SquareAuthor author;
    qint64 tagId = 0;
    std::optional<QString> tagName;
    std::optional<QString> content;
    std::optional<QString> contentHtml;
    QList<AvatarMediaModel> media;
    std::optional<double> publishLongitude;
    std::optional<double> publishLatitude;
    qint64 likeCount = 0;
    qint64 commentCount = 0;
    qint64 viewCount = 0;
    bool likedByMe = false;
    bool canEdit = false;
    bool canDelete = false;
    QDateTime createTime; // local time

    static SquarePost fromJson(const Json& map);

    bool operator==(const SquarePost&) const = default;
};

struct SquareComment {
    using Json = nlohmann::ordered_json;

    qint64 id = 0;
    qint64 postId = 0;
    qint64 parentCommentId = 0; // 0 or less: a top-level comment
    qint64 replyToUserId = 0;
    std::optional<QString> replyToNickName;
    qint64 authorId = 0;
    SquareAuthor author;
    QString content;
    std::optional<double> publishLongitude;
    std::optional<double> publishLatitude;
    qint64 likeCount = 0;
    bool likedByMe = false;
    QDateTime createTime;

    static SquareComment fromJson(const Json& map);
    SquareComment copyWith(qint64 likeCount, bool likedByMe) const;

    bool operator==(const SquareComment&) const = default;
};

struct SquareTag {
    using Json = nlohmann::ordered_json;

    qint64 id = 0;
    QString name;

    static SquareTag fromJson(const Json& map);

    bool operator==(const SquareTag&) const = default;
};

struct SquareCommentThread {
    SquareComment root;
    QList<SquareComment> replies; // oldest first
};

// Top-level comments with their direct replies, both oldest first. A reply whose parent is missing or is
// itself a reply becomes a thread of its own.
QList<SquareCommentThread> groupSquareComments(const QList<SquareComment>& comments);

// "刚刚" / "now", "5分钟前" / "5m ago", ... up to years. `nowMs` defaults to the clock's now.
QString formatSquareRelativeTime(const QDateTime& time, bool isZh,
                                 std::optional<qint64> nowMs = std::nullopt);
