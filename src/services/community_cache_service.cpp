#include "services/community_cache_service.h"

#include "platform/preferences.h"
#include "utils/async/clock.h"

#include <nlohmann/json.hpp>

#include <memory>

namespace {

using Json = nlohmann::ordered_json;

std::unique_ptr<CommunityCacheService>& slot() {
    static std::unique_ptr<CommunityCacheService> instance;
    return instance;
}

// An entry whose time lies in the future counts as fresh.
bool isFresh(qint64 cachedAtMs, qint64 maxAgeMs) { return Clock::instance().nowMs() - cachedAtMs <= maxAgeMs; }

// Outcome of decoding one preferences entry: the entry's time and payload member, or why there is none.
struct StoredEntry {
    enum class State { absent, wrongShape, stale, broken, ok } state = State::absent;
    qint64 cachedAtMs = 0;
    Json payload;
};

// Reads the entry under `key`: a stale or undecodable entry is removed, one of the wrong shape stays.
StoredEntry readEntry(const QString& key, const char* member, qint64 maxAgeMs, bool payloadIsList) {
    Preferences& prefs = Preferences::instance();
    StoredEntry entry;
    const std::optional<QString> text = prefs.getString(key);
    if (!text || text->isEmpty()) {
        return entry;
    }
    Json json;
    try {
        const QByteArray utf8 = text->toUtf8();
        json = Json::parse(utf8.constData(), utf8.constData() + utf8.size());
    } catch (const std::exception&) {
        prefs.remove(key);
        entry.state = StoredEntry::State::broken;
        return entry;
    }
    const auto time = json.is_object() ? json.find("cachedAtMs") : json.end();
    if (!json.is_object() || time == json.end() || !time->is_number()) {
        entry.state = StoredEntry::State::wrongShape;
        return entry;
    }
    entry.cachedAtMs = time->is_number_float() ? qint64(time->get<double>()) : time->get<qint64>();
    if (!isFresh(entry.cachedAtMs, maxAgeMs)) {
        prefs.remove(key);
        entry.state = StoredEntry::State::stale;
        return entry;
    }
    const auto payload = json.find(member);
    if (payload == json.end() || (payloadIsList ? !payload->is_array() : !payload->is_object())) {
        entry.state = StoredEntry::State::wrongShape;
        return entry;
    }
    entry.payload = *payload;
    entry.state = StoredEntry::State::ok;
    return entry;
}

void store(const QString& key, qint64 cachedAtMs, const char* member, Json payload) {
    Json json = Json::object();
    json["cachedAtMs"] = cachedAtMs;
    json[member] = std::move(payload);
    Preferences::instance().setString(key, QString::fromStdString(json.dump()));
}

int removeKeysWithPrefix(const QString& prefix) {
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
    auto& s = slot();
    if (!s) {
        s.reset(new CommunityCacheService());
    }
    return *s;
}

void CommunityCacheService::resetInstance() { slot().reset(); }

QString CommunityCacheService::listKey(qint64 userId) {
    return QString::fromLatin1(listKeyPrefix) + QString::number(userId);
}

QString CommunityCacheService::detailKey(qint64 userId, qint64 communityId) {
    return QString::fromLatin1(detailKeyPrefix) + QString::number(userId) + u'_' + QString::number(communityId);
}

std::optional<QList<CommunitySummary>> CommunityCacheService::readList(qint64 userId) {
    if (userId <= 0) {
        return std::nullopt;
    }
    if (m_listUserId == userId && m_list && isFresh(m_listCachedAtMs, listMaxAgeMs)) {
        return m_list;
    }
    const QString key = listKey(userId);
    const StoredEntry entry = readEntry(key, "items", listMaxAgeMs, true);
    if (entry.state != StoredEntry::State::ok) {
        return std::nullopt;
    }
    try {
        QList<CommunitySummary> items;
        for (const Json& item : entry.payload) {
            if (item.is_object()) {
                items.push_back(CommunitySummary::fromJson(item));
            }
        }
        m_listUserId = userId;
        m_list = items;
        m_listCachedAtMs = entry.cachedAtMs;
        return items;
    } catch (const std::exception&) {
        Preferences::instance().remove(key);
        return std::nullopt;
    }
}

void CommunityCacheService::writeList(qint64 userId, const QList<CommunitySummary>& items) {
    if (userId <= 0) {
        return;
    }
    const qint64 now = Clock::instance().nowMs();
    m_listUserId = userId;
    m_list = items;
    m_listCachedAtMs = now;
    Json written = Json::array();
    for (const CommunitySummary& item : items) {
        written.push_back(item.toJson());
    }
    store(listKey(userId), now, "items", std::move(written));
}

void CommunityCacheService::invalidateList(qint64 userId) {
    if (userId <= 0) {
        return;
    }
    if (m_listUserId == userId) {
        m_listUserId = 0;
        m_list.reset();
        m_listCachedAtMs = 0;
    }
    Preferences::instance().remove(listKey(userId));
}

std::optional<CommunityDetail> CommunityCacheService::readDetail(qint64 userId, qint64 communityId) {
    if (userId <= 0 || communityId <= 0) {
        return std::nullopt;
    }
    const auto memory = m_details.constFind(communityId);
    if (memory != m_details.cend() && memory->userId == userId && isFresh(memory->cachedAtMs, detailMaxAgeMs)) {
        return memory->detail;
    }
    const QString key = detailKey(userId, communityId);
    const StoredEntry entry = readEntry(key, "detail", detailMaxAgeMs, false);
    if (entry.state != StoredEntry::State::ok) {
        return std::nullopt;
    }
    try {
        CommunityDetail detail = CommunityDetail::fromJson(entry.payload);
        m_details.insert(communityId, MemoryDetailEntry{userId, entry.cachedAtMs, detail});
        return detail;
    } catch (const std::exception&) {
        Preferences::instance().remove(key);
        return std::nullopt;
    }
}

void CommunityCacheService::writeDetail(qint64 userId, qint64 communityId, const CommunityDetail& detail) {
    if (userId <= 0 || communityId <= 0) {
        return;
    }
    const qint64 now = Clock::instance().nowMs();
    m_details.insert(communityId, MemoryDetailEntry{userId, now, detail});
    store(detailKey(userId, communityId), now, "detail", detail.toJson());
}

void CommunityCacheService::invalidateDetail(qint64 userId, qint64 communityId) {
    if (userId <= 0 || communityId <= 0) {
        return;
    }
    m_details.remove(communityId);
    Preferences::instance().remove(detailKey(userId, communityId));
}

void CommunityCacheService::invalidateAllForUser(qint64 userId) {
    if (userId <= 0) {
        return;
    }
    invalidateList(userId);
    // The "_" after the id keeps user 12 from matching user 123's keys.
    removeKeysWithPrefix(QString::fromLatin1(detailKeyPrefix) + QString::number(userId) + u'_');
    m_details.removeIf([userId](const auto& it) { return it.value().userId == userId; });
}

int CommunityCacheService::clearAll() {
    m_listUserId = 0;
    m_list.reset();
    m_listCachedAtMs = 0;
    m_details.clear();
    return removeKeysWithPrefix(QString::fromLatin1(listKeyPrefix)) +
           removeKeysWithPrefix(QString::fromLatin1(detailKeyPrefix));
}
