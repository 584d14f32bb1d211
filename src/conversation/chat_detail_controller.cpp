/*
 * Tracks side state per message in hash tables keyed by trimmed id, and reports each change
 * through notifyRow with the aspects of the row it touches. A send is known by two ids:
 * m_clientIdByMessageId leads from a message id to the payload kept under its client id, while
 * acknowledgement timers are keyed by client id alone. A timer that expires with the send still
 * pending ends in the upload table, as an error on the local id. The acknowledgement callbacks
 * have to be bound before that moment, or the timeout changes nothing. Once m_disposed is set,
 * methods that would add entries return early or hand out an unstored notifier.
 */
#include "conversation/chat_detail_controller.h"

#include "models/playerinfo_model.h"
#include "utils/async/clock.h"
#include "utils/upload_cancel_token.h"

#include <algorithm>
#include <cmath>

namespace {

// A positive numeric id, 0 for anything else.
qint64 numericId(const QString& id) {
    // toLongLong clears ok for text that is no whole number and for values beyond qint64; zero and
    // negatives parse but fail the second test. So "42" gives 42, while "x1", "0" and "-5" all
    // give 0.
    bool ok = false;
    const qint64 value = id.toLongLong(&ok);
    return ok && value > 0 ? value : 0;
}

void stopAndDrop(ClockTimer* timer) {
    // Callers pass the result of QHash::take, which is null for an unknown key. Deletion is
    // deferred because handleMessageAckTimeout gets here from inside the timer's own timeout
    // signal.
    if (timer) {
        timer->stop();
        timer->deleteLater();
    }
}

} // namespace

// An empty resolver is allowed; mention users then carry no avatar URL. Both counters are created
// here and never replaced, so later code dereferences them without a check.
ChatDetailController::ChatDetailController(AvatarUrlResolver resolveAvatarUrl, QObject* parent)
    : QObject(parent)
    , m_resolveAvatarUrl(std::move(resolveAvatarUrl))
    , m_activeUploadCount(ObservableValue<int>::create(0))
    , m_sendingIndicatorRevision(ObservableValue<int>::create(0)) {}

ChatDetailController::~ChatDetailController() {
    // Has no effect if dispose was already called, as m_disposed guards it.
    dispose();
}

std::shared_ptr<ChatDetailController> ChatDetailController::create(AvatarUrlResolver resolveAvatarUrl) {
    // No parent is passed, which leaves the shared pointer as sole owner; a QObject parent would
    // delete the object a second time. The deferred delete needs a running event loop in the
    // object's thread.
    return std::shared_ptr<ChatDetailController>(new ChatDetailController(std::move(resolveAvatarUrl)),
                                                 [](ChatDetailController* c) { c->deleteLater(); });
}

// --- acknowledgement state ---

ObservableValuePtr<MessageAckStatus> ChatDetailController::ensureAckNotifier(const QString& messageId,
                                                                             MessageAckStatus status) {
    const QString id = messageId.trimmed();
    if (m_disposed || id.isEmpty()) {
        // The caller gets a usable notifier instead of null, but messageAckState will not find it.
        return ObservableValue<MessageAckStatus>::create(status);
    }
    // An absent id is inserted, a lower code is raised inside the same notifier so its listeners
    // stay attached, and an equal or higher code returns early without a row signal. A state with
    // code 2 thus ignores a late status with code 1.
    auto it = m_ackStates.find(id);
    if (it == m_ackStates.end()) {
        it = m_ackStates.insert(id, ObservableValue<MessageAckStatus>::create(status));
    } else if ((*it)->value().code() < status.code()) {
        (*it)->setValue(status);
    } else {
        return *it;
    }
    // Copied before the signal: a directly connected slot may change m_ackStates, after which the
    // iterator could no longer be used.
    const auto state = *it;
    notifyRow(id, RowAspect::status);
    return state;
}

ObservableValuePtr<MessageAckStatus> ChatDetailController::messageAckState(const QString& messageId) const {
    // Null for a message without a state; unlike ensureAckNotifier, this creates nothing.
    return m_ackStates.value(messageId.trimmed());
}

