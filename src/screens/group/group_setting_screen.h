#pragma once

#include "groups/group_room.h"
#include "models/avatar_media_model.h"
#include "models/chat_room.h"
#include "models/invite_player.h"
#include "models/profile_friend_context.h"
#include "screens/group/group_invite_screen.h"
#include "widgets/avatar_upload_helper.h"

#include <nlohmann/json.hpp>

#include <QCoro/QCoroTask>
#include <QPointer>
#include <QStringList>
#include <QWidget>

#include <functional>
#include <memory>
#include <optional>
#include <vector>

class AccountListRow;
class ExpandingEditRow;
class ExpandingPanelRow;
class GroupJoinQrCard;
class GroupMemberGrid;
class MediaCacheService;
class ProfilePictureWidget;
class ProgressRing;
class QCheckBox;
class QLabel;
class QPushButton;
class QScrollArea;
class QToolButton;
struct ConfirmDialogTexts;

// The settings page of one group chat: the members as a searchable grid (managers add and remove them), the
// group's announcement and name for managers, the user's own nickname in the group, and leaving the group
// (the owner disbands it). Which rows show follows the user's role as the chat list knows it and the group's
// kind. It shows the group's room and calls it; the room follows the hub's mute and disband events for the
// group. Left by its back arrow or Escape, it
// answers what changed for the conversation (`finished`); after leaving, disbanding or the group's end it
// answers nothing and the router goes on to the chat list.
class GroupSettingScreen : public QWidget {
    Q_OBJECT
public:
    using Json = nlohmann::ordered_json;

    static constexpr int loadMoreDistance = 200;

    // Where the page goes and how it asks; the real dialogs, pages and router unless a test says otherwise.
    struct Hooks {
        std::function<QCoro::Task<std::optional<bool>>(QWidget* context, ConfirmDialogTexts texts)> confirm;
        std::function<void(QWidget* context, const QString& text)> snack;
        // Opens the friend picker over the page; the invited friends, or nothing.
        std::function<QCoro::Task<std::optional<std::vector<InvitePlayer>>>(QWidget* context,
                                                                            GroupInviteScreen::Args args)>
            invite;
        // Opens a member's profile over the page and waits until it closes.
        std::function<QCoro::Task<>(QWidget* context, qint64 memberId, ProfileFriendContext profile)>
            openProfile;
        // Opens the group's admins over the page and waits until it closes.
        std::function<QCoro::Task<>(QWidget* context, qint64 groupId)> openAdmins;
        std::function<QCoro::Task<std::optional<SquaredAvatarPick>>(QWidget* context, QString title)>
            pickAvatar;
        // Short toasts in the middle of the window.
        std::function<void(const QString& text)> toast;
        // Whose files the cleared history leaves behind; may be null.
        std::function<MediaCacheService*()> mediaCache;
        // After the page closed: the router.
        std::function<bool()> canPop;
        std::function<void()> pop;
        std::function<void(const QString& location)> go;
    };
    static Hooks defaultHooks();

    GroupSettingScreen(std::shared_ptr<GroupRoom> room, Hooks hooks = defaultHooks(),
                       QWidget* parent = nullptr);
    ~GroupSettingScreen() override;

    // The app bar's second line: none outside a community.
    static std::optional<QString> groupTypeSubtitle(qint64 communityId, int groupKind);

    // The system back (Escape, the back arrow): answers what changed and closes.
    void handleBack();
    // What handleBack answers now: nothing when nothing changed, else all three keys.
    std::optional<Json> result() const;

    // What the page shows, for its owner and tests.
    QToolButton* backButton() const { return m_back; }
    GroupMemberGrid* memberGrid() const { return m_grid; }
    QLabel* countLine() const { return m_countLine; }
    ExpandingEditRow* announcementRow() const { return m_announcementRow; }
    ExpandingEditRow* nicknameRow() const { return m_nicknameRow; }
    ExpandingEditRow* groupNameRow() const { return m_nameRow; }
    AccountListRow* leaveRow() const { return m_leaveRow; }
    QLabel* subtitleLabel() const { return m_subtitle; }
    PagedController<InvitePlayer>& members() const;
    // The rows below the members, in order: "qr", "announcement", "avatar", "nickname", "groupName",
    // "admins", "clear", "sound", "pin", "mute", "forbid", "disband" or "leave".
    QStringList shownRows() const;
    ExpandingPanelRow* avatarRow() const { return m_avatarRow; }
    QPushButton* avatarButton() const { return m_avatarButton; }
    ExpandingPanelRow* qrRow() const { return m_qrRow; }
    // Made when the QR panel first opens.
    GroupJoinQrCard* qrCard() const { return m_qrCard; }
    AccountListRow* adminsRow() const { return m_adminsRow; }
    AccountListRow* clearRow() const { return m_clearRow; }
    QCheckBox* soundSwitch() const { return m_soundSwitch; }
    QCheckBox* pinSwitch() const { return m_pinSwitch; }
    QCheckBox* muteSwitch() const { return m_muteSwitch; }
    QCheckBox* forbidSwitch() const { return m_forbidSwitch; }
    bool isAvatarUploaded() const { return m_avatarUploaded; }
    bool isAvatarUploading() const { return m_avatarUploading; }
    bool isAvatarSaving() const { return m_avatarSaving; }
    bool settingsLoaded() const;
    bool isMute() const;
    bool announcementChanged() const { return m_announcementChanged; }
    bool nicknameChanged() const { return m_nicknameChanged; }
    QString myGroupNickname() const;
    QString savedGroupName() const;
    int groupKind() const;
    qint64 communityId() const;
    bool hubEventsFollowed() const;
    GroupRoom& room() const { return *m_room; }

