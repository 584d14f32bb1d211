/*
 * Runs the search for users to add, with a PagedController as the source of truth for the rows. A
 * search, a pull or a scroll near the end asks the controller for a load, which calls back into
 * fetchInvitePlayersPage; its changed signal then leads to rebuild, which picks the visible page
 * and hands the rows to the list. The stored coordinates are read before a load, because the rows
 * work out their distance labels from them. Pages too short to scroll are followed by further
 * automatic loads, up to a limit that a new search or a refresh resets.
 */
#include "screens/profile/invite_friend_screen.h"

#include "l10n/profile_texts.h"
#include "models/playerinfo_model.h"
#include "models/profile_friend_context.h"
#include "paths/app_routes.h"
#include "screens/profile/profile_widgets.h"
#include "session/user_location_helper.h"
#include "state/profile_actions.h"
#include "theme/app_theme.h"
#include "ui_platform/router/router.h"
#include "utils/async/page_wait.h"
#include "utils/async/spawn_detached.h"
#include "utils/paged_controller.h"
#include "widgets/account/account_page_bar.h"
#include "widgets/app_feedback.h"
#include "widgets/member_list_item/member_list_item.h"
#include "widgets/member_list_item/member_row_list.h"
#include "widgets/member_list_item/paged_row_rules.h"
#include "widgets/progress_ring.h"
#include "widgets/svg_icon.h"

#include <QAction>
#include <QHBoxLayout>
#include <QLabel>
#include <QLineEdit>
#include <QPointer>
#include <QStackedWidget>
#include <QVBoxLayout>

namespace {

const QString kInviteFriendScreenTag = QStringLiteral("InviteFriend");
constexpr int kRowHeight = 72;

} // namespace

// The hooks let navigation and messages be replaced by the caller. The default push does nothing
// while there is no router.
InviteFriendScreen::Hooks InviteFriendScreen::defaultHooks() {
    Hooks hooks;
    hooks.push = [](const QString& location) {
        if (Router* router = AppRoutes::router()) {
            router->pushAndForget(location);
        }
    };
    hooks.feedback = [](const QString& text) { showAppFeedback(nullptr, text); };
    return hooks;
}

