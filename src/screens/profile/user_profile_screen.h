#pragma once

#include "models/playerinfo_model.h"
#include "models/profile_friend_context.h"

#include <QCoro/QCoroTask>
#include <QPointer>
#include <QWidget>

#include <functional>
#include <optional>

struct AppContext;
class ChatStore;
class QLabel;
class QPushButton;
class QScrollArea;
class QStackedWidget;
class QVBoxLayout;

// One user's profile: picture, account, display name, role badge, sign and introduction, and for someone
// else the friend actions (add, delete, send a message). Whether he is a friend follows the chat store's
// friend list; which actions the service allows comes from its friend-action policy.
class UserProfileScreen : public QWidget {
    Q_OBJECT
    Q_PROPERTY(QString userId READ userId CONSTANT)
    Q_PROPERTY(QString query READ query CONSTANT)
public:
    // Where the page goes and how it speaks; tests replace them.
    struct Hooks {
        std::function<void(const QString& location)> push;
        std::function<void(const QString& location)> go;
        // The path of the route now shown.
        std::function<QString()> currentPath;
        // Pops the page when it can.
        std::function<void()> close;
        std::function<QCoro::Task<std::optional<bool>>(QWidget* context)> confirmDelete;
        // Messages of adding a friend (snack bar).
        std::function<void(const QString& text)> feedback;
        // Short centred toasts (copy, delete).
        std::function<void(const QString& text)> toast;
    };
    static Hooks defaultHooks();

    enum class Form { none, loading, error, profile };

    UserProfileScreen(const AppContext* context, QString userId, ProfileFriendContext profileContext,
                      QString query = QString(), Hooks hooks = defaultHooks(), QWidget* parent = nullptr);
    ~UserProfileScreen() override;

    QString userId() const { return m_userIdText; }
    QString query() const { return m_query; }

    // The trimmed address, none when empty.
    static std::optional<QString> resolveAvatarUrl(const QString& avatar);
    // Red for a super administrator, orange for one who may join groups, else the theme's primary colour.
    static QColor permissionBadgeColor(const QString& permission);
    // "未知权限" when no right is known, else the rights' descriptions.
    static QString permissionBadgeText(const QString& permission);

    Form form() const;
    const std::optional<PlayerinfoModel>& profile() const { return m_profile; }
    QString errorText() const { return m_error.value_or(QString()); }
    bool isLoading() const { return m_loading; }
    bool isAdding() const { return m_adding; }
    bool isDeleting() const { return m_deleting; }
    bool showsAddFriendPolicy() const { return m_showAddFriend; }
    bool canAddFriendPolicy() const { return m_canAddFriend; }
    bool showsSendMessagePolicy() const { return m_showSendMessage; }
    // The action section's buttons in order, and whether the section has its bottom gap.
    QList<QPushButton*> actionButtons() const;
    bool actionSectionHasGap() const;
    QPushButton* actionButton(const QString& label) const;
    // The display line under the account; empty when hidden.
    QString displayLine() const;
    QPushButton* confirmButton() const { return m_confirm; }
    QPushButton* copyButton() const { return m_copy; }
    QPushButton* closeButton() const { return m_close; }
    // The way out while no profile is shown (loading, error), where the header's close button is not.
    QPushButton* formCloseButton() const { return m_formClose; }

Q_SIGNALS:
    // A profile load ended, with or without a record.
    void profileSettled();
    // The policy answer (or its fallback) is applied.
    void policySettled();
    // An add or delete ended.
    void actionSettled();

protected:
    void resizeEvent(QResizeEvent* event) override;

private:
    QCoro::Task<> loadViewer();
    QCoro::Task<> loadProfile();
    QCoro::Task<> loadFriendActionPolicy();
    QCoro::Task<> ensureContactRemark();
    QCoro::Task<> addFriend();
    QCoro::Task<> deleteFriend();
    void openSendMessage();

    QWidget* buildBasicInfoCard();
    QWidget* buildPermissionBadge();
    QWidget* buildDetailsCard();
    QWidget* buildDetailRow(const QString& icon, const QString& caption, const QString& value);
    QWidget* buildFriendActionButtons();
    QWidget* buildNonFriendActionButtons();

    qint64 viewerId() const;
    qint64 requestGroupId() const;
    bool isFriend() const;
    void showForm();
    void rebuildProfile();
    void rebuildActions();
    void updateDisplayLine();
    void placeHeader();
    void onConfirm();

    const AppContext* m_context = nullptr;
    QPointer<ChatStore> m_store;
    QString m_userIdText;
    qint64 m_userId = 0; // 0 when the address holds no valid id
    ProfileFriendContext m_profileContext;
    QString m_query;
    Hooks m_hooks;

    std::optional<PlayerinfoModel> m_profile;
    std::optional<PlayerinfoModel> m_viewer;
    bool m_loading = false;
    std::optional<QString> m_error;
    bool m_adding = false;
    bool m_deleting = false;
    bool m_showAddFriend = true;
    bool m_canAddFriend = true;
    bool m_showSendMessage = true;

    QStackedWidget* m_stack = nullptr;
    QLabel* m_errorLabel = nullptr;
    QPushButton* m_confirm = nullptr;
    QWidget* m_profilePage = nullptr;
    QScrollArea* m_scroll = nullptr;
    QWidget* m_header = nullptr;
    QPushButton* m_close = nullptr;
    QPushButton* m_formClose = nullptr;
    QVBoxLayout* m_body = nullptr;
    QWidget* m_cards = nullptr;
    QWidget* m_actions = nullptr;
    QLabel* m_displayLine = nullptr;
    QPushButton* m_copy = nullptr;
};
