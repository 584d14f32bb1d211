#pragma once

#include "screens/chat/contacts/contact_list_widget.h"
#include "ui_platform/app_lifecycle.h"
#include "widgets/chat_list/chat_list_widget.h"

#include <QCoro/QCoroTask>
#include <QPointer>
#include <QStringList>
#include <QWidget>

#include <nlohmann/json.hpp>

#include <functional>
#include <memory>
#include <optional>

struct AppContext;
class ChatListPanel;
class ChatStore;
class ClockTimer;
class QStackedWidget;
class QTabBar;
class QToolButton;
class SignalREventSubscription;
class HubSubscriptions;

// The shell's sidebar arguments of the list screen; all off in the full-screen form.
struct ChatListAside {
    bool isAside = false;
    bool isCollapsed = false;
    bool isHovering = false;
    std::function<void()> onToggleCollapsed;
    std::function<void(double dx)> onDragUpdate;
    std::function<void()> onDragEnd;
};

// The chat tab's list: Messages (the list panel) and Contacts, with the add menu beside the tabs. Full
// screen on narrow windows; the shell's sidebar on wide ones, where it also draws the sidebar frame: a card
// with a drag strip on its right edge, a collapse button that shows while the pointer is over it, and the
// collapsed rail. Besides the lists it drives the chat store's first start, listens to "Connected" and
// "LeaveGroupMessage", reports the chat-list scene once, and refreshes the store on resume and tab changes.
class ChatListScreen : public QWidget {
    Q_OBJECT
public:
    using Json = nlohmann::ordered_json;

    enum class ChatAddMenuAction { addFriend, createGroup, scanJoinGroup };

    static constexpr int headerHeight = 48;
    // The width the header needs to show both tabs and the add menu whole, without scroll arrows.
    int headerWidth() const;
    static constexpr int railLimit = 10;
    static constexpr int collapseButtonSize = 36;
    static constexpr qint64 collapseFadeMs = 180;
    static constexpr int dragStripWidth = 8;

    using Aside = ChatListAside;

    // What the screen calls outside itself; defaultHooks() are the real ones.
    struct Hooks {
        std::function<QCoro::Task<>()> ensureInitialized;
        std::function<std::shared_ptr<SignalREventSubscription>(
            const QString& event, std::function<void(const std::optional<Json>&)>)>
            subscribe;
        std::function<qint64()> storedUserId;
        std::function<bool()> storedUserCanCreateGroup;
        std::function<QCoro::Task<>()> ensureConnected;
        std::function<QCoro::Task<>(qint64 sceneType, qint64 targetId)> reportScene;
        std::function<void(qint64 sceneType, qint64 targetId)> setActiveScene;
        std::function<QString()> currentLocation;
        std::function<void(const QString& location)> go;
        std::function<void(const QString& location)> push;
        ChatListWidget::Services list;
        // The Contacts tab's; its push and stored user default to the screen's own.
        ContactListWidget::Hooks contacts;
    };
    static Hooks defaultHooks(const AppContext& context);

    ChatListScreen(ChatStore* store, Hooks hooks, Aside aside = Aside(), QWidget* parent = nullptr);
    ~ChatListScreen() override;

    // The tab every new list screen opens on: the one the last screen showed.
    static int lastTabIndex();
    static void setLastTabIndex(int index);

    int currentTab() const;
    QTabBar* tabBar() const { return m_tabs; }
    ChatListPanel* panel() const { return m_panel; }
    ContactListWidget* contacts() const { return m_contacts; }
    QToolButton* addButton() const { return m_add; }
    // The Contacts tab's badge text; empty while no badge shows.
    QString contactsBadgeText() const;
    QSize contactsBadgeSize() const;
    bool isSceneReported() const { return m_sceneReported; }
    bool hasHubSubscriptions() const;

    // The aside frame.
    void setAside(const Aside& aside);
    const Aside& aside() const { return m_aside; }
    QToolButton* collapseButton() const { return m_collapse; }
    QWidget* dragStrip() const { return m_dragStrip; }
    QWidget* rail() const { return m_rail; }
    double collapseButtonOpacity() const { return m_fade; }
    // The rail's buttons as shown: tooltips and badges.
    QList<QToolButton*> railButtons() const;
    QString railBadgeText(int index) const;

    // Tab changes: `index` settled on (a swipe that ends where it began passes its old index).
    void onTabSettled(int index);
    void handleConnected(const std::optional<Json>& payload);
    void handleLeaveGroupMessage(const std::optional<Json>& payload);
    void onLifecycle(AppLifecycle::State state);
    QCoro::Task<> selectAddMenuAction(ChatAddMenuAction action);
    QCoro::Task<> startSequence();
    QCoro::Task<> reportChatListScene();

protected:
    void showEvent(QShowEvent* event) override;
    void paintEvent(QPaintEvent* event) override;
    void resizeEvent(QResizeEvent* event) override;

private:
    void initSignalR();
    QCoro::Task<> leaveIfGroupOpen(qint64 groupId, qint64 playerId);
    void onStoreChanged();
    void updateContactsBadge();
    void rebuildRail();
    void placeFrame();
    void animateFade();

    QPointer<ChatStore> m_store;
    Hooks m_hooks;
    Aside m_aside;
    QWidget* m_header;
    QTabBar* m_tabs;
    QToolButton* m_add;
    QWidget* m_divider;
    QStackedWidget* m_pages;
    ChatListPanel* m_panel;
    ContactListWidget* m_contacts;
    QWidget* m_badge;
    QWidget* m_rail;
    QWidget* m_dragStrip = nullptr;
    QToolButton* m_collapse = nullptr;
    ClockTimer* m_fadeTimer;
    double m_fade = 0;
    double m_fadeFrom = 0;
    qint64 m_fadeStart = 0;
    int m_prevTabIndex = 0;
    int m_badgeCount = -1;
    qint64 m_railRevision = -1;
    int m_railTab = -1;
    QStringList m_railFriends;
    bool m_started = false;
    bool m_sceneReported = false;
    std::unique_ptr<HubSubscriptions> m_subscriptions;
};
