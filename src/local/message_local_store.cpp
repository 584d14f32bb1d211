/*
 * Keeps a user's chat history in a database of their own, with message payloads sealed under that
 * user's key. Opening, closing, wiping and resetting share one process-wide state and take turns
 * through acquire and release; openLocked and closeLocked expect the turn to be held already.
 * Reads and writes run on the store they are called on, through its DAOs, with payloads passing
 * the vault on the way. A payload that fails authentication while a page is read makes the store
 * replace its own database, provided it is still the open one.
 */
#include "local/message_local_store.h"

#include "local/app_database.h"
#include "local/daos/group_settings_dao.h"
#include "local/daos/media_cache_dao.h"
#include "local/daos/message_dao.h"
#include "local/database_connect_native.h"
#include "local/database_session.h"
#include "local/media_cache_index.h"
#include "local/message_payload_error.h"
#include "local/message_room_key.h"
#include "local/message_secure_key_store.h"
#include "utils/async/best_effort.h"
#include "utils/async/clock.h"
#include "utils/async/completer.h"
#include "utils/error_text.h"
#include "utils/log.h"
#include "utils/shown_text.h"

#include <QDateTime>
#include <QEventLoop>

#include <algorithm>
#include <exception>

namespace {

// There is no mutex here: the turn-taking relies on callers sharing one thread, where other code
// runs only at an await. The current store and its user id are set and cleared together.
struct StoreState {
    std::shared_ptr<MessageLocalStore> current;
    std::function<void(const QString&)> setAsideListener;
    QStringList setAsideUntold; // set-aside files no listener has been told of yet
    qint64 currentUserId = 0;
    bool resetRunning = false;
    // Held while an opening, close, wipe or reset runs; the next one waits for it.
    std::optional<Completer<void>> busy;
};

StoreState& state() {
    static StoreState s;
    return s;
}

// Waits for the turn and takes it. The check is a loop because one release can wake several
// waiters: the first to resume takes the turn and the others wait again. Nothing is awaited
// between the last check and the emplace, so two callers cannot both get through. It is not
// reentrant: a holder that calls it again waits for itself forever.
QCoro::Task<> acquire() {
    while (state().busy) {
        // A copy, because release() empties the optional while this waiter is still suspended.
        const Completer<void> running = *state().busy;
        QCoro::Task<> ended = running.future();
        co_await std::move(ended);
    }
    state().busy.emplace();
}

void tellSetAside(const QString& fileName) {
    if (state().setAsideListener) {
        state().setAsideListener(fileName);
    } else {
        state().setAsideUntold.append(fileName);
    }
}

void release() {
    if (!state().busy) {
        return;
    }
    Completer<void> running = *state().busy;
    // Emptied before completing, so a waiter finds the turn free however soon it resumes.
    state().busy.reset();
    running.complete();
}

} // namespace

MessageLocalStore::MessageLocalStore(std::shared_ptr<AppDatabase> database, qint64 userId,
                                     MessagePayloadVault vault)
    : m_database(std::move(database))
    , m_userId(userId)
    , m_vault(std::move(vault)) {}

MessageLocalStore::~MessageLocalStore() = default;

void MessageLocalStore::setDatabaseSetAsideListener(std::function<void(const QString&)> listener) {
    state().setAsideListener = std::move(listener);
    if (!state().setAsideListener) {
        return;
    }
    // The list is emptied before the listener runs, so a name is not told twice even if the
    // listener registers another one. Clearing the listener returns earlier and leaves the waiting
    // names for the next.
    const QStringList untold = std::exchange(state().setAsideUntold, {});
    for (const QString& fileName : untold) {
        state().setAsideListener(fileName);
    }
}

// Null when nobody is signed in, and also while an opening or reset is under way. A caller that
// keeps the pointer keeps the object alive, but does not keep its database open.
std::shared_ptr<MessageLocalStore> MessageLocalStore::current() {
    return state().current;
}

MessageDao& MessageLocalStore::dao() const {
    return m_database->messageDao();
}

MediaCacheIndex MessageLocalStore::localMediaCacheIndex() const {
    return MediaCacheIndex(m_database);
}

