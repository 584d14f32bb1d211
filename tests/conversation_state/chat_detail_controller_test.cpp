// The per-room message state on the manual clock, and the registry that shares it between the screens of
// one room and disposes it only once no screen holds the room and no upload runs.

#include "conversation/chat_controller_registry.h"
#include "conversation/chat_detail_controller.h"
#include "conversation/room_timeline.h"
#include "main/test_registry.h"
#include "models/playerinfo_model.h"
#include "utils/async/manual_clock.h"
#include "utils/upload_cancel_token.h"

#include <QTest>

#include <memory>

// Time moves only when a test advances the manual clock, so delays are checked to the millisecond
// without waiting. The tests up to the dispose one drive a controller directly on the stack; the
// registry tests go through acquire and release, with controllers held by shared pointers.
class ChatDetailControllerTest : public QObject {
    Q_OBJECT
private Q_SLOTS:
    void init();
    void cleanup();

    void ackStatesNeverFall();
    void readIndexRaisesOwnMessagesAtOrBelowIt();
    void migratedAckStateFollowsTheServerId();
    void recalledNotifiersAreMadeOnlyWhenRecalled();
    void sendingIndicatorRevealAndWithdrawal();
    void ackTimeout_data();
    void ackTimeout();
    void ackTimerRestartsAndCancels();
    void uploadProgressIsClampedAndCompleteUploadsAreOrphans();
    void orphanResetKeepsOnlyRunningUploadsOfListedMessages();
    void sharedClientIdIsForgottenWithItsPayload();
    void cancelUploadCancelsTheTokenAndDropsTheEntry();
    void rejectionMarksAreConsumed();
    void mentionUsersAreRebuiltOnlyWhenFriendsChange();
    void disposeHandsOutFreshNotifiersThatAreNotKept();

    void registryCountsScreensAndWaitsForUploads();
    void reacquiringDuringTheWaitKeepsTheController();
    void releasingAnUnheldRoomDoesNothing();
    void directAndGroupRoomsWithTheSameIdAreApart();

private:
    // Lives for one test: init() makes it and cleanup() drops it, so a timer armed in one test
    // cannot come due in another.
    std::unique_ptr<ScopedManualClock> m_clock;
};

namespace {

// Sets only the id and the sender side, the two fields these tests vary; the rest keep their
// defaults.
ChatMessage message(const QString& id, bool isMe = true) {
    ChatMessage m;
    m.id = id;
    m.isMe = isMe;
    return m;
}

// An upload that runs: an entry with progress below 1 and a live token.
std::shared_ptr<UploadCancelToken> startUpload(ChatDetailController& controller, const QString& id,
                                               double progress = 0.3) {
    // The token is registered as well as the progress, because an entry without a token counts as
    // an orphan. The caller gets the token back to check later whether the controller cancelled
    // it.
    auto token = std::make_shared<UploadCancelToken>();
    controller.registerUploadCancelToken(id, token);
    controller.setUploadProgress(id, progress);
    return token;
}

// A plain function, so that it can be passed to acquire() as the factory.
std::shared_ptr<ChatDetailController> makeController() {
    return ChatDetailController::create();
}

} // namespace

void ChatDetailControllerTest::init() {
    // Qt Test calls this before each test function and before each row of a data-driven one, so
    // the rows of ackTimeout do not share a clock either.
    m_clock = std::make_unique<ScopedManualClock>();
}

void ChatDetailControllerTest::cleanup() {
    // The test's local controllers are already destroyed when this runs, so they go while their
    // clock is still in place.
    m_clock.reset();
}

void ChatDetailControllerTest::ackStatesNeverFall() {
    ChatDetailController controller;
    // The padded id is trimmed: the later calls with "41" reach this same notifier.
    const auto state = controller.ensureAckNotifier(QStringLiteral(" 41 "), MessageAckStatus::read);
    int changes = 0;
    state->listen(this, [&changes](MessageAckStatus) { ++changes; });
    controller.markAckDelivered(QStringLiteral("41"));
    // Asking again with a lower status returns the existing notifier and does not pull it down
    // from read to sent. The delivered event before it was ignored for the same reason, so the
    // listener has heard nothing.
    QCOMPARE(controller.ensureAckNotifier(QStringLiteral("41"), MessageAckStatus::sent), state);
    QCOMPARE(state->value(), MessageAckStatus::read);
    QCOMPARE(changes, 0);

    // A delivered event raises a sent message; a local id is never marked delivered.
    controller.ensureAckNotifier(QStringLiteral("42"), MessageAckStatus::sent);
    // The same call that left "41" alone raises this one, because sent is below delivered.
    controller.markAckDelivered(QStringLiteral("42"));
    QCOMPARE(controller.messageAckState(QStringLiteral("42"))->value(), MessageAckStatus::delivered);
    controller.markAckDelivered(QStringLiteral("local_abc"));
    QVERIFY(!controller.messageAckState(QStringLiteral("local_abc")));
}

