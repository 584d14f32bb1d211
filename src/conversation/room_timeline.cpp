/*
 * Holds one room's message list for the screens that show it and announces each change as a row
 * change. Pages come through the most recently registered screen's loader, single messages through
 * upsert, upsertAll and remove. Edits of the paged list return through onItemsChanged, and upload
 * or acknowledgement state through onMessageStateChanged; both end in rowsChanged. upsert, remove,
 * applyPage1 and clearAll first flush the hub subscription, so that waiting messages are in place
 * before the edit. After dispose the list is no longer edited and no row change is sent.
 */
#include "conversation/room_timeline.h"

#include "conversation/chat_detail_controller.h"
#include "conversation/chat_detail_signalr_delegate.h"
#include "conversation/chat_signalr_subscription_manager.h"
#include "local/message_room_key.h"
#include "repositories/chat_local_repository.h"

#include <QSet>

#include <algorithm>

#include <stdexcept>

namespace {

qint64 serverIdOf(const QString& id) {
    // An id that does not parse becomes 0 and so never counts as newer than a page.
    return parseServerMessageId(id).value_or(0);
}

bool isOptimistic(const ChatMessage& message) {
    return ChatMessage::isLocalId(message.id);
}

} // namespace

std::shared_ptr<RoomTimeline> RoomTimeline::create(std::shared_ptr<ChatDetailController> state,
                                                   QString roomId) {
    // The last owner may let go inside a callback of the timeline itself, so deletion waits for
    // the event loop.
    return std::shared_ptr<RoomTimeline>(new RoomTimeline(std::move(state), std::move(roomId)),
                                         [](RoomTimeline* timeline) { timeline->deleteLater(); });
}

RoomTimeline::RoomTimeline(std::shared_ptr<ChatDetailController> state, QString roomId)
    : m_state(state ? std::move(state) : ChatDetailController::create())
    , m_messages(
          pageSize,
          [this](int page, int size, std::function<void()> onNetwork) {
              return load(page, size, std::move(onNetwork));
          },
          PagedControllerOptions{.deferLoadingIndicatorUntilNetwork = true})
    , m_roomId(roomId.trimmed())
    , m_announced(m_messages.items())
    , m_announcedRevision(m_messages.itemsRevision()) {
    // Pages the list loads by itself pass through the same merge as applyPage1, so a refresh keeps
    // messages that are still being sent.
    m_messages.setFirstPageMerge([this](const std::vector<ChatMessage>& shown,
                                        std::vector<ChatMessage> page) { return takePage1(shown, page); });
    // Connected before any view, so views hear of a change as rows before they read the list's flags.
    connect(&m_messages, &PagedControllerBase::changed, this, &RoomTimeline::onItemsChanged);
    connect(m_state.get(), &ChatDetailController::messageStateChanged, this,
            &RoomTimeline::onMessageStateChanged);
}

RoomTimeline::~RoomTimeline() {
    dispose();
}

void RoomTimeline::setLoader(const void* owner, Loader loader) {
    // An owner has one loader at most. Registering again moves it to the end, and load uses the
    // last entry.
    clearLoader(owner);
    m_loaders.emplace_back(owner, std::move(loader));
}

void RoomTimeline::clearLoader(const void* owner) {
    std::erase_if(m_loaders, [owner](const auto& entry) { return entry.first == owner; });
}

QCoro::Task<PagedListResponse<ChatMessage>> RoomTimeline::load(int page, int size,
                                                               std::function<void()> onNetwork) {
    if (m_loaders.empty()) {
        throw std::runtime_error("no screen shows this room");
    }
    // A copy: the screen may take its loader back while this page loads.
    Loader loader = m_loaders.back().second;
    QCoro::Task<PagedListResponse<ChatMessage>> fetching = loader(page, size, std::move(onNetwork));
    PagedListResponse<ChatMessage> response = co_await std::move(fetching);
    co_return response;
}

QCoro::Task<> RoomTimeline::loadFirstPage() {
    if (m_disposed) {
        co_return;
    }
    // The first call loads; later ones, from this screen or another, refresh the list that is
    // already there.
    if (std::exchange(m_firstPageAsked, true)) {
        // Does nothing while another screen's load runs: its page lands for every screen.
        QCoro::Task<> refreshing = m_messages.refresh();
        co_await std::move(refreshing);
        co_return;
    }
    QCoro::Task<> loading = m_messages.loadInitial();
    co_await std::move(loading);
}

void RoomTimeline::reindex() const {
    // The index is rebuilt at the first lookup after a change, so a run of changes without lookups
    // costs nothing.
    if (!m_indexStale) {
        return;
    }
    m_indexById.clear();
    m_indexById.reserve(qsizetype(m_announced->size()));
    for (int i = 0; i < int(m_announced->size()); ++i) {
        // Trimmed here and in indexOf; the two must agree or lookups miss.
        m_indexById.insert((*m_announced)[size_t(i)].id.trimmed(), i);
    }
    m_indexStale = false;
}