QCoro::Task<std::shared_ptr<MessageLocalStore>> MessageLocalStore::openForUser(qint64 userId) {
    if (userId < 1) {
        co_return std::shared_ptr<MessageLocalStore>();
    }
    QCoro::Task<> waiting = acquire();
    co_await std::move(waiting);
    std::shared_ptr<MessageLocalStore> store;
    // The failure is carried past release() and thrown only afterwards. Leaving with the turn
    // still held would block each later opening, close, wipe and reset.
    std::exception_ptr failure;
    try {
        QCoro::Task<std::shared_ptr<MessageLocalStore>> opening = openLocked(userId);
        store = co_await std::move(opening);
    } catch (...) {
        failure = std::current_exception();
    }
    release();
    if (failure) {
        std::rethrow_exception(failure);
    }
    co_return store;
}

// Needs the turn held. The same user gets the store that is already open; for another user the
// previous store is closed first. A failure to load the key or open the database is logged and
// becomes a null result instead of an exception.
QCoro::Task<std::shared_ptr<MessageLocalStore>> MessageLocalStore::openLocked(qint64 userId) {
    if (userId < 1) {
        co_return std::shared_ptr<MessageLocalStore>();
    }
    if (state().current && state().currentUserId == userId) {
        co_return std::shared_ptr<MessageLocalStore>(state().current);
    }
    // Only a failure to close the previous store reaches the caller.
    QCoro::Task<> closing = closeLocked();
    co_await std::move(closing);

    std::shared_ptr<AppDatabase> opened;
    std::exception_ptr failure;
    try {
        // The key comes before the database, so when it cannot be loaded no connection has been
        // opened that would need closing.
        QCoro::Task<QByteArray> loadingKey = MessageSecureKeyStore::loadOrCreateKey(userId);
        const QByteArray key = co_await std::move(loadingKey);
        MessagePayloadVault vault(key);
        QCoro::Task<std::shared_ptr<AppDatabase>> opening = AppDatabase::openForUser(userId);
        opened = co_await std::move(opening);
        auto store = std::make_shared<MessageLocalStore>(opened, userId, vault);
        // Asked before the store is published. A database without an encrypted payload has nothing
        // to contradict the key and passes as a match.
        QCoro::Task<bool> probing = store->hasVaultKeyMismatch();
        const bool mismatch = co_await std::move(probing);
        if (mismatch) {
            // The key may only be out of reach (a keyring gone for this start): the history is kept aside,
            // never deleted, and a new database is started.
            std::shared_ptr<AppDatabase> stale = std::move(opened);
            // The move has left `opened` empty, so if a step before the reopening throws, the
            // cleanup at the end does not close the stale database a second time.
            store.reset();
            // The connection ends before the file is set aside, so that nothing is still working
            // on it when it moves.
            QCoro::Task<> closingStale = stale->close();
            co_await std::move(closingStale);
            const QDateTime now = QDateTime::fromMSecsSinceEpoch(Clock::instance().nowMs());
            QCoro::Task<QString> settingAside = setAsideAppDatabaseFile(userId, now);
            const QString setAside = co_await std::move(settingAside);
            logLine(QStringLiteral("MessageLocalStore: AES key mismatch with existing DB; messages_%1.db set "
                                   "aside as %2, a new one is opened")
                        .arg(QString::number(userId), setAside));
            tellSetAside(setAside);
            QCoro::Task<std::shared_ptr<AppDatabase>> reopening = AppDatabase::openForUser(userId);
            opened = co_await std::move(reopening);
            store = std::make_shared<MessageLocalStore>(opened, userId, vault);
        }
        // Published as the last step, so current() does not show a store that is still being
        // probed or replaced.
        state().current = store;
        state().currentUserId = userId;
        co_return store;
    } catch (...) {
        failure = std::current_exception();
    }
    logLine(QStringLiteral("MessageLocalStore.openForUser failed: %1\n").arg(errorText(failure)));
    if (opened) {
        // No connection of a failed opening stays behind on the user's file.
        // Nothing was handed out and the opening has failed anyway: a failed close is only noted.
        QCoro::Task<bool> closing = bestEffort(opened->close(), QStringLiteral("[MessageLocalStore]"),
                                               QStringLiteral("closing the failed opening"));
        co_await std::move(closing);
    }
    co_return std::shared_ptr<MessageLocalStore>();
}