void ChatDetailControllerTest::readIndexRaisesOwnMessagesAtOrBelowIt() {
    ChatDetailController controller;
    controller.ensureAckNotifier(QStringLiteral("5"), MessageAckStatus::delivered);
    controller.ensureAckNotifier(QStringLiteral("3"), MessageAckStatus::read);
    // Newest first, as the list holds them.
    const std::vector<ChatMessage> list{
        message(QStringLiteral("12")),       message(QStringLiteral("local_x")),
        message(QStringLiteral("9"), false), message(QStringLiteral("8")),
        message(QStringLiteral("5")),        message(QStringLiteral("3"))};
    // With index 8, message 12 lies above it, local_x has no server number, and 9 is above it and
    // from someone else. 8 has no notifier yet and gets one as read, 5 rises from delivered, and 3
    // is read already and is not counted, which makes 2.
    QCOMPARE(controller.markAckReadLessThanOrEqual(8, list), 2); // 8 (absent) and 5 (delivered)
    QCOMPARE(controller.messageAckState(QStringLiteral("8"))->value(), MessageAckStatus::read);
    QCOMPARE(controller.messageAckState(QStringLiteral("5"))->value(), MessageAckStatus::read);
    // Messages that were passed over do not get a notifier as a side effect.
    QVERIFY(!controller.messageAckState(QStringLiteral("12")));
    QVERIFY(!controller.messageAckState(QStringLiteral("9")));
    // The return value counts changes, not matches: the same index finds 8, 5 and 3 read already.
    QCOMPARE(controller.markAckReadLessThanOrEqual(8, list), 0);
    // An index of 0 raises nothing.
    QCOMPARE(controller.markAckReadLessThanOrEqual(0, list), 0);
}

void ChatDetailControllerTest::migratedAckStateFollowsTheServerId() {
    ChatDetailController controller;
    const auto revision = controller.sendingIndicatorRevision();
    const auto state = controller.ensureAckNotifier(QStringLiteral("local_a"), MessageAckStatus::sent);
    controller.scheduleSendingIndicatorReveal(QStringLiteral("local_a"));
    // Reaching the full delay reveals the indicator, which is the first revision change.
    m_clock->clock().advance(ChatDetailController::sendingIndicatorDelayMs);
    QCOMPARE(revision->value(), 1);
    // Moving to the server id also withdraws the revealed indicator, hence the second revision
    // change.
    controller.migrateAckNotifier(QStringLiteral("local_a"), QStringLiteral("77"));
    QCOMPARE(revision->value(), 2);
    QVERIFY(!controller.messageAckState(QStringLiteral("local_a")));
    // The same notifier object moves over, so whoever listened under the local id goes on hearing
    // changes, such as the delivered event below.
    QCOMPARE(controller.messageAckState(QStringLiteral("77")), state);
    controller.markAckDelivered(QStringLiteral("77"));
    QCOMPARE(state->value(), MessageAckStatus::delivered);
}

void ChatDetailControllerTest::recalledNotifiersAreMadeOnlyWhenRecalled() {
    ChatDetailController controller;
    // For a message that is not recalled the answer is null and nothing is stored, so ordinary
    // messages cost no notifier.
    QVERIFY(!controller.ensureRecalledNotifier(QStringLiteral("10"), false));
    QVERIFY(!controller.ensureRecalledNotifier(QStringLiteral("10"), false)); // still nothing kept
    // A blank id gets no notifier even when the message is said to be recalled.
    QVERIFY(!controller.ensureRecalledNotifier(QStringLiteral("  "), true));
    const auto recalled = controller.markRecalled(QStringLiteral("10"));
    QVERIFY(recalled->value());
    // An existing notifier follows the message back to not recalled.
    QCOMPARE(controller.ensureRecalledNotifier(QStringLiteral("10"), false), recalled);
    // Unlike an ack status, which only rises, the recalled flag can go back.
    QVERIFY(!recalled->value());
    // The leading space is trimmed, so the notifier made earlier is raised again and no second one
    // appears.
    QCOMPARE(controller.markRecalled(QStringLiteral(" 10")), recalled);
    QVERIFY(recalled->value());
}

