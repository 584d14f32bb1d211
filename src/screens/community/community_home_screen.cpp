/*
 * Shows one community and runs what can be done from its page: open or join a sub-group, open the
 * announcement channel, create or link sub-groups, edit, leave and disband. loadDetail() puts a
 * cached copy and then the server's answer into m_detail, and rebuild() derives the header
 * buttons, the page shown and the cards from the stored state. Actions are coroutines started by
 * clicks; after a wait they check a QPointer before touching members again. Changes made elsewhere
 * arrive through the shared CommunityRevisions object, whose pending ids the page compares with
 * its own.
 */
#include "screens/community/community_home_screen.h"

#include "configs/player_role_enum.h"
#include "models/disband_result.h"
#include "paths/app_routes.h"
#include "repositories/community_repository.h"
#include "services/community_cache_service.h"
#include "session/storage_provider.h"
#include "signal/signalr_hub_client.h"
#include "signal/signalr_provider.h"
#include "state/app_context.h"
#include "state/chat_store.h"
#include "theme/app_theme.h"
#include "utils/async/page_wait.h"
#include "utils/async/spawn_detached.h"
#include "utils/error_text.h"
#include "utils/failure_classifier.h"
#include "utils/log.h"
#include "utils/shown_text.h"
#include "widgets/account/profile_picture.h"
#include "widgets/elided_label.h"
#include "widgets/member_list_item/member_row_list.h"
#include "widgets/page_header.h"
#include "widgets/progress_ring.h"
#include "widgets/svg_icon.h"

#include <QHBoxLayout>
#include <QLabel>
#include <QPushButton>
#include <QScopeGuard>
#include <QStackedWidget>
#include <QTimer>
#include <QToolButton>
#include <QVBoxLayout>

#include <functional>
#include <map>
#include <memory>
#include <vector>

namespace {

const QString kCommunityHomeTag = QStringLiteral("[CommunityHome]");

// Stateless; kept for the life of the process because a coroutine member call keeps its object's address.
const CommunityRepository kHomeRepository;

constexpr int kHomeSide = 16;
constexpr int kAnnouncementSquare = 44;
constexpr int kCardPadding = 12;
constexpr int kBadgeGap = 6;
// Free space after the last card, so the last one clears the window's bottom edge.
constexpr int kContentBottom = 72;

// These are indexes into m_body, so their order must match the order in which the constructor adds
// its pages: the ring, the not-found text, the content. rebuild() passes them straight to
// setCurrentIndex().
enum HomePage { kHomeLoading, kHomeNotFound, kHomeShown };

const QString kConnectFailed = QStringLiteral("连接失败，请稍后重试");

// Callers go on only with agreed. The other two differ in the toast: notConnected shows
// kConnectFailed, refused shows the action's own failure text.
enum class HubAnswer { notConnected, refused, agreed };

// Connects the hub when it is not, then makes one call that answers true or false. A failed call counts as a
// refusal; nothing is called once `page` is gone.
QCoro::Task<HubAnswer> askHub(QPointer<SignalRProvider> hub, QPointer<QObject> page,
                              std::function<QCoro::Task<bool>(SignalRHubClient&)> call, QString what) {
    std::exception_ptr failure;
    bool answer = false;
    try {
        if (hub && !hub->isConnected()) {
            PageWait<> connecting = whilePageLives(page, hub->ensureConnected());
            co_await std::move(connecting);
        }
        // Everything is checked again because the wait above may have outlasted the hub or the
        // page, and because a finished connection attempt is no proof of a connection.
        if (!hub || !hub->isConnected() || !page) {
            co_return HubAnswer::notConnected;
        }
        // `call` is a by-value parameter and so lives in this coroutine's frame; the function
        // object and its captured ids stay alive until the answer is in.
        PageWait<bool> calling = whilePageLives(page, call(hub->hub()));
        answer = co_await std::move(calling);
    } catch (...) {
        failure = std::current_exception();
    }
    if (failure) {
        logDebug(kCommunityHomeTag, what + QStringLiteral(" failed: ") + errorText(failure));
        // The exception alone does not tell a lost connection from a failed call, so the hub's
        // present state decides: still connected means refused, otherwise notConnected.
        co_return hub && hub->isConnected() ? HubAnswer::refused : HubAnswer::notConnected;
    }
    co_return answer ? HubAnswer::agreed : HubAnswer::refused;
}

QLabel* heading(const QString& text, QWidget* parent) {
    auto* label = new QLabel(text, parent);
    label->setTextFormat(Qt::PlainText);
    QFont font = label->font();
    font.setWeight(QFont::DemiBold);
    label->setFont(font);
    return label;
}

// The content's look in one style sheet: a sheet per card would be parsed again for every card built.
QString contentStyleSheet() {
    // The rules select by dynamic properties that badge(), cardButton(), cardAction() and the
    // "muted" labels set. Qt does not restyle a widget by itself when such a property changes
    // later, so set it while building the widget. The colours fill %1 to %8 in the order of the
    // arguments; a new placeholder needs its argument at the same position.
    const ColorScheme& colors = AppTheme::current().scheme;
    return QStringLiteral(
               "QPushButton[communityCard=\"true\"] { background: %1; border: none; border-radius: 12px; }"
               "QPushButton[communityCard=\"true\"]:hover { background: %2; }"
               "QLabel[badge] { border-radius: 4px; padding: 1px 6px; font-size: 11px; }"
               "QLabel[badge=\"official\"] { background: %3; color: %4; }"
               "QLabel[badge=\"joined\"] { background: %5; color: %6; }"
               "QLabel[muted=\"true\"] { color: %7; }"
               "QPushButton[cardAction=\"true\"] { color: %8; border: none; padding: 4px 8px; }")
        .arg(colors.surfaceContainerLow.name(), colors.surfaceContainerHigh.name(),
             colors.primaryContainer.name(), colors.onPrimaryContainer.name(),
             colors.secondaryContainer.name(), colors.onSecondaryContainer.name(),
             colors.onSurfaceVariant.name(), colors.primary.name());
}

// `kind` must be one of the values named in contentStyleSheet(), "official" or "joined". Another
// value would get the shared shape and font size but no colours.
QLabel* badge(const QString& text, const char* kind, QWidget* parent) {
    auto* label = new QLabel(text, parent);
    label->setTextFormat(Qt::PlainText);
    label->setProperty("badge", QString::fromLatin1(kind));
    return label;
}

QPushButton* cardButton(const QString& objectName, QWidget* parent) {
    auto* card = new QPushButton(parent);
    card->setObjectName(objectName);
    card->setCursor(Qt::PointingHandCursor);
    card->setProperty("communityCard", true);
    // A button sizes itself by its text, not by the layout inside it.
    card->setSizePolicy(QSizePolicy::Preferred, QSizePolicy::Expanding);
    card->setMinimumHeight(CommunityHomeScreen::cardHeight);
    return card;
}

QPushButton* cardAction(const QString& text, QWidget* parent) {
    auto* button = new QPushButton(text, parent);
    button->setFlat(true);
    button->setCursor(Qt::PointingHandCursor);
    button->setProperty("cardAction", true);
    return button;
}

// Lets clicks and hover on a label or picture inside a card reach the card's button underneath;
// without it the child would be the mouse's target. Returns the widget with its own type, so the
// call can wrap a `new` expression.
template <typename W> W* passThrough(W* widget) {
    widget->setAttribute(Qt::WA_TransparentForMouseEvents);
    return widget;
}

} // namespace

