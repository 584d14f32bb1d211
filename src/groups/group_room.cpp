/*
 * Holds the state of one group behind its settings pages and keeps it in step with the service,
 * the local cache, the chat list and hub events. open() hands out one shared room per store and id
 * and starts the loads, which run side by side and may finish in any order; the `loaded` flags
 * keep cached values from replacing newer ones. Loads drop their result when the room is gone,
 * while user actions hold the room alive to the end so that an accepted change still reaches the
 * list and cache. m_departing keeps the user's own departure from being reported again by the hub.
 */
#include "groups/group_room.h"

#include "configs/player_role_enum.h"
#include "flows/group_departure.h"
#include "flows/group_member_removal.h"
#include "local/cached_group_settings.h"
#include "local/message_local_store.h"
#include "models/chat_json_rules.h"
#include "models/chat_signalr_handlers.h"
#include "models/upload_config.h"
#include "repositories/chat_local_repository.h"
#include "repositories/community_repository.h"
#include "repositories/group_repository.h"
#include "session/common_util.h"
#include "session/storage_provider.h"
#include "signal/signalr_hub_client.h"
#include "signal/signalr_provider.h"
#include "state/chat_store.h"
#include "utils/async/page_wait.h"
#include "utils/async/spawn_detached.h"
#include "utils/error_text.h"
#include "utils/json/json_reader.h"
#include "utils/log.h"
#include "utils/shown_text.h"

#include <QCoreApplication>
#include <QRegularExpression>

#include <map>
#include <stdexcept>
#include <utility>

namespace {

using Json = nlohmann::ordered_json;

const QString kGroupRoomTag = QStringLiteral("[GroupRoom]");

// Stateless; kept for the life of the process because a coroutine member call keeps its object's address.
const GroupRepository kGroupRoomGroups;

// A hub event's group id: an integer, or (when texts count) a text holding one; 0 otherwise.
qint64 groupRoomEventGroupId(const std::optional<Json>& map, bool textCounts) {
    if (!map) {
        return 0;
    }
    const Json value = ChatSignalRHandlers::field(*map, "groupId");
    // The text "42" gives 42 when texts count and 0 otherwise. Zero works as "no group", because
    // matchesGroup() refuses ids below 1.
    return value.is_number_integer() || (textCounts && value.is_string()) ? JsonReader::toInt64(value) : 0;
}

// Holds weak pointers only, so being listed here does not keep a room alive. The store is part of
// the key: the same room id under another store is a different room.
std::map<std::pair<ChatStore*, QString>, std::weak_ptr<GroupRoom>>& openGroupRooms() {
    static std::map<std::pair<ChatStore*, QString>, std::weak_ptr<GroupRoom>> rooms;
    return rooms;
}

} // namespace

// Returns the living room for this store and id if there is one; the `room` and `hub` passed in
// are then ignored.
std::shared_ptr<GroupRoom> GroupRoom::open(ChatRoom room, ChatStore* store, SignalRProvider* hub) {
    auto& rooms = openGroupRooms();
    // Entries of closed rooms are swept on each open, which keeps the map from growing with them.
    for (auto it = rooms.begin(); it != rooms.end();) {
        it = it->second.expired() ? rooms.erase(it) : std::next(it);
    }
    const std::pair<ChatStore*, QString> key(store, room.id);
    // Indexing adds an empty entry for an unknown key; its lock() gives null, and the entry is
    // filled below.
    if (std::shared_ptr<GroupRoom> held = rooms[key].lock()) {
        return held;
    }
    auto made = std::make_shared<GroupRoom>(std::move(room), store, hub);
    // Entered before start(), so an open() reached while the loads begin finds this room instead
    // of making a second one.
    rooms[key] = made;
    made->start();
    return made;
}

GroupRoom::GroupRoom(ChatRoom room, ChatStore* store, SignalRProvider* hub)
    : m_room(std::move(room))
    , m_store(store)
    , m_hub(hub)
    , m_subscriptions(std::make_unique<SignalREventSubscriptionGroup>()) {
    // The fields start from the chat list's room, so pages have a name, a pin and a community to
    // show before the first answer arrives.
    m_groupId = m_room.labelTargetId();
    m_texts.name = m_room.name;
    m_settings.pinned = m_room.isPinned;
    m_settings.communityId = m_room.communityId;
    // A kind that is zero or negative is replaced by 1.
    m_settings.groupKind = m_room.groupKind > 0 ? m_room.groupKind : 1;
    m_members = std::make_unique<PagedController<InvitePlayer>>(
        memberPageSize,
        [this](int page, int size, std::function<void()>) { return fetchMembers(page, size); });
    connect(m_members.get(), &PagedControllerBase::changed, this, &GroupRoom::membersChanged);
    // Taken before the store is followed, so the first store change raises roleChanged() only if
    // the role really differs.
    m_role = myRole();
    if (m_store) {
        // Roles and names reach the room through the chat list.
        connect(m_store, &ChatStore::changed, this, [this] { onStoreChanged(); });
    }
}