void ChatDetailControllerTest::sendingIndicatorRevealAndWithdrawal() {
    ChatDetailController controller;
    const auto revision = controller.sendingIndicatorRevision();
    const QString id = QStringLiteral("local_1");
    controller.scheduleSendingIndicatorReveal(id);
    // One millisecond short of the delay nothing has changed; the single millisecond after it
    // brings the reveal.
    m_clock->clock().advance(ChatDetailController::sendingIndicatorDelayMs - 1);
    QCOMPARE(revision->value(), 0);
    QVERIFY(!controller.shouldShowSendingIndicator(false, true, id, MessageType::text));
    m_clock->clock().advance(1);
    QCOMPARE(revision->value(), 1);
    // Once revealed, text and link cards show the indicator with the first argument false, while
    // an image shows it only with that argument true.
    QVERIFY(controller.shouldShowSendingIndicator(false, true, id, MessageType::text));
    QVERIFY(controller.shouldShowSendingIndicator(false, true, id, MessageType::linkCard));
    QVERIFY(!controller.shouldShowSendingIndicator(false, true, id, MessageType::image));
    QVERIFY(controller.shouldShowSendingIndicator(true, true, id, MessageType::image));
    // With the second argument false and a server id the indicator stays hidden, although the
    // first argument is true.
    QVERIFY(!controller.shouldShowSendingIndicator(true, false, QStringLiteral("55"), MessageType::image));

    // A delivered event for a local id makes no ack state, yet it does withdraw the indicator and
    // so moves the revision on.
    controller.markAckDelivered(id);
    QCOMPARE(revision->value(), 2);
    QVERIFY(!controller.shouldShowSendingIndicator(false, true, id, MessageType::text));

    // Withdrawn before it was due: no revision change, and the timer never reveals it.
    controller.scheduleSendingIndicatorReveal(QStringLiteral("local_2"));
    // Revisions count visible changes only: the indicator was not showing yet, so the value stays
    // at 2 both now and after the clock has moved.
    controller.cancelSendingIndicatorReveal(QStringLiteral("local_2"));
    m_clock->clock().advance(1000);
    QCOMPARE(revision->value(), 2);
}

// Supplies the rows for ackTimeout(), which Qt Test pairs with this function by the _data suffix.
// An error is expected only when the hooks are bound, no server copy was found and the message is
// still pending; the last three rows each break one of these conditions.
void ChatDetailControllerTest::ackTimeout_data() {
    QTest::addColumn<bool>("bindHooks");
    QTest::addColumn<bool>("reconciled");
    QTest::addColumn<bool>("stillPending");
    QTest::addColumn<bool>("withText");
    QTest::addColumn<QString>("expectedError"); // empty: no error

    QTest::newRow("still pending, default text") << true << false << true << false << "Send timed out";
    QTest::newRow("still pending, bound text") << true << false << true << true << "timed out here";
    // The message is still marked pending here, so finding the server copy must be enough on its
    // own to hold back the error.
    QTest::newRow("server copy already in the list") << true << true << true << false << "";
    QTest::newRow("no longer pending") << true << false << false << false << "";
    QTest::newRow("nothing bound") << false << false << true << false << "";
}

