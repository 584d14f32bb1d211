/*
 * Turns the store's friends and groups into two filtered lists of checkable rows and reports the
 * ticked ids through the confirmed signal. A build pass reads the store afresh, drops the excluded
 * id and whatever the tab's query does not match, and hands the rest to the list as rows. The
 * choices live apart from the rows, as two id lists, so searching or reloading does not lose them.
 * A click changes those id lists first and builds its tab again afterwards. Friends arrive in
 * pages, so selecting all of them is a coroutine, which touches members after a wait only once the
 * page is known to be alive.
 */
#include "screens/chat/message_forward_screen.h"

#include "l10n/app_localizations.h"
#include "l10n/message_actions_texts.h"
#include "screens/chat/widgets/forward_target_list.h"
#include "state/chat_store.h"
#include "theme/app_theme.h"
#include "utils/async/clock.h"
#include "utils/async/page_wait.h"
#include "utils/async/spawn_detached.h"
#include "utils/paged_controller.h"
#include "utils/shown_text.h"
#include "widgets/account/profile_picture.h"
#include "widgets/local_search_bar.h"
#include "widgets/page_header.h"
#include "widgets/progress_ring.h"

#include <QHBoxLayout>
#include <QLabel>
#include <QPushButton>
#include <QScrollBar>
#include <QStackedWidget>
#include <QTabBar>
#include <QToolButton>
#include <QVBoxLayout>

#include <algorithm>

namespace {

constexpr int kBarTopInset = 2;

const QString kMessageForwardScreenTag = QStringLiteral("[MessageForward]");

// Looked up on each call, so texts set during a build use the localizations current at that
// moment. The title, tab names and search hints are set once, in the constructor.
const AppLocalizations& l10n() {
    return AppLocalizations::current();
}

// The start of a name a row can show; searches read no further.
QString shownName(const QString& name) {
    return QStringView(name).left(ShownText::nameChars).toString();
}
} // namespace