void ChatDetailController::markAckDelivered(const QString& messageId) {
    if (m_disposed) {
        return;
    }
    // Comes before the numeric test because a local id may have an indicator waiting or showing,
    // though it gets no delivered state.
    cancelSendingIndicatorReveal(messageId);
    if (numericId(messageId.trimmed()) > 0) {
        ensureAckNotifier(messageId, MessageAckStatus::delivered);
    }
}

int ChatDetailController::markAckReadLessThanOrEqual(qint64 readIndex,
                                                     const std::vector<ChatMessage>& messages) {
    if (m_disposed || readIndex < 1) {
        return 0;
    }
    int raised = 0;
    for (const ChatMessage& message : messages) {
        const QString id = message.id.trimmed();
        const qint64 numeric = numericId(id);
        // With readIndex 10, own messages 8 and 10 pass, 11 is too new, and local ids are skipped
        // because they count as 0.
        if (numeric < 1 || numeric > readIndex || !message.isMe) {
            continue;
        }
        // Messages already read are left out of the count. One without any state is counted, since
        // ensureAckNotifier creates it as read.
        const auto state = m_ackStates.value(id);
        if (state && state->value() == MessageAckStatus::read) {
            continue;
        }
        ensureAckNotifier(id, MessageAckStatus::read);
        ++raised;
    }
    return raised;
}

void ChatDetailController::migrateAckNotifier(const QString& oldId, const QString& newId) {
    const QString from = oldId.trimmed();
    const QString to = newId.trimmed();
    if (m_disposed || from.isEmpty() || to.isEmpty() || from == to) {
        return;
    }
    // The indicator is withdrawn rather than moved, since shouldShowSendingIndicator answers true
    // for local ids only.
    cancelSendingIndicatorReveal(from);
    if (auto state = m_ackStates.take(from)) {
        // The notifier itself changes key, so rows listening to it stay connected. Another
        // notifier found under the new id is disposed without comparing the two statuses; the
        // inequality test keeps the moved one from being disposed when both ids already share it.
        if (auto replaced = m_ackStates.take(to); replaced && replaced != state) {
            replaced->dispose();
        }
        m_ackStates.insert(to, state);
        notifyRow(to, RowAspect::status);
    }
}

// --- recall state ---

ObservableValuePtr<bool> ChatDetailController::ensureRecalledNotifier(const QString& messageId,
                                                                      bool isRecalled) {
    const QString id = messageId.trimmed();
    if (id.isEmpty()) {
        return nullptr;
    }
    if (m_disposed) {
        return ObservableValue<bool>::create(isRecalled);
    }
    // An existing notifier follows the argument both ways, so passing false also takes a recalled
    // mark back. An unchanged value sends no signal.
    if (const auto existing = m_recalledStates.value(id)) {
        if (existing->value() != isRecalled) {
            existing->setValue(isRecalled);
            notifyRow(id, RowAspect::content);
        }
        return existing;
    }
    // Not recalled is the ordinary case and needs no entry, which keeps the table down to messages
    // that were recalled at some time.
    if (!isRecalled) {
        return nullptr;
    }
    const auto created = ObservableValue<bool>::create(true);
    // Stored before the signal, so a slot that calls back in finds this notifier and does not
    // create a second one.
    m_recalledStates.insert(id, created);
    notifyRow(id, RowAspect::content);
    return created;
}

ObservableValuePtr<bool> ChatDetailController::markRecalled(const QString& messageId) {
    const QString id = messageId.trimmed();
    if (m_disposed || id.isEmpty()) {
        // Differs from ensureRecalledNotifier, which answers null for an empty id: here the caller
        // can always use the result.
        return ObservableValue<bool>::create(true);
    }
    if (const auto existing = m_recalledStates.value(id)) {
        if (!existing->value()) {
            existing->setValue(true);
            notifyRow(id, RowAspect::content);
        }
        return existing;
    }
    const auto created = ObservableValue<bool>::create(true);
    m_recalledStates.insert(id, created);
    notifyRow(id, RowAspect::content);
    return created;
}