// Decides the two header buttons from its arguments alone. Without a detail both stay off. Editing
// needs both the community's administrator flag and the user's own permission, and an empty
// `destructive` text means that button is hidden.
CommunityHomeScreen::Actions CommunityHomeScreen::actionsFor(const std::optional<CommunityDetail>& detail,
                                                             std::optional<qint64> userId, bool mayEdit) {
    Actions actions;
    if (!detail) {
        return actions;
    }
    actions.edit = detail->isCommunityAdmin && mayEdit;
    if (userId) {
        // The owner can only disband and everyone else can only leave. With ownerId 42, user 42
        // gets "解散社群" and user 43 gets "退出社群". Without a known user neither is offered.
        actions.destructive =
            detail->ownerId == *userId ? QStringLiteral("解散社群") : QStringLiteral("退出社群");
    }
    return actions;
}

// Trimming only decides whether there is a message; the text shown keeps its own spaces. Sender
// "Ann" with message "hi" gives "Ann: hi", an empty sender gives "hi", and a message of blanks
// gives the placeholder.
QString CommunityHomeScreen::announcementLine(const CommunityAnnouncement& announcement) {
    const QString message = announcement.latestMessage.trimmed();
    if (message.isEmpty()) {
        return QStringLiteral("暂无广播消息");
    }
    const QString sender = announcement.latestSenderName;
    return sender.isEmpty() ? announcement.latestMessage
                            : sender + QStringLiteral(": ") + announcement.latestMessage;
}

// Builds the chat list entry from what this page knows, so a room can be opened before the store
// has fetched it. The id is the group id in decimal, 15 becoming "15", and a blank name becomes
// "群聊". openAnnouncement() passes 2 as groupKind and openSubGroup() passes 3.
ChatRoom CommunityHomeScreen::chatRoomFor(qint64 groupId, qint64 communityId, int groupKind,
                                          const QString& name, const std::optional<QString>& avatar) {
    ChatRoom room;
    room.id = QString::number(groupId);
    room.name = name.trimmed().isEmpty() ? QStringLiteral("群聊") : name.trimmed();
    room.avatar = avatar;
    room.type = ChatType::group;
    room.unreadCount = 0;
    room.isPinned = false;
    room.communityId = communityId;
    room.groupKind = groupKind;
    return room;
}

