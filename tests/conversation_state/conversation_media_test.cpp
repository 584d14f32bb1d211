// Sending media and red packets, resending failed messages, and the refresh of media the service is still
// processing, against the local service on the manual clock: ann's conversation with ben composed by the
// screen's composer (ben a raw hub client). The asset refresh's own rules run over a list of its own.

#include "app/app_composition.h"
#include "call/call_controller.h"
#include "call/group_voice_controller.h"
#include "chat_repositories/chat_rig.h"
#include "chat_store_hub/hub_peer.h"
#include "conversation/chat_detail_controller.h"
#include "conversation/chat_detail_media_asset_refresher.h"
#include "conversation/chat_detail_signalr_delegate.h"
#include "conversation/chat_send_message_controller.h"
#include "conversation/chat_signalr_subscription_manager.h"
#include "conversation/modules/chat_message_list_module.h"
#include "conversation/modules/chat_room_context_module.h"
#include "conversation/room_timeline.h"
#include "conversation/session/chat_detail_session.h"
#include "l10n/app_localizations.h"
#include "local/database_connect_native.h"
#include "local/message_local_store.h"
#include "main/test_registry.h"
#include "models/upload_config.h"
#include "repositories/chat_local_repository.h"
#include "screens/chat/widgets/chat_detail_message_list.h"
#include "services/media_cache_service.h"
#include "settings/setting_keys.h"
#include "settings/settings_service.h"
#include "signal/signalr_provider.h"
#include "state/chat_store.h"
#include "support/clock_drive.h"
#include "support/conversation_rig.h"
#include "support/event_pump.h"
#include "support/run_task.h"
#include "support/signed_in_chat.h"
#include "support/silent_server.h"
#include "support/test_screenshot.h"
#include "utils/async/completer.h"
#include "utils/async/manual_clock.h"
#include "utils/async/spawn_detached.h"
#include "utils/image_thumbnail_service.h"
#include "utils/paged_controller.h"
#include "utils/upload_cancel_token.h"
#include "widgets/message_bubble/message_list_view.h"
#include "widgets/message_bubble/message_row_layout.h"

#include <QBuffer>
#include <QFile>
#include <QImage>
#include <QTemporaryDir>
#include <QTest>
#include <QVBoxLayout>

using testkit::ConversationRig;
using Json = nlohmann::ordered_json;

namespace {

constexpr qint64 kMediaMe = 7;
constexpr qint64 kMediaPeer = 9;
// The manual clock's start: 2026-03-01 12:00 UTC.
constexpr qint64 kMediaStartMs = 1'772'366'400'000;

// Paths are used bare for counting requests and go through route() where a delay or a refusal is
// set on them.
const QString kCreate = QStringLiteral("/upload/multipart/create");
const QString kSign = QStringLiteral("/upload/multipart/sign-part");
const QString kComplete = QStringLiteral("/upload/multipart/complete");
const QString kAssets = QStringLiteral("/media/asset/batch");

// A picture Qt can read, padded with trailing bytes to exactly `size` bytes (readers stop at the end
// marker), so size rules can be tested with real pictures.
QString writePicture(const QTemporaryDir& dir, const QString& name, qint64 size) {
    QImage picture(64, 48, QImage::Format_RGB32);
    picture.fill(QColor(200, 90, 40));
    QByteArray bytes;
    QBuffer buffer(&bytes);
    buffer.open(QIODevice::WriteOnly);
    picture.save(&buffer, "PNG");
    // Padding can only make the file longer, so a size below that of the encoded picture cannot be
    // reached and ends the run. The fatal call is used because QVERIFY cannot return from a
    // function that has a result.
    if (bytes.size() > size) {
        qFatal("picture fixture too small");
    }
    // Fills up to the exact size: a picture of n bytes gets size - n zero bytes behind it, so
    // limits can be tested to the byte.
    bytes.append(QByteArray(size - bytes.size(), '\0'));
    const QString path = dir.filePath(name);
    QFile file(path);
    if (!file.open(QIODevice::WriteOnly) || file.write(bytes) != bytes.size()) {
        qFatal("cannot write the picture fixture");
    }
    return path;
}

// A file of `size` bytes without writing them.
QString writeSparse(const QTemporaryDir& dir, const QString& name, qint64 size) {
    const QString path = dir.filePath(name);
    QFile file(path);
    if (!file.open(QIODevice::WriteOnly) || !file.resize(size)) {
        qFatal("cannot write the file fixture");
    }
    return path;
}

// Name and size come from the file on disk, so it has to be written first: for a missing file
// QFileInfo reports size 0.
PickedFile picked(const QString& path) {
    const QFileInfo info(path);
    return PickedFile{info.fileName(), path, info.size(), std::nullopt};
}

// The compact JSON text, for comparisons that print; "none" for nothing.
QString js(const std::optional<Json>& value) {
    return value ? QString::fromStdString(value->dump()) : QStringLiteral("none");
}

// The JSON type keeps insertion order, so comparing this list checks the order of the keys as well
// as their names.
QStringList keysOf(const Json& object) {
    QStringList keys;
    for (auto it = object.begin(); it != object.end(); ++it) {
        keys << QString::fromStdString(it.key());
    }
    return keys;
}

// Gives nothing when the message has no acknowledgement state, which keeps that case apart from
// each real status code.
std::optional<int> mediaAckOf(ConversationRig& rig, const QString& id) {
    const auto state = rig.controller->messageAckState(id);
    return state ? std::optional<int>(state->value().code()) : std::nullopt;
}

// Gives nothing both for a message without upload state and for one whose state holds no error.
std::optional<QString> uploadErrorOf(ConversationRig& rig, const QString& id) {
    const auto state = rig.controller->messageUploadState(id);
    return state ? state->value().error : std::nullopt;
}

bool isServerId(const QString& id) {
    bool ok = false;
    // The left side runs first and sets ok. An id such as "local_x" fails to parse, and zero or a
    // negative number is refused too.
    return id.toLongLong(&ok) > 0 && ok;
}

// --- the asset refresher over a list of its own

struct AssetRig {
    // First in the struct, so the manual clock is in place before the refresher is made and is
    // still there when the refresher goes.
    ScopedManualClock clock{kMediaStartMs};
    bool active = true;
    // A snapshot that is replaced as a whole and not edited, as the const element type demands. It
    // starts as an empty list, so the hook does not hand out null.
    std::shared_ptr<const std::vector<ChatMessage>> items =
        std::make_shared<const std::vector<ChatMessage>>();
    // One entry per call of fetch, so a round of 120 ids shows up as three lists.
    QList<QList<qint64>> requests;
    // What the pretended service knows. An id without a record is left out of the answer, as if
    // the service had nothing to say about it.
    QMap<qint64, Json> records;
    // While this is set, each fetch waits on it. Tests use it to stop a round between asking and
    // being answered.
    std::optional<Completer<void>> gate;
    // Counts the state changes that were let through, including those that altered no message.
    int rebuilds = 0;
    // Last member, so it is destroyed first, while the data its hooks point to still exists.
    std::unique_ptr<ChatDetailMediaAssetRefresher> refresher;

    AssetRig() {
        ChatDetailMediaAssetRefresher::Hooks hooks;
        hooks.isActive = [this] { return active; };
        hooks.items = [this] { return items; };
        hooks.replaceItems = [this](std::vector<ChatMessage> list) {
            items = std::make_shared<const std::vector<ChatMessage>>(std::move(list));
        };
        // A change asked for while the screen is inactive is dropped and not counted. This is how
        // the leaving test tells that nothing was applied.
        hooks.setStateSafely = [this](const std::function<void()>& change) {
            if (active) {
                ++rebuilds;
                change();
            }
        };
        hooks.boundChatType = [] { return std::optional<ChatType>(ChatType::direct); };
        hooks.fetchAssets = [this](QList<qint64> ids) { return fetch(std::move(ids)); };
        refresher = std::make_unique<ChatDetailMediaAssetRefresher>(hooks);
    }

    // The ids are taken by value because the coroutine may wait: a reference could be gone by the
    // time it goes on.
    QCoro::Task<QMap<qint64, Json>> fetch(QList<qint64> ids) {
        // Recorded before the wait, so a test can see a request that is still being held.
        requests << ids;
        if (gate) {
            // The future is taken before suspending. release() clears the gate member while this
            // fetch is waiting, so it must not be read again afterwards.
            QCoro::Task<> waiting = gate->future();
            co_await std::move(waiting);
        }
        QMap<qint64, Json> answer;
        for (qint64 id : ids) {
            if (records.contains(id)) {
                answer.insert(id, records.value(id));
            }
        }
        co_return answer;
    }
    // Moves the clock by one full period, which makes the periodic timer due, and lets the work it
    // started run as far as it can.
    void tick() {
        clock.clock().advance(ChatDetailMediaAssetRefresher::periodMs);
        drainEvents();
    }
    void release() {
        if (gate) {
            // The completer is copied out and the member cleared before completing. The resumed
            // round may ask for its next slice at once, and that fetch must find no gate.
            Completer<void> opened = *gate;
            gate.reset();
            opened.complete();
            drainEvents();
        }
    }
    void setItems(std::vector<ChatMessage> list) {
        items = std::make_shared<const std::vector<ChatMessage>>(std::move(list));
    }
    // The index is not checked, so the caller must know that the list is long enough.
    const ChatMessage& at(int i) const { return (*items)[size_t(i)]; }
};

// A null status leaves the field unset, which differs from a status of null. No thumbnail or
// poster is set, so a test adds the ones its case needs.
ChatMessage mediaMessage(const QString& id, MessageType type, std::optional<qint64> assetId, Json status,
                         const QString& path = QStringLiteral("/image/7/a.png")) {
    ChatMessage message;
    message.id = id;
    message.type = type;
    message.timestamp = QDateTime::fromMSecsSinceEpoch(kMediaStartMs);
    MessageMedia media;
    media.path = path;
    media.assetId = assetId;
    if (!status.is_null()) {
        media.processStatus = status;
    }
    message.media = media;
    return message;
}

// --- the local service world

struct World {
    // Holds the signed-in user's side, the store included. It is opened against the service and
    // given up last in the destructor.
    testkit::SignedInChat chat;
    QTemporaryDir files;
    std::unique_ptr<chattest::Rig> service;
    // An alias for the store inside chat, not a second owner, so it becomes empty when chat gives
    // the store up.
    std::unique_ptr<ChatStore>& store = chat.store;
    std::unique_ptr<MediaCacheService> cache;
    std::unique_ptr<QNetworkAccessManager> nam;
    svctest::ClientSession benSession;
    std::unique_ptr<svctest::HubTestClient> ben;
    std::unique_ptr<ConversationRig> rig;
    // Records the hub calls with their payloads. It is made before the conversation, so calls from
    // the screen's opening are in it as well.
    std::unique_ptr<testkit::HubCallLog> calls;