void ChatDetailControllerTest::ackTimeout() {
    QFETCH(bool, bindHooks);
    QFETCH(bool, reconciled);
    QFETCH(bool, stillPending);
    QFETCH(bool, withText);
    QFETCH(QString, expectedError);

    ChatDetailController controller;
    QStringList asked;
    // Both hooks write down their calls, so the test can check the order in which the controller
    // asks as well as the outcome. They are bound as pending first and reconcile second, though
    // they are asked the other way round.
    if (bindHooks) {
        controller.bindAckMessageSideEffects(
            [&](const QString& localId, const QString& clientId) {
                asked << QStringLiteral("pending %1 %2").arg(localId, clientId);
                return stillPending;
            },
            [&](const QString& localId, const QString& clientId) {
                asked << QStringLiteral("reconcile %1 %2").arg(localId, clientId);
                return reconciled;
            },
            withText ? ChatDetailController::AckTimeoutText([] { return QStringLiteral("timed out here"); })
                     : ChatDetailController::AckTimeoutText());
    }
    // The timer is keyed by the trimmed client id, while the error ends up under the local message
    // id.
    controller.scheduleMessageAckTimeout(QStringLiteral(" c1 "), QStringLiteral("local_c1"));
    QVERIFY(controller.hasAckTimer(QStringLiteral("c1")));
    m_clock->clock().advance(ChatDetailController::ackTimeoutMs - 1);
    QVERIFY(!controller.messageUploadState(QStringLiteral("local_c1")));
    m_clock->clock().advance(1);
    // A timer that has fired is forgotten, whether or not it led to an error.
    QVERIFY(!controller.hasAckTimer(QStringLiteral("c1")));
    const auto state = controller.messageUploadState(QStringLiteral("local_c1"));
    if (expectedError.isEmpty()) {
        // Without an error there is no upload entry at all, not an entry with an empty error.
        QVERIFY(!state);
    } else {
        QVERIFY(state);
        QCOMPARE(state->value().error, std::optional<QString>(expectedError));
    }
    if (bindHooks) {
        // Looking for the server copy comes first, with the client id already trimmed, so a
        // message that has arrived in the meantime is matched before it can be called timed out.
        QCOMPARE(asked.first(), QStringLiteral("reconcile local_c1 c1"));
    }
}

void ChatDetailControllerTest::ackTimerRestartsAndCancels() {
    ChatDetailController controller;
    int fired = 0;
    // Only the pending hook is bound, and it counts how often a timer fires; the reconcile hook
    // and the text may be left empty.
    controller.bindAckMessageSideEffects(
        [&fired](const QString&, const QString&) {
            ++fired;
            return true;
        },
        {}, {});
    controller.scheduleMessageAckTimeout(QStringLiteral("c1"), QStringLiteral("local_c1"));
    m_clock->clock().advance(10000);
    controller.scheduleMessageAckTimeout(QStringLiteral("c1"), QStringLiteral("local_c1")); // restarts
    m_clock->clock().advance(10000);
    // By now 20000 ms have passed since the first call but only 10000 since the second. The timer
    // fires within the next 5000, so without the restart it would have fired already.
    QCOMPARE(fired, 0);
    m_clock->clock().advance(5000);
    QCOMPARE(fired, 1);

    controller.scheduleMessageAckTimeout(QStringLiteral("c2"), QStringLiteral("local_c2"));
    controller.scheduleMessageAckTimeout(QStringLiteral("c3"), QStringLiteral("local_c3"));
    // An empty client id arms no timer, as the hasAckTimer check on an empty string shows.
    controller.scheduleMessageAckTimeout(QString(), QStringLiteral("local_x"));
    controller.cancelAckTimer(QStringLiteral("c2 "));
    QVERIFY(!controller.hasAckTimer(QStringLiteral("c2")));
    QVERIFY(controller.hasAckTimer(QStringLiteral("c3")));
    QVERIFY(!controller.hasAckTimer(QString()));
    controller.cancelAllAckTimers();
    m_clock->clock().advance(60000);
    // Neither c2, cancelled by its padded id, nor c3, cancelled with the rest, fires even long
    // after both were due.
    QCOMPARE(fired, 1);
}