std::shared_ptr<ChatSignalRSubscriptionManager>
RoomTimeline::addEventTarget(const void* owner, ChatDetailSignalRDelegate* delegate, RoomKind roomKind) {
    // Adding an owner again replaces its entry and makes it the newest.
    std::erase_if(m_eventTargets, [owner](const EventTarget& target) { return target.owner == owner; });
    m_eventTargets.push_back({owner, delegate, std::move(roomKind)});
    if (!m_hubEvents || m_hubEvents->isDisposed()) {
        // Deleted from the event loop: an attach may still be waiting inside it.
        m_hubEvents = std::shared_ptr<ChatSignalRSubscriptionManager>(
            new ChatSignalRSubscriptionManager(delegate, m_roomId, m_eventTargets.back().roomKind),
            [](ChatSignalRSubscriptionManager* manager) { manager->deleteLater(); });
    }
    // Needed when the manager already existed: it still pointed at the previous newest screen.
    retargetEvents();
    return m_hubEvents;
}

void RoomTimeline::removeEventTarget(const void* owner) {
    std::erase_if(m_eventTargets, [owner](const EventTarget& target) { return target.owner == owner; });
    // Only the last screen to leave ends the subscription. With A and then B added, removing B
    // hands the events back to A.
    if (m_eventTargets.empty()) {
        if (const auto gone = std::exchange(m_hubEvents, nullptr)) {
            gone->dispose();
        }
        return;
    }
    retargetEvents();
}

void RoomTimeline::retargetEvents() {
    if (m_hubEvents && !m_eventTargets.empty()) {
        const EventTarget& newest = m_eventTargets.back();
        m_hubEvents->setDelegate(newest.delegate, newest.roomKind);
    }
}

QCoro::Task<> RoomTimeline::attachHub(SignalRProvider* provider) {
    // This copy keeps the manager alive while the attach waits, even if removeEventTarget drops
    // the member in the meantime.
    const std::shared_ptr<ChatSignalRSubscriptionManager> events = m_hubEvents;
    if (!events) {
        co_return;
    }
    QCoro::Task<> attaching = events->attach(provider);
    co_await std::move(attaching);
}

int RoomTimeline::indexOf(const QString& messageId) const {
    // Positions refer to the list that was last announced, which is the one the views' rows match.
    reindex();
    return m_indexById.value(messageId.trimmed(), -1);
}

int RoomTimeline::indexOfMessage(const ChatMessage& message) const {
    const int byId = indexOf(message.id);
    if (byId >= 0 || !message.clientMessageId || message.clientMessageId->isEmpty()) {
        return byId;
    }
    // Finds the row whose id has changed: a message listed under a local id with client id c1 is
    // found by its server copy, which has another id but the same c1.
    const auto items = m_messages.items();
    for (int i = 0; i < int(items->size()); ++i) {
        if ((*items)[size_t(i)].clientMessageId == message.clientMessageId) {
            return i;
        }
    }
    return -1;
}

bool RoomTimeline::upsert(const ChatMessage& message) {
    if (m_disposed) {
        return false;
    }
    // Flushed before the lookup, so a copy of this message that was still waiting is found and
    // replaced, not listed twice.
    takeHubMessages();
    if (message.clientMessageId) {
        // Ends a timer already running for this client id, whether or not the message is listed. A
        // timer meant for the message has to start after the upsert.
        m_state->cancelAckTimer(*message.clientMessageId);
    }
    // True is returned only for a new row; a replaced one gives false, as does a disposed
    // timeline.
    if (replaceListed(message)) {
        return false;
    }
    m_messages.prepend(message);
    return true;
}

bool RoomTimeline::replaceListed(const ChatMessage& message) {
    const int index = indexOfMessage(message);
    if (index < 0) {
        return false;
    }
    const QString listedId = (*m_messages.items())[size_t(index)].id;
    if (listedId != message.id) {
        // The optimistic message took its server id.
        m_state->clearUploadState(listedId);
        // The state moves to the new id before the row is replaced, so a view that redraws on the
        // replacement finds it there.
        m_state->migrateAckNotifier(listedId, message.id);
    }
    m_messages.replaceAt(index, message);
    return true;
}