    // Stops with false at the first step that fails. The later steps need the earlier ones: the
    // session needs the service, and the conversation needs the store and the cache.
    bool open() {
        if (!chat.prepare()) {
            return false;
        }
        testkit::LocalServiceFixture::Options options;
        options.manualClockAtMs = kMediaStartMs;
        service = std::make_unique<chattest::Rig>(options);
        if (!chat.open(*service, {.withUploadConfig = true})) {
            return false;
        }
        cache = std::make_unique<MediaCacheService>();
        runTask(cache->bindUser(chattest::kAnn));
        nam = std::make_unique<QNetworkAccessManager>();
        hubpeer::connect(service->service, *nam, chattest::kBen, benSession, ben);
        // The connect helper reports through its out parameter: an empty client means that ben
        // could not connect.
        if (!ben) {
            return false;
        }
        calls = std::make_unique<testkit::HubCallLog>(svc().hub());
        ConversationRig::Options conversation;
        conversation.roomId = QString::number(chattest::kBen);
        conversation.store = store.get();
        conversation.mediaCache = cache.get();
        rig = std::make_unique<ConversationRig>(conversation);
        // Tests start from a settled list. Without this wait, page 1 could land in the middle of a
        // send and change the rows being checked.
        return advanceUntil([this] { return rig->firstPageShown(); });
    }

    // Takes things down from the user's side inwards: the conversation first, as it was given
    // plain pointers to store and cache, then the hub clients, the cache and the chat, and the
    // service after them. A world whose open() failed halfway is fine too, since resetting an
    // empty pointer does nothing and the cache is tested first.
    ~World() {
        rig.reset();
        calls.reset();
        ben.reset();
        if (cache) {
            cache->dispose();
            cache.reset();
        }
        chat.close();
        nam.reset();
        service.reset();
        chat.release();
    }

    localsvc::LocalService& svc() { return service->service; }
    localsvc::ObjectStorage& storage() { return svc().storage(); }
    ManualClock& clock() { return service->clock(); }

    // Pumps real time for loopback traffic, moving the manual clock on whenever nothing is left to do; uploads
    // wait on the clock between their tries, so it moves while they are in flight.
    bool advanceUntil(const std::function<bool()>& condition, qint64 stepMs = 500, int steps = 200) {
        return driveClockUntil(service->clock(), condition,
                               {.stepMs = stepMs,
                                .maxAdvanceMs = steps * stepMs,
                                .pumpMs = 40,
                                .stepWhileRequestsInFlight = true});
    }
    // Runs a send to its end; with a step, moving the manual clock on whenever it waits.
    bool drive(TaskProbe<void>& probe, qint64 stepMs = 0) {
        if (stepMs == 0) {
            return probe.waitDone(30000);
        }
        return advanceUntil([&probe] { return probe.isDone(); }, stepMs);
    }
    // Ann's sends reach the service, but neither their echo nor their acknowledgement reaches her screen.
    void holdAnnsEchoes() {
        svc().hub().holdEvents(chattest::kAnn, {QStringLiteral("ReceivePrivateMessage"), QStringLiteral("MessageDelivered")});
    }
    // The hub goes away and cannot be reached again.
    bool takeHubDown() {
        // New connections are refused before the present one is dropped. The other way round, a
        // quick reconnect could get through in between.
        svc().hub().refuseNegotiations(-1);
        svc().hub().refuseUpgrades(-1);
        svc().hub().dropConnections(chattest::kAnn);
        return advanceUntil([] { return !SignalRProvider::instance().isConnected(); });
    }
    // Changes the cached configuration and saves it again, so the composer meets it the way it
    // would meet one from the service. The stored copy must exist. A failed check here leaves this
    // helper and not the calling test.
    void storeConfig(const std::function<void(UploadConfig&)>& change) {
        std::optional<UploadConfig> config = UploadConfig::loadCached();
        QVERIFY(config);
        change(*config);
        runTask(UploadConfig::saveRawResult(config->toJson()));
    }
    // Keeps the first optimistic message the list shows, as it first shows it.
    void watchFirstLocal() {
        m_firstLocal.reset();
        QObject::connect(rig->list, &PagedControllerBase::changed, rig->list, [this] {
            for (const ChatMessage& m : *rig->list->items()) {
                // Just the first hit is kept. Later changes to the same message, such as its
                // progress or the server's copy, must not overwrite what the list showed at the
                // start.
                if (!m_firstLocal && m.id.startsWith(QStringLiteral("local_"))) {
                    m_firstLocal = m;
                    // Looked up at this very moment because the preview file is deleted by the end
                    // of the send. A check made later could not tell deleted from never made.
                    m_previewExisted =
                        m.media && m.media->thumbnailPath && QFile::exists(*m.media->thumbnailPath);
                }
            }
        });
    }
    std::optional<ChatMessage> m_firstLocal;
    bool m_previewExisted = false;
    // Counts what the service stored in the room of 7 and 9, whatever the screen shows. It is how
    // the tests prove that a resend adds no second message.
    int messagesWithBen() {
        return int(svc().state().messages().room(localsvc::MessageStore::directRoomKey(7, 9)).size());
    }
};

// The conversation's list as its screen shows it, over the room's timeline, and what each row paints.
struct ShownRows {
    // The layout makes the list a child of this window, so the plain pointer below is owned by it.
    QWidget window;
    ChatDetailMessageList* list = nullptr;
    // Raised by the row's own callback, so a click that misses the resend control leaves it
    // unchanged.
    int resends = 0;

    // The callbacks keep a reference to the conversation, so this object must be declared after
    // the world and go before it.
    explicit ShownRows(ConversationRig& rig) {
        ChatDetailMessageList::Inputs inputs;
        inputs.timeline = rig.session->timeline;
        inputs.onResend = [this, &rig](const QString& id, bool isAutoRetry) {
            ++resends;
            // The resend is a coroutine started from a plain callback. Nobody waits for it here,
            // so the tests poll for its outcome.
            spawnDetached(&window, rig.resend(id, isAutoRetry), QStringLiteral("[test]"));
        };
        inputs.onCancelUpload = [&rig](const QString& id) { rig.controller->cancelUpload(id); };
        auto* layout = new QVBoxLayout(&window);
        layout->setContentsMargins(0, 0, 0, 0);
        list = new ChatDetailMessageList(inputs);
        layout->addWidget(list);
        // Rows have to be laid out before their text and rectangles can be read, hence a fixed
        // size, a shown window and one run of the event queue.
        window.resize(720, 900);
        window.show();
        drainEvents();
    }

    MessageListView* view() const { return list->listView(); }
    // The view lists the newest row at index 0. An empty view gives an empty id.
    QString newest() const { return view()->count() ? view()->itemAt(0)->message.id : QString(); }

    // "status lines | percent | cancel | resend" of the row: what it paints under its bubble.
    QString painted(const QString& id) const {
        const MessageRowLayout* row = view()->rowLayout(id);
        if (!row) {
            return QStringLiteral("<no row>");
        }
        // A row in the middle of an upload gives "Sending... | Uploading 50% | cancel | -", and a
        // settled one gives " |  | - | -". A null rectangle means that the control is not painted.
        return QStringLiteral("%1 | %2 | %3 | %4")
            .arg(row->statusLines().join(u'/'), row->percentText(),
                 row->cancelRect().isNull() ? QStringLiteral("-") : QStringLiteral("cancel"),
                 row->resendRect().isNull() ? QStringLiteral("-") : QStringLiteral("resend"));
    }

    // Clicks the row's cancel or resend control where it is painted.
    void click(const QString& id, QRect (MessageRowLayout::*control)() const) {
        const MessageRowLayout* row = view()->rowLayout(id);
        QVERIFY(row);
        // The control's rectangle is relative to its row, so the row's own corner in the view is
        // added to it.
        const QPoint at = view()->rowRect(id).topLeft() + (row->*control)().center();
        QTest::mouseClick(view()->viewport(), Qt::LeftButton, {}, at);
        drainEvents();
    }
};

} // namespace

// There is no shared init or cleanup: each test builds an AssetRig or a World as a local object
// and tears it down by leaving the function.
class ConversationMediaTest : public QObject {
    Q_OBJECT
private Q_SLOTS:
    // The send and resend rules.
    void redPacketPayload_data();
    void redPacketPayload();
    void resendTable_data();
    void resendTable();
    void mediaPayloadKeys();

    // The asset refresh.
    void whichMessagesAreAskedFor_data();
    void whichMessagesAreAskedFor();
    void remotePaths_data();
    void remotePaths();
    void mergeTable_data();
    void mergeTable();
    void roundsInSlicesOfFifty();
    void sharedAssetIdAskedOnce();
    void readyVideoWithoutPosterAskedEveryTick();
    void leavingBetweenSlicesAppliesNothing();

    // Against the local service.
    void pictureUploadedSentAndReceived();
    void localPreviewThreshold_data();
    void localPreviewThreshold();
    void refusals_data();
    void refusals();
    void uploadFailures_data();
    void uploadFailures();
    void cancellingAndReplacingUploads();
    void mediaResendUploadsAgainInPlace();
    void textResendKeepsOneMessage();
    void redPacketDeliveredAndBound();
    void processingAssetRefreshedUntilReady();