// The store may be null: nothing is connected or requested then, and the friend tab stays as
// buildTab made it. The signal connections follow both buildTab calls because their handlers use
// the widgets of the two tabs.
MessageForwardScreen::MessageForwardScreen(ChatStore* store, std::optional<qint64> excludeFriendId,
                                           std::optional<qint64> excludeGroupId, QWidget* parent)
    : QWidget(parent)
    , m_store(store)
    , m_excludeFriendId(excludeFriendId)
    , m_excludeGroupId(excludeGroupId)
    , m_title(PageHeader::title(MessageActionsTexts::forwardTitle(l10n()), this))
    , m_done(new QPushButton(this))
    , m_back(PageHeader::backButton(this))
    , m_tabs(new QTabBar(this))
    , m_pages(new QStackedWidget(this)) {
    setObjectName(QStringLiteral("MessageForwardScreen"));
    const ColorScheme& colors = AppTheme::current().scheme;
    setAutoFillBackground(true);

    auto* column = new QVBoxLayout(this);
    column->setContentsMargins(0, 0, 0, 0);
    column->setSpacing(0);

    auto* header = PageHeader::row();
    // The page covers the conversation; the arrow is its visible way out besides Escape.
    header->addWidget(m_back);
    header->addSpacing(4);
    header->addWidget(m_title);
    header->addStretch(1);
    m_done->setObjectName(QStringLiteral("forwardDone"));
    m_done->setCursor(Qt::PointingHandCursor);
    // A tonal filled button.
    m_done->setStyleSheet(QStringLiteral("QPushButton { background: %1; color: %2; border: none; border-radius: 18px;"
                                         " padding: 8px 16px; font-size: 14px; font-weight: 600; }"
                                         " QPushButton:disabled { background: %3; color: %4; }")
                              .arg(colors.secondaryContainer.name(), colors.onSecondaryContainer.name(),
                                   colors.surfaceContainerHigh.name(), colors.outline.name()));
    connect(m_done, &QPushButton::clicked, this, [this] { confirm(); });
    header->addWidget(m_done);
    column->addLayout(header);

    m_tabs->setObjectName(QStringLiteral("forwardTabs"));
    m_tabs->setDrawBase(false);
    m_tabs->setExpanding(true);
    // The order of these two tabs must match both the Tab enum (friends 0, groups 1) and the order
    // of the buildTab calls below, since the tab index is passed unchanged to the page stack.
    m_tabs->addTab(MessageActionsTexts::forwardTabFriends(l10n()));
    m_tabs->addTab(MessageActionsTexts::forwardTabGroups(l10n()));
    m_tabs->setStyleSheet(
        QStringLiteral("QTabBar::tab { padding: 10px 14px; border: none; background: transparent;"
                       " color: %1; font-size: 15px; }"
                       " QTabBar::tab:selected { color: %2; border-bottom: 2px solid %2; }")
            .arg(colors.onSurfaceVariant.name(), colors.primary.name()));
    column->addWidget(m_tabs);
    column->addWidget(m_pages, 1);

    m_friendPage = buildTab(friendsTab);
    m_groupPage = buildTab(groupsTab);
    connect(m_tabs, &QTabBar::currentChanged, m_pages, &QStackedWidget::setCurrentIndex);

    connect(m_friendPage.list, &ForwardTargetList::rowClicked, this, [this](int index) {
        // The index counts rows of the filtered list, not the store's friends, so the id is taken
        // from the row itself. With a query that leaves only the fifth friend, index 0 gives that
        // friend's id.
        const auto& rows = m_friendPage.list->rows();
        if (index >= 0 && index < int(rows.size())) {
            toggleFriend(rows[std::size_t(index)].id);
        }
    });
    connect(m_groupPage.list, &ForwardTargetList::rowClicked, this, [this](int index) {
        const auto& rows = m_groupPage.list->rows();
        if (index >= 0 && index < int(rows.size())) {
            toggleGroup(rows[std::size_t(index)].id);
        }
    });
    connect(m_friendPage.list->verticalScrollBar(), &QScrollBar::valueChanged, this, [this] { onFriendScroll(); });
    // The select-all may have to wait for pages, so it runs detached with the page as its owner;
    // the group version below needs no load and is called directly.
    connect(m_friendPage.selectAll, &QPushButton::clicked, this,
            [this] { spawnDetached(this, toggleSelectAllFriends(), kMessageForwardScreenTag); });
    connect(m_groupPage.selectAll, &QPushButton::clicked, this, [this] { toggleSelectAllGroups(); });

    if (m_store) {
        // Both signals are connected before the friends are requested, so a change raised during
        // that request already reaches the page. A change in the paged list builds the friend tab
        // only.
        connect(m_store, &ChatStore::changed, this, [this] { rebuild(); });
        connect(&m_store->friendsPagedController(), &PagedControllerBase::changed, this, [this] { buildFriendTab(); });
        m_friendsRequested = true;
        m_store->ensureFriendsLoaded();
    }
    rebuild();
}

MessageForwardScreen::~MessageForwardScreen() = default;

// Makes the widgets of one tab and adds them to the page stack, without data. The hint, the
// spinner and the list share the space below the search field, each with stretch 1; the build
// methods decide which of them is visible.
MessageForwardScreen::TabPage MessageForwardScreen::buildTab(Tab tab) {
    const ThemeTokens& tokens = AppTheme::current();
    TabPage out;
    const ColorScheme& colors = AppTheme::current().scheme;
    out.widget = new QWidget(m_pages);
    auto* column = new QVBoxLayout(out.widget);
    column->setContentsMargins(0, tokens.spacingMedium, 0, 0);
    column->setSpacing(0);

    LocalSearchBar::Callbacks callbacks;
    // The handler ends in rebuild, which uses the search fields and lists of both tabs, so it must
    // not run before both TabPage members are filled. The query is stored trimmed, which makes a
    // search of blanks only count as no search.
    callbacks.onChanged = [this, tab](const QString& text) {
        (tab == friendsTab ? m_friendQuery : m_groupQuery) = text.trimmed();
        rebuild();
    };
    const QString hint = tab == friendsTab ? MessageActionsTexts::forwardSearchFriendsHint(l10n())
                                           : MessageActionsTexts::forwardSearchGroupsHint(l10n());
    out.search = new LocalSearchBar(hint, QMargins(12, 0, 12, 0), callbacks, out.widget);
    column->addWidget(out.search);

    out.bar = new QWidget(out.widget);
    auto* bar = new QHBoxLayout(out.bar);
    bar->setContentsMargins(tokens.spacingMediumLarge, kBarTopInset, tokens.spacingMediumLarge, 0);
    bar->addStretch(1);
    out.barSpinner = new ProgressRing(18, 2, out.bar);
    out.barSpinner->setColor(colors.primary);
    out.barSpinner->hide();
    bar->addWidget(out.barSpinner);
    out.selectAll = new QPushButton(out.bar);
    out.selectAll->setFlat(true);
    out.selectAll->setCursor(Qt::PointingHandCursor);
    out.selectAll->setStyleSheet(QStringLiteral("QPushButton { color: %1; border: none; padding: 6px 8px; }"
                                                " QPushButton:disabled { color: %2; }")
                                     .arg(colors.primary.name(), colors.outline.name()));
    bar->addWidget(out.selectAll);
    column->addWidget(out.bar);

    out.hint = new QLabel(out.widget);
    out.hint->setTextFormat(Qt::PlainText);
    out.hint->setAlignment(Qt::AlignCenter);
    out.hint->setStyleSheet(QStringLiteral("color: %1; font-size: 14px;").arg(colors.onSurfaceVariant.name()));
    column->addWidget(out.hint, 1);

    out.spinner = new ProgressRing(28, 2.5, out.widget);
    out.spinner->setColor(colors.primary);
    column->addWidget(out.spinner, 1, Qt::AlignCenter);

    out.list = new ForwardTargetList(out.widget);
    column->addWidget(out.list, 1);
    m_pages->addWidget(out.widget);
    return out;
}

