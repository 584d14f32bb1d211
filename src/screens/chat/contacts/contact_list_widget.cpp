/*
 * Shows the friend requests in a collapsible card above the paged list of friends, with a search
 * field on top. The data stays in the store and its pagers; their changed signals lead to
 * rebuild(), which resets rows only when the list behind them is a different one. Scrolling,
 * searching, pulling and answering go the other way, asking the store, a pager or a hook for work
 * whose outcome comes back through those signals. While a request is being answered its id sits in
 * m_answering, which takes the handlers off that row's buttons.
 */
#include "screens/chat/contacts/contact_list_widget.h"

#include "l10n/contacts_texts.h"
#include "models/profile_friend_context.h"
#include "session/common_util.h"
#include "session/storage_provider.h"
#include "state/chat_store.h"
#include "state/friend_requests.h"
#include "theme/app_theme.h"
#include "utils/async/clock.h"
#include "utils/async/page_wait.h"
#include "utils/async/spawn_detached.h"
#include "utils/log.h"
#include "utils/paged_controller.h"
#include "widgets/animated_visibility.h"
#include "widgets/app_feedback.h"
#include "widgets/chat_list/chat_room_route.h"
#include "widgets/local_search_bar.h"
#include "widgets/member_list_item/member_list_item.h"
#include "widgets/member_list_item/member_row_list.h"
#include "widgets/member_list_item/paged_row_rules.h"
#include "widgets/progress_ring.h"
#include "widgets/svg_icon.h"
#include "widgets/theme_follower.h"

#include <QHBoxLayout>
#include <QLabel>
#include <QLineEdit>
#include <QLoggingCategory>
#include <QMouseEvent>
#include <QPushButton>
#include <QStackedWidget>
#include <QToolButton>
#include <QVBoxLayout>

namespace {

constexpr int kCardPaddingV = 6;
constexpr int kIconTextGap = 10;

const QString kContactListWidgetTag = QStringLiteral("[Contacts]");

// A footer row: a small spinner or a line of secondary text, centred.
QIcon chevronIcon(bool expanded, qreal ratio) {
    return QIcon(svgIconPixmap(expanded ? QStringLiteral(":/icons/expand_less.svg")
                                        : QStringLiteral(":/icons/expand_more.svg"),
                               20, AppTheme::current().scheme.onSurfaceVariant, ratio));
}

// Gives the spinner and the label back through the out parameters, both hidden; the rebuild
// methods decide which of them shows. The row is made without a parent, so the caller has to hand
// it to a list.
QWidget* footerRow(int height, int spinnerSize, ProgressRing** spinner, QLabel** text) {
    auto* footer = new QWidget;
    footer->setFixedHeight(height);
    auto* row = new QHBoxLayout(footer);
    row->setContentsMargins(0, 0, 0, 0);
    *spinner = new ProgressRing(spinnerSize, 2, footer);
    *text = new QLabel(footer);
    (*text)->setTextFormat(Qt::PlainText);
    // The paint lambda outlives this call, so it captures the label itself and not `text`, which
    // points at the caller's variable.
    QLabel* label = *text;
    const auto paint = [label] {
        QPalette palette = label->palette();
        palette.setColor(QPalette::WindowText, AppTheme::current().scheme.onSurfaceVariant);
        label->setPalette(palette);
    };
    paint();
    ThemeFollower::follow(label, QStringLiteral("footerText"), paint);
    row->addStretch(1);
    row->addWidget(*spinner);
    row->addWidget(*text);
    row->addStretch(1);
    (*spinner)->hide();
    (*text)->hide();
    return footer;
}

// The card's header: the whole row toggles the card.
class ClickableRow : public QWidget {
public:
    std::function<void()> onClick;
    explicit ClickableRow(QWidget* parent)
        : QWidget(parent) {
        setCursor(Qt::PointingHandCursor);
    }

protected:
    void mouseReleaseEvent(QMouseEvent* event) override {
        // Only a left-button release inside the row counts, so pressing and then sliding off it
        // cancels the click.
        if (event->button() == Qt::LeftButton && rect().contains(event->position().toPoint()) && onClick) {
            onClick();
        }
    }
};

} // namespace