GroupRoom::~GroupRoom() {
    // A QPointer to the room turns null only in the QObject destructor, which runs after this one.
    // The flag lets followHub() see during that time that the room is going.
    m_gone = true;
    m_subscriptions->disposeAll();
}

// Tells whether a room id names the given group, with or without a letter prefix. For group 42,
// "42", "g_42", "group:42" and "042" match, while "g_43", "g_x42" and an empty id do not.
bool GroupRoom::matchesGroup(const QString& roomId, qint64 groupId) {
    if (groupId <= 0) {
        return false;
    }
    const QString id = roomId.trimmed();
    if (id.isEmpty()) {
        return false;
    }
    if (id == QString::number(groupId)) {
        return true;
    }
    // Strips one run of letters with one separator from the start; an id with a second prefix,
    // such as "a_b_42", leaves "b_42" and does not match.
    static const QRegularExpression prefix(QStringLiteral("^[a-zA-Z]+[_:\\-]"));
    const auto asId = [groupId](const QString& text) {
        bool ok = false;
        const qint64 value = text.toLongLong(&ok);
        return ok && value >= 1 && value == groupId;
    };
    QString rest = id;
    rest.remove(prefix);
    return asId(rest) || asId(id);
}

// --- role ---

int GroupRoom::myRole() const {
    // The room's own copy is only the fallback. The chat list's entry wins, because it is the one
    // that gets refreshed.
    int code = m_room.myGroupRole;
    if (m_store) {
        for (const ChatRoom& listed : m_store->chatRooms()) {
            if (listed.type == ChatType::group && listed.id == m_room.id) {
                code = listed.myGroupRole;
                break;
            }
        }
    }
    const std::optional<GroupRoleEnum> role = GroupRoleEnum::fromValue(code);
    // An unknown code is treated as a plain player, so it opens no manager functions.
    return role ? int(GroupRoleEnum::Value(*role)) : int(GroupRoleEnum::player);
}

bool GroupRoom::isManager() const {
    // Worked out anew on each call, so the answer follows the chat list without waiting for
    // roleChanged().
    const int role = myRole();
    return role == GroupRoleEnum::groupBuilder || role == GroupRoleEnum::groupAdmin ||
           role == GroupRoleEnum::superAdmin;
}

bool GroupRoom::isOwner() const {
    return myRole() == GroupRoleEnum::groupBuilder;
}

bool GroupRoom::isAnnouncementChannel() const {
    // Either source is enough: the room as opened, or the loaded settings. The settings need the
    // announcement kind and a community, since the kind alone does not make a community channel.
    return m_room.isCommunityAnnouncementChannel() ||
           (m_settings.groupKind == GroupingKindEnum::announcement && m_settings.communityId > 0);
}

void GroupRoom::onStoreChanged() {
    const int role = myRole();
    if (role != m_role) {
        // Stored before the signal, so a store change set off by a slot does not report the same
        // role twice.
        m_role = role;
        Q_EMIT roleChanged(role);
    }
    // Sent on every store change, because this slot is not told what changed and a remark or name
    // may be part of it.
    Q_EMIT memberNamesChanged();
}

QString GroupRoom::memberDisplayName(const InvitePlayer& member) const {
    if (!m_store) {
        // Without a store there are no contact remarks to draw on, so the name comes from the
        // member's own fields.
        return CommonUtil::resolveDisplayName(member.account, QString(), member.nickName, member.hisNickName);
    }
    return m_store->resolvePeerDisplayName(member.account, member.nickName, member.id, QString(),
                                           member.hisNickName);
}

QString GroupRoom::remarkOf(qint64 playerId) const {
    return m_store ? m_store->contactRemarkOf(playerId) : QString();
}

std::optional<qint64> GroupRoom::signedInUserId() {
    if (!m_userId) {
        // Once found, the id is kept for the life of the room. While nobody is signed in nothing
        // is kept, and the next call looks again.
        if (const std::optional<PlayerinfoModel> user = StorageProvider::getPlayerInfo()) {
            m_userId = user->id;
        }
    }
    return m_userId;
}

