/*
 * Presents live rooms in category tabs, with paging in each grid and a search on the all-rooms
 * tab. LivePlazaScreen starts with two fixed tabs, adds the received categories and builds a page
 * when its tab is first opened, keeping it in m_built under the category id. AllRoomsTab turns
 * typing into a separate grid per keyword, stacked with the unfiltered one. In LiveRoomGrid,
 * refresh() starts over at page 1 and raises m_generation, by which load() recognises answers that
 * are out of date. Navigation goes through the push hook, and a grid reloads when the push it
 * started completes.
 */
#include "screens/live/live_plaza_screen.h"

#include "live/live_api.h"
#include "paths/app_routes.h"
#include "screens/live/live_room_grid_view.h"
#include "session/storage_provider.h"
#include "theme/app_theme.h"
#include "ui_platform/router/router.h"
#include "utils/async/clock.h"
#include "utils/async/page_wait.h"
#include "utils/async/spawn_detached.h"
#include "utils/error_text.h"
#include "utils/log.h"
#include "widgets/local_search_bar.h"
#include "widgets/plain_text.h"
#include "widgets/svg_icon.h"
#include "widgets/theme_follower.h"

#include <QHBoxLayout>
#include <QPointer>
#include <QStackedWidget>
#include <QTabBar>
#include <QToolButton>
#include <QVBoxLayout>

namespace {

const QString kLivePlazaTag = QStringLiteral("[LivePlaza]");
const QString kPlazaTrophyIcon = QStringLiteral(":/icons/live_trophy.svg");
const QString kPlazaSearchHint = QStringLiteral("搜索直播间、主播昵称或房间号");
const QString kPlazaLeaderboard = QStringLiteral("/live/leaderboard");
const QString kPlazaHostPage = QStringLiteral("/live/host");

// The ids 0 and -1 stand for the fixed tabs and are not sent as a category when rooms are loaded.
// plazaCategories() accepts only received ids above 0, so neither can be taken twice.
constexpr qint64 kAllRooms = 0;
constexpr qint64 kFollowed = -1;
constexpr int kPlazaIconSize = 24;

QList<LiveCategory> fixedCategories() {
    return {LiveCategory{kAllRooms, QStringLiteral("全部")}, LiveCategory{kFollowed, QStringLiteral("关注")}};
}

// Turns a blank keyword into none and trims the rest: "  cat " becomes "cat", "   " becomes empty.
// The grid can then tell a search from a category by the optional alone.
std::optional<QString> givenKeyword(std::optional<QString> keyword) {
    if (!keyword || keyword->trimmed().isEmpty()) {
        return std::nullopt;
    }
    return keyword->trimmed();
}

QCoro::Task<> pushOnRouter(QString location) {
    Router* router = AppRoutes::router();
    if (!router) {
        logDebug(kLivePlazaTag, QStringLiteral("no router for ") + location);
        // Ends normally when there is no router, so a caller that waits for the push, such as
        // LiveRoomGrid::open(), carries on as if it had completed.
        co_return;
    }
    PageWait<QVariant> pushing = whilePageLives(router, router->push(location));
    (void)co_await std::move(pushing);
}

} // namespace

LivePlazaHooks LivePlazaHooks::defaults() {
    return LivePlazaHooks{&pushOnRouter};
}

// ---- LiveRoomGrid

LiveRoomGrid::LiveRoomGrid(qint64 categoryId, std::optional<QString> keyword, LivePlazaHooks hooks,
                           QWidget* parent)
    : QWidget(parent)
    , m_categoryId(categoryId)
    , m_keyword(givenKeyword(std::move(keyword)))
    , m_hooks(std::move(hooks))
    , m_view(new LiveRoomGridView(this)) {
    // Keyword "cat" gives "search_cat" and category 5 gives "category_5". The keyword decides
    // first because a search grid carries the all-rooms id as well.
    setObjectName(m_keyword ? QStringLiteral("search_") + *m_keyword
                            : QStringLiteral("category_") + QString::number(categoryId));
    auto* column = new QVBoxLayout(this);
    column->setContentsMargins(0, 0, 0, 0);
    column->addWidget(m_view);
    connect(m_view, &LiveRoomGridView::refreshRequested, this, [this] { onPull(); });
    // The signal may come while a page is on its way or after the last one; load() returns at once
    // in both cases.
    connect(m_view, &LiveRoomGridView::nearEnd, this, [this] { spawnDetached(this, load(), kLivePlazaTag); });
    connect(m_view, &LiveRoomGridView::roomTapped, this,
            [this](const LiveRoomCard& card) { spawnDetached(this, open(card), kLivePlazaTag); });
    showStatus();
    // Loading starts with construction, not with the first show, so building a grid already costs
    // a request.
    spawnDetached(this, refresh(), kLivePlazaTag);
}