ContactListWidget::Hooks ContactListWidget::defaultHooks() {
    Hooks hooks;
    hooks.push = [](const QString& location) { ChatRoomRoute::open(nullptr, location, false); };
    // 0 stands for no stored user; handleFriend() tests for it before it sends an answer.
    hooks.storedUserId = [] {
        const std::optional<PlayerinfoModel> user = StorageProvider::getPlayerInfo();
        return user ? user->id : qint64(0);
    };
    hooks.handleFriend = [](qint64 friendId, int status) {
        return FriendRequests::handleFriend(friendId, status);
    };
    // The showFeedback hook is not set here; the method of that name calls showAppFeedback() when
    // the hook is empty.
    return hooks;
}

// Both pointers may be null, in which case the matching half of the widget stays idle.
// m_pagerGuard watches the pager, and the paging methods test it because the raw m_pagedController
// would dangle once the pager is destroyed.
ContactListWidget::ContactListWidget(ChatStore* store, PagedController<PlayerinfoModel>* pagedController,
                                     Hooks hooks, QWidget* parent)
    : QWidget(parent)
    , m_store(store)
    , m_pagedController(pagedController)
    , m_pagerGuard(pagedController)
    , m_hooks(std::move(hooks))
    , m_searchTimer(Clock::instance().createTimer(this)) {
    const ThemeTokens& tokens = AppTheme::current();
    setObjectName(QStringLiteral("ContactListWidget"));
    m_searchTimer->setSingleShot(true);
    // Runs when typing has paused; onSearchKeywordChanged() restarts the timer at each change and
    // leaves the text in m_pendingSearch.
    connect(m_searchTimer, &ClockTimer::timeout, this, [this] { applySearch(m_pendingSearch); });

    auto* column = new QVBoxLayout(this);
    column->setContentsMargins(0, 0, 0, 0);
    column->setSpacing(0);

    LocalSearchBar::Callbacks callbacks;
    callbacks.onChanged = [this](const QString& text) { onSearchKeywordChanged(text); };
    callbacks.onSubmitted = [this](const QString& text) { onSearchSubmitted(text); };
    callbacks.onFocusChanged = [this](bool focus) { onSearchFocusChanged(focus); };
    m_search =
        new LocalSearchBar(ContactsTexts::searchFriendsHint(), QMargins(16, 4, 16, 2), callbacks, this);
    column->addWidget(m_search);

    // The "New Friends" card.
    m_card = new QWidget(this);
    m_card->setObjectName(QStringLiteral("friendRequestsCard"));
    auto* card = new QVBoxLayout(m_card);
    card->setContentsMargins(tokens.spacingMediumLarge, kCardPaddingV, tokens.spacingMediumLarge,
                             kCardPaddingV);
    card->setSpacing(0);
    auto* header = new ClickableRow(m_card);
    header->setObjectName(QStringLiteral("friendRequestsHeader"));
    header->onClick = [this] { setRequestsExpanded(!m_expanded); };
    m_header = header;
    m_header->setFixedHeight(48);
    auto* headerRow = new QHBoxLayout(m_header);
    headerRow->setContentsMargins(tokens.spacingSmall, 0, tokens.spacingSmall, 0);
    headerRow->setSpacing(kIconTextGap);
    auto* icon = new QLabel(m_header);
    icon->setFixedSize(32, 32);
    icon->setAlignment(Qt::AlignCenter);
    icon->setObjectName(QStringLiteral("friendRequestsIcon"));
    headerRow->addWidget(icon);
    auto* title = new QLabel(ContactsTexts::newFriends(), m_header);
    QFont bold = title->font();
    bold.setBold(true);
    title->setFont(bold);
    headerRow->addWidget(title, 1);
    m_badge = new QLabel(m_header);
    m_badge->setObjectName(QStringLiteral("friendRequestsBadge"));
    m_badge->setTextFormat(Qt::PlainText);
    m_badge->setFixedHeight(18);
    m_badge->setAlignment(Qt::AlignCenter);
    m_badge->hide();
    headerRow->addWidget(m_badge, 0, Qt::AlignVCenter);
    m_chevron = new QToolButton(m_header);
    m_chevron->setObjectName(QStringLiteral("friendRequestsChevron"));
    m_chevron->setAutoRaise(true);
    // Lets clicks fall through to the header row, which does the toggling; the button would
    // otherwise take them for itself.
    m_chevron->setAttribute(Qt::WA_TransparentForMouseEvents);
    m_chevron->setIconSize(QSize(20, 20));
    headerRow->addWidget(m_chevron);
    card->addWidget(m_header);

    m_panel = new QWidget(m_card);
    m_panel->setObjectName(QStringLiteral("friendRequestsPanel"));
    auto* panel = new QVBoxLayout(m_panel);
    panel->setContentsMargins(0, 0, 0, 0);
    m_panelPages = new QStackedWidget(m_panel);
    auto* spinnerPage = new QWidget;
    auto* spinnerColumn = new QVBoxLayout(spinnerPage);
    spinnerColumn->setContentsMargins(0, tokens.spacingExtraLarge, 0, tokens.spacingExtraLarge);
    m_panelSpinner = new ProgressRing(24, 2, spinnerPage);
    spinnerColumn->addWidget(m_panelSpinner, 0, Qt::AlignCenter);
    // The order of the pages matters: rebuildRequests() selects this spinner as index 0 and the
    // empty text added next as index 1.
    m_panelPages->addWidget(spinnerPage);
    m_noRequests = new QLabel(ContactsTexts::noFriendRequests());
    m_noRequests->setAlignment(Qt::AlignCenter);
    m_noRequests->setContentsMargins(0, tokens.spacingLarge, 0, tokens.spacingLarge);
    m_panelPages->addWidget(m_noRequests);
    m_requests = new MemberRowList(rowHeight, 56, m_panel);
    m_requests->setObjectName(QStringLiteral("friendRequestsList"));
    m_requests->setFooter(footerRow(40, 16, &m_requestsFooterSpinner, &m_requestsFooterText));
    m_requests->onScrolled = [this] { onRequestScroll(); };
    m_requests->onPullRefresh = [this] {
        if (m_store) {
            spawnDetached(this, m_store->friendRequestsPagedController().refresh(), kContactListWidgetTag);
        }
    };
    m_panelPages->addWidget(m_requests);
    panel->addWidget(m_panelPages);
    m_panel->hide();
    card->addWidget(m_panel);
    column->addWidget(m_card);

    // The friends list.
    m_pages = new QStackedWidget(this);
    auto* spinnerHolder = new QWidget;
    auto* spinnerBox = new QVBoxLayout(spinnerHolder);
    m_friendsSpinner = new ProgressRing(28, 3, spinnerHolder);
    m_friendsSpinner->setObjectName(QStringLiteral("friendsSpinner"));
    spinnerBox->addWidget(m_friendsSpinner, 0, Qt::AlignCenter);
    // This has to stay index 0 and m_empty index 1, since rebuildFriends() and
    // showsFriendsSpinner() go by these numbers.
    m_pages->addWidget(spinnerHolder);
    m_empty = new QWidget;
    m_empty->setObjectName(QStringLiteral("noFriends"));
    auto* emptyBox = new QVBoxLayout(m_empty);
    emptyBox->addStretch(1);
    auto* noFriends = new QLabel(ContactsTexts::noFriends(), m_empty);
    noFriends->setAlignment(Qt::AlignCenter);
    emptyBox->addWidget(noFriends);
    m_addFriend = new QPushButton(ContactsTexts::addFriend(), m_empty);
    m_addFriend->setObjectName(QStringLiteral("addFriendButton"));
    connect(m_addFriend, &QPushButton::clicked, this, [this] {
        if (m_hooks.push) {
            m_hooks.push(QStringLiteral("/chat/invite-friend"));
        }
    });
    emptyBox->addWidget(m_addFriend, 0, Qt::AlignHCenter);
    emptyBox->addStretch(1);
    m_pages->addWidget(m_empty);
    m_friends = new MemberRowList(rowHeight, 68, this);
    m_friends->setObjectName(QStringLiteral("friendsList"));
    m_friends->setFooter(footerRow(48, 20, &m_friendsFooterSpinner, &m_friendsFooterText));
    m_friends->onScrolled = [this] { onScroll(); };
    m_friends->onPullRefresh = [this] { spawnDetached(this, onRefresh(), kContactListWidgetTag); };
    m_pages->addWidget(m_friends);
    column->addWidget(m_pages, 1);

    if (m_pagedController) {
        // Starts from the pager's real state, so a load already running when the widget is built
        // is known to be running when the first change arrives.
        m_lastLoading = m_pagedController->isLoading();
        connect(m_pagedController, &PagedControllerBase::changed, this, [this] {
            onPagedControllerChanged();
            rebuild();
        });
    }
    if (m_store) {
        connect(m_store, &ChatStore::changed, this, &ContactListWidget::rebuild);
        connect(&m_store->friendRequestsPagedController(), &PagedControllerBase::changed, this,
                &ContactListWidget::rebuild);
    }
    // The card's colours and symbols are baked in; they follow the theme.
    const auto paint = [this, icon] {
        const ColorScheme& colors = AppTheme::current().scheme;
        icon->setStyleSheet(
            QStringLiteral("background: %1; border-radius: 16px;").arg(colors.primaryContainer.name()));
        icon->setPixmap(svgIconPixmap(QStringLiteral(":/icons/sparkle.svg"), 18, colors.onPrimaryContainer,
                                      devicePixelRatioF()));
        m_badge->setStyleSheet(QStringLiteral("QLabel { color: %1; background: %2; border-radius: 9px;"
                                              " padding: 1px 7px; font-size: 11px; font-weight: 600; }")
                                   .arg(colors.onError.name(), colors.error.name()));
        m_requests->setStyleSheet(QStringLiteral("#friendRequestsList { border-top: 1px solid %1; }")
                                      .arg(colors.outlineVariant.name()));
        // Reads m_expanded again, so that a theme change recolours the arrow without turning it.
        m_chevron->setIcon(chevronIcon(m_expanded, devicePixelRatioF()));
    };
    paint();
    ThemeFollower::follow(this, QStringLiteral("contactList"), paint);
    setRequestsExpanded(false);
    rebuild();
}

