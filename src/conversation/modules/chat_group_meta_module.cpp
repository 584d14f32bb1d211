/*
 * Keeps the group data around an open room: announcement, mute states, sending rights, the user's
 * own group nickname and the muted members. Values arrive from the local cache, group requests,
 * remote changes and the result of another screen. Shown values mostly change through applyChange,
 * which skips an unmounted host and lets it rebuild. Loading and loaded flags keep the nickname
 * and muted-member requests from running twice, and persistCache writes back the values worth
 * having at the next opening.
 */
#include "conversation/modules/chat_group_meta_module.h"

#include "conversation/modules/chat_room_context_module.h"
#include "local/cached_group_settings.h"
#include "local/message_local_store.h"
#include "models/chat_json_rules.h"
#include "repositories/group_repository.h"
#include "utils/async/spawn_detached.h"
#include "utils/json/json_reader.h"
#include "utils/shown_text.h"

#include <QPointer>

namespace {

// Trims, and treats blank as absent: " Ann " gives "Ann", "  " gives none.
std::optional<QString> nonBlank(const std::optional<QString>& text) {
    if (!text) {
        return std::nullopt;
    }
    const QString trimmed = text->trimmed();
    return trimmed.isEmpty() ? std::nullopt : std::optional<QString>(trimmed);
}

} // namespace

ChatGroupMetaModule::ChatGroupMetaModule(const ChatRoomContextModule& context, Hooks hooks, QObject* parent)
    : QObject(parent)
    , m_context(context)
    , m_hooks(std::move(hooks)) {}

// Without a hook the host counts as mounted, so the module also works on its own.
bool ChatGroupMetaModule::isMounted() const {
    return !m_hooks.isMounted || m_hooks.isMounted();
}

// Does nothing once the host is unmounted. The rebuild hook must run the change itself, and before
// it returns, because several callers capture their local variables by reference.
void ChatGroupMetaModule::applyChange(const std::function<void()>& change) {
    if (!isMounted()) {
        return;
    }
    if (m_hooks.rebuild) {
        m_hooks.rebuild(change);
    } else {
        change();
    }
}

// Gives 0 when there is no room hook, for a room that is not a group and for a negative id, so
// callers need one test, below 1.
qint64 ChatGroupMetaModule::currentGroupId() const {
    if (!m_hooks.currentRoom) {
        return 0;
    }
    const ChatRoom room = m_hooks.currentRoom();
    if (room.type != ChatType::group) {
        return 0;
    }
    return std::max<qint64>(0, ChatRoomContextModule::resolveToId(room));
}

QCoro::Task<> ChatGroupMetaModule::hydrateFromCache() {
    const QPointer self(this);
    const auto targetId = m_context.resolvedTargetId();
    if (m_context.resolvedChatType() != ChatType::group || !targetId || *targetId < 1) {
        co_return;
    }
    const auto store = MessageLocalStore::current();
    if (!store) {
        co_return;
    }
    QCoro::Task<std::optional<CachedGroupSettings>> reading = store->getGroupSettings(*targetId);
    const std::optional<CachedGroupSettings> cached = co_await std::move(reading);
    // The module may have been destroyed during the read; a group without a cached row leaves the
    // state as it is.
    if (!self || !cached) {
        co_return;
    }
    applyChange([this, &cached] {
        m_announcement = cached->announcement;
        m_groupMuted = cached->isMute;
        // A nickname that was loaded while the cache was being read is newer and stays. The
        // announcement and the mute state are taken from the cache unconditionally.
        if (const auto nickname = nonBlank(cached->myGroupNickname); nickname && !m_nicknameLoaded) {
            m_myGroupNickname = nickname;
            m_nicknameLoaded = true;
        }
    });
}