bool GroupRoom::hubEventsFollowed() const {
    return m_subscriptions->isNotEmpty();
}

bool GroupRoom::isBusy(Setting which) const {
    switch (which) {
    case Setting::pin:
        return m_pinBusy;
    case Setting::mute:
        return m_muteBusy;
    case Setting::forbid:
        return m_forbidBusy;
    // The other settings have no switch and so are never busy.
    default:
        return false;
    }
}

// --- loading ---

void GroupRoom::start() {
    if (m_started) {
        return;
    }
    m_started = true;
    // Called for its side effect: it stores the user id for later use.
    signedInUserId();
    // The four tasks do not wait for each other, so a slow or failed one holds up none of the
    // rest. Each result must therefore cope with the others having come first.
    spawnDetached(this, m_members->loadInitial(), kGroupRoomTag);
    spawnDetached(this, hydrateFromCache(), kGroupRoomTag);
    spawnDetached(this, loadSettings(), kGroupRoomTag);
    spawnDetached(this, followHub(), kGroupRoomTag);
}

QCoro::Task<PagedListResponse<InvitePlayer>> GroupRoom::fetchMembers(int page, int pageSize) {
    QPointer self(this);
    PageWait<ApiResponse<Json>> fetching =
        whilePageLives(this, kGroupRoomGroups.fetchGroupMemberList(page, pageSize, m_groupId));
    const ApiResponse<Json> response = co_await std::move(fetching);
    // A vanished room has no page to return, so the coroutine ends with an exception instead of
    // making up an empty list, which would look like a group without members.
    if (!self) {
        throw std::runtime_error("the group room is gone");
    }
    if (!response.success || !response.result) {
        // The service's message travels in the exception to the controller that asked for the
        // page.
        throw std::runtime_error(response.message.toStdString());
    }
    co_return PagedListResponse<InvitePlayer>::fromJson(
        *response.result, [](const Json& item) { return InvitePlayer::fromJson(item); });
}

QCoro::Task<> GroupRoom::hydrateFromCache() {
    QPointer self(this);
    const std::shared_ptr<MessageLocalStore> store = MessageLocalStore::current();
    // Without a valid group id or an open local store there is nothing to look up, and the room
    // waits for the service.
    if (m_groupId < 1 || !store) {
        co_return;
    }
    PageWait<std::optional<CachedGroupSettings>> reading =
        whilePageLives(this, store->getGroupSettings(m_groupId));
    const std::optional<CachedGroupSettings> cached = co_await std::move(reading);
    if (!self || !cached) {
        co_return;
    }
    // The service wins: its answer may have come first.
    if (!m_settings.loaded) {
        // Set by hand, since setMute() with `fromService` false moves only the shown value.
        m_settings.muteAtLoad = cached->isMute;
        setMute(cached->isMute, false);
        m_texts.announcementAtLoad = cached->announcement;
        setAnnouncement(cached->announcement, true);
    }
    // The nickname has its own flag because it comes from its own request: loaded settings do not
    // stop a cached nickname from showing, nor the other way round.
    if (!m_texts.nicknameLoaded) {
        setNickname(cached->myGroupNickname.value_or(QString()));
    }
}

QCoro::Task<> GroupRoom::loadSettings() {
    if (m_settings.loaded || m_groupId < 1) {
        co_return;
    }
    QPointer self(this);
    PageWait<ApiResponse<Json>> fetching =
        whilePageLives(this, kGroupRoomGroups.fetchGroupSetting(m_groupId));
    const ApiResponse<Json> response = co_await std::move(fetching);
    // A failed or odd answer changes nothing, so what the cache supplied stays on show and
    // `loaded` stays false.
    if (!self || !response.success || !response.result || !response.result->is_object()) {
        co_return;
    }
    const Json& map = *response.result;
    const bool isMute = JsonReader::readBool(map, "isMute", BoolPolicy::General);
    // Takes only a real JSON boolean; the text "true" or the number 1 counts as off.
    const auto flag = [&map](const char* key) {
        const auto it = map.find(key);
        return it != map.end() && it->is_boolean() && it->get<bool>();
    };
    const bool forbid = flag("forbidMemberAddFriend") || flag("ForbidMemberAddFriend");
    // The text is cut to the notice length while it is read, and a missing announcement becomes an
    // empty one.
    const QString announcement =
        ChatJsonRules::readCutText(map, "announcement", ShownText::noticeChars).value_or(QString());

    m_texts.announcementAtLoad = announcement;
    setAnnouncement(announcement, true);
    m_settings.muteAtLoad = isMute;
    setMute(isMute, true);
    if (m_settings.forbidMemberAddFriend != forbid) {
        m_settings.forbidMemberAddFriend = forbid;
        Q_EMIT settingsChanged(Setting::forbid);
    }
    // Both start from the present values, so a missing or non-numeric field in the answer keeps
    // what the room already has.
    int kind = m_settings.groupKind;
    qint64 community = m_settings.communityId;
    if (const Json* value = JsonReader::find(map, "groupKind"); value && value->is_number()) {
        kind = JsonReader::toInt(*value);
    }
    if (const Json* value = JsonReader::find(map, "communityId"); value && value->is_number()) {
        community = JsonReader::toInt64(*value);
    }
    // One signal covers both fields, and it comes after both are set, so a slot does not see a new
    // kind beside an old community.
    if (kind != m_settings.groupKind || community != m_settings.communityId) {
        m_settings.groupKind = kind;
        m_settings.communityId = community;
        Q_EMIT settingsChanged(Setting::kind);
    }
    // Announced last, when the other values are in place, so a page waiting for it reads a
    // complete set.
    if (!m_settings.loaded) {
        m_settings.loaded = true;
        Q_EMIT settingsChanged(Setting::loaded);
    }
    persistCache(announcement, isMute, std::nullopt);
}

