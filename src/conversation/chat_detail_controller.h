#pragma once

#include "conversation/room_row_change.h"
#include "models/invite_player.h"
#include "models/mention_user.h"
#include "models/message_model.h"
#include "models/message_upload_state.h"
#include "utils/observable_value.h"

#include <QHash>
#include <QList>
#include <QObject>
#include <QSet>
#include <QString>

#include <nlohmann/json.hpp>

#include <functional>
#include <memory>
#include <optional>
#include <vector>

class ClockTimer;
class UploadCancelToken;
struct PlayerinfoModel;

// What one room's conversation knows about its messages beyond the messages: acknowledgement, recall and
// upload state per message (each an observable a row listens to, so a change redraws one bubble), resend
// material, the 300 ms sending-indicator reveal and the 15 s acknowledgement timers. Shared by every
// screen of the room through ChatControllerRegistry. After `dispose` it hands out fresh notifiers that are
// not kept, so late callbacks of a closed screen cannot revive state.
class ChatDetailController final : public QObject {
    Q_OBJECT
public:
    using Json = nlohmann::ordered_json;
    using AvatarUrlResolver = std::function<std::optional<QString>(const QString& avatar)>;
    using AckPendingTest = std::function<bool(const QString& localId, const QString& clientMessageId)>;
    using AckTimeoutText = std::function<QString()>;

    static constexpr qint64 sendingIndicatorDelayMs = 300;
    static constexpr qint64 ackTimeoutMs = 15000;

    explicit ChatDetailController(AvatarUrlResolver resolveAvatarUrl = {}, QObject* parent = nullptr);
    ~ChatDetailController() override;

    // A controller whose last owner deletes it from the event loop, so a listener may drop it while one of
    // its own notifiers is still notifying.
    static std::shared_ptr<ChatDetailController> create(AvatarUrlResolver resolveAvatarUrl = {});

    bool isDisposed() const { return m_disposed; }
    // Number of upload entries; never below 0.
    const ObservableValuePtr<int>& activeUploadCount() const { return m_activeUploadCount; }
    // Moves on whenever a sending indicator becomes due or a due one is withdrawn.
    const ObservableValuePtr<int>& sendingIndicatorRevision() const { return m_sendingIndicatorRevision; }

    // --- acknowledgement state ---
    // Created with `status` when absent; an existing state is raised, never lowered.
    ObservableValuePtr<MessageAckStatus> ensureAckNotifier(const QString& messageId, MessageAckStatus status);
    ObservableValuePtr<MessageAckStatus> messageAckState(const QString& messageId) const;
    void markAckDelivered(const QString& messageId);
    // Raises own messages with numeric ids from 1 to `readIndex` to read; answers how many it raised.
    int markAckReadLessThanOrEqual(qint64 readIndex, const std::vector<ChatMessage>& messages);
    // An optimistic message took its server id.
    void migrateAckNotifier(const QString& oldId, const QString& newId);

    // --- recall state ---
    // Null for an empty id, and for a message not recalled that has no notifier yet.
    ObservableValuePtr<bool> ensureRecalledNotifier(const QString& messageId, bool isRecalled);
    ObservableValuePtr<bool> markRecalled(const QString& messageId);

    // --- upload state ---
    ObservableValuePtr<MessageUploadState> messageUploadState(const QString& messageId) const;
    ObservableValuePtr<MessageUploadState> ensureUploadNotifier(const QString& messageId);
    // Clamped to 0..1; clears an error.
    void setUploadProgress(const QString& messageId, double progress);
    void setUploadError(const QString& messageId, const QString& text);
    // Forgets the entry and every resend material of the message (and of other ids sharing its client id).
    void disposeUploadNotifier(const QString& messageId);
    void clearUploadState(const QString& messageId) { disposeUploadNotifier(messageId); }
    void registerUploadCancelToken(const QString& messageId, std::shared_ptr<UploadCancelToken> token);
    void cancelUpload(const QString& messageId);
    void cancelAllUploads();
    // Drops finished and abandoned uploads and, given `items`, those of messages not in it. A failed send
    // keeps its entry (error and resend material) while its message is `shown` (by default `items`), and
    // goes when nothing is shown. Answers how many it dropped.
    int resetOrphanUploads(const std::vector<ChatMessage>* items = nullptr,
                           const std::vector<ChatMessage>* shown = nullptr);