// Waits its turn like an opening does, so a store whose opening is under way is finished first and
// then closed here.
QCoro::Task<> MessageLocalStore::close() {
    QCoro::Task<> waiting = acquire();
    co_await std::move(waiting);
    std::exception_ptr failure;
    try {
        QCoro::Task<> closing = closeLocked();
        co_await std::move(closing);
    } catch (...) {
        failure = std::current_exception();
    }
    release();
    if (failure) {
        std::rethrow_exception(failure);
    }
}

QCoro::Task<> MessageLocalStore::closeLocked() {
    // Taken out of the shared state before the first await: from here current() gives null, while
    // this local pointer keeps the store alive until its writes and its connection have ended.
    std::shared_ptr<MessageLocalStore> store = std::move(state().current);
    state().current.reset();
    state().currentUserId = 0;
    if (store) {
        // Writes handed over before the close still land; the connection then ends.
        QCoro::Task<> flushing = store->flushWrites();
        co_await std::move(flushing);
        QCoro::Task<> closing = store->m_database->close();
        co_await std::move(closing);
    }
}

// Closes whichever store is open, even one of another user, and then deletes what belongs to
// `userId`. For an id below 1 only the close happens.
QCoro::Task<> MessageLocalStore::wipeForUser(qint64 userId) {
    QCoro::Task<> waiting = acquire();
    co_await std::move(waiting);
    // Each step runs even when an earlier one failed: a file that will not go must not keep the key
    // behind (or the other way round). Only the first failure is raised, so a later one is logged here.
    std::exception_ptr first;
    // If deleting the file fails and then deleting the key fails too, the caller gets the file's
    // error and the key's goes to the log.
    const auto keep = [&first](const char* step, std::exception_ptr failure) {
        if (first) {
            logLine(QStringLiteral("MessageLocalStore.wipeForUser %1 failed: %2\n")
                        .arg(QLatin1String(step), errorText(failure)));
        } else {
            first = failure;
        }
    };
    try {
        // Closing comes first, so the deletions below do not run against a file this process still
        // has open.
        QCoro::Task<> closing = closeLocked();
        co_await std::move(closing);
    } catch (...) {
        keep("close", std::current_exception());
    }
    if (userId >= 1) {
        try {
            QCoro::Task<> deletingFile = AppDatabase::deleteDatabaseFile(userId);
            co_await std::move(deletingFile);
        } catch (...) {
            keep("file", std::current_exception());
        }
        try {
            QCoro::Task<> deletingSetAside = deleteSetAsideDatabaseFiles(userId);
            co_await std::move(deletingSetAside);
        } catch (...) {
            keep("set-aside files", std::current_exception());
        }
        try {
            QCoro::Task<> deletingKey = MessageSecureKeyStore::deleteKey(userId);
            co_await std::move(deletingKey);
        } catch (...) {
            keep("key", std::current_exception());
        }
    }
    release();
    if (first) {
        std::rethrow_exception(first);
    }
}

QCoro::Task<std::shared_ptr<MessageLocalStore>> MessageLocalStore::resetDatabaseKeepingKey(qint64 userId) {
    return resetFor(userId, nullptr);
}

// Replaces the user's database with an empty one and keeps the key. A null `expected` accepts
// whichever store is open for that user, while fetchPage passes itself. When there is nothing to
// repair the result is the current store, which may be null or belong to another user.
QCoro::Task<std::shared_ptr<MessageLocalStore>>
MessageLocalStore::resetFor(qint64 userId, const MessageLocalStore* expected) {
    if (userId < 1) {
        co_return std::shared_ptr<MessageLocalStore>();
    }
    // A second call does not wait for the running reset. It gets the current store, which is null
    // once that reset has begun closing.
    if (state().resetRunning) {
        co_return current();
    }
    // The flag stays up until the reopening has ended, so a second reset cannot delete the new file
    // under an opening that is still running.
    state().resetRunning = true;
    QCoro::Task<> waiting = acquire();
    co_await std::move(waiting);
    // Decided under the lock: a sign-out (or another user's sign-in) may have ended just before. Only
    // the open store of that user is repaired; otherwise the reopening would make a signed-out user's
    // key and file again.
    const bool stillOpen = state().current && state().currentUserId == userId &&
                           (!expected || state().current.get() == expected);
    // Both the turn and the flag must be given back on this early way out; a flag left up would
    // turn away each later reset.
    if (!stillOpen) {
        release();
        state().resetRunning = false;
        co_return current();
    }
    std::shared_ptr<MessageLocalStore> store;
    std::exception_ptr failure;
    try {
        // The close also empties the current store. Without that, openLocked would see the same
        // user id and hand back the store whose file was just deleted.
        QCoro::Task<> closing = closeLocked();
        co_await std::move(closing);
        QCoro::Task<> deleting = AppDatabase::deleteDatabaseFile(userId);
        co_await std::move(deleting);
        QCoro::Task<std::shared_ptr<MessageLocalStore>> opening = openLocked(userId);
        store = co_await std::move(opening);
    } catch (...) {
        failure = std::current_exception();
    }
    release();
    state().resetRunning = false;
    if (failure) {
        std::rethrow_exception(failure);
    }
    co_return store;
}

