// Recall, delete, forwarding and member moderation of an open conversation against the local service: ann's
// conversation composed as the screen composes it, ben played by a raw hub client.

#include "app/app_composition.h"
#include "chat_repositories/chat_rig.h"
#include "chat_store_hub/hub_peer.h"
#include "conversation/chat_detail_controller.h"
#include "conversation/chat_signalr_subscription_manager.h"
#include "conversation/modules/chat_detail_user_context.h"
#include "conversation/modules/chat_group_meta_module.h"
#include "conversation/modules/chat_message_actions_module.h"
#include "conversation/modules/chat_message_list_module.h"
#include "conversation/modules/chat_message_moderation_module.h"
#include "conversation/modules/chat_room_context_module.h"
#include "l10n/app_localizations.h"
#include "local/database_connect_native.h"
#include "local/message_local_store.h"
#include "local_service/hub_method_table.h"
#include "local_service/message_store.h"
#include "main/test_registry.h"
#include "repositories/chat_local_repository.h"
#include "signal/signalr_provider.h"
#include "state/chat_store.h"
#include "support/conversation_rig.h"
#include "support/event_pump.h"
#include "support/io_barrier.h"
#include "support/signed_in_chat.h"
#include "utils/paged_controller.h"

#include <QRegularExpression>
#include <QTest>

using namespace chattest;
using testkit::ConversationRig;

namespace {

// Builds a message locally, without adding it to the service. Type, recall flag, sender name and
// media stay at their defaults until a test sets them. isMe is passed separately from senderId
// because the modules look at both: moderationGuards needs ann's id with the flag off.
ChatMessage messageOf(const QString& id, qint64 senderId, qint64 toId, const QString& text, qint64 atMs,
                      bool isMe) {
    ChatMessage m;
    m.id = id;
    m.text = text;
    m.timestamp = QDateTime::fromMSecsSinceEpoch(atMs);
    m.senderId = senderId;
    m.toId = toId;
    m.isMe = isMe;
    return m;
}

// Whether the controller holds a recall state for the message: only a recall makes one for a message that
// was not recalled when listed (no view asks here). The probe itself lowers the state it finds.
bool recalledIn(ChatDetailController& controller, const QString& id) {
    return controller.ensureRecalledNotifier(id, false) != nullptr;
}

} // namespace

// One open conversation as the screen's composer builds it; its confirmations and forward picks recorded.
using Conversation = ConversationRig;

// Each test gets a fresh local service. init signs ann in and connects ben, the test opens a
// conversation with open() and drives its modules through runTask. Results are then read from up
// to four places: what the rig recorded (snacks, confirmations, picks), the service's own state,
// the count of hub calls, and ann's local message store.
class MessageActionsTest : public QObject {
    Q_OBJECT
private Q_SLOTS:
    void init();
    void cleanup();

    void recallOwnMessage();
    void managerRecallsMembersMessage();
    void recallRefusals_data();
    void recallRefusals();
    void recallAfterTheMessageLeftTheList();
    void deleteRules();

    void forwardOrderAndPayload_data();
    void forwardOrderAndPayload();
    void forwardToFriendsAndGroup_data();
    void forwardToFriendsAndGroup();
    void forwardFailureKeepsEarlierCopies();
    void forwardGuards();

    void muteAndUnmute();
    void moderationGuards();
    void removeFromOrdinaryGroup();
    void removeFromCommunity_data();
    void removeFromCommunity();
    void hubRefusesCommunityRemoval();

private:
    // The default permission string is one with which forwarding is allowed. forwardGuards passes
    // "1,2" instead, and canForward() then answers false.
    std::unique_ptr<Conversation> open(const QString& roomId, ChatType type,
                                       const QString& permission = QStringLiteral("1,2,3,4,6"));
    localsvc::HubService& hub() { return m_rig->service.hub(); }
    // Counts are absolute, not differences: init builds a new service, so a test compares with the
    // number of calls it expects itself.
    int invocations(const char* method) { return hub().invocationCount(QString::fromLatin1(method)); }
    // The pointers are not owned by the caller. They refer to messages held by the service, so
    // read them before the service changes or m_rig goes.
    std::vector<const localsvc::StoredMessage*> stored(const QString& roomKey) {
        return m_rig->state().messages().room(roomKey);
    }
    // The first "MessageDeleted" ben receives, opened.
    std::optional<Json> benDeletedEvent();

    testkit::SignedInChat m_chat;
    std::unique_ptr<Rig> m_rig;
    // An alias of the pointer inside m_chat, not a second owner, so it follows whatever m_chat
    // puts there. m_chat must stay declared above it, because members are initialised in
    // declaration order.
    std::unique_ptr<ChatStore>& m_store = m_chat.store;
    std::unique_ptr<QNetworkAccessManager> m_nam;
    // Handed to the connect call in init and needed again in benDeletedEvent, where the envelopes
    // sent to ben are opened with it.
    svctest::ClientSession m_benSession;
    std::unique_ptr<svctest::HubTestClient> m_ben;
};

// The order matters: the chat is prepared before the service exists, opened on that service, and
// ben joins the same service last. A failed QVERIFY returns at once, so later steps never run on a
// half-built setup.
void MessageActionsTest::init() {
    QVERIFY(m_chat.prepare());
    m_rig = std::make_unique<Rig>();
    QVERIFY(m_chat.open(*m_rig));
    m_nam = std::make_unique<QNetworkAccessManager>();
    // Ben is connected before a test does anything, so an event raised by the test's first action
    // already has a listener.
    hubpeer::connect(m_rig->service, *m_nam, kBen, m_benSession, m_ben);
}

