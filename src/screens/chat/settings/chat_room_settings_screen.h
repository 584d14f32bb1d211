#pragma once

#include "models/chat_room.h"
#include "models/playerinfo_model.h"

#include <QCoro/QCoroTask>
#include <QPointer>
#include <QWidget>

#include <functional>
#include <memory>
#include <optional>

class AccountListRow;
class ChatStore;
class DirectRoom;
class ExpandingEditRow;
class MediaCacheService;
class ProgressRing;
class QCheckBox;
class QLabel;
class QToolButton;
class QVBoxLayout;
struct ConfirmDialogTexts;

// The settings page of a one-to-one chat: the peer's avatar and account, the user's remark for the peer,
// adding a temporary peer as a friend, pinning, searching the chat's messages, reporting the peer and
// clearing the chat. It follows the chat list (the room's relation and the loaded friends) while open.
// Each action runs once at a time; the page's own state is put back when the service refuses.
class ChatRoomSettingsScreen : public QWidget {
    Q_OBJECT
public:
    static constexpr int avatarRadius = 44;
    static constexpr int complaintMaxLength = 500;

    // How the page speaks and where it goes; the real dialogs and router unless a test says otherwise.
    struct Hooks {
        std::function<void(QWidget* context, const QString& text)> snack;
        std::function<void(QWidget* context, const QString& text)> feedback;
        std::function<QCoro::Task<std::optional<bool>>(QWidget* context, ConfirmDialogTexts texts)> confirm;
        // Shows the chat's message search over the page and waits until it closes; set by whoever shows the
        // page, as only it knows the layers over the window.
        std::function<QCoro::Task<>(QWidget* context, ChatRoom room)> openSearch;
        // After the chat was cleared.
        std::function<void(const QString& location)> go;
    };
    static Hooks defaultHooks();

    ChatRoomSettingsScreen(ChatRoom room, ChatStore* store, MediaCacheService* mediaCache,
                           Hooks hooks = defaultHooks(), QWidget* parent = nullptr);
    ~ChatRoomSettingsScreen() override;

    // The header's account line: "account(nickname)" from the friend's trimmed account and nickname, either
    // one alone, else `chatName`; `chatName` too without a friend.
    static QString formatAccountNick(const std::optional<PlayerinfoModel>& friendInfo,
                                     const QString& chatName);

    // The direct room in the chat list with the page's id, else the page's room.
    ChatRoom resolveLiveRoom() const;
    // The peer among the loaded friends.
    std::optional<PlayerinfoModel> findFriend() const;
    bool shouldShowAddFriend() const;
    // The room id as a number; 0 when it is none.
    qint64 peerId() const { return m_peerId; }

    // The items' actions, as their taps run them.
    void toggleFriendNicknamePanel();
    QCoro::Task<> loadFriendNickname();
    QCoro::Task<> saveFriendNickname();
    void cancelFriendNicknameEdit();
    QCoro::Task<> togglePin(bool value);
    QCoro::Task<> addFriend();
    void toggleComplaintPanel();
    QCoro::Task<> submitComplaint();
    void cancelComplaintEdit();
    QCoro::Task<> showLeaveConfirmDialog();
    QCoro::Task<> cleanFriendMessage();
    QCoro::Task<> openSearch();

    // What the page shows, for its owner and tests.
    QToolButton* backButton() const { return m_back; }
    QLabel* accountLine() const { return m_accountLine; }
    ExpandingEditRow* remarkRow() const { return m_remarkRow; }
    AccountListRow* addFriendRow() const { return m_addFriendRow; }
    QCheckBox* pinSwitch() const { return m_pinSwitch; }
    AccountListRow* searchRow() const { return m_searchRow; }
    ExpandingEditRow* reportRow() const { return m_reportRow; }
    AccountListRow* clearRow() const { return m_clearRow; }
    bool isPinned() const { return m_isPinned; }
    QString chatName() const { return m_chatName; }
    QString savedRemark() const { return m_savedRemark; }
    bool remarkLoaded() const { return m_remarkLoaded; }
    // True while any action runs.
    bool busy() const;

private:
    QCoro::Task<> refreshRoomsAndFriends();
    std::optional<qint64> signedInUserId() const;
    // The first non-blank of the stored remark, the friend's nickname and account.
    QString peerDisplayName(const std::optional<PlayerinfoModel>& friendInfo) const;
    void showSnack(const QString& text);
    void showFeedback(const QString& text);
    void rebuild();

    ChatRoom m_room;
    qint64 m_peerId = 0;
    QPointer<ChatStore> m_store;
    QPointer<MediaCacheService> m_mediaCache;
    std::shared_ptr<DirectRoom> m_direct;
    Hooks m_hooks;

    bool m_isPinned = false;
    QString m_chatName;
    QString m_savedRemark;
    bool m_remarkLoaded = false;
    bool m_remarkLoading = false;
    bool m_remarkSaving = false;
    bool m_complaintSubmitting = false;
    bool m_pinToggling = false;
    bool m_addingFriend = false;
    bool m_clearing = false;
    QString m_avatarKey;

    QToolButton* m_back;
    QVBoxLayout* m_avatarSlot;
    QWidget* m_avatar = nullptr;
    QLabel* m_accountLine;
    ExpandingEditRow* m_remarkRow;
    AccountListRow* m_addFriendRow;
    QWidget* m_addFriendDivider;
    ProgressRing* m_addFriendRing;
    QCheckBox* m_pinSwitch;
    AccountListRow* m_searchRow;
    ExpandingEditRow* m_reportRow;
    AccountListRow* m_clearRow;
};