// --- upload state ---

ObservableValuePtr<MessageUploadState>
ChatDetailController::messageUploadState(const QString& messageId) const {
    return m_uploadStates.value(messageId.trimmed());
}

ObservableValuePtr<MessageUploadState> ChatDetailController::ensureUploadNotifier(const QString& messageId) {
    const QString id = messageId.trimmed();
    if (m_disposed || id.isEmpty()) {
        return ObservableValue<MessageUploadState>::create(MessageUploadState{});
    }
    // The counter moves once per id, because a known id returns before the increment below.
    if (const auto existing = m_uploadStates.value(id)) {
        return existing;
    }
    const auto created = ObservableValue<MessageUploadState>::create(MessageUploadState{});
    m_uploadStates.insert(id, created);
    setActiveUploadCount(std::max(0, m_activeUploadCount->value()) + 1);
    notifyRow(id, RowAspect::progress | RowAspect::status);
    return created;
}

// Expects a trimmed id. Null tells the setters to do nothing, where ensureUploadNotifier would
// give them an unstored notifier to write into. A valid id without an entry gets one, which also
// raises the upload count.
ObservableValuePtr<MessageUploadState> ChatDetailController::uploadEntry(const QString& id) {
    if (m_disposed || id.isEmpty()) {
        return nullptr;
    }
    return ensureUploadNotifier(id);
}

void ChatDetailController::setUploadProgress(const QString& messageId, double progress) {
    if (const auto entry = uploadEntry(messageId.trimmed())) {
        // NaN is mapped first because std::clamp would pass it through, all comparisons with NaN
        // being false. 1.7 becomes 1 and -0.2 becomes 0.
        const double clamped = std::isnan(progress) ? 0.0 : std::clamp(progress, 0.0, 1.0);
        const MessageUploadState before = entry->value();
        entry->setValue(before.copyWith(clamped, std::nullopt, true));
        // Only real differences are signalled: repeating 0.5 on an entry without an error emits
        // nothing, and 0.5 again after an error emits the error aspect alone.
        RowAspects changed;
        if (before.progress != clamped) {
            changed |= RowAspect::progress;
        }
        if (before.error) {
            changed |= RowAspect::error;
        }
        if (changed) {
            notifyRow(messageId.trimmed(), changed);
        }
    }
}

void ChatDetailController::setUploadError(const QString& messageId, const QString& text) {
    // handleMessageAckTimeout comes here too, so a text message that never uploaded anything can
    // gain an entry, and be counted, through its error.
    if (const auto entry = uploadEntry(messageId.trimmed())) {
        entry->setValue(entry->value().copyWith(std::nullopt, text));
        notifyRow(messageId.trimmed(), RowAspect::error);
    }
}

void ChatDetailController::disposeUploadNotifier(const QString& messageId) {
    const QString id = messageId.trimmed();
    if (id.isEmpty()) {
        return;
    }
    const auto removed = m_uploadStates.take(id);
    const QString clientId = m_clientIdByMessageId.take(id);
    if (!clientId.isEmpty()) {
        m_payloadsByClientId.remove(clientId);
        // An older local id of the same send shares the payload, so it goes too.
        m_clientIdByMessageId.removeIf([&clientId](const auto& entry) { return entry.value() == clientId; });
    }
    const bool hadParams = m_rawMediaParams.remove(id) > 0;
    // The token is forgotten, not cancelled; a caller who wants the transfer stopped goes through
    // cancelUpload.
    m_uploadCancelTokens.remove(id);
    // The signal depends on what was really removed: an upload entry touches four aspects, resend
    // material alone only the actions, and an unknown id stays silent.
    if (removed && !m_disposed) {
        // The entry has already left the table, so a count listener that disposes the controller
        // does not meet it there. The local reference keeps the notifier alive for the next line,
        // and notifyRow checks m_disposed again.
        setActiveUploadCount(std::max(0, m_activeUploadCount->value() - 1));
        removed->dispose();
        notifyRow(id, RowAspect::progress | RowAspect::error | RowAspect::status | RowAspect::actions);
    } else if (hadParams || !clientId.isEmpty()) {
        notifyRow(id, RowAspect::actions);
    }
}