// Ben's client goes before the network manager and the service it was connected with. The chat
// closes while the service still exists, and release(), the counterpart of prepare(), comes last,
// after the service is gone.
void MessageActionsTest::cleanup() {
    m_ben.reset();
    m_chat.close();
    m_nam.reset();
    m_rig.reset();
    m_chat.release();
}

std::unique_ptr<Conversation> MessageActionsTest::open(const QString& roomId, ChatType type,
                                                       const QString& permission) {
    // Stored before the conversation is built, so the conversation starts with it. Each call
    // overwrites the previous value, which is why forwardGuards gets the full set back on its
    // second open().
    ConversationRig::storeUserPermission(permission);
    ConversationRig::Options options;
    options.roomId = roomId;
    options.type = type;
    options.store = m_store.get();
    auto c = std::make_unique<ConversationRig>(options);
    // The tests compare notices word for word, so the language is fixed to English here. Tests
    // that want another one swap this pointer after open(); it must point to an object that
    // outlives the conversation.
    c->l10n = &AppLocalizations::forLanguage(QStringLiteral("en"));
    // The QVERIFY macros return without a value and so do not fit a function that returns a
    // pointer. A failed start is logged and the conversation is returned all the same.
    if (!c->start()) {
        qWarning("the conversation did not start");
    }
    if (type == ChatType::group) {
        // The group's settings and muted members come from the service after the first page.
        ChatGroupMetaModule* meta = c->meta;
        // Waiting here lets a test ask isMemberMuted() right after open() without racing the load.
        // The raw pointer in the lambda is fine because c lives until the function returns.
        if (!pumpUntil([meta] { return !meta->mutedIdsLoading(); })) {
            qWarning("the group's muted members did not load");
        }
    }
    return c;
}

// Waits for the event, then unwraps it in two steps: the first argument is a string that itself
// holds JSON, and that envelope is opened with ben's session under a purpose naming the event. The
// content is an array whose first element describes the message. Gives nullopt when no event
// comes, the envelope does not open, or the array is missing or empty. Recalls and deletions both
// arrive this way and differ in isRecalled.
std::optional<Json> MessageActionsTest::benDeletedEvent() {
    const std::optional<Json> event = m_ben->waitEvent(QStringLiteral("MessageDeleted"));
    if (!event) {
        return std::nullopt;
    }
    const Json envelope = Json::parse((*event)["arguments"][0].get<std::string>());
    const std::optional<Json> opened =
        svctest::openHubEnvelope(m_benSession, envelope, QStringLiteral("signalr:event:MessageDeleted"));
    if (!opened || !opened->is_array() || opened->empty()) {
        return std::nullopt;
    }
    return (*opened)[0];
}

// ---- Recall and delete

void MessageActionsTest::recallOwnMessage() {
    const auto c = open(QString::number(kBen), ChatType::direct);
    runTask(c->sendText(QStringLiteral("take this back")));
    // A sent message is first listed under a temporary id starting with "local_". The id taken
    // below is later compared with the numeric one ben receives, so the test must wait for the
    // service's id to replace it.
    QTRY_VERIFY(!c->ids().value(0).startsWith(QStringLiteral("local_")));
    const QString id = c->ids().value(0);
    const ChatMessage mine = *c->find(id);
    QVERIFY(c->actions->canRecallMessage(mine));

    runTask(c->actions->recallMessage(mine));
    QCOMPARE(c->confirmations, QStringList{QStringLiteral("recall")});
    QVERIFY(c->snacks.isEmpty());
    // Read from the list again: mine is a copy made before the recall and still holds the old
    // text.
    const ChatMessage shown = *c->find(id);
    QCOMPARE(shown.text, QStringLiteral("You recalled a message"));
    QCOMPARE(shown.isRecalled, std::optional<bool>(true));
    QCOMPARE(shown.type, MessageType::text);
    QCOMPARE(c->ids().size(), 1);
    QVERIFY(recalledIn(*c->controller, id));
    // Still ann's own message, but the recalled flag now rules out a second recall.
    QVERIFY(!c->actions->canRecallMessage(shown));

    // The store keeps the recalled copy.
    const auto store = MessageLocalStore::current();
    // Writes to the local store are queued. Without the flush, the page read next could still show
    // the message as it was before the recall.
    runTask(store->flushWrites());
    const auto page = runTask(store->fetchPage(kAnn, 1, 20, QStringLiteral("direct:9")));
    QVERIFY(page && page->items.size() == 1);
    QCOMPARE(page->items.front().text, QStringLiteral("You recalled a message"));
    QCOMPARE(page->items.front().isRecalled, std::optional<bool>(true));

    // Ben learns of it, marked recalled.
    const std::optional<Json> event = benDeletedEvent();
    QVERIFY(event);
    // The event carries the id as a number while the list keeps ids as text, hence the conversion
    // before comparing.
    QCOMPARE(QString::number((*event)["messageId"].get<qint64>()), id);
    QCOMPARE((*event)["isRecalled"].get<bool>(), true);
    // The hub notice may still be under way when the recall task ends, so the count is polled
    // instead of checked once.
    QTRY_COMPARE(invocations("SubscribeRecallMessage"), 1);
}

