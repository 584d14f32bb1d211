/*
 * Keeps room lists in two places: one user's list in memory, and a JSON entry per user in the
 * preferences. read() answers from memory when the user matches, else it decodes the stored entry
 * and makes that the memory copy; write() replaces both. The memory user id and list change
 * together, and id 0 marks an empty memory, since ids below 1 are turned away first. One further
 * call clears this cache together with the community cache and the stored upload configuration.
 */
#include "services/chat_rooms_cache_service.h"

#include "platform/preferences.h"
#include "services/community_cache_service.h"
#include "settings/setting_keys.h"
#include "settings/settings_service.h"
#include "utils/async/clock.h"
#include "utils/json/json_parse.h"

#include <nlohmann/json.hpp>

#include <memory>

namespace {

using Json = nlohmann::ordered_json;

// Held by pointer so that resetInstance() can destroy the service and the next instance() call
// builds a new one. References taken before a reset must not be used after it.
std::unique_ptr<ChatRoomsCacheService>& slot() {
    static std::unique_ptr<ChatRoomsCacheService> instance;
    return instance;
}

} // namespace

ChatRoomsCacheService& ChatRoomsCacheService::instance() {
    auto& s = slot();
    if (!s) {
        // The constructor is private, so std::make_unique could not call it.
        s.reset(new ChatRoomsCacheService());
    }
    return *s;
}

void ChatRoomsCacheService::resetInstance() {
    slot().reset();
}

QString ChatRoomsCacheService::keyForUser(qint64 userId) {
    return QString::fromLatin1(keyPrefix) + QString::number(userId);
}

std::optional<QList<ChatRoom>> ChatRoomsCacheService::read(qint64 userId) {
    if (userId <= 0) {
        return std::nullopt;
    }
    // The optional tells "nothing held" from "no rooms": an empty list written earlier is a hit
    // and returns as an empty list.
    if (m_memoryUserId == userId && m_memoryRooms) {
        return *m_memoryRooms;
    }
    Preferences& prefs = Preferences::instance();
    const QString key = keyForUser(userId);
    const std::optional<QString> text = prefs.getString(key);
    if (!text || text->isEmpty()) {
        return std::nullopt;
    }
    try {
        const QByteArray utf8 = text->toUtf8();
        const Json json = JsonParse::parse(std::string_view(utf8.constData(), size_t(utf8.size())));
        if (!json.is_object()) {
            return std::nullopt;
        }
        const auto items = json.find("items");
        if (items == json.end() || !items->is_array()) {
            return std::nullopt;
        }
        QList<ChatRoom> rooms;
        rooms.reserve(qsizetype(items->size()));
        for (const Json& item : *items) {
            // Items that are no objects and rooms without an id are skipped; the rest of the list
            // is still used.
            if (!item.is_object()) {
                continue;
            }
            ChatRoom room = ChatRoom::fromJson(item);
            if (!room.id.isEmpty()) {
                rooms.push_back(std::move(room));
            }
        }
        // Set only after every item has decoded, so an exception leaves the earlier memory copy as
        // it was.
        m_memoryUserId = userId;
        m_memoryRooms = rooms;
        return rooms;
    } catch (const std::exception&) {
        // Reached when the text does not parse and also when a single room throws, so one such
        // room costs the whole entry.
        prefs.remove(key);
        return std::nullopt;
    }
}

// Memory and preferences get the same shortened list, so a read gives the same rooms before and
// after a restart: of 1,200 rooms, both keep the first 500.
void ChatRoomsCacheService::write(qint64 userId, const QList<ChatRoom>& rooms) {
    if (userId <= 0) {
        return;
    }
    m_memoryUserId = userId;
    // A copy of the head only, not a share of the whole list (which the next change of the store's list would
    // turn into a full copy).
    m_memoryRooms =
        rooms.size() <= maxRooms ? rooms : QList<ChatRoom>(rooms.cbegin(), rooms.cbegin() + maxRooms);
    Json json = Json::object();
    json["cachedAtMs"] = Clock::instance().nowMs();
    Json items = Json::array();
    for (const ChatRoom& room : std::as_const(*m_memoryRooms)) {
        items.push_back(room.toJson());
    }
    json["items"] = std::move(items);
    Preferences::instance().setString(keyForUser(userId), QString::fromStdString(json.dump()));
}

// The memory copy goes only if it belongs to this user; the stored entry goes either way.
void ChatRoomsCacheService::clear(qint64 userId) {
    if (userId <= 0) {
        return;
    }
    if (m_memoryUserId == userId) {
        m_memoryUserId = 0;
        m_memoryRooms.reset();
    }
    Preferences::instance().remove(keyForUser(userId));
}

void ChatRoomsCacheService::clearAll() {
    m_memoryUserId = 0;
    m_memoryRooms.reset();
    Preferences& prefs = Preferences::instance();
    const QString prefix = QString::fromLatin1(keyPrefix);
    // Entries are found by prefix, so those of users not loaded in this run are erased too.
    for (const QString& key : prefs.keys()) {
        if (key.startsWith(prefix)) {
            prefs.remove(key);
        }
    }
}

// The room cache is cleared before the first wait. The upload configuration has one key for all
// users, so it is removed in both branches.
QCoro::Task<> ChatRoomsCacheService::clearRegisteredPrefsCaches(qint64 userId) {
    if (userId < 1) {
        instance().clearAll();
        QCoro::Task<int> communities = CommunityCacheService::instance().clearAll();
        co_await std::move(communities);
    } else {
        instance().clear(userId);
        QCoro::Task<> communities = CommunityCacheService::instance().invalidateAllForUser(userId);
        co_await std::move(communities);
    }
    // Named: the settings store takes the key by reference and may wait for its first load.
    const QString uploadConfigKey = SettingKeys::uploadConfig.name();
    QCoro::Task<> forgetting = SettingsService::instance().remove(uploadConfigKey);
    co_await std::move(forgetting);
}