void GroupRoom::setMute(bool mute, bool fromService) {
    // The at-load value moves even when the shown one already matches and no signal follows.
    if (fromService) {
        m_settings.muteAtLoad = mute;
    }
    if (m_settings.mute != mute) {
        m_settings.mute = mute;
        Q_EMIT settingsChanged(Setting::mute);
    }
}

void GroupRoom::setAnnouncement(const QString& text, bool fromService) {
    // Compared before the line below overwrites the at-load text. A service text equal to the
    // shown one is still announced if the at-load text differed, so that a page comparing the two
    // can update.
    const bool atLoadMoved = fromService && m_texts.announcementAtLoad != text;
    if (fromService) {
        m_texts.announcementAtLoad = text;
    }
    if (m_texts.announcement != text || atLoadMoved) {
        m_texts.announcement = text;
        Q_EMIT textsChanged(Text::announcement);
    }
}

void GroupRoom::setNickname(const QString& nickname) {
    if (m_texts.nickname != nickname) {
        m_texts.nickname = nickname;
        Q_EMIT textsChanged(Text::nickname);
    }
}

// Starts a write to the local store and returns without waiting. Callers fill in only the fields
// they have news of and leave the others as nullopt.
void GroupRoom::persistCache(std::optional<QString> announcement, std::optional<bool> isMute,
                             std::optional<QString> nickname) {
    const std::shared_ptr<MessageLocalStore> store = MessageLocalStore::current();
    if (m_groupId < 1 || !store) {
        return;
    }
    // Outlives the room: the store is held until the write ends.
    spawnDetached(
        QCoreApplication::instance(),
        [](std::shared_ptr<MessageLocalStore> held, qint64 groupId, std::optional<QString> text,
           std::optional<bool> mute, std::optional<QString> nick) -> QCoro::Task<> {
            // Everything comes in as parameters, which the coroutine frame keeps. Captures would
            // die with the temporary lambda while the write is still running.
            PageWait<> writing =
                whilePageLives(QCoreApplication::instance(),
                               held->upsertGroupSettings(groupId, std::move(text), mute, std::move(nick)));
            co_await std::move(writing);
        }(store, m_groupId, std::move(announcement), isMute, std::move(nickname)),
        kGroupRoomTag);
}

// --- hub events ---

QCoro::Task<> GroupRoom::followHub() {
    // Subscriptions that already exist are kept; a second set would handle each event twice.
    if (m_subscriptions->isNotEmpty()) {
        co_return;
    }
    QPointer self(this);
    QPointer<SignalRProvider> hub = m_hub;
    try {
        if (!hub) {
            throw std::runtime_error("no hub");
        }
        PageWait<> connecting = whilePageLives(this, hub->ensureConnected());
        co_await std::move(connecting);
        // All of this can change while connecting: the room may be gone or in its destructor, the
        // hub may be destroyed, or another run may have subscribed first.
        if (!self || m_gone || !hub || m_subscriptions->isNotEmpty()) {
            co_return;
        }
        m_subscriptions->addAll(
            {hub->subscribeSignalREvent(QStringLiteral("GroupDisbanded"),
                                        SignalREventHandler([self](const std::optional<Json>& argument) {
                                            // The handler holds a weak pointer, so an event
                                            // delivered after the room's end does nothing.
                                            if (self) {
                                                self->onDisbandEvent(argument);
                                            }
                                        })),
             hub->subscribeSignalREvent(QStringLiteral("GroupMuteChanged"),
                                        SignalREventHandler([self](const std::optional<Json>& argument) {
                                            if (self) {
                                                self->onMuteEvent(argument);
                                            }
                                        }))});
    } catch (...) {
        // The room then follows no events; it does not try again.
        logDebug(kGroupRoomTag,
                 QStringLiteral("hub events not followed: ") + errorText(std::current_exception()));
    }
}