void ChatDetailController::registerUploadCancelToken(const QString& messageId,
                                                     std::shared_ptr<UploadCancelToken> token) {
    const QString id = messageId.trimmed();
    if (m_disposed || id.isEmpty() || !token) {
        return;
    }
    // A new token supersedes the one before it, so one message does not keep two uploads running.
    // Registering the same token twice must not cancel it.
    if (const auto previous = m_uploadCancelTokens.value(id);
        previous && previous != token && !previous->isCancelled()) {
        previous->cancel();
    }
    m_uploadCancelTokens.insert(id, std::move(token));
}

void ChatDetailController::cancelUpload(const QString& messageId) {
    const QString id = messageId.trimmed();
    // Taken out before cancelling, so a callback of the token that calls cancelUpload again finds
    // nothing left to cancel.
    if (const auto token = m_uploadCancelTokens.take(id); token && !token->isCancelled()) {
        token->cancel();
    }
    disposeUploadNotifier(id);
}

void ChatDetailController::cancelAllUploads() {
    // The table is emptied first, so a cancel callback that adds or removes tokens does not
    // disturb this loop. Upload entries and their count stay; without a token they no longer pass
    // as running in resetOrphanUploads.
    const auto tokens = std::exchange(m_uploadCancelTokens, {});
    for (const auto& token : tokens) {
        if (token && !token->isCancelled()) {
            token->cancel();
        }
    }
}

int ChatDetailController::resetOrphanUploads(const std::vector<ChatMessage>* items,
                                             const std::vector<ChatMessage>* shown) {
    if (m_disposed) {
        return 0;
    }
    if (m_uploadStates.isEmpty()) {
        setActiveUploadCount(0);
        return 0;
    }
    const auto idsOf = [](const std::vector<ChatMessage>* messages) {
        QSet<QString> ids;
        if (messages) {
            for (const ChatMessage& message : *messages) {
                ids.insert(message.id.trimmed());
            }
        }
        return ids;
    };
    const QSet<QString> listed = idsOf(items);
    // After this, shown is null only if both lists were left out, and then even failed sends are
    // dropped.
    if (!shown) {
        shown = items;
    }
    const QSet<QString> visible = shown == items ? listed : idsOf(shown);
    // Ids are gathered first, since disposeUploadNotifier removes entries from the very table
    // being walked.
    QStringList orphans;
    for (auto it = m_uploadStates.cbegin(); it != m_uploadStates.cend(); ++it) {
        const auto token = m_uploadCancelTokens.value(it.key());
        const MessageUploadState& state = it.value()->value();
        const bool failed = state.error && !state.error->trimmed().isEmpty();
        // Without items, membership is not asked for. A live token at progress 1.0 no longer
        // counts as running.
        const bool running = token && !token->isCancelled() && state.progress < 1.0 && !failed &&
                             (!items || listed.contains(it.key()));
        // A failed send still listed keeps its error and its resend material until it is sent again or
        // removed; only a room nobody shows (no list given) lets it go.
        const bool failedAndListed = shown && failed && visible.contains(it.key());
        // With items holding only "a": "a" at 0.4 with a live token stays, at 1.0 it goes, and a
        // failed "a" stays even without a token. An entry "b" goes in each of these cases.
        if (!running && !failedAndListed) {
            orphans.append(it.key());
        }
    }
    for (const QString& id : orphans) {
        disposeUploadNotifier(id);
    }
    // A listener on the upload count may have disposed the controller during the loop. Otherwise
    // the count is set afresh from the table's size.
    if (!m_disposed) {
        setActiveUploadCount(int(m_uploadStates.size()));
    }
    return int(orphans.size());
}