void ChatDetailControllerTest::uploadProgressIsClampedAndCompleteUploadsAreOrphans() {
    ChatDetailController controller;
    const QString id = QStringLiteral("local_up");
    controller.registerUploadCancelToken(id, std::make_shared<UploadCancelToken>());
    // Setting an error creates the upload entry, with progress 0, when there is none yet. The
    // entry counts as active although it has failed.
    controller.setUploadError(id, QStringLiteral("disk full"));
    const auto state = controller.messageUploadState(id);
    QCOMPARE(controller.activeUploadCount()->value(), 1);
    QCOMPARE(state->value().progress, 0.0);
    QCOMPARE(state->value().error, std::optional<QString>(QStringLiteral("disk full")));

    // 1.7 is cut to 1.0 and -0.5 below is raised to 0.0. Setting progress also clears the earlier
    // error, so a retry starts without it.
    controller.setUploadProgress(id, 1.7);
    QCOMPARE(state->value().progress, 1.0);
    QCOMPARE(state->value().error, std::optional<QString>());
    controller.setUploadProgress(id, -0.5);
    QCOMPARE(state->value().progress, 0.0);
    // Back to 1.0, because the reset below is meant to meet a complete upload.
    controller.setUploadProgress(id, 1.7);

    // The token is still live, but a complete upload is not a running one, so its entry goes.
    QCOMPARE(controller.resetOrphanUploads(), 1);
    QVERIFY(!controller.messageUploadState(id));
    // The notifier itself is disposed, not just taken out of the controller, which the pointer
    // kept from before makes visible.
    QVERIFY(state->isDisposed());
    QCOMPARE(controller.activeUploadCount()->value(), 0);
}

void ChatDetailControllerTest::orphanResetKeepsOnlyRunningUploadsOfListedMessages() {
    ChatDetailController controller;
    startUpload(controller, QStringLiteral("local_run"));
    startUpload(controller, QStringLiteral("local_gone")); // not in the list below
    startUpload(controller, QStringLiteral("local_failed"));
    controller.setUploadError(QStringLiteral("local_failed"), QStringLiteral("Send timed out"));
    startUpload(controller, QStringLiteral("local_blank_error"));
    // An error of nothing but spaces does not count as a failure, so this upload is still seen as
    // running.
    controller.setUploadError(QStringLiteral("local_blank_error"), QStringLiteral("  "));
    startUpload(controller, QStringLiteral("local_cancelled"))->cancel();
    // Progress alone makes an entry, so the count below is six, but with no token there is nothing
    // to show that an upload runs.
    controller.setUploadProgress(QStringLiteral("local_no_token"), 0.2);
    QCOMPARE(controller.activeUploadCount()->value(), 6);

    // Without a list a running upload stays wherever its message is.
    QCOMPARE(controller.resetOrphanUploads(), 3);
    QCOMPARE(controller.activeUploadCount()->value(), 3);
    QVERIFY(controller.messageUploadState(QStringLiteral("local_blank_error")));

    // The padded id still matches its upload, so ids from the list are trimmed before they are
    // compared.
    const std::vector<ChatMessage> list{message(QStringLiteral(" local_run ")),
                                        message(QStringLiteral("local_blank_error"))};
    // With a list, an upload that runs is kept only if its message is listed, so local_gone goes
    // now.
    QCOMPARE(controller.resetOrphanUploads(&list), 1);
    QVERIFY(controller.messageUploadState(QStringLiteral("local_run")));
    QVERIFY(!controller.messageUploadState(QStringLiteral("local_gone")));
    QCOMPARE(controller.activeUploadCount()->value(), 2);

    const std::vector<ChatMessage> empty;
    // An empty list is not the same as no list: it says that no message is left, so both running
    // uploads are dropped.
    QCOMPARE(controller.resetOrphanUploads(&empty), 2);
    QCOMPARE(controller.activeUploadCount()->value(), 0);
    QCOMPARE(controller.resetOrphanUploads(), 0);
}

void ChatDetailControllerTest::sharedClientIdIsForgottenWithItsPayload() {
    ChatDetailController controller;
    const ChatDetailController::Json payload{{"text", "hi"}};
    controller.cachePayload(QStringLiteral("c9"), QStringLiteral("local_old"), payload);
    // Two local ids now point at the client id c9, as when one send has been shown under more than
    // one local message.
    controller.cachePayload(QStringLiteral("c9"), QStringLiteral("local_new"), payload);
    controller.cachePayload(QStringLiteral("c8"), QStringLiteral("local_other"), payload);
    controller.setUploadError(QStringLiteral("local_new"), QStringLiteral("failed"));
    QVERIFY(controller.canResend(QStringLiteral("local_old")));

    // Dropping the entry of local_new forgets the payload of c9, so local_old, which shares that
    // client id, can no longer be resent either. local_other hangs on c8 and is not touched.
    controller.disposeUploadNotifier(QStringLiteral("local_new"));
    QVERIFY(!controller.canResend(QStringLiteral("local_new")));
    QVERIFY(!controller.canResend(QStringLiteral("local_old")));
    QCOMPARE(controller.takePayloadForMessageId(QStringLiteral("local_old")), std::nullopt);
    QCOMPARE(controller.activeUploadCount()->value(), 0);
    QVERIFY(controller.canResend(QStringLiteral("local_other")));

    // Taking a payload removes it for every id that shared it.
    controller.cachePayload(QStringLiteral("c8"), QStringLiteral("local_twin"), payload);
    QCOMPARE(controller.takePayloadForMessageId(QStringLiteral(" local_twin ")),
             std::optional<ChatDetailController::Json>(payload));
    QVERIFY(!controller.canResend(QStringLiteral("local_other")));

    // Raw media parameters also make a message resendable without any cached payload. They are
    // handed out once: the second take finds nothing.
    controller.cacheRawMediaParams(QStringLiteral("local_pic"), {{"path", "/tmp/a.png"}});
    QVERIFY(controller.canResend(QStringLiteral("local_pic")));
    QVERIFY(controller.takeRawMediaParams(QStringLiteral("local_pic")));
    QVERIFY(!controller.takeRawMediaParams(QStringLiteral("local_pic")));
}