void GroupRoom::onMuteEvent(const std::optional<Json>& argument) {
    if (!argument) {
        return;
    }
    const std::optional<Json> map = ChatSignalRHandlers::normalizeIncomingData(*argument);
    // A missing map gives id 0, which matches no group, so past this line the map is present and
    // can be dereferenced.
    if (!matchesGroup(m_room.id, groupRoomEventGroupId(map, true))) {
        return;
    }
    const Json mute = ChatSignalRHandlers::field(*map, "mute");
    // A missing or non-boolean "mute" is read as not muted.
    const bool muted = mute.is_boolean() && mute.get<bool>();
    setMute(muted, true);
    // The event is newer than the cache, so the settings now count as loaded and
    // hydrateFromCache() will not put an older mute back.
    if (!m_settings.loaded) {
        m_settings.loaded = true;
        Q_EMIT settingsChanged(Setting::loaded);
    }
    persistCache(std::nullopt, muted, std::nullopt);
}

void GroupRoom::onDisbandEvent(const std::optional<Json>& argument) {
    // Once the user has left or disbanded the group, or one disband event was handled, later
    // events are ignored and the pages hear of the end only once.
    if (m_departing || !argument) {
        return;
    }
    const std::optional<Json> map = ChatSignalRHandlers::normalizeIncomingData(*argument);
    if (!map) {
        return;
    }
    // Stricter than the mute event: the id "42" as a text is accepted there but not here, where a
    // wrong match would close the room.
    if (!ChatSignalRHandlers::field(*map, "groupId").is_number_integer()) {
        logDebug(kGroupRoomTag, QStringLiteral("GroupDisbanded without an integer group id, ignored"));
        return;
    }
    if (!matchesGroup(m_room.id, groupRoomEventGroupId(map, false))) {
        return;
    }
    // The chat list removes the room itself; the room only tells its pages.
    m_departing = true;
    // The flag is already set at this point, so a repeated event raised from a slot is turned away
    // at the top.
    Q_EMIT disbanded();
}

// --- the texts ---

QCoro::Task<GroupRoom::Outcome> GroupRoom::loadNickname() {
    Outcome outcome;
    // A nickname that was loaded before is reported as done without a new request.
    if (m_texts.nicknameLoaded) {
        outcome.done = true;
        co_return outcome;
    }
    const std::optional<qint64> user = signedInUserId();
    // Not done with an empty failure means that no request was sent, including the case where
    // another load is still running.
    if (!user || *user < 1 || m_groupId < 1 || m_nicknameLoading) {
        co_return outcome;
    }
    // Holds the room until the coroutine ends, so members can be used after the wait without a
    // check for null.
    const std::shared_ptr<GroupRoom> keep = shared_from_this();
    m_nicknameLoading = true;
    QCoro::Task<ApiResponse<MeGroupNickname>> fetching =
        kGroupRoomGroups.fetchMeGroupNickname(m_groupId, *user);
    const ApiResponse<MeGroupNickname> response = co_await std::move(fetching);
    // Cleared before the answer is judged, so a refused load can be tried again.
    m_nicknameLoading = false;
    if (!response.success) {
        outcome.failure = response.message;
        co_return outcome;
    }
    // From here on a late cache read leaves the nickname alone.
    m_texts.nicknameLoaded = true;
    // A successful answer without a nickname means the user has none, which is stored as an empty
    // text and not as a failure.
    setNickname(response.result ? response.result->groupNickName.value_or(QString()) : QString());
    persistCache(std::nullopt, std::nullopt, m_texts.nickname);
    outcome.done = true;
    co_return outcome;
}