// `context` may be null; the store and the hub are then null too, and the code that uses them
// checks for that. Members are initialized in the order the class declares them, not the order of
// this list, so m_profile has to be declared before m_profileColumn, which takes it as its parent.
// The widgets made here without a parent get one when they are added to a layout or to m_body.
CommunityHomeScreen::CommunityHomeScreen(const AppContext* context, qint64 communityId,
                                         std::optional<CommunityPageHooks> hooks, QWidget* parent)
    : QWidget(parent)
    , m_store(context ? context->chatStore : nullptr)
    , m_hub(context ? context->signalR : nullptr)
    , m_communityId(communityId)
    , m_hooks(hooks ? std::move(*hooks) : CommunityPageHooks::defaults())
    , m_edit(new QToolButton(this))
    , m_destructive(new QPushButton(this))
    , m_body(new QStackedWidget(this))
    , m_notFound(new QLabel(QStringLiteral("社群不存在或无权访问")))
    , m_retry(new QPushButton(QStringLiteral("重试")))
    , m_profile(new QWidget)
    , m_profileColumn(new QVBoxLayout(m_profile))
    , m_content(new MemberRowList(cardHeight + cardGap, 0)) {
    const ThemeTokens& tokens = AppTheme::current();
    const ColorScheme& colors = tokens.scheme;
    setObjectName(QStringLiteral("CommunityHomeScreen"));
    setProperty("communityId", QString::number(communityId));
    setAutoFillBackground(true);

    auto* column = new QVBoxLayout(this);
    column->setContentsMargins(0, 0, 0, 0);
    column->setSpacing(0);
    // Going back hands over an empty QVariant, so no outcome is reported, unlike the create, link
    // and edit pages, from which this page expects true.
    QHBoxLayout* header = PageHeader::rowWithBack(this, QStringLiteral("社群"), [this] {
        if (m_hooks.pop) {
            m_hooks.pop(QVariant());
        }
    });
    m_edit->setObjectName(QStringLiteral("communityEdit"));
    m_edit->setToolTip(QStringLiteral("编辑社群"));
    m_edit->setAutoRaise(true);
    m_edit->setCursor(Qt::PointingHandCursor);
    m_edit->setIconSize(QSize(22, 22));
    m_edit->setIcon(
        QIcon(svgIconPixmap(QStringLiteral(":/icons/edit.svg"), 22, colors.onSurface, devicePixelRatioF())));
    connect(m_edit, &QToolButton::clicked, this,
            [this] { spawnDetached(this, editCommunity(), kCommunityHomeTag); });
    header->addWidget(m_edit);
    m_destructive->setObjectName(QStringLiteral("communityLeaveOrDisband"));
    m_destructive->setFlat(true);
    m_destructive->setCursor(Qt::PointingHandCursor);
    m_destructive->setStyleSheet(QStringLiteral("QPushButton { color: %1; border: none; padding: 6px 8px; }")
                                     .arg(colors.error.name()));
    // Compares the same ids as actionsFor(), but at the time of the click, so the action fits the
    // button's text. Both values are needed to choose; rebuild() hides the button while either is
    // absent.
    connect(m_destructive, &QPushButton::clicked, this, [this] {
        if (!m_detail || !m_userId) {
            return;
        }
        spawnDetached(this, m_detail->ownerId == *m_userId ? disbandCommunity() : leaveCommunity(),
                      kCommunityHomeTag);
    });
    header->addWidget(m_destructive);
    column->addLayout(header);

    auto* loading = new QWidget;
    auto* loadingColumn = new QVBoxLayout(loading);
    auto* ring = new ProgressRing(32, 3, loading);
    ring->setColor(colors.primary);
    loadingColumn->addWidget(ring, 0, Qt::AlignCenter);
    m_body->addWidget(loading);
    auto* notFound = new QWidget;
    auto* notFoundColumn = new QVBoxLayout(notFound);
    notFoundColumn->addStretch(1);
    m_notFound->setObjectName(QStringLiteral("communityNotFound"));
    m_notFound->setAlignment(Qt::AlignCenter);
    m_notFound->setWordWrap(true);
    notFoundColumn->addWidget(m_notFound);
    m_retry->setObjectName(QStringLiteral("communityRetry"));
    m_retry->setCursor(Qt::PointingHandCursor);
    connect(m_retry, &QPushButton::clicked, this,
            [this] { spawnDetached(this, loadDetail(true), kCommunityHomeTag); });
    notFoundColumn->addWidget(m_retry, 0, Qt::AlignHCenter);
    notFoundColumn->addStretch(1);
    m_body->addWidget(notFound);

    auto* shown = new QWidget;
    auto* shownColumn = new QVBoxLayout(shown);
    shownColumn->setContentsMargins(0, 0, 0, 0);
    shownColumn->setSpacing(kHomeSide);
    m_profile->setObjectName(QStringLiteral("communityProfile"));
    m_profile->setAttribute(Qt::WA_StyledBackground);
    // The id selector keeps the background and the rounded corners on the box itself; a rule
    // without a selector would reach the labels inside it as well.
    m_profile->setStyleSheet(
        QStringLiteral("QWidget#communityProfile { background: %1; border-radius: 16px; }")
            .arg(colors.tertiaryContainer.name()));
    m_profileColumn->setContentsMargins(kHomeSide, kHomeSide, kHomeSide, kHomeSide);
    m_profileColumn->setSpacing(tokens.spacingSmall);
    // No bottom margin here: the spacing of shownColumn already puts kHomeSide between the profile
    // and the list.
    auto* profileBox = new QHBoxLayout;
    profileBox->setContentsMargins(kHomeSide, kHomeSide, kHomeSide, 0);
    profileBox->addWidget(m_profile);
    shownColumn->addLayout(profileBox);
    m_content->setObjectName(QStringLiteral("communityContent"));
    m_content->setDividersShown(false);
    m_content->setStyleSheet(contentStyleSheet());
    m_content->onPullRefresh = [this] { spawnDetached(this, loadDetail(true), kCommunityHomeTag); };
    shownColumn->addWidget(m_content, 1);
    m_body->addWidget(shown);
    column->addWidget(m_body, 1);

    // With `this` as the context object, Qt drops both connections when the page is destroyed, so
    // the shared revisions object cannot call into a deleted page.
    CommunityRevisions& revisions = CommunityRepository::revisions();
    connect(&revisions, &CommunityRevisions::listRevisionChanged, this, [this] { onCommunityListChanged(); });
    connect(&revisions, &CommunityRevisions::detailRevisionChanged, this,
            [this] { onCommunityDetailChanged(); });
    // The stored user is read after the page is up, as the detail may be.
    QTimer::singleShot(0, this, [this] {
        // Both header buttons depend on these two values, so rebuild() has to follow: the detail
        // may already be on screen, drawn without them. Without a stored user the id is empty and
        // editing is off.
        const std::optional<PlayerinfoModel> user = StorageProvider::getPlayerInfo();
        m_userId = user ? std::optional<qint64>(user->id) : std::nullopt;
        m_mayEdit = user && user->hasPermission(PlayerRoleEnum::createCommunity);
        rebuild();
    });
    // No detail is held yet, so this hides both header buttons before the first load can answer.
    rebuild();
    spawnDetached(this, loadDetail(), kCommunityHomeTag);
    // A change or removal raised before this page existed.
    QTimer::singleShot(0, this, [this] {
        // The signals are connected above, but one emitted earlier is lost; only the pending id
        // remains to tell of it. The check waits for the event loop because a removal navigates
        // away, which should not happen inside the constructor.
        CommunityRevisions& pending = CommunityRepository::revisions();
        if (pending.pendingChangedCommunityId() == m_communityId) {
            pending.setPendingChangedCommunityId(std::nullopt);
            spawnDetached(this, loadDetail(true), kCommunityHomeTag);
        }
        handleCommunityRemovedIfNeeded();
    });
}