void ChatDetailController::notifyRow(const QString& id, RowAspects aspects) {
    // The single place that emits messageStateChanged. Callers pass a trimmed id and change the
    // state first, because a direct slot may read it during the call.
    if (!m_disposed && !id.isEmpty()) {
        Q_EMIT messageStateChanged(id, aspects);
    }
}

void ChatDetailController::setActiveUploadCount(int count) {
    m_activeUploadCount->setValue(std::max(0, count));
}

// --- resend material ---

void ChatDetailController::cachePayload(const QString& clientMessageId, const QString& messageId,
                                        const Json& payload) {
    const QString clientId = clientMessageId.trimmed();
    const QString id = messageId.trimmed();
    if (m_disposed || clientId.isEmpty() || id.isEmpty()) {
        return;
    }
    // The payload is held once per client id, however many message ids lead to it. Caching "c1"
    // for "local-1" and then for "57" leaves one payload, the later one, with two ways to reach
    // it.
    m_payloadsByClientId.insert(clientId, payload);
    m_clientIdByMessageId.insert(id, clientId);
    notifyRow(id, RowAspect::actions);
}

std::optional<ChatDetailController::Json>
ChatDetailController::takePayloadForMessageId(const QString& messageId) {
    const QString clientId = m_clientIdByMessageId.take(messageId.trimmed());
    if (clientId.isEmpty()) {
        return std::nullopt;
    }
    // The other ids of the same send lose their link as well, so the payload can be taken just
    // once.
    m_clientIdByMessageId.removeIf([&clientId](const auto& entry) { return entry.value() == clientId; });
    const auto it = m_payloadsByClientId.find(clientId);
    // No signal is needed here: a link without a payload did not make canResend true before
    // either.
    if (it == m_payloadsByClientId.end()) {
        return std::nullopt;
    }
    Json payload = std::move(*it);
    m_payloadsByClientId.erase(it);
    notifyRow(messageId.trimmed(), RowAspect::actions);
    return payload;
}

void ChatDetailController::cacheRawMediaParams(const QString& messageId, const Json& params) {
    const QString id = messageId.trimmed();
    if (!m_disposed && !id.isEmpty()) {
        // Params cached earlier for the same id are replaced.
        m_rawMediaParams.insert(id, params);
        notifyRow(id, RowAspect::actions);
    }
}

std::optional<ChatDetailController::Json> ChatDetailController::takeRawMediaParams(const QString& messageId) {
    if (m_disposed) {
        return std::nullopt;
    }
    const auto it = m_rawMediaParams.find(messageId.trimmed());
    if (it == m_rawMediaParams.end()) {
        return std::nullopt;
    }
    // The params are handed over once; a second call gives nullopt, and canResend then depends on
    // a cached payload alone.
    Json params = std::move(*it);
    m_rawMediaParams.erase(it);
    notifyRow(messageId.trimmed(), RowAspect::actions);
    return params;
}

bool ChatDetailController::canResend(const QString& messageId) const {
    const QString id = messageId.trimmed();
    const QString clientId = m_clientIdByMessageId.value(id);
    // A link to a client id is not enough, its payload must still be there. Raw media params
    // suffice by themselves.
    return (!clientId.isEmpty() && m_payloadsByClientId.contains(clientId)) || m_rawMediaParams.contains(id);
}

// --- rejections ---

void ChatDetailController::markSendRejected(const QString& clientMessageId) {
    const QString clientId = clientMessageId.trimmed();
    if (!m_disposed && !clientId.isEmpty()) {
        m_sendRejectedIds.insert(clientId);
    }
}

bool ChatDetailController::wasSendRejected(const QString& clientMessageId) {
    const QString clientId = clientMessageId.trimmed();
    // remove tells whether the mark was present, so asking and clearing are one step and a second
    // call answers false.
    return !clientId.isEmpty() && m_sendRejectedIds.remove(clientId);
}

// --- sending indicator ---