ContactListWidget::~ContactListWidget() = default;

// No value means the person is online and needs no offline text. A missing or invalid login time
// gives the "not logged in yet" text, so only a valid time reaches the formatter.
std::optional<QString> ContactListWidget::lastSeenText(const PlayerinfoModel& person) {
    if (person.isOnline) {
        return std::nullopt;
    }
    if (!person.lastLoginTime || !person.lastLoginTime->isValid()) {
        return ContactsTexts::notLoggedInYet();
    }
    return CommonUtil::formatChatListTime(*person.lastLoginTime);
}

int ContactListWidget::requestsPanelMaxHeight(int windowHeight) {
    // A desktop window has no on-screen keyboard covering it.
    return qBound(160, int(windowHeight * 0.3), 320);
}

void ContactListWidget::showEvent(QShowEvent* event) {
    QWidget::showEvent(event);
    // exchange() returns the old value while setting the flag, so hiding the widget and showing it
    // again does not queue the first loads a second time.
    if (std::exchange(m_firstShown, true)) {
        return;
    }
    // The first loads after the first frame.
    QPointer self(this);
    QMetaObject::invokeMethod(
        this,
        [self] {
            if (self && self->m_store) {
                self->m_store->ensureFriendsLoaded();
                self->m_store->ensureFriendRequestsLoaded();
            }
        },
        Qt::QueuedConnection);
}