CommunityHomeScreen::~CommunityHomeScreen() = default;

// The signal names no community, so each open page compares the pending id with its own. If 12 is
// pending, the page of 12 takes it and reloads, while the page of 15 returns and leaves it in
// place. An empty pending id equals no community.
void CommunityHomeScreen::onCommunityDetailChanged() {
    CommunityRevisions& revisions = CommunityRepository::revisions();
    if (revisions.pendingChangedCommunityId() != m_communityId) {
        return;
    }
    // Clearing the id consumes the change: a later signal that brings no new id leaves this page
    // alone.
    revisions.setPendingChangedCommunityId(std::nullopt);
    spawnDetached(this, loadDetail(true), kCommunityHomeTag);
}

void CommunityHomeScreen::onCommunityListChanged() {
    handleCommunityRemovedIfNeeded();
}

// Called both at startup and on each list signal. The id is cleared before the toast and the
// navigation, so one removal is announced once, whichever call comes first.
void CommunityHomeScreen::handleCommunityRemovedIfNeeded() {
    CommunityRevisions& revisions = CommunityRepository::revisions();
    if (revisions.pendingRemovedCommunityId() != m_communityId) {
        return;
    }
    revisions.setPendingRemovedCommunityId(std::nullopt);
    m_hooks.toast(QStringLiteral("您已被移出该社群"));
    m_hooks.go(QStringLiteral("/community"));
}

// Unforced, it shows the cached copy first and then asks the server; forced, it goes straight to
// the server. It does not switch back to the loading ring, so during a reload the old content, or
// the failure text with its retry button, stays visible until the answer comes.
QCoro::Task<> CommunityHomeScreen::loadDetail(bool forceRefresh) {
    QPointer self(this);
    const qint64 communityId = m_communityId;
    if (!forceRefresh) {
        const std::optional<PlayerinfoModel> user = StorageProvider::getPlayerInfo();
        // Cached details are kept per user, so without a stored user there is nothing to look up.
        // A miss shows nothing and leaves the ring up until the server answers.
        if (user) {
            PageWait<std::optional<CommunityDetail>> reading =
                whilePageLives(this, CommunityCacheService::instance().readDetail(user->id, communityId));
            std::optional<CommunityDetail> cached = co_await std::move(reading);
            if (cached && self) {
                showDetail(std::move(cached));
            }
        }
    }
    PageWait<ApiResponse<CommunityDetail>> fetching =
        whilePageLives(this, kHomeRepository.fetchCommunityDetail(communityId));
    ApiResponse<CommunityDetail> response = co_await std::move(fetching);
    if (!self) {
        co_return;
    }
    // The service's own refusal (no such community, no access) is an answer; a fetch that got none keeps
    // what is shown and says so, since a failure must not read as "no such community".
    if (response.success || FailureClassifier::ofApiCode(response.code) == FailureKind::rejected) {
        // A refusal passes an empty detail on, which replaces even content already on screen with
        // the not-found page. m_loadFailed has to be false by then, or rebuild() would word the
        // refusal as a failed load and offer a retry.
        m_loadFailed = false;
        showDetail(response.success ? std::move(response.result) : std::nullopt);
        co_return;
    }
    // With a detail held, from the cache or an earlier load, the content stays and a toast tells
    // of the failure. With none, rebuild() shows the not-found page with the failure text and the
    // retry button.
    m_loadFailed = true;
    if (m_detail) {
        m_hooks.toast(loadFailedText());
    }
    m_loading = false;
    rebuild();
}

void CommunityHomeScreen::showDetail(std::optional<CommunityDetail> detail) {
    m_loading = false;
    m_detail = std::move(detail);
    rebuild();
}

// Joins first when needed, then opens the chat. A join asks the hub and then the repository, and
// either one's refusal ends it with a toast. `subGroup` is taken by value because a reload during
// the waits replaces m_cards.
QCoro::Task<> CommunityHomeScreen::openSubGroup(CommunitySubGroup subGroup) {
    // One at a time: a second tap while a join or an opening runs would join twice and open two chats.
    if (m_opening) {
        co_return;
    }
    // Set before the first wait: a QCoro task runs at once up to its first suspension, so a second
    // click already finds the flag set.
    m_opening = true;
    QPointer self(this);
    // Clears the flag on every way out, early returns and exceptions included. It goes through the
    // QPointer because this frame may outlive the page.
    const auto release = qScopeGuard([self] {
        if (self) {
            self->m_opening = false;
        }
    });
    const CommunityPageHooks hooks = m_hooks;
    const qint64 communityId = m_communityId;
    if (!subGroup.isJoined) {
        PageWait<HubAnswer> asking = whilePageLives(this, askHub(
            m_hub, this,
            [communityId, groupId = subGroup.groupId](SignalRHubClient& hub) {
                return hub.joinCommunitySubGroup(communityId, groupId);
            },
            QStringLiteral("joinCommunitySubGroup")));
        const HubAnswer answer = co_await std::move(asking);
        if (!self) {
            co_return;
        }
        if (answer != HubAnswer::agreed) {
            hooks.toast(answer == HubAnswer::notConnected ? kConnectFailed
                                                          : QStringLiteral("加入失败，请稍后重试"));
            co_return;
        }
        PageWait<ApiResponse<bool>> posting =
            whilePageLives(this, kHomeRepository.joinSubGroup(communityId, subGroup.groupId));
        const ApiResponse<bool> response = co_await std::move(posting);
        if (!self) {
            co_return;
        }
        // `result` is optional and must hold true: an answer marked as success but with false or
        // no result counts as a failed join.
        if (!response.success || response.result != true) {
            hooks.toast(response.failureText(QStringLiteral("加入失败")));
            co_return;
        }
        // Reloaded before the chat opens, so the card already stands among the joined ones when
        // the user comes back.
        PageWait<> reloading = whilePageLives(this, loadDetail(true));
        co_await std::move(reloading);
    }
    if (!self) {
        co_return;
    }
    const std::optional<QString> avatar =
        subGroup.avatar.trimmed().isEmpty() ? std::nullopt : std::optional<QString>(subGroup.avatar);
    // The wait lasts until the chat page is closed and the reload after it is done, so m_opening
    // blocks other openings for all that time.
    PageWait<> opening =
        whilePageLives(this, openGroupChat(subGroup.groupId, communityId, 3, subGroup.name, avatar));
    co_await std::move(opening);
}

