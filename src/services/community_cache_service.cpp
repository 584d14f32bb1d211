/*
 * Caches community lists and details in memory and, as JSON with a time stamp, in the preferences.
 * A read tries the memory copy first, then the stored entry, and puts a usable entry back into
 * memory with its original stamp; a write gives both copies the same stamp. Memory holds the list
 * of one user, and one detail per community id whichever user it was for, while the stored keys
 * keep users apart. Expired or undecodable entries are removed when a read meets them.
 */
#include "services/community_cache_service.h"

#include "platform/preferences.h"
#include "utils/async/clock.h"
#include "utils/json/json_parse.h"

#include <nlohmann/json.hpp>

namespace {

using Json = nlohmann::ordered_json;

const QString kListPrefix = QStringLiteral("community_list_cache_v1_");
const QString kDetailPrefix = QStringLiteral("community_detail_cache_v1_");

// The limit itself still counts as fresh: with listMaxAgeMs an age of 300,000 ms passes and
// 300,001 does not.
bool isFresh(qint64 cachedAtMs, qint64 maxAgeMs) {
    return Clock::instance().nowMs() - cachedAtMs <= maxAgeMs;
}

// The stored entry under `key`: none when absent or empty; a text that is no JSON is removed.
std::optional<Json> storedEntry(const QString& key) {
    Preferences& prefs = Preferences::instance();
    const std::optional<QString> text = prefs.getString(key);
    if (!text || text->isEmpty()) {
        return std::nullopt;
    }
    Json value = JsonParse::parseOrDiscarded(text->toStdString());
    if (value.is_discarded()) {
        prefs.remove(key);
        return std::nullopt;
    }
    // Valid JSON of any shape gets through, so callers must check for an object and its fields
    // themselves.
    return value;
}

void store(const QString& key, const Json& value) {
    Preferences::instance().setString(key, QString::fromStdString(value.dump()));
}

// Returns the number of entries removed, which clearAll() adds up.
int removeKeysStartingWith(const QString& prefix) {
    Preferences& prefs = Preferences::instance();
    int removed = 0;
    for (const QString& key : prefs.keys()) {
        if (key.startsWith(prefix)) {
            prefs.remove(key);
            ++removed;
        }
    }
    return removed;
}

} // namespace

CommunityCacheService& CommunityCacheService::instance() {
    static CommunityCacheService service;
    return service;
}

QString CommunityCacheService::listKey(qint64 userId) {
    return kListPrefix + QString::number(userId);
}

// User 7 and community 42 give "community_detail_cache_v1_7_42". The underscore after the user id
// matters to invalidateAllForUser(): without it, the prefix for user 7 would also match user 71.
QString CommunityCacheService::detailKey(qint64 userId, qint64 communityId) {
    return kDetailPrefix + QString::number(userId) + QLatin1Char('_') + QString::number(communityId);
}

QCoro::Task<std::optional<QList<CommunitySummary>>> CommunityCacheService::readList(qint64 userId) {
    if (userId <= 0) {
        co_return std::nullopt;
    }
    // A copy that is too old is not cleared here. The read goes on to the stored entry, which
    // normally carries the same stamp and is then removed as expired.
    if (m_listUserId == userId && m_list && isFresh(m_listCachedAtMs, listMaxAgeMs)) {
        co_return QList<CommunitySummary>(*m_list);
    }
    const QString key = listKey(userId);
    const std::optional<Json> entry = storedEntry(key);
    if (!entry || !entry->is_object() || !entry->contains("cachedAtMs") ||
        !(*entry)["cachedAtMs"].is_number()) {
        // An entry without a usable stamp counts as absent but stays stored until the next
        // writeList() for this user overwrites it or it is cleared.
        co_return std::nullopt;
    }
    const qint64 cachedAtMs = (*entry)["cachedAtMs"].get<qint64>();
    if (!isFresh(cachedAtMs, listMaxAgeMs)) {
        Preferences::instance().remove(key);
        co_return std::nullopt;
    }
    if (!entry->contains("items") || !(*entry)["items"].is_array()) {
        co_return std::nullopt;
    }
    QList<CommunitySummary> items;
    try {
        for (const Json& item : (*entry)["items"]) {
            // An item that is no object is skipped, whereas one that makes fromJson() throw
            // discards the whole entry.
            if (item.is_object()) {
                items.append(CommunitySummary::fromJson(item));
            }
        }
    } catch (const std::exception&) {
        // Not lost: an unreadable cache entry is dropped, and the service's answer replaces it.
        Preferences::instance().remove(key);
        co_return std::nullopt;
    }
    // Memory takes the stored stamp, not the present time, so reading does not extend an entry's
    // life: a list stored four minutes ago has one minute left. All three fields change together,
    // and only after the whole list has decoded.
    m_listUserId = userId;
    m_list = items;
    m_listCachedAtMs = cachedAtMs;
    co_return items;
}