LiveRoomGrid::~LiveRoomGrid() = default;

QString LiveRoomGrid::emptyText(qint64 categoryId, const std::optional<QString>& keyword) {
    // Has to come before the category tests: a search grid uses kAllRooms, and a search without
    // hits would otherwise claim that there are no rooms at all.
    if (givenKeyword(keyword)) {
        return QStringLiteral("没有找到相关直播间");
    }
    if (categoryId == kFollowed) {
        return QStringLiteral("还没有关注的主播");
    }
    if (categoryId == kAllRooms) {
        return QStringLiteral("暂时还没有直播间");
    }
    return QStringLiteral("该分类下暂时还没有直播间");
}

bool LiveRoomGrid::bannersShown() const {
    return m_categoryId != kFollowed && !m_keyword;
}

// Hands the view the whole state at once. It has to be called after a change to m_loading, m_error
// or m_hasMore, or the view keeps showing the old one.
void LiveRoomGrid::showStatus() {
    LiveRoomGridView::Status status;
    status.loading = m_loading;
    status.error = m_error;
    status.hasMore = m_hasMore;
    status.emptyText = emptyText(m_categoryId, m_keyword);
    m_view->setStatus(status);
}

void LiveRoomGrid::onPull() {
    m_view->setRefreshing(true);
    spawnDetached(this, pulled(), kLivePlazaTag);
}

QCoro::Task<> LiveRoomGrid::pulled() {
    QPointer<LiveRoomGrid> self(this);
    PageWait<> refreshing = whilePageLives(this, refresh());
    co_await std::move(refreshing);
    if (self) {
        // Reached after a failed load as well, since load() turns exceptions into m_error. The
        // pull indicator therefore does not stay on after an error.
        m_view->setRefreshing(false);
    }
}

QCoro::Task<> LiveRoomGrid::refresh() {
    m_page = 1;
    m_hasMore = true;
    // A load still running belongs to the rooms before this refresh: its page is dropped when it comes.
    ++m_generation;
    // Lets the new load past the guard in load() while an older one may still be waiting. The
    // raised generation keeps that older one from clearing the flag later.
    m_loading = false;
    // Started alongside and not waited for, so slow banners do not hold up the end of a pull.
    spawnDetached(this, loadBanners(), kLivePlazaTag);
    // The rooms on display are not cleared here. load(true) replaces them once page 1 has arrived,
    // so they remain if the request fails.
    PageWait<> loading = whilePageLives(this, load(true));
    co_await std::move(loading);
}

QCoro::Task<> LiveRoomGrid::load(bool reset) {
    if (m_loading || (!m_hasMore && !reset)) {
        co_return;
    }
    m_loading = true;
    m_error.clear();
    showStatus();
    // Both values are noted before the wait, since a refresh can change the members in the
    // meantime.
    const quint64 generation = m_generation;
    const qint64 page = m_page;
    QPointer<LiveRoomGrid> self(this);
    std::optional<LivePage<LiveRoomCard>> received;
    QString failure;
    try {
        // Category 5 is sent as 5. The two fixed ids send no category, and -1 sets the followed
        // flag instead.
        PageWait<LivePage<LiveRoomCard>> asking =
            whilePageLives(
                this, LiveApi::rooms(m_categoryId > 0 ? std::optional<qint64>(m_categoryId) : std::nullopt,
                           m_categoryId == kFollowed, m_keyword.value_or(QString()), page));
        received = co_await std::move(asking);
    } catch (...) {
        failure = shownFailureText(std::current_exception());
    }
    // If a refresh raises the generation from 4 to 5 during the wait, this answer still holds 4
    // and leaves. It does so before touching m_loading, which by then belongs to the newer load.
    if (!self || generation != m_generation) {
        co_return;
    }
    if (received) {
        if (reset) {
            // The rooms and their ids must be cleared together; ids left behind would make the
            // refreshed rooms look like duplicates.
            m_rooms.clear();
            m_roomIds.clear();
            m_view->clearRooms();
        }
        QList<LiveRoomCard> fresh;
        // Rooms can move between pages while the list is being read. If page 1 held rooms 1, 2, 3
        // and page 2 brings 3, 4, only 4 is added. A room repeated within one page is caught too.
        for (const LiveRoomCard& card : received->items) {
            if (!m_roomIds.contains(card.roomId)) {
                m_roomIds.insert(card.roomId);
                fresh.append(card);
            }
        }
        m_rooms += fresh;
        m_hasMore = received->hasMore;
        // Moves on only after a success, so a failed page is asked for again under the same
        // number.
        m_page = page + 1;
        m_view->appendRooms(fresh);
    } else {
        // The rooms already loaded stay, and the view gets the error through showStatus().
        m_error = failure;
        logDebug(kLivePlazaTag, QStringLiteral("rooms page %1 failed: %2").arg(page).arg(failure));
    }
    m_loading = false;
    showStatus();
}