void ContactListWidget::resizeEvent(QResizeEvent* event) {
    QWidget::resizeEvent(event);
    // The request panel's height limit depends on the window's height, so it has to be worked out
    // again after a resize.
    rebuildRequests();
}

// ---- building

void ContactListWidget::rebuild() {
    // The field follows the store's search text only when that text changes, not on every rebuild, so a
    // rebuild while the user types keeps what is typed.
    if (m_store && m_store->friendsSearchAccount() != m_shownSearch) {
        m_shownSearch = m_store->friendsSearchAccount();
        m_search->setText(m_shownSearch);
    }
    rebuildRequests();
    rebuildFriends();
}

void ContactListWidget::rebuildFriends() {
    if (!m_pagerGuard) {
        return;
    }
    const PagedController<PlayerinfoModel>& pager = *m_pagedController;
    const auto items = pager.items();
    if (items->empty()) {
        // An empty list alone does not mean there are no friends: while the pager is loading the
        // spinner shows, and only afterwards the empty page.
        m_pages->setCurrentIndex(pager.isLoading() ? 0 : 1);
        // The rows are cleared here, so the remembered list is dropped too; otherwise the same
        // list coming back would look already shown and leave the page blank.
        m_shownFriends.reset();
        m_friends->setRows(0, {});
        return;
    }
    m_pages->setCurrentWidget(m_friends);
    // Rebuilds also run for changes that have nothing to do with the friends, such as a new
    // request; the rows are then left alone.
    if (items != m_shownFriends) {
        m_shownFriends = items;
        // The row list is a child widget and is destroyed after this object's own members, so the
        // builder goes through a guard; a late call gets no row.
        QPointer self(this);
        m_friends->setRows(int(items->size()), [self](int index, QWidget* parent) -> QWidget* {
            return self ? self->buildContactTile(index, parent) : nullptr;
        });
    }
    // Footer: a spinner while more pages load, the count once there are no more.
    const bool more = pager.hasMore();
    // Only loading a further page shows the footer spinner; a refresh of the whole list does not.
    m_friendsFooterSpinner->setVisible(more && pager.isLoading() && !pager.isRefreshing());
    m_friendsFooterText->setVisible(!more);
    m_friendsFooterText->setText(ContactsTexts::friendsCount(int(items->size())));
}

