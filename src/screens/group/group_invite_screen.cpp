/*
 * Lets the user tick friends and either hands the picks to the owner or invites them to a group.
 * Friends arrive page by page through m_friends, which calls fetchFriends; that drops the excluded
 * ids, and each change the controller reports leads to rebuild, which redraws the rows and the
 * confirm button. The ticks live in two members kept in step: m_selected answers lookups and
 * m_chosen keeps the order. In select-only mode confirm emits `picked` without a request;
 * otherwise it sends the invitation, tells the hub and emits `invitedFriends`.
 */
#include "screens/group/group_invite_screen.h"

#include "l10n/app_localizations.h"
#include "l10n/group_texts.h"
#include "repositories/chat_repository.h"
#include "repositories/group_repository.h"
#include "screens/chat/chat_dialogs.h"
#include "screens/group/friend_pick_list.h"
#include "session/common_util.h"
#include "signal/signalr_hub_client.h"
#include "signal/signalr_provider.h"
#include "state/chat_store.h"
#include "theme/app_theme.h"
#include "utils/async/page_wait.h"
#include "utils/async/spawn_detached.h"
#include "utils/error_text.h"
#include "utils/log.h"
#include "utils/paged_controller.h"
#include "widgets/member_list_item/paged_row_rules.h"
#include "widgets/page_header.h"
#include "widgets/progress_ring.h"

#include <QHBoxLayout>
#include <QLabel>
#include <QPushButton>
#include <QScrollBar>
#include <QStackedWidget>
#include <QToolButton>
#include <QVBoxLayout>

#include <stdexcept>

namespace {

const QString kGroupInviteScreenTag = QStringLiteral("[GroupInvite]");

// Stateless; kept for the life of the process because a coroutine member call keeps its object's address.
const ChatRepository kChats;
const GroupRepository kGroups;

// The name a row shows: the friend's own remark, else the one the chat store holds, else nickname or account.
QString displayName(const PlayerinfoModel& friendInfo, const ChatStore* store) {
    // Trimmed so that a remark of blanks counts as missing and the store is asked instead.
    QString remark = friendInfo.contactNickName.trimmed();
    if (remark.isEmpty() && store) {
        remark = store->contactRemarkOf(friendInfo.id);
    }
    return CommonUtil::resolveDisplayName(friendInfo.account, remark, friendInfo.nickName);
}

// Turns a picked friend into the member record that `invitedFriends` carries. The role is set to 0
// here, and isFriend is true because the picker lists friends.
InvitePlayer invited(const PlayerinfoModel& friendInfo) {
    InvitePlayer player;
    player.id = friendInfo.id;
    player.account = friendInfo.account;
    player.nickName = friendInfo.nickName;
    player.avatar = friendInfo.avatar;
    player.avatarMedia = friendInfo.avatarMedia;
    player.status = friendInfo.status;
    player.role = 0;
    player.isFriend = true;
    return player;
}

} // namespace

GroupInviteScreen::Services GroupInviteScreen::defaultServices() {
    Services s;
    s.fetchFriends = [](int page, int pageSize) {
        return kChats.fetchFriendsPage(QString(), page, pageSize);
    };
    s.invite = [](qint64 groupId, QList<qint64> userIds) {
        return kGroups.inviteGroupMembers(groupId, std::move(userIds));
    };
    s.snack = [](QWidget* context, const QString& text) { ChatDialogs::showTextSnack(context, text); };
    return s;
}