// Puts the room into the store, pushes the chat page, and reloads when that page closes, since the
// latest message and the membership may have changed meanwhile. An id of 0 or below does nothing;
// openAnnouncement() relies on this when it has no detail.
QCoro::Task<> CommunityHomeScreen::openGroupChat(qint64 groupId, qint64 communityId, int groupKind,
                                                 QString name, std::optional<QString> avatar) {
    if (groupId <= 0) {
        co_return;
    }
    QPointer self(this);
    const CommunityPageHooks hooks = m_hooks;
    if (m_store) {
        // The room goes in before the push, so the store already knows it when the chat page
        // opens. The full refresh is not waited for and is tied to the store, not to this page.
        m_store->upsertRoom(chatRoomFor(groupId, communityId, groupKind, name, avatar));
        spawnDetached(m_store.data(), m_store->refreshChatRooms(), kCommunityHomeTag);
    }
    PageWait<QVariant> pushing = whilePageLives(this, hooks.push(AppRoutes::groupChat(groupId), {}));
    co_await std::move(pushing);
    if (!self) {
        co_return;
    }
    PageWait<> reloading = whilePageLives(this, loadDetail(true));
    co_await std::move(reloading);
}

QCoro::Task<> CommunityHomeScreen::openAnnouncement() {
    if (m_opening) {
        co_return;
    }
    // The same flag as in openSubGroup(), so the channel cannot be opened while a sub-group is
    // being joined or opened, nor the other way round.
    m_opening = true;
    QPointer self(this);
    const auto release = qScopeGuard([self] {
        if (self) {
            self->m_opening = false;
        }
    });
    // Id and name are copied out because a reload may replace m_detail. Without a detail the id is
    // 0 and openGroupChat() returns at once.
    const qint64 groupId = m_detail ? m_detail->announcement.groupId : 0;
    const QString name = m_detail ? m_detail->announcement.name : QStringLiteral("全员广播频道");
    PageWait<> opening = whilePageLives(this, openGroupChat(groupId, m_communityId, 2, name));
    co_await std::move(opening);
}

// The button is shown by the community's administrator flag, which says nothing of the user's own
// permissions, so these are read from storage at each click. Both are required; a user with
// neither sees the toast about communities, which is checked first.
QCoro::Task<> CommunityHomeScreen::createSubGroup() {
    const std::optional<PlayerinfoModel> user = StorageProvider::getPlayerInfo();
    if (!user || !user->hasPermission(PlayerRoleEnum::createCommunity)) {
        m_hooks.toast(QStringLiteral("暂无创建社群权限"));
        co_return;
    }
    if (!user->hasPermission(PlayerRoleEnum::createGroup)) {
        m_hooks.toast(QStringLiteral("暂无创建群组权限"));
        co_return;
    }
    QPointer self(this);
    PageWait<QVariant> pushing =
        whilePageLives(this, m_hooks.push(AppRoutes::createCommunitySubGroup(m_communityId), {}));
    const QVariant created = co_await std::move(pushing);
    // Only a result of true counts as created. Going back gives an empty QVariant, which is
    // unequal to true, so nothing is reloaded.
    if (!self || created != QVariant(true)) {
        co_return;
    }
    PageWait<> reloading = whilePageLives(this, loadDetail(true));
    co_await std::move(reloading);
    // `self` is checked once more because the reload was another wait during which the page may
    // have closed.
    if (self && m_store) {
        spawnDetached(m_store.data(), m_store->refreshChatRooms(), kCommunityHomeTag);
    }
}

QCoro::Task<> CommunityHomeScreen::linkSubGroup() {
    QPointer self(this);
    PageWait<QVariant> pushing =
        whilePageLives(this, m_hooks.push(AppRoutes::linkCommunitySubGroup(m_communityId), {}));
    const QVariant linked = co_await std::move(pushing);
    // As after creating a sub-group, any result but true means nothing was linked, and the detail
    // on screen is still right.
    if (!self || linked != QVariant(true)) {
        co_return;
    }
    PageWait<> reloading = whilePageLives(this, loadDetail(true));
    co_await std::move(reloading);
}