QCoro::Task<GroupRoom::Outcome> GroupRoom::saveAnnouncement(QString text) {
    Outcome outcome;
    if (m_groupId < 1) {
        co_return outcome;
    }
    const std::shared_ptr<GroupRoom> keep = shared_from_this();
    // The trimmed text is what gets sent, shown and cached, so the three cannot differ by blanks.
    // An empty text is allowed.
    text = text.trimmed();
    QCoro::Task<ApiResponse<bool>> saving = kGroupRoomGroups.updateAnnouncement(text, m_groupId);
    const ApiResponse<bool> response = co_await std::move(saving);
    // The service must both succeed and answer true; an empty result or false counts as a refusal.
    if (!response.success || response.result != std::optional<bool>(true)) {
        outcome.failure = response.message;
        co_return outcome;
    }
    // With `fromService` false the at-load text stays as it was, and only the shown text moves to
    // the saved one.
    setAnnouncement(text, false);
    persistCache(text, std::nullopt, std::nullopt);
    outcome.done = true;
    co_return outcome;
}

QCoro::Task<GroupRoom::Outcome> GroupRoom::saveName(QString name) {
    Outcome outcome;
    name = name.trimmed();
    // A name of blanks only is empty after trimming and is refused without a request.
    if (m_groupId < 1 || name.isEmpty()) {
        co_return outcome;
    }
    const std::shared_ptr<GroupRoom> keep = shared_from_this();
    QCoro::Task<ApiResponse<bool>> saving = kGroupRoomGroups.updateGroupName(m_groupId, name);
    const ApiResponse<bool> response = co_await std::move(saving);
    if (!response.success || response.result != std::optional<bool>(true)) {
        outcome.failure = response.message;
        co_return outcome;
    }
    // Only the name is replaced; the copy carries the room's other fields into the chat list.
    ChatRoom::Changes changes;
    changes.name = name;
    m_room = m_room.copyWith(changes);
    if (m_store) {
        m_store->upsertRoom(m_room);
    }
    // A group inside a community is also shown in that community's details, so those are told that
    // they changed.
    if (m_settings.communityId > 0) {
        CommunityRepository::notifyDetailChanged(m_settings.communityId);
    }
    if (m_texts.name != name) {
        m_texts.name = name;
        Q_EMIT textsChanged(Text::name);
    }
    outcome.done = true;
    co_return outcome;
}

QCoro::Task<GroupRoom::Outcome> GroupRoom::saveNickname(QString nickname) {
    Outcome outcome;
    const std::optional<qint64> user = signedInUserId();
    if (m_groupId < 1 || !user || *user < 1) {
        co_return outcome;
    }
    const std::shared_ptr<GroupRoom> keep = shared_from_this();
    const qint64 userId = *user;
    // Unlike the group name, an empty nickname is let through, which allows the user to remove it.
    nickname = nickname.trimmed();
    QCoro::Task<ApiResponse<bool>> saving = kGroupRoomGroups.updateGroupNickname(m_groupId, nickname, userId);
    const ApiResponse<bool> response = co_await std::move(saving);
    if (!response.success || response.result != std::optional<bool>(true)) {
        outcome.failure = response.message;
        co_return outcome;
    }
    setNickname(nickname);
    // The user's own row in the member list shows the nickname too and is patched in place instead
    // of loading the list again. If that row is not loaded yet, nothing is replaced.
    const auto items = m_members->items();
    for (std::size_t i = 0; i < items->size(); ++i) {
        if ((*items)[i].id == userId) {
            InvitePlayer::Changes changes;
            changes.hisNickName = nickname;
            m_members->replaceAt(int(i), (*items)[i].copyWith(changes));
            break;
        }
    }
    persistCache(std::nullopt, std::nullopt, nickname);
    outcome.done = true;
    co_return outcome;
}

// --- the switches ---