void MessageActionsTest::managerRecallsMembersMessage() {
    // In a direct room only one's own messages can be recalled.
    {
        // The inner block closes this direct conversation before the group is opened.
        const auto direct = open(QString::number(kBen), ChatType::direct);
        // Message 77 was never added to the service. That is enough here, because the recall must
        // be turned down on the message's sender and the kind of room alone.
        const ChatMessage bens = messageOf(QStringLiteral("77"), kBen, kAnn, QStringLiteral("hi"), 1000, false);
        QVERIFY(!direct->actions->canRecallMessage(bens));
        // recallMessage checks the right itself and does not rely on the caller having asked
        // canRecallMessage: without the right it does not even ask for confirmation.
        runTask(direct->actions->recallMessage(bens));
        QVERIFY(direct->confirmations.isEmpty());
    }
    // Ann owns Hikers: she recalls ben's message there; the service agrees for the hub notice too.
    const qint64 id = m_rig->addMessage(true, kBen, kHikers, QStringLiteral("ben writes"));
    const auto c = open(QString::number(kHikers), ChatType::group);
    QVERIFY(c->currentRoom().isMyGroupManager());
    const QString idText = QString::number(id);
    QTRY_VERIFY(c->find(idText));
    const ChatMessage bens = *c->find(idText);
    QVERIFY(!bens.isMe);
    QVERIFY(c->actions->canRecallMessage(bens));
    runTask(c->actions->recallMessage(bens));
    QVERIFY(c->snacks.isEmpty());
    // The notice differs from the one for an own message ("You recalled a message"), so the text
    // depends on who sent the recalled message.
    QCOMPARE(c->find(idText)->text, QStringLiteral("You recalled a member's message"));
    QVERIFY(m_rig->state().messages().find(id)->recalled);
    QTRY_COMPARE(invocations("SubscribeRecallMessage"), 1);
    // A count of zero proves something only once nothing is pending. Outstanding requests are
    // settled first, then a round trip through the hub makes sure that earlier hub calls have been
    // counted.
    QVERIFY(settleRequests());
    QVERIFY(hubRoundTrip(m_rig->service));
    // Recall and deletion have separate hub notices. A recall that went through must not be
    // announced as a deletion as well.
    QCOMPARE(invocations("SubscribeDeleteMessage"), 0);
    // The hub's echo of the recall keeps the notice the manager's own recall wrote.
    QCOMPARE(c->find(idText)->text, QStringLiteral("You recalled a member's message"));
}

// The first column is the reason the service gives, the second the notice ann sees. "Success" and
// a blank reason tell the user nothing, so both end in the general text; "too late" is put after
// the prefix and gives "Recall failed: too late".
void MessageActionsTest::recallRefusals_data() {
    QTest::addColumn<QString>("reason");
    QTest::addColumn<QString>("shown");
    QTest::newRow("success as reason") << QStringLiteral("Success") << QStringLiteral("Recall failed, please try later");
    QTest::newRow("blank") << QStringLiteral("  ") << QStringLiteral("Recall failed, please try later");
    QTest::newRow("a reason") << QStringLiteral("too late") << QStringLiteral("Recall failed: too late");
}

void MessageActionsTest::recallRefusals() {
    QFETCH(QString, reason);
    QFETCH(QString, shown);
    const qint64 id = m_rig->addMessage(false, kAnn, kBen, QStringLiteral("mine"));
    const auto c = open(QString::number(kBen), ChatType::direct);
    const QString idText = QString::number(id);
    QTRY_VERIFY(c->find(idText));
    const ChatMessage mine = *c->find(idText);
    QVERIFY(mine.isMe);
    // Both the recall and its fallback are refused.
    m_rig->service.knobs().refuse(route(QStringLiteral("/chat/recall-message")), reason, 1);
    // Both routes get the same reason, so the expected notice does not depend on which of the two
    // refusals is reported.
    m_rig->service.knobs().refuse(route(QStringLiteral("/chat/delete-message")), reason, 1);
    runTask(c->actions->recallMessage(mine));
    // Two requests are refused, yet one notice appears: the fallback's failure is not reported on
    // its own.
    QCOMPARE(c->snacks, QStringList{shown});
    // Nothing changed locally, nothing went to the hub.
    QCOMPARE(c->find(idText)->text, QStringLiteral("mine"));
    QVERIFY(!recalledIn(*c->controller, idText));
    QVERIFY(!m_rig->state().messages().find(id)->recalled);
    QVERIFY(settleRequests());
    QVERIFY(hubRoundTrip(m_rig->service));
    QCOMPARE(invocations("SubscribeRecallMessage"), 0);
}

// The recall must work from the message it is given, not from a lookup in the list. The message is
// taken out of the list before recallMessage is called, and the recall still has to reach the
// controller's state and the local store.
void MessageActionsTest::recallAfterTheMessageLeftTheList() {
    const qint64 id = m_rig->addMessage(false, kAnn, kBen, QStringLiteral("gone from view"));
    const auto c = open(QString::number(kBen), ChatType::direct);
    const QString idText = QString::number(id);
    QTRY_VERIFY(c->find(idText));
    const ChatMessage mine = *c->find(idText);
    // It leaves the list while the confirmation is open.
    c->listModule->removeMessageById(idText, false);
    QVERIFY(!c->find(idText));
    runTask(c->actions->recallMessage(mine));
    QVERIFY(c->snacks.isEmpty());
    // The recalled state is registered although no list entry is left to show it, and the recall
    // does not put the message back into the list.
    QVERIFY(recalledIn(*c->controller, idText));
    QVERIFY(!c->find(idText));
    const auto store = MessageLocalStore::current();
    runTask(store->flushWrites());
    const auto page = runTask(store->fetchPage(kAnn, 1, 20, QStringLiteral("direct:9")));
    QVERIFY(page);
    // Searched by id, since the local copy must have been updated even though the list no longer
    // held the message.
    const auto stored = std::find_if(page->items.begin(), page->items.end(),
                                     [&](const ChatMessage& m) { return m.id == idText; });
    QVERIFY(stored != page->items.end());
    QCOMPARE(stored->isRecalled, std::optional<bool>(true));
}