void ContactListWidget::rebuildRequests() {
    if (!m_store) {
        return;
    }
    PagedController<PlayerinfoModel>& pager = m_store->friendRequestsPagedController();
    const int total = pager.total();
    m_badge->setVisible(total > 0);
    // A total of 3 reads "+3"; at 0 the badge is hidden and its text emptied.
    m_badge->setText(total > 0 ? QStringLiteral("+") + QString::number(total) : QString());
    const auto items = pager.items();
    if (items->empty()) {
        m_panelPages->setCurrentIndex(pager.isLoading() ? 0 : 1);
        m_shownRequests.reset();
        m_requests->setRows(0, {});
    } else {
        m_panelPages->setCurrentWidget(m_requests);
        // The tiles read m_answering to decide whether their buttons work, so a change in that set
        // needs new rows even when the list is the same.
        if (items != m_shownRequests || m_answering != m_shownAnswering) {
            m_shownRequests = items;
            m_shownAnswering = m_answering;
            QPointer self(this);
            m_requests->setRows(int(items->size()), [self](int index, QWidget* parent) -> QWidget* {
                return self ? self->buildFriendRequestTile(index, parent) : nullptr;
            });
        }
        m_requestsFooterSpinner->setVisible(pager.isLoading());
        m_requestsFooterText->setVisible(!pager.isLoading());
        m_requestsFooterText->setText(ContactsTexts::newFriendsCount(total));
        // Sized to its content, up to the panel's limit.
        // The top border takes a pixel of the box.
        const int limit = requestsPanelMaxHeight(window() ? window()->height() : height());
        // In a window 800 high the limit is 240: content of 112 gives a box of 113, while content
        // of 400 is cut to 240 and scrolls.
        const int boxHeight = qMin(limit, m_requests->contentHeight() + 1);
        m_requests->setFixedHeight(boxHeight);
        // The stack would otherwise ask for the height of its tallest page, so it is pinned to the
        // same height as the list.
        m_panelPages->setFixedHeight(boxHeight);
    }
    // The spinner and the empty text size the stack by their own hint, which also undoes a fixed
    // height left over from a longer list.
    if (m_panelPages->currentWidget() != m_requests) {
        m_panelPages->setFixedHeight(m_panelPages->currentWidget()->sizeHint().height());
    }
}