    // The rows' actions, as their buttons run them.
    QCoro::Task<> saveAnnouncement();
    void cancelAnnouncementEdit();
    QCoro::Task<> saveGroupName();
    void cancelGroupNameEdit();
    QCoro::Task<> toggleGroupNicknamePanel();
    QCoro::Task<> saveGroupNickname();
    void cancelGroupNicknameEdit();
    QCoro::Task<> deleteMember(InvitePlayer member);
    QCoro::Task<> openInvite();
    QCoro::Task<> openMemberProfile(InvitePlayer member);
    QCoro::Task<> leaveGroup();
    QCoro::Task<> disbandGroup();

    // The switches: each shows the new value at once and turns back when the service refuses.
    QCoro::Task<> updateGroupMute(bool mute);
    QCoro::Task<> updatePinned(bool pinned);
    QCoro::Task<> updateForbidMemberAddFriend(bool forbid);
    void setGroupSoundEnabled(bool enabled);
    QCoro::Task<> pickAndUploadAvatar();
    QCoro::Task<> saveAvatar();
    QCoro::Task<> clearGroupMessages();
    QCoro::Task<> openAdmins();

Q_SIGNALS:
    // The page is done; its owner closes it. `result` as for result().
    void finished(const std::optional<Json>& result);

protected:
    void resizeEvent(QResizeEvent* event) override;

private:
    QCoro::Task<> loadGroupNicknameIfNeeded();
    void onSettingChanged(GroupRoom::Setting which);
    void onDisbanded();
    // Asks `question`; true when the answer is yes and the page is still open.
    QCoro::Task<bool> confirmed(QString question);
    void navigateAfterLeaving();
    void close(const std::optional<Json>& result);
    void showSnack(const QString& text);
    QString memberDisplayName(const InvitePlayer& member) const;
    QCoro::Task<> runSwitch(GroupRoom::Setting which, bool value);
    QWidget* buildAvatarPanel();
    void updateAvatarPanel();
    void toast(const QString& text);
    void onScroll();
    void rebuild();
    void updateGrid();

    std::shared_ptr<GroupRoom> m_room;
    Hooks m_hooks;
    bool m_muteChanged = false;
    bool m_groupSoundEnabled = true;
    std::optional<AvatarMediaModel> m_avatarMedia;
    QString m_avatarUrl;
    bool m_avatarUploading = false;
    bool m_avatarSaving = false;
    bool m_avatarUploaded = false;
    bool m_clearing = false;
    bool m_announcementChanged = false;
    bool m_announcementSaving = false;
    bool m_nameSaving = false;
    bool m_nicknameLoading = false;
    bool m_nicknameSaving = false;
    bool m_nicknameChanged = false;
    bool m_leaving = false;
    bool m_closed = false;
    bool m_membersExpanded = false;

    QToolButton* m_back;
    QLabel* m_title;
    QLabel* m_subtitle;
    QScrollArea* m_scroll;
    GroupMemberGrid* m_grid;
    QLabel* m_countLine;
    ProgressRing* m_loadingRing;
    ExpandingEditRow* m_announcementRow;
    ExpandingEditRow* m_nicknameRow;
    ExpandingEditRow* m_nameRow;
    AccountListRow* m_leaveRow;
    ExpandingPanelRow* m_qrRow;
    GroupJoinQrCard* m_qrCard = nullptr;
    ExpandingPanelRow* m_avatarRow;
    ProfilePictureWidget* m_avatarPicture = nullptr;
    QWidget* m_avatarVeil = nullptr;
    ProgressRing* m_avatarUploadRing = nullptr;
    QPushButton* m_avatarButton = nullptr;
    AccountListRow* m_adminsRow;
    AccountListRow* m_clearRow;
    ProgressRing* m_clearRing;
    QWidget* m_soundRow;
    QWidget* m_pinRow;
    QWidget* m_muteRow;
    QWidget* m_forbidRow;
    QCheckBox* m_soundSwitch;
    QCheckBox* m_pinSwitch;
    QCheckBox* m_muteSwitch;
    QCheckBox* m_forbidSwitch;
};
