/*
 * Shows the user's communities as a list of tiles, with a create button in the header and a notice
 * when there are none. The first load puts up the cached list, then replaces it with the fetched
 * one; pull-to-refresh, a list revision signal and a successful creation fetch straight away.
 * Whichever way the data changes, it lands in m_communities and rebuild() redraws the body from
 * it. Work that outlasts a call runs as detached coroutines, which look at a guarded pointer to
 * the page before they touch it again.
 */
#include "screens/community/community_screen.h"

#include "configs/player_role_enum.h"
#include "paths/app_routes.h"
#include "repositories/community_repository.h"
#include "services/community_cache_service.h"
#include "session/storage_provider.h"
#include "state/app_context.h"
#include "state/chat_store.h"
#include "theme/app_theme.h"
#include "utils/async/page_wait.h"
#include "utils/async/spawn_detached.h"
#include "widgets/account/profile_picture.h"
#include "widgets/elided_label.h"
#include "widgets/member_list_item/member_row_list.h"
#include "widgets/page_header.h"
#include "widgets/progress_ring.h"
#include "widgets/svg_icon.h"

#include <QHBoxLayout>
#include <QLabel>
#include <QPushButton>
#include <QStackedWidget>
#include <QTimer>
#include <QVBoxLayout>

namespace {

// Tags the detached tasks this page starts.
const QString kCommunityListTag = QStringLiteral("[CommunityList]");

// Stateless; kept for the life of the process because a coroutine member call keeps its object's address.
const CommunityRepository kCommunityListRepository;

// Side margin of the tiles and of the empty notice; the top and bottom values are the heights of
// the blank header and footer around the rows.
constexpr int kListSide = 16;
constexpr int kListTop = 8;
constexpr int kListBottom = 72;
constexpr int kEmptyIconSize = 64;
constexpr int kEmptyGap = 16;
// The empty notice starts a fifth of the window down.
constexpr int kEmptyTopShare = 5;
constexpr int kTilePadding = 12;

// The values are indexes into m_body, so they must keep the order in which the constructor adds
// its two pages: ring first, list second.
enum CommunityListPage { kListLoading, kListShown };

// With no stored user the answer is no.
bool userMayCreate(const std::optional<PlayerinfoModel>& user) {
    return user && user->hasPermission(PlayerRoleEnum::createCommunity);
}

QWidget* spacer(int height) {
    auto* space = new QWidget;
    space->setFixedHeight(height);
    return space;
}

// The notice of an empty list: a fifth of the window down, the groups icon over one line.
QWidget* emptyNotice(int windowHeight, const QString& line) {
    const ColorScheme& colors = AppTheme::current().scheme;
    auto* notice = new QWidget;
    notice->setObjectName(QStringLiteral("communityEmpty"));
    auto* column = new QVBoxLayout(notice);
    // The share becomes the top margin: a window 800 high gives 800 / 5 = 160 above the icon.
    column->setContentsMargins(kListSide, windowHeight / kEmptyTopShare, kListSide, 0);
    column->setSpacing(kEmptyGap);
    auto* icon = new QLabel(notice);
    icon->setPixmap(svgIconPixmap(QStringLiteral(":/icons/group.svg"), kEmptyIconSize, colors.outline,
                                  notice->devicePixelRatioF()));
    column->addWidget(icon, 0, Qt::AlignHCenter);
    auto* text = new QLabel(line, notice);
    text->setObjectName(QStringLiteral("communityEmptyText"));
    text->setAlignment(Qt::AlignCenter);
    text->setStyleSheet(QStringLiteral("color: %1;").arg(colors.onSurfaceVariant.name()));
    column->addWidget(text);
    // The height is fixed to what the column asks for, top margin included, so the notice keeps
    // its offset inside the list.
    notice->setFixedHeight(column->sizeHint().height());
    return notice;
}

} // namespace