void MessageForwardScreen::showEvent(QShowEvent* event) {
    QWidget::showEvent(event);
    if (!m_roomsRequested && m_store) {
        // Set before the call is queued, so hiding and showing the page again does not queue a
        // second load.
        m_roomsRequested = true;
        // After the first frame, so the page shows before the rooms load.
        QPointer self(this);
        QMetaObject::invokeMethod(
            this,
            [self] {
                // Checked when the queued call runs, not when it is queued: by then the store may
                // be gone or the rooms may have been loaded by someone else.
                if (self && self->m_store && !self->m_store->hasLoadedChatRooms()) {
                    spawnDetached(self, self->m_store->refreshChatRooms(), kMessageForwardScreenTag);
                }
            },
            Qt::QueuedConnection);
    }
}

// ---- What is listed

QString MessageForwardScreen::friendName(const PlayerinfoModel& friendModel) {
    // A nickname made only of blanks counts as missing, and the account is shown in its place.
    // Otherwise the nickname is used as it stands, untrimmed.
    return friendModel.nickName.trimmed().isEmpty() ? friendModel.account : friendModel.nickName;
}

bool MessageForwardScreen::matchesFriend(const PlayerinfoModel& friendModel) const {
    // Case is ignored by lowering both sides. Nickname and account are both searched, so a friend
    // can match by an account that the row does not show.
    const QString query = m_friendQuery.toLower();
    // Only the shown start of a long name is searched.
    return shownName(friendModel.nickName).toLower().contains(query) ||
           shownName(friendModel.account).toLower().contains(query);
}

// Covers only the friends loaded so far; pages still to come are not searched. The result keeps
// the order of the store's list.
std::vector<PlayerinfoModel> MessageForwardScreen::filterFriends() const {
    std::vector<PlayerinfoModel> out;
    if (!m_store) {
        return out;
    }
    for (const PlayerinfoModel& friendModel : *m_store->friendsPagedController().items()) {
        if (m_excludeFriendId && friendModel.id == *m_excludeFriendId) {
            continue;
        }
        if (!m_friendQuery.isEmpty() && !matchesFriend(friendModel)) {
            continue;
        }
        out.push_back(friendModel);
    }
    return out;
}

std::vector<MessageForwardScreen::GroupEntry> MessageForwardScreen::groupsFromStore() const {
    std::vector<GroupEntry> out;
    if (!m_store) {
        return out;
    }
    // Room ids are text, so the excluded id is converted once and compared as text.
    const QString excluded = m_excludeGroupId ? QString::number(*m_excludeGroupId) : QString();
    for (const ChatRoom& room : m_store->chatRooms()) {
        if (room.type != ChatType::group || (m_excludeGroupId && room.id == excluded)) {
            continue;
        }
        bool ok = false;
        const qint64 id = room.id.toLongLong(&ok);
        // Room "42" becomes id 42, while a room whose id is not a number gets 0. Such a room is
        // still listed, but id 0 cannot be chosen: toggleGroup and the select-all both demand an
        // id above 0.
        out.push_back(GroupEntry{ok ? id : 0, room});
    }
    return out;
}