    // What the rows of the shown list paint while the user's messages are sent.
    void rowFollowsAPictureUpload();
    void rowCancelsItsUpload();
    void rowOffersResendAfterAFailedUpload();
    void rowShowsTheAcknowledgementTimeoutThenResends();
    void pageOneKeepsAFailedSendWithItsResend();
    void echoAndAcknowledgementInEitherOrder_data();
    void echoAndAcknowledgementInEitherOrder();
};

// --- the send and resend rules ---

void ConversationMediaTest::redPacketPayload_data() {
    QTest::addColumn<QString>("blessing"); // "<none>": absent
    QTest::addColumn<QString>("text");
    QTest::newRow("absent") << "<none>"
                            << "恭喜发财，大吉大利";
    QTest::newRow("blank") << "  "
                           << "恭喜发财，大吉大利";
    // Blanks around a written blessing are cut from the text. A missing or all-blank one is
    // replaced by the default wish.
    QTest::newRow("written") << " Good luck "
                             << "Good luck";
}

void ConversationMediaTest::redPacketPayload() {
    QFETCH(QString, blessing);
    QFETCH(QString, text);
    World world;
    QVERIFY(world.open());
    ConversationRig* rig = world.rig.get();
    // With echo and acknowledgement held back, the optimistic row keeps its local id and its timer
    // stays running, so both can be checked after the send.
    world.holdAnnsEchoes();
    RedPacketPayload packet;
    packet.packetId = 31;
    packet.totalAmount = 8.8;
    packet.totalCount = 1;
    packet.remainCount = 1;
    if (blessing != QStringLiteral("<none>")) {
        packet.blessing = blessing;
    }
    runTask(rig->sender->sendRedPacketMessage(packet));

    const QString send = QStringLiteral("SubscribeSendPrivateMessage");
    QCOMPARE(world.calls->count(send), 1);
    const Json payload = world.calls->payloadsOf(send).front();
    // Comparing the keys in order also pins that the fields which do not apply are still sent, as
    // media is here with null.
    QCOMPARE(keysOf(payload),
             (QStringList{"id", "clientMessageId", "text", "timestamp", "senderId", "senderName",
                          "senderAvatar", "senderAvatarMedia", "toId", "type", "media", "redPacket"}));
    QCOMPARE(QString::fromStdString(payload["text"].get<std::string>()), text);
    QCOMPARE(js(payload["type"]), QStringLiteral(R"("red_packet")"));
    QVERIFY(payload["media"].is_null());
    // The packet goes out as it was given. For " Good luck " its blessing keeps the blanks, while
    // the message text above is trimmed.
    QCOMPARE(js(payload["redPacket"]), js(packet.toJson()));
    QCOMPARE(js(payload["toId"]), QStringLiteral("9"));

    const QString localId = rig->ids().value(0);
    const ChatMessage shown = *rig->find(localId);
    QCOMPARE(shown.type, MessageType::redPacket);
    QCOMPARE(shown.text, text);
    QCOMPARE(shown.redPacket, std::optional<RedPacketPayload>(packet));
    // The timer is kept by client id, which is therefore read back from the payload that was sent.
    QVERIFY(
        rig->controller->hasAckTimer(QString::fromStdString(payload["clientMessageId"].get<std::string>())));
}

void ConversationMediaTest::resendTable_data() {
    QTest::addColumn<QString>("situation");
    QTest::addColumn<bool>("automatic");
    QTest::addColumn<int>("calls");          // hub calls after the resend (the failed first send included)
    QTest::addColumn<QStringList>("snacks"); // after the first send's own notice
    QTest::addColumn<QString>("error");      // the message's upload error after the resend; "-" none
    // The service already has this message, so the resend must end with the one call of the failed
    // first send.
    QTest::newRow("server copy arrived meanwhile") << "copy" << false << 1 << QStringList() << "-";
    QTest::newRow("same payload again") << "again" << false << 2 << QStringList() << "-";
    // Asked for by hand, the user is told to choose the file again. The automatic case below stays
    // silent.
    QTest::newRow("nothing to resend")
        << "nothing" << false << 1
        << QStringList{"This message cannot be resent directly, please reselect the file"} << "-";
    QTest::newRow("nothing to resend, automatic") << "nothing" << true << 1 << QStringList() << "-";
    // The notice comes from the first try, made without the right. The second try, with the right
    // given back, sends and adds no notice.
    QTest::newRow("refused for the right, then granted")
        << "right" << false << 2 << QStringList{"暂无私聊权限"} << "-";
    QTest::newRow("error") << "error" << false << 2 << QStringList{"Resend failed: Exception: hub down"}
                           << "Resend failed: Exception: hub down";
    // An automatic retry that fails still marks the message with the error but shows no notice.
    QTest::newRow("error, automatic")
        << "error" << true << 2 << QStringList() << "Resend failed: Exception: hub down";
}

void ConversationMediaTest::resendTable() {
    QFETCH(QString, situation);
    QFETCH(bool, automatic);
    QFETCH(int, calls);
    QFETCH(QStringList, snacks);
    QFETCH(QString, error);
    World world;
    QVERIFY(world.open());
    ConversationRig* rig = world.rig.get();
    world.holdAnnsEchoes();
    const QString send = QStringLiteral("SubscribeSendPrivateMessage");
    // Knobs are cleared each time before a failure is set, so calling it with false heals the hub.
    // The -1 keeps the calls failing for as long as the knob stands.
    auto failHub = [&world, &send](bool fail) {
        world.svc().hubMethods().clearKnobs();
        if (fail) {
            world.svc().hubMethods().failCalls(send, -1, QStringLiteral("hub down"));
        }
    };
    failHub(true);
    runTask(rig->sendText(QStringLiteral("hello")));
    const QString localId = rig->ids().value(0);
    QCOMPARE(uploadErrorOf(*rig, localId), std::optional<QString>("Send failed: Exception: hub down"));
    const Json first = world.calls->payloadsOf(send).front();
    // One send may reach the hub several times before it is given up, so the number is measured
    // here and not assumed.
    const int firstCalls = world.calls->count(send);
    const QString clientId = QString::fromStdString(first["clientMessageId"].get<std::string>());
    // Drops the notice of the failed first send, so that the expected list holds the resend's
    // alone.
    rig->snacks.clear();
    failHub(situation == QStringLiteral("error"));

    if (situation == QStringLiteral("copy")) {
        // The server's page brought the copy while the failed twin stayed listed.
        ChatMessage copy = *rig->find(localId);
        copy.id = QStringLiteral("501");
        rig->list->prepend(copy);
    } else if (situation == QStringLiteral("nothing")) {
        // Taking the upload state away leaves the resend with nothing to send again, even though
        // the row is still listed.
        rig->controller->disposeUploadNotifier(localId);
    } else if (situation == QStringLiteral("right")) {
        ConversationRig::storeUserPermission(QStringLiteral("2"));
        runTask(rig->resend(localId));
        // Without the right the resend stops before the hub. The error and the stored payload must
        // survive this, since the next try uses them.
        QCOMPARE(world.calls->count(send), firstCalls);
        ConversationRig::storeUserPermission(QStringLiteral("1,2"));
    }
    runTask(rig->resend(localId, automatic));

    // Each attempt the service saw as often as the first send's.
    QCOMPARE(world.calls->count(send), firstCalls * calls);
    QCOMPARE(rig->snacks, snacks);
    QCOMPARE(uploadErrorOf(*rig, localId).value_or(QStringLiteral("-")), error);
    if (situation == QStringLiteral("copy")) {
        // The failed twin is removed and the server's copy stays, marked as delivered. No timer
        // may be left running for that client id.
        QCOMPARE(rig->ids(), QStringList{"501"});
        QCOMPARE(mediaAckOf(*rig, QStringLiteral("501")), std::optional<int>(MessageAckStatus::delivered));
        QVERIFY(!rig->controller->hasAckTimer(clientId));
    }
    if (calls == 2) {
        // The same message again: same client id, id 0 and the first attempt's time.
        QCOMPARE(js(world.calls->payloadsOf(send).back()), js(first));
        QCOMPARE(rig->ids(), QStringList{localId});
        // A resend that got through waits for its acknowledgement again. One that failed has
        // nothing to wait for.
        QCOMPARE(rig->controller->hasAckTimer(clientId), situation != QStringLiteral("error"));
    }
}

void ConversationMediaTest::mediaPayloadKeys() {
    QVERIFY(ChatSendMessageController::buildMediaPayload(std::nullopt).is_null());
    MessageMedia media;
    media.path = QStringLiteral("/image/7/a.png");
    media.assetId = 1001;
    // Given as a number and expected as the text "3" below: the payload turns the status into text
    // whatever its type was.
    media.processStatus = Json(3);
    media.fileName = QStringLiteral("a.png");
    media.fileSize = 10;
    media.duration = std::chrono::milliseconds(1500);
    const Json payload = ChatSendMessageController::buildMediaPayload(media);
    // All twelve keys are sent each time. Those without a value, such as thumbnailPath and bytes
    // here, are null and not left out.
    QCOMPARE(keysOf(payload),
             (QStringList{"path", "thumbnailPath", "posterPath", "providerKey", "assetId", "processStatus",
                          "fileName", "fileSize", "mimeType", "aspectRatio", "duration", "bytes"}));
    QCOMPARE(js(payload["processStatus"]), QStringLiteral(R"("3")"));
    // 1.5 seconds go out as 1500, in whole milliseconds.
    QCOMPARE(js(payload["duration"]), QStringLiteral("1500"));
    QVERIFY(payload["thumbnailPath"].is_null());
    QVERIFY(payload["bytes"].is_null());
    QCOMPARE(ChatSendMessageController::placeholderTextOf(MessageType::file, QStringLiteral("a.pdf")),
             QStringLiteral("[FILE] a.pdf"));
    // Red packets have no upload kind of their own and fall under "file".
    QCOMPARE(ChatSendMessageController::uploadKindOf(MessageType::redPacket), QStringLiteral("file"));
}