void ChatDetailController::scheduleSendingIndicatorReveal(const QString& messageId) {
    const QString id = messageId.trimmed();
    if (m_disposed || id.isEmpty()) {
        return;
    }
    // Scheduling again restarts the full delay and also hides an indicator that was already
    // showing.
    cancelSendingIndicatorReveal(id);
    ClockTimer* timer = Clock::instance().createTimer(this);
    timer->setSingleShot(true);
    connect(timer, &ClockTimer::timeout, this, [this, id, timer] {
        // Only the timer registered for the id may act; one that was replaced or cancelled finds a
        // different pointer or null.
        if (m_sendingIndicatorTimers.value(id) != timer) {
            return;
        }
        m_sendingIndicatorTimers.remove(id);
        timer->deleteLater();
        if (m_disposed) {
            return;
        }
        // Recorded before the revision moves, so a listener that asks shouldShowSendingIndicator
        // at once gets the new answer.
        m_revealedSendingIndicators.insert(id);
        bumpSendingIndicatorRevision();
        notifyRow(id, RowAspect::status);
    });
    m_sendingIndicatorTimers.insert(id, timer);
    timer->start(sendingIndicatorDelayMs);
}

void ChatDetailController::cancelSendingIndicatorReveal(const QString& messageId) {
    const QString id = messageId.trimmed();
    if (id.isEmpty()) {
        return;
    }
    // Covers both stages: a timer still waiting is dropped silently, while an indicator already
    // revealed also needs the revision and the row signal below.
    stopAndDrop(m_sendingIndicatorTimers.take(id));
    if (m_revealedSendingIndicators.remove(id) && !m_disposed) {
        bumpSendingIndicatorRevision();
        notifyRow(id, RowAspect::status);
    }
}

void ChatDetailController::bumpSendingIndicatorRevision() {
    m_sendingIndicatorRevision->setValue(m_sendingIndicatorRevision->value() + 1);
}

bool ChatDetailController::shouldShowSendingIndicator(bool hasUploadState, bool isLocal,
                                                      const QString& messageId, MessageType type) const {
    const QString id = messageId.trimmed();
    if (!isLocal || !ChatMessage::isLocalId(id)) {
        return false;
    }
    // An upload shows its indicator at once, without the delay that text and link cards wait for.
    // Other types without an upload state show none.
    if (hasUploadState) {
        return true;
    }
    if (type == MessageType::text || type == MessageType::linkCard) {
        return m_revealedSendingIndicators.contains(id);
    }
    return false;
}

// --- acknowledgement timers ---

void ChatDetailController::bindAckMessageSideEffects(AckPendingTest isAckStillPending,
                                                     AckPendingTest reconcileDelivered,
                                                     AckTimeoutText ackTimeoutText) {
    if (m_disposed) {
        return;
    }
    // The callbacks are read when a timer expires, so timers already running use the new ones.
    m_isAckStillPending = std::move(isAckStillPending);
    m_reconcileDelivered = std::move(reconcileDelivered);
    m_ackTimeoutText = std::move(ackTimeoutText);
}

void ChatDetailController::scheduleMessageAckTimeout(const QString& clientMessageId, const QString& localId) {
    const QString clientId = clientMessageId.trimmed();
    // Restarts the wait when the same client id is sent again; otherwise the earlier timer could
    // report a timeout for the newer attempt.
    cancelAckTimer(clientId);
    if (m_disposed || clientId.isEmpty()) {
        return;
    }
    ClockTimer* timer = Clock::instance().createTimer(this);
    timer->setSingleShot(true);
    connect(timer, &ClockTimer::timeout, this, [this, clientId, localId, timer] {
        if (m_ackTimers.value(clientId) != timer) {
            return;
        }
        handleMessageAckTimeout(clientId, localId);
    });
    m_ackTimers.insert(clientId, timer);
    timer->start(ackTimeoutMs);
}