// The stages share one conversation, so the recorded notices and confirmations add up. The single
// notice comes from the first stage; the later checks for a size of 1 mean that nothing was added
// since.
void MessageActionsTest::deleteRules() {
    const qint64 id = m_rig->addMessage(false, kAnn, kBen, QStringLiteral("delete me"));
    const auto c = open(QString::number(kBen), ChatType::direct);
    const QString idText = QString::number(id);
    QTRY_VERIFY(c->find(idText));
    const ChatMessage mine = *c->find(idText);
    // Taken as a baseline, so the check after the declined attempts shows that they sent no
    // request.
    const int deletes = m_rig->count(QStringLiteral("/chat/delete-message"));

    // Not yet acknowledged: refused at once, without asking.
    ChatMessage optimistic = mine;
    // Everything but the id is copied from a message that can be deleted, so the "local_" prefix
    // alone causes the refusal.
    optimistic.id = QStringLiteral("local_abc");
    runTask(c->actions->deleteMessage(optimistic));
    QCOMPARE(c->snacks, QStringList{QStringLiteral("Delete failed")});
    QVERIFY(c->confirmations.isEmpty());

    // Someone else's message: nothing at all.
    runTask(c->actions->deleteMessage(messageOf(QStringLiteral("5"), kBen, kAnn, QStringLiteral("x"), 1, false)));
    QVERIFY(c->confirmations.isEmpty());
    QCOMPARE(c->snacks.size(), 1);

    // Declined, or closed without an answer: nothing is sent or shown.
    for (const std::optional<bool> answer : {std::optional<bool>(false), std::optional<bool>()}) {
        c->answer = answer;
        runTask(c->actions->deleteMessage(mine));
        runTask(c->actions->recallMessage(mine));
    }
    QCOMPARE(c->confirmations.size(), 4);
    QCOMPARE(m_rig->count(QStringLiteral("/chat/delete-message")), deletes);
    QCOMPARE(m_rig->count(QStringLiteral("/chat/recall-message")), 0);
    QCOMPARE(c->snacks.size(), 1);
    QVERIFY(c->find(idText));

    // Confirmed: gone from the service, the list and the store; the peer hears of it.
    c->answer = true;
    runTask(c->actions->deleteMessage(mine));
    // A successful deletion is silent: the count still includes just the "Delete failed" from the
    // start.
    QCOMPARE(c->snacks.size(), 1);
    QVERIFY(!c->find(idText));
    // The service keeps the record and marks it deleted, so find() still returns it.
    QVERIFY(m_rig->state().messages().find(id)->deleted);
    // The helper returns the first such event ben gets. The declined attempts sent nothing, so
    // this one belongs to the confirmed deletion.
    const std::optional<Json> event = benDeletedEvent();
    QVERIFY(event);
    QCOMPARE((*event)["isRecalled"].get<bool>(), false);
    const auto store = MessageLocalStore::current();
    runTask(store->flushWrites());
    const auto page = runTask(store->fetchPage(kAnn, 1, 20, QStringLiteral("direct:9")));
    // The deleted message was the only one in the room, so having no stored page at all is as good
    // a result as a page without it.
    QVERIFY(!page ||
            std::none_of(page->items.begin(), page->items.end(), [&](const ChatMessage& m) { return m.id == idText; }));
    QTRY_COMPARE(invocations("SubscribeDeleteMessage"), 1);
}

// ---- Forwarding

void MessageActionsTest::forwardOrderAndPayload_data() {
    QTest::addColumn<QString>("language");
    QTest::addColumn<QStringList>("texts");
    QTest::newRow("en") << QStringLiteral("en")
                        << QStringList{QStringLiteral("[Image]"), QStringLiteral("[Video]"), QStringLiteral("[Audio]"),
                                       QStringLiteral("[File]"), QStringLiteral("[红包]"), QStringLiteral("hi")};
    QTest::newRow("zh") << QStringLiteral("zh")
                        << QStringList{QStringLiteral("[图片]"), QStringLiteral("[视频]"), QStringLiteral("[音频]"),
                                       QStringLiteral("[文件]"), QStringLiteral("[红包]"), QStringLiteral("hi")};
}