// --- the asset refresh ---

void ConversationMediaTest::whichMessagesAreAskedFor_data() {
    QTest::addColumn<int>("type");
    QTest::addColumn<qint64>("assetId"); // 0: none
    QTest::addColumn<QString>("status"); // "" none, "n:<x>" a number, else a text
    QTest::addColumn<QString>("thumbnail");
    QTest::addColumn<QString>("poster");
    QTest::addColumn<bool>("asked");
    const int image = int(MessageType::image);
    const int video = int(MessageType::video);
    QTest::newRow("no asset id") << image << qint64(0) << "n:1"
                                 << ""
                                 << "" << false;
    QTest::newRow("asset id below 1") << image << qint64(-4) << "n:1"
                                      << ""
                                      << "" << false;
    QTest::newRow("processing") << image << qint64(5) << "n:1"
                                << "/t.jpg"
                                << "" << true;
    // An asset whose state is unknown is asked for, even though a thumbnail is already there.
    QTest::newRow("no status") << image << qint64(5) << ""
                               << "/t.jpg"
                               << "" << true;
    QTest::newRow("ready picture with thumbnail") << image << qint64(5) << "n:3"
                                                  << "/t.jpg"
                                                  << "" << false;
    // The text "ready" counts like the number 3, and a thumbnail made of blanks counts as missing.
    QTest::newRow("ready picture without thumbnail") << image << qint64(5) << "ready"
                                                     << " "
                                                     << "" << true;
    // A video is judged by its poster, so a thumbnail does not settle it. The blanks around the 3
    // are ignored.
    QTest::newRow("ready video without poster") << video << qint64(5) << " 3 "
                                                << "/t.jpg"
                                                << "" << true;
    // The number 3.0 is read as ready just like 3, and with a poster the missing thumbnail does
    // not matter.
    QTest::newRow("ready video with poster") << video << qint64(5) << "n:3.0"
                                             << ""
                                             << "/p.jpg" << false;
    // A plain file has no picture to wait for, so being ready is enough. Upper case makes no
    // difference.
    QTest::newRow("ready file") << int(MessageType::file) << qint64(5) << "READY"
                                << ""
                                << "" << false;
}

void ConversationMediaTest::whichMessagesAreAskedFor() {
    QFETCH(int, type);
    QFETCH(qint64, assetId);
    QFETCH(QString, status);
    QFETCH(QString, thumbnail);
    QFETCH(QString, poster);
    QFETCH(bool, asked);
    Json value = nullptr;
    if (status.startsWith(QStringLiteral("n:"))) {
        // Parsing keeps the kind of number: "n:3" gives a whole number and "n:3.0" a floating one,
        // which the rule must treat alike.
        value = Json::parse(status.mid(2).toStdString());
    } else if (!status.isEmpty()) {
        value = status.toStdString();
    }
    ChatMessage message = mediaMessage(QStringLiteral("1"), MessageType(type),
                                       assetId ? std::optional<qint64>(assetId) : std::nullopt, value);
    if (!thumbnail.isEmpty()) {
        message.media->thumbnailPath = thumbnail;
    }
    if (!poster.isEmpty()) {
        message.media->posterPath = poster;
    }
    QCOMPARE(ChatDetailMediaAssetRefresher::shouldRefreshAssetForMessage(message), asked);
    // A message without any media must be refused quietly, since the refresher looks at the whole
    // list, text messages included.
    QVERIFY(!ChatDetailMediaAssetRefresher::shouldRefreshAssetForMessage(ChatMessage()));
}

void ConversationMediaTest::remotePaths_data() {
    QTest::addColumn<QString>("path");
    QTest::addColumn<QString>("normalized");
    QTest::newRow("empty") << "  "
                           << "";
    // An object key comes without a leading slash and gets one, after the blanks are cut. A rooted
    // path and a full address pass unchanged.
    QTest::newRow("relative key") << " image/7/a.png "
                                  << "/image/7/a.png";
    QTest::newRow("rooted") << "/image/7/a.png"
                            << "/image/7/a.png";
    QTest::newRow("address") << "https://cdn.example.org/a.png"
                             << "https://cdn.example.org/a.png";
    QTest::newRow("plain address") << "http://127.0.0.1/a.png"
                                   << "http://127.0.0.1/a.png";
}

void ConversationMediaTest::remotePaths() {
    QFETCH(QString, path);
    QFETCH(QString, normalized);
    QCOMPARE(ChatDetailMediaAssetRefresher::normalizeRemotePath(path), normalized);
}

void ConversationMediaTest::mergeTable_data() {
    QTest::addColumn<QString>("path");   // the message's media path
    QTest::addColumn<QString>("asset");  // the asset record as JSON
    QTest::addColumn<QString>("merged"); // "-": nothing changes; else "path|thumbnail|poster|provider|status"
    QTest::addColumn<QString>("downloads"); // "remote:high" per planned download
    // The picked file's path means nothing to others, so the stored key replaces it. The new
    // thumbnail is planned for download with normal priority, written as 0.
    QTest::newRow("local path takes the object key")
        << "/tmp/pick/a.png"
        << R"({"objectKey":"image/7/k.png","processStatus":3,"thumbnailPath":"image/7/k_thumb.jpg"})"
        << "/image/7/k.png|/image/7/k_thumb.jpg||local|3"
        << "/image/7/k_thumb.jpg:0";
    // A path that is already remote is not replaced, even when the record names a different key.
    QTest::newRow("remote path stays") << "/image/7/a.png"
                                       << R"({"objectKey":"image/7/other.png","processStatus":3})"
                                       << "/image/7/a.png|||local|3"
                                       << "";
    // A drive letter marks the path as local. With no object key in the record the trimmed address
    // is taken instead.
    QTest::newRow("local path takes the address")
        << "C:/pick/a.png"
        << R"({"url":" https://cdn.example.org/a.png ","processStatus":1})"
        << "https://cdn.example.org/a.png|||local|1"
        << "";
    // Fields are found under either spelling. The status stays text, hence the quotes, and the
    // poster is planned with high priority, written as 1.
    QTest::newRow("PascalCase fields")
        << "/video/7/v.mp4"
        << R"({"PosterPath":"/video/7/v_poster.jpg","ThumbnailPath":"/video/7/v_t.jpg","ProviderKey":"cdn","ProcessStatus":"3"})"
        << "/video/7/v.mp4|/video/7/v_t.jpg|/video/7/v_poster.jpg|cdn|\"3\""
        << "/video/7/v_t.jpg:0,/video/7/v_poster.jpg:1";
    // The message starts with status 1 and the record has none, so the field is cleared. That
    // alone counts as a change.
    QTest::newRow("no status clears it") << "/image/7/a.png"
                                         << R"({"objectKey":"image/7/a.png"})"
                                         << "/image/7/a.png|||local|none"
                                         << "";
    // The provider matches once its blanks are cut and the status is the same, so no new message
    // is made and the list need not be touched.
    QTest::newRow("nothing new") << "/image/7/a.png"
                                 << R"({"processStatus":1,"providerKey":" local "})"
                                 << "-"
                                 << "";
}

void ConversationMediaTest::mergeTable() {
    QFETCH(QString, path);
    QFETCH(QString, asset);
    QFETCH(QString, merged);
    QFETCH(QString, downloads);
    ChatMessage message = mediaMessage(QStringLiteral("1"), MessageType::image, 5, Json(1), path);
    message.media->providerKey = QStringLiteral("local");
    message.media->fileName = QStringLiteral("a.png");
    const auto result =
        ChatDetailMediaAssetRefresher::mergeAssetIntoMessage(message, Json::parse(asset.toStdString()));
    // An empty result is what tells the caller to leave the message alone, so there is nothing
    // further to compare.
    if (merged == QStringLiteral("-")) {
        QVERIFY(!result);
        return;
    }
    QVERIFY(result);
    const MessageMedia& media = *result->message.media;
    const QString shown =
        QStringList{media.path, media.thumbnailPath.value_or(QString()), media.posterPath.value_or(QString()),
                    media.providerKey.value_or(QString()),
                    media.processStatus ? QString::fromStdString(media.processStatus->dump())
                                        : QStringLiteral("none")}
            .join(u'|');
    QCOMPARE(shown, merged);
    // The file name and asset id are not in the records, and the merge has to carry them over from
    // the old media.
    QCOMPARE(media.fileName, std::optional<QString>("a.png"));
    QCOMPARE(media.assetId, std::optional<qint64>(5));
    QStringList planned;
    for (const auto& d : result->downloads) {
        // Each planned download uses the merged provider. In the row with provider "cdn" that is
        // no longer the message's old "local".
        QCOMPARE(d.providerKey, media.providerKey);
        planned << d.remotePath + u':' + QString::number(int(d.highPriority));
    }
    QCOMPARE(planned.join(u','), downloads);
}