// Blocks until the close has ended, for callers that cannot await. The local event loop keeps
// events flowing meanwhile, which the close needs because database replies arrive as queued calls.
void MessageLocalStore::closeBeforeExit() {
    bool ended = false;
    QEventLoop loop;
    const auto closing = [](bool& ended, QEventLoop& loop) -> QCoro::Task<> {
        // The failure is absorbed here: an exception that skipped the quit() below would leave the
        // event loop running and the exit hanging.
        QCoro::Task<bool> closed =
            bestEffort(close(), QStringLiteral("[MessageLocalStore]"), QStringLiteral("closing on quit"));
        co_await std::move(closed);
        ended = true;
        loop.quit();
    };
    // A QCoro task starts running at the call and may finish before it returns. quit() would then
    // have come before exec(), and the loop would not end, so `ended` is checked first.
    QCoro::Task<> running = closing(ended, loop);
    if (!ended) {
        loop.exec();
    }
}

// Runs the writes of one room one after another, while different rooms do not wait for each other.
// Each call waits for the tail it finds and leaves its own in its place: with A, B and C queued, B
// waits for A and C for B. A write must not await another runRoomWrite for its own room, or
// flushWrites, because both would wait for the write itself.
QCoro::Task<> MessageLocalStore::runRoomWrite(QString roomKey, std::function<QCoro::Task<>()> write) {
    const auto self = shared_from_this();
    std::optional<Completer<void>> previous;
    if (const auto it = m_roomTails.constFind(roomKey); it != m_roomTails.constEnd()) {
        previous = it->ended;
    }
    // Queued at the call, before any await, so the calls' order is the writes' order.
    const quint64 ticket = ++m_nextTicket;
    Completer<void> ended;
    m_roomTails.insert(roomKey, RoomTail{ticket, ended});
    if (previous) {
        QCoro::Task<> waiting = previous->future();
        co_await std::move(waiting);
    }
    // A failure goes to this write's caller alone. `ended` is completed either way, so the next
    // write in the room still runs.
    std::exception_ptr failure;
    try {
        QCoro::Task<> writing = write();
        co_await std::move(writing);
    } catch (...) {
        failure = std::current_exception();
    }
    // Looked up again because the map may have changed during the awaits. If A has ticket 1 and B
    // queued behind it with ticket 2, the tail is B's when A ends; removing it would let a third
    // write start beside B.
    if (const auto it = m_roomTails.constFind(roomKey);
        it != m_roomTails.constEnd() && it->ticket == ticket) {
        m_roomTails.remove(roomKey);
    }
    // Completed after the tail is removed, so a resumed flushWrites does not find this finished
    // write still listed.
    ended.complete();
    if (failure) {
        std::rethrow_exception(failure);
    }
}

// Waiting for a room's tail covers the writes queued before it, as each one waits for its
// predecessor. A failed write does not make the flush fail; its own caller gets the error.
QCoro::Task<> MessageLocalStore::flushWrites() {
    const auto self = shared_from_this();
    // A finished write may have queued another; wait until no room has one left.
    while (!m_roomTails.isEmpty()) {
        // Copied out of the map, since the write removes its entry before this wait is over.
        const Completer<void> last = m_roomTails.constBegin()->ended;
        QCoro::Task<> waiting = last.future();
        co_await std::move(waiting);
    }
}