bool MessageForwardScreen::matchesGroup(const GroupEntry& group) const {
    return shownName(group.room.name).toLower().contains(m_groupQuery.toLower());
}

std::vector<MessageForwardScreen::GroupEntry> MessageForwardScreen::filterGroups() const {
    std::vector<GroupEntry> out;
    for (const GroupEntry& group : groupsFromStore()) {
        if (m_groupQuery.isEmpty() || matchesGroup(group)) {
            out.push_back(group);
        }
    }
    return out;
}

bool MessageForwardScreen::areAllFriendsSelected(const std::vector<PlayerinfoModel>& friends) const {
    // all_of is true for an empty range, so without this check an empty tab would count as fully
    // selected.
    if (friends.empty()) {
        return false;
    }
    return std::all_of(friends.begin(), friends.end(),
                       [this](const PlayerinfoModel& f) { return m_chosenFriends.contains(f.id); });
}

bool MessageForwardScreen::areAllGroupsSelected(const std::vector<GroupEntry>& groups) const {
    if (groups.empty()) {
        return false;
    }
    return std::all_of(groups.begin(), groups.end(),
                       [this](const GroupEntry& g) { return g.id > 0 && m_chosenGroups.contains(g.id); });
}

// ---- Building the tabs

void MessageForwardScreen::rebuild() {
    m_friendPage.search->setText(m_friendQuery);
    m_groupPage.search->setText(m_groupQuery);
    buildFriendTab();
    buildGroupTab();
    updateDone();
}

void MessageForwardScreen::updateDone() {
    // Counts the stored ids, not the visible rows: 2 friends and 1 group give 3, even when a query
    // hides all three.
    const int count = int(m_chosenFriends.size() + m_chosenGroups.size());
    m_done->setText(MessageActionsTexts::forwardDone(l10n(), count));
    m_done->setEnabled(count >= 1);
}

void MessageForwardScreen::buildFriendTab() {
    TabPage& p = m_friendPage;
    if (!m_store) {
        return;
    }
    const PagedController<PlayerinfoModel>& source = m_store->friendsPagedController();
    // The spinner replaces the list only for a load with nothing to show yet; a reload over
    // existing items leaves the rows in place.
    const bool loadingEmpty = source.isLoading() && source.items()->empty();
    const std::vector<PlayerinfoModel> friends = loadingEmpty ? std::vector<PlayerinfoModel>() : filterFriends();
    QString hint;
    if (!loadingEmpty && friends.empty()) {
        // "No matches" needs both loaded friends and a query. If the only loaded friend is the
        // excluded one and no query is set, the text is "no friends".
        hint = !source.items()->empty() && !m_friendQuery.isEmpty() ? MessageActionsTexts::forwardNoMatches(l10n())
                                                                     : MessageActionsTexts::forwardNoFriends(l10n());
    }
    p.spinner->setVisible(loadingEmpty);
    p.hint->setText(hint);
    p.hint->setVisible(!hint.isEmpty());
    const bool listed = !loadingEmpty && !friends.empty();
    p.bar->setVisible(listed);
    p.list->setVisible(listed);
    // The ring takes the button's place while the remaining pages load for a select-all, which
    // also keeps the user from starting a second one.
    p.barSpinner->setVisible(m_selectingAllFriends);
    p.selectAll->setVisible(!m_selectingAllFriends);
    p.selectAll->setEnabled(!m_selectingAllFriends);
    p.selectAll->setText(areAllFriendsSelected(friends) ? MessageActionsTexts::forwardDeselectAll(l10n())
                                                        : MessageActionsTexts::forwardSelectAll(l10n()));
    std::vector<ForwardTargetList::Row> rows;
    rows.reserve(friends.size());
    for (const PlayerinfoModel& f : friends) {
        rows.push_back({f.id, friendName(f), f.avatarUrl(), ProfilePictureWidget::personIcon.toString(),
                        m_chosenFriends.contains(f.id)});
    }
    ForwardTargetList::Footer footer = ForwardTargetList::Footer::none;
    // A footer announces more pages, and scrolling loads them only without a query, so a searched
    // list gets none.
    if (m_friendQuery.isEmpty() && source.hasMore()) {
        footer = source.isLoadingMore() ? ForwardTargetList::Footer::spinner : ForwardTargetList::Footer::blank;
    }
    p.list->setRows(std::move(rows), footer);
    // Called here so that a friend toggle needs nothing further. buildGroupTab does not do this,
    // so its callers update the button themselves.
    updateDone();
}