// Builds the search row and the three stacked pages, then the controller, and starts the first
// load last, when all widgets that rebuild touches exist. The stack order matters: rebuild and
// showsSpinner address the spinner as index 0 and the no-results page as index 1.
InviteFriendScreen::InviteFriendScreen(Hooks hooks, QWidget* parent)
    : QWidget(parent)
    , m_hooks(std::move(hooks)) {
    const ThemeTokens& tokens = AppTheme::current();
    setObjectName(QStringLiteral("InviteFriendScreen"));
    const ColorScheme& c = AppTheme::current().scheme;
    auto* column = new QVBoxLayout(this);
    column->setContentsMargins(0, 0, 0, 0);
    column->setSpacing(0);
    auto* bar = new AccountPageBar(ProfileTexts::searchTitle(), popAccountPage);
    bar->titleLabel()->setAlignment(Qt::AlignCenter);
    column->addWidget(bar);

    auto* searchRow = new QHBoxLayout;
    searchRow->setContentsMargins(tokens.spacingLarge, tokens.spacingMedium, tokens.spacingLarge,
                                  tokens.spacingMediumLarge);
    m_search = new QLineEdit(this);
    m_search->setObjectName(QStringLiteral("inviteSearch"));
    m_search->setPlaceholderText(ProfileTexts::searchHint());
    QColor fill = c.surfaceContainerHighest;
    fill.setAlpha(140);
    // HexArgb keeps the alpha in the colour name; the plain name would drop it and paint the box
    // opaque.
    m_search->setStyleSheet(QStringLiteral("QLineEdit { background: %1; border: none; border-radius: 22px;"
                                           " padding: 10px 12px; font-size: 14px; }")
                                .arg(fill.name(QColor::HexArgb)));
    m_search->addAction(QIcon(svgIconPixmap(QStringLiteral(":/icons/search.svg"), 20, c.onSurfaceVariant, 2.0)),
                        QLineEdit::LeadingPosition);
    m_clear = m_search->addAction(
        QIcon(svgIconPixmap(QStringLiteral(":/icons/close.svg"), 18, c.onSurfaceVariant, 2.0)),
        QLineEdit::TrailingPosition);
    m_clear->setObjectName(QStringLiteral("inviteClear"));
    m_clear->setVisible(false);
    // Typing only toggles the clear button. A search starts on Return or on the clear button.
    connect(m_search, &QLineEdit::textChanged, this, [this](const QString& text) { m_clear->setVisible(!text.isEmpty()); });
    connect(m_clear, &QAction::triggered, this, [this] {
        // Cleared before the search starts, so the new load finds an empty text.
        m_search->clear();
        spawnDetached(this, onSearch(), kInviteFriendScreenTag);
    });
    connect(m_search, &QLineEdit::returnPressed, this, [this] { spawnDetached(this, onSearch(), kInviteFriendScreenTag); });
    searchRow->addWidget(m_search);
    column->addLayout(searchRow);

    m_pages = new QStackedWidget(this);
    m_pages->addWidget(ProfileWidgets::centredProgress());
    m_empty = new QWidget;
    m_empty->setObjectName(QStringLiteral("inviteNoResults"));
    auto* emptyColumn = new QVBoxLayout(m_empty);
    emptyColumn->addStretch(1);
    auto* icon = new QLabel;
    QColor iconColor = c.outline;
    iconColor.setAlpha(120);
    icon->setPixmap(svgIconPixmap(QStringLiteral(":/icons/search.svg"), 56, iconColor, devicePixelRatioF()));
    icon->setAlignment(Qt::AlignCenter);
    emptyColumn->addWidget(icon);
    emptyColumn->addSpacing(12);
    auto* none = new QLabel(ProfileTexts::noUsersFound());
    none->setAlignment(Qt::AlignCenter);
    emptyColumn->addWidget(none);
    emptyColumn->addStretch(1);
    m_pages->addWidget(m_empty);
    m_list = new MemberRowList(kRowHeight, 72, this);
    m_list->setObjectName(QStringLiteral("inviteList"));
    m_list->setContentsMargins(0, tokens.spacingSmall, 0, 0);
    // The footer holds both the ring and the end text; rebuild decides which of them shows, if
    // either.
    auto* footer = new QWidget;
    auto* footerRow = new QHBoxLayout(footer);
    footerRow->setContentsMargins(0, tokens.spacingLarge, 0, tokens.spacingLarge + tokens.spacingExtraLarge);
    m_footerRing = new ProgressRing(16, 2, footer);
    footerRow->addWidget(m_footerRing, 0, Qt::AlignCenter);
    m_footerText = new QLabel(ProfileTexts::noMoreData(), footer);
    QPalette muted = m_footerText->palette();
    muted.setColor(QPalette::WindowText, c.outline);
    m_footerText->setPalette(muted);
    footerRow->addWidget(m_footerText, 0, Qt::AlignCenter);
    m_list->setFooter(footer);
    m_list->onScrolled = [this] { onScroll(); };
    m_list->onPullRefresh = [this] { spawnDetached(this, onRefresh(), kInviteFriendScreenTag); };
    m_pages->addWidget(m_list);
    column->addWidget(m_pages, 1);

    PagedControllerOptions options;
    options.minInitialLoadDelayMs = minInitialLoadMs;
    options.minNextPageDelayMs = minNextPageMs;
    // The controller asks for pages through this callback and applies the two minimum delays given
    // in the options. The callback's third argument is not needed here and is ignored.
    m_pagedController = std::make_unique<PagedController<InvitePlayer>>(
        pageSize,
        [this](int page, int size, std::function<void()>) { return fetchInvitePlayersPage(page, size); },
        options);
    connect(m_pagedController.get(), &PagedControllerBase::changed, this, [this] {
        onPagedControllerChanged();
        rebuild();
    });
    // Sets a consistent page and footer state before the first load reports anything.
    rebuild();
    loadMyCoordinates(false);
    spawnDetached(this, m_pagedController->loadInitial(), kInviteFriendScreenTag);
}