QCoro::Task<> LiveRoomGrid::loadBanners() {
    if (!bannersShown()) {
        co_return;
    }
    QPointer<LiveRoomGrid> self(this);
    QList<LiveBanner> banners;
    try {
        // Unlike the rooms request, this one passes the id as it is, so the all-rooms tab asks
        // with 0.
        PageWait<QList<LiveBanner>> asking = whilePageLives(this, LiveApi::banners(m_categoryId));
        banners = co_await std::move(asking);
    } catch (...) {
        // The banners shown stay.
        logDebug(kLivePlazaTag,
                 QStringLiteral("banners failed: ") + shownFailureText(std::current_exception()));
        co_return;
    }
    if (!self) {
        co_return;
    }
    m_banners = banners;
    m_view->setBanners(m_banners);
}

// Takes the card by value: the signal's reference may be gone by the time the coroutine resumes.
QCoro::Task<> LiveRoomGrid::open(LiveRoomCard card) {
    std::optional<PlayerinfoModel> user;
    try {
        user = StorageProvider::getPlayerInfo();
    } catch (const std::exception& e) {
        // An unreadable stored user opens the room as a viewer, which any user may be.
        logDebug(kLivePlazaTag, QStringLiteral("stored user unreadable: ") + QString::fromUtf8(e.what()));
    }
    // The test for at least 1 keeps a stored user with id 0 from matching a host whose id is also
    // 0. Without a stored user the room opens for viewing.
    const bool ownRoom = user && user->id >= 1 && user->id == card.host.id;
    const QString location = ownRoom ? kPlazaHostPage : AppRoutes::liveRoom(card.roomId);
    QPointer<LiveRoomGrid> self(this);
    if (!m_hooks.push) {
        co_return;
    }
    PageWait<> pushing = whilePageLives(this, m_hooks.push(location));
    co_await std::move(pushing);
    if (!self) {
        co_return;
    }
    // Starts again at page 1, so rooms from later pages are gone until the user scrolls down to
    // them again.
    PageWait<> refreshing = whilePageLives(this, refresh());
    co_await std::move(refreshing);
}

// ---- AllRoomsTab

AllRoomsTab::AllRoomsTab(LivePlazaHooks hooks, QWidget* parent)
    : QWidget(parent)
    , m_hooks(std::move(hooks))
    , m_searchBar(nullptr)
    , m_layers(new QStackedWidget(this))
    , m_allRooms(nullptr)
    , m_debounce(Clock::instance().createTimer(this)) {
    setObjectName(QStringLiteral("category_all"));
    const ThemeTokens& tokens = AppTheme::current();
    LocalSearchBar::Callbacks callbacks;
    // Typing goes through the delay, while a submitted text is searched at once.
    callbacks.onChanged = [this](const QString& text) { onKeywordChanged(text); };
    callbacks.onSubmitted = [this](const QString& text) { submit(text); };
    m_searchBar = new LocalSearchBar(
        kPlazaSearchHint,
        QMargins(tokens.spacingLarge, tokens.spacingMedium, tokens.spacingLarge, tokens.spacingMedium),
        std::move(callbacks), this);
    m_searchBar->setObjectName(QStringLiteral("plazaSearch"));
    // Built once and kept for the life of the tab. Clearing the search returns to it without a new
    // request.
    m_allRooms = new LiveRoomGrid(kAllRooms, std::nullopt, m_hooks, m_layers);
    m_layers->addWidget(m_allRooms);

    auto* column = new QVBoxLayout(this);
    column->setContentsMargins(0, 0, 0, 0);
    column->setSpacing(0);
    column->addWidget(m_searchBar);
    column->addWidget(m_layers, 1);

    // Without this the timer would keep firing after the user has stopped typing.
    m_debounce->setSingleShot(true);
    connect(m_debounce, &ClockTimer::timeout, this, [this] { submit(m_typed); });
}

void AllRoomsTab::onKeywordChanged(const QString& text) {
    // The timeout carries no text, so the latest is kept here for it.
    m_typed = text;
    // Starts the delay afresh at each change: typing "c", "ca", "cat" quickly ends in one search
    // for "cat".
    m_debounce->stop();
    m_debounce->start(debounceMs);
}