void MessageForwardScreen::buildGroupTab() {
    TabPage& p = m_groupPage;
    const std::vector<GroupEntry> all = groupsFromStore();
    // Tested on the unfiltered rooms, so a query without matches during a refresh shows the hint
    // and not the spinner.
    const bool loadingEmpty = m_store && m_store->isRefreshingChatRooms() && all.empty();
    const std::vector<GroupEntry> groups = filterGroups();
    QString hint;
    if (!loadingEmpty && groups.empty()) {
        hint = !all.empty() && !m_groupQuery.isEmpty() ? MessageActionsTexts::forwardNoMatches(l10n())
                                                       : MessageActionsTexts::forwardNoGroups(l10n());
    }
    p.spinner->setVisible(loadingEmpty);
    p.hint->setText(hint);
    p.hint->setVisible(!hint.isEmpty());
    const bool listed = !loadingEmpty && !groups.empty();
    p.bar->setVisible(listed);
    p.list->setVisible(listed);
    p.barSpinner->hide();
    p.selectAll->setText(areAllGroupsSelected(groups) ? MessageActionsTexts::forwardDeselectAll(l10n())
                                                      : MessageActionsTexts::forwardSelectAll(l10n()));
    std::vector<ForwardTargetList::Row> rows;
    rows.reserve(groups.size());
    for (const GroupEntry& g : groups) {
        const QString avatar = g.room.avatar.value_or(QString());
        // A blank avatar is passed as no avatar at all, leaving the row with the group icon as its
        // other picture source.
        rows.push_back({g.id, g.room.name, avatar.trimmed().isEmpty() ? std::nullopt : std::optional<QString>(avatar),
                        ProfilePictureWidget::groupIcon.toString(), g.id > 0 && m_chosenGroups.contains(g.id)});
    }
    p.list->setRows(std::move(rows), ForwardTargetList::Footer::none);
}

QString MessageForwardScreen::emptyHint(Tab tab) const {
    const TabPage& p = page(tab);
    // isHidden tells whether the label itself was hidden, whereas isVisible would also be false on
    // the tab in the background or before the page is shown.
    return p.hint->isHidden() ? QString() : p.hint->text();
}

bool MessageForwardScreen::showsSpinner(Tab tab) const {
    return !page(tab).spinner->isHidden();
}

// ---- Choices

void MessageForwardScreen::toggleFriend(qint64 id) {
    // removeOne returns false when the id was not in the list, which makes it test and removal in
    // one. With [3, 7] chosen, toggling 7 leaves [3]; toggling it again appends it, giving [3, 7].
    if (!m_chosenFriends.removeOne(id)) {
        m_chosenFriends.append(id);
    }
    buildFriendTab();
}

void MessageForwardScreen::toggleGroup(qint64 id) {
    if (id <= 0) {
        return;
    }
    if (!m_chosenGroups.removeOne(id)) {
        m_chosenGroups.append(id);
    }
    buildGroupTab();
    updateDone();
}

void MessageForwardScreen::toggleSelectAllGroups() {
    const std::vector<GroupEntry> groups = filterGroups();
    if (groups.empty()) {
        return;
    }
    if (areAllGroupsSelected(groups)) {
        // Without a query the whole choice is cleared, including ids that the store no longer
        // lists. With a query only the matching groups are removed: choices 1, 2, 3 with 2 and 3
        // matching leave 1.
        if (m_groupQuery.isEmpty()) {
            m_chosenGroups.clear();
        } else {
            for (const GroupEntry& g : groups) {
                m_chosenGroups.removeOne(g.id);
            }
        }
    } else {
        for (const GroupEntry& g : groups) {
            // Groups chosen earlier are skipped, so no id enters the list twice and the count on
            // the button stays right.
            if (g.id > 0 && !m_chosenGroups.contains(g.id)) {
                m_chosenGroups.append(g.id);
            }
        }
    }
    buildGroupTab();
    updateDone();
}

