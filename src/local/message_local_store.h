#pragma once

#include "local/cached_group_settings.h"
#include "local/message_payload_vault.h"
#include "models/message_model.h"
#include "utils/async/completer.h"
#include "utils/paged_list_response.h"

#include <QCoro/QCoroTask>
#include <QHash>
#include <QString>

#include <functional>
#include <memory>
#include <optional>

class AppDatabase;
class MediaCacheIndex;
class MessageDao;

// What a purge removed.
struct MessageRetentionStats {
    qint64 deletedMessages = 0;
    qint64 deletedMediaRefs = 0;
    qint64 affectedRooms = 0;

    bool operator==(const MessageRetentionStats&) const = default;
};

// The signed-in user's offline message store: the user's database with its sealed payloads. At most one is
// open in the process, always for one user; callers read current() for every operation instead of keeping
// a store, since opening another user, a reset or sign-out replaces it. Operations of an open store raise
// the database's errors (a closed store's operations fail).
class MessageLocalStore : public std::enable_shared_from_this<MessageLocalStore> {
public:
    // The open store for that user, or none (id below 1, or the opening failed: logged). Openings run one
    // after another, so two never hold connections to the same file. Opening another user closes the
    // open store first.
    static QCoro::Task<std::shared_ptr<MessageLocalStore>> openForUser(qint64 userId);
    static QCoro::Task<> close();
    // Close, then the user's database file and the files it was set aside to, then the user's key; each is
    // attempted even when an earlier one failed, and the first failure is raised at the end.
    static QCoro::Task<> wipeForUser(qint64 userId);
    // Told, on the UI thread, with the file's name each time an opening finds a database its key cannot
    // read (the key was lost or replaced) and moves it aside instead of deleting it; a setting-aside that
    // came before the listener is told when it is installed.
    static void setDatabaseSetAsideListener(std::function<void(const QString& fileName)> listener);
    // An empty database in place of the user's file, under the same key; a reset that arrives while one
    // runs (its reopening included) gets the current store and does nothing.
    // Only while that user's store is open: a signed-out user's file and key are never made again.
    static QCoro::Task<std::shared_ptr<MessageLocalStore>> resetDatabaseKeepingKey(qint64 userId);
    static std::shared_ptr<MessageLocalStore> current();
    // For the quit path, once the event loop has ended: closes the open store (its queued writes land
    // first) while a local event loop runs. A failure is logged.
    static void closeBeforeExit();

    MessageLocalStore(std::shared_ptr<AppDatabase> database, qint64 userId, MessagePayloadVault vault);
    ~MessageLocalStore();

    qint64 userId() const { return m_userId; }
    const std::shared_ptr<AppDatabase>& database() const { return m_database; }
    // A new index over this store's database.
    MediaCacheIndex localMediaCacheIndex() const;

    // Runs `write` once every write queued earlier for the same room has ended, so a later write (a recall,
    // a deletion) cannot be overtaken by an earlier one. Completes with the write's own outcome. Closing
    // the store waits for the queued writes.
    QCoro::Task<> runRoomWrite(QString roomKey, std::function<QCoro::Task<>()> write);
    // Ends when every write queued so far has ended; never fails.
    QCoro::Task<> flushWrites();

    QCoro::Task<> upsertMessage(ChatMessage message, QString roomKey);
    QCoro::Task<> upsertRemotePage(PagedListResponse<ChatMessage> page, QString roomKey);
    // Stored messages, newest first; none when nothing is stored or the rows cannot be opened (a key
    // that no longer opens them resets the file).
    [[nodiscard]] QCoro::Task<std::optional<PagedListResponse<ChatMessage>>> fetchPage(qint64 currentUserId, int page,
                                                                         int pageSize, QString roomKey);
    [[nodiscard]] QCoro::Task<bool> hasCachedPage(int page, QString roomKey);
    QCoro::Task<> deleteMessage(qint64 messageId, QString roomKey);
    QCoro::Task<> clearRoom(QString roomKey);
    QCoro::Task<qint64> getMessageClearRevAck(QString roomKey);
    QCoro::Task<> setMessageClearRevAck(qint64 messageClearRevAck, QString roomKey);
    QCoro::Task<MessageRetentionStats> purgeMessagesBefore(qint64 cutoffMs);
    // Every stored message, sync state, acknowledgement, media entry and reference and group setting;
    // gives how many message rows there were.
    QCoro::Task<qint64> wipeAllLocalChatData();
    // Absent arguments keep the stored values.
    QCoro::Task<> upsertGroupSettings(qint64 groupId, std::optional<QString> announcement = std::nullopt,
                                      std::optional<bool> isMute = std::nullopt,
                                      std::optional<QString> myGroupNickname = std::nullopt);
    [[nodiscard]] QCoro::Task<std::optional<CachedGroupSettings>> getGroupSettings(qint64 groupId);

private:
    static QCoro::Task<std::shared_ptr<MessageLocalStore>> openLocked(qint64 userId);
    static QCoro::Task<> closeLocked();
    static QCoro::Task<std::shared_ptr<MessageLocalStore>> resetFor(qint64 userId,
                                                                    const MessageLocalStore* expected);
    [[nodiscard]] QCoro::Task<bool> hasVaultKeyMismatch();
    QCoro::Task<> touchNewestMessageId(qint64 serverId, qint64 nowMs, QString roomKey);
    MessageDao& dao() const;

    std::shared_ptr<AppDatabase> m_database;
    qint64 m_userId;
    MessagePayloadVault m_vault;
    struct RoomTail {
        quint64 ticket = 0;
        Completer<void> ended;
    };
    // The last queued write of each room with queued writes.
    QHash<QString, RoomTail> m_roomTails;
    quint64 m_nextTicket = 0;
};