// Without a context or its chat store the page still works; openCreate() then just skips the chat
// list refresh. The list is given tileHeight + tileGap per row because buildTile() puts the gap
// inside the cell.
CommunityScreen::CommunityScreen(const AppContext* context, std::optional<CommunityPageHooks> hooks,
                                 QWidget* parent)
    : QWidget(parent)
    , m_store(context ? context->chatStore : nullptr)
    , m_hooks(hooks ? std::move(*hooks) : CommunityPageHooks::defaults())
    , m_create(new QPushButton(QStringLiteral("新建社群"), this))
    , m_body(new QStackedWidget(this))
    , m_list(new MemberRowList(tileHeight + tileGap, 0, this)) {
    const ThemeTokens& tokens = AppTheme::current();
    const ColorScheme& colors = tokens.scheme;
    setObjectName(QStringLiteral("CommunityScreen"));
    setAutoFillBackground(true);

    auto* column = new QVBoxLayout(this);
    column->setContentsMargins(0, 0, 0, 0);
    column->setSpacing(0);
    auto* header = PageHeader::row();
    header->addWidget(PageHeader::title(QStringLiteral("社群"), this), 1);
    m_create->setObjectName(QStringLiteral("communityCreate"));
    m_create->setFlat(true);
    m_create->setCursor(Qt::PointingHandCursor);
    m_create->setIcon(
        QIcon(svgIconPixmap(QStringLiteral(":/icons/add.svg"), 18, colors.primary, devicePixelRatioF())));
    m_create->setStyleSheet(QStringLiteral("QPushButton { color: %1; border: none; padding: 6px 8px; }")
                                .arg(colors.primary.name()));
    connect(m_create, &QPushButton::clicked, this,
            [this] { spawnDetached(this, openCreate(), kCommunityListTag); });
    header->addWidget(m_create);
    column->addLayout(header);

    auto* loading = new QWidget;
    auto* loadingColumn = new QVBoxLayout(loading);
    auto* ring = new ProgressRing(32, 3, loading);
    ring->setColor(colors.primary);
    loadingColumn->addWidget(ring, 0, Qt::AlignCenter);
    m_body->addWidget(loading);
    m_list->setObjectName(QStringLiteral("communityList"));
    m_list->setDividersShown(false);
    // Pulling forces a fetch, so the older cached list never flashes over the one on screen.
    m_list->onPullRefresh = [this] { spawnDetached(this, loadData(true), kCommunityListTag); };
    m_body->addWidget(m_list);
    column->addWidget(m_body, 1);

    // The revisions object is shared by the pages, so this one hears of changes made elsewhere.
    // Passing this as the context drops the connection when the page is destroyed.
    connect(&CommunityRepository::revisions(), &CommunityRevisions::listRevisionChanged, this,
            [this] { onCommunityListChanged(); });
    rebuild();
    spawnDetached(this, loadData(), kCommunityListTag);
    // A removal raised before this page existed (the home left or disbanded the community).
    QTimer::singleShot(0, this, [this] { applyPendingCommunityRemoval(); });
}

CommunityScreen::~CommunityScreen() = default;

// One announcement channel and three sub-groups give "含 1 个广播频道 · 3 个子群组".
QString CommunityScreen::countsLine(const CommunitySummary& community) {
    return QStringLiteral("含 %1 个广播频道 · %2 个子群组")
        .arg(community.announcementChannelCount)
        .arg(community.subGroupCount);
}

// The removal is applied first, so a community that was left or disbanded vanishes at once instead
// of staying until the fetch answers.
void CommunityScreen::onCommunityListChanged() {
    applyPendingCommunityRemoval();
    spawnDetached(this, loadData(true), kCommunityListTag);
}

// Takes the pending id out of the shared revisions and drops that community from the list. The id
// is cleared as soon as it is read, even if the list does not hold it, so a removal is consumed
// once and cannot hit a later list.
void CommunityScreen::applyPendingCommunityRemoval() {
    CommunityRevisions& revisions = CommunityRepository::revisions();
    const std::optional<qint64> removed = revisions.pendingRemovedCommunityId();
    revisions.setPendingRemovedCommunityId(std::nullopt);
    if (!removed) {
        return;
    }
    const qsizetype before = m_communities.size();
    m_communities.removeIf([id = *removed](const CommunitySummary& c) { return c.id == id; });
    // The sizes differ only if a community was really removed; otherwise the rows are left alone.
    if (m_communities.size() != before) {
        rebuild();
    }
}