QWidget* ContactListWidget::buildContactTile(int index, QWidget* parent) {
    // Holding the list here keeps `person` valid while the tile is built. The tap handler runs
    // much later, so it captures a copy of the id instead of the reference.
    const auto items = m_shownFriends;
    if (!items || index >= int(items->size())) {
        return nullptr;
    }
    const PlayerinfoModel& person = (*items)[size_t(index)];
    const qint64 id = person.id;
    MemberListItem::Options options;
    options.compact = true;
    options.showOnlineStatus = true;
    options.offlineText = lastSeenText(person);
    options.onTap = [this, id] { navigateToUser(id); };
    options.onAvatarTap = options.onTap;
    return new MemberListItem(person, std::move(options), parent);
}

QWidget* ContactListWidget::buildFriendRequestTile(int index, QWidget* parent) {
    const auto items = m_shownRequests;
    if (!items || index >= int(items->size())) {
        return nullptr;
    }
    const PlayerinfoModel& person = (*items)[size_t(index)];
    const qint64 id = person.id;
    MemberListItem::Options options;
    options.compact = true;
    options.showRequestTime = true;
    options.onTap = [this, id] { navigateToUser(id); };
    options.onAvatarTap = options.onTap;
    // While an answer is under way both buttons stay in the row but get no handler, so the row
    // keeps its shape and a second click does nothing. handleFriend() checks the same set again.
    const bool busy = m_answering.contains(id);
    MemberListItemAction allow{ContactsTexts::allow(), {}, MemberListItemActionStyle::filled};
    MemberListItemAction reject{ContactsTexts::reject(), {}, MemberListItemActionStyle::outlined};
    if (!busy) {
        // Copies the whole person, because the reference points into a list that may have been
        // replaced by the time of the click.
        allow.onPressed = [this, person] {
            spawnDetached(this, handleFriend(person, FriendRequests::allow), kContactListWidgetTag);
        };
        reject.onPressed = [this, person] {
            spawnDetached(this, handleFriend(person, FriendRequests::reject), kContactListWidgetTag);
        };
    }
    options.actions = {allow, reject};
    return new MemberListItem(person, std::move(options), parent);
}

void ContactListWidget::setRequestsExpanded(bool expanded) {
    m_expanded = expanded;
    m_chevron->setIcon(chevronIcon(expanded, devicePixelRatioF()));
    // Fills and sizes the panel before it is shown, so that it opens with its present content and
    // height.
    rebuildRequests();
    setVisibleSized(m_panel, expanded, 200);
}

// isHidden() looks at the label's own flag and not at its parents, so the text is reported even
// when the widget is not on screen. A hidden badge gives an empty string.
QString ContactListWidget::requestsBadgeText() const {
    return m_badge->isHidden() ? QString() : m_badge->text();
}

QString ContactListWidget::friendsFooterText() const {
    return m_friendsFooterText->isHidden() ? QString() : m_friendsFooterText->text();
}

bool ContactListWidget::friendsFooterSpinning() const {
    return !m_friendsFooterSpinner->isHidden();
}

// Still gives the text while the card is collapsed, as only the label's own flag counts.
QString ContactListWidget::requestsFooterText() const {
    return m_requestsFooterText->isHidden() ? QString() : m_requestsFooterText->text();
}