QCoro::Task<> CommunityHomeScreen::editCommunity() {
    if (!m_detail) {
        co_return;
    }
    // The same condition that makes the button visible in actionsFor(); keep the two in step, or a
    // visible button would only answer with a toast.
    if (!m_detail->isCommunityAdmin || !m_mayEdit) {
        m_hooks.toast(QStringLiteral("暂无编辑社群权限"));
        co_return;
    }
    QPointer self(this);
    // The form gets its own copy, so a reload that replaces m_detail cannot change it underneath.
    // The std::any holds a std::shared_ptr<const CommunityDetail>, and the receiver has to cast to
    // exactly that type.
    auto detail = std::make_shared<const CommunityDetail>(*m_detail);
    PageWait<QVariant> pushing =
        whilePageLives(this, m_hooks.push(AppRoutes::editCommunity(m_communityId), std::any(detail)));
    const QVariant saved = co_await std::move(pushing);
    if (!self || saved != QVariant(true)) {
        co_return;
    }
    PageWait<> reloading = whilePageLives(this, loadDetail(true));
    co_await std::move(reloading);
}

// Confirms, asks the hub, then the repository, and only after both agree clears the rooms and
// navigates. A failure at any step leaves the page and the chat list as they were.
QCoro::Task<> CommunityHomeScreen::leaveCommunity() {
    QPointer self(this);
    const CommunityPageHooks hooks = m_hooks;
    const qint64 communityId = m_communityId;
    PageWait<std::optional<bool>> asking =
        whilePageLives(
            this, hooks.confirm(this, ConfirmDialogTexts{QStringLiteral("退出社群"), QStringLiteral("确定退出社群？"),
                                               QStringLiteral("取消"), QStringLiteral("退出"), false}));
    const std::optional<bool> confirmed = co_await std::move(asking);
    // The answer is optional: a dialog closed without a choice counts as no, just like false.
    if (confirmed != true || !self) {
        co_return;
    }
    PageWait<HubAnswer> hubAsking = whilePageLives(this, askHub(
        m_hub, this, [communityId](SignalRHubClient& hub) { return hub.leaveCommunity(communityId); },
        QStringLiteral("leaveCommunity")));
    const HubAnswer answer = co_await std::move(hubAsking);
    if (!self) {
        co_return;
    }
    if (answer != HubAnswer::agreed) {
        hooks.toast(answer == HubAnswer::notConnected ? kConnectFailed
                                                      : QStringLiteral("退出失败，请稍后重试"));
        co_return;
    }
    PageWait<ApiResponse<bool>> posting = whilePageLives(this, kHomeRepository.leaveCommunity(communityId));
    const ApiResponse<bool> response = co_await std::move(posting);
    if (!self) {
        co_return;
    }
    if (!response.success || response.result != true) {
        hooks.toast(response.failureText(QStringLiteral("退出失败")));
        co_return;
    }
    hooks.toast(QStringLiteral("已退出社群"));
    // m_detail is read now, not before the waits, and a reload in between may have emptied it;
    // then there are no ids to remove and only the navigation follows.
    if (m_detail && m_store) {
        // The announcement channel and every sub-group leave the chat list.
        m_store->removeGroupRoomsByIds(m_detail->allGroupIds());
    }
    hooks.go(QStringLiteral("/community"));
}

// Unlike leaving, this asks the repository first and tells the hub afterwards, because the notice
// is built from the ids and revisions in the server's result.
QCoro::Task<> CommunityHomeScreen::disbandCommunity() {
    QPointer self(this);
    const CommunityPageHooks hooks = m_hooks;
    const qint64 communityId = m_communityId;
    PageWait<std::optional<bool>> asking = whilePageLives(this, hooks.confirm(
        this, ConfirmDialogTexts{QStringLiteral("解散社群"), QStringLiteral("此操作不可恢复，确定继续？"),
                                 QStringLiteral("取消"), QStringLiteral("解散"), true}));
    const std::optional<bool> confirmed = co_await std::move(asking);
    if (confirmed != true || !self) {
        co_return;
    }
    // Held as locals so that the steps after the server's yes do not read members: the page may
    // close while the store works, and the members still have to be told.
    QPointer<ChatStore> store = m_store;
    QPointer<SignalRProvider> hub = m_hub;
    PageWait<ApiResponse<DisbandCommunityResult>> posting =
        whilePageLives(this, kHomeRepository.disbandCommunity(communityId));
    const ApiResponse<DisbandCommunityResult> response = co_await std::move(posting);
    if (!self) {
        co_return;
    }
    // Success needs a result with a positive community id; without one there would be nothing
    // valid to hand to the store and the hub.
    if (!response.success || !response.result || response.result->communityId <= 0) {
        hooks.toast(response.failureText(QStringLiteral("解散失败")));
        co_return;
    }
    const DisbandCommunityResult& result = *response.result;
    if (store) {
        // The same clear revisions are needed in two containers: a QHash for the store here and a
        // std::map for the hub below.
        QHash<qint64, qint64> clearRevs;
        for (auto it = result.groupClearRevs.cbegin(); it != result.groupClearRevs.cend(); ++it) {
            clearRevs.insert(it.key(), it.value());
        }
        PageWait<> removing =
            whilePageLives(
                this, store->onCommunityMembershipRemoved(result.communityId, clearRevs, result.groupIds));
        co_await std::move(removing);
    }
    if (hub) {
        std::map<qint64, qint64> revisions(result.groupClearRevs.toStdMap());
        // Not waited for, and tied to the hub so that it does not hang on this page. The ids are
        // copied into vectors handed over with the call, since `result` refers into this frame,
        // which ends soon after.
        spawnDetached(
            hub.data(),
            hub->hub().notifyCommunityDisbanded(
                result.communityId, std::vector<qint64>(result.memberIds.begin(), result.memberIds.end()),
                std::vector<qint64>(result.groupIds.begin(), result.groupIds.end()), std::move(revisions)),
            kCommunityHomeTag);
    }
    hooks.toast(QStringLiteral("社群已解散"));
    // Navigates only while this page exists; otherwise the user would be pulled away from wherever
    // they went in the meantime.
    if (self) {
        hooks.go(QStringLiteral("/community"));
    }
}