void MessageActionsTest::forwardOrderAndPayload() {
    QFETCH(QString, language);
    QFETCH(QStringList, texts);
    const AppLocalizations& l10n = AppLocalizations::forLanguage(language);
    const MessageType types[] = {MessageType::image, MessageType::video, MessageType::audio,
                                 MessageType::file, MessageType::redPacket, MessageType::text};
    for (int i = 0; i < 6; ++i) {
        // All six messages carry the text "  hi ". Only the one of type text uses it, trimmed to
        // "hi"; the others are replaced by the label of their type.
        ChatMessage m = messageOf(QStringLiteral("1"), kAnn, kBen, QStringLiteral("  hi "), 1, true);
        m.type = types[i];
        QCOMPARE(ChatMessageModerationModule::buildForwardText(m, l10n), texts[i]);
    }

    // Oldest first; equal times by id as text; recalled and unacknowledged ones stay behind.
    std::vector<ChatMessage> chosen{messageOf(QStringLiteral("9"), kAnn, kBen, QStringLiteral("b"), 2000, true),
                                    messageOf(QStringLiteral("30"), kAnn, kBen, QStringLiteral("c"), 3000, true),
                                    messageOf(QStringLiteral("12"), kAnn, kBen, QStringLiteral("a"), 2000, true),
                                    messageOf(QStringLiteral("local_1"), kAnn, kBen, QStringLiteral("d"), 1, true),
                                    messageOf(QStringLiteral(" "), kAnn, kBen, QStringLiteral("e"), 1, true),
                                    messageOf(QStringLiteral("40"), kAnn, kBen, QStringLiteral("f"), 1, true)};
    chosen[5].isRecalled = true;
    QStringList order;
    for (const ChatMessage& m : ChatMessageModerationModule::forwardableInOrder(chosen)) {
        order << m.id;
    }
    QCOMPARE(order, (QStringList{QStringLiteral("12"), QStringLiteral("9"), QStringLiteral("30")}));

    ChatMessageModerationModule::ForwardSender sender{kAnn, QStringLiteral("Ann"), std::nullopt, std::nullopt};
    const qint64 t = 1'767'225'600'123;
    ChatMessage picture = messageOf(QStringLiteral("900"), kBen, kAnn, QString(), 1, false);
    picture.type = MessageType::image;
    MessageMedia media;
    media.path = QStringLiteral("/m/p.jpg");
    media.processStatus = Json(2);
    media.duration = std::chrono::milliseconds(1500);
    picture.media = media;
    const Json payload = ChatMessageModerationModule::buildForwardPayload(picture, 2, 42, t, sender, l10n);
    // The id is built from the forwarding time, the position in the batch, the target and the
    // source message: 1767225600123, 2, 42 and 900. One message sent to several targets thus gets
    // a different id for each.
    QCOMPARE(QString::fromStdString(payload["clientMessageId"].get<std::string>()),
             QStringLiteral("1767225600123_2_42_900"));
    QStringList keys;
    for (const auto& [key, value] : payload.items()) {
        keys << QString::fromStdString(key);
    }
    // Joining the keys makes the check strict on order as well as content. An extra, missing or
    // moved key fails, so an image must not carry a linkCard or redPacket key.
    QCOMPARE(keys.join(u','), QStringLiteral("id,clientMessageId,text,timestamp,senderId,senderName,senderAvatar,"
                                            "senderAvatarMedia,toId,type,media"));
    // The copy is dated with the moment of forwarding, not with the source message's time, which
    // is 1 here.
    QCOMPARE(payload["timestamp"].get<qint64>(), t);
    QVERIFY(payload["type"] == Json("image"));
    // Unset media fields are written as null instead of being left out. The numeric status 2
    // becomes the string "2", and the duration is given in milliseconds.
    QCOMPARE(QString::fromStdString(payload["media"].dump()),
             QString::fromLatin1(R"({"path":"/m/p.jpg","thumbnailPath":null,"posterPath":null,"providerKey":null,)"
                         R"("assetId":null,"processStatus":"2","fileName":null,"fileSize":null,"mimeType":null,)"
                         R"("aspectRatio":null,"duration":1500})"));

    // A link card without its payload goes with a pending card of its text.
    ChatMessage link = messageOf(QStringLiteral("5"), kAnn, kBen, QStringLiteral(" https://example.org/a "), 1, true);
    link.type = MessageType::linkCard;
    const Json linked = ChatMessageModerationModule::buildForwardPayload(link, 0, 9, t, sender, l10n);
    // The card's address is the message text without its surrounding spaces, and the host is taken
    // from that address. The media key is still present, with null as its value.
    QVERIFY(linked["linkCard"]["linkUrl"] == Json("https://example.org/a"));
    QVERIFY(linked["linkCard"]["sourceHost"] == Json("example.org"));
    QVERIFY(linked["linkCard"]["status"] == Json("pending"));
    QVERIFY(linked["media"] == Json(nullptr));

    // A red packet goes without the forwarder's own claim.
    ChatMessage packet = messageOf(QStringLiteral("6"), kBen, kAnn, QString(), 1, false);
    packet.type = MessageType::redPacket;
    RedPacketPayload red;
    red.packetId = 31;
    red.claimedByMe = true;
    red.myAmount = 1.5;
    packet.redPacket = red;
    const Json forwardedPacket = ChatMessageModerationModule::buildForwardPayload(packet, 0, 9, t, sender, l10n);
    // Parsed back through RedPacketPayload, so the check covers what a receiver would read. The
    // packet id 31 survives, while the claim flag and the amount of 1.5 do not.
    const RedPacketPayload sent = RedPacketPayload::fromJson(forwardedPacket["redPacket"]);
    QCOMPARE(sent.packetId, 31);
    QVERIFY(!sent.claimedByMe);
    QVERIFY(!sent.myAmount);
}

void MessageActionsTest::forwardToFriendsAndGroup_data() {
    QTest::addColumn<QString>("language");
    QTest::addColumn<QString>("shown");
    QTest::newRow("en") << QStringLiteral("en") << QStringLiteral("Forwarded to 3 chat(s)");
    QTest::newRow("zh") << QStringLiteral("zh") << QStringLiteral("已转发到 3 个会话");
}