// Runs in two stages: the user's cached list, if there is one, is shown first, then the fetch
// overrides it. A forced refresh skips the cache, since a list may already be on screen. The page
// can be destroyed during either wait, hence the QPointer.
QCoro::Task<> CommunityScreen::loadData(bool forceRefresh) {
    QPointer self(this);
    if (!forceRefresh) {
        const std::optional<PlayerinfoModel> user = StorageProvider::getPlayerInfo();
        if (user) {
            PageWait<std::optional<QList<CommunitySummary>>> reading =
                whilePageLives(this, CommunityCacheService::instance().readList(user->id));
            std::optional<QList<CommunitySummary>> cached = co_await std::move(reading);
            // No cached list leaves the page as it was, while an empty cached one ends the loading
            // state and shows the empty notice until the fetch answers.
            if (cached && self) {
                m_loading = false;
                m_mayCreate = userMayCreate(user);
                m_communities = std::move(*cached);
                rebuild();
            }
        }
    }
    PageWait<ApiResponse<QList<CommunitySummary>>> fetching =
        whilePageLives(this, kCommunityListRepository.fetchCommunityList());
    const ApiResponse<QList<CommunitySummary>> response = co_await std::move(fetching);
    if (!self) {
        co_return;
    }
    m_loading = false;
    // The stored user is read again because it may have changed during the wait.
    m_mayCreate = userMayCreate(StorageProvider::getPlayerInfo());
    // A failed fetch keeps what is shown and says so: a failure must not read as "no communities".
    m_loadFailed = !response.success;
    if (response.success) {
        // A success that carries no result counts as an empty list.
        m_communities = response.result.value_or(QList<CommunitySummary>());
    } else if (!m_communities.isEmpty()) {
        // The toast is only for a list that stays on screen; with nothing to show, rebuild() puts
        // the same text in the empty notice.
        m_hooks.toast(loadFailedText());
    }
    rebuild();
}

// The button stays clickable without the permission and the refusal is told here, going by the
// m_mayCreate of the last load. After a creation the community list is reloaded first, then the
// chat list.
QCoro::Task<> CommunityScreen::openCreate() {
    if (!m_mayCreate) {
        m_hooks.toast(QStringLiteral("暂无创建社群权限"));
        co_return;
    }
    QPointer self(this);
    PageWait<QVariant> pushing = whilePageLives(this, m_hooks.push(QStringLiteral("/community/create"), {}));
    const QVariant created = co_await std::move(pushing);
    // Anything but true, such as the invalid QVariant of a page closed without a result, means
    // nothing was created and nothing needs reloading.
    if (!self || created != QVariant(true)) {
        co_return;
    }
    PageWait<> loading = whilePageLives(this, loadData(true));
    co_await std::move(loading);
    if (self && m_store) {
        // The new community's announcement channel joins the chat list.
        spawnDetached(m_store.data(), m_store->refreshChatRooms(), kCommunityListTag);
    }
}

// Draws the body from the current state: the ring while loading, the notice for an empty list,
// else one row per community. Call it after each change to m_communities, m_loading or
// m_loadFailed.
void CommunityScreen::rebuild() {
    m_body->setCurrentIndex(m_loading ? kListLoading : kListShown);
    if (m_loading) {
        return;
    }
    if (m_communities.isEmpty()) {
        // The height is read once here, so resizing the window does not move the notice until the
        // next rebuild.
        const int windowHeight = window() ? window()->height() : height();
        m_list->setHeader(emptyNotice(
            windowHeight, m_loadFailed ? loadFailedText() : QStringLiteral("还没有社群，点击右上角创建")));
        // The footer and rows of an earlier, filled list are cleared so that they do not remain
        // under the notice.
        m_list->setFooter(nullptr);
        m_list->setRows(0, {});
        return;
    }
    m_list->setHeader(spacer(kListTop));
    m_list->setFooter(spacer(kListBottom));
    // The builder captures the page, not the data, and reads m_communities when it is called, so
    // the row count given here must match the list; each change needs a new setRows().
    m_list->setRows(int(m_communities.size()),
                    [this](int index, QWidget* parent) { return buildTile(index, parent); });
}

