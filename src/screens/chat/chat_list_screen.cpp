/*
 * Shows the chat list and the contacts on two tabs, or, as a collapsed sidebar, a narrow rail of
 * round buttons for the current tab. The first show queues startSequence, which initializes the
 * store, subscribes to hub events and then reports the scene. Store changes update the contacts
 * badge and the rail, while tab switches and app resume ask the store for fresh data. setAside
 * takes in the sidebar state; from it animateFade and placeFrame derive the collapse button's
 * opacity and position. Navigation, hub and stored-user access go through Hooks, whose handlers
 * may run late and so guard their pointers.
 */
#include "screens/chat/chat_list_screen.h"

#include "configs/player_role_enum.h"
#include "l10n/chat_list_texts.h"
#include "models/chat_signalr_handlers.h"
#include "models/profile_friend_context.h"
#include "paths/app_routes.h"
#include "screens/chat/contacts/contact_list_widget.h"
#include "session/common_util.h"
#include "session/storage_provider.h"
#include "state/app_context.h"
#include "state/chat_store.h"
#include "state/hub_status.h"
#include "state/hub_subscriptions.h"
#include "theme/app_theme.h"
#include "theme/css_color.h"
#include "ui_platform/router/router.h"
#include "utils/async/clock.h"
#include "utils/async/page_wait.h"
#include "utils/async/spawn_detached.h"
#include "utils/log.h"
#include "utils/paged_controller.h"
#include "utils/shown_text.h"
#include "widgets/account/profile_picture.h"
#include "widgets/app_toast.h"
#include "widgets/chat_list/chat_list_panel.h"
#include "widgets/chat_list/chat_room_route.h"
#include "widgets/plain_text.h"
#include "widgets/progress_ring.h"
#include "widgets/svg_icon.h"
#include "widgets/theme_follower.h"

#include <QApplication>
#include <QGraphicsOpacityEffect>
#include <QHBoxLayout>
#include <QLabel>
#include <QLoggingCategory>
#include <QMenu>
#include <QMouseEvent>
#include <QPainter>
#include <QPainterPath>
#include <QStackedWidget>
#include <QTabBar>
#include <QToolButton>
#include <QVBoxLayout>

namespace {

constexpr int kRailButtonGap = 6;

const QString kChatListScreenTag = QStringLiteral("[ChatList]");
constexpr int kSceneChatList = 1;
constexpr int kBadgeHeight = 14;
constexpr qint64 kFadeFrameMs = 16;

// One index for the whole process, so a newly built screen opens on the tab last settled.
int& rememberedTab() {
    static int index = 0;
    return index;
}

// The icon is a pixmap in the current text colour and pixel ratio, so this must run again after a
// change of theme or of the collapsed state.
void styleCollapseButton(QToolButton* button, bool collapsed) {
    const ColorScheme& colors = AppTheme::current().scheme;
    button->setIcon(QIcon(svgIconPixmap(collapsed ? QStringLiteral(":/icons/panel_open.svg")
                                                  : QStringLiteral(":/icons/panel_close.svg"),
                                        20, colors.onSurface, button->devicePixelRatioF())));
    button->setStyleSheet(QStringLiteral("QToolButton { background: %1; border: none;"
                                         " border-top-left-radius: 10px; border-bottom-left-radius: 10px; }")
                              .arg(cssColor(colors.surfaceContainerHighest)));
}

// The Contacts tab's pending-request count: a 14 px circle for one character, a pill otherwise.
class CountBadge : public QWidget {
public:
    explicit CountBadge(QWidget* parent)
        : QWidget(parent) {
        setObjectName(QStringLiteral("contactsBadge"));
        // Clicks on the count fall through to the tab beneath it, which would otherwise not be
        // selected there.
        setAttribute(Qt::WA_TransparentForMouseEvents);
    }
    void setCount(int count) {
        m_text = count > 0 ? ChatListTexts::badgeCount(count) : QString();
        setVisible(count > 0);
        QFont font = this->font();
        font.setPixelSize(9);
        font.setWeight(QFont::DemiBold);
        m_font = font;
        // A text 13 px wide gives a pill of 19 and a widget of 23 with the gap; a single character
        // stays at 14 and 18.
        const int width = m_text.size() <= 1
                              ? kBadgeHeight
                              : qMax(kBadgeHeight, QFontMetrics(font).horizontalAdvance(m_text) + 6);
        // The gap of 4 before it is part of the widget.
        setFixedSize(width + 4, kBadgeHeight);
        update();
    }
    QString text() const { return m_text; }
    // Takes the leading gap off again, so this is the size of the painted shape and not of the
    // widget.
    QSize badgeSize() const { return QSize(width() - 4, height()); }

protected:
    void paintEvent(QPaintEvent*) override {
        const ColorScheme& colors = AppTheme::current().scheme;
        QPainter painter(this);
        painter.setRenderHint(QPainter::Antialiasing);
        const QRectF box(4, 0, width() - 4, kBadgeHeight);
        QPainterPath path;
        path.addRoundedRect(box, kBadgeHeight / 2.0, kBadgeHeight / 2.0);
        painter.fillPath(path, colors.error);
        painter.setFont(m_font);
        painter.setPen(colors.onError);
        painter.drawText(box, Qt::AlignCenter, m_text);
    }

private:
    QString m_text;
    QFont m_font;
};

// A round rail button: a 36 px disc in the primary-container colour with an 18 px icon, and the unread
// count in a small error-coloured badge at its top right.
class RailButton : public QToolButton {
public:
    // The count is turned into text once, here. A changed count needs a new button, which
    // rebuildRail makes.
    RailButton(const QString& icon, const QString& tooltip, int count, QWidget* parent)
        : QToolButton(parent)
        , m_icon(icon)
        , m_badge(count > 0 ? ChatListTexts::badgeCount(count) : QString()) {
        setObjectName(QStringLiteral("railButton"));
        setToolTip(plainToolTip(tooltip));
        // The disc keeps 4 px free on each side, which lets the badge reach past its edge into the
        // corner.
        setFixedSize(44, 44);
        setCursor(Qt::PointingHandCursor);
        setAutoRaise(true);
    }
    QString badge() const { return m_badge; }

protected:
    void paintEvent(QPaintEvent*) override {
        const ColorScheme& colors = AppTheme::current().scheme;
        QPainter painter(this);
        painter.setRenderHint(QPainter::Antialiasing);
        const QRectF disc(4, 4, 36, 36);
        QPainterPath path;
        path.addEllipse(disc);
        painter.fillPath(path, underMouse() ? colors.primaryContainer.darker(108) : colors.primaryContainer);
        // The disc's centre is at 22, 22, so the 18 px icon starts at 13, 13.
        painter.drawPixmap(QPointF(disc.center().x() - 9, disc.center().y() - 9),
                           svgIconPixmap(m_icon, 18, colors.onPrimaryContainer, devicePixelRatioF()));
        if (!m_badge.isEmpty()) {
            QFont font = this->font();
            font.setPixelSize(9);
            font.setBold(true);
            // Text 14 px wide gives a badge of 20, starting at x = 24 so that it ends at the
            // button's right edge. Short counts get 16, a full circle.
            const int w = qMax(16, QFontMetrics(font).horizontalAdvance(m_badge) + 6);
            const QRectF box(width() - w, 0, w, 16);
            QPainterPath badge;
            badge.addRoundedRect(box, 8, 8);
            painter.fillPath(badge, colors.error);
            painter.setFont(font);
            painter.setPen(colors.onError);
            painter.drawText(box, Qt::AlignCenter, m_badge);
        }
    }

private:
    QString m_icon;
    QString m_badge;
};

// A friend's name on the rail: the nickname, else the account.
QString railFriendName(const PlayerinfoModel& person) {
    // A nickname of blanks counts as none. Another one is used as it is, untrimmed, and then cut
    // to the length for names.
    const QString name = person.nickName.trimmed().isEmpty() ? person.account : person.nickName;
    return ShownText::cut(name, ShownText::nameChars);
}

// The sidebar's right edge: reports horizontal drags; the column-resize cursor shows over it.
class DragStrip : public QWidget {
public:
    std::function<void(double)> onDrag;
    std::function<void()> onEnd;