void MessageActionsTest::forwardToFriendsAndGroup() {
    QFETCH(QString, language);
    QFETCH(QString, shown);
    // Forwarded from ben's group, so no copy comes back into the open conversation.
    const auto c = open(QString::number(kBensGroup), ChatType::group);
    c->l10n = &AppLocalizations::forLanguage(language);
    // The friend id 0 is not a valid target and must be skipped without spoiling the rest. That
    // leaves ben, cid and Hikers, the 3 chats named in the notice.
    c->selection = MessageForwardSelection{{kBen, 0, kCid}, {kHikers}};
    bool selectionEnded = false;
    // Given out of order on purpose, and with one message by ben, to show that the copies are
    // sorted and go out under ann's id whoever wrote the source.
    std::vector<ChatMessage> chosen{messageOf(QStringLiteral("30"), kAnn, kBen, QStringLiteral("third"), 3000, true),
                                    messageOf(QStringLiteral("9"), kBen, kAnn, QStringLiteral("second"), 2000, false),
                                    messageOf(QStringLiteral("12"), kAnn, kBen, QStringLiteral("first"), 2000, true)};
    // Starts at -1 so that a callback that never ran cannot be taken for one that ran before the
    // first send, which leaves 0.
    int privateAtExit = -1;
    runTask(c->moderation->forwardMessages(chosen, [&] {
        selectionEnded = true;
        privateAtExit = invocations("SubscribeSendPrivateMessage");
    }));
    QCOMPARE(c->picks, 1);
    QVERIFY(selectionEnded);
    // Selection mode ended before anything went out.
    QCOMPARE(privateAtExit, 0);
    QCOMPARE(c->snacks, QStringList{shown});
    // Three messages to two friends make 6 private calls, and three messages to one group make 3
    // group calls.
    QCOMPARE(invocations("SubscribeSendPrivateMessage"), 6);
    QCOMPARE(invocations("SubscribeSendGroupMessage"), 3);

    // Each target holds the copies oldest first, as new messages of ann.
    const QStringList expected{QStringLiteral("first"), QStringLiteral("second"), QStringLiteral("third")};
    const QStringList sources{QStringLiteral("12"), QStringLiteral("9"), QStringLiteral("30")};
    for (const QString& key : {localsvc::MessageStore::directRoomKey(kAnn, kBen),
                               localsvc::MessageStore::directRoomKey(kAnn, kCid),
                               localsvc::MessageStore::groupRoomKey(kHikers)}) {
        const auto messages = stored(key);
        QCOMPARE(int(messages.size()), 3);
        for (int i = 0; i < 3; ++i) {
            const localsvc::StoredMessage& m = *messages[std::size_t(i)];
            QCOMPARE(m.senderId, kAnn);
            QCOMPARE(QString::fromStdString(m.payload["text"].get<std::string>()), expected[i]);
            const QString clientId = QString::fromStdString(m.payload["clientMessageId"].get<std::string>());
            // The leading digits are the sending time, which the test cannot know. The rest is
            // fixed: the first copy in a room must end in "_0_", the room's target id and "_12",
            // since "12" is the oldest message.
            const QRegularExpression shape(QStringLiteral("^\\d+_%1_%2_%3$").arg(i).arg(m.toId).arg(sources[i]));
            QVERIFY2(shape.match(clientId).hasMatch(), qPrintable(clientId));
        }
    }
    // Nothing entered the open conversation, nor its store.
    QVERIFY(c->ids().isEmpty());
    const auto store = MessageLocalStore::current();
    runTask(store->flushWrites());
    const auto page = runTask(store->fetchPage(kAnn, 1, 20, QStringLiteral("group:101")));
    QVERIFY(!page || page->items.empty());
}

void MessageActionsTest::forwardFailureKeepsEarlierCopies() {
    const auto c = open(QString::number(kBen), ChatType::direct);
    c->selection = MessageForwardSelection{{kCid}, {kHikers}};
    // Only group sends are made to fail. Friends are served before groups, so by then cid has both
    // copies, and the test can show that they are not taken back.
    m_rig->service.hubMethods().failCalls(QStringLiteral("SubscribeSendGroupMessage"), -1,
                                          QStringLiteral("group is closed"));
    std::vector<ChatMessage> chosen{messageOf(QStringLiteral("1"), kAnn, kBen, QStringLiteral("one"), 1000, true),
                                    messageOf(QStringLiteral("2"), kAnn, kBen, QStringLiteral("two"), 2000, true)};
    runTask(c->moderation->forwardMessages(chosen));
    QCOMPARE(c->snacks.size(), 1);
    // Only the start of the notice and the hub's reason inside it are checked, so the wording
    // between them may vary.
    QVERIFY2(c->snacks.first().startsWith(QStringLiteral("Forward failed: Exception: ")),
             qPrintable(c->snacks.first()));
    QVERIFY(c->snacks.first().contains(QStringLiteral("group is closed")));
    QCOMPARE(int(stored(localsvc::MessageStore::directRoomKey(kAnn, kCid)).size()), 2);
    // The first failure ends the forwarding with one notice, and no count of the chats already
    // reached is shown.
    QCOMPARE(int(stored(localsvc::MessageStore::groupRoomKey(kHikers)).size()), 0);
}

void MessageActionsTest::forwardGuards() {
    const std::vector<ChatMessage> one{messageOf(QStringLiteral("1"), kAnn, kBen, QStringLiteral("x"), 1000, true)};
    {
        // Without the right.
        const auto c = open(QString::number(kBen), ChatType::direct, QStringLiteral("1,2"));
        QVERIFY(!c->moderation->canForward());
        runTask(c->moderation->forwardMessage(one.front()));
        QCOMPARE(c->snacks, QStringList{QStringLiteral("No permission to forward messages")});
        QCOMPARE(c->picks, 0);
    }
    const auto c = open(QString::number(kBen), ChatType::direct);
    // Only recalled or unacknowledged messages: no page, no notice.
    ChatMessage recalled = one.front();
    recalled.isRecalled = true;
    // With nothing left to forward after filtering, the target page must not open at all, because
    // a choice made there would have no effect.
    runTask(c->moderation->forwardMessages(
        {recalled, messageOf(QStringLiteral("local_x"), kAnn, kBen, QStringLiteral("y"), 1, true)}));
    QCOMPARE(c->picks, 0);
    QVERIFY(c->snacks.isEmpty());

    // Left without a choice, or with empty lists: nothing is sent, selection mode stays.
    bool exited = false;
    // No choice at all and a choice with two empty lists must be treated alike. The page opens
    // both times, hence two picks, but the callback that ends selection mode does not run, so the
    // user keeps the selected messages.
    for (const std::optional<MessageForwardSelection>& pick :
         {std::optional<MessageForwardSelection>(), std::optional<MessageForwardSelection>(MessageForwardSelection{})}) {
        c->selection = pick;
        runTask(c->moderation->forwardMessages(one, [&] { exited = true; }));
    }
    QCOMPARE(c->picks, 2);
    QVERIFY(!exited);
    QVERIFY(c->snacks.isEmpty());

    // Without a signed-in user id nothing goes out, and no target counts as reached.
    c->selection = MessageForwardSelection{{kBen}, {}};
    // Removed only after the conversation is running, so everything before the sending itself
    // works as usual.
    c->user->userId.reset();
    runTask(c->moderation->forwardMessages(one));
    // The prefix stands alone, since no error text comes with this failure. A notice naming a
    // number of chats would be wrong here, because no target was reached.
    QCOMPARE(c->snacks, QStringList{QStringLiteral("Forward failed: ")});
    QCOMPARE(invocations("SubscribeSendPrivateMessage"), 0);
}