void AllRoomsTab::submit(const QString& text) {
    // Pressing Enter within the delay would otherwise be followed by a second submit from the
    // timer.
    m_debounce->stop();
    const QString trimmed = text.trimmed();
    // Compared after trimming, so "cat" followed by "cat " keeps the present grid and its rooms.
    if (trimmed == m_keyword) {
        return;
    }
    m_keyword = trimmed;
    // Every keyword gets a grid of its own from page 1; the all-rooms grid stays as it was left.
    if (m_search) {
        m_layers->removeWidget(m_search);
        // Deleted at once, so an answer still on its way for the old keyword finds its QPointer
        // empty and is dropped.
        delete m_search;
        m_search = nullptr;
    }
    if (!m_keyword.isEmpty()) {
        m_search = new LiveRoomGrid(kAllRooms, m_keyword, m_hooks, m_layers);
        m_layers->addWidget(m_search);
        m_layers->setCurrentWidget(m_search);
    } else {
        m_layers->setCurrentWidget(m_allRooms);
    }
}

// ---- LivePlazaScreen

LivePlazaScreen::LivePlazaScreen(std::optional<LivePlazaHooks> hooks, QWidget* parent)
    : QWidget(parent)
    , m_hooks(hooks ? std::move(*hooks) : LivePlazaHooks::defaults())
    , m_categories(fixedCategories())
    , m_tabs(new QTabBar(this))
    , m_leaderboard(new QToolButton(this))
    , m_pages(new QStackedWidget(this)) {
    setObjectName(QStringLiteral("LivePlazaScreen"));
    const ThemeTokens& tokens = AppTheme::current();

    m_tabs->setObjectName(QStringLiteral("plazaTabs"));
    m_tabs->setDrawBase(false);
    m_tabs->setExpanding(false);
    // The names are never shortened, so tabs that do not fit have to be reached by scrolling.
    m_tabs->setUsesScrollButtons(true);
    m_tabs->setElideMode(Qt::ElideNone);
    m_leaderboard->setObjectName(QStringLiteral("plazaLeaderboard"));
    m_leaderboard->setAutoRaise(true);
    m_leaderboard->setCursor(Qt::PointingHandCursor);
    m_leaderboard->setToolTip(QStringLiteral("榜单"));
    m_leaderboard->setIconSize(QSize(kPlazaIconSize, kPlazaIconSize));
    connect(m_leaderboard, &QToolButton::clicked, this, [this] {
        if (m_hooks.push) {
            spawnDetached(this, m_hooks.push(kPlazaLeaderboard), kLivePlazaTag);
        }
    });

    auto* row = new QHBoxLayout;
    row->setContentsMargins(tokens.spacingMedium, tokens.spacingSmall, tokens.spacingMedium, 0);
    row->setSpacing(tokens.spacingSmall);
    row->addWidget(m_tabs, 1);
    row->addWidget(m_leaderboard);

    auto* column = new QVBoxLayout(this);
    column->setContentsMargins(0, 0, 0, 0);
    column->setSpacing(0);
    column->addLayout(row);
    column->addWidget(m_pages, 1);

    restyle();
    ThemeFollower::follow(this, QStringLiteral("livePlaza"), [this] { restyle(); });
    // Shows the two fixed tabs straight away, without waiting for the network. Connecting the tab
    // signal afterwards loses nothing, because rebuildTabs() opens the first page itself.
    rebuildTabs();
    connect(m_tabs, &QTabBar::currentChanged, this, [this](int index) { showTab(index); });
    spawnDetached(this, loadCategories(), kLivePlazaTag);
}

LivePlazaScreen::~LivePlazaScreen() = default;

void LivePlazaScreen::restyle() {
    const ColorScheme& colors = AppTheme::current().scheme;
    m_tabs->setStyleSheet(
        QStringLiteral("QTabBar::tab { padding: 10px 14px; border: none; background: transparent;"
                       " color: %1; font-size: 15px; }"
                       " QTabBar::tab:selected { color: %2; font-weight: 600; border-bottom: 2px solid %2; }")
            .arg(colors.onSurfaceVariant.name(), colors.onSurface.name()));
    // The icon is a pixmap painted in one colour and does not follow the theme by itself, so it is
    // drawn anew here along with the style sheet.
    m_leaderboard->setIcon(
        QIcon(svgIconPixmap(kPlazaTrophyIcon, kPlazaIconSize, colors.onSurface, devicePixelRatioF())));
}