// Tries the key on a single stored payload, and only success counts as a match. A failure to read
// the sample is different: it is thrown on, so openLocked gives up without setting the file aside.
QCoro::Task<bool> MessageLocalStore::hasVaultKeyMismatch() {
    QCoro::Task<std::optional<QString>> sampling = dao().findAnyEncryptedPayloadSample();
    const std::optional<QString> sample = co_await std::move(sampling);
    if (!sample) {
        co_return false;
    }
    try {
        QCoro::Task<QString> opening = m_vault.openToPlaintext(*sample);
        co_await std::move(opening);
        co_return false;
    } catch (const MessagePayloadAuthError&) {
        // The probe's answer: sealed under another key.
        co_return true;
    } catch (const std::exception& e) {
        logLine(
            QStringLiteral("MessageLocalStore vault probe failed: %1\n").arg(QString::fromUtf8(e.what())));
        co_return true;
    }
}

namespace {

// Builds the row for one message: the whole message is sealed into the payload, while room, ids,
// sender, time and flags are also stored as plain columns. The vault is taken by reference, so the
// caller must keep it alive until the task ends; the store's methods do so by holding `self`.
QCoro::Task<LocalMessagesCompanion> messageToCompanion(const MessagePayloadVault& vault, ChatMessage message,
                                                       qint64 serverId, QString roomKey, qint64 nowMs) {
    LocalMessagesCompanion row;
    row.roomKey = roomKey;
    row.messageId = serverId;
    row.clientMessageId = message.clientMessageId;
    row.senderId = message.senderId;
    // A message without a valid time is stored as 0, the start of 1970, so by its column it is
    // older than any ordinary one.
    row.timestampMs = message.timestamp.isValid() ? message.timestamp.toMSecsSinceEpoch() : qint64(0);
    row.isDeleted = false;
    row.isRecalled = message.isRecalled.value_or(false);
    QCoro::Task<QString> sealing = vault.sealMessage(message);
    row.payloadJson = co_await std::move(sealing);
    row.updatedAtMs = nowMs;
    co_return row;
}

} // namespace

// A message whose id does not parse as a server id is dropped silently, because that id is what
// its row is stored under.
QCoro::Task<> MessageLocalStore::upsertMessage(ChatMessage message, QString roomKey) {
    const auto self = shared_from_this();
    const std::optional<qint64> serverId = parseServerMessageId(message.id);
    if (roomKey.isEmpty() || !serverId) {
        co_return;
    }
    const qint64 now = Clock::instance().nowMs();
    QCoro::Task<LocalMessagesCompanion> converting =
        messageToCompanion(m_vault, message, *serverId, roomKey, now);
    LocalMessagesCompanion row = co_await std::move(converting);
    std::vector<LocalMessagesCompanion> rows;
    rows.push_back(std::move(row));
    QCoro::Task<> writing = dao().upsertMessages(std::move(rows));
    co_await std::move(writing);
    // Follows the message write, so the room's newest id does not point at a message that failed
    // to be stored.
    QCoro::Task<> touching = touchNewestMessageId(*serverId, now, roomKey);
    co_await std::move(touching);
}

// Moves the room's newest id forward only. With 120 stored, message 115 returns without a write
// and message 121 becomes the newest. A room without a state row gets its first one here.
QCoro::Task<> MessageLocalStore::touchNewestMessageId(qint64 serverId, qint64 nowMs, QString roomKey) {
    const auto self = shared_from_this();
    QCoro::Task<std::optional<RoomSyncState>> reading = dao().getRoomSyncState(roomKey);
    const std::optional<RoomSyncState> stored = co_await std::move(reading);
    const qint64 newest = stored ? stored->newestMessageId : 0;
    if (stored && newest >= serverId) {
        co_return;
    }
    RoomSyncStatesCompanion row;
    row.roomKey = roomKey;
    row.newestMessageId = std::max(newest, serverId);
    row.lastRemoteSyncAtMs = nowMs;
    QCoro::Task<> writing = dao().upsertRoomSyncState(row);
    co_await std::move(writing);
}