    explicit DragStrip(QWidget* parent)
        : QWidget(parent) {
        setObjectName(QStringLiteral("sidebarDragStrip"));
        setCursor(Qt::SplitHCursor);
    }

protected:
    void mousePressEvent(QMouseEvent* event) override {
        // Global coordinates, because the strip moves with the sidebar's edge during the drag; a
        // position relative to the strip would shift with it.
        m_last = event->globalPosition().x();
        m_dragging = true;
    }
    void mouseMoveEvent(QMouseEvent* event) override {
        if (!m_dragging) {
            return;
        }
        const double x = event->globalPosition().x();
        // A purely vertical move changes nothing and is not reported.
        if (x != m_last && onDrag) {
            onDrag(x - m_last);
        }
        // Makes the reports steps rather than totals: a press at 300 followed by moves to 310 and
        // 325 reports 10 and then 15.
        m_last = x;
    }
    void mouseReleaseEvent(QMouseEvent*) override {
        // The flag is cleared before the callback runs, and a release without a press before it
        // ends no drag.
        if (std::exchange(m_dragging, false) && onEnd) {
            onEnd();
        }
    }

private:
    double m_last = 0;
    bool m_dragging = false;
};

} // namespace

ChatListScreen::Hooks ChatListScreen::defaultHooks(const AppContext& context) {
    Hooks hooks;
    // The hooks are copied into the screen and may outlive the store; the guarded pointer turns
    // null when the store is destroyed.
    QPointer<ChatStore> store = context.chatStore;
    const HubRef hub(context.signalR);
    hooks.ensureInitialized = [store]() -> QCoro::Task<> {
        if (!store) {
            // This lambda is not a coroutine, so the exception leaves the call itself and not the
            // co_await. startSequence therefore makes the call inside its try block.
            throw std::runtime_error("no chat store");
        }
        return store->ensureInitialized();
    };
    hooks.subscribe = [hub](const QString& event, std::function<void(const std::optional<Json>&)> handler) {
        return HubActions::subscribe(hub.get(), event, std::move(handler));
    };
    hooks.storedUserId = [] {
        const std::optional<PlayerinfoModel> user = StorageProvider::getPlayerInfo();
        // Read from storage at each call, so a change of user is noticed. An id of 0 stands for no
        // stored user; the callers here give up on ids below 1.
        return user ? user->id : qint64(0);
    };
    hooks.storedUserCanCreateGroup = [] {
        const std::optional<PlayerinfoModel> user = StorageProvider::getPlayerInfo();
        return user && user->hasPermission(PlayerRoleEnum::createGroup);
    };
    hooks.ensureConnected = [hub]() -> QCoro::Task<> { return HubActions::ensureConnected(hub.get()); };
    hooks.reportScene = [hub](qint64 sceneType, qint64 targetId) -> QCoro::Task<> {
        return HubActions::reportScene(hub.get(), sceneType, targetId);
    };
    hooks.setActiveScene = [hub](qint64 sceneType, qint64 targetId) {
        HubActions::setActiveScene(hub.get(), sceneType, targetId);
    };
    hooks.currentLocation = [] {
        Router* router = AppRoutes::router();
        return router ? router->currentLocation() : QString();
    };
    hooks.go = [](const QString& location) {
        if (Router* router = AppRoutes::router()) {
            router->go(location);
        }
    };
    hooks.push = [](const QString& location) { ChatRoomRoute::open(nullptr, location, false); };
    hooks.list = ChatListWidget::defaultServices(context.mediaCache);
    hooks.contacts = ContactListWidget::defaultHooks();
    // This copies the function, so hooks.push has to be assigned before it.
    hooks.contacts.push = hooks.push;
    return hooks;
}