    // --- resend material ---
    void cachePayload(const QString& clientMessageId, const QString& messageId, const Json& payload);
    std::optional<Json> takePayloadForMessageId(const QString& messageId);
    void cacheRawMediaParams(const QString& messageId, const Json& params);
    std::optional<Json> takeRawMediaParams(const QString& messageId);
    bool canResend(const QString& messageId) const;

    // --- rejections that arrive while a send is under way ---
    void markSendRejected(const QString& clientMessageId);
    // Consumes the mark.
    bool wasSendRejected(const QString& clientMessageId);

    // --- sending indicator ---
    void scheduleSendingIndicatorReveal(const QString& messageId);
    void cancelSendingIndicatorReveal(const QString& messageId);
    bool shouldShowSendingIndicator(bool hasUploadState, bool isLocal, const QString& messageId,
                                    MessageType type) const;

    // --- acknowledgement timers ---
    void bindAckMessageSideEffects(AckPendingTest isAckStillPending, AckPendingTest reconcileDelivered,
                                   AckTimeoutText ackTimeoutText);
    void scheduleMessageAckTimeout(const QString& clientMessageId, const QString& localId);
    void cancelAckTimer(const QString& clientMessageId);
    void cancelAllAckTimers();
    bool hasAckTimer(const QString& clientMessageId) const;

    // --- mention candidates ---
    // The cached list while the friends' ids are the same, in the same order.
    QList<MentionUser> ensureMentionUsers(const std::vector<PlayerinfoModel>& friends);
    // A group's candidates are its members (the caller leaves the user himself out), not the friends.
    QList<MentionUser> ensureMentionUsers(const std::vector<InvitePlayer>& members);

    // The registry's deferred-release listener on `activeUploadCount`, removed by `dispose`.
    using ReleaseListener = std::shared_ptr<QMetaObject::Connection>;
    const ReleaseListener& pendingReleaseListener() const { return m_pendingReleaseListener; }
    void setPendingReleaseListener(ReleaseListener listener) {
        m_pendingReleaseListener = std::move(listener);
    }

    // Once only: cancels uploads and timers, disposes every notifier and forgets everything.
    void dispose();

Q_SIGNALS:
    // A message's state changed: its row must be drawn again (never after `dispose`).
    void messageStateChanged(const QString& messageId, RowAspects aspects);

private:
    void notifyRow(const QString& id, RowAspects aspects);
    void handleMessageAckTimeout(const QString& clientMessageId, const QString& localId);
    void setActiveUploadCount(int count);
    void bumpSendingIndicatorRevision();
    ObservableValuePtr<MessageUploadState> uploadEntry(const QString& id);

    AvatarUrlResolver m_resolveAvatarUrl;
    bool m_disposed = false;
    QHash<QString, ObservableValuePtr<MessageUploadState>> m_uploadStates;
    ObservableValuePtr<int> m_activeUploadCount;
    QHash<QString, Json> m_payloadsByClientId;
    QHash<QString, QString> m_clientIdByMessageId;
    QHash<QString, Json> m_rawMediaParams;
    QHash<QString, std::shared_ptr<UploadCancelToken>> m_uploadCancelTokens;
    ReleaseListener m_pendingReleaseListener;
    QHash<QString, ObservableValuePtr<bool>> m_recalledStates;
    QSet<QString> m_sendRejectedIds;
    QHash<QString, ObservableValuePtr<MessageAckStatus>> m_ackStates;
    ObservableValuePtr<int> m_sendingIndicatorRevision;
    QHash<QString, ClockTimer*> m_sendingIndicatorTimers;
    QSet<QString> m_revealedSendingIndicators;
    template <typename Person> QList<MentionUser> mentionUsersOf(const std::vector<Person>& people);
    QList<qint64> m_mentionUserIds;
    QList<MentionUser> m_mentionUsers;
    QHash<QString, ClockTimer*> m_ackTimers;
    AckPendingTest m_isAckStillPending;
    AckPendingTest m_reconcileDelivered;
    AckTimeoutText m_ackTimeoutText;
};