// One community: its avatar, its name in bold and the counts line; a click opens its home.
QWidget* CommunityScreen::buildTile(int index, QWidget* parent) {
    // Guards against an index from before the list shrank.
    if (index < 0 || index >= m_communities.size()) {
        return nullptr;
    }
    const CommunitySummary& community = m_communities.at(index);
    const ColorScheme& colors = AppTheme::current().scheme;
    auto* cell = new QWidget(parent);
    auto* cellLine = new QHBoxLayout(cell);
    // The gap below a tile is the cell's bottom margin, which leaves tileHeight of the row for the
    // tile itself.
    cellLine->setContentsMargins(kListSide, 0, kListSide, tileGap);
    auto* tile = new QPushButton(cell);
    // The id makes the name unique per tile: community 42 gets "communityTile42".
    tile->setObjectName(QStringLiteral("communityTile%1").arg(community.id));
    tile->setCursor(Qt::PointingHandCursor);
    // A button sizes itself by its text, not by the layout inside it.
    tile->setSizePolicy(QSizePolicy::Preferred, QSizePolicy::Expanding);
    tile->setStyleSheet(QStringLiteral("QPushButton { background: %1; border: none; border-radius: 12px; }"
                                       "QPushButton:hover { background: %2; }")
                            .arg(colors.surface.name(), colors.surfaceContainerHigh.name()));
    auto* line = new QHBoxLayout(tile);
    line->setContentsMargins(kTilePadding, kTilePadding, kTilePadding, kTilePadding);
    line->setSpacing(kTilePadding);
    // A blank avatar, even one of spaces only, is passed as none rather than as an address to
    // load.
    const QString avatar = community.avatar.trimmed();
    auto* picture =
        new ProfilePictureWidget(avatar.isEmpty() ? std::nullopt : std::optional<QString>(avatar), 24,
                                 community.name, ProfilePictureWidget::personIcon.toString(), tile);
    // The picture and both labels cover the button, so they let the mouse through for its hover
    // and click to work anywhere on the tile.
    picture->setAttribute(Qt::WA_TransparentForMouseEvents);
    line->addWidget(picture);
    auto* texts = new QVBoxLayout;
    texts->setSpacing(kTitleSubtitleGap);
    auto* name = new ElidedLabel(tile);
    name->setObjectName(QStringLiteral("communityName"));
    name->setFullText(community.name);
    QFont bold = name->font();
    bold.setBold(true);
    name->setFont(bold);
    name->setAttribute(Qt::WA_TransparentForMouseEvents);
    texts->addWidget(name);
    auto* counts = new ElidedLabel(tile);
    counts->setObjectName(QStringLiteral("communityCounts"));
    counts->setFullText(countsLine(community));
    counts->setStyleSheet(QStringLiteral("color: %1;").arg(colors.onSurfaceVariant.name()));
    counts->setAttribute(Qt::WA_TransparentForMouseEvents);
    texts->addWidget(counts);
    line->addLayout(texts, 1);
    cellLine->addWidget(tile);
    // The id is copied because the reference points into m_communities, which a reload may replace
    // before the click.
    const qint64 id = community.id;
    // The inner coroutine captures nothing and takes the page, hooks and id as parameters:
    // parameters are copied into its frame, while captures would die with the temporary lambda
    // once it suspends.
    connect(tile, &QPushButton::clicked, this, [this, id] {
        // The list follows by its signals; what the home is popped with does not matter.
        spawnDetached(
            this,
            [](QObject* page, CommunityPageHooks hooks, qint64 communityId) -> QCoro::Task<> {
                PageWait<QVariant> pushing =
                    whilePageLives(page, hooks.push(AppRoutes::communityHome(communityId), {}));
                co_await std::move(pushing);
            }(this, m_hooks, id),
            kCommunityListTag);
    });
    return cell;
}