int ChatListScreen::lastTabIndex() {
    return rememberedTab();
}

void ChatListScreen::setLastTabIndex(int index) {
    rememberedTab() = index;
}

ChatListScreen::ChatListScreen(ChatStore* store, Hooks hooks, Aside aside, QWidget* parent)
    : QWidget(parent)
    , m_store(store)
    , m_hooks(std::move(hooks))
    , m_header(new QWidget(this))
    , m_tabs(new QTabBar(m_header))
    , m_add(new QToolButton(m_header))
    , m_divider(new QWidget(this))
    , m_pages(new QStackedWidget(this))
    , m_rail(new QWidget(this))
    , m_fadeTimer(Clock::instance().createTimer(this))
    , m_subscriptions(std::make_unique<HubSubscriptions>()) {
    const ThemeTokens& tokens = AppTheme::current();
    setObjectName(QStringLiteral("ChatListScreen"));

    // Header: the tabs at the start, the add menu at the end.
    m_header->setObjectName(QStringLiteral("chatListHeader"));
    m_header->setFixedHeight(headerHeight);
    auto* header = new QHBoxLayout(m_header);
    header->setContentsMargins(tokens.spacingMedium, 0, tokens.spacingMedium, 0);
    m_tabs->setObjectName(QStringLiteral("chatListTabs"));
    m_tabs->setDrawBase(false);
    m_tabs->setExpanding(false);
    m_tabs->setUsesScrollButtons(true);
    m_tabs->addTab(ChatListTexts::messagesTab());
    m_tabs->addTab(ChatListTexts::contactsTab());
    auto* badge = new CountBadge(m_tabs);
    // CountBadge is local to this file, so the member keeps it as a base pointer and the accessors
    // cast it back. Nothing but a CountBadge may be stored here.
    m_badge = badge;
    m_tabs->setTabButton(1, QTabBar::RightSide, badge);
    badge->setCount(0);
    header->addWidget(m_tabs);
    header->addStretch(1);

    m_add->setObjectName(QStringLiteral("chatAddMenu"));
    m_add->setToolTip(ChatListTexts::add());
    m_add->setAutoRaise(true);
    m_add->setIconSize(QSize(22, 22));
    m_add->setPopupMode(QToolButton::InstantPopup);
    m_add->setStyleSheet(QStringLiteral("QToolButton::menu-indicator { image: none; width: 0; }"));
    auto* menu = new QMenu(m_add);
    menu->setObjectName(QStringLiteral("chatAddMenuPopup"));
    menu->setMinimumWidth(168);
    menu->setStyleSheet(
        QStringLiteral("QMenu { border-radius: 12px; padding: 6px 0; }"
                       " QMenu::item { padding: 8px 16px; } QMenu::icon { padding-left: 10px; }"));
    const struct {
        ChatAddMenuAction action;
        const char* icon;
        QString text;
    } entries[] = {
        {ChatAddMenuAction::addFriend, ":/icons/person_add.svg", ChatListTexts::addFriend()},
        {ChatAddMenuAction::createGroup, ":/icons/group_add.svg", ChatListTexts::createGroup()},
        {ChatAddMenuAction::scanJoinGroup, ":/icons/qr_scanner.svg", ChatListTexts::scanJoinGroup()}};
    for (const auto& entry : entries) {
        QAction* item = menu->addAction(entry.text);
        // The icon's path travels with the action, so that paint can render it again in the colour
        // of a new theme.
        item->setProperty("symbol", QString::fromLatin1(entry.icon));
        // Copied out of the entry, because the array is gone by the time the menu item is
        // triggered.
        const ChatAddMenuAction action = entry.action;
        connect(item, &QAction::triggered, this,
                [this, action] { spawnDetached(this, selectAddMenuAction(action), kChatListScreenTag); });
    }
    m_add->setMenu(menu);
    header->addWidget(m_add);

    m_divider->setObjectName(QStringLiteral("chatListDivider"));
    m_divider->setFixedHeight(1);

    // The tab colours, the divider and the symbols are baked in; they follow the theme.
    const auto paint = [this, menu] {
        const ColorScheme& colors = AppTheme::current().scheme;
        const qreal ratio = devicePixelRatioF();
        m_tabs->setStyleSheet(
            QStringLiteral("QTabBar::tab { padding: 10px 14px; border: none; background: transparent;"
                           " color: %1; font-size: 15px; }"
                           " QTabBar::tab:selected { color: %2; border-bottom: 2px solid %2; }")
                .arg(cssColor(colors.onSurfaceVariant), cssColor(colors.primary)));
        m_add->setIcon(QIcon(svgIconPixmap(QStringLiteral(":/icons/add.svg"), 22, colors.onSurface, ratio)));
        for (QAction* item : menu->actions()) {
            item->setIcon(
                QIcon(svgIconPixmap(item->property("symbol").toString(), 18, colors.onSurface, ratio)));
        }
        m_divider->setStyleSheet(QStringLiteral("background: %1;").arg(cssColor(colors.outlineVariant)));
        // Null during the first paint: setAside creates the button later and styles it there.
        // After that a theme change reaches it through this branch.
        if (m_collapse) {
            styleCollapseButton(m_collapse, m_aside.isCollapsed);
        }
    };
    paint();
    ThemeFollower::follow(this, QStringLiteral("chatListScreen"), paint);

    m_panel = new ChatListPanel(store, m_hooks.list, m_pages);
    ContactListWidget::Hooks contactHooks = m_hooks.contacts;
    // Hooks set for the contacts list itself win; the screen's own fill in the two that were left
    // empty.
    if (!contactHooks.push) {
        contactHooks.push = m_hooks.push;
    }
    if (!contactHooks.storedUserId) {
        contactHooks.storedUserId = m_hooks.storedUserId;
    }
    // A screen without a store is allowed. The controller is a reference inside the store, so its
    // address may be taken only after the null check.
    m_contacts = new ContactListWidget(store, store ? &store->friendsPagedController() : nullptr,
                                       std::move(contactHooks), m_pages);
    m_pages->addWidget(m_panel);
    m_pages->addWidget(m_contacts);

    auto* layout = new QVBoxLayout(this);
    layout->setContentsMargins(0, 0, 0, 0);
    layout->setSpacing(0);
    layout->addWidget(m_header);
    layout->addWidget(m_divider);
    layout->addWidget(m_pages, 1);
    // The pages and the rail have the same stretch, but setAside shows one of them at a time, and
    // that one gets the whole remaining height.
    layout->addWidget(m_rail, 1);
    m_rail->setObjectName(QStringLiteral("collapsedRail"));
    auto* railLayout = new QVBoxLayout(m_rail);
    railLayout->setContentsMargins(0, tokens.spacingMediumLarge, 0, tokens.spacingMediumLarge);
    railLayout->setSpacing(kRailButtonGap);
    railLayout->setAlignment(Qt::AlignTop | Qt::AlignHCenter);

    // setLastTabIndex stores what it is given without a check; here 5 becomes 1 and -1 becomes 0.
    const int tab = qBound(0, lastTabIndex(), 1);
    // Restored before currentChanged is connected, so reopening on the remembered tab does not run
    // onTabSettled and its refreshes.
    m_tabs->setCurrentIndex(tab);
    m_pages->setCurrentIndex(tab);
    m_prevTabIndex = tab;
    connect(m_tabs, &QTabBar::currentChanged, this, [this](int index) {
        m_pages->setCurrentIndex(index);
        onTabSettled(index);
    });

    connect(m_fadeTimer, &ClockTimer::timeout, this, &ChatListScreen::animateFade);
    connect(&AppLifecycle::instance(), &AppLifecycle::stateChanged, this, &ChatListScreen::onLifecycle);
    if (m_store) {
        connect(m_store, &ChatStore::changed, this, &ChatListScreen::onStoreChanged);
    }
    // Comes after the widgets and the layout, since it shows, hides and fills them. With a
    // collapsed aside it already builds the rail, which needs the current tab.
    setAside(aside);
    updateContactsBadge();
}

