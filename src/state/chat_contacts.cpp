/*
 * Holds the friends and the friend requests in two pagers, with a map of remarks by player id
 * beside them. A pager asks its loader here for a page; the loader awaits the service, parses the
 * answer and returns it, or shows the message and throws. Friends pages also feed the remark map,
 * so remarkOf() can answer without searching the list. The first-page flags record that page 1 was
 * asked for, and the ensure and stale-refresh methods decide by them.
 */
#include "state/chat_contacts.h"

#include "session/common_util.h"
#include "state/contacts_paged_controller.h"
#include "utils/async/clock.h"
#include "utils/async/spawn_detached.h"

#include <QPointer>

#include <algorithm>
#include <exception>
#include <stdexcept>

namespace {

// The store's tag: this part logs as the store it belongs to.
const QString kTag = QStringLiteral("[ChatStore]");

// A failed page is a failure to the pager, which then keeps the items it shows and their paging state
// (a refresh leaves the old list, a later page can be asked for again) instead of taking an empty page.
[[noreturn]] void failPage(const QString& message) {
    // An empty service message gets a stand-by text, so the exception always says something.
    throw std::runtime_error(message.isEmpty() ? std::string("page failed") : message.toStdString());
}

} // namespace

ChatContacts::ChatContacts(Services services, QObject* parent)
    : QObject(parent)
    , m_services(std::move(services)) {
    PagedControllerOptions options;
    options.minInitialLoadDelayMs = 0;
    options.minNextPageDelayMs = 1000;
    // The loader captures `this`, which holds because the pager is a child of this object. The
    // callback passed as third argument is not used.
    m_friendsPager = new ContactsPagedController(
        pageSize, [this](int page, int size, std::function<void()>) { return loadFriendsPage(page, size); },
        options, this);
    m_friendRequestsPager = new ContactsPagedController(
        pageSize,
        [this](int page, int size, std::function<void()>) { return loadFriendRequestsPage(page, size); },
        options, this);
    // Either pager's change is passed on as this object's own, so listeners need only one
    // connection.
    connect(m_friendsPager, &PagedControllerBase::changed, this, &ChatContacts::changed);
    connect(m_friendRequestsPager, &PagedControllerBase::changed, this, &ChatContacts::changed);
}

PagedController<PlayerinfoModel>& ChatContacts::friendsPager() {
    return *m_friendsPager;
}

PagedController<PlayerinfoModel>& ChatContacts::friendRequestsPager() {
    return *m_friendRequestsPager;
}

std::shared_ptr<const std::vector<PlayerinfoModel>> ChatContacts::friends() const {
    return m_friendsPager->items();
}

int ChatContacts::pendingFriendRequestCount() const {
    return m_friendRequestsPager->total();
}

// Looks only at the pages loaded so far: a friend on page 3 is not found while only pages 1 and 2
// are in.
bool ChatContacts::isLoadedFriend(qint64 playerId) const {
    for (const PlayerinfoModel& friendInfo : *m_friendsPager->items()) {
        if (friendInfo.id == playerId) {
            return true;
        }
    }
    return false;
}

QCoro::Task<PagedListResponse<PlayerinfoModel>> ChatContacts::loadFriendsPage(int page, int size) {
    // Set on asking, not on success, so ensureFriendsLoaded() does not start over after a failed
    // first page.
    if (page == 1) {
        m_friendsFirstPageRequested = true;
    }
    QPointer<ChatContacts> self(this);
    QCoro::Task<ApiResponse<Json>> fetching = m_services.fetchFriendsPage(m_searchAccount, page, size);
    const ApiResponse<Json> response = co_await std::move(fetching);
    // The object may have been deleted during the request; failPage() is a free function and
    // touches no member.
    if (!self) {
        failPage(QStringLiteral("chat store gone"));
    }
    if (response.success && response.result) {
        PagedListResponse<PlayerinfoModel> list = PagedListResponse<PlayerinfoModel>::fromJson(
            *response.result, [](const Json& item) { return PlayerinfoModel::fromJson(item); });
        // Done before the page reaches the pager, so the remarks are current when the list shows
        // it.
        takeRemarksFrom(list.items);
        co_return list;
    }
    toast(response.message);
    failPage(response.message);
}