// Stores the messages of one server page and then merges the page's figures into the room's sync
// state. Items without a server id are skipped; when none is left, the sync state is not touched
// either.
QCoro::Task<> MessageLocalStore::upsertRemotePage(PagedListResponse<ChatMessage> page, QString roomKey) {
    const auto self = shared_from_this();
    if (roomKey.isEmpty() || page.items.empty()) {
        co_return;
    }
    const qint64 now = Clock::instance().nowMs();
    std::vector<LocalMessagesCompanion> rows;
    rows.reserve(page.items.size());
    qint64 pageNewest = 0;
    for (const ChatMessage& message : page.items) {
        const std::optional<qint64> serverId = parseServerMessageId(message.id);
        if (!serverId) {
            continue;
        }
        QCoro::Task<LocalMessagesCompanion> converting =
            messageToCompanion(m_vault, message, *serverId, roomKey, now);
        LocalMessagesCompanion row = co_await std::move(converting);
        rows.push_back(std::move(row));
        pageNewest = std::max(pageNewest, *serverId);
    }
    if (rows.empty()) {
        co_return;
    }
    // The rows go in before maxLoadedPage is raised. If this write fails, hasCachedPage does not
    // go on to report a page that was not stored.
    QCoro::Task<> writing = dao().upsertMessages(std::move(rows));
    co_await std::move(writing);

    QCoro::Task<std::optional<RoomSyncState>> reading = dao().getRoomSyncState(roomKey);
    const std::optional<RoomSyncState> storedRow = co_await std::move(reading);
    const RoomSyncState stored = storedRow.value_or(RoomSyncState());
    RoomSyncStatesCompanion sync;
    sync.roomKey = roomKey;
    // Taking the larger value keeps progress when an earlier page is fetched again: with 5 stored,
    // refreshing page 1 leaves it at 5.
    sync.maxLoadedPage = std::max(qint64(page.page), stored.maxLoadedPage);
    sync.newestMessageId = std::max(stored.newestMessageId, pageNewest);
    // A value below 1 means the page did not report one, so the stored one stays. The totals below
    // follow the same rule: a total of 0 keeps a stored 40.
    sync.peerLastReadMessageId =
        page.peerLastReadMessageId >= 1 ? page.peerLastReadMessageId : stored.peerLastReadMessageId;
    sync.myLastReadMessageId =
        page.myLastReadMessageId >= 1 ? page.myLastReadMessageId : stored.myLastReadMessageId;
    sync.lastRemoteSyncAtMs = now;
    sync.totalRemote = page.total >= 1 ? qint64(page.total) : stored.totalRemote;
    sync.totalPagesRemote = page.totalPages >= 1 ? qint64(page.totalPages) : stored.totalPagesRemote;
    QCoro::Task<> writingSync = dao().upsertRoomSyncState(sync);
    co_await std::move(writingSync);
}

// Rebuilds a page from stored rows. An empty result means that there is no usable local page: no
// room key, no rows, or a payload that could not be opened. One unreadable row gives up the whole
// page, so the caller does not get a page with gaps.
QCoro::Task<std::optional<PagedListResponse<ChatMessage>>>
MessageLocalStore::fetchPage(qint64 currentUserId, int page, int pageSize, QString roomKey) {
    const auto self = shared_from_this();
    if (roomKey.isEmpty()) {
        co_return std::nullopt;
    }
    QCoro::Task<std::optional<RoomSyncState>> readingSync = dao().getRoomSyncState(roomKey);
    const std::optional<RoomSyncState> sync = co_await std::move(readingSync);
    QCoro::Task<std::vector<LocalMessage>> readingRows = dao().fetchMessagePage(page, pageSize, roomKey);
    const std::vector<LocalMessage> rows = co_await std::move(readingRows);
    if (rows.empty()) {
        co_return std::nullopt;
    }
    PagedListResponse<ChatMessage> result;
    result.items.reserve(rows.size());
    // The reset has to be awaited, and C++ does not allow co_await inside a catch block, so the
    // handler only raises this flag.
    bool heal = false;
    try {
        for (const LocalMessage& row : rows) {
            // The room and message id of the row are handed to the vault together with its
            // payload.
            const PayloadContext context{row.roomKey, row.messageId};
            QCoro::Task<ChatMessage> opening = m_vault.openMessage(row.payloadJson, currentUserId, context);
            ChatMessage opened = co_await std::move(opening);
            result.items.push_back(std::move(opened));
        }
    } catch (const MessagePayloadAuthError& e) {
        logLine(QStringLiteral("MessageLocalStore.fetchPage decrypt MAC failed, healing local db: %1\n")
                    .arg(QString::fromUtf8(e.what())));
        heal = true;
    } catch (const std::exception& e) {
        // Any other failure loses the page but leaves the database as it is; only a failed
        // authentication leads to a reset.
        logLine(QStringLiteral("MessageLocalStore.fetchPage decrypt failed: %1\n")
                    .arg(QString::fromUtf8(e.what())));
        co_return std::nullopt;
    }
    if (heal) {
        // Only this very store is healed: once it is closed (sign-out, another user) nothing is reset.
        QCoro::Task<std::shared_ptr<MessageLocalStore>> resetting = resetFor(m_userId, this);
        // A reset that goes through has closed this store and deleted its file, so nothing more
        // may be read here; `self` keeps the object alive up to the return. A reset that throws
        // passes its error to the caller.
        co_await std::move(resetting);
        co_return std::nullopt;
    }
    qint64 total = sync ? sync->totalRemote : 0;
    // The server's total is preferred because the local rows may be only part of the room. They
    // are counted only when no total is stored.
    if (total < 1) {
        QCoro::Task<qint64> counting = dao().countActiveMessagesFast(roomKey);
        total = co_await std::move(counting);
    }
    qint64 totalPages = sync ? sync->totalPagesRemote : 0;
    if (totalPages < 1) {
        // Rounds up: 41 messages at 20 a page give (41 + 19) / 20 = 3, and 40 give 59 / 20 = 2.
        // This division needs a pageSize above 0.
        totalPages = total == 0 ? 0 : (total + pageSize - 1) / pageSize;
    }
    result.page = page;
    result.pageSize = pageSize;
    result.total = int(total);
    result.totalPages = int(totalPages);
    result.hasPrevPage = page > 1;
    // Pages count from 1, so page 2 of 3 has a next page and page 3 has none.
    result.hasNextPage = page < totalPages;
    result.peerLastReadMessageId = sync ? sync->peerLastReadMessageId : 0;
    result.myLastReadMessageId = sync ? sync->myLastReadMessageId : 0;
    co_return result;
}