QCoro::Task<> ChatGroupMetaModule::initFromRemote() {
    const QPointer self(this);
    if (!m_hooks.currentRoom) {
        co_return;
    }
    const ChatRoom room = m_hooks.currentRoom();
    if (room.type != ChatType::group) {
        co_return;
    }
    const qint64 groupId = ChatRoomContextModule::resolveToId(room);
    // The hook, when set, replaces the repository request.
    QCoro::Task<ApiResponse<Json>> fetching = m_hooks.fetchGroupSetting
                                                  ? m_hooks.fetchGroupSetting(groupId)
                                                  : GroupRepository().fetchGroupSetting(groupId);
    const ApiResponse<Json> response = co_await std::move(fetching);
    // A failed or malformed answer ends quietly and keeps the values already held.
    if (!self || !isMounted() || !response.success || !response.result || !response.result->is_object()) {
        co_return;
    }
    const Json& map = *response.result;
    const bool isMute = JsonReader::readBool(map, "isMute", BoolPolicy::General);
    // A missing text reads as empty, so it clears an earlier announcement; the hint below works
    // the same way.
    const QString announcement =
        ChatJsonRules::readCutText(map, "announcement", ShownText::noticeChars).value_or(QString());
    const QString hint =
        ChatJsonRules::readCutText(map, "inputDisabledHint", ShownText::messageChars).value_or(QString());
    // Stays empty unless the service sent a real boolean, so an answer without the key keeps the
    // current sending right.
    std::optional<bool> canSend;
    if (const Json* value = JsonReader::find(map, "canSendMessage"); value && value->is_boolean()) {
        canSend = value->get<bool>();
    }
    // This id and the group kind are stored directly, before the comparison below, so they are
    // updated even when nothing else differs and no rebuild follows.
    if (const Json* value = JsonReader::find(map, "communityId"); value && value->is_number()) {
        m_communityId = JsonReader::toInt64(*value);
    }
    if (const Json* value = JsonReader::find(map, "groupKind"); value && value->is_number()) {
        m_groupKind = JsonReader::toInt(*value);
    }
    // Spares the rebuild and the cache write when the answer repeats what is held, which is common
    // after a cache hit with default sending rights and no hint.
    const bool changed = announcement != m_announcement || isMute != m_groupMuted ||
                         (canSend && *canSend != m_canSendMessage) || hint != m_inputDisabledHint;
    if (!changed) {
        co_return;
    }
    applyChange([&] {
        m_announcement = announcement;
        m_groupMuted = isMute;
        if (canSend) {
            m_canSendMessage = *canSend;
        }
        m_inputDisabledHint = hint;
    });
    // The announcement and the mute state are cached; the sending right and the hint are not, and
    // come from the service each time.
    QCoro::Task<> writing = persistCache(groupId, announcement, isMute);
    co_await std::move(writing);
}

QCoro::Task<> ChatGroupMetaModule::loadMyNicknameIfNeeded() {
    const QPointer self(this);
    if (m_nicknameLoaded || m_nicknameLoading) {
        co_return;
    }
    const std::optional<qint64> userId = m_hooks.currentUserId ? m_hooks.currentUserId() : std::nullopt;
    if (!userId || *userId < 1) {
        co_return;
    }
    const qint64 groupId = currentGroupId();
    if (groupId < 1) {
        co_return;
    }
    // Set before the request is awaited, so a second call in the meantime returns at the top.
    applyChange([this] { m_nicknameLoading = true; });
    QCoro::Task<ApiResponse<MeGroupNickname>> fetching =
        GroupRepository().fetchMeGroupNickname(groupId, *userId);
    const ApiResponse<MeGroupNickname> response = co_await std::move(fetching);
    if (!self || !isMounted()) {
        co_return;
    }
    if (!response.success) {
        // Only the loading mark is taken back. The loaded mark stays unset, so a later call asks
        // again.
        applyChange([this] { m_nicknameLoading = false; });
        co_return;
    }
    const std::optional<QString> returned = response.result ? response.result->groupNickName : std::nullopt;
    // Loaded is set even when the service returned no nickname, so having none is a final answer
    // and does not lead to repeated requests.
    applyChange([this, &returned] {
        m_myGroupNickname = nonBlank(returned);
        m_nicknameLoaded = true;
        m_nicknameLoading = false;
    });
    // A blank nickname is cached as none, so the next visit does not wait for it again.
    const QString cachedNickname = returned && !returned->trimmed().isEmpty() ? *returned : QString();
    QCoro::Task<> writing = persistCache(groupId, std::nullopt, std::nullopt, cachedNickname);
    co_await std::move(writing);
}

QCoro::Task<> ChatGroupMetaModule::loadMutedMemberIdsIfNeeded() {
    const QPointer self(this);
    const auto targetId = m_context.resolvedTargetId();
    if (m_context.resolvedChatType() != ChatType::group || m_mutedIdsLoaded || m_mutedIdsLoading ||
        !targetId || *targetId < 1) {
        co_return;
    }
    applyChange([this] { m_mutedIdsLoading = true; });
    // Clears the loading mark however the request ends, a thrown error included.
    struct LoadingMark {
        // A QPointer, because the mark is destroyed with the coroutine, possibly after the module.
        // On the normal path it runs after the new ids have been applied.
        QPointer<ChatGroupMetaModule> module;
        ~LoadingMark() {
            if (module) {
                module->applyChange([m = module.data()] { m->m_mutedIdsLoading = false; });
            }
        }
    } mark{self};
    QCoro::Task<ApiResponse<QList<qint64>>> fetching = GroupRepository().fetchMutedMemberIds(*targetId);
    const ApiResponse<QList<qint64>> response = co_await std::move(fetching);
    // A failed request leaves m_mutedIdsLoaded false, so the next call may try again.
    if (self && response.success && response.result) {
        applyChange([this, &response] {
            // Replaces the whole set rather than adding to it; repeated ids fold into one, so 5,
            // 5, 9 becomes 5 and 9.
            m_mutedMemberIds = QSet<qint64>(response.result->cbegin(), response.result->cend());
            m_mutedIdsLoaded = true;
        });
    }
}