QCoro::Task<PagedListResponse<PlayerinfoModel>> ChatContacts::loadFriendRequestsPage(int page, int size) {
    if (page == 1) {
        m_requestsFirstPageRequested = true;
    }
    QPointer<ChatContacts> self(this);
    QCoro::Task<ApiResponse<Json>> fetching = m_services.fetchFriendRequestsPage(page, size);
    const ApiResponse<Json> response = co_await std::move(fetching);
    if (!self) {
        failPage(QStringLiteral("chat store gone"));
    }
    if (response.success && response.result) {
        // Unlike a friends page, a page of requests leaves the remark map untouched.
        co_return PagedListResponse<PlayerinfoModel>::fromJson(
            *response.result, [](const Json& item) { return PlayerinfoModel::fromJson(item); });
    }
    toast(response.message);
    failPage(response.message);
}

void ChatContacts::takeRemarksFrom(const std::vector<PlayerinfoModel>& friends) {
    for (const PlayerinfoModel& friendInfo : friends) {
        if (friendInfo.id < 1) {
            continue;
        }
        const QString remark = friendInfo.contactNickName.trimmed();
        // A blank remark from the service removes the stored one: "  Bob " is kept as "Bob", while
        // "   " deletes the entry.
        if (remark.isEmpty()) {
            m_remarks.remove(friendInfo.id);
        } else {
            m_remarks.insert(friendInfo.id, remark);
        }
    }
}

void ChatContacts::ensureFriendsLoaded() {
    if (!m_friendsFirstPageRequested && !m_friendsPager->isLoading()) {
        spawnDetached(this, m_friendsPager->loadInitial(), kTag + QStringLiteral(" friends first page"));
    }
}

void ChatContacts::ensureFriendRequestsLoaded() {
    if (!m_requestsFirstPageRequested && !m_friendRequestsPager->isLoading()) {
        spawnDetached(this, m_friendRequestsPager->loadInitial(),
                      kTag + QStringLiteral(" friend requests first page"));
    }
}

void ChatContacts::setSearchAccount(const QString& account) {
    const QString trimmed = account.trimmed();
    if (trimmed == m_searchAccount) {
        return;
    }
    // Must be set before the load starts, because loadFriendsPage() reads it when asked for a
    // page. A change in outer spaces alone, "anna" to "anna ", has already returned above.
    m_searchAccount = trimmed;
    m_friendsFirstPageRequested = false;
    spawnDetached(this, m_friendsPager->loadInitial(), kTag + QStringLiteral(" friends search"));
}

QCoro::Task<> ChatContacts::refresh(bool force) {
    const qint64 now = Clock::instance().nowMs();
    if (!force && m_lastRefreshMs && now - *m_lastRefreshMs < refreshThrottleMs) {
        co_return;
    }
    // Counted from the start of a refresh, so a failed one also holds back unforced calls until
    // refreshThrottleMs has passed.
    m_lastRefreshMs = now;
    QPointer<ChatContacts> self(this);
    std::exception_ptr error;
    // QCoro tasks start when created, so both refreshes are under way before the first is awaited.
    QCoro::Task<> friends = m_friendsPager->refresh();
    QCoro::Task<> requests = m_friendRequestsPager->refresh();
    try {
        co_await std::move(friends);
    } catch (...) {
        error = std::current_exception();
    }
    // Awaited even if the friends failed, so neither refresh is left running; the first error is
    // the one kept.
    try {
        co_await std::move(requests);
    } catch (...) {
        if (!error) {
            error = std::current_exception();
        }
    }
    if (self) {
        m_stale = false;
    }
    // Rethrown only after both refreshes have ended and the stale mark is cleared.
    if (error) {
        std::rethrow_exception(error);
    }
}

QCoro::Task<> ChatContacts::refreshIfStale(bool force) {
    if (!force && !m_stale) {
        co_return;
    }
    // Refreshes only lists that have both been opened before; a first load is left to the ensure
    // methods. Not even `force` gets past this test or the next.
    if (!m_friendsFirstPageRequested || !m_requestsFirstPageRequested) {
        co_return;
    }
    // Returns with the stale mark still set, so a later call can do the refresh.
    if (m_friendsPager->isLoading() || m_friendRequestsPager->isLoading()) {
        co_return;
    }
    QCoro::Task<> refreshing = refresh(force);
    co_await std::move(refreshing);
}