QCoro::Task<GroupRoom::Outcome> GroupRoom::setSwitch(Setting which, bool value) {
    Outcome outcome;
    // The other settings have no request behind them and are turned away before the choices below,
    // whose last branch would take them for the forbid switch.
    if (which != Setting::pin && which != Setting::mute && which != Setting::forbid) {
        co_return outcome;
    }
    // Both references point into the room and are used after the wait, which works because `keep`
    // below holds the room until then.
    bool& running = which == Setting::pin ? m_pinBusy : which == Setting::mute ? m_muteBusy : m_forbidBusy;
    bool& shown = which == Setting::pin    ? m_settings.pinned
                  : which == Setting::mute ? m_settings.mute
                                           : m_settings.forbidMemberAddFriend;
    // Each switch has its own flag: a second change of the same switch is refused while one runs,
    // but pin and mute may run together.
    if (running || m_groupId < 1) {
        co_return outcome;
    }
    const std::shared_ptr<GroupRoom> keep = shared_from_this();
    running = true;
    // The switch moves before the service answers, so the page reacts at once, and a refusal moves
    // it back below.
    shown = value;
    Q_EMIT settingsChanged(which);
    QCoro::Task<ApiResponse<bool>> updating =
        which == Setting::pin    ? kGroupRoomGroups.updatePin(m_groupId, value)
        : which == Setting::mute ? kGroupRoomGroups.updateMute(m_groupId, value)
                                 : kGroupRoomGroups.updateForbidMemberAddFriend(value, m_groupId);
    const ApiResponse<bool> response = co_await std::move(updating);
    running = false;
    if (!response.success || response.result != std::optional<bool>(true)) {
        // A refused attempt to turn mute on puts it back to off, and the signal brings the page
        // along.
        shown = !value;
        Q_EMIT settingsChanged(which);
        outcome.failure = response.message;
        co_return outcome;
    }
    // The chat list, unlike the room's own flag, waits for the service's consent and so never has
    // to be turned back.
    if (which == Setting::pin && m_store) {
        m_store->setRoomPinned(m_room.id, value, ChatType::group);
    }
    if (which == Setting::mute) {
        if (QPointer<SignalRProvider> hub = m_hub) {
            // Best effort: the service already holds the change.
            spawnDetached(
                hub,
                [](QPointer<SignalRProvider> provider, qint64 id, bool muted) -> QCoro::Task<> {
                    // The user's change is already done at this point, so a hub failure is logged
                    // and does not alter the outcome.
                    try {
                        if (provider && !provider->isConnected()) {
                            PageWait<> connecting = whilePageLives(provider, provider->ensureConnected());
                            co_await std::move(connecting);
                        }
                        // Asked again after connecting, since the provider may be destroyed or
                        // still offline by then; the notice is then dropped.
                        if (provider && provider->isConnected()) {
                            PageWait<> telling =
                                whilePageLives(provider, provider->hub().updateGroupMute(id, muted));
                            co_await std::move(telling);
                        }
                    } catch (...) {
                        logDebug(kGroupRoomTag, QStringLiteral("mute notice not sent: ") +
                                                    errorText(std::current_exception()));
                    }
                }(hub, m_groupId, value),
                kGroupRoomTag);
        }
        // Of the three switches only mute is written to the local cache.
        persistCache(std::nullopt, value, std::nullopt);
    }
    outcome.done = true;
    co_return outcome;
}

// --- picture, history, members ---

QCoro::Task<GroupRoom::Outcome> GroupRoom::saveAvatar(std::optional<AvatarMediaModel> media, QString url) {
    Outcome outcome;
    // Without a valid group id no request goes out, and the outcome is not done with an empty
    // message.
    if (m_groupId < 1) {
        co_return outcome;
    }
    const std::shared_ptr<GroupRoom> keep = shared_from_this();
    QCoro::Task<ApiResponse<bool>> saving = kGroupRoomGroups.updateGroupAvatar(media, m_groupId);
    const ApiResponse<bool> response = co_await std::move(saving);
    if (!response.success || response.result != std::optional<bool>(true)) {
        outcome.failure = response.message;
        co_return outcome;
    }
    ChatRoom::Changes changes;
    // An address passed in by the caller wins; only when it is empty is one worked out from the
    // media.
    changes.avatar = url.isEmpty() ? UploadConfig::resolveAvatarUrl(media) : std::optional<QString>(url);
    changes.avatarMedia = media;
    // The room's copy is replaced first and then handed on, so the room and the chat list hold the
    // same picture.
    m_room = m_room.copyWith(changes);
    if (m_store) {
        m_store->upsertRoom(m_room);
    }
    if (m_settings.communityId > 0) {
        CommunityRepository::notifyDetailChanged(m_settings.communityId);
    }
    outcome.done = true;
    co_return outcome;
}

// Wipes the group's messages but keeps the group: only the preview line in the chat list is
// cleared, whereas a direct room leaves the list altogether.
QCoro::Task<GroupRoom::Outcome> GroupRoom::clearHistory(MediaCacheService* mediaCache) {
    Outcome outcome;
    if (m_groupId < 1) {
        co_return outcome;
    }
    const std::shared_ptr<GroupRoom> keep = shared_from_this();
    QCoro::Task<ApiResponse<qint64>> clearing =
        ChatLocalRepository::instance().clearGroupChatRemote(m_groupId, mediaCache);
    const ApiResponse<qint64> response = co_await std::move(clearing);
    // A successful answer still needs a number above zero; 0 or no number is reported as not done,
    // and the preview stays.
    if (!response.success || response.result.value_or(0) <= 0) {
        outcome.failure = response.message;
        co_return outcome;
    }
    if (m_store) {
        m_store->clearRoomMessagePreview(m_room.id, ChatType::group);
    }
    outcome.done = true;
    co_return outcome;
}