// Brings the whole page in line with the stored state and keeps none of its own, so it may run at
// any time and any number of times. Whoever changes m_detail, m_userId, m_mayEdit, m_loading or
// m_loadFailed has to call it afterwards.
void CommunityHomeScreen::rebuild() {
    const Actions actions = actionsFor(m_detail, m_userId, m_mayEdit);
    m_edit->setVisible(actions.edit);
    m_destructive->setVisible(!actions.destructive.isEmpty());
    m_destructive->setText(actions.destructive);
    // Loading wins over the rest, then a missing detail, then the content. A failed first load
    // therefore lands on the not-found page, where the next two lines change the text and show the
    // retry button.
    m_body->setCurrentIndex(m_loading ? kHomeLoading : !m_detail ? kHomeNotFound : kHomeShown);
    m_notFound->setText(m_loadFailed ? loadFailedText() : QStringLiteral("社群不存在或无权访问"));
    m_retry->setVisible(m_loadFailed);
    // The guard is needed because rebuildProfile() and buildContentHeader() read m_detail without
    // checking it.
    if (!m_loading && m_detail) {
        rebuildProfile();
        rebuildContent();
    }
}

void CommunityHomeScreen::rebuildProfile() {
    // takeAt() hands over the layout item but not its widget, so each is released separately.
    // deleteLater() waits for the event loop; without hide() the old widgets would stay visible
    // beside the new ones until then.
    while (QLayoutItem* item = m_profileColumn->takeAt(0)) {
        if (QWidget* widget = item->widget()) {
            widget->hide();
            widget->deleteLater();
        }
        delete item;
    }
    const CommunityDetail& detail = *m_detail;
    const QString avatar = detail.avatar.trimmed();
    auto* picture =
        new ProfilePictureWidget(avatar.isEmpty() ? std::nullopt : std::optional<QString>(avatar), 36,
                                 detail.name, ProfilePictureWidget::personIcon.toString(), m_profile);
    picture->setObjectName(QStringLiteral("communityAvatar"));
    m_profileColumn->addWidget(picture, 0, Qt::AlignHCenter);
    // Two lines of name and three of description, elided, each exactly as tall as the lines it shows: a long
    // text neither stalls the layout nor gets its lines cut through by a squeezed box.
    auto* name = new ElidedLabel(m_profile);
    name->setObjectName(QStringLiteral("communityName"));
    name->setAlignment(Qt::AlignCenter);
    QFont large = name->font();
    large.setPixelSize(22);
    name->setFont(large);
    name->setMaxLines(2);
    name->setFullText(ShownText::cut(detail.name, ShownText::nameChars));
    m_profileColumn->addWidget(name);
    if (!detail.descript.isEmpty()) {
        QColor faded = AppTheme::current().scheme.onTertiaryContainer;
        // The colour has to be written with HexArgb, as the plain name() drops the alpha. At 0.7
        // the alpha byte is b3, so #112233 becomes #b3112233.
        faded.setAlphaF(0.7);
        auto* descript = new ElidedLabel(m_profile);
        descript->setObjectName(QStringLiteral("communityDescript"));
        descript->setAlignment(Qt::AlignCenter);
        descript->setMaxLines(3);
        descript->setFullText(ShownText::cut(detail.descript, ShownText::noticeChars));
        descript->setStyleSheet(QStringLiteral("color: %1;").arg(faded.name(QColor::HexArgb)));
        m_profileColumn->addWidget(descript);
    }
}

void CommunityHomeScreen::rebuildContent() {
    if (!m_detail) {
        return;
    }
    // Joined groups come first: with 2 joined and 3 not joined, rows 0 and 1 are joined and rows 2
    // to 4 are not. The list must be set before setRows(), because buildCard() uses the row index
    // to look up m_cards.
    m_cards = m_detail->joinedSubGroups + m_detail->unjoinedSubGroups;
    m_content->setHeader(buildContentHeader());
    auto* bottom = new QWidget;
    bottom->setFixedHeight(kContentBottom);
    m_content->setFooter(bottom);
    m_content->setRows(int(m_cards.size()),
                       [this](int index, QWidget* parent) { return buildCard(index, parent); });
}