ChatListScreen::~ChatListScreen() {
    // Ends the hub subscriptions while the members are still whole.
    m_subscriptions->disposeAll();
}

int ChatListScreen::currentTab() const {
    return m_tabs->currentIndex();
}

bool ChatListScreen::hasHubSubscriptions() const {
    return m_subscriptions->isNotEmpty();
}

QString ChatListScreen::contactsBadgeText() const {
    return static_cast<CountBadge*>(m_badge)->text();
}

QSize ChatListScreen::contactsBadgeSize() const {
    return static_cast<CountBadge*>(m_badge)->badgeSize();
}

void ChatListScreen::onStoreChanged() {
    updateContactsBadge();
    // An expanded sidebar skips this; setAside builds the rail afresh when it collapses.
    if (m_aside.isAside && m_aside.isCollapsed) {
        rebuildRail();
    }
}

void ChatListScreen::updateContactsBadge() {
    const int count = m_store ? m_store->pendingFriendRequestCount() : 0;
    // The store's changed signal also comes for other reasons, and an equal count needs no new tab
    // layout.
    if (count == m_badgeCount) {
        return;
    }
    m_badgeCount = count;
    static_cast<CountBadge*>(m_badge)->setCount(count);
    // The tab makes room for the badge only when told its button changed.
    m_tabs->setTabButton(1, QTabBar::RightSide, nullptr);
    m_tabs->setTabButton(1, QTabBar::RightSide, m_badge);
    // setTabButton shows the widget it is given, so a count of 0 has to hide the badge again.
    m_badge->setVisible(count > 0);
}

