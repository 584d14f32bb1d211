#pragma once

#include "models/community_model.h"

#include <QHash>
#include <QList>
#include <QString>
#include <QtGlobal>

#include <optional>

// Per-user copies of the community list and of each community's detail, in memory and in the preferences
// store, so the community screens show something at once and fetch behind it. A list is used while at most
// 5 minutes old, a detail while at most 3 minutes old. The memory copy is set before the preferences are
// written, so a read right after a write never decodes. The preferences store answers from memory, so the
// operations are synchronous.
class CommunityCacheService {
public:
    static constexpr qint64 listMaxAgeMs = 300'000;
    static constexpr qint64 detailMaxAgeMs = 180'000;
    static constexpr const char* listKeyPrefix = "community_list_cache_v1_";
    static constexpr const char* detailKeyPrefix = "community_detail_cache_v1_";

    static CommunityCacheService& instance();
    // Tests: forgets the memory of the process-wide instance.
    static void resetInstance();

    std::optional<QList<CommunitySummary>> readList(qint64 userId);
    void writeList(qint64 userId, const QList<CommunitySummary>& items);
    void invalidateList(qint64 userId);

    std::optional<CommunityDetail> readDetail(qint64 userId, qint64 communityId);
    void writeDetail(qint64 userId, qint64 communityId, const CommunityDetail& detail);
    void invalidateDetail(qint64 userId, qint64 communityId);

    void invalidateAllForUser(qint64 userId);
    // Every community entry of every user; the number of preferences entries removed.
    int clearAll();

private:
    CommunityCacheService() = default;

    static QString listKey(qint64 userId);
    static QString detailKey(qint64 userId, qint64 communityId);

    struct MemoryDetailEntry {
        qint64 userId = 0;
        qint64 cachedAtMs = 0;
        CommunityDetail detail;
    };

    qint64 m_listUserId = 0;
    std::optional<QList<CommunitySummary>> m_list;
    qint64 m_listCachedAtMs = 0;
    QHash<qint64, MemoryDetailEntry> m_details;
};