void ChatDetailControllerTest::cancelUploadCancelsTheTokenAndDropsTheEntry() {
    ChatDetailController controller;
    const auto first = startUpload(controller, QStringLiteral("local_v"));
    const auto second = std::make_shared<UploadCancelToken>();
    // Registering again for the same id swaps the token but keeps the upload entry.
    controller.registerUploadCancelToken(QStringLiteral("local_v"), second);
    QVERIFY(first->isCancelled()); // a replaced live token is cancelled
    QVERIFY(!second->isCancelled());
    // Cancels the token now registered and drops the entry, so the active count falls back to 0.
    controller.cancelUpload(QStringLiteral("local_v"));
    QVERIFY(second->isCancelled());
    QVERIFY(!controller.messageUploadState(QStringLiteral("local_v")));
    QCOMPARE(controller.activeUploadCount()->value(), 0);

    const auto third = startUpload(controller, QStringLiteral("local_w"));
    // Dropping an entry is how an upload ends normally, so its token must stay uncancelled; only
    // cancelUpload and a replacement cancel it here.
    controller.disposeUploadNotifier(QStringLiteral("local_w"));
    QVERIFY(!third->isCancelled()); // dropped, not cancelled
}

void ChatDetailControllerTest::rejectionMarksAreConsumed() {
    ChatDetailController controller;
    // The mark is stored under the trimmed id, and the empty id below leaves no mark at all.
    controller.markSendRejected(QStringLiteral(" c1 "));
    controller.markSendRejected(QString());
    QVERIFY(!controller.wasSendRejected(QString()));
    // Asking removes the mark, so the same question right after it is answered with no. A caller
    // that needs the answer twice has to keep it.
    QVERIFY(controller.wasSendRejected(QStringLiteral("c1")));
    QVERIFY(!controller.wasSendRejected(QStringLiteral("c1")));
}

void ChatDetailControllerTest::mentionUsersAreRebuiltOnlyWhenFriendsChange() {
    // The resolver turns an avatar name into an address, or into nothing when the name is empty;
    // the list takes its avatars from it.
    ChatDetailController controller([](const QString& avatar) -> std::optional<QString> {
        return avatar.isEmpty() ? std::nullopt
                                : std::optional<QString>(QStringLiteral("https://cdn/") + avatar);
    });
    PlayerinfoModel ann;
    ann.id = 7;
    ann.account = QStringLiteral("ann");
    ann.nickName = QStringLiteral("Annie");
    ann.avatar = QStringLiteral("a.png");
    PlayerinfoModel ben;
    ben.id = 9;
    ben.account = QStringLiteral("ben");
    const auto users = controller.ensureMentionUsers({ann, ben});
    // The name is the account, not the nickname: "ann" appears here, not "Annie". Ben has no
    // avatar, so his entry carries none.
    QCOMPARE(users, (QList<MentionUser>{{QStringLiteral("ann"), QStringLiteral("https://cdn/a.png")},
                                        {QStringLiteral("ben"), std::nullopt}}));
    // Same ids in the same order: the cached list, even when other fields changed.
    ann.account = QStringLiteral("renamed");
    // Equal to the old list, so "renamed" does not show up: only the ids and their order decide
    // whether the list is rebuilt.
    QCOMPARE(controller.ensureMentionUsers({ann, ben}), users);
    // The same two ids in another order count as a change, and the list is built again with ben
    // first.
    QCOMPARE(controller.ensureMentionUsers({ben, ann}).first().name, QStringLiteral("ben"));
}