// The excluded ids are read from m_args, since `args` has already been moved from at that point.
GroupInviteScreen::GroupInviteScreen(Args args, ChatStore* store, SignalRProvider* hub, Services services,
                                     QWidget* parent)
    : QWidget(parent)
    , m_args(std::move(args))
    , m_store(store)
    , m_hub(hub)
    , m_services(std::move(services))
    , m_excluded(m_args.excludedIds.begin(), m_args.excludedIds.end())
    , m_back(PageHeader::backButton(this))
    , m_title(PageHeader::title(GroupTexts::inviteTitle(AppLocalizations::current()), this))
    , m_confirm(new QPushButton(this))
    , m_body(new QStackedWidget(this))
    , m_spinnerPage(new QWidget(m_body))
    , m_empty(new QLabel(m_body))
    , m_list(new FriendPickList(m_body)) {
    const ThemeTokens& tokens = AppTheme::current();
    const ColorScheme& colors = tokens.scheme;
    const AppLocalizations& l10n = AppLocalizations::current();
    setObjectName(QStringLiteral("GroupInviteScreen"));
    setAutoFillBackground(true);

    // Repeated entries are skipped so that m_selected and m_chosen hold the same ids: 7, 9, 7
    // becomes 7, 9. The count on the confirm button and the ids sent come from m_chosen, where a
    // repeat would show.
    for (const PlayerinfoModel& chosen : m_args.initialSelection) {
        if (!m_selected.contains(chosen.id)) {
            m_selected.insert(chosen.id);
            m_chosen.push_back(chosen);
        }
    }

    auto* column = new QVBoxLayout(this);
    column->setContentsMargins(0, 0, 0, 0);
    column->setSpacing(0);
    auto* header = PageHeader::row();
    header->addWidget(m_back);
    header->addSpacing(4);
    header->addWidget(m_title);
    header->addStretch(1);
    m_confirm->setObjectName(QStringLiteral("groupInviteConfirm"));
    m_confirm->setCursor(Qt::PointingHandCursor);
    m_confirm->setFlat(true);
    connect(m_confirm, &QPushButton::clicked, this,
            [this] { spawnDetached(this, confirm(), kGroupInviteScreenTag); });
    header->addWidget(m_confirm);
    column->addLayout(header);

    auto* spinnerColumn = new QVBoxLayout(m_spinnerPage);
    auto* ring = new ProgressRing(28, 2.5, m_spinnerPage);
    ring->setColor(colors.primary);
    spinnerColumn->addWidget(ring, 0, Qt::AlignCenter);
    m_empty->setAlignment(Qt::AlignCenter);
    m_empty->setTextFormat(Qt::PlainText);
    m_empty->setText(GroupTexts::inviteNoFriends(l10n));
    m_empty->setStyleSheet(QStringLiteral("color: %1; font-size: 14px;").arg(colors.onSurfaceVariant.name()));
    m_body->addWidget(m_spinnerPage);
    m_body->addWidget(m_list);
    m_body->addWidget(m_empty);
    column->addWidget(m_body, 1);

    connect(m_list, &FriendPickList::rowClicked, this, [this](int index) {
        const auto& rows = m_list->rows();
        // The index is checked against the rows the list holds now, before it is turned into an
        // id. From there on the selection works with ids, which stay valid when more pages arrive.
        if (index >= 0 && index < int(rows.size())) {
            toggleSelection(rows[std::size_t(index)].id);
        }
    });
    connect(m_list->verticalScrollBar(), &QScrollBar::valueChanged, this, [this] { onScroll(); });

    m_friends = std::make_unique<PagedController<PlayerinfoModel>>(
        pageSize, [this](int page, int size, std::function<void()>) { return fetchFriends(page, size); });
    // Connected before the first load starts, so that the changes this load reports reach rebuild.
    connect(m_friends.get(), &PagedControllerBase::changed, this, [this] { onPagedControllerChanged(); });
    rebuild();
    spawnDetached(this, m_friends->loadInitial(), kGroupInviteScreenTag);
}

GroupInviteScreen::~GroupInviteScreen() = default;

// Fetches one page for m_friends. Failure is reported by throwing, as the return type has no place
// for an error.
QCoro::Task<PagedListResponse<PlayerinfoModel>> GroupInviteScreen::fetchFriends(int page, int size) {
    QPointer self(this);
    // The copy keeps the callable alive in the coroutine across the wait, even if the page and its
    // m_services are destroyed meanwhile.
    const auto fetch = m_services.fetchFriends;
    PageWait<ApiResponse<Json>> fetching = whilePageLives(this, fetch(page, size));
    const ApiResponse<Json> response = co_await std::move(fetching);
    if (!self) {
        // The excluded ids belong to the page, so without it no list can be produced. Throwing
        // ends the coroutine without touching members.
        throw std::runtime_error("the friend picker is gone");
    }
    if (!response.success || !response.result) {
        throw std::runtime_error(response.message.toStdString());
    }
    // The service's total stays as it is: it counts the friends dropped here too.
    PagedListResponse<PlayerinfoModel> list = PagedListResponse<PlayerinfoModel>::fromJson(
        *response.result, [](const Json& item) { return PlayerinfoModel::fromJson(item); });
    // Can leave a page short or empty although more friends follow: of 20 friends with 18
    // excluded, 2 remain. onLoadEnded and the `more` case in rebuild exist to cope with that.
    std::erase_if(list.items, [this](const PlayerinfoModel& f) { return m_excluded.contains(f.id); });
    co_return list;
}