// ---- start sequence and hub

void ChatListScreen::showEvent(QShowEvent* event) {
    QWidget::showEvent(event);
    // Show events come back whenever the screen is hidden and shown again, but the start sequence
    // runs for the first one only.
    if (!m_started) {
        m_started = true;
        // After the first frame.
        QMetaObject::invokeMethod(
            this, [this] { spawnDetached(this, startSequence(), kChatListScreenTag); }, Qt::QueuedConnection);
    }
}

// The order matters: without an initialized store nothing else starts, and the event handlers are
// in place before the scene report asks for a connection.
QCoro::Task<> ChatListScreen::startSequence() {
    // The screen can be destroyed while the coroutine is suspended, so members are touched after a
    // wait only once this pointer has been checked.
    QPointer self(this);
    try {
        if (m_hooks.ensureInitialized) {
            PageWait<> starting = whilePageLives(this, m_hooks.ensureInitialized());
            co_await std::move(starting);
        }
    } catch (const std::exception& error) {
        qCDebug(logCategory()).noquote() << kChatListScreenTag << "chat store start failed:" << error.what();
        // A failed start ends here without subscriptions or a scene report, and m_started stays
        // set, so showing the screen again does not retry.
        co_return;
    }
    if (!self) {
        co_return;
    }
    initSignalR();
    PageWait<> reporting = whilePageLives(this, reportChatListScene());
    co_await std::move(reporting);
}

void ChatListScreen::initSignalR() {
    // A second call while subscribed does nothing, so an event is not handled twice.
    if (m_subscriptions->isNotEmpty() || !m_hooks.subscribe) {
        return;
    }
    try {
        // Both handlers hold this guarded pointer instead of this, so an event that arrives after
        // the screen is gone is ignored.
        QPointer self(this);
        auto connected =
            m_hooks.subscribe(QStringLiteral("Connected"), [self](const std::optional<Json>& payload) {
                if (self) {
                    self->handleConnected(payload);
                }
            });
        auto left = m_hooks.subscribe(QStringLiteral("LeaveGroupMessage"),
                                      [self](const std::optional<Json>& payload) {
                                          if (self) {
                                              self->handleLeaveGroupMessage(payload);
                                          }
                                      });
        m_subscriptions->addAll({std::move(connected), std::move(left)});
    } catch (const std::exception& error) {
        qCDebug(logCategory()).noquote()
            << QStringLiteral("🚩设置SignalR事件监听器失败: ") + QString::fromUtf8(error.what());
    }
}

QCoro::Task<> ChatListScreen::reportChatListScene() {
    // The flag is set after a successful report, so a failed or abandoned attempt leaves the way
    // open for another call.
    if (m_sceneReported) {
        co_return;
    }
    QPointer self(this);
    const qint64 userId = m_hooks.storedUserId ? m_hooks.storedUserId() : 0;
    // Without a stored user there is no target id to report, and no connection is requested
    // either.
    if (userId < 1) {
        co_return;
    }
    try {
        PageWait<> connecting = whilePageLives(this, m_hooks.ensureConnected());
        co_await std::move(connecting);
        if (!self) {
            co_return;
        }
        PageWait<> reporting = whilePageLives(this, m_hooks.reportScene(kSceneChatList, userId));
        co_await std::move(reporting);
        if (!self) {
            co_return;
        }
        // Reached when both the connection and the report succeeded; an exception from either
        // skips it and is merely logged.
        m_hooks.setActiveScene(kSceneChatList, userId);
        m_sceneReported = true;
    } catch (const std::exception& error) {
        qCDebug(logCategory()).noquote()
            << QStringLiteral("🚩上报场景失败: ") + QString::fromUtf8(error.what());
    }
}

int ChatListScreen::headerWidth() const {
    // Measured with the tabs' own style sheet applied, whether or not the header has been shown yet.
    m_tabs->ensurePolished();
    m_add->ensurePolished();
    return m_header->sizeHint().width();
}

void ChatListScreen::handleConnected(const std::optional<Json>& payload) {
    qCDebug(logCategory()).noquote() << QStringLiteral("🚩SignalR 连接回调成功");
    // Only the shape: the payload's key names, never its values.
    QStringList keys;
    if (payload && payload->is_object()) {
        for (auto it = payload->begin(); it != payload->end(); ++it) {
            keys.append(QString::fromStdString(it.key()));
        }
    }
    // A payload of {"a":1,"b":2} is logged as keys: [a,b]. A missing payload, or one that is not
    // an object, gives an empty list.
    CommonUtil::logResponse(QStringLiteral("signalR回调"), QStringLiteral("keys: [%1]").arg(keys.join(u',')));
}