void ChatContacts::removeFriend(qint64 playerId) {
    if (playerId <= 0 || !isLoadedFriend(playerId)) {
        return;
    }
    // Only the list row goes; the player's entry in the remark map stays.
    m_friendsPager->removeWhere(
        [playerId](const PlayerinfoModel& friendInfo) { return friendInfo.id == playerId; });
}

void ChatContacts::applyFriendProfile(const PlayerinfoModel& player) {
    const QString avatar = player.avatar.trimmed();
    const auto friends = m_friendsPager->items();
    const bool isFriend = std::any_of(friends->begin(), friends->end(),
                                      [&player](const PlayerinfoModel& f) { return f.id == player.id; });
    if (!isFriend) {
        return;
    }
    // The pager's items are const and shared, so the edit is made on a copy and handed back in one
    // assignment.
    std::vector<PlayerinfoModel> updated(*friends);
    for (PlayerinfoModel& friendInfo : updated) {
        if (friendInfo.id != player.id) {
            continue;
        }
        friendInfo.account = player.account;
        friendInfo.nickName = player.nickName;
        friendInfo.email = player.email;
        friendInfo.avatar = avatar;
        friendInfo.mobile = player.mobile;
        friendInfo.signature = player.signature;
        friendInfo.introduction = player.introduction;
        // The other fields are overwritten even with empty values, but a profile without media
        // keeps the known media. contactNickName is not copied, so the remark survives a profile
        // update.
        if (player.avatarMedia) {
            friendInfo.avatarMedia = player.avatarMedia;
        }
    }
    m_friendsPager->assignAll(std::move(updated));
}

QString ChatContacts::remarkOf(qint64 playerId) const {
    if (playerId < 1) {
        return QString();
    }
    return m_remarks.value(playerId);
}

ChatContacts::RemarkChange ChatContacts::setRemark(qint64 playerId, const QString& remark,
                                                   const std::optional<QString>& peerAccount,
                                                   const std::optional<QString>& peerNickName) {
    const QString trimmed = remark.trimmed();
    // An unknown player yields an empty string, so clearing a remark that was never set is no
    // change.
    const QString previous = m_remarks.value(playerId);
    if (trimmed.isEmpty()) {
        m_remarks.remove(playerId);
    } else {
        m_remarks.insert(playerId, trimmed);
    }
    const bool remarkChanged = previous != trimmed;

    std::optional<PlayerinfoModel> friendInfo;
    const auto items = m_friendsPager->items();
    int friendIndex = -1;
    for (size_t i = 0; i < items->size(); ++i) {
        if ((*items)[i].id == playerId) {
            friendInfo = (*items)[i];
            friendIndex = int(i);
            break;
        }
    }
    bool friendChanged = false;
    // The map and the list row can differ: with "Bob" in the map and an empty row, setting "Bob"
    // changes only the row, and that still counts as a change.
    if (friendInfo && friendInfo->contactNickName != trimmed) {
        PlayerinfoModel renamed = *friendInfo;
        renamed.contactNickName = trimmed;
        // Quiet: the store's own notification covers this change.
        const QSignalBlocker blocker(m_friendsPager);
        m_friendsPager->replaceAt(friendIndex, renamed);
        friendChanged = true;
    }
    if (friendChanged) {
        // Emitted after the blocker's scope has ended, since inside it the signal would be
        // swallowed. The constructor's connection passes it on as this object's changed().
        Q_EMIT m_friendsPager->changed();
    }

    // A value given by the caller wins even when empty; next comes the loaded friend's, then an
    // empty string.
    const QString account = peerAccount ? *peerAccount : (friendInfo ? friendInfo->account : QString());
    const QString nickName = peerNickName ? *peerNickName : (friendInfo ? friendInfo->nickName : QString());
    return RemarkChange{remarkChanged || friendChanged,
                        CommonUtil::resolveDisplayName(account, trimmed, nickName)};
}

void ChatContacts::reset() {
    // Flags, throttle time and search text go before the pagers are reset, so a listener reacting
    // to the reset finds no old state and can load afresh.
    m_remarks.clear();
    m_searchAccount.clear();
    m_friendsFirstPageRequested = false;
    m_requestsFirstPageRequested = false;
    m_stale = false;
    m_lastRefreshMs.reset();
    m_friendsPager->resetToInitial();
    m_friendRequestsPager->resetToInitial();
}

void ChatContacts::toast(const QString& text) const {
    // The callback is optional; calling an empty std::function would throw.
    if (m_services.toast) {
        m_services.toast(text);
    }
}