// Defined here because the header only forward-declares PagedController, and the unique_ptr needs
// the complete type to delete it.
InviteFriendScreen::~InviteFriendScreen() = default;

// Loads one page for the controller. A failed answer does not throw: its message is shown and an
// empty page with the asked page number is returned, so the controller still gets a well-formed
// response. The search text is read when the request is made.
QCoro::Task<PagedListResponse<InvitePlayer>> InviteFriendScreen::fetchInvitePlayersPage(int page, int size) {
    QPointer self(this);
    loadMyCoordinates(false);
    PageWait<ApiResponse<nlohmann::ordered_json>> fetching =
        whilePageLives(this, ProfileActions::fetchInvitePlayersPage(page, pageSize, m_search->text()));
    // The screen may be gone after this wait. What follows uses the response and the parameters,
    // which live in the coroutine, and touches the screen only behind the self check.
    const ApiResponse<nlohmann::ordered_json> response = co_await std::move(fetching);
    if (response.success && response.result) {
        co_return PagedListResponse<InvitePlayer>::fromJson(*response.result, &InvitePlayer::fromJson);
    }
    if (self) {
        showFeedback(response.message);
    }
    PagedListResponse<InvitePlayer> empty;
    empty.page = page;
    empty.pageSize = size;
    // Page 1 has nothing before it; page 3, for example, reports a previous page even though it
    // came back empty.
    empty.hasPrevPage = page > 1;
    co_return empty;
}

// Copies the stored position into the members that distanceLabelFor reads. A search and a pull
// pass true to force a reload; the first load and each page fetch pass false.
void InviteFriendScreen::loadMyCoordinates(bool forceReload) {
    const UserCoordinates coordinates = UserLocationHelper::loadStoredCoordinates(forceReload);
    m_latitude = coordinates.latitude;
    m_longitude = coordinates.longitude;
}

std::optional<QString> InviteFriendScreen::distanceLabelFor(const InvitePlayer& player) const {
    return UserLocationHelper::distanceLabelForInvitePlayer(player, m_latitude, m_longitude);
}

// Starts the list over from its first page with the text now in the box. The count of automatic
// loads goes back to 0, so the new result gets its full allowance.
QCoro::Task<> InviteFriendScreen::onSearch() {
    QPointer self(this);
    m_search->clearFocus();
    m_autoLoads = 0;
    loadMyCoordinates(true);
    PageWait<> loading = whilePageLives(this, m_pagedController->loadInitial());
    co_await std::move(loading);
    // Checked after the wait because the screen may have been destroyed, or the new search may
    // have found nobody and left another page showing.
    if (self && m_pages->currentWidget() == m_list) {
        m_list->jumpToTop();
    }
}

// Reloads through the controller for a pull on the list. Unlike onSearch it does not move the
// list, and it uses no member after the wait, so it needs no guard pointer.
QCoro::Task<> InviteFriendScreen::onRefresh() {
    m_autoLoads = 0;
    loadMyCoordinates(true);
    PageWait<> refreshing = whilePageLives(this, m_pagedController->refresh());
    co_await std::move(refreshing);
}

// Runs on every scroll of the list, so it returns early while a load is running; otherwise several
// scroll steps near the end would each ask for the next page. The load starts once the list is
// within loadDistance of its end.
void InviteFriendScreen::onScroll() {
    if (m_pages->currentWidget() != m_list || m_pagedController->isLoading() || !m_pagedController->hasMore()) {
        return;
    }
    if (PagedRowRules::nearEnd(*m_list, loadDistance)) {
        spawnDetached(this, m_pagedController->loadNext(), kInviteFriendScreenTag);
    }
}

