#pragma once

#include "models/avatar_media_model.h"
#include "models/chat_room.h"
#include "models/invite_player.h"
#include "utils/paged_controller.h"

#include <QCoro/QCoroTask>
#include <QObject>
#include <QPointer>
#include <QString>

#include <memory>
#include <optional>
#include <vector>

class ChatStore;
class MediaCacheService;
class SignalRProvider;
class SignalREventSubscriptionGroup;

// One open group: its members (paged), the user's role in it, its texts (name, announcement, the user's
// nickname), its settings (mute, pin, forbidding members to add each other), the hub's events for it and the
// actions on it. Pages show it and call it; it tells them what changed, one typed signal per kind of change.
// Shared by its pages; an action keeps the room alive until it ends, so a page closed midway loses nothing.
class GroupRoom : public QObject, public std::enable_shared_from_this<GroupRoom> {
    Q_OBJECT
public:
    static constexpr int memberPageSize = 10000;

    enum class Text { name, announcement, nickname };
    Q_ENUM(Text)
    // `loaded`: the service's settings arrived (or the hub told the mute), so leaving may be offered.
    enum class Setting { loaded, mute, pin, forbid, kind };
    Q_ENUM(Setting)

    struct Texts {
        QString name;
        // As saved; `announcementAtLoad` as the service (or the cache) gave it.
        QString announcement;
        QString announcementAtLoad;
        QString nickname;
        bool nicknameLoaded = false;
    };
    struct Settings {
        bool loaded = false;
        bool mute = false;
        // The mute as the service (or its hub) last told it, before this user changed it.
        bool muteAtLoad = false;
        bool pinned = false;
        bool forbidMemberAddFriend = false;
        int groupKind = 1;
        qint64 communityId = 0;
    };
    struct Outcome {
        bool done = false;
        // The service's message on failure; may be empty.
        QString failure;
    };

    // The open room of this group in this chat list, made (and started) when none is open.
    static std::shared_ptr<GroupRoom> open(ChatRoom room, ChatStore* store, SignalRProvider* hub);
    GroupRoom(ChatRoom room, ChatStore* store, SignalRProvider* hub);
    ~GroupRoom() override;

    // Whether a group id from a hub event means this room: the room id as the number, or the number after a
    // prefix of letters and one of "_", ":", "-".
    static bool matchesGroup(const QString& roomId, qint64 groupId);

    const ChatRoom& room() const { return m_room; }
    qint64 groupId() const { return m_groupId; }
    const Texts& texts() const { return m_texts; }
    const Settings& settings() const { return m_settings; }
    // The user's role (a GroupRoleEnum code) as the chat list knows it.
    int myRole() const;
    bool isManager() const;
    bool isOwner() const;
    bool isAnnouncementChannel() const;
    PagedController<InvitePlayer>& members() const { return *m_members; }
    // The signed-in user, read from storage when the room does not hold him yet.
    std::optional<qint64> signedInUserId();
    QString memberDisplayName(const InvitePlayer& member) const;
    QString remarkOf(qint64 playerId) const;
    bool hubEventsFollowed() const;
    bool isBusy(Setting which) const;

    // Loads the first members, the cached and the service's settings, and follows the hub; once.
    void start();
    QCoro::Task<Outcome> loadNickname();
    QCoro::Task<Outcome> saveAnnouncement(QString text);
    QCoro::Task<Outcome> saveName(QString name);
    QCoro::Task<Outcome> saveNickname(QString nickname);
    // Shows the new value at once (settingsChanged) and turns it back when the service refuses.
    QCoro::Task<Outcome> setSwitch(Setting which, bool value);
    QCoro::Task<Outcome> saveAvatar(std::optional<AvatarMediaModel> media, QString url);
    // Wipes the group's history on the service and in the local store; done when anything was wiped.
    QCoro::Task<Outcome> clearHistory(MediaCacheService* mediaCache);
    QCoro::Task<Outcome> removeMember(qint64 memberId);
    void addInvited(const std::vector<InvitePlayer>& invited);
    // After the roles changed elsewhere: the chat list reloads and the room follows it.
    QCoro::Task<> refreshRoles();
    QCoro::Task<Outcome> leave();
    QCoro::Task<Outcome> disband();

Q_SIGNALS:
    void membersChanged();
    // The chat list's names or remarks changed: members may show other names.
    void memberNamesChanged();
    void roleChanged(int role);
    void textsChanged(GroupRoom::Text which);
    void settingsChanged(GroupRoom::Setting which);
    void left();
    // By this user, or the hub said so.
    void disbanded();

private:
    QCoro::Task<PagedListResponse<InvitePlayer>> fetchMembers(int page, int pageSize);
    QCoro::Task<> hydrateFromCache();
    QCoro::Task<> loadSettings();
    QCoro::Task<> followHub();
    void onMuteEvent(const std::optional<nlohmann::ordered_json>& argument);
    void onDisbandEvent(const std::optional<nlohmann::ordered_json>& argument);
    void persistCache(std::optional<QString> announcement, std::optional<bool> isMute,
                      std::optional<QString> nickname);
    void setMute(bool mute, bool fromService);
    void setAnnouncement(const QString& text, bool fromService);
    void setNickname(const QString& nickname);
    void onStoreChanged();

    ChatRoom m_room;
    qint64 m_groupId = 0;
    QPointer<ChatStore> m_store;
    QPointer<SignalRProvider> m_hub;
    std::unique_ptr<PagedController<InvitePlayer>> m_members;
    std::unique_ptr<SignalREventSubscriptionGroup> m_subscriptions;
    Texts m_texts;
    Settings m_settings;
    std::optional<qint64> m_userId;
    int m_role = 0;
    bool m_started = false;
    bool m_departing = false;
    bool m_gone = false;
    bool m_pinBusy = false;
    bool m_muteBusy = false;
    bool m_forbidBusy = false;
    bool m_nicknameLoading = false;
};