// An unknown user or an id below 1 counts as not muted.
bool ChatGroupMetaModule::isSelfMemberMuted(std::optional<qint64> userId) const {
    return userId && *userId > 0 && isMemberMuted(*userId);
}

void ChatGroupMetaModule::applyMutedFromRemote(bool muted) {
    if (!isMounted()) {
        return;
    }
    applyChange([this, muted] { m_groupMuted = muted; });
    if (const auto targetId = m_context.resolvedTargetId(); targetId && *targetId > 0) {
        // This method is not a coroutine, so the cache write is started on its own and the caller
        // does not wait for it.
        spawnDetached(this, persistCache(*targetId, std::nullopt, muted), QStringLiteral("[ChatGroupMeta]"));
    }
}

// Works on the set whether or not the full list was loaded. Repeating a change is harmless:
// inserting a present id or removing an absent one alters nothing.
void ChatGroupMetaModule::applyMemberMuteFromRemote(qint64 playerId, bool mute) {
    applyChange([this, playerId, mute] {
        if (mute) {
            m_mutedMemberIds.insert(playerId);
        } else {
            m_mutedMemberIds.remove(playerId);
        }
    });
}

// Takes two result shapes: a plain string is the new announcement, an object may carry any of
// three keys. Anything else is ignored. The arguments are taken by value because the coroutine may
// outlive the caller's copies.
QCoro::Task<> ChatGroupMetaModule::applyNavigatorResult(ChatRoom room, Json result) {
    const qint64 groupId = ChatRoomContextModule::resolveToId(room);
    if (result.is_string()) {
        const QString announcement = QString::fromStdString(result.get<std::string>());
        applyChange([this, &announcement] { m_announcement = announcement; });
        if (groupId > 0) {
            QCoro::Task<> writing = persistCache(groupId, announcement);
            co_await std::move(writing);
        }
        co_return;
    }
    if (!result.is_object()) {
        co_return;
    }
    // Each value stays empty unless its key is present with the right type. An object holding just
    // mute true therefore changes the mute state and leaves the announcement and nickname alone.
    std::optional<QString> announcement;
    std::optional<bool> mute;
    std::optional<QString> nickname;
    if (const auto it = result.find("announcement"); it != result.end() && it->is_string()) {
        announcement = QString::fromStdString(it->get<std::string>());
    }
    if (const auto it = result.find("mute"); it != result.end() && it->is_boolean()) {
        mute = it->get<bool>();
    }
    if (const auto it = result.find("groupNickname"); it != result.end() && it->is_string()) {
        nickname = QString::fromStdString(it->get<std::string>());
    }
    applyChange([&] {
        if (announcement) {
            m_announcement = *announcement;
        }
        if (mute) {
            m_groupMuted = *mute;
        }
        if (nickname) {
            // A blank nickname clears the stored one but still counts as loaded, so it is not
            // fetched again.
            m_myGroupNickname = nonBlank(nickname);
            m_nicknameLoaded = true;
        }
    });
    // The shown state has changed by now even without a usable group id; the id is needed for the
    // cache row alone.
    if (groupId > 0 && (announcement || mute || nickname)) {
        QCoro::Task<> writing = persistCache(groupId, announcement, mute, nickname);
        co_await std::move(writing);
    }
}

// An absent argument means the caller learned nothing about that value. Without an open local
// store nothing is written.
QCoro::Task<> ChatGroupMetaModule::persistCache(qint64 groupId, std::optional<QString> announcement,
                                                std::optional<bool> isMute,
                                                std::optional<QString> myGroupNickname) {
    const auto store = MessageLocalStore::current();
    if (!store) {
        co_return;
    }
    QCoro::Task<> writing =
        store->upsertGroupSettings(groupId, std::move(announcement), isMute, std::move(myGroupNickname));
    co_await std::move(writing);
}

// Sets the members directly, without applyChange, so the host is not asked to rebuild. Sending
// counts as allowed again until the service says otherwise, and the cleared loaded marks let the
// nickname and muted members be fetched anew.
void ChatGroupMetaModule::reset() {
    m_announcement.clear();
    m_groupMuted = false;
    m_canSendMessage = true;
    m_inputDisabledHint.clear();
    m_communityId = 0;
    m_groupKind = 0;
    m_myGroupNickname.reset();
    m_mutedMemberIds.clear();
    m_mutedIdsLoaded = false;
    m_mutedIdsLoading = false;
    m_nicknameLoaded = false;
    m_nicknameLoading = false;
}