// Passes the remembered and the present loading state to the shared rule, with the check for a
// list that is too short as the callback.
void InviteFriendScreen::onPagedControllerChanged() {
    PagedRowRules::afterLoadEnds(this, m_lastLoading, m_pagedController->isLoading(),
                                 [this] { maybeLoadNextIfNotScrollable(); });
}

// A list that fits its viewport sends no scroll, so onScroll could not fetch the rest. This loads
// the next page instead while nothing can be scrolled: 20 rows of 72 take 1440, so a viewport 2000
// high needs a second page. maxAutoLoads ends the chain when pages keep bringing too few rows.
void InviteFriendScreen::maybeLoadNextIfNotScrollable() {
    if (m_pagedController->isLoading() || !m_pagedController->hasMore()) {
        return;
    }
    // The extent says something useful only while the list is the current page and visible.
    const bool attached = m_pages->currentWidget() == m_list && m_list->isVisible();
    if (!attached || m_autoLoads >= maxAutoLoads || m_list->maxExtent() > 0) {
        return;
    }
    // Counted before the load starts, so a load that fails or brings no rows uses up the allowance
    // too.
    ++m_autoLoads;
    spawnDetached(this, m_pagedController->loadNext(), kInviteFriendScreenTag);
}

// Drops blank messages, such as a failed answer without a text, instead of showing an empty
// notice.
void InviteFriendScreen::showFeedback(const QString& text) {
    if (!text.trimmed().isEmpty() && m_hooks.feedback) {
        m_hooks.feedback(text);
    }
}

// Brings the visible page in line with the controller. Without rows it shows the spinner while
// loading and the no-results page otherwise; with rows it stays on the list even during a reload,
// so the user keeps seeing the old rows until new ones arrive.
void InviteFriendScreen::rebuild() {
    const auto items = m_pagedController->items();
    if (items->empty()) {
        m_pages->setCurrentIndex(m_pagedController->isLoading() ? 0 : 1);
        // Removes the rows of the previous result, which would otherwise stay in the hidden list.
        m_list->setRows(0, {});
        return;
    }
    m_pages->setCurrentWidget(m_list);
    const bool more = m_pagedController->hasMore();
    // Three footer states follow: more pages and loading shows the ring, no more pages shows the
    // end text, and more pages while idle shows neither.
    m_footerRing->setVisible(more && m_pagedController->isLoading());
    m_footerText->setVisible(!more);
    QPointer self(this);
    // The builder holds its own copy of the items pointer, taken together with the row count. The
    // guard pointer is needed because the builder and the tap handlers are kept by other objects
    // and may be called later.
    m_list->setRows(int(items->size()), [self, items](int index, QWidget* parent) -> QWidget* {
        const InvitePlayer& player = (*items)[size_t(index)];
        MemberListItem::Options options;
        options.padding = QMargins(16, 12, 16, 12);
        options.showOnlineStatus = true;
        options.offlineText = ProfileTexts::offline();
        options.badgeText = self ? self->distanceLabelFor(player) : std::nullopt;
        // The id is copied so that the tap handler does not refer to the row's player.
        const qint64 id = player.id;
        const auto open = [self, id] {
            if (self && self->m_hooks.push) {
                self->m_hooks.push(ProfileFriendContext::general().buildLocation(id, true));
            }
        };
        options.onTap = open;
        options.onAvatarTap = open;
        return new MemberListItem(PlayerinfoModel::fromInvitePlayer(player), options, parent);
    });
}

bool InviteFriendScreen::showsSpinner() const {
    return m_pages->currentIndex() == 0;
}

bool InviteFriendScreen::showsNoResults() const {
    return m_pages->currentWidget() == m_empty;
}

// Uses isHidden, which reflects the label's own setting; isVisible would also be false whenever
// the page around it is not shown.
QString InviteFriendScreen::footerText() const {
    return m_footerText->isHidden() ? QString() : m_footerText->text();
}

bool InviteFriendScreen::footerShowsProgress() const {
    return !m_footerRing->isHidden();
}