void ConversationMediaTest::roundsInSlicesOfFifty() {
    AssetRig rig;
    std::vector<ChatMessage> list;
    for (int i = 0; i < 120; ++i) {
        // Message ids fall from 1000 to 881 while asset ids rise from 2000 to 2119, so the order
        // of the requests shows that the list is walked from its newest row.
        list.push_back(mediaMessage(QString::number(1000 - i), MessageType::image, 2000 + i, Json(1)));
    }
    // Not asked for: a ready picture with its thumbnail.
    ChatMessage done = mediaMessage(QStringLiteral("1"), MessageType::image, 9999, Json(3));
    done.media->thumbnailPath = QStringLiteral("/image/7/t.jpg");
    list.push_back(done);
    rig.setItems(list);
    // Just asset 2000 has an answer. The other 119 stay as they are and must be asked for again.
    rig.records.insert(2000, Json{{"id", 2000}, {"processStatus", 3}, {"thumbnailPath", "/image/7/t0.jpg"}});
    rig.gate = Completer<void>();
    rig.refresher->startPeriodic();
    drainEvents();
    // Starting the timer asks for nothing by itself. The first request waits for a full period.
    QVERIFY(rig.requests.isEmpty());

    rig.tick();
    // The first slice is held by the gate, and the second is not sent before the first is
    // answered.
    QCOMPARE(rig.requests.size(), 1);
    QVERIFY(rig.refresher->isInFlight());
    // A tick during the round starts nothing.
    rig.tick();
    QCOMPARE(rig.requests.size(), 1);
    rig.release();
    QTRY_VERIFY(!rig.refresher->isInFlight());
    // 120 ids make slices of 50, 50 and 20. The ready picture with asset 9999 is in none of them.
    QCOMPARE(rig.requests.size(), 3);
    QCOMPARE(rig.requests[0].size(), 50);
    QCOMPARE(rig.requests[1].size(), 50);
    QCOMPARE(rig.requests[2].size(), 20);
    QCOMPARE(rig.requests[0].first(), qint64(2000));
    QCOMPARE(rig.requests[2].last(), qint64(2119));
    QVERIFY(!rig.requests[2].contains(9999));
    QCOMPARE(rig.at(0).media->thumbnailPath, std::optional<QString>("/image/7/t0.jpg"));

    // The next round leaves out the one now ready.
    rig.tick();
    // 119 ids are left, again three slices, so the count goes from 3 to 6 and now begins with
    // 2001.
    QTRY_VERIFY(rig.requests.size() == 6);
    QCOMPARE(rig.requests[3].first(), qint64(2001));
    rig.refresher->stop();
    // One more period after stop() must leave the count at 6.
    rig.tick();
    QCOMPARE(rig.requests.size(), 6);
}

void ConversationMediaTest::sharedAssetIdAskedOnce() {
    AssetRig rig;
    rig.setItems({mediaMessage(QStringLiteral("2"), MessageType::image, 7, Json(1)),
                  mediaMessage(QStringLiteral("1"), MessageType::image, 7, Json(1))});
    rig.records.insert(7, Json{{"id", 7}, {"processStatus", 3}, {"thumbnailPath", "image/7/a_thumb.jpg"}});
    runTask(rig.refresher->refreshPending());
    // Two messages share asset 7: the id goes out once, and both rows are updated from the one
    // answer in a single rebuild.
    QCOMPARE(rig.requests, (QList<QList<qint64>>{{7}}));
    QCOMPARE(rig.rebuilds, 1);
    for (int i = 0; i < 2; ++i) {
        QCOMPARE(rig.at(i).media->thumbnailPath, std::optional<QString>("/image/7/a_thumb.jpg"));
        QCOMPARE(js(rig.at(i).media->processStatus), QStringLiteral("3"));
    }
}

void ConversationMediaTest::readyVideoWithoutPosterAskedEveryTick() {
    AssetRig rig;
    rig.setItems({mediaMessage(QStringLiteral("1"), MessageType::video, 8, Json(3),
                               QStringLiteral("/video/7/v.mp4"))});
    // Ready but without a poster, so the answer brings nothing new and the video stays on the list
    // of those to ask for.
    rig.records.insert(8, Json{{"id", 8}, {"processStatus", 3}});
    rig.refresher->startPeriodic();
    for (int round = 1; round <= 3; ++round) {
        rig.tick();
        // Each round has to be seen before the next tick, since a tick during a running round is
        // dropped.
        QTRY_COMPARE(rig.requests.size(), round);
    }
    // The change runs once per answered round, whether or not a message in it was altered.
    QCOMPARE(rig.rebuilds, 3); // asked and answered, nothing changed
    rig.records.insert(8, Json{{"id", 8}, {"processStatus", 3}, {"posterPath", "/video/7/v_poster.jpg"}});
    rig.tick();
    QTRY_COMPARE(rig.at(0).media->posterPath, std::optional<QString>("/video/7/v_poster.jpg"));
    rig.tick();
    rig.tick();
    // Three rounds without a poster and the one that brought it. The last two ticks find nothing
    // left to ask for.
    QCOMPARE(rig.requests.size(), 4);
}

void ConversationMediaTest::leavingBetweenSlicesAppliesNothing() {
    AssetRig rig;
    std::vector<ChatMessage> list;
    // 60 assets make a slice of 50 and one of 10, so there is a gap between slices in which the
    // screen can be left.
    for (int i = 0; i < 60; ++i) {
        list.push_back(mediaMessage(QString::number(100 + i), MessageType::image, 300 + i, Json(1)));
        rig.records.insert(300 + i, Json{{"id", 300 + i}, {"processStatus", 3}, {"thumbnailPath", "/t.jpg"}});
    }
    rig.setItems(list);
    rig.gate = Completer<void>();
    // The round starts at once and stops at the gate with its first slice sent.
    TaskProbe<void> round(rig.refresher->refreshPending());
    QCOMPARE(rig.requests.size(), 1);
    rig.active = false;
    rig.release();
    QVERIFY(round.waitDone());
    // The answer to the first slice arrives after the screen was left. The second slice is not
    // asked for, and the 50 records in hand are thrown away.
    QCOMPARE(rig.requests.size(), 1);
    QCOMPARE(rig.rebuilds, 0);
    QVERIFY(!rig.at(0).media->thumbnailPath);
    // The round must still mark itself as finished, or the later rounds would be blocked.
    QVERIFY(!rig.refresher->isInFlight());
    // Back on screen, the next round runs.
    rig.active = true;
    runTask(rig.refresher->refreshPending());
    // The one held request and the two of the full round. Item 59 belongs to the second slice, so
    // its thumbnail proves that both were applied.
    QCOMPARE(rig.requests.size(), 3);
    QCOMPARE(rig.at(59).media->thumbnailPath, std::optional<QString>("/t.jpg"));
}

// --- against the local service ---

void ConversationMediaTest::pictureUploadedSentAndReceived() {
    World world;
    QVERIFY(world.open());
    ConversationRig& rig = *world.rig;
    // One MiB is well above the preview threshold of 614,400 bytes, so a temporary preview is made
    // for this picture.
    const QString path = writePicture(world.files, QStringLiteral("beach.png"), 1048576);
    // Must be watching before the send starts, because the optimistic message is replaced by the
    // server's copy later.
    world.watchFirstLocal();
    QList<double> progress;
    QObject::connect(rig.controller.get(), &ChatDetailController::messageStateChanged, rig.list,
                     [&](const QString& id, RowAspects aspects) {
                         const auto state = rig.controller->messageUploadState(id);
                         // Other state changes of a message raise the same signal. Without this
                         // test the list of progress values would get repeated entries from them.
                         if (state && aspects.testFlag(RowAspect::progress)) {
                             progress << state->value().progress;
                         }
                     });

    TaskProbe<void> sending(rig.sendMedia(picked(path), MessageType::image));
    QVERIFY(world.drive(sending));
    QVERIFY(rig.snacks.isEmpty());
    QVERIFY(world.m_firstLocal);
    const ChatMessage local = *world.m_firstLocal;
    QCOMPARE(local.text, QStringLiteral("[IMAGE]"));
    QCOMPARE(local.media->path, path);
    QCOMPARE(local.media->fileSize, std::optional<qint64>(1048576));
    QCOMPARE(local.media->mimeType, std::optional<QString>("image/png"));
    // The preview file was there when the row first appeared and has been removed by now, so
    // sending leaves no temporary file behind.
    QVERIFY(world.m_previewExisted);
    QVERIFY(!QFile::exists(*local.media->thumbnailPath));
    QCOMPARE(progress.first(), 0.0);
    QCOMPARE(progress.last(), 1.0);

    // Delivered: the server's copy replaced the optimistic one.
    QVERIFY(pumpUntil([&] { return isServerId(rig.ids().value(0)); }));
    // One row, so the server's copy took the place of the optimistic one and was not added beside
    // it.
    QCOMPARE(rig.ids().size(), 1);
    const ChatMessage sent = *rig.find(rig.ids().value(0));
    QVERIFY(pumpUntil([&] { return mediaAckOf(rig, sent.id) == MessageAckStatus::delivered; }));
    const QString stored = sent.media->path;
    // The service files uploads under the sender's id, which is 7, and keeps the original name at
    // the end.
    QVERIFY2(stored.startsWith(QStringLiteral("/image/7/")) && stored.endsWith(QStringLiteral("beach.png")),
             qPrintable(stored));
    QCOMPARE(sent.media->assetId.has_value(), true);

    // Ben gets the same stored path.
    const std::optional<Json> record = world.ben->waitEvent(QStringLiteral("ReceivePrivateMessage"));
    QVERIFY(record);
    // What ben receives is wrapped for his session, so it has to be opened with that session
    // before the message inside can be read.
    const std::optional<Json> opened = svctest::openHubEnvelope(
        world.benSession, (*record)["arguments"][0], QStringLiteral("signalr:event:ReceivePrivateMessage"));
    QVERIFY(opened);
    QCOMPARE(QString::fromStdString((*opened)[0]["media"]["path"].get<std::string>()), stored);
    QCOMPARE(js((*opened)[0]["media"]["processStatus"]), QStringLiteral(R"("3")"));

    // The sender's own file serves as the cached copy: nothing is downloaded for it.
    const auto cached = world.cache->getLocalPathIfReady(QStringLiteral("local"), stored,
                                                         MediaCacheScope::direct, MessageType::image);
    QVERIFY(cached);
    QCOMPARE(QFileInfo(*cached).size(), qint64(1048576));
    // Storage counts by key, which is the path without its leading slash. A count of 0 proves that
    // the cached file came from the sender's disk.
    QCOMPARE(world.storage().mediaGetCount(stored.mid(1)), 0);
}