void ChatListScreen::handleLeaveGroupMessage(const std::optional<Json>& payload) {
    try {
        const std::optional<Json> data =
            payload ? ChatSignalRHandlers::normalizeIncomingData(*payload) : std::nullopt;
        if (!data) {
            return;
        }
        // Returns the value of the first key that is present and not null, in the order listed.
        // With groupId null and GroupId 7 the result is 7; when none fits it is 0.
        const auto first = [&data](std::initializer_list<const char*> keys) -> qint64 {
            for (const char* key : keys) {
                if (data->contains(key) && !(*data)[key].is_null()) {
                    return ChatSignalRHandlers::parseInt((*data)[key]);
                }
            }
            return 0;
        };
        const qint64 groupId = first({"groupId", "GroupId"});
        // The player keys come first; the sender's id counts when neither of them has a value.
        const qint64 playerId = first({"playerId", "PlayerId", "fromUserId", "FromUserId"});
        // Rejects 0, the result for a missing id, before it is compared with the open page.
        if (groupId > 0) {
            spawnDetached(this, leaveIfGroupOpen(groupId, playerId), kChatListScreenTag);
        }
    } catch (const std::exception& error) {
        qCDebug(logCategory()).noquote()
            << QStringLiteral("🚩处理 LeaveGroupMessage 失败: ") + QString::fromUtf8(error.what());
    }
}

// Leaves the open group page when the stored user is the one who left. Another member's departure,
// or no stored user, changes nothing here.
QCoro::Task<> ChatListScreen::leaveIfGroupOpen(qint64 groupId, qint64 playerId) {
    const qint64 userId = m_hooks.storedUserId ? m_hooks.storedUserId() : 0;
    if (userId < 1 || userId != playerId) {
        co_return;
    }
    const QString location = m_hooks.currentLocation ? m_hooks.currentLocation() : QString();
    const QString id = QString::number(groupId);
    // Cuts off the query: /group-chat/12?x=1 becomes /group-chat/12. The full location is still
    // needed below to read the chat type.
    const QString path = location.section(u'?', 0, 0);
    // Only that group's own page: the exact id, and not a direct chat with a user of the same id.
    bool open = path == QStringLiteral("/group-chat/") + id;
    if (ChatRoomRoute::selectedChatRoomIdFromPath(path) == id) {
        // A location that names no type counts as a group, so a direct chat is spared only if its
        // location says so. This result replaces the plain path comparison above.
        open = ChatRoomRoute::typeFromLocation(location).value_or(ChatType::group) == ChatType::group;
    }
    if (open && m_hooks.go) {
        m_hooks.go(QStringLiteral("/chat"));
    }
    co_return;
}

// ---- tabs, resume, add menu

void ChatListScreen::onTabSettled(int index) {
    // Stored ahead of the early return, so the remembered index follows even when the tab is
    // unchanged.
    setLastTabIndex(index);
    if (index == m_prevTabIndex) {
        return;
    }
    // This is the focus of the whole application, so a field outside this screen loses it as well.
    if (QWidget* focused = QApplication::focusWidget()) {
        focused->clearFocus();
    }
    m_prevTabIndex = index;
    // The rail lists rooms or friends according to the tab, so a collapsed sidebar needs other
    // buttons now.
    if (m_aside.isCollapsed) {
        rebuildRail();
    }
    if (!m_store) {
        return;
    }
    if (index == 1) {
        // The two ensure calls ask for lists that must be there at all; the refresh after them
        // deals with lists that are loaded but marked stale.
        m_store->ensureFriendsLoaded();
        m_store->ensureFriendRequestsLoaded();
        spawnDetached(this, m_store->refreshContactsIfStale(), kChatListScreenTag);
    } else {
        spawnDetached(this, m_store->refreshChatRooms(), kChatListScreenTag);
    }
}

void ChatListScreen::onLifecycle(AppLifecycle::State state) {
    if (state != AppLifecycle::State::resumed || !m_store) {
        return;
    }
    // Marked on both tabs. With Messages in front the contacts are not fetched now, and the mark
    // leaves that to the next switch to Contacts.
    m_store->markContactsStale();
    if (currentTab() == 0) {
        spawnDetached(this, m_store->refreshChatRooms(), kChatListScreenTag);
        spawnDetached(this, m_store->refreshChatLabels(), kChatListScreenTag);
    } else {
        spawnDetached(this, m_store->refreshContactsIfStale(true), kChatListScreenTag);
    }
}

QCoro::Task<> ChatListScreen::selectAddMenuAction(ChatAddMenuAction action) {
    switch (action) {
    case ChatAddMenuAction::addFriend:
        if (m_hooks.push) {
            m_hooks.push(QStringLiteral("/chat/invite-friend"));
        }
        break;
    case ChatAddMenuAction::createGroup:
        // A missing permission hook counts as no permission: the toast appears and the page is not
        // opened.
        if (!m_hooks.storedUserCanCreateGroup || !m_hooks.storedUserCanCreateGroup()) {
            AppToast::instance().show(ChatListTexts::noCreateGroupRight.toString(), window());
        } else if (m_hooks.push) {
            m_hooks.push(QStringLiteral("/chat/create-group"));
        }
        break;
    case ChatAddMenuAction::scanJoinGroup:
        if (m_hooks.push) {
            m_hooks.push(QStringLiteral("/chat/scan-join-group"));
        }
        break;
    }
    co_return;
}

// ---- aside frame and rail