QCoro::Task<> CommunityCacheService::writeList(qint64 userId, QList<CommunitySummary> items) {
    if (userId <= 0) {
        co_return;
    }
    // The clock is read once so that the memory copy and the stored entry expire at the same
    // moment.
    const qint64 now = Clock::instance().nowMs();
    m_listUserId = userId;
    m_list = items;
    m_listCachedAtMs = now;
    Json written = Json::array();
    for (const CommunitySummary& item : items) {
        written.push_back(item.toJson());
    }
    store(listKey(userId), Json{{"cachedAtMs", now}, {"items", std::move(written)}});
}

QCoro::Task<> CommunityCacheService::invalidateList(qint64 userId) {
    if (userId <= 0) {
        co_return;
    }
    // Another user's list in memory is left alone; the stored entry is removed in either case.
    if (m_listUserId == userId) {
        m_list.reset();
        m_listCachedAtMs = 0;
        m_listUserId = 0;
    }
    Preferences::instance().remove(listKey(userId));
}

QCoro::Task<std::optional<CommunityDetail>> CommunityCacheService::readDetail(qint64 userId,
                                                                              qint64 communityId) {
    if (userId <= 0 || communityId <= 0) {
        co_return std::nullopt;
    }
    // The hash is keyed by community id alone, so the user must be compared too: a detail held for
    // user 7 is a miss for user 8, who is then served from the preferences under a separate key.
    const auto memory = m_details.constFind(communityId);
    if (memory != m_details.cend() && memory->userId == userId &&
        isFresh(memory->cachedAtMs, detailMaxAgeMs)) {
        co_return CommunityDetail(memory->detail);
    }
    const QString key = detailKey(userId, communityId);
    const std::optional<Json> entry = storedEntry(key);
    if (!entry || !entry->is_object() || !entry->contains("cachedAtMs") ||
        !(*entry)["cachedAtMs"].is_number()) {
        co_return std::nullopt;
    }
    const qint64 cachedAtMs = (*entry)["cachedAtMs"].get<qint64>();
    if (!isFresh(cachedAtMs, detailMaxAgeMs)) {
        Preferences::instance().remove(key);
        co_return std::nullopt;
    }
    if (!entry->contains("detail") || !(*entry)["detail"].is_object()) {
        co_return std::nullopt;
    }
    CommunityDetail detail;
    try {
        detail = CommunityDetail::fromJson((*entry)["detail"]);
    } catch (const std::exception&) {
        // Not lost: an unreadable cache entry is dropped, and the service's answer replaces it.
        Preferences::instance().remove(key);
        co_return std::nullopt;
    }
    // Replaces a detail that another user had in memory for this community; that user's stored
    // entry is untouched.
    m_details.insert(communityId, MemoryDetailEntry{userId, cachedAtMs, detail});
    co_return detail;
}

// Follows writeList(): one stamp for both copies, and the memory entry for this community is
// replaced even if it was another user's.
QCoro::Task<> CommunityCacheService::writeDetail(qint64 userId, qint64 communityId, CommunityDetail detail) {
    if (userId <= 0 || communityId <= 0) {
        co_return;
    }
    const qint64 now = Clock::instance().nowMs();
    m_details.insert(communityId, MemoryDetailEntry{userId, now, detail});
    store(detailKey(userId, communityId), Json{{"cachedAtMs", now}, {"detail", detail.toJson()}});
}

QCoro::Task<> CommunityCacheService::invalidateDetail(qint64 userId, qint64 communityId) {
    if (userId <= 0 || communityId <= 0) {
        co_return;
    }
    // Drops the memory entry whichever user it was for. Another user's stored entry stays, so that
    // user's next read goes to the preferences.
    m_details.remove(communityId);
    Preferences::instance().remove(detailKey(userId, communityId));
}

// The stored details are found by key prefix and the memory details by the user id inside each
// entry, because the hash key does not name the user.
QCoro::Task<> CommunityCacheService::invalidateAllForUser(qint64 userId) {
    if (userId <= 0) {
        co_return;
    }
    QCoro::Task<> dropping = invalidateList(userId);
    co_await std::move(dropping);
    removeKeysStartingWith(kDetailPrefix + QString::number(userId) + QLatin1Char('_'));
    for (auto it = m_details.begin(); it != m_details.end();) {
        // erase() already returns the following element, so the iterator is advanced only past
        // entries that are kept.
        it = it->userId == userId ? m_details.erase(it) : std::next(it);
    }
}

// The count covers stored entries only: two lists and five details give 7, however many of them
// were also in memory.
QCoro::Task<int> CommunityCacheService::clearAll() {
    m_list.reset();
    m_listCachedAtMs = 0;
    m_listUserId = 0;
    m_details.clear();
    co_return removeKeysStartingWith(kListPrefix) + removeKeysStartingWith(kDetailPrefix);
}

// The next read has to go to the preferences, as it would after a restart.
void CommunityCacheService::resetMemoryForTests() {
    m_list.reset();
    m_listCachedAtMs = 0;
    m_listUserId = 0;
    m_details.clear();
}