QCoro::Task<GroupRoom::Outcome> GroupRoom::removeMember(qint64 memberId) {
    const std::shared_ptr<GroupRoom> keep = shared_from_this();
    GroupMemberRemoval::Target target;
    target.groupId = m_groupId;
    // The removal is told the community and whether this is its announcement channel, both as the
    // room knows them now, before the wait.
    target.communityId = m_settings.communityId;
    target.announcementChannel = isAnnouncementChannel();
    target.memberId = memberId;
    QCoro::Task<GroupMemberRemoval::Outcome> removing = GroupMemberRemoval::run(m_hub, target, {});
    const GroupMemberRemoval::Outcome removal = co_await std::move(removing);
    Outcome outcome{removal.removed, removal.failure};
    if (removal.removed) {
        // The total drops by one even if the member's row was never loaded. With 120 members and
        // 50 rows loaded it becomes 119, whether 49 or 50 rows remain.
        m_members->addToTotal(-1);
        m_members->removeWhere([memberId](const InvitePlayer& listed) { return listed.id == memberId; });
    }
    co_return outcome;
}

void GroupRoom::addInvited(const std::vector<InvitePlayer>& invited) {
    // Returning early avoids touching the list when an invitation brought nobody in.
    if (invited.empty()) {
        return;
    }
    // Total and rows move by the same number, so 3 invited members turn 120 into 123 and add 3
    // rows without a reload.
    m_members->addToTotal(int(invited.size()));
    m_members->appendAll(invited);
}

QCoro::Task<> GroupRoom::refreshRoles() {
    if (!m_store) {
        co_return;
    }
    const std::shared_ptr<GroupRoom> keep = shared_from_this();
    // Nothing is returned to the caller. A new role arrives through the store's change signal and
    // onStoreChanged(), and roleChanged() follows only if it differs.
    QCoro::Task<> refreshing = m_store->refreshChatRooms();
    co_await std::move(refreshing);
}

// --- leaving ---

QCoro::Task<GroupRoom::Outcome> GroupRoom::leave() {
    Outcome outcome;
    const std::optional<qint64> user = signedInUserId();
    // Only a signed-in user can leave; otherwise the outcome is not done and has no message.
    if (!user) {
        co_return outcome;
    }
    const std::shared_ptr<GroupRoom> keep = shared_from_this();
    GroupDeparture::Leaving leaving;
    leaving.groupId = m_groupId;
    leaving.roomId = m_room.id;
    leaving.userId = *user;
    // A negative community id is passed on as 0, the same as no community.
    leaving.communityId = std::max<qint64>(m_settings.communityId, 0);
    // Only an ordinary group of a community goes through the hub: community 7 gives true,
    // community 0 or the announcement channel gives false.
    leaving.throughHub = m_settings.communityId >= 1 && !isAnnouncementChannel();
    QCoro::Task<GroupDeparture::Outcome> departing =
        GroupDeparture::leave(m_store, m_hub, std::move(leaving));
    const GroupDeparture::Outcome departure = co_await std::move(departing);
    outcome = {departure.done, departure.failure};
    if (outcome.done) {
        // Set only after the service agreed, so a failed attempt leaves the room listening for a
        // disband. Once set, a later disband event does not reach pages that already heard left().
        m_departing = true;
        Q_EMIT left();
    }
    co_return outcome;
}

QCoro::Task<GroupRoom::Outcome> GroupRoom::disband() {
    Outcome outcome;
    const std::optional<qint64> user = signedInUserId();
    // Both the user and a valid group id are needed before m_departing is touched, so an early
    // return leaves no trace.
    if (!user || m_groupId < 1) {
        co_return outcome;
    }
    const std::shared_ptr<GroupRoom> keep = shared_from_this();
    // Set before the request, so the hub's echo of the disband is not taken for someone else's.
    const bool wasDeparting = m_departing;
    m_departing = true;
    QCoro::Task<GroupDeparture::Outcome> disbanding =
        GroupDeparture::disband(m_store, m_hub, m_groupId, *user);
    const GroupDeparture::Outcome departure = co_await std::move(disbanding);
    outcome = {departure.done, departure.failure};
    if (!outcome.done) {
        // The earlier value is put back instead of false, so a departure recorded before this call
        // is not forgotten when the disband fails.
        m_departing = wasDeparting;
        co_return outcome;
    }
    // Emitted here because onDisbandEvent() ignores the hub's echo while m_departing is set, and
    // the pages would otherwise hear nothing.
    Q_EMIT disbanded();
    co_return outcome;
}