QList<LiveCategory> LivePlazaScreen::plazaCategories(const QList<LiveCategory>& received) {
    QList<LiveCategory> list = fixedCategories();
    for (const LiveCategory& category : received) {
        // Of the received 0 "x", 3 " " and 5 "Music", only 5 is added after the fixed two.
        if (category.id > 0 && !category.name.trimmed().isEmpty()) {
            list.append(category);
        }
    }
    return list;
}

void LivePlazaScreen::applyCategories(const QList<LiveCategory>& received) {
    QList<LiveCategory> next = plazaCategories(received);
    // On the first load an equal size means that nothing usable was received, because the list
    // always begins with the fixed tabs. The open page is then left undisturbed.
    if (next.size() == m_categories.size()) {
        return;
    }
    m_categories = std::move(next);
    rebuildTabs();
}

QCoro::Task<> LivePlazaScreen::loadCategories() {
    QPointer<LivePlazaScreen> self(this);
    QList<LiveCategory> received;
    try {
        PageWait<QList<LiveCategory>> asking = whilePageLives(this, LiveApi::categories());
        received = co_await std::move(asking);
    } catch (...) {
        // The two fixed tabs stay.
        logDebug(kLivePlazaTag,
                 QStringLiteral("categories failed: ") + shownFailureText(std::current_exception()));
        co_return;
    }
    if (self) {
        applyCategories(received);
    }
}

void LivePlazaScreen::rebuildTabs() {
    // Pages of categories still listed keep their rooms and scroll positions; the others go.
    QSet<qint64> listed;
    for (const LiveCategory& category : m_categories) {
        listed.insert(category.id);
    }
    for (auto it = m_built.begin(); it != m_built.end();) {
        if (!listed.contains(it.key())) {
            m_pages->removeWidget(it.value());
            delete it.value();
            // erase() returns the next entry, so the loop must not step forward as well.
            it = m_built.erase(it);
        } else {
            ++it;
        }
    }
    // Removing and adding tabs changes the current index. Unblocked, those signals would reach
    // showTab() midway and build pages nobody opened.
    const QSignalBlocker quiet(m_tabs);
    while (m_tabs->count() > 0) {
        m_tabs->removeTab(m_tabs->count() - 1);
    }
    for (const LiveCategory& category : m_categories) {
        m_tabs->addTab(plainButtonText(category.name));
    }
    // A new set of tabs starts at the first.
    m_tabs->setCurrentIndex(0);
    // Called by hand because the blocker above silences currentChanged.
    showTab(0);
}

void LivePlazaScreen::showTab(int index) {
    // A tab bar without tabs reports the index -1.
    if (index < 0 || index >= m_categories.size()) {
        return;
    }
    const qint64 id = m_categories[index].id;
    // Null when the tab has not been opened yet. The page is then built below, which also starts
    // its first request; later visits find it with its rooms.
    QWidget* shown = m_built.value(id);
    if (!shown) {
        if (id == kAllRooms) {
            shown = new AllRoomsTab(m_hooks, m_pages);
        } else {
            shown = new LiveRoomGrid(id, std::nullopt, m_hooks, m_pages);
        }
        m_built.insert(id, shown);
        m_pages->addWidget(shown);
    }
    m_pages->setCurrentWidget(shown);
}

QWidget* LivePlazaScreen::page(qint64 categoryId) const {
    return m_built.value(categoryId);
}

AllRoomsTab* LivePlazaScreen::allRoomsTab() const {
    // Null until the first tab's page has been built.
    return qobject_cast<AllRoomsTab*>(m_built.value(kAllRooms));
}

LiveRoomGrid* LivePlazaScreen::grid(qint64 categoryId) const {
    // This id maps to an AllRoomsTab, not to a grid, so the cast below would give null. The result
    // is the unfiltered grid, even while a search is on display.
    if (categoryId == kAllRooms) {
        AllRoomsTab* all = allRoomsTab();
        return all ? all->allRoomsGrid() : nullptr;
    }
    return qobject_cast<LiveRoomGrid*>(m_built.value(categoryId));
}

bool LivePlazaScreen::showCategory(qint64 categoryId) {
    for (int i = 0; i < m_categories.size(); ++i) {
        if (m_categories[i].id == categoryId) {
            m_tabs->setCurrentIndex(i);
            // currentChanged is not emitted when the tab is already current, so the page is
            // brought up here in either case. A second call finds the page built and merely
            // selects it.
            showTab(i);
            return true;
        }
    }
    // Also the answer for a received category before loadCategories() has brought its tab.
    return false;
}