// Answers from the sync state alone, without looking at message rows. With maxLoadedPage 4, pages
// 1 to 4 count as cached and page 5 does not; a room without a state row counts as 0.
// purgeMessagesBefore therefore has to reset that number when it deletes rows.
QCoro::Task<bool> MessageLocalStore::hasCachedPage(int page, QString roomKey) {
    const auto self = shared_from_this();
    if (roomKey.isEmpty()) {
        co_return false;
    }
    QCoro::Task<std::optional<RoomSyncState>> reading = dao().getRoomSyncState(roomKey);
    const std::optional<RoomSyncState> sync = co_await std::move(reading);
    co_return (sync ? sync->maxLoadedPage : 0) >= page;
}

QCoro::Task<> MessageLocalStore::deleteMessage(qint64 messageId, QString roomKey) {
    const auto self = shared_from_this();
    if (messageId < 1 || roomKey.isEmpty()) {
        co_return;
    }
    QCoro::Task<int> deleting = dao().deleteMessageById(messageId, roomKey);
    // The number of deleted rows is dropped, so the caller does not learn whether the message was
    // there.
    co_await std::move(deleting);
}

QCoro::Task<> MessageLocalStore::clearRoom(QString roomKey) {
    const auto self = shared_from_this();
    if (roomKey.isEmpty()) {
        co_return;
    }
    QCoro::Task<> deleting = dao().deleteRoom(roomKey);
    co_await std::move(deleting);
}

QCoro::Task<qint64> MessageLocalStore::getMessageClearRevAck(QString roomKey) {
    const auto self = shared_from_this();
    QCoro::Task<qint64> reading = dao().getMessageClearRevAck(roomKey);
    const qint64 ack = co_await std::move(reading);
    co_return ack;
}

// Hands the value on as given. It is not compared with the stored one here, so keeping it from
// going backwards is the caller's concern.
QCoro::Task<> MessageLocalStore::setMessageClearRevAck(qint64 messageClearRevAck, QString roomKey) {
    const auto self = shared_from_this();
    QCoro::Task<> writing = dao().setMessageClearRevAck(messageClearRevAck, roomKey);
    co_await std::move(writing);
}