int RoomTimeline::upsertAll(const std::vector<ChatMessage>& messages) {
    if (m_disposed) {
        return 0;
    }
    // Newest last while collecting; a message repeated within the turn keeps its first place.
    std::vector<ChatMessage> fresh;
    // Both maps give positions in the collected list. Entries are overwritten in place and never
    // removed, so the positions stay valid through the loop.
    QHash<QString, size_t> freshById;
    QHash<QString, size_t> freshByClientId;
    for (const ChatMessage& message : messages) {
        if (message.clientMessageId) {
            m_state->cancelAckTimer(*message.clientMessageId);
        }
        // Looks only among this call's messages, which are not in the list yet and which
        // replaceListed could not find.
        std::optional<size_t> twin;
        if (const auto it = freshById.constFind(message.id.trimmed()); it != freshById.cend()) {
            twin = *it;
        } else if (message.clientMessageId && !message.clientMessageId->isEmpty()) {
            if (const auto byClient = freshByClientId.constFind(*message.clientMessageId);
                byClient != freshByClientId.cend()) {
                twin = *byClient;
            }
        }
        if (twin) {
            fresh[*twin] = message;
            // The later copy may bring a new id. After a local id with c1 and then 57 with c1, a
            // third copy known only as 57 still finds the entry.
            freshById.insert(message.id.trimmed(), *twin);
            continue;
        }
        if (replaceListed(message)) {
            continue;
        }
        freshById.insert(message.id.trimmed(), fresh.size());
        if (message.clientMessageId && !message.clientMessageId->isEmpty()) {
            freshByClientId.insert(*message.clientMessageId, fresh.size());
        }
        fresh.push_back(message);
    }
    const int added = int(fresh.size());
    // The input runs from oldest to newest, while index 0 of the list is the newest: 5, 6, 7 go in
    // as 7, 6, 5.
    std::reverse(fresh.begin(), fresh.end());
    m_messages.prependAll(std::move(fresh));
    return added;
}

void RoomTimeline::takeHubMessages() {
    if (m_hubEvents) {
        m_hubEvents->flushPending();
    }
}

bool RoomTimeline::remove(const QString& messageId) {
    // Done even after disposal, before the check that protects the list.
    m_state->clearUploadState(messageId);
    if (m_disposed) {
        return false;
    }
    takeHubMessages();
    // Counted after the flush, so rows the flush adds cannot hide the removal.
    const qsizetype before = qsizetype(m_messages.items()->size());
    m_messages.removeWhere([&messageId](const ChatMessage& message) { return message.id == messageId; });
    return qsizetype(m_messages.items()->size()) != before;
}

// Joins a fresh first page with the rows shown. Take shown rows local c1, local c2, 12, 11 and 5,
// and a page of 11 (client id c2), 10 and 9. Local c1 stays in front, local c2 gives way to 11,
// and 12 is kept as newer than the page. Row 5 goes, because it is older than the page's newest
// and not on it.
std::vector<ChatMessage> RoomTimeline::mergePage1(const std::vector<ChatMessage>& shown,
                                                  const std::vector<ChatMessage>& page) {
    // An empty page leaves this at 0, so each shown message with a positive server id counts as
    // newer and is kept.
    qint64 newestOnPage = 0;
    QSet<QString> clientIdsOnPage;
    for (const ChatMessage& message : page) {
        newestOnPage = std::max(newestOnPage, serverIdOf(message.id));
        if (message.clientMessageId && !message.clientMessageId->isEmpty()) {
            clientIdsOnPage.insert(*message.clientMessageId);
        }
    }
    std::vector<ChatMessage> optimistic;
    std::vector<ChatMessage> newer;
    for (const ChatMessage& message : shown) {
        if (isOptimistic(message)) {
            // Its server copy on the page stands for it.
            if (!message.clientMessageId || !clientIdsOnPage.contains(*message.clientMessageId)) {
                optimistic.push_back(message);
            }
        } else if (serverIdOf(message.id) > newestOnPage) {
            // Such a message arrived after the page was read; without this branch a slow page
            // would remove it again.
            newer.push_back(message);
        }
    }
    std::vector<ChatMessage> merged =
        newer.empty() ? page : ChatLocalRepository::mergeMessagesById(newer, page);
    if (optimistic.empty()) {
        return merged;
    }
    // The client's clock says nothing about the server's order: what is still being sent stays newest.
    optimistic.insert(optimistic.end(), std::make_move_iterator(merged.begin()),
                      std::make_move_iterator(merged.end()));
    return optimistic;
}

void RoomTimeline::applyPage1(const std::vector<ChatMessage>& page, bool hasMore, int total) {
    if (m_disposed) {
        return;
    }
    takeHubMessages();
    // Read after the flush, so messages it has just delivered take part in the merge.
    const auto shown = m_messages.items();
    m_messages.assignPage(takePage1(*shown, page), hasMore, total);
    // Runs after the new page is in place, because uploads are checked against the list as it now
    // stands.
    resetOrphanUploads();
}