void GroupInviteScreen::onPagedControllerChanged() {
    rebuild();
    // First and further loads count alike, so onLoadEnded is meant to follow the end of either
    // kind.
    const bool loading = m_friends->isLoading() || m_friends->isLoadingMore();
    PagedRowRules::afterLoadEnds(this, m_lastLoading, loading, [this] { onLoadEnded(); });
}

// Loads further pages when too few friends are left after the filtering. This cannot be left to
// onScroll, because a list too short to scroll sends no scroll changes.
void GroupInviteScreen::onLoadEnded() {
    // Counts every finished load, including those started by scrolling. Were maxAutoLoads 3, the
    // first and second load could each start another, but the third could not; this bounds the
    // chain when nearly everyone is excluded.
    ++m_finishedLoads;
    // The group's members may fill the first pages: a few more load by themselves.
    if (int(m_friends->items()->size()) < fillCount && m_friends->hasMore() &&
        m_finishedLoads < maxAutoLoads) {
        spawnDetached(this, m_friends->loadNext(), kGroupInviteScreenTag);
    }
}

// Starts the next page before the end is reached. With a maximum of 1000 and a distance of 200,
// that is from position 800 on. The loading tests keep the many scroll events from starting the
// same load repeatedly.
void GroupInviteScreen::onScroll() {
    const QScrollBar* bar = m_list->verticalScrollBar();
    if (bar->value() >= bar->maximum() - loadMoreDistance && !m_friends->isLoading() &&
        !m_friends->isLoadingMore() && m_friends->hasMore()) {
        spawnDetached(this, m_friends->loadNext(), kGroupInviteScreenTag);
    }
}

QList<qint64> GroupInviteScreen::listedIds() const {
    QList<qint64> ids;
    for (const FriendPickList::Row& row : m_list->rows()) {
        ids.append(row.id);
    }
    return ids;
}

// In ticking order, and including friends from the initial selection whose page has not been
// loaded yet.
QList<qint64> GroupInviteScreen::selectedIds() const {
    QList<qint64> ids;
    for (const PlayerinfoModel& f : m_chosen) {
        ids.append(f.id);
    }
    return ids;
}

bool GroupInviteScreen::showsEmptyText() const {
    return m_body->currentWidget() == m_empty;
}

// Unticking works for any selected id, loaded or not. Ticking needs the friend's full record, so
// an id that is not among the loaded items changes nothing.
void GroupInviteScreen::toggleSelection(qint64 friendId) {
    if (m_selected.remove(friendId)) {
        std::erase_if(m_chosen, [friendId](const PlayerinfoModel& f) { return f.id == friendId; });
    } else {
        for (const PlayerinfoModel& f : *m_friends->items()) {
            if (f.id == friendId) {
                m_selected.insert(friendId);
                m_chosen.push_back(f);
                break;
            }
        }
    }
    rebuild();
}

// Redraws the confirm button and picks one of three views: the spinner while nothing is loaded
// yet, the list, or the text for no friends. It copes with m_friends not being set yet.
void GroupInviteScreen::rebuild() {
    const ColorScheme& colors = AppTheme::current().scheme;
    // In select-only mode an empty selection may be confirmed too, which lets the user clear an
    // earlier choice. An invitation needs at least one friend.
    const bool enabled = !m_inviting && (m_args.selectOnly || !m_chosen.empty());
    m_confirm->setText(GroupTexts::inviteConfirm(AppLocalizations::current(), int(m_chosen.size())));
    m_confirm->setEnabled(enabled);
    m_confirm->setStyleSheet(
        QStringLiteral("QPushButton { border: none; background: transparent; padding: 6px 8px;"
                       " font-size: 15px; font-weight: 700; color: %1; }")
            .arg((enabled ? colors.primary : colors.outline).name()));

    const auto items = m_friends ? m_friends->items() : nullptr;
    const bool empty = !items || items->empty();
    const bool more = m_friends && m_friends->hasMore();
    if (empty && (!m_friends || m_friends->isLoading())) {
        m_body->setCurrentWidget(m_spinnerPage);
        return;
    }
    // An empty list with pages still to come is shown as a list and not as "no friends", because
    // the pages so far may have held nothing but excluded people.
    if (!empty || more) {
        std::vector<FriendPickList::Row> rows;
        rows.reserve(items->size());
        for (const PlayerinfoModel& f : *items) {
            rows.push_back({f.id, displayName(f, m_store), f.avatarUrl().value_or(QString()),
                            m_selected.contains(f.id)});
        }
        m_list->setRows(std::move(rows), more);
        m_body->setCurrentWidget(m_list);
        return;
    }
    m_body->setCurrentWidget(m_empty);
}