void ChatListScreen::setAside(const Aside& aside) {
    // Must be read before m_aside is replaced, as the comparison further down decides whether a
    // fade starts.
    const bool wasHovering = m_aside.isHovering;
    m_aside = aside;
    // The strip and the button are built together, on the first aside state, and reused by later
    // calls.
    if (m_aside.isAside && !m_dragStrip) {
        auto* strip = new DragStrip(this);
        // The callbacks are looked up in m_aside when a drag happens, so a later setAside can
        // replace them without wiring the strip again.
        strip->onDrag = [this](double dx) {
            if (m_aside.onDragUpdate) {
                m_aside.onDragUpdate(dx);
            }
        };
        strip->onEnd = [this] {
            if (m_aside.onDragEnd) {
                m_aside.onDragEnd();
            }
        };
        m_dragStrip = strip;
        m_collapse = new QToolButton(this);
        m_collapse->setObjectName(QStringLiteral("sidebarCollapse"));
        m_collapse->setFixedSize(collapseButtonSize, collapseButtonSize);
        m_collapse->setIconSize(QSize(20, 20));
        m_collapse->setGraphicsEffect(new QGraphicsOpacityEffect(m_collapse));
        connect(m_collapse, &QToolButton::clicked, this, [this] {
            if (m_aside.onToggleCollapsed) {
                m_aside.onToggleCollapsed();
            }
        });
        // Starts at the opacity that fits the current hover state, so a new button does not fade
        // in from the wrong end.
        m_fade = m_aside.isHovering ? 1 : 0;
    }
    const bool collapsed = m_aside.isAside && m_aside.isCollapsed;
    m_header->setVisible(!collapsed);
    m_divider->setVisible(m_aside.isAside && !collapsed);
    m_pages->setVisible(!collapsed);
    m_rail->setVisible(collapsed);
    if (collapsed) {
        // On the Contacts tab the revision compared is 0, so -1 gets past the unchanged check in
        // rebuildRail even if the names are the same.
        m_railRevision = -1;
        rebuildRail();
    }
    if (m_collapse) {
        m_collapse->setToolTip(m_aside.isCollapsed ? ChatListTexts::expand() : ChatListTexts::collapse());
        styleCollapseButton(m_collapse, m_aside.isCollapsed);
        // Only a pointer over the sidebar may use it.
        m_collapse->setAttribute(Qt::WA_TransparentForMouseEvents, !m_aside.isHovering);
        if (wasHovering != m_aside.isHovering) {
            // The fade starts from the opacity reached so far. If the pointer leaves when it is at
            // 0.75, it falls from 0.75 without a jump.
            m_fadeFrom = m_fade;
            m_fadeStart = Clock::instance().monotonicMs();
            m_fadeTimer->start(kFadeFrameMs);
        }
        // Also needed without a hover change: with the timer idle it puts the button straight at
        // its final opacity.
        animateFade();
    }
    // The collapse button has a strip of its own beside the pages, so it covers no row, however narrow.
    m_pages->setContentsMargins(0, 0, m_aside.isAside ? collapseButtonSize : 0, 0);
    setAttribute(Qt::WA_StyledBackground, false);
    placeFrame();
    update();
}

void ChatListScreen::animateFade() {
    if (!m_collapse) {
        return;
    }
    const double target = m_aside.isHovering ? 1 : 0;
    // The share of the fade time that has passed, held between 0 and 1 because a late timer tick
    // can overshoot. An idle timer counts as finished.
    const double t =
        m_fadeTimer->isActive()
            ? qBound(0.0, double(Clock::instance().monotonicMs() - m_fadeStart) / collapseFadeMs, 1.0)
            : 1.0;
    // Ease out.
    const double eased = 1 - (1 - t) * (1 - t);
    // Halfway in time, t = 0.5 gives an eased value of 0.75, so a fade from 0 to 1 stands at 0.75
    // and slows towards its end.
    m_fade = m_fadeFrom + (target - m_fadeFrom) * eased;
    if (t >= 1) {
        // Sets the exact end value, free of rounding, before the timer stops.
        m_fade = target;
        m_fadeTimer->stop();
    }
    // The cast relies on setAside having installed an opacity effect on this button; replacing it
    // with another kind of effect breaks this line.
    static_cast<QGraphicsOpacityEffect*>(m_collapse->graphicsEffect())->setOpacity(m_fade);
    placeFrame();
}

void ChatListScreen::placeFrame() {
    if (!m_dragStrip) {
        // The collapse button is created along with the strip, so this check covers it too.
        return;
    }
    m_dragStrip->setGeometry(width() - dragStripWidth, 0, dragStripWidth, height());
    m_dragStrip->raise();
    // Shifted right by a quarter of its width while hidden.
    const int shift = int(collapseButtonSize / 4.0 * (1 - m_fade) + 0.5);
    m_collapse->move(width() - collapseButtonSize + shift, (height() - collapseButtonSize) / 2);
    // Raised after the strip, so that where the two overlap at the right edge a click reaches the
    // button and does not start a drag.
    m_collapse->raise();
}

void ChatListScreen::resizeEvent(QResizeEvent* event) {
    QWidget::resizeEvent(event);
    // The strip and the button are in no layout, so they have to be moved by hand whenever the
    // size changes.
    placeFrame();
}

void ChatListScreen::paintEvent(QPaintEvent*) {
    const ColorScheme& colors = AppTheme::current().scheme;
    QPainter painter(this);
    painter.setRenderHint(QPainter::Antialiasing);
    if (m_aside.isAside) {
        QPainterPath card;
        // The corners outside the curve stay unpainted and show what lies behind the sidebar.
        card.addRoundedRect(QRectF(rect()), 8, 8);
        painter.fillPath(card, colors.surface);
    } else {
        painter.fillRect(rect(), colors.surface);
    }
}