void ChatDetailController::handleMessageAckTimeout(const QString& clientMessageId, const QString& localId) {
    // Removed before the callbacks run, so they see hasAckTimer as false and may schedule a new
    // timer for this id.
    stopAndDrop(m_ackTimers.take(clientMessageId));
    if (m_disposed) {
        return;
    }
    // Reconciling goes first: if it answers true the send is settled and no error appears. After
    // that, an unbound or negative pending test also ends quietly.
    if (m_reconcileDelivered && m_reconcileDelivered(localId, clientMessageId)) {
        return;
    }
    if (!m_isAckStillPending || !m_isAckStillPending(localId, clientMessageId)) {
        return;
    }
    setUploadError(localId, m_ackTimeoutText ? m_ackTimeoutText() : QStringLiteral("Send timed out"));
}

void ChatDetailController::cancelAckTimer(const QString& clientMessageId) {
    stopAndDrop(m_ackTimers.take(clientMessageId.trimmed()));
}

void ChatDetailController::cancelAllAckTimers() {
    // Swapped out first, so the table is already empty while the timers are stopped.
    const auto timers = std::exchange(m_ackTimers, {});
    for (ClockTimer* timer : timers) {
        stopAndDrop(timer);
    }
}

bool ChatDetailController::hasAckTimer(const QString& clientMessageId) const {
    return m_ackTimers.contains(clientMessageId.trimmed());
}

// --- mention candidates ---

QList<MentionUser> ChatDetailController::ensureMentionUsers(const std::vector<PlayerinfoModel>& friends) {
    return mentionUsersOf(friends);
}

QList<MentionUser> ChatDetailController::ensureMentionUsers(const std::vector<InvitePlayer>& members) {
    return mentionUsersOf(members);
}

// Works for any type with id, account and avatar. Both overloads above share a single cache, so
// asking for a group's members replaces a cached friends list.
template <typename Person>
QList<MentionUser> ChatDetailController::mentionUsersOf(const std::vector<Person>& people) {
    if (m_disposed) {
        return m_mentionUsers;
    }
    QList<qint64> ids;
    ids.reserve(qsizetype(people.size()));
    for (const Person& person : people) {
        ids.append(person.id);
    }
    // Only ids and their order are compared: {1, 2} followed by {2, 1} rebuilds the list, while a
    // changed account or avatar under the same ids does not. An empty first call matches the empty
    // cache.
    if (ids == m_mentionUserIds) {
        return m_mentionUsers;
    }
    m_mentionUserIds = ids;
    m_mentionUsers.clear();
    for (const Person& person : people) {
        m_mentionUsers.append(
            MentionUser{person.account, m_resolveAvatarUrl ? m_resolveAvatarUrl(person.avatar) : std::nullopt});
    }
    return m_mentionUsers;
}

// --- disposal ---

void ChatDetailController::dispose() {
    if (m_disposed) {
        return;
    }
    // Set before anything else, so callbacks set off by the cancelling below meet the early
    // returns and no row signal goes out.
    m_disposed = true;
    cancelAllUploads();
    // Disconnected before the count drops to 0 further down, which would otherwise call the
    // release listener in the middle of disposal.
    if (const auto listener = std::exchange(m_pendingReleaseListener, nullptr)) {
        disconnect(*listener);
    }
    // exchange empties the member before the first notifier is disposed, so code reached from
    // there cannot find a half-disposed table.
    for (const auto& state : std::exchange(m_uploadStates, {})) {
        state->dispose();
    }
    m_payloadsByClientId.clear();
    m_clientIdByMessageId.clear();
    m_rawMediaParams.clear();
    for (const auto& state : std::exchange(m_recalledStates, {})) {
        state->dispose();
    }
    for (const auto& state : std::exchange(m_ackStates, {})) {
        state->dispose();
    }
    cancelAllAckTimers();
    for (ClockTimer* timer : std::exchange(m_sendingIndicatorTimers, {})) {
        stopAndDrop(timer);
    }
    m_revealedSendingIndicators.clear();
    m_sendRejectedIds.clear();
    m_sendingIndicatorRevision->dispose();
    // Set while the notifier still works, so that its listeners can see the count end at 0.
    m_activeUploadCount->setValue(0);
    m_activeUploadCount->dispose();
    m_mentionUserIds.clear();
    m_mentionUsers.clear();
}