// ---- Member moderation

void MessageActionsTest::muteAndUnmute() {
    const auto c = open(QString::number(kHikers), ChatType::group);
    ChatMessage cids = messageOf(QStringLiteral("50"), kCid, kHikers, QStringLiteral("hi"), 1000, false);
    // The padding must not show up: the confirmation and the notice both use the trimmed name
    // "Cid".
    cids.senderName = QStringLiteral("  Cid  ");
    QVERIFY(c->moderation->canModerateMember(cids));
    QVERIFY(!c->moderation->isMemberMuted(cids));

    // The same call mutes or unmutes depending on the member's present state, so the second toggle
    // below needs the first one to have been taken over locally.
    runTask(c->moderation->toggleMemberMute(cids));
    QCOMPARE(c->confirmations, QStringList{QStringLiteral("mute Cid")});
    QCOMPARE(c->snacks, QStringList{QStringLiteral("Muted Cid")});
    QVERIFY(c->moderation->isMemberMuted(cids));
    QVERIFY(m_rig->state().room(kHikers)->mutedMemberIds.contains(kCid));
    QTRY_COMPARE(invocations("SubscribeUpdateGroupMemberMute"), 1);

    c->l10n = &AppLocalizations::forLanguage(QStringLiteral("zh"));
    runTask(c->moderation->toggleMemberMute(cids));
    // The rig records confirmations in its own fixed wording, so this stays "unmute Cid" in
    // Chinese too; only the notice follows the language.
    QCOMPARE(c->confirmations.last(), QStringLiteral("unmute Cid"));
    QCOMPARE(c->snacks.last(), QStringLiteral("已解除 Cid 的禁言"));
    QVERIFY(!c->moderation->isMemberMuted(cids));
    QVERIFY(!m_rig->state().room(kHikers)->mutedMemberIds.contains(kCid));

    // A declined confirmation changes nothing; a refusal shows the service's reason.
    c->l10n = &AppLocalizations::forLanguage(QStringLiteral("en"));
    c->answer = false;
    runTask(c->moderation->toggleMemberMute(cids));
    // Still the two notices from the mute and the unmute: a declined toggle adds none.
    QCOMPARE(c->snacks.size(), 2);
    c->answer = true;
    m_rig->service.knobs().refuse(route(QStringLiteral("/group/update-member-mute")), QStringLiteral("no way"));
    runTask(c->moderation->toggleMemberMute(cids));
    QCOMPARE(c->snacks.last(), QStringLiteral("Action failed: no way"));
    // The local muted state must follow the service's answer. After a refusal cid still counts as
    // unmuted, so the next toggle would again try to mute.
    QVERIFY(!c->moderation->isMemberMuted(cids));
}

void MessageActionsTest::moderationGuards() {
    const auto group = open(QString::number(kHikers), ChatType::group);
    const auto direct = open(QString::number(kBen), ChatType::direct);
    struct Case {
        const char* name;
        // Not owned: it points into group or direct, which both live until the test ends.
        Conversation* conversation;
        ChatMessage message;
    };
    ChatMessage own = messageOf(QStringLiteral("1"), kAnn, kHikers, QStringLiteral("me"), 1, true);
    // Here isMe is false although the sender is ann, so the sender id alone must be enough to keep
    // her from moderating herself.
    ChatMessage ownNotFlagged = messageOf(QStringLiteral("2"), kAnn, kHikers, QStringLiteral("me"), 1, false);
    ChatMessage noSender = messageOf(QStringLiteral("3"), 0, kHikers, QStringLiteral("?"), 1, false);
    ChatMessage bensDirect = messageOf(QStringLiteral("4"), kBen, kAnn, QStringLiteral("hi"), 1, false);
    const Case cases[] = {{"own message", group.get(), own},
                          {"own id", group.get(), ownNotFlagged},
                          {"sender 0", group.get(), noSender},
                          {"direct room", direct.get(), bensDirect}};
    for (const Case& test : cases) {
        QVERIFY2(!test.conversation->moderation->canModerateMember(test.message), test.name);
        // The actions are called although canModerateMember said no: each must refuse by itself,
        // before asking for confirmation.
        runTask(test.conversation->moderation->toggleMemberMute(test.message));
        runTask(test.conversation->moderation->kickMember(test.message));
        QVERIFY2(test.conversation->confirmations.isEmpty(), test.name);
    }
    QCOMPARE(m_rig->count(QStringLiteral("/group/update-member-mute")), 0);
    QCOMPARE(m_rig->count(QStringLiteral("/group/delete-group-member")), 0);
    // A member who manages nothing is offered nothing: ann is only a member of ben's group.
    const auto member = open(QString::number(kBensGroup), ChatType::group);
    QVERIFY(!member->moderation->canModerateMember(
        messageOf(QStringLiteral("5"), kBen, kBensGroup, QStringLiteral("hi"), 1, false)));
    // A blank name falls back to the sender's id, so a confirmation or notice never has an empty
    // name: the sender 42 with the name "  " is shown as "42".
    ChatMessage unnamed = noSender;
    unnamed.senderId = 42;
    unnamed.senderName = QStringLiteral("  ");
    QCOMPARE(ChatMessageModerationModule::memberDisplayName(unnamed), QStringLiteral("42"));
}