void GroupInviteScreen::showSnack(const QString& text) {
    if (m_services.snack) {
        m_services.snack(this, text);
    }
}

// Either hands over the picks or sends the invitation. m_inviting blocks a second request until
// the first has ended, and is cleared after success, refusal and exception alike if the page still
// exists.
QCoro::Task<> GroupInviteScreen::confirm() {
    if (m_inviting) {
        co_return;
    }
    if (m_args.selectOnly) {
        Q_EMIT picked(m_chosen);
        co_return;
    }
    if (m_chosen.empty()) {
        co_return;
    }
    QPointer self(this);
    bool ok = false;
    // A missing id or one that is not a number, such as "12abc", leaves `ok` false, and 0 is sent
    // in its place.
    const qint64 groupId = m_args.groupId.value_or(QString()).trimmed().toLongLong(&ok);
    const QList<qint64> ids = selectedIds();
    // The user can still change ticks while the request runs. These copies make the request, the
    // hub message and the emitted players describe the same friends.
    const std::vector<PlayerinfoModel> chosen = m_chosen;
    m_inviting = true;
    rebuild();
    std::exception_ptr failure;
    try {
        PageWait<ApiResponse<bool>> inviting = whilePageLives(this, m_services.invite(ok ? groupId : 0, ids));
        const ApiResponse<bool> response = co_await std::move(inviting);
        if (!self) {
            co_return;
        }
        if (!response.success) {
            // The selection stays, so the user may confirm again.
            showSnack(GroupTexts::inviteFailed(response.message));
        } else {
            // The hub is told before the signal goes out. notifyMembersAdded catches its own
            // exceptions during the call, so a failed message does not make a successful
            // invitation look failed.
            PageWait<> telling =
                whilePageLives(
                    this, notifyMembersAdded(ok ? groupId : 0, std::vector<qint64>(ids.begin(), ids.end())));
            co_await std::move(telling);
            if (self) {
                std::vector<InvitePlayer> players;
                players.reserve(chosen.size());
                for (const PlayerinfoModel& f : chosen) {
                    players.push_back(invited(f));
                }
                Q_EMIT invitedFriends(players);
            }
        }
    } catch (...) {
        failure = std::current_exception();
    }
    if (failure) {
        logDebug(kGroupInviteScreenTag, QStringLiteral("🚩邀请群成员失败: ") + errorText(failure));
        // The log line needs no page, but the snack does, hence the separate test.
        if (self) {
            showSnack(GroupTexts::inviteFailed(errorText(failure)));
        }
    }
    // Tested again because a receiver of `invitedFriends` may have destroyed the page during the
    // emit.
    if (self) {
        m_inviting = false;
        rebuild();
    }
}

// Sends one message through the hub: the community form if the page was opened with a positive
// community id, else the group form. A missing community id counts as 0. The ids are taken by
// value so that the coroutine owns them.
QCoro::Task<> GroupInviteScreen::notifyMembersAdded(qint64 groupId, std::vector<qint64> ids) {
    SignalRProvider* hub = m_hub.data();
    // Best effort: without a connected hub nobody is told.
    if (!hub || !hub->isConnected()) {
        co_return;
    }
    const qint64 communityId = m_args.communityId.value_or(0);
    std::exception_ptr failure;
    try {
        if (communityId > 0) {
            PageWait<bool> telling =
                whilePageLives(
                    this, hub->hub().notifyCommunityMembersAdded(communityId, groupId, std::move(ids)));
            // The returned bool is dropped, as nothing here depends on whether the message
            // arrived.
            co_await std::move(telling);
        } else {
            PageWait<> telling =
                whilePageLives(this, hub->hub().notifyGroupMembersAdded(groupId, std::move(ids)));
            co_await std::move(telling);
        }
    } catch (...) {
        // Kept from reaching confirm, which would otherwise show the invitation as failed.
        failure = std::current_exception();
    }
    if (failure) {
        logDebug(kGroupInviteScreenTag, QStringLiteral("notify members added failed: ") + errorText(failure));
    }
}