QList<QToolButton*> ChatListScreen::railButtons() const {
    QList<QToolButton*> buttons;
    for (QToolButton* button : m_rail->findChildren<QToolButton*>(QStringLiteral("railButton"))) {
        // Buttons replaced by rebuildRail remain children until the event loop deletes them. They
        // are hidden at once, and this test keeps them out of the result.
        if (!button->isHidden()) {
            buttons.append(button);
        }
    }
    return buttons;
}

QString ChatListScreen::railBadgeText(int index) const {
    const QList<QToolButton*> buttons = railButtons();
    // An index outside the list gives an empty text. The cast relies on the object name railButton
    // being given to RailButton objects alone.
    return index >= 0 && index < buttons.size() ? static_cast<RailButton*>(buttons[index])->badge()
                                                : QString();
}

// Rebuilds the buttons only if the tab, the room revision or the friends shown differ from the
// last build. This keeps frequent store signals from replacing a button under the pointer.
void ChatListScreen::rebuildRail() {
    if (!m_store || !m_aside.isCollapsed) {
        return;
    }
    const int tab = currentTab();
    // Holding the shared pointer keeps this list alive while the function reads it, even if the
    // store moves on to another one.
    const std::shared_ptr<const std::vector<PlayerinfoModel>> friends = m_store->friends();
    const bool friendsLoading = m_store->friendsPagedController().isLoading();
    // The friends the rail shows, by id and name: a renamed or replaced friend needs a new button even
    // when the count stays the same.
    QStringList railFriends;
    if (tab == 1) {
        // The first entry records whether the spinner is due. Without it, a load that ends with no
        // friends would look unchanged and the spinner would stay.
        railFriends << (friendsLoading && friends->empty() ? QStringLiteral("loading") : QString());
        for (int i = 0; i < qMin(railLimit, int(friends->size())); ++i) {
            const PlayerinfoModel& person = (*friends)[size_t(i)];
            // The line break keeps the id and name apart: id 1 named 2x and id 12 named x would
            // otherwise both read 12x.
            railFriends << QString::number(person.id) + u'\n' + railFriendName(person);
        }
    }
    // Room changes do not matter to the friends rail, so on Contacts the revision is held at 0 and
    // the names decide.
    const qint64 revision = tab == 0 ? m_store->chatRoomsRevision() : 0;
    if (revision == m_railRevision && tab == m_railTab && railFriends == m_railFriends) {
        return;
    }
    m_railRevision = revision;
    m_railTab = tab;
    m_railFriends = railFriends;
    auto* layout = static_cast<QVBoxLayout*>(m_rail->layout());
    while (QLayoutItem* item = layout->takeAt(0)) {
        if (QWidget* widget = item->widget()) {
            widget->hide();
            // Deleted later and not here, because a rebuild can be set off by a click on one of
            // these buttons, whose handler is then still running.
            widget->deleteLater();
        }
        // takeAt hands over the layout item, which has to be deleted separately from its widget.
        delete item;
    }
    if (tab == 0) {
        const ChatStore::RoomList& rooms = m_store->chatRooms();
        for (int i = 0; i < qMin(railLimit, int(rooms.size())); ++i) {
            // A copy, since the click handler keeps the room and the store's list may have changed
            // by then.
            const ChatRoom room = rooms[i];
            auto* button =
                new RailButton(room.type == ChatType::group ? ProfilePictureWidget::groupIcon.toString()
                                                            : ProfilePictureWidget::personIcon.toString(),
                               ShownText::cut(room.name, ShownText::nameChars), room.unreadCount, m_rail);
            connect(button, &QToolButton::clicked, this, [this, room] {
                const QString location = ChatRoomRoute::location(room);
                // Decided at the click, so a window resized since the rail was built is judged by
                // its present width.
                const auto& navigate = ChatRoomRoute::isWideWindow(this) ? m_hooks.go : m_hooks.push;
                if (navigate) {
                    navigate(location);
                }
            });
            layout->addWidget(button, 0, Qt::AlignHCenter);
        }
        return;
    }
    // The spinner stands in for an empty list only; while known friends are being reloaded, their
    // buttons stay.
    if (friends->empty() && friendsLoading) {
        auto* spinner = new ProgressRing(22, 2, m_rail);
        spinner->setObjectName(QStringLiteral("railSpinner"));
        layout->addWidget(spinner, 0, Qt::AlignHCenter);
        return;
    }
    for (int i = 0; i < qMin(railLimit, int(friends->size())); ++i) {
        const PlayerinfoModel& person = (*friends)[size_t(i)];
        auto* button =
            new RailButton(ProfilePictureWidget::personIcon.toString(), railFriendName(person), 0, m_rail);
        // The handler keeps the id alone, because person refers into a list that may be gone when
        // the button is clicked.
        const qint64 id = person.id;
        connect(button, &QToolButton::clicked, this, [this, id] {
            if (m_hooks.push) {
                m_hooks.push(ProfileFriendContext::contacts().buildLocation(id, true));
            }
        });
        layout->addWidget(button, 0, Qt::AlignHCenter);
    }
}