void ChatDetailControllerTest::disposeHandsOutFreshNotifiersThatAreNotKept() {
    ChatDetailController controller;
    const auto token = startUpload(controller, QStringLiteral("local_u"));
    const auto upload = controller.messageUploadState(QStringLiteral("local_u"));
    const auto ack = controller.ensureAckNotifier(QStringLiteral("5"), MessageAckStatus::sent);
    const auto recalled = controller.markRecalled(QStringLiteral("6"));
    const auto count = controller.activeUploadCount();
    int fired = 0;
    // Counts its calls and answers yes to each, so a timer that survived dispose() would show up
    // in fired.
    controller.bindAckMessageSideEffects([&fired](const QString&, const QString&) { return ++fired > 0; }, {},
                                         {});
    controller.scheduleMessageAckTimeout(QStringLiteral("c1"), QStringLiteral("local_c1"));

    controller.dispose();
    // Unlike dropping a single entry, disposing the controller cancels the uploads still running.
    QVERIFY(token->isCancelled());
    QVERIFY(upload->isDisposed() && ack->isDisposed() && recalled->isDisposed() && count->isDisposed());
    // The count can still be read through a pointer kept from before, and it has come down to 0.
    QCOMPARE(count->value(), 0);
    m_clock->clock().advance(ChatDetailController::ackTimeoutMs);
    QCOMPARE(fired, 0);

    // A disposed controller still returns a usable notifier with the status asked for, so a late
    // caller need not check for null. It is not stored, so the lookup by id finds nothing.
    const auto freshAck = controller.ensureAckNotifier(QStringLiteral("5"), MessageAckStatus::delivered);
    QCOMPARE(freshAck->value(), MessageAckStatus::delivered);
    QVERIFY(!controller.messageAckState(QStringLiteral("5")));
    // On a live controller this call with false returns null; after dispose() it returns a
    // notifier as well.
    QVERIFY(controller.ensureRecalledNotifier(QStringLiteral("8"), false));
    QVERIFY(controller.markRecalled(QStringLiteral("6"))->value());
    QVERIFY(controller.ensureUploadNotifier(QStringLiteral("local_z")));
    QVERIFY(!controller.messageUploadState(QStringLiteral("local_z")));
    // A late progress report from an upload leaves no entry behind.
    controller.setUploadProgress(QStringLiteral("local_z"), 0.5);
    QVERIFY(!controller.messageUploadState(QStringLiteral("local_z")));
    QCOMPARE(controller.resetOrphanUploads(), 0);
    controller.dispose(); // a second call does nothing
}

void ChatDetailControllerTest::registryCountsScreensAndWaitsForUploads() {
    ChatControllerRegistry registry;
    int made = 0;
    const auto factory = [&made] {
        ++made;
        return makeController();
    };
    const auto controller = registry.acquire(ChatType::group, QStringLiteral("12"), factory)->sharedState();
    // The padded room id is trimmed to the same key, so this is a second hold on one controller
    // and the factory is not called.
    QCOMPARE(registry.acquire(ChatType::group, QStringLiteral(" 12 "), factory)->sharedState(), controller);
    QCOMPARE(registry.acquire(ChatType::group, QStringLiteral("12"), factory)->sharedState(), controller);
    QCOMPARE(made, 1);
    QCOMPARE(registry.refCount(ChatType::group, QStringLiteral("12")), 3);

    // A running upload is what makes the registry wait once the last screen is gone.
    const auto token = startUpload(*controller, QStringLiteral("local_up"));
    registry.release(ChatType::group, QStringLiteral("12"));
    registry.release(ChatType::group, QStringLiteral("12"));
    QVERIFY(!controller->isDisposed());
    // The third release takes the count from 1 to 0, yet the controller stays alive and can still
    // be found, because the upload needs it.
    registry.release(ChatType::group, QStringLiteral("12"));
    QVERIFY(!controller->isDisposed());
    QCOMPARE(registry.controllerFor(ChatType::group, QStringLiteral("12")), controller);
    QCOMPARE(registry.refCount(ChatType::group, QStringLiteral("12")), 0);

    // More progress does not end the wait; only the end of the last upload does.
    controller->setUploadProgress(QStringLiteral("local_up"), 0.8);
    QVERIFY(!controller->isDisposed());
    // Removing the last upload entry disposes the controller from within this call and takes it
    // out of the registry.
    controller->disposeUploadNotifier(QStringLiteral("local_up"));
    QVERIFY(controller->isDisposed());
    QVERIFY(!registry.controllerFor(ChatType::group, QStringLiteral("12")));
    // The entry was already gone when the controller was disposed, so a finished upload does not
    // look cancelled.
    QVERIFY(!token->isCancelled());

    // The room starts over with a new controller.
    QVERIFY(registry.acquire(ChatType::group, QStringLiteral("12"), factory)->sharedState() != controller);
    QCOMPARE(made, 2);
}