std::vector<ChatMessage> RoomTimeline::takePage1(const std::vector<ChatMessage>& shown,
                                                 const std::vector<ChatMessage>& page) {
    // mergePage1 only computes the list; the rest of this method settles the send state of
    // messages the page has confirmed.
    std::vector<ChatMessage> merged = mergePage1(shown, page);
    // Optimistic messages whose server copy came with the page are delivered.
    QHash<QString, QString> serverIdByClientId;
    for (const ChatMessage& copy : page) {
        // Only the user's own messages with a server id count as proof of delivery.
        if (copy.isMe && !isOptimistic(copy) && copy.clientMessageId && !copy.clientMessageId->isEmpty()) {
            serverIdByClientId.insert(*copy.clientMessageId, copy.id);
        }
    }
    for (const ChatMessage& twin : shown) {
        const QString serverId = isOptimistic(twin) && twin.clientMessageId
                                     ? serverIdByClientId.value(*twin.clientMessageId)
                                     : QString();
        if (serverId.isEmpty()) {
            continue;
        }
        // For a local message with c1 whose copy on the page is 57, the timer of c1 stops, the
        // local id's upload state goes, and the acknowledgement moves to 57. Only then is 57
        // marked delivered, so the mark reaches the moved notifier.
        m_state->cancelAckTimer(*twin.clientMessageId);
        m_state->clearUploadState(twin.id);
        m_state->migrateAckNotifier(twin.id, serverId);
        m_state->markAckDelivered(serverId);
    }
    return merged;
}

void RoomTimeline::clearAll() {
    if (m_disposed) {
        return;
    }
    // Waiting messages are listed first and then cleared with the rest; otherwise they would turn
    // up in the emptied list later.
    takeHubMessages();
    m_messages.assignPage({}, false, 0);
    resetOrphanUploads();
}

int RoomTimeline::resetOrphanUploads() {
    return m_state->resetOrphanUploads(m_messages.items().get());
}

void RoomTimeline::onItemsChanged() {
    const quint64 revision = m_messages.itemsRevision();
    if (revision == m_announcedRevision || m_disposed) {
        return; // the flags alone changed
    }
    // The old list is kept because removed indexes refer to it, not to the new one.
    const PagedController<ChatMessage>::Items before = m_announced;
    // The list describes only its last change. If the revision went from 4 to 6, one step is
    // unknown, and a full reset is announced.
    const bool stepByOne = revision == m_announcedRevision + 1;
    // List, revision and stale mark are all set before the signal, so a slot that calls indexOf
    // gets positions in the new list.
    m_announced = m_messages.items();
    m_announcedRevision = revision;
    m_indexStale = true;

    RoomRowChange change;
    const PagedItemsChange& last = m_messages.lastItemsChange();
    if (!stepByOne || last.kind == PagedItemsChange::Kind::reset) {
        change.kind = RoomRowChange::Kind::reset;
    } else if (last.kind == PagedItemsChange::Kind::inserted ||
               last.kind == PagedItemsChange::Kind::appended) {
        change.kind = RoomRowChange::Kind::inserted;
        change.index = int(last.index);
        change.count = int(last.count);
    } else if (last.kind == PagedItemsChange::Kind::replaced) {
        change.kind = RoomRowChange::Kind::changed;
        change.index = int(last.index);
        change.count = 1;
        change.ids = {(*m_announced)[last.index].id};
        change.aspects = RowAspect::content;
    } else {
        change.kind = RoomRowChange::Kind::removed;
        change.count = int(last.removedIndexes.size());
        for (const size_t index : last.removedIndexes) {
            // The removed rows exist only in the old list, so their ids are read from there.
            change.ids.append((*before)[index].id);
            change.indexes.append(int(index));
        }
    }
    Q_EMIT rowsChanged(change);
}

void RoomTimeline::onMessageStateChanged(const QString& messageId, RowAspects aspects) {
    if (m_disposed) {
        return;
    }
    const int index = indexOf(messageId);
    // A message without a row needs no redraw.
    if (index < 0) {
        return;
    }
    RoomRowChange change;
    change.kind = RoomRowChange::Kind::changed;
    change.index = index;
    change.count = 1;
    // Takes the id as listed, since the argument may differ from it in surrounding blanks.
    change.ids = {(*m_announced)[size_t(index)].id};
    change.aspects = aspects;
    Q_EMIT rowsChanged(change);
}

void RoomTimeline::dispose() {
    // Disposal may be asked for explicitly and comes again from the destructor; the second call
    // does nothing.
    if (m_disposed) {
        return;
    }
    // Set first, so that calls arriving while the parts below shut down are already ignored.
    m_disposed = true;
    m_loaders.clear();
    m_eventTargets.clear();
    if (const auto gone = std::exchange(m_hubEvents, nullptr)) {
        gone->dispose();
    }
    // Disconnected before the state is disposed, so nothing it signals while closing comes back
    // here.
    disconnect(m_state.get(), nullptr, this, nullptr);
    // The state may have been passed in and be held elsewhere as well; it ends with the timeline
    // all the same.
    m_state->dispose();
}