void ConversationMediaTest::localPreviewThreshold_data() {
    QTest::addColumn<qint64>("size");
    QTest::addColumn<bool>("preview");
    // The limit is 600 * 1024 bytes. A picture of exactly that size is small enough to be shown
    // itself, and one byte more brings a preview.
    QTest::newRow("614,400 bytes: none") << qint64(614400) << false;
    QTest::newRow("614,401 bytes: one") << qint64(614401) << true;
}

void ConversationMediaTest::localPreviewThreshold() {
    QFETCH(qint64, size);
    QFETCH(bool, preview);
    World world;
    QVERIFY(world.open());
    const QString path = writePicture(world.files, QStringLiteral("p.png"), size);
    world.watchFirstLocal();
    TaskProbe<void> sending(world.rig->sendMedia(picked(path), MessageType::image));
    QVERIFY(world.drive(sending));
    QVERIFY(world.m_firstLocal);
    const std::optional<QString> thumbnail = world.m_firstLocal->media->thumbnailPath;
    QCOMPARE(thumbnail.has_value(), preview);
    QCOMPARE(world.m_previewExisted, preview);
    if (preview) {
        const QString clientId = *world.m_firstLocal->clientMessageId;
        // The client id is part of the file name, so two pictures on their way at once do not
        // share a preview file.
        QCOMPARE(QFileInfo(*thumbnail).fileName(), QStringLiteral("chat_img_thumb_") + clientId + ".jpg");
        QVERIFY(!QFile::exists(*thumbnail));
    }
    QVERIFY(world.rig->snacks.isEmpty());
}

void ConversationMediaTest::refusals_data() {
    QTest::addColumn<QString>("lang");
    QTest::addColumn<QString>("change"); // what the stored configuration gets
    QTest::addColumn<qint64>("limit");   // the file limit set; 0 keeps the service's
    QTest::addColumn<qint64>("size");
    QTest::addColumn<QString>("snack"); // "": accepted and sent
    const QString missing = QStringLiteral("Missing upload config, cannot send files/images/videos");
    // The limit itself is still allowed, so this row is sent and expects no notice.
    QTest::newRow("at the limit") << "en"
                                  << "" << qint64(1048575) << qint64(1048575) << "";
    // The notice gives whole megabytes rounded down: 1,048,575 bytes are one short of a megabyte
    // and read as 0MB.
    QTest::newRow("one byte over, 0 MB") << "en"
                                         << "" << qint64(1048575) << qint64(1048576)
                                         << "r.bin exceeds size limit of 0MB, please choose a smaller file";
    // 12 * 1,048,576 is 12,582,912, so this limit reads as exactly 12MB.
    QTest::newRow("one byte over, 12 MB") << "en"
                                          << "" << qint64(12582912) << qint64(12582913)
                                          << "r.bin exceeds size limit of 12MB, please choose a smaller file";
    QTest::newRow("one byte over, Chinese")
        << "zh"
        << "" << qint64(12582912) << qint64(12582913) << "r.bin超过大小上限(12MB)，请选择更小的文件";
    // One below 65,536. A chunk size out of range is treated as if there were no configuration at
    // all, whatever the size of the file.
    QTest::newRow("chunk 65,535") << "en"
                                  << "chunk-65535" << qint64(0) << qint64(10) << missing;
    // One above 8,388,608, the other end of the range, with the same result.
    QTest::newRow("chunk 8,388,609") << "en"
                                     << "chunk-8388609" << qint64(0) << qint64(10) << missing;
    QTest::newRow("direct upload off, Chinese")
        << "zh"
        << "disabled" << qint64(0) << qint64(10) << "无上传配置，无法发送文件/图片/视频";
    QTest::newRow("hub cannot connect")
        << "en"
        << "hub" << qint64(0) << qint64(10) << "Reconnecting to server, please wait...";
}

void ConversationMediaTest::refusals() {
    QFETCH(QString, lang);
    QFETCH(QString, change);
    QFETCH(qint64, limit);
    QFETCH(qint64, size);
    QFETCH(QString, snack);
    World world;
    QVERIFY(world.open());
    // Notices are made in the language that applies when the send is refused, so it has to be set
    // before the send.
    AppLocalizations::setSystemLanguagesForTests(QStringList{lang});
    // Works on the stored configuration, so the refusal is decided by the composer before anything
    // is asked of the service.
    world.storeConfig([&](UploadConfig& config) {
        if (limit > 0) {
            config.limits->fileMaxSize = limit;
        }
        if (change.startsWith(QStringLiteral("chunk-"))) {
            config.chunkSizeBytes = change.mid(6).toLongLong();
        } else if (change == QStringLiteral("disabled")) {
            config.directUpload->enabled = false;
        }
    });
    if (change == QStringLiteral("hub")) {
        QVERIFY(world.takeHubDown());
    }
    const QString path = writeSparse(world.files, QStringLiteral("r.bin"), size);
    TaskProbe<void> sending(world.rig->sendMedia(picked(path), MessageType::file));
    // A hub that is down is waited for on the manual clock, so this case has to move it, one
    // second at a time. The others end without it.
    QVERIFY(world.drive(sending, change == QStringLiteral("hub") ? 1000 : 0));
    // Put back ahead of the checks, because a failed check leaves the function at once and the
    // setting would stay for the tests that follow.
    AppLocalizations::setSystemLanguagesForTests(std::nullopt);

    if (snack.isEmpty()) {
        QVERIFY(world.rig->snacks.isEmpty());
        QVERIFY(pumpUntil([&] { return isServerId(world.rig->ids().value(0)); }));
        QCOMPARE(world.rig->find(world.rig->ids().value(0))->text, QStringLiteral("[FILE] r.bin"));
        return;
    }
    QCOMPARE(world.rig->snacks, QStringList{snack});
    // A refusal comes before the optimistic row and before an upload session is created, so
    // nothing has to be undone.
    QVERIFY(world.rig->ids().isEmpty());
    QCOMPARE(world.service->count(kCreate), 0);
}

void ConversationMediaTest::uploadFailures_data() {
    QTest::addColumn<QString>("failure");
    QTest::addColumn<QString>("text");
    // The storage accepts the connection and stays silent, so it takes the upload's own timeout to
    // end the attempt.
    QTest::newRow("storage never answers") << "storage"
                                           << "Upload timed out, please check network or file service access";
    QTest::newRow("completion refused") << "complete"
                                        << "Send failed: Exception: 上传失败";
}

void ConversationMediaTest::uploadFailures() {
    QFETCH(QString, failure);
    QFETCH(QString, text);
    World world;
    QVERIFY(world.open());
    SilentServer silent;
    if (failure == QStringLiteral("storage")) {
        QVERIFY(silent.isListening());
        // Part addresses signed from now on lead to the silent server, while the calls to the
        // service itself go on working.
        world.storage().setSignedUrlOrigin(silent.origin());
    } else {
        // The last argument refuses one call, the completion that this send makes.
        world.svc().knobs().refuse(chattest::route(kComplete), QStringLiteral("no object"), 1);
    }
    const QString path = writeSparse(world.files, QStringLiteral("doc.pdf"), 2000);
    TaskProbe<void> sending(world.rig->sendMedia(picked(path), MessageType::file));
    // The timeout runs on the manual clock, so the storage case moves it in steps of one second.
    // The refused completion needs no time to pass.
    QVERIFY(world.drive(sending, failure == QStringLiteral("storage") ? 1000 : 0));

    // On the message, which stays for a resend, and as a notice.
    const QString localId = world.rig->ids().value(0);
    QVERIFY(localId.startsWith(QStringLiteral("local_")));
    QCOMPARE(uploadErrorOf(*world.rig, localId), std::optional<QString>(text));
    QCOMPARE(world.rig->snacks, QStringList{text});
    QVERIFY(world.rig->controller->canResend(localId));
    // The upload comes before the hub call, so a failed upload leaves no message on the service.
    QCOMPARE(world.messagesWithBen(), 0);
}

void ConversationMediaTest::cancellingAndReplacingUploads() {
    World world;
    QVERIFY(world.open());
    ConversationRig& rig = *world.rig;
    // Each part address is signed 5 s after it is asked for, so the uploads wait where the test wants.
    world.svc().knobs().setDelay(chattest::route(kSign), 5000);

    // Cancelled from its bubble: the message goes and the service's session is aborted.
    const QString first = writeSparse(world.files, QStringLiteral("one.bin"), 3000);
    TaskProbe<void> cancelled(rig.sendMedia(picked(first), MessageType::file));
    // Once the address of a part is asked for, the upload session exists and the send is waiting
    // in the middle of the upload.
    QVERIFY(pumpUntil([&] { return world.service->count(kSign) == 1; }));
    const QString firstId = rig.ids().value(0);
    QVERIFY(firstId.startsWith(QStringLiteral("local_")));
    rig.controller->cancelUpload(firstId);
    // Lets the held answer through, so that the cancelled send can come back and notice that it
    // was cancelled.
    world.clock().advance(5000);
    QVERIFY(world.drive(cancelled));
    QVERIFY(rig.ids().isEmpty());
    // The user asked for the cancel, so no failure notice may appear.
    QVERIFY(rig.snacks.isEmpty());
    const QStringList sessions = world.storage().uploadIds();
    QCOMPARE(sessions.size(), 1);
    // The abort is a request of its own and may reach the service after the send has ended, so it
    // is polled for.
    QVERIFY(pumpUntil([&] {
        return world.storage().session(sessions[0])->state == localsvc::ObjectStorage::State::aborted;
    }));

    // A second file while the first uploads replaces it.
    const QString second = writeSparse(world.files, QStringLiteral("two.bin"), 3000);
    const QString third = writeSparse(world.files, QStringLiteral("three.bin"), 3000);
    TaskProbe<void> replaced(rig.sendMedia(picked(second), MessageType::file));
    // The counter runs on from the first part of the test: the cancelled file made 1 request, this
    // one makes 2, and the next makes 3.
    QVERIFY(pumpUntil([&] { return world.service->count(kSign) == 2; }));
    TaskProbe<void> replacing(rig.sendMedia(picked(third), MessageType::file));
    QVERIFY(pumpUntil([&] { return world.service->count(kSign) == 3; }));
    // Both rows are listed while both uploads are held. The replaced one leaves when its send
    // comes back.
    QCOMPARE(rig.ids().size(), 2);
    world.clock().advance(5000);
    QVERIFY(world.drive(replaced));
    QVERIFY(world.drive(replacing));
    QVERIFY(pumpUntil([&] { return rig.ids().size() == 1 && isServerId(rig.ids().value(0)); }));
    QCOMPARE(rig.find(rig.ids().value(0))->text, QStringLiteral("[FILE] three.bin"));
    // Sessions are listed in order of creation. Index 0 is the cancelled file, index 1 the
    // replaced one.
    QCOMPARE(world.storage().session(world.storage().uploadIds().value(1))->state,
             localsvc::ObjectStorage::State::aborted);
    QCOMPARE(world.messagesWithBen(), 1);
    QVERIFY(rig.snacks.isEmpty());
}

