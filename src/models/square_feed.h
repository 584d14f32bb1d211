/*
 * Holds a feed page as read from JSON and two cache records: posts with their paging state, and
 * one post with its comments, whose save time in milliseconds decides how long it counts as fresh.
 */
#pragma once

#include "models/square_model.h"

#include <QList>

#include <nlohmann/json.hpp>

#include <optional>

struct SquareFeedPage {
    using Json = nlohmann::ordered_json;

    QList<SquarePost> items;
    bool hasMore = false;

    static SquareFeedPage fromJson(const Json& map);
};

struct SquareFeedCacheEntry {
    QList<SquarePost> items;
    bool hasMore = false;
    int nextPage = 1;
};

struct SquareDetailCacheEntry {
    SquarePost post;
    QList<SquareComment> comments;
    qint64 savedAtMs = 0; // Clock time

    static constexpr qint64 freshForMicros = 180'000'000;
    // At most 180 s old. `nowMicros` defaults to the clock's now.
    bool isFresh(std::optional<qint64> nowMicros = std::nullopt) const;
};