// "全员通知", the announcement card and the sub-groups' heading with the administrators' buttons.
QWidget* CommunityHomeScreen::buildContentHeader() {
    const ThemeTokens& tokens = AppTheme::current();
    const ColorScheme& colors = tokens.scheme;
    const CommunityDetail& detail = *m_detail;
    const qreal dpr = devicePixelRatioF();
    auto* top = new QWidget;
    auto* column = new QVBoxLayout(top);
    // The bottom margin equals the gap under each card, so the first sub-group stands as far from
    // the heading as the cards from one another.
    column->setContentsMargins(kHomeSide, 0, kHomeSide, cardGap);
    column->setSpacing(cardGap);
    column->addWidget(heading(QStringLiteral("全员通知"), top));

    QPushButton* card = cardButton(QStringLiteral("communityAnnouncement"), top);
    auto* line = new QHBoxLayout(card);
    line->setContentsMargins(kCardPadding, kCardPadding, kCardPadding, kCardPadding);
    line->setSpacing(kCardPadding);
    auto* square = passThrough(new QLabel(card));
    square->setFixedSize(kAnnouncementSquare, kAnnouncementSquare);
    square->setAlignment(Qt::AlignCenter);
    square->setStyleSheet(QStringLiteral("background: %1; border-radius: 10px;").arg(colors.primary.name()));
    square->setPixmap(svgIconPixmap(QStringLiteral(":/icons/announcement.svg"), 24, colors.onPrimary, dpr));
    line->addWidget(square);
    auto* texts = new QVBoxLayout;
    texts->setSpacing(kTitleSubtitleGap);
    auto* titleLine = new QHBoxLayout;
    titleLine->setSpacing(kBadgeGap);
    auto* name = passThrough(new QLabel(detail.announcement.name, card));
    name->setObjectName(QStringLiteral("announcementName"));
    name->setTextFormat(Qt::PlainText);
    QFont bold = name->font();
    bold.setWeight(QFont::DemiBold);
    name->setFont(bold);
    titleLine->addWidget(name);
    titleLine->addWidget(passThrough(badge(QStringLiteral("官方"), "official", card)));
    titleLine->addStretch(1);
    texts->addLayout(titleLine);
    auto* latest = passThrough(new ElidedLabel(card));
    latest->setObjectName(QStringLiteral("announcementLine"));
    latest->setFullText(announcementLine(detail.announcement));
    latest->setProperty("muted", true);
    texts->addWidget(latest);
    line->addLayout(texts, 1);
    connect(card, &QPushButton::clicked, this,
            [this] { spawnDetached(this, openAnnouncement(), kCommunityHomeTag); });
    column->addWidget(card);

    auto* subHeading = new QHBoxLayout;
    subHeading->setContentsMargins(0, tokens.spacingSmall, 0, 0);
    subHeading->addWidget(heading(QStringLiteral("我的子群组"), top), 1);
    if (detail.isCommunityAdmin) {
        // Captures by reference, which holds because it is called only within this function; the
        // click handlers connected below outlive the call and capture just `this`.
        const auto action = [&](const QString& objectName, const QString& text, const QString& icon) {
            QPushButton* button = cardAction(text, top);
            button->setObjectName(objectName);
            button->setIcon(QIcon(svgIconPixmap(icon, 18, colors.primary, dpr)));
            subHeading->addWidget(button);
            return button;
        };
        connect(action(QStringLiteral("communityLinkGroups"), QStringLiteral("关联已有群"),
                       QStringLiteral(":/icons/link.svg")),
                &QPushButton::clicked, this,
                [this] { spawnDetached(this, linkSubGroup(), kCommunityHomeTag); });
        connect(action(QStringLiteral("communityCreateSubGroup"), QStringLiteral("新建子群"),
                       QStringLiteral(":/icons/add.svg")),
                &QPushButton::clicked, this,
                [this] { spawnDetached(this, createSubGroup(), kCommunityHomeTag); });
    }
    column->addLayout(subHeading);
    // Has to come after everything is added: the height is fixed from the layout's hint at this
    // moment, and a widget added later would be squeezed into it.
    top->setFixedHeight(column->sizeHint().height());
    return top;
}

// One sub-group: avatar, name, "已加入" when joined, its latest message and the "进入" or "加入" button.
QWidget* CommunityHomeScreen::buildCard(int index, QWidget* parent) {
    // Guards the lookup below: an index outside m_cards yields no widget instead of a read past
    // the list's end.
    if (index < 0 || index >= m_cards.size()) {
        return nullptr;
    }
    const CommunitySubGroup& group = m_cards.at(index);
    auto* cell = new QWidget(parent);
    auto* cellLine = new QHBoxLayout(cell);
    // The list's rows are cardHeight + cardGap tall; the bottom margin takes up the gap and leaves
    // exactly cardHeight for the card. Change the margin and the row height together.
    cellLine->setContentsMargins(kHomeSide, 0, kHomeSide, cardGap);
    QPushButton* card = cardButton(QStringLiteral("subGroup%1").arg(group.groupId), cell);
    auto* line = new QHBoxLayout(card);
    line->setContentsMargins(kCardPadding, kCardPadding, kCardPadding, kCardPadding);
    line->setSpacing(kCardPadding);
    const QString avatar = group.avatar.trimmed();
    line->addWidget(passThrough(
        new ProfilePictureWidget(avatar.isEmpty() ? std::nullopt : std::optional<QString>(avatar), 24,
                                 group.name, ProfilePictureWidget::groupIcon.toString(), card)));
    auto* texts = new QVBoxLayout;
    texts->setSpacing(kTitleSubtitleGap);
    auto* titleLine = new QHBoxLayout;
    titleLine->setSpacing(kBadgeGap);
    auto* name = passThrough(new ElidedLabel(card));
    name->setFullText(group.name);
    titleLine->addWidget(name, 1);
    if (group.isJoined) {
        titleLine->addWidget(passThrough(badge(QStringLiteral("已加入"), "joined", card)));
    }
    texts->addLayout(titleLine);
    auto* latest = passThrough(new ElidedLabel(card));
    latest->setFullText(group.latestMessage.trimmed().isEmpty() ? QStringLiteral("暂无消息")
                                                                : group.latestMessage);
    latest->setProperty("muted", true);
    texts->addWidget(latest);
    line->addLayout(texts, 1);
    QPushButton* button = cardAction(group.isJoined ? QStringLiteral("进入") : QStringLiteral("加入"), card);
    button->setObjectName(QStringLiteral("subGroupAction"));
    line->addWidget(button);
    cellLine->addWidget(card);
    // `group` is a reference into m_cards, but the capture copies the object, so a click still has
    // valid data after a reload has replaced the list.
    const auto open = [this, group] { spawnDetached(this, openSubGroup(group), kCommunityHomeTag); };
    connect(card, &QPushButton::clicked, this, open);
    // The inner button is no passThrough() child: it takes its own clicks and the card does not
    // see them. Both need the connection, and one click starts one opening.
    connect(button, &QPushButton::clicked, this, open);
    return cell;
}