bool ContactListWidget::showsFriendsSpinner() const {
    return m_pages->currentIndex() == 0;
}

bool ContactListWidget::showsNoFriends() const {
    return m_pages->currentWidget() == m_empty;
}

bool ContactListWidget::showsNoRequests() const {
    return m_panelPages->currentWidget() == m_noRequests;
}

bool ContactListWidget::showsRequestsSpinner() const {
    return m_panelPages->currentIndex() == 0;
}

// ---- paging

void ContactListWidget::onPagedControllerChanged() {
    // A page that has just arrived may leave the list too short to scroll. No scroll event would
    // then ask for the next page, so the check has to follow a load.
    PagedRowRules::afterLoadEnds(this, m_lastLoading, m_pagedController->isLoading(),
                                 [this] { maybeLoadNextIfNotScrollable(); });
}

void ContactListWidget::maybeLoadNextIfNotScrollable() {
    if (!m_pagerGuard || m_pagedController->isLoading() || !m_pagedController->hasMore()) {
        return;
    }
    // The scroll extent says something about the friends only while their list is the page on
    // screen; behind the spinner or the empty page it must not start a load.
    const bool attached = m_pages->currentWidget() == m_friends && m_friends->isVisible();
    // An extent above 0 means the user can scroll, and onScroll() takes over from there. The cap
    // ends the chain of loads, since each one that finishes leads back here through
    // onPagedControllerChanged().
    if (!attached || m_autoLoads >= maxAutoLoads || m_friends->maxExtent() > 0) {
        return;
    }
    ++m_autoLoads;
    spawnDetached(this, m_pagedController->loadNext(), kContactListWidgetTag);
}

void ContactListWidget::onScroll() {
    if (m_pagerGuard && m_pages->currentWidget() == m_friends) {
        loadNextNearEnd(*m_pagedController, m_friends, friendsLoadDistance);
    }
}

void ContactListWidget::onRequestScroll() {
    if (m_store && m_panelPages->currentWidget() == m_requests) {
        loadNextNearEnd(m_store->friendRequestsPagedController(), m_requests, requestsLoadDistance);
    }
}

void ContactListWidget::loadNextNearEnd(PagedController<PlayerinfoModel>& pager, MemberRowList* list,
                                        int distance) {
    // Scroll events keep coming near the end of the list; the isLoading() test stops each of them
    // from asking for the same page again.
    if (!pager.isLoading() && pager.hasMore() && PagedRowRules::nearEnd(*list, distance)) {
        spawnDetached(this, pager.loadNext(), kContactListWidgetTag);
    }
}

QCoro::Task<> ContactListWidget::onRefresh() {
    // A refresh starts the list over, so the count of automatic loads starts over as well; without
    // this a list that had used up its loads could stay too short to scroll.
    m_autoLoads = 0;
    if (!m_store) {
        co_return;
    }
    PageWait<> refreshing = whilePageLives(this, m_store->refreshContacts(true));
    co_await std::move(refreshing);
}

// ---- search

void ContactListWidget::onSearchKeywordChanged(const QString& text) {
    // Stopped before anything else, so that a search still waiting from an earlier keystroke
    // cannot fire after the field has been cleared.
    m_searchTimer->stop();
    const QString trimmed = text.trimmed();
    if (trimmed.isEmpty()) {
        // Clearing the field, or leaving only spaces in it, takes effect at once instead of
        // waiting for the timer.
        applySearch(QString());
        return;
    }
    m_pendingSearch = trimmed;
    // Each keystroke restarts the wait: typing "ab" and then "abc" within the delay searches only
    // for "abc".
    m_searchTimer->start(searchDebounceMs);
}

void ContactListWidget::onSearchSubmitted(const QString& text) {
    // The text is applied right away, so the waiting search would only repeat it or bring back an
    // older one.
    m_searchTimer->stop();
    applySearch(text.trimmed());
}