void MessageActionsTest::removeFromOrdinaryGroup() {
    const auto c = open(QString::number(kHikers), ChatType::group);
    ChatMessage cids = messageOf(QStringLiteral("50"), kCid, kHikers, QStringLiteral("hi"), 1000, false);
    cids.senderName = QStringLiteral("Cid");

    // A refusal removes nothing and tells no one.
    m_rig->service.knobs().refuse(route(QStringLiteral("/group/delete-group-member")), QStringLiteral("busy"));
    runTask(c->moderation->kickMember(cids));
    QCOMPARE(c->confirmations, QStringList{QStringLiteral("kick Cid")});
    // The service's refusal in its own words, with no prefix in another language.
    QCOMPARE(c->snacks, QStringList{QStringLiteral("busy")});
    QVERIFY(m_rig->state().room(kHikers)->hasMember(kCid));

    runTask(c->moderation->kickMember(cids));
    QCOMPARE(c->snacks.last(), QStringLiteral("Member removed"));
    QVERIFY(!m_rig->state().room(kHikers)->hasMember(kCid));
    // Both attempts reached the service, the refused one included. The hub notice checked next is
    // sent once, after the removal that succeeded.
    QCOMPARE(m_rig->count(QStringLiteral("/group/delete-group-member")), 2);
    QTRY_COMPARE(invocations("SubscribeLeaveGroup"), 1);
    // This group belongs to no community, so neither of the community removal calls may be used.
    QCOMPARE(invocations("SubscribeRemoveCommunitySubGroupMember"), 0);
    QCOMPARE(invocations("SubscribeRemoveCommunityMember"), 0);
}

// Both rooms belong to the same community but need different hub calls: removal from the sub-group
// concerns that room, removal from the announcement channel concerns the community.
void MessageActionsTest::removeFromCommunity_data() {
    QTest::addColumn<qint64>("groupId");
    QTest::addColumn<QString>("hubMethod");
    QTest::newRow("sub-group") << qint64(201) << QStringLiteral("SubscribeRemoveCommunitySubGroupMember");
    QTest::newRow("announcement channel") << qint64(200) << QStringLiteral("SubscribeRemoveCommunityMember");
}

void MessageActionsTest::removeFromCommunity() {
    QFETCH(qint64, groupId);
    QFETCH(QString, hubMethod);
    localsvc::StoredRoom* room = m_rig->state().room(groupId);
    // Ben is added only where he is missing, so that he is not listed twice in a room that already
    // has him.
    if (!room->hasMember(kBen)) {
        room->memberIds.push_back(kBen);
    }
    const auto c = open(QString::number(groupId), ChatType::group);
    // The community id arrives with the group's settings. It decides which way a member is
    // removed, so it has to be known before kickMember runs.
    QTRY_VERIFY(c->meta->communityId() == kAnnsCommunity);
    ChatMessage bens = messageOf(QStringLiteral("60"), kBen, groupId, QStringLiteral("hi"), 1000, false);
    bens.senderName = QStringLiteral("Ben");
    QVERIFY(c->moderation->canModerateMember(bens));
    runTask(c->moderation->kickMember(bens));
    QCOMPARE(c->snacks, QStringList{QStringLiteral("Member removed")});
    // Checked without polling: for a community room the hub call is part of the removal and is
    // awaited before the request to the service, unlike the notice sent after an ordinary removal.
    QCOMPARE(hub().invocationCount(hubMethod), 1);
    QCOMPARE(m_rig->count(QStringLiteral("/group/delete-group-member")), 1);
    QVERIFY(!m_rig->state().room(groupId)->hasMember(kBen));
    QVERIFY(settleRequests());
    QVERIFY(hubRoundTrip(m_rig->service));
    // The hub call already told the others, so the notice used for ordinary groups must not
    // follow. The two waits above make this zero meaningful.
    QCOMPARE(invocations("SubscribeLeaveGroup"), 0);
}

// Shows the order of the two steps: the hub is asked first, and its refusal stops the removal
// before a request is sent, so ben stays a member.
void MessageActionsTest::hubRefusesCommunityRemoval() {
    m_rig->state().room(201)->memberIds.push_back(kBen);
    const auto c = open(QStringLiteral("201"), ChatType::group);
    // The hub answers false instead of failing with an error, so there is no reason to pass on and
    // the general notice is shown.
    m_rig->service.hubMethods().answerFalse(QStringLiteral("SubscribeRemoveCommunitySubGroupMember"));
    runTask(c->moderation->kickMember(messageOf(QStringLiteral("61"), kBen, 201, QStringLiteral("hi"), 1, false)));
    QCOMPARE(c->snacks, QStringList{QStringLiteral("Failed to remove member")});
    QCOMPARE(m_rig->count(QStringLiteral("/group/delete-group-member")), 0);
    QVERIFY(m_rig->state().room(201)->hasMember(kBen));
}

PELORA_TEST_GUILESS_MAIN(MessageActionsTest)
#include "message_actions_test.moc"