// Deselecting finishes at once, and so does selecting under a query, which takes only the loaded
// matches. Selecting without a query first loads the remaining pages.
QCoro::Task<> MessageForwardScreen::toggleSelectAllFriends() {
    std::vector<PlayerinfoModel> targets = filterFriends();
    if (targets.empty() || m_selectingAllFriends) {
        co_return;
    }
    if (areAllFriendsSelected(targets)) {
        if (m_friendQuery.isEmpty()) {
            m_chosenFriends.clear();
        } else {
            for (const PlayerinfoModel& f : targets) {
                m_chosenFriends.removeOne(f.id);
            }
        }
        buildFriendTab();
        co_return;
    }
    // The page can be closed during the wait below, so this guarded pointer must be tested before
    // any member is used again.
    QPointer self(this);
    if (m_friendQuery.isEmpty()) {
        m_selectingAllFriends = true;
        buildFriendTab();
        PageWait<bool> loading = whilePageLives(this, ensureAllFriendsLoaded());
        const bool loaded = co_await std::move(loading);
        if (!self) {
            co_return;
        }
        // Reset before the result is examined, so a failed load also brings the button back. In
        // that case nothing is added to the choice.
        m_selectingAllFriends = false;
        if (!loaded) {
            buildFriendTab();
            co_return;
        }
        // The targets taken before the wait lack the friends that have just been loaded, so they
        // are collected again.
        targets = filterFriends();
    }
    for (const PlayerinfoModel& f : targets) {
        if (!m_chosenFriends.contains(f.id)) {
            m_chosenFriends.append(f.id);
        }
    }
    buildFriendTab();
}

// Loads page after page until the store announces no more. The loop condition tests the page and
// the store first, which covers the return from the sleep as well.
QCoro::Task<bool> MessageForwardScreen::ensureAllFriendsLoaded() {
    QPointer self(this);
    while (self && self->m_store && m_store->friendsPagedController().hasMore()) {
        PagedController<PlayerinfoModel>& friends = m_store->friendsPagedController();
        // A load may already be running, started by scrolling for instance. It is waited out in
        // steps of pollMs instead of starting another beside it.
        if (friends.isLoading() || friends.isLoadingMore()) {
            PageWait<> waiting = whilePageLives(this, Clock::instance().sleep(pollMs));
            co_await std::move(waiting);
            continue;
        }
        // The count before the load is the only sign of progress: 40 items before and 40 after,
        // with more still announced, ends the loop with false, while 60 after lets it go on.
        const std::size_t before = friends.items()->size();
        PageWait<> loading = whilePageLives(this, friends.loadNext());
        co_await std::move(loading);
        if (!self || !m_store) {
            co_return false;
        }
        // A failed page keeps "more" and adds nothing: asking again would poll for ever.
        if (m_store->friendsPagedController().items()->size() == before &&
            m_store->friendsPagedController().hasMore()) {
            co_return false;
        }
    }
    co_return bool(self);
}

void MessageForwardScreen::onFriendScroll() {
    if (!m_store || !m_friendQuery.isEmpty()) {
        return;
    }
    const QScrollBar* bar = m_friendPage.list->verticalScrollBar();
    PagedController<PlayerinfoModel>& friends = m_store->friendsPagedController();
    // The distance is measured from the current position to the end of the range: with a maximum
    // of 1000, position 800 leaves 200 and loads the next page, while 799 does not. The loading
    // checks keep the many scroll signals from starting overlapping loads.
    if (bar->maximum() - bar->value() <= loadMoreDistance && !friends.isLoading() && !friends.isLoadingMore() &&
        friends.hasMore()) {
        spawnDetached(this, friends.loadNext(), kMessageForwardScreenTag);
    }
}

void MessageForwardScreen::confirm() {
    if (m_chosenFriends.isEmpty() && m_chosenGroups.isEmpty()) {
        return;
    }
    // Sends copies of both id lists in the order of choosing. The page neither closes nor clears
    // its choice here, so another click would send the same selection again.
    Q_EMIT confirmed(MessageForwardSelection{m_chosenFriends, m_chosenGroups});
}
