#pragma once

#include "models/community_model.h"

#include <QCoro/QCoroTask>
#include <QHash>
#include <QList>
#include <QString>

#include <optional>

// Per signed-in user, the last community list and the last detail of each community: a copy in memory and
// JSON text in the preferences, which survives a restart. A list is used while at most 5 minutes old, a
// detail while at most 3 minutes old; an entry dated in the future counts as fresh. Reads never fail: an
// entry that cannot be read counts as absent. Every operation ignores ids of 0 or less.
class CommunityCacheService {
public:
    static constexpr qint64 listMaxAgeMs = 300000;
    static constexpr qint64 detailMaxAgeMs = 180000;

    static CommunityCacheService& instance();

    QCoro::Task<std::optional<QList<CommunitySummary>>> readList(qint64 userId);
    QCoro::Task<> writeList(qint64 userId, QList<CommunitySummary> items);
    QCoro::Task<> invalidateList(qint64 userId);
    QCoro::Task<std::optional<CommunityDetail>> readDetail(qint64 userId, qint64 communityId);
    QCoro::Task<> writeDetail(qint64 userId, qint64 communityId, CommunityDetail detail);
    QCoro::Task<> invalidateDetail(qint64 userId, qint64 communityId);
    // The user's list and every detail of that user.
    QCoro::Task<> invalidateAllForUser(qint64 userId);
    // Every community cache of every user; gives how many preferences entries were removed.
    QCoro::Task<int> clearAll();

    // Tests: forgets the memory copies (the preferences stay).
    void resetMemoryForTests();

private:
    struct MemoryDetailEntry {
        qint64 userId = 0;
        qint64 cachedAtMs = 0;
        CommunityDetail detail;
    };

    CommunityCacheService() = default;

    static QString listKey(qint64 userId);
    static QString detailKey(qint64 userId, qint64 communityId);

    qint64 m_listUserId = 0;
    std::optional<QList<CommunitySummary>> m_list;
    qint64 m_listCachedAtMs = 0;
    QHash<qint64, MemoryDetailEntry> m_details; // by community id
};