QCoro::Task<MessageRetentionStats> MessageLocalStore::purgeMessagesBefore(qint64 cutoffMs) {
    const auto self = shared_from_this();
    // Listed first, because once the old messages are gone nothing shows which rooms had any.
    QCoro::Task<QStringList> listing = dao().listRoomKeysWithMessagesBefore(cutoffMs);
    const QStringList rooms = co_await std::move(listing);
    // The references are found through the message rows, so they go first.
    QCoro::Task<int> droppingRefs = m_database->mediaCacheDao().deleteRefsForMessagesBefore(cutoffMs);
    const int refs = co_await std::move(droppingRefs);
    QCoro::Task<int> droppingMessages = dao().deleteMessagesBefore(cutoffMs);
    const int messages = co_await std::move(droppingMessages);
    QCoro::Task<> droppingStates = dao().deleteEmptyRoomSyncStates();
    co_await std::move(droppingStates);
    // The rooms that lost messages no longer hold all the pages they had loaded, so hasCachedPage
    // must stop vouching for them.
    QCoro::Task<> resettingPages = dao().resetMaxLoadedPageForRooms(rooms);
    co_await std::move(resettingPages);
    // The last figure counts the rooms that held messages older than the cutoff, whether or not
    // newer ones remain in them.
    co_return MessageRetentionStats{messages, refs, rooms.size()};
}

// Returns the number of messages counted just before the wipe. The count is a request of its own,
// so a message stored in between is erased but not counted.
QCoro::Task<qint64> MessageLocalStore::wipeAllLocalChatData() {
    const auto self = shared_from_this();
    QCoro::Task<qint64> counting = dao().countAllMessages();
    const qint64 count = co_await std::move(counting);
    // The three wipes share one session and one transaction, so a failure in the last also undoes
    // the first two. The same work done through DAO tasks would be separate requests.
    std::function<void(DatabaseSession&)> wipe = [](DatabaseSession& session) {
        MessageDao::wipeAllIn(session);
        MediaCacheDao::wipeAllIn(session);
        GroupSettingsDao::wipeAllIn(session);
    };
    QCoro::Task<> wiping = m_database->transaction(std::move(wipe));
    co_await std::move(wiping);
    co_return count;
}

// Merges the given fields into the cached row. A missing argument keeps the stored value: passing
// only isMute leaves announcement and nickname as they were. An empty text is a value and replaces
// the old one.
QCoro::Task<> MessageLocalStore::upsertGroupSettings(qint64 groupId, std::optional<QString> announcement,
                                                     std::optional<bool> isMute,
                                                     std::optional<QString> myGroupNickname) {
    const auto self = shared_from_this();
    if (groupId < 1) {
        co_return;
    }
    QCoro::Task<std::optional<GroupSettingsCacheData>> reading =
        m_database->groupSettingsDao().getByGroupId(groupId);
    const std::optional<GroupSettingsCacheData> stored = co_await std::move(reading);
    GroupSettingsCacheCompanion row;
    row.groupId = groupId;
    // Whoever hands the texts in, the file keeps no more of them than is ever shown.
    row.announcement = announcement ? ShownText::cut(*announcement, ShownText::noticeChars)
                       : stored     ? stored->announcement
                                    : QString();
    // Without an argument and without a stored row, the group counts as not muted.
    row.isMute = isMute ? *isMute : stored ? stored->isMute : false;
    // Stays unset when neither the caller nor the stored row has a nickname, so "none known" is
    // kept apart from an empty name.
    row.myGroupNickname = myGroupNickname
                              ? std::optional(ShownText::cut(*myGroupNickname, ShownText::nameChars))
                          : stored ? stored->myGroupNickname
                                   : std::nullopt;
    row.updatedAtMs = Clock::instance().nowMs();
    QCoro::Task<> writing = m_database->groupSettingsDao().upsertRow(row);
    co_await std::move(writing);
}

QCoro::Task<std::optional<CachedGroupSettings>> MessageLocalStore::getGroupSettings(qint64 groupId) {
    const auto self = shared_from_this();
    if (groupId < 1) {
        co_return std::nullopt;
    }
    QCoro::Task<std::optional<GroupSettingsCacheData>> reading =
        m_database->groupSettingsDao().getByGroupId(groupId);
    const std::optional<GroupSettingsCacheData> stored = co_await std::move(reading);
    // Nothing cached is reported as nullopt instead of default settings, so the caller can tell an
    // unknown group from one that is not muted.
    if (!stored) {
        co_return std::nullopt;
    }
    co_return CachedGroupSettings::fromRow(*stored);
}