void ChatDetailControllerTest::reacquiringDuringTheWaitKeepsTheController() {
    ChatControllerRegistry registry;
    const auto controller = registry.acquire(ChatType::direct, QStringLiteral("9"), makeController)->sharedState();
    startUpload(*controller, QStringLiteral("local_a"));
    registry.release(ChatType::direct, QStringLiteral("9"));
    // The wait hangs on a listener kept in the controller; while it is set, the end of the uploads
    // leads to disposal.
    QVERIFY(controller->pendingReleaseListener());

    QCOMPARE(registry.acquire(ChatType::direct, QStringLiteral("9"), makeController)->sharedState(), controller);
    // The count starts again from 0, so one screen now holds the room.
    QCOMPARE(registry.refCount(ChatType::direct, QStringLiteral("9")), 1);
    // The last upload ends here, but the room is held again and the listener is gone, so nothing
    // is disposed.
    controller->cancelUpload(QStringLiteral("local_a"));
    QVERIFY(!controller->isDisposed());
    QVERIFY(!controller->pendingReleaseListener());
    QCOMPARE(registry.controllerFor(ChatType::direct, QStringLiteral("9")), controller);

    // The last release without uploads disposes at once.
    registry.release(ChatType::direct, QStringLiteral("9"));
    QVERIFY(controller->isDisposed());
}

void ChatDetailControllerTest::releasingAnUnheldRoomDoesNothing() {
    ChatControllerRegistry registry;
    // Releasing a room that was never acquired must leave nothing behind that would disturb the
    // acquire on the next line.
    registry.release(ChatType::group, QStringLiteral("1"));
    const auto controller = registry.acquire(ChatType::group, QStringLiteral("1"), makeController)->sharedState();
    startUpload(*controller, QStringLiteral("local_b"));
    registry.release(ChatType::group, QStringLiteral("1"));
    registry.release(ChatType::group, QStringLiteral("1")); // count already 0
    // The extra release neither takes the count below 0 nor cuts short the wait for the upload.
    QCOMPARE(registry.refCount(ChatType::group, QStringLiteral("1")), 0);
    QVERIFY(!controller->isDisposed());
    QCOMPARE(registry.controllerFor(ChatType::group, QStringLiteral("1")), controller);
}

void ChatDetailControllerTest::directAndGroupRoomsWithTheSameIdAreApart() {
    ChatControllerRegistry registry;
    const auto direct = registry.acquire(ChatType::direct, QStringLiteral("12"), makeController)->sharedState();
    const auto group = registry.acquire(ChatType::group, QStringLiteral("12"), makeController)->sharedState();
    // The chat type is part of the key, so the same number names two rooms with a controller each.
    QVERIFY(direct != group);
    direct->markRecalled(QStringLiteral("100"));
    // Asking with false returns a notifier only where one exists, so null here shows that the
    // recall in the direct room did not reach the group.
    QVERIFY(!group->ensureRecalledNotifier(QStringLiteral("100"), false));
    registry.release(ChatType::direct, QStringLiteral("12"));
    QVERIFY(direct->isDisposed());
    // Releasing the direct room disposes its own controller at once and leaves the group's hold
    // untouched.
    QVERIFY(!group->isDisposed());
}

// The test class is declared in a .cpp file with Q_OBJECT, so the .moc file has to be included
// after it, or the meta-object code would be missing at link time.
PELORA_TEST_GUILESS_MAIN(ChatDetailControllerTest)
#include "chat_detail_controller_test.moc"