void ConversationMediaTest::mediaResendUploadsAgainInPlace() {
    World world;
    QVERIFY(world.open());
    ConversationRig& rig = *world.rig;
    // Refuses the first completion and lets the second pass, so the same file fails once and then
    // succeeds.
    world.svc().knobs().refuse(chattest::route(kComplete), QStringLiteral("no object"), 1);
    const QString path = writePicture(world.files, QStringLiteral("again.png"), 4000);
    TaskProbe<void> sending(rig.sendMedia(picked(path), MessageType::image));
    QVERIFY(world.drive(sending));
    const QString localId = rig.ids().value(0);
    const QString clientId = *rig.find(localId)->clientMessageId;
    QVERIFY(uploadErrorOf(rig, localId));

    int shownIds = 0;
    // Keeps the highest number of rows seen during the resend. Staying at 1 proves that there was
    // no moment with both an old and a new row.
    QObject::connect(rig.list, &PagedControllerBase::changed, rig.list,
                     [&] { shownIds = std::max(shownIds, int(rig.ids().size())); });
    TaskProbe<void> resending(rig.resend(localId));
    QVERIFY(world.drive(resending));
    // The resend opens a second upload session and does not go on with the refused one.
    QCOMPARE(world.service->count(kCreate), 2);
    QCOMPARE(shownIds, 1);
    QVERIFY(pumpUntil([&] { return isServerId(rig.ids().value(0)); }));
    QCOMPARE(rig.ids().size(), 1);
    const ChatMessage sent = *rig.find(rig.ids().value(0));
    // The same client id through failure, resend and delivery is what lets the server's copy find
    // its row.
    QCOMPARE(sent.clientMessageId, std::optional<QString>(clientId));
    QVERIFY(sent.media->path.startsWith(QStringLiteral("/image/7/")));
    QCOMPARE(world.messagesWithBen(), 1);
    // The one notice belongs to the first attempt. The successful resend adds none.
    QCOMPARE(rig.snacks, QStringList{"Send failed: Exception: 上传失败"});
}

void ConversationMediaTest::textResendKeepsOneMessage() {
    World world;
    QVERIFY(world.open());
    ConversationRig& rig = *world.rig;
    // The service takes the message but no acknowledgement reaches the screen.
    world.holdAnnsEchoes();
    runTask(rig.sendText(QStringLiteral("are you there")));
    const QString localId = rig.ids().value(0);
    QCOMPARE(world.messagesWithBen(), 1);
    // Fifteen seconds without an acknowledgement bring the message to its timeout, even though the
    // service has it.
    world.clock().advance(15000);
    drainEvents();
    QCOMPARE(uploadErrorOf(rig, localId),
             std::optional<QString>("Send failed: message acknowledgment timed out"));

    // What was held is dropped; the resend's answer comes through.
    world.svc().hub().clearKnobs();
    TaskProbe<void> resending(rig.resend(localId));
    QVERIFY(world.drive(resending));
    QVERIFY(pumpUntil([&] { return isServerId(rig.ids().value(0)); }));
    QCOMPARE(rig.ids().size(), 1);
    QVERIFY(pumpUntil([&] { return mediaAckOf(rig, rig.ids().value(0)) == MessageAckStatus::delivered; }));
    // The service had stored the first attempt. The resend carries the same client id, and the
    // count stays at 1.
    QCOMPARE(world.messagesWithBen(), 1);
}

void ConversationMediaTest::redPacketDeliveredAndBound() {
    World world;
    QVERIFY(world.open());
    RedPacketPayload packet;
    packet.packetId = 31;
    packet.totalAmount = 6.6;
    packet.totalCount = 1;
    packet.remainCount = 1;
    TaskProbe<void> sending(world.rig->sender->sendRedPacketMessage(packet));
    QVERIFY(world.drive(sending));
    QVERIFY(pumpUntil([&] { return isServerId(world.rig->ids().value(0)); }));
    const qint64 messageId = world.rig->ids().value(0).toLongLong();
    // Delivery comes first. The packet is then tied to the id the message got from the service, so
    // this has to be waited for separately.
    QVERIFY(pumpUntil([&] { return world.svc().state().redPacket(31)->messageId == messageId; }));
    QCOMPARE(world.service->count(QStringLiteral("/redPacket/bind-message")), 1);
    const ChatMessage shown = *world.rig->find(QString::number(messageId));
    QCOMPARE(shown.text, QStringLiteral("恭喜发财，大吉大利"));
    QCOMPARE(shown.redPacket->packetId, qint64(31));
}

void ConversationMediaTest::processingAssetRefreshedUntilReady() {
    World world;
    QVERIFY(world.open());
    ConversationRig& rig = *world.rig;
    // Uploads finish but their assets stay in the processing state, as a large video would for a
    // while.
    world.storage().setProcessingUploads(true);
    const QString path = writePicture(world.files, QStringLiteral("slow.png"), 5000);
    TaskProbe<void> sending(rig.sendMedia(picked(path), MessageType::image));
    QVERIFY(world.drive(sending));
    QVERIFY(pumpUntil([&] { return isServerId(rig.ids().value(0)); }));
    const QString id = rig.ids().value(0);
    const MessageMedia media = *rig.find(id)->media;
    QVERIFY(media.assetId);
    QVERIFY(!media.thumbnailPath);
    // The message itself carries the status as text. After the first refresh it is the number 1,
    // taken over from the asset record.
    QCOMPARE(js(media.processStatus), QStringLiteral(R"("1")"));

    rig.assets->startPeriodic();
    // Requests are counted from here, so each tick below must raise the number by exactly one.
    const int before = world.service->count(kAssets);
    world.clock().advance(ChatDetailMediaAssetRefresher::periodMs);
    QVERIFY(
        pumpUntil([&] { return world.service->count(kAssets) == before + 1 && !rig.assets->isInFlight(); }));
    world.clock().advance(ChatDetailMediaAssetRefresher::periodMs);
    QVERIFY(
        pumpUntil([&] { return world.service->count(kAssets) == before + 2 && !rig.assets->isInFlight(); }));
    QCOMPARE(js(rig.find(id)->media->processStatus), QStringLiteral("1"));

    // The service finishes: the thumbnail arrives on the next tick and is fetched.
    const QString thumbnail = media.path.left(media.path.lastIndexOf(u'.')) + QStringLiteral("_thumb.jpg");
    world.storage().setAsset(*media.assetId, Json{{"id", *media.assetId},
                                                  {"path", media.path.toStdString()},
                                                  {"thumbnailPath", thumbnail.mid(1).toStdString()},
                                                  {"processStatus", 3}});
    world.clock().advance(ChatDetailMediaAssetRefresher::periodMs);
    QVERIFY(
        pumpUntil([&] { return rig.find(id)->media->thumbnailPath == std::optional<QString>(thumbnail); }));
    // The merge plans the download of the thumbnail, and the cache fetches it once.
    QVERIFY(pumpUntil([&] { return world.storage().mediaGetCount(thumbnail.mid(1)) == 1; }));
    QVERIFY(!rig.assets->isInFlight());
    world.clock().advance(ChatDetailMediaAssetRefresher::periodMs);
    drainEvents();
    // Two rounds while processing and the one that brought the thumbnail. The picture is complete
    // now, so the last tick asks for nothing.
    QCOMPARE(world.service->count(kAssets), before + 3);

    // The merge lives in the open list only.
    const auto store = MessageLocalStore::current();
    runTask(store->flushWrites());
    const auto page = runTask(store->fetchPage(chattest::kAnn, 1, 20, QStringLiteral("direct:9")));
    QVERIFY(page && page->items.size() == 1);
    QVERIFY(!page->items.front().media->thumbnailPath);
}

// --- the rows of the shown list ---

void ConversationMediaTest::rowFollowsAPictureUpload() {
    World world;
    QVERIFY(world.open());
    ConversationRig& rig = *world.rig;
    ShownRows rows(rig);
    // Two parts of 1000 bytes, each signed 5 s after it is asked for: the upload stops where the test looks.
    world.storage().setAnsweredPartSize(Json(1000));
    world.svc().knobs().setDelay(chattest::route(kSign), 5000);
    const QString path = writePicture(world.files, QStringLiteral("tide.png"), 2000);
    TaskProbe<void> sending(rig.sendMedia(picked(path), MessageType::image));
    QVERIFY(pumpUntil([&] { return world.service->count(kSign) == 1; }));
    const QString localId = rows.newest();
    QVERIFY(localId.startsWith(QStringLiteral("local_")));
    // The first part is not yet sent, so the row already shows the upload with its cancel control
    // but no progress.
    QCOMPARE(rows.painted(localId), QStringLiteral("Sending... | Uploading 0% | cancel | -"));

    world.clock().advance(5000);
    QVERIFY(pumpUntil([&] { return world.service->count(kSign) == 2; }));
    // One of two parts is done, 1000 of 2000 bytes. The second address may be asked for before the
    // row is repainted, so the text is polled for.
    QVERIFY(pumpUntil([&] { return rows.painted(localId).contains(QStringLiteral("Uploading 50%")); }));
    QCOMPARE(rows.painted(localId), QStringLiteral("Sending... | Uploading 50% | cancel | -"));
    saveTestScreenshot(rows.window.grab(), QStringLiteral("uploading-row"));

    // Moves the clock in steps of the signing delay, which releases the second address.
    QVERIFY(world.drive(sending, 5000));
    QVERIFY(pumpUntil([&] { return isServerId(rows.newest()); }));
    QCOMPARE(rows.view()->count(), 1);
    // A row that is done paints no text and no control. Its delivered state is read from the item
    // below instead.
    QCOMPARE(rows.painted(rows.newest()), QStringLiteral(" |  | - | -"));
    QVERIFY(pumpUntil([&] {
        const ChatMessageItem* sent = rows.view()->itemAt(0);
        return sent->ackStatus && sent->ackStatus->value() == MessageAckStatus::delivered;
    }));
}