void ContactListWidget::onSearchFocusChanged(bool hasFocus) {
    // Focusing the field closes an open request card; losing the focus does not open it again.
    if (hasFocus && m_expanded) {
        setRequestsExpanded(false);
    }
}

void ContactListWidget::applySearch(const QString& text) {
    m_autoLoads = 0;
    if (m_store) {
        m_store->setFriendsSearchAccount(text);
    }
    // The old scroll position belongs to the previous results, so the list goes back to its start.
    m_friends->jumpToTop();
}

// ---- answers and navigation

void ContactListWidget::navigateToUser(qint64 id) {
    if (m_hooks.push) {
        m_hooks.push(ProfileFriendContext::contacts().buildLocation(id, true));
    }
}

// Blank text shows nothing. A hook, when set, receives the trimmed text and replaces the widget's
// own message.
void ContactListWidget::showFeedback(const QString& text) {
    if (text.trimmed().isEmpty()) {
        return;
    }
    if (m_hooks.showFeedback) {
        m_hooks.showFeedback(text.trimmed());
        return;
    }
    showAppFeedback(this, text);
}

// Takes the person by value, because the coroutine goes on after its caller has returned and a
// reference could be gone by then. The id stays in m_answering from the first rebuild to the last,
// so a second call for the same person returns at once.
QCoro::Task<> ContactListWidget::handleFriend(PlayerinfoModel person, int status) {
    const qint64 id = person.id;
    if (m_answering.contains(id)) {
        co_return;
    }
    QPointer self(this);
    m_answering.insert(id);
    // Has to follow the insert: the tiles built now find the id in the set and come without button
    // handlers.
    rebuildRequests();
    QString feedback;
    try {
        const qint64 ownId = m_hooks.storedUserId ? m_hooks.storedUserId() : 0;
        // Without a stored user or a hook nothing is sent, and the user is told they are not
        // logged in.
        if (ownId == 0 || !m_hooks.handleFriend) {
            feedback = ContactsTexts::notLoggedIn();
        } else {
            PageWait<ApiResponse<Json>> answering = whilePageLives(this, m_hooks.handleFriend(id, status));
            const ApiResponse<Json> response = co_await std::move(answering);
            // The widget may have been destroyed during the wait, so no member may be touched
            // before this test. The same holds after the three refreshes below.
            if (!self) {
                co_return;
            }
            // A successful response is not enough: the result itself must also be true, or the
            // answer is treated as refused.
            if (response.success && FriendRequests::resultIsTrue(response.result)) {
                if (m_store) {
                    // All three at once, then the feedback once all have finished.
                    PageWait<> requests =
                        whilePageLives(this, m_store->friendRequestsPagedController().refresh());
                    PageWait<> friends = whilePageLives(this, m_store->friendsPagedController().refresh());
                    PageWait<> rooms = whilePageLives(this, m_store->refreshChatRooms());
                    co_await std::move(requests);
                    co_await std::move(friends);
                    co_await std::move(rooms);
                    if (!self) {
                        co_return;
                    }
                }
                feedback = status == FriendRequests::allow ? ContactsTexts::accepted()
                                                           : ContactsTexts::rejected();
            } else {
                // The response's own message is preferred; if it is blank, such as two spaces, the
                // general failure text takes its place.
                feedback =
                    response.message.trimmed().isEmpty() ? ContactsTexts::actionFailed() : response.message;
            }
        }
    } catch (const std::exception& error) {
        qCDebug(logCategory()).noquote() << kContactListWidgetTag << "answering a friend request failed:" << error.what();
        // Ending the exception here lets the code below still run, which takes the id out of
        // m_answering.
        feedback = ContactsTexts::actionFailed();
    }
    // Tested once more because the catch block reaches this point without having checked whether
    // the widget is still there.
    if (!self) {
        co_return;
    }
    showFeedback(feedback);
    // Done after failures too, so that a request still in the list gets working buttons back and
    // can be answered again.
    m_answering.remove(id);
    rebuildRequests();
}