void ConversationMediaTest::rowCancelsItsUpload() {
    World world;
    QVERIFY(world.open());
    ConversationRig& rig = *world.rig;
    ShownRows rows(rig);
    world.svc().knobs().setDelay(chattest::route(kSign), 5000);
    const QString path = writeSparse(world.files, QStringLiteral("big.bin"), 3000);
    TaskProbe<void> sending(rig.sendMedia(picked(path), MessageType::file));
    QVERIFY(pumpUntil([&] { return world.service->count(kSign) == 1; }));
    const QString localId = rows.newest();
    // The control has to be painted before the click, because the click goes to the middle of its
    // rectangle.
    QCOMPARE(rows.painted(localId), QStringLiteral("Sending... | Uploading 0% | cancel | -"));

    rows.click(localId, &MessageRowLayout::cancelRect);
    // The upload is still waiting for its address. Time has to pass before the send can come back
    // and take its row away.
    world.clock().advance(5000);
    QVERIFY(world.drive(sending));
    QVERIFY(pumpUntil([&] { return rows.view()->count() == 0; }));
    // Without rows the list has to switch to its empty hint and not stay blank.
    QCOMPARE(rows.list->shown(), ChatDetailMessageList::Shown::emptyHint);
    QCOMPARE(world.messagesWithBen(), 0);
}

void ConversationMediaTest::rowOffersResendAfterAFailedUpload() {
    World world;
    QVERIFY(world.open());
    ConversationRig& rig = *world.rig;
    ShownRows rows(rig);
    world.svc().knobs().refuse(chattest::route(kComplete), QStringLiteral("no object"), 1);
    const QString path = writePicture(world.files, QStringLiteral("again.png"), 4000);
    TaskProbe<void> sending(rig.sendMedia(picked(path), MessageType::image));
    QVERIFY(world.drive(sending));
    const QString localId = rows.newest();
    // A failed row loses the percentage and offers both controls: the user can drop the message or
    // send it again.
    QCOMPARE(rows.painted(localId), QStringLiteral("Send failed: Exception: 上传失败 |  | cancel | resend"));
    saveTestScreenshot(rows.window.grab(), QStringLiteral("failed-upload-row"));

    rows.click(localId, &MessageRowLayout::resendRect);
    // Proves that the click hit the resend control and was passed on once.
    QCOMPARE(rows.resends, 1);
    QVERIFY(pumpUntil([&] { return isServerId(rows.newest()); }));
    QCOMPARE(rows.view()->count(), 1);
    QCOMPARE(rows.painted(rows.newest()), QStringLiteral(" |  | - | -"));
    QCOMPARE(world.messagesWithBen(), 1);
}

void ConversationMediaTest::rowShowsTheAcknowledgementTimeoutThenResends() {
    World world;
    QVERIFY(world.open());
    ConversationRig& rig = *world.rig;
    ShownRows rows(rig);
    // The service takes the message but no acknowledgement reaches the screen.
    world.holdAnnsEchoes();
    runTask(rig.sendText(QStringLiteral("still there?")));
    const QString localId = rows.newest();
    QVERIFY(localId.startsWith(QStringLiteral("local_")));
    // The row waits this long before it says that it is sending, so that a quick send does not
    // flash the text.
    world.clock().advance(ChatDetailController::sendingIndicatorDelayMs);
    drainEvents();
    QCOMPARE(rows.painted(localId), QStringLiteral("Sending... |  | cancel | -"));

    // The full timeout on top of the delay already passed, so the timer has certainly run out.
    world.clock().advance(ChatDetailController::ackTimeoutMs);
    drainEvents();
    QCOMPARE(rows.painted(localId),
             QStringLiteral("Send failed: message acknowledgment timed out |  | cancel | resend"));

    // Ends the holding of echoes and acknowledgements, or the resend would time out in the same
    // way.
    world.svc().hub().clearKnobs();
    rows.click(localId, &MessageRowLayout::resendRect);
    QVERIFY(pumpUntil([&] { return isServerId(rows.newest()); }));
    QCOMPARE(rows.view()->count(), 1);
    QVERIFY(pumpUntil([&] { return rows.painted(rows.newest()) == QStringLiteral(" |  | - | -"); }));
    QCOMPARE(world.messagesWithBen(), 1);
}

void ConversationMediaTest::pageOneKeepsAFailedSendWithItsResend() {
    World world;
    QVERIFY(world.open());
    ConversationRig& rig = *world.rig;
    ShownRows rows(rig);
    // Stored on the service while the hub is still up. It is the older message that the page below
    // brings in.
    const qint64 earlier = world.service->addMessage(false, chattest::kBen, chattest::kAnn, QStringLiteral("hi"));
    QVERIFY(world.takeHubDown());
    TaskProbe<void> sending(rig.sendText(QStringLiteral("lost in the storm")));
    // The send waits for a connection that does not come, and it is the manual clock that makes it
    // give up.
    QVERIFY(world.drive(sending, 1000));
    const QString localId = rows.newest();
    QVERIFY(localId.startsWith(QStringLiteral("local_")));
    const QString failed = rows.painted(localId);
    // The reason in the middle depends on how the connection failed, so just the start and the two
    // controls are checked.
    QVERIFY2(failed.startsWith(QStringLiteral("Send failed: ")) && failed.endsWith(QStringLiteral("| cancel | resend")),
             qPrintable(failed));

    // The server's page 1 arrives: the failed message stays newest, with its error and its resend.
    ChatMessage fromBen;
    fromBen.id = QString::number(earlier);
    fromBen.senderId = chattest::kBen;
    fromBen.text = QStringLiteral("hi");
    // Stamped later than the failed send by the client's clock: the order must not follow it.
    fromBen.timestamp = QDateTime::fromMSecsSinceEpoch(world.clock().nowMs() + 60000);
    ChatRoomPage1Refresh refresh;
    refresh.roomKey = rig.context->currentRoomKey();
    refresh.page.items = {fromBen};
    // Handed to the module directly, since the hub is down and the order of events should not
    // depend on a request.
    rig.listModule->onPage1RemoteRefresh(refresh);
    QVERIFY(pumpUntil([&] { return rows.view()->count() == 2; }));
    QCOMPARE(rows.newest(), localId);
    // The painted text is compared with the one from before the merge, so a lost error or a lost
    // control would show.
    QCOMPARE(rows.painted(localId), failed);
    QVERIFY(rig.controller->canResend(localId));

    world.svc().hub().clearKnobs();
    // Reconnecting waits on the manual clock between its tries, so larger steps get there sooner.
    QVERIFY(world.advanceUntil([] { return SignalRProvider::instance().isConnected(); }, 5000));
    rows.click(localId, &MessageRowLayout::resendRect);
    QVERIFY(pumpUntil([&] { return isServerId(rows.newest()); }));
    // This notice would mean that the merge had thrown away what the resend needs.
    QVERIFY(!rig.snacks.contains(AppLocalizations::current().chatSendResendImpossibleRechoose()));
    // Ben's earlier message and the resent one.
    QCOMPARE(world.messagesWithBen(), 2);
}

void ConversationMediaTest::echoAndAcknowledgementInEitherOrder_data() {
    QTest::addColumn<QString>("held"); // what reaches the screen last
    QTest::newRow("echo before the acknowledgement") << "MessageDelivered";
    QTest::newRow("echo after the acknowledgement") << "ReceivePrivateMessage";
}

void ConversationMediaTest::echoAndAcknowledgementInEitherOrder() {
    QFETCH(QString, held);
    World world;
    QVERIFY(world.open());
    ConversationRig& rig = *world.rig;
    ShownRows rows(rig);
    // One of the two events is held and the other passes, so the test decides which comes first.
    world.svc().hub().holdEvents(chattest::kAnn, {held});
    runTask(rig.sendText(QStringLiteral("twice told")));
    // The first of the two makes the optimistic row the server's message.
    QVERIFY(pumpUntil([&] { return isServerId(rows.newest()); }));
    const QString serverId = rows.newest();
    QCOMPARE(rows.view()->count(), 1);

    // Exactly one event was waiting. Any other number would mean that the order under test did not
    // happen.
    QCOMPARE(world.svc().hub().releaseHeldEvents(chattest::kAnn), 1);
    QVERIFY(pumpUntil([&] {
        const ChatMessageItem* row = rows.view()->itemAt(0);
        return row->ackStatus && row->ackStatus->value() == MessageAckStatus::delivered;
    }));
    // Lets the timeout of the send go by. A timer that was still running would now turn the
    // delivered row into a failed one.
    world.clock().advance(ChatDetailController::ackTimeoutMs);
    drainEvents();
    QCOMPARE(rows.view()->count(), 1);
    // The event that came last must not bring a second row or another id.
    QCOMPARE(rows.newest(), serverId);
    QCOMPARE(rows.painted(serverId), QStringLiteral(" |  | - | -"));
}

// The test class has its Q_OBJECT in a source file, so the generated moc file is included after
// it.
PELORA_TEST_MAIN(ConversationMediaTest)
#include "conversation_media_test.moc"
