// Link-card messages: the waiting form, the card, the failed card and its retry over the hub, the plain
// address after 8 s on the app clock; and the composer's draft card with its debounce, dismissal, retry and
// late answers.

#include "composer/composer_harness.h"
#include "configs/app_config.h"
#include "main/test_registry.h"
#include "repositories/chat_repository.h"
#include "signal/signalr_hub_client.h"
#include "signal_methods/fake_hub_invoker.h"
#include "support/event_pump.h"
#include "support/local_service_fixture.h"
#include "support/message_rows_support.h"
#include "support/run_task.h"
#include "support/test_screenshot.h"
#include "theme/app_theme.h"
#include "utils/async/completer.h"
#include "utils/async/manual_clock.h"
#include "utils/network_image_cache.h"
#include "widgets/chat_input/link_card_draft.h"
#include "widgets/chat_input/link_card_draft_preview.h"
#include "widgets/message_bubble/link_card/link_card_cached_image.h"
#include "widgets/message_bubble/link_card/message_link_card_bubble.h"
#include "widgets/message_bubble/markdown/markdown_renderer.h"
#include "widgets/message_bubble/media/message_picture_images.h"
#include "widgets/message_bubble/message_row_layout.h"

#include <QBuffer>
#include <QPainter>
#include <QPointer>
#include <QSignalSpy>
#include <QTcpServer>
#include <QTcpSocket>
#include <QTest>
#include <QToolButton>

#include <memory>

using Form = MessageLinkCardBubble::Form;
// The three enum types are table columns further down, and Qt Test stores column values through
// the meta-type system.
Q_DECLARE_METATYPE(LinkCardPictureLook::Mark)
Q_DECLARE_METATYPE(LinkCardStatus)
Q_DECLARE_METATYPE(MessageLinkCardBubble::Form)
using Json = nlohmann::ordered_json;

namespace {

// The path and the query are there on purpose for the encoding checks: the slashes, the question
// mark and the equals sign must be escaped when the address travels as a parameter.
const QString address = QStringLiteral("https://news.example.org/a/b?x=1");

// Builds a message whose text is the bare address. Without a card the bubble has to take the link
// from that text. The id is a string of digits because a retry sends it as a number; a toId of 0
// stands for a message with no target.
ChatMessage linkMessage(const QString& id, std::optional<LinkCardPayload> card = std::nullopt, qint64 toId = 9) {
    ChatMessage m;
    m.id = id;
    m.text = address;
    m.isMe = true;
    m.senderId = 7;
    m.toId = toId;
    m.type = MessageType::linkCard;
    m.linkCard = std::move(card);
    return m;
}

// An empty title leaves the field unset, which is a different case from a title that is set but
// blank.
LinkCardPayload cardWith(LinkCardStatus status, const QString& title = QString()) {
    LinkCardPayload card;
    card.linkUrl = address;
    card.status = status;
    if (!title.isEmpty()) {
        card.title = title;
    }
    return card;
}

// The cast is unchecked, so this may be called only while a ManualClock is the installed clock.
// Time then moves only by advance(), which lets the tests step to the exact millisecond of a
// timeout.
ManualClock& manualClock() {
    return static_cast<ManualClock&>(Clock::instance());
}

// The bubble with its retries going to a recording hub.
struct BubbleRig {
    // The callbacks capture this, so a rig must stay where it was built; a test that needs to
    // choose one at run time keeps it behind a unique_ptr. Retries pass through the real hub
    // client, and opened links are collected in a list.
    explicit BubbleRig(ChatMessage message)
        : hub(invoker)
        , bubble(std::move(message), false,
                 [this](qint64 id, qint64 to, qint64 sender, bool group, QString text, QString url) {
                     return hub.retryLinkCard(id, to, sender, group, std::move(text), std::move(url));
                 },
                 [this](const QString&, const QString& url) { opened.append(url); }) {}

    // Counts calls by hub method name, so a retry that changes the bubble's state without reaching
    // the hub counts as zero.
    int retries() const {
        return int(std::count_if(invoker.calls.cbegin(), invoker.calls.cend(), [](const FakeHubInvoker::Call& c) {
            return c.method == u"SubscribeRetryLinkCard";
        }));
    }

    // The order of these members matters. The hub is built on the invoker, and the bubble's
    // callbacks use the hub and the list, so the bubble comes last and is destroyed first.
    FakeHubInvoker invoker;
    SignalRHubClient hub;
    QStringList opened;
    MessageLinkCardBubble bubble;
};

// Paints a row content alone, for the screenshots.
QImage paintContent(const MessageRowContent& content, int width = 300) {
    // The height depends on the width offered, so the content is measured first. The image is 16
    // px larger both ways and the content starts at (8, 8), which leaves an 8 px border. Tests
    // that read single pixels have to add that offset.
    const QSize size = content.size(width);
    QImage image(size + QSize(16, 16), QImage::Format_ARGB32_Premultiplied);
    image.fill(AppTheme::current().scheme.surface);
    QPainter painter(&image);
    content.paint(painter, QRect(QPoint(8, 8), size), AppTheme::current());
    return image;
}

// A preview fetch the test answers by hand.
struct FakePreviews {
    // One pending request. It is held by shared_ptr because both the list and the suspended
    // coroutine refer to it, and the list may move its elements as it grows.
    struct Asked {
        QString path;
        Completer<ApiResponse<Json>> answer;
    };
    QList<std::shared_ptr<Asked>> asked;

    // Each call records the request and then suspends until the test completes its answer.
    // Requests can therefore be answered late, out of order or not at all. The closure points at
    // this object, so the object must exist whenever a fetch starts.
    LinkCardDraft::Fetch fetch() {
        return [this](QString address, bool refresh) -> QCoro::Task<ApiResponse<Json>> {
            auto request = std::make_shared<Asked>();
            // The path comes from the repository's own function, so a test can compare paths to
            // see both the address asked for and whether a refresh was requested.
            request->path = ChatRepository::linkPreviewPath(address, refresh);
            asked.append(request);
            QCoro::Task<ApiResponse<Json>> waiting = request->answer.future();
            ApiResponse<Json> response = co_await std::move(waiting);
            co_return response;
        };
    }
    static ApiResponse<Json> ok(Json result) {
        ApiResponse<Json> r;
        r.success = true;
        r.code = 200;
        r.result = std::move(result);
        return r;
    }
    // A refusal arrives as an ordinary response with success false, not as an exception.
    static ApiResponse<Json> refused() {
        ApiResponse<Json> r;
        r.success = false;
        r.code = 500;
        r.message = QStringLiteral("down");
        return r;
    }
};

// A picture host on loopback that answers only when the test says so, so a download can be held half way.
// A picture host; unless told otherwise, the configured media host, whose pictures load unasked.
struct PictureHost {
    // Saves the current configuration first, since the destructor puts it back in either case.
    // Listening comes before the configuration change because the address contains the port, which
    // is known only once the server listens on one the system chose.
    explicit PictureHost(bool serviceHost = true)
        : saved(AppConfig::instance()) {
        // Connections are accepted and stored but not answered. The loop is needed because one
        // signal may find several connections waiting.
        QObject::connect(&server, &QTcpServer::newConnection, &server, [this] {
            while (QTcpSocket* next = server.nextPendingConnection()) {
                sockets.append(next);
            }
        });
        // QVERIFY returns from the function around it when it fails. Inside the lambda that ends
        // only the lambda: the failure is recorded and the constructor still runs on.
        [&] { QVERIFY(server.listen(QHostAddress::LocalHost, 0)); }();
        if (serviceHost) {
            AppConfig::setInstance(AppConfig(saved.apiHosts(), url(QString())));
        }
    }
    ~PictureHost() { AppConfig::setInstance(saved); }
    // An empty path gives the base address with its closing slash, which is the form used for the
    // media host above.
    QString url(const QString& path) const {
        return QStringLiteral("http://127.0.0.1:%1/%2").arg(server.serverPort()).arg(path);
    }
    // Waits for the next request and gives its connection.
    QTcpSocket* request() {
        // Connections are handed out in order of arrival, one per call. A connection counts only
        // once bytes have come in, so a socket that was merely opened is not taken for a request.
        // The result is null when the wait runs out. The server owns the socket.
        const qsizetype before = answered;
        if (!pumpUntil([&] { return sockets.size() > before && sockets[before] && sockets[before]->bytesAvailable() > 0; })) {
            return nullptr;
        }
        ++answered;
        return sockets[before];
    }
    // The length tells the receiver the total in advance, without which there would be no download
    // fraction. The connection is announced as closing, so each download arrives on a connection
    // of its own and the number of sockets is the number of requests.
    static QByteArray head(const QByteArray& status, qsizetype length) {
        return "HTTP/1.1 " + status + "\r\nContent-Type: image/png\r\nContent-Length: " + QByteArray::number(length) +
               "\r\nConnection: close\r\n\r\n";
    }

    AppConfig saved;
    QTcpServer server;
    // Sockets can be deleted while still listed here. QPointer turns such an entry into null,
    // which request() checks before it reads from it.
    QList<QPointer<QTcpSocket>> sockets;
    // The number of connections already handed out, and so the index of the next one.
    qsizetype answered = 0;
};

// A picture of one colour, with noise in its last rows so the file is some kilobytes long.
QByteArray pngOf(QColor color, QSize size = QSize(64, 40)) {
    // The height must be at least 4, since the noise fills the last four rows. With the default 64
    // by 40 size the noise covers rows 36 to 39, so the middle, where the tests read the colour,
    // stays plain.
    QImage picture(size, QImage::Format_RGB32);
    picture.fill(color);
    // The seed is fixed, so the picture has the same bytes on each run. The unsigned arithmetic
    // wraps around, which is well defined. Noise hardly compresses, so the file stays long enough
    // to be sent in many small pieces.
    quint32 seed = 7;
    for (int y = size.height() - 4; y < size.height(); ++y) {
        for (int x = 0; x < size.width(); ++x) {
            seed = seed * 1664525u + 1013904223u;
            picture.setPixel(x, y, seed | 0xFF000000u);
        }
    }
    QByteArray png;
    QBuffer buffer(&png);
    buffer.open(QIODevice::WriteOnly);
    picture.save(&buffer, "PNG", 0);
    return png;
}

// Pixels within `half` of the middle that are not `background`.
int inkAtMiddle(const QImage& shot, int half, const QColor& background) {
    int ink = 0;
    for (int y = shot.height() / 2 - half; y < shot.height() / 2 + half; ++y) {
        for (int x = shot.width() / 2 - half; x < shot.width() / 2 + half; ++x) {
            ink += shot.pixelColor(x, y).rgb() != background.rgb() ? 1 : 0;
        }
    }
    return ink;
}

// grab() renders the widget at the moment of the call, so the colour matches the current time of
// the manual clock even when no paint event has been delivered.
QColor centreOf(QWidget& widget) {
    const QImage shot = widget.grab().toImage();
    return shot.pixelColor(shot.width() / 2, shot.height() / 2);
}

} // namespace

// Covers link cards from both ends: the bubble of a sent message, alone and inside the message
// list, and the draft card above the composer. A test usually changes something, drains the event
// queue so that queued work is delivered, and steps the manual clock to just before or exactly at
// a limit. The two are separate: advancing the clock does not replace draining.
class LinkCardsTest : public QObject {
    Q_OBJECT
private Q_SLOTS:
    void init();
    void cleanup();

    void waitingTurnsIntoPlainAddressAfterEightSeconds();
    void successUpdateShowsTheCard();
    void blankTitleShowsTheHostTwice();
    void failedCardRetriesOnceOverTheHub();
    void retryIsRefusedOrSendsNothing_data();
    void retryIsRefusedOrSendsNothing();
    void sameFailedAnswerRestartsTheWait();
    void identicalMessageRestartsTheWait_data();
    void identicalMessageRestartsTheWait();
    void failingHubCallEndsTheRetryAtOnce();
    void listTapsReachTheCard();
    void downloadFractionAndMark_data();
    void downloadFractionAndMark();
    void previewPictureShowsProgressThenFadesIn();
    void failedPictureShowsABrokenPicture_data();
    void failedPictureShowsABrokenPicture();
    void replacedPictureFadesOut();
    void picturesFromOtherHostsWaitForAClick_data();
    void picturesFromOtherHostsWaitForAClick();
    void listRepaintsOnlyWhileACardMoves_data();
    void listRepaintsOnlyWhileACardMoves();
    void cardOutOfViewCostsNoFrames();

    void typingWithPausesSendsOneRequest();
    void addressIsPercentEncoded();
    void onlyASingleAddressMakesADraft();
    void dismissedDraftStaysClosed();
    void failedDraftRetriesWithRefresh();
    void lateAnswerIsDropped();
    void replyHidesAndClearsTheDraft();
    void previewsAndCardsFromTheService();

private:
    // Held by pointer so that each test function and table row gets a new environment, and so that
    // a test can drop it early.
    std::unique_ptr<ComposerEnvironment> m_env;
};

// Qt Test runs this before each test function and each row of a table.
void LinkCardsTest::init() {
    m_env = std::make_unique<ComposerEnvironment>();
}

// The queue is drained first, so that events left by the test run while the environment they may
// depend on still exists. The pointer may already be empty here, and resetting it again does
// nothing.
void LinkCardsTest::cleanup() {
    drainEvents();
    m_env.reset();
}

void LinkCardsTest::waitingTurnsIntoPlainAddressAfterEightSeconds() {
    BubbleRig rig(linkMessage(QStringLiteral("41")));
    QCOMPARE(rig.bubble.form(), Form::waiting);
    // The message carries no card, so this link was taken from the message text.
    QCOMPARE(rig.bubble.card().linkUrl, address);
    QCOMPARE(rig.bubble.hostLabel(), QStringLiteral("news.example.org"));
    saveTestScreenshot(paintContent(*rig.bubble.content(true)), QStringLiteral("link_card_waiting"));
    // The two steps pin the limit: one millisecond before it the bubble still waits, and at the
    // limit itself it has changed.
    manualClock().advance(MessageLinkCardBubble::pendingWaitMs - 1);
    QCOMPARE(rig.bubble.form(), Form::waiting);
    manualClock().advance(1);
    QCOMPARE(rig.bubble.form(), Form::plainText);
    QCOMPARE(rig.bubble.content(false)->shownTexts(280), QStringList{address});
    saveTestScreenshot(paintContent(*rig.bubble.content(false)), QStringLiteral("link_card_plain"));
    // The plain address opens; nothing else happens.
    rig.bubble.tap();
    QCOMPARE(rig.opened, QStringList{address});
    QCOMPARE(rig.retries(), 0);
    QVERIFY(!rig.bubble.isWaiting());
}

void LinkCardsTest::successUpdateShowsTheCard() {
    BubbleRig rig(linkMessage(QStringLiteral("41")));
    // The wait is let run out first, so this shows that a card arriving late still replaces the
    // plain address and clears the timed-out state.
    manualClock().advance(MessageLinkCardBubble::pendingWaitMs);
    QCOMPARE(rig.bubble.form(), Form::plainText);
    LinkCardPayload card = cardWith(LinkCardStatus::success, QStringLiteral("A title"));
    card.desc = QStringLiteral("What the page says about itself, long enough to wrap over more than one line.");
    card.sourceHost = QStringLiteral("news.example.org");
    rig.bubble.setMessage(linkMessage(QStringLiteral("41"), card));
    QCOMPARE(rig.bubble.form(), Form::card);
    QVERIFY(!rig.bubble.isTimedOut());
    QVERIFY(!rig.bubble.isWaiting());
    saveTestScreenshot(paintContent(*rig.bubble.content(false)), QStringLiteral("link_card_card"));
    rig.bubble.tap();
    QCOMPARE(rig.opened, QStringList{address});
}

// A title of spaces counts as no title, so the host takes its place and appears again on its own
// line. The card has no source host either; the host is derived from the link.
void LinkCardsTest::blankTitleShowsTheHostTwice() {
    LinkCardPayload card = cardWith(LinkCardStatus::success);
    card.title = QStringLiteral("   ");
    MessageLinkCardBubble bubble(linkMessage(QStringLiteral("41"), card), false, {}, {});
    QCOMPARE(bubble.form(), Form::card);
    QCOMPARE(bubble.content(false)->shownTexts(280),
             (QStringList{QStringLiteral("news.example.org"), QStringLiteral("news.example.org")}));
    // A plain address and a failed card show the address itself.
    MessageLinkCardBubble failed(linkMessage(QStringLiteral("42"), cardWith(LinkCardStatus::failed)), false, {}, {});
    QCOMPARE(failed.content(false)->shownTexts(280),
             (QStringList{QStringLiteral("链接预览失败"), address, QStringLiteral("点击重试")}));
}

// Both taps come before any event is delivered. The first starts the retry at once, so the second
// finds the bubble already retrying and sends nothing.
void LinkCardsTest::failedCardRetriesOnceOverTheHub() {
    BubbleRig rig(linkMessage(QStringLiteral("41"), cardWith(LinkCardStatus::failed)));
    QCOMPARE(rig.bubble.form(), Form::failed);
    saveTestScreenshot(paintContent(*rig.bubble.content(true)), QStringLiteral("link_card_failed"));
    rig.bubble.tap();
    rig.bubble.tap();
    drainEvents();
    QCOMPARE(rig.retries(), 1);
    QCOMPARE(rig.bubble.form(), Form::waiting);
    // The recorded arguments are a JSON array with one entry per hub argument, and this method
    // takes a single object. The message id "41" has become the number 41 on the way.
    const Json args = Json::parse(rig.invoker.calls.first().arguments)[0];
    QCOMPARE(args["messageId"].get<qint64>(), 41);
    QCOMPARE(args["toId"].get<qint64>(), 9);
    QCOMPARE(QString::fromStdString(args["linkUrl"].get<std::string>()), address);
    // A new final status ends the retry.
    rig.bubble.setMessage(linkMessage(QStringLiteral("41"), cardWith(LinkCardStatus::success)));
    QVERIFY(!rig.bubble.isRetrying());
    QCOMPARE(rig.bubble.form(), Form::card);
}

// The last column says whether the bubble enters its retry state, not whether a call goes out.
// Neither row sends a call.
void LinkCardsTest::retryIsRefusedOrSendsNothing_data() {
    QTest::addColumn<QString>("id");
    QTest::addColumn<qint64>("toId");
    QTest::addColumn<bool>("retries");
    // A local id holds no number the service could look up, so the tap is refused and the failed
    // card stays.
    QTest::newRow("local id ignores taps") << QStringLiteral("local_abc") << qint64(9) << false;
    QTest::newRow("no target sends nothing but waits") << QStringLiteral("41") << qint64(0) << true;
}

void LinkCardsTest::retryIsRefusedOrSendsNothing() {
    QFETCH(QString, id);
    QFETCH(qint64, toId);
    QFETCH(bool, retries);
    // The row without a target behaves like a retry that gets no answer: the bubble shows the
    // waiting form and returns to the failed card when the wait runs out. The row with the local
    // id shows the failed card throughout.
    BubbleRig rig(linkMessage(id, cardWith(LinkCardStatus::failed), toId));
    rig.bubble.tap();
    drainEvents();
    QCOMPARE(rig.retries(), 0);
    QCOMPARE(rig.bubble.isRetrying(), retries);
    QCOMPARE(rig.bubble.form(), retries ? Form::waiting : Form::failed);
    manualClock().advance(MessageLinkCardBubble::pendingWaitMs);
    QCOMPARE(rig.bubble.form(), Form::failed);
}

// The same failed status during a retry is not taken as its end but starts a new wait. The tap is
// at 0 ms and the answer at 5000 ms. At 10000 ms the first wait would be over, yet the bubble
// still waits; it fails at 13000 ms, 8000 ms after the answer.
void LinkCardsTest::sameFailedAnswerRestartsTheWait() {
    BubbleRig rig(linkMessage(QStringLiteral("41"), cardWith(LinkCardStatus::failed)));
    rig.bubble.tap();
    drainEvents();
    manualClock().advance(5000);
    // The service answers with the same failed status (a new copy of the message).
    ChatMessage again = linkMessage(QStringLiteral("41"), cardWith(LinkCardStatus::failed));
    // The extra space makes this message unequal to the first one. The test after this one covers
    // the case where nothing differs.
    again.text = address + QStringLiteral(" ");
    rig.bubble.setMessage(again);
    QVERIFY(rig.bubble.isRetrying());
    QCOMPARE(rig.bubble.form(), Form::waiting);
    manualClock().advance(5000);
    QCOMPARE(rig.bubble.form(), Form::waiting);
    manualClock().advance(MessageLinkCardBubble::pendingWaitMs - 5000);
    QCOMPARE(rig.bubble.form(), Form::failed);
}

void LinkCardsTest::identicalMessageRestartsTheWait_data() {
    QTest::addColumn<LinkCardStatus>("status");
    QTest::addColumn<bool>("throughList");
    QTest::addColumn<Form>("afterWait");
    // The service answers a retry with the very message it had sent before.
    QTest::newRow("retry answered with the same failed card")
        << LinkCardStatus::failed << false << Form::failed;
    QTest::newRow("pending card handed again") << LinkCardStatus::pending << false << Form::plainText;
    // The conversation replaces the row when the service's update arrives.
    QTest::newRow("pending row replaced in the list") << LinkCardStatus::pending << true << Form::plainText;
}

// A message equal to the one already held must still restart the wait, so an early return on
// equality would break this. It is handed over again at 5000 ms. The bubble still waits at 10000
// ms and at 12999 ms, and changes at 13000 ms.
void LinkCardsTest::identicalMessageRestartsTheWait() {
    QFETCH(LinkCardStatus, status);
    QFETCH(bool, throughList);
    QFETCH(Form, afterWait);
    const ChatMessage message = linkMessage(QStringLiteral("41"), cardWith(status));
    std::unique_ptr<BubbleRig> rig;
    std::unique_ptr<rows::Harness> list;
    MessageLinkCardBubble* bubble = nullptr;
    ChatMessageItem item;
    item.message = message;
    // Just one of the two hosts is built. The row with a failed card does not go through the list,
    // so the use of the rig further down has an object to work on.
    if (throughList) {
        list = std::make_unique<rows::Harness>();
        list->view->setItems({item});
        drainEvents();
        bubble = list->view->linkCard(message.id);
    } else {
        rig = std::make_unique<BubbleRig>(message);
        bubble = &rig->bubble;
    }
    QVERIFY(bubble);
    if (status == LinkCardStatus::failed) {
        bubble->tap();
        drainEvents();
        QCOMPARE(rig->retries(), 1);
    }
    QCOMPARE(bubble->form(), Form::waiting);
    manualClock().advance(5000);
    if (throughList) {
        // The bubble pointer from before the replacement is used again afterwards. The list must
        // therefore keep the same bubble object when a row is replaced by one with the same
        // message id.
        list->view->replaceRow(0, item);
    } else {
        bubble->setMessage(message);
    }
    manualClock().advance(5000);
    QCOMPARE(bubble->form(), Form::waiting);
    QVERIFY(bubble->isWaiting());
    manualClock().advance(MessageLinkCardBubble::pendingWaitMs - 5000 - 1);
    QCOMPARE(bubble->form(), Form::waiting);
    manualClock().advance(1);
    QCOMPARE(bubble->form(), afterWait);
    QVERIFY(!bubble->isRetrying());
}

void LinkCardsTest::failingHubCallEndsTheRetryAtOnce() {
    // The clock is not moved in this test, so the retry can end only through the failed call. The
    // bubble is then marked as timed out, just as if the wait had run out, and shows the failed
    // card.
    BubbleRig rig(linkMessage(QStringLiteral("41"), cardWith(LinkCardStatus::failed)));
    rig.invoker.failWhen = [](const QString&, const Json&) { return true; };
    rig.bubble.tap();
    QVERIFY(pumpUntil([&] { return !rig.bubble.isRetrying(); }));
    QVERIFY(rig.bubble.isTimedOut());
    QCOMPARE(rig.bubble.form(), Form::failed);
}

void LinkCardsTest::listTapsReachTheCard() {
    rows::Harness harness;
    ChatMessageItem item;
    item.message = linkMessage(QStringLiteral("41"), cardWith(LinkCardStatus::success, QStringLiteral("Title")));
    QStringList opened;
    // The list has no hub rig. A tap on a card has to reach this callback of the item, with the
    // address as its last argument.
    item.onOpenLink = [&opened](QWidget*, const QString&, const QString& url) { opened.append(url); };
    ChatMessageItem waiting;
    waiting.message = linkMessage(QStringLiteral("40"));
    harness.view->setItems({item, waiting});
    drainEvents();
    MessageLinkCardBubble* card = harness.view->linkCard(QStringLiteral("41"));
    QVERIFY(card);
    QVERIFY(harness.view->rowLayout(QStringLiteral("41"))->cardContent());
    harness.click(QStringLiteral("41"), harness.view->rowLayout(QStringLiteral("41"))->bubbleRect());
    QCOMPARE(opened, QStringList{address});
    // The waiting row relays out when its wait runs out, and a new version of the message reaches its state.
    const int made = harness.view->layoutsMade();
    // The row's bubble runs its own wait inside the list, so moving the clock is enough and no new
    // items are needed.
    manualClock().advance(MessageLinkCardBubble::pendingWaitMs);
    QCOMPARE(harness.view->linkCard(QStringLiteral("40"))->form(), Form::plainText);
    QVERIFY(harness.view->layoutsMade() > made || harness.view->rowLayout(QStringLiteral("40")));
    // The update is matched to its row by message id and reaches the existing bubble, which
    // changes from the plain address to the card.
    waiting.message.linkCard = cardWith(LinkCardStatus::success, QStringLiteral("Later"));
    harness.view->updateItem(waiting);
    QCOMPARE(harness.view->linkCard(QStringLiteral("40"))->form(), Form::card);
    saveTestScreenshot(harness.window.grab(), QStringLiteral("link_card_list"));
    // A message that goes takes its state with it.
    harness.view->setItems({item});
    QVERIFY(!harness.view->linkCard(QStringLiteral("40")));
}

// ---- the preview picture

void LinkCardsTest::downloadFractionAndMark_data() {
    // A double column cannot hold an empty optional, so -1 stands for an unknown fraction in these
    // rows.
    QTest::addColumn<qint64>("received");
    QTest::addColumn<qint64>("total");
    QTest::addColumn<double>("fraction"); // -1: unknown
    QTest::addColumn<LinkCardPictureLook::Mark>("mark");
    using Mark = LinkCardPictureLook::Mark;
    // Qt's network layer reports a total of -1 when the server names no length. A total of 0 would
    // mean dividing by zero, and more bytes than the total would give 1.5 here. All three count as
    // unknown and keep the still icon.
    QTest::newRow("total unknown") << qint64(500) << qint64(-1) << -1.0 << Mark::icon;
    QTest::newRow("total zero") << qint64(0) << qint64(0) << -1.0 << Mark::icon;
    QTest::newRow("received past the total") << qint64(1500) << qint64(1000) << -1.0 << Mark::icon;
    // The two ends of the range are known fractions but show the spinner. Only a value strictly
    // between 0 and 1 draws the arc, for example 250 of 1000, which gives 0.25.
    QTest::newRow("nothing received yet") << qint64(0) << qint64(1000) << 0.0 << Mark::spinner;
    QTest::newRow("a quarter") << qint64(250) << qint64(1000) << 0.25 << Mark::progress;
    QTest::newRow("one byte short") << qint64(999) << qint64(1000) << 0.999 << Mark::progress;
    QTest::newRow("all of it") << qint64(1000) << qint64(1000) << 1.0 << Mark::spinner;
}

void LinkCardsTest::downloadFractionAndMark() {
    QFETCH(qint64, received);
    QFETCH(qint64, total);
    QFETCH(double, fraction);
    QFETCH(LinkCardPictureLook::Mark, mark);
    const std::optional<qreal> known = LinkCardCachedImage::downloadFraction(received, total);
    // An expected value of 0 counts as known. Testing for greater than 0 would confuse a download
    // that has not begun with one of unknown length.
    QCOMPARE(known.has_value(), fraction >= 0);
    if (known) {
        QCOMPARE(*known, fraction);
    }
    LinkCardPictureLook look;
    look.loading = true;
    look.fraction = known;
    QCOMPARE(look.mark(), mark);
    // While loading, the spinner and the arc need frames and the icon does not, so a picture of
    // unknown size costs no repaints.
    QCOMPARE(look.animating(0), mark != LinkCardPictureLook::Mark::icon);
    // Once the load is over only the link icon or the picture shows.
    look.loading = false;
    // The fraction is still set from before, so the end of loading has to win over it.
    QCOMPARE(look.mark(), LinkCardPictureLook::Mark::icon);
}

void LinkCardsTest::previewPictureShowsProgressThenFadesIn() {
    // A picture cached earlier would appear at once and no request would come.
    NetworkImageCache::instance().clear();
    PictureHost host;
    const QString url = host.url(QStringLiteral("preview.png"));
    const QColor red(200, 30, 30);
    const QByteArray png = pngOf(red);
    QSignalSpy progress(&NetworkImageCache::instance(), &NetworkImageCache::progress);
    QWidget window;
    window.resize(300, 120);
    const QColor iconColor(40, 40, 40);
    auto* image = new LinkCardCachedImage(url, iconColor, 24, &window);
    image->setGeometry(10, 10, 120, 80);
    // A second asker of the same address joins the one download.
    auto* joined = new LinkCardCachedImage(url, iconColor, 24, &window);
    joined->setGeometry(150, 10, 56, 56);
    window.show();
    QTcpSocket* socket = host.request();
    QVERIFY(socket);
    QVERIFY(image->look().loading);
    QCOMPARE(image->look().mark(), LinkCardPictureLook::Mark::icon);
    const QColor placeholder = AppTheme::current().scheme.surfaceContainerHigh;
    // A low bound for a 24 by 24 square: it shows that something is drawn without tying the test
    // to the icon's exact shape.
    QVERIFY(inkAtMiddle(image->grab().toImage(), 12, placeholder) > 20); // the link icon

    // The network layer reports progress at most every 100 ms: the body goes out in small pieces until it does.
    socket->write(PictureHost::head("200 OK", png.size()));
    qsizetype sent = 0;
    const auto arcShown = [&] { return image->look().mark() == LinkCardPictureLook::Mark::progress; };
    // The bound keeps at least one byte back. A piece goes out only while sent + 64 is below the
    // size, so the download cannot finish before the arc has been checked. Each piece gets up to
    // 40 ms to bring a report.
    while (!arcShown() && sent < png.size() - 64) {
        socket->write(png.mid(sent, 64));
        sent += 64;
        pumpUntil(arcShown, 40);
    }
    QVERIFY(arcShown());
    // The signal carries the address, the bytes received and the total, in that order. The last
    // report is the one the picture must show now.
    const QList<QVariant> reported = progress.last();
    QCOMPARE(*image->look().fraction, reported.at(1).toReal() / qreal(png.size()));
    // Both widgets take part in one download and so must show the same fraction.
    QCOMPARE(joined->look().fraction, image->look().fraction);
    QCOMPARE(progress.last().at(0).toString(), url);
    QCOMPARE(progress.last().at(2).toLongLong(), qint64(png.size()));
    // An 18 px arc from twelve o'clock: the ring's top is drawn, the box's middle is not.
    const QImage shot = image->grab().toImage();
    // The ring has a radius of about 9 px. The middle and a point 12 px to the right are bare. The
    // point 8 px above and 1 px right of the middle lies on the stroke, just past twelve o'clock,
    // where even a short arc has begun.
    const QPoint middle(shot.width() / 2, shot.height() / 2);
    QCOMPARE(shot.pixelColor(middle).rgb(), placeholder.rgb());
    QVERIFY(shot.pixelColor(middle.x() + 1, middle.y() - 8) != placeholder);
    QCOMPARE(shot.pixelColor(middle.x() + 12, middle.y()).rgb(), placeholder.rgb());
    saveTestScreenshot(window.grab(), QStringLiteral("link_picture_progress"));
    drainEvents();
    QVERIFY(image->isAnimating());

    socket->write(png.mid(sent));
    socket->disconnectFromHost();
    QVERIFY(pumpUntil([&] { return image->hasPicture() && joined->hasPicture(); }));
    // Two widgets asked for the address, but a single connection was made.
    QCOMPARE(host.sockets.size(), 1);
    QVERIFY(!image->look().loading);
    // It fades in over 120 ms of the app clock: the placeholder at first, half way at 60 ms, then the picture.
    QCOMPARE(centreOf(*image).rgb(), placeholder.rgb());
    // Half of 120 ms gives an opacity of 0.5, so the red channel lies midway between picture and
    // placeholder. The margin of 3 allows for rounding in the blend.
    manualClock().advance(LinkCardPictureLook::fadeInMs / 2);
    QCOMPARE(image->look().imageOpacity(manualClock().monotonicMs()), 0.5);
    QVERIFY(qAbs(centreOf(*image).red() - (red.red() + placeholder.red()) / 2) <= 3);
    manualClock().advance(LinkCardPictureLook::fadeInMs / 2);
    QCOMPARE(centreOf(*image).rgb(), red.rgb());
    // The end of the fade is noticed on a frame, not at the moment itself, so one more frame has
    // to pass before the widgets stop animating.
    drainEvents();
    manualClock().advance(LinkCardCachedImage::frameMs);
    QVERIFY(!image->isAnimating());
    QVERIFY(!joined->isAnimating());
    // Shown again later, the cached picture is there at once, without a fade.
    LinkCardCachedImage again(url, iconColor);
    QVERIFY(again.hasPicture());
    QCOMPARE(again.look().imageOpacity(manualClock().monotonicMs()), 1.0);
}

// The two ways to fail: the server refuses, or it answers 200 with 300 bytes that announce
// themselves as a PNG but cannot be decoded.
void LinkCardsTest::failedPictureShowsABrokenPicture_data() {
    QTest::addColumn<QByteArray>("reply");
    QTest::newRow("not found") << QByteArray("HTTP/1.1 404 Not Found\r\nContent-Length: 0\r\nConnection: close\r\n\r\n");
    const QByteArray garbage(300, 'x');
    QTest::newRow("no picture") << PictureHost::head("200 OK", garbage.size()) + garbage;
}

void LinkCardsTest::failedPictureShowsABrokenPicture() {
    QFETCH(QByteArray, reply);
    NetworkImageCache::instance().clear();
    PictureHost host;
    const QColor iconColor(40, 40, 40);
    LinkCardCachedImage image(host.url(QStringLiteral("broken.png")), iconColor);
    image.resize(120, 80);
    image.show();
    QTcpSocket* socket = host.request();
    QVERIFY(socket);
    // Taken while the reply is still held back, to compare with the look after the failure.
    const QImage loading = image.grab().toImage();
    socket->write(reply);
    socket->disconnectFromHost();
    QVERIFY(pumpUntil([&] { return !image.look().loading; }));
    QVERIFY(!image.hasPicture());
    // Not the look of a picture still loading.
    QCOMPARE(image.look().mark(), LinkCardPictureLook::Mark::broken);
    QVERIFY(image.grab().toImage() != loading);
    // A failed load must also stop asking for frames, which takes one frame to settle.
    drainEvents();
    manualClock().advance(LinkCardCachedImage::frameMs);
    QVERIFY(!image.isAnimating());
}

void LinkCardsTest::replacedPictureFadesOut() {
    NetworkImageCache::instance().clear();
    PictureHost host;
    LinkCardPayload card = cardWith(LinkCardStatus::success, QStringLiteral("Title"));
    card.imageUrl = host.url(QStringLiteral("first.png"));
    MessageLinkCardBubble bubble(linkMessage(QStringLiteral("41"), card), false, {}, {});
    // The bubble starts the download when it is built; it needs no widget and no paint.
    QVERIFY(bubble.picture().loading);
    QTcpSocket* socket = host.request();
    QVERIFY(socket);
    const QByteArray png = pngOf(Qt::blue);
    socket->write(PictureHost::head("200 OK", png.size()) + png);
    socket->disconnectFromHost();
    QVERIFY(pumpUntil([&] { return !bubble.picture().image.isNull(); }));
    // Lets the fade-in finish, so that the movement seen later can only come from the replacement.
    manualClock().advance(LinkCardPictureLook::fadeInMs);
    QVERIFY(!bubble.content(false)->animating(manualClock().monotonicMs()));
    // The middle of the picture box in a painted 280 px card.
    const QPoint middle(8 + 140, 8 + 12 + int((280 - 24) / 1.91) / 2);
    QCOMPARE(paintContent(*bubble.content(false)).pixelColor(middle).rgb(), QColor(Qt::blue).rgb());

    // A new version names another picture: the placeholder shows while it loads, the old picture fades out
    // over it in 80 ms.
    card.imageUrl = host.url(QStringLiteral("second.png"));
    bubble.setMessage(linkMessage(QStringLiteral("41"), card));
    QVERIFY(bubble.picture().loading);
    // The new picture is missing while the old one is kept apart as the leaving picture. At the
    // start of the fade-out the old one is still fully opaque, so the painted middle stays blue.
    QVERIFY(bubble.picture().image.isNull());
    QVERIFY(bubble.content(false)->animating(manualClock().monotonicMs()));
    QCOMPARE(paintContent(*bubble.content(false)).pixelColor(middle).rgb(), QColor(Qt::blue).rgb());
    manualClock().advance(LinkCardPictureLook::fadeOutMs / 2);
    QCOMPARE(bubble.picture().leavingOpacity(manualClock().monotonicMs()), 0.5);
    manualClock().advance(LinkCardPictureLook::fadeOutMs / 2);
    // The second picture is still loading, since its request is not answered here. Its size is
    // unknown, so the still icon shows and no more frames are needed once the old picture has
    // gone.
    QVERIFY(!bubble.content(false)->animating(manualClock().monotonicMs()));
    QCOMPARE(paintContent(*bubble.content(false)).pixelColor(middle).rgb(),
             AppTheme::current().scheme.surfaceContainerHigh.rgb());
}

// A picture a message names on a host other than the service's own is not fetched when it shows (that
// would tell the host who read the message, and when): its box names the host, a click loads it. Pictures on
// the configured media host load unasked. The same for link cards, Markdown pictures and picture messages.
void LinkCardsTest::picturesFromOtherHostsWaitForAClick_data() {
    QTest::addColumn<QString>("view");
    QTest::addColumn<bool>("serviceHost");
    // These names double as the selector: the test body compares against them to choose which of
    // the three picture paths to drive.
    for (const char* view : {"link card", "markdown", "picture message"}) {
        QTest::addRow("%s, other host", view) << QString::fromLatin1(view) << false;
        QTest::addRow("%s, media host", view) << QString::fromLatin1(view) << true;
    }
}

void LinkCardsTest::picturesFromOtherHostsWaitForAClick() {
    QFETCH(QString, view);
    QFETCH(bool, serviceHost);
    NetworkImageCache::instance().clear();
    // For the rows with another host the configuration stays as it was, so this loopback server is
    // not the media host.
    PictureHost host(serviceHost);
    // The address differs from row to row, for example link-0.png and pict-1.png. Two of the
    // picture stores are process-wide and are not cleared here, so a shared address could bring a
    // permission from an earlier row along.
    const QString url = host.url(QStringLiteral("%1-%2.png").arg(view.left(4)).arg(serviceHost));
    const QString host127 = QStringLiteral("127.0.0.1");
    LinkCardPicture card;
    MessagePictureImages::Source source;
    source.kind = MessagePictureImages::Source::Kind::network;
    source.location = url;
    source.key = QStringLiteral("web:") + url;
    const QString messageId = QStringLiteral("held-") + url;
    // Whether the view waits for the click, showing the host.
    const auto held = [&] {
        if (view == QLatin1String("link card")) {
            return card.look().mark() == LinkCardPictureLook::Mark::held && card.look().heldHost == host127;
        }
        if (view == QLatin1String("markdown")) {
            // There is no separate call that shows a Markdown picture. Asking for the state is
            // what first names the address to the store, so on the media host this query also
            // starts the download.
            return MarkdownImages::instance().state(url) == MarkdownImages::State::held;
        }
        return MessagePictureImages::instance().picture(messageId, source.key).status ==
               MessagePictureImages::Status::held;
    };
    if (view == QLatin1String("link card")) {
        card.setUrl(url);
    } else if (view == QLatin1String("picture message")) {
        MessagePictureImages::instance().ensure(messageId, source);
    }
    QCOMPARE(held(), !serviceHost);
    // No click was made, so a request arriving here shows that the picture loaded unasked. Nothing
    // is left to allow, and the row ends.
    if (serviceHost) {
        QVERIFY(host.request());
        return;
    }
    // Events are delivered first, so that a connection already under way would show up in the
    // count.
    drainEvents();
    QCOMPARE(host.sockets.size(), 0);
    // The reader's click.
    if (view == QLatin1String("link card")) {
        card.loadHeld();
    } else if (view == QLatin1String("markdown")) {
        MarkdownImages::instance().allow(url);
        QCOMPARE(MarkdownImages::instance().state(url), MarkdownImages::State::loading);
    } else {
        MessagePictureImages::instance().allow(messageId, source);
    }
    // The click must both lift the hold and cause a real request; the changed state alone would
    // not prove the second.
    QVERIFY(!held());
    QVERIFY(host.request());
}

// ---- the list's frames

void LinkCardsTest::listRepaintsOnlyWhileACardMoves_data() {
    QTest::addColumn<QString>("ending");
    QTest::newRow("the card arrives") << QStringLiteral("success");
    QTest::newRow("the preview fails") << QStringLiteral("failed");
    QTest::newRow("the wait runs out") << QStringLiteral("plain");
}

// The list runs a frame timer only while something on screen moves. The waiting card and a plain
// text row share the list, so the paint counts can show that a frame touches the moving row alone.
void LinkCardsTest::listRepaintsOnlyWhileACardMoves() {
    QFETCH(QString, ending);
    rows::Harness harness;
    ChatMessageItem waiting;
    waiting.message = linkMessage(QStringLiteral("40"));
    ChatMessageItem text;
    text.message = rows::message(QStringLiteral("39"), false, QStringLiteral("hello"));
    harness.view->setItems({waiting, text});
    drainEvents();
    QVERIFY(harness.view->isRepaintingFrames());
    // Each frame repaints the waiting card, and only it.
    const int cardPaints = harness.view->rowPaints(QStringLiteral("40"));
    const int textPaints = harness.view->rowPaints(QStringLiteral("39"));
    // One frame of the clock asks for a repaint, and draining delivers it as a paint. Draining
    // inside the loop matters: Qt merges pending updates, so three frames without it could end in
    // a single paint.
    for (int i = 0; i < 3; ++i) {
        manualClock().advance(MessageListView::frameMs);
        drainEvents();
    }
    QCOMPARE(harness.view->rowPaints(QStringLiteral("40")), cardPaints + 3);
    QCOMPARE(harness.view->rowPaints(QStringLiteral("39")), textPaints);

    // The three endings reach the list in different ways: the clock runs out the bubble's own
    // wait, while the others come as a new version of the message.
    if (ending == u"plain") {
        manualClock().advance(MessageLinkCardBubble::pendingWaitMs);
        QCOMPARE(harness.view->linkCard(QStringLiteral("40"))->form(), Form::plainText);
    } else {
        waiting.message.linkCard =
            cardWith(ending == u"success" ? LinkCardStatus::success : LinkCardStatus::failed, QStringLiteral("T"));
        harness.view->updateItem(waiting);
    }
    // The first drain paints the new form. The next frame then finds nothing moving and stops the
    // timer, and the second drain delivers what that frame still asked for.
    drainEvents();
    manualClock().advance(MessageListView::frameMs);
    drainEvents();
    QVERIFY(!harness.view->isRepaintingFrames());
    const int settled = harness.view->rowPaints(QStringLiteral("40"));
    // Ten frame lengths go by without a paint, so the list really is idle and not merely reporting
    // that it is.
    manualClock().advance(10 * MessageListView::frameMs);
    drainEvents();
    QCOMPARE(harness.view->rowPaints(QStringLiteral("40")), settled);
}

void LinkCardsTest::cardOutOfViewCostsNoFrames() {
    rows::Harness harness;
    QList<ChatMessageItem> items;
    // The ids run from 100 down to 61, all above the waiting message's 40, and the list is ordered
    // from newest to oldest. The 40 rows push the waiting card out of view.
    for (int i = 0; i < 40; ++i) {
        ChatMessageItem item;
        item.message = rows::message(QString::number(100 - i), i % 2 == 0, QStringLiteral("line %1").arg(i));
        items.append(item);
    }
    ChatMessageItem waiting;
    waiting.message = linkMessage(QStringLiteral("40"));
    items.append(waiting); // the oldest, far above the newest end
    harness.view->setItems(items);
    drainEvents();
    // A negative bottom edge means the row lies entirely above the visible area.
    QVERIFY(harness.view->rowRect(QStringLiteral("40")).bottom() < 0);
    QVERIFY(!harness.view->isRepaintingFrames());
    // The distance asked for is the whole content height, which is enough to bring the oldest row
    // into view. The check below confirms it.
    harness.view->setDistanceFromNewest(harness.view->contentHeight());
    drainEvents();
    QVERIFY(harness.view->rowRect(QStringLiteral("40")).intersects(harness.view->viewport()->rect()));
    QVERIFY(harness.view->isRepaintingFrames());
    // Scrolled away again, the next frame finds nothing moving on screen.
    harness.view->scrollToNewest();
    drainEvents();
    manualClock().advance(MessageListView::frameMs);
    QVERIFY(!harness.view->isRepaintingFrames());
    // A hidden list stops too.
    harness.view->setDistanceFromNewest(harness.view->contentHeight());
    drainEvents();
    QVERIFY(harness.view->isRepaintingFrames());
    harness.window.hide();
    manualClock().advance(MessageListView::frameMs);
    QVERIFY(!harness.view->isRepaintingFrames());
}

// ---- the draft

namespace {

// A composer whose draft card gets its previews from the hand-answered source, installed before
// any text is typed.
struct DraftRig {
    DraftRig() {
        harness.bar->linkDraft()->setFetch(previews.fetch());
    }
    // Replaces the whole text, as one edit would, and drains the queue so the draft learns of it.
    // The clock stays put, so the debounce begins here and has to be run out by the caller.
    void type(const QString& text) {
        harness.controller->setText(text);
        drainEvents();
    }
    ComposerHarness harness;
    FakePreviews previews;
    LinkCardDraft* draft() const { return harness.bar->linkDraft(); }
    // The draft as the rest of the app sees it: empty when there is none, otherwise a card with
    // its status.
    std::optional<LinkCardPayload> published() const { return harness.args().linkDraftNotifier->value(); }
};

// Gives no source host, so a host shown for this card has been derived from the link.
Json successCard() {
    return Json{{"title", "Example news"}, {"desc", "All the news"}, {"linkUrl", address.toStdString()},
                {"status", "success"}};
}

} // namespace

void LinkCardsTest::typingWithPausesSendsOneRequest() {
    DraftRig rig;
    QString typed;
    // Each pause of 300 ms is shorter than the debounce, and each character starts it again. The
    // many partial addresses on the way therefore send no request.
    for (const QChar c : address) {
        typed += c;
        rig.type(typed);
        manualClock().advance(300);
    }
    QCOMPARE(rig.previews.asked.size(), 0);
    // The loop already left 300 ms after the last character. The remaining 100 ms of the 400 ms
    // debounce bring the request at its exact limit.
    manualClock().advance(LinkCardDraft::debounceMs - 300);
    drainEvents();
    QCOMPARE(rig.previews.asked.size(), 1);
    QCOMPARE(rig.published()->status, LinkCardStatus::pending);
    QVERIFY(rig.harness.bar->linkDraftPreview());
    QCOMPARE(rig.harness.bar->linkDraftPreview()->shownTexts(), QStringList{QStringLiteral("正在获取链接预览…")});
    saveTestScreenshot(rig.harness.window.grab(), QStringLiteral("link_draft_pending"));
    rig.previews.asked.first()->answer.complete(FakePreviews::ok(successCard()));
    drainEvents();
    QCOMPARE(rig.published()->status, LinkCardStatus::success);
    QCOMPARE(rig.harness.bar->linkDraftPreview()->shownTexts(),
             (QStringList{QStringLiteral("Example news"), QStringLiteral("All the news"),
                          QStringLiteral("news.example.org")}));
    saveTestScreenshot(rig.harness.window.grab(), QStringLiteral("link_draft_success"));
    // Moving the cursor over the finished draft asks nothing more.
    TextEditingValue moved = rig.harness.controller->value();
    moved.selection = TextSelection::collapsed(3);
    rig.harness.controller->setValue(moved);
    manualClock().advance(LinkCardDraft::debounceMs);
    drainEvents();
    QCOMPARE(rig.previews.asked.size(), 1);
}

void LinkCardsTest::addressIsPercentEncoded() {
    // Left raw, the ampersand would end the url parameter and turn y=2 into a parameter of its
    // own. A space becomes %20, not a plus sign. The refresh parameter is added only when asked
    // for.
    QCOMPARE(ChatRepository::linkPreviewPath(QStringLiteral("https://a.example/p q?x=1&y=2"), false),
             QStringLiteral("/Chat/link-preview?url=https%3A%2F%2Fa.example%2Fp%20q%3Fx%3D1%26y%3D2"));
    QCOMPARE(ChatRepository::linkPreviewPath(QStringLiteral("http://b.example/"), true),
             QStringLiteral("/Chat/link-preview?url=http%3A%2F%2Fb.example%2F&refresh=true"));
    DraftRig rig;
    // The spaces around the address are trimmed before it is sent, so the path equals that of the
    // bare address.
    rig.type(QStringLiteral("  ") + address + QStringLiteral("  "));
    manualClock().advance(LinkCardDraft::debounceMs);
    drainEvents();
    QCOMPARE(rig.previews.asked.size(), 1);
    QCOMPARE(rig.previews.asked.first()->path, ChatRepository::linkPreviewPath(address, false));
}

void LinkCardsTest::onlyASingleAddressMakesADraft() {
    DraftRig rig;
    rig.type(address);
    manualClock().advance(LinkCardDraft::debounceMs);
    drainEvents();
    QVERIFY(rig.published());
    // The old draft is cleared once the debounce for the new text has run out. An address with
    // words after it does not qualify, so no second request goes out.
    rig.type(address + QStringLiteral(" and more"));
    manualClock().advance(LinkCardDraft::debounceMs);
    drainEvents();
    QVERIFY(!rig.published());
    QVERIFY(!rig.draft()->draftUrl());
    QVERIFY(!rig.harness.bar->linkDraftPreview());
    // An ftp address parses as a link but makes no draft, and the request count below stays at the
    // one from the first address.
    rig.type(QStringLiteral("ftp://files.example/x"));
    manualClock().advance(LinkCardDraft::debounceMs);
    drainEvents();
    QVERIFY(!rig.published());
    QCOMPARE(rig.previews.asked.size(), 1);
}

void LinkCardsTest::dismissedDraftStaysClosed() {
    DraftRig rig;
    rig.type(address);
    manualClock().advance(LinkCardDraft::debounceMs);
    drainEvents();
    rig.previews.asked.first()->answer.complete(FakePreviews::ok(successCard()));
    drainEvents();
    QVERIFY(rig.harness.bar->linkDraftPreview());
    // Closing removes both the published draft and its preview. The text stays in the input, so
    // the draft has to remember which address was dismissed.
    QTest::mouseClick(rig.harness.bar->linkDraftPreview()->closeButton(), Qt::LeftButton);
    drainEvents();
    QVERIFY(!rig.published());
    QVERIFY(!rig.harness.bar->linkDraftPreview());
    // A change of the cursor runs the draft's check again. Without the memory of the dismissal the
    // card would come back here.
    TextEditingValue moved = rig.harness.controller->value();
    moved.selection = TextSelection::collapsed(2);
    rig.harness.controller->setValue(moved);
    manualClock().advance(LinkCardDraft::debounceMs);
    drainEvents();
    QVERIFY(!rig.published());
    QCOMPARE(rig.previews.asked.size(), 1);
    // Another address gets a draft of its own.
    rig.type(QStringLiteral("https://other.example/"));
    manualClock().advance(LinkCardDraft::debounceMs);
    drainEvents();
    // The dismissal belongs to one address, so a different one is fetched as usual.
    QCOMPARE(rig.previews.asked.size(), 2);
    QCOMPARE(rig.published()->linkUrl, QStringLiteral("https://other.example/"));
}

void LinkCardsTest::failedDraftRetriesWithRefresh() {
    DraftRig rig;
    rig.type(address);
    manualClock().advance(LinkCardDraft::debounceMs);
    drainEvents();
    rig.previews.asked.first()->answer.complete(FakePreviews::refused());
    drainEvents();
    // A failed draft is what makes the conversation send the text as plain text.
    QCOMPARE(rig.published()->status, LinkCardStatus::failed);
    // The refused answer held no card, so the host here is derived from the address that was asked
    // for.
    QCOMPARE(rig.published()->sourceHost, QStringLiteral("news.example.org"));
    LinkCardDraftPreview* view = rig.harness.bar->linkDraftPreview();
    QVERIFY(view);
    QCOMPARE(view->shownTexts(),
             (QStringList{QStringLiteral("链接预览失败"), address, QStringLiteral("点击重试")}));
    saveTestScreenshot(rig.harness.window.grab(), QStringLiteral("link_draft_failed"));
    // The click lands 20 px from the left edge at half height, on the card itself and not on its
    // close button.
    QTest::mouseClick(view, Qt::LeftButton, {}, QPoint(20, view->height() / 2));
    drainEvents();
    QCOMPARE(rig.previews.asked.size(), 2);
    // The retry asks with refresh set, which the first request did not do. The draft goes back to
    // pending until the new answer comes.
    QCOMPARE(rig.previews.asked.last()->path, ChatRepository::linkPreviewPath(address, true));
    QCOMPARE(rig.published()->status, LinkCardStatus::pending);
}

void LinkCardsTest::lateAnswerIsDropped() {
    DraftRig rig;
    rig.type(address);
    manualClock().advance(LinkCardDraft::debounceMs);
    drainEvents();
    rig.type(QStringLiteral("https://second.example/"));
    manualClock().advance(LinkCardDraft::debounceMs);
    drainEvents();
    QCOMPARE(rig.previews.asked.size(), 2);
    // The answer to the first address arrives after the second was asked for. Taking it would show
    // the first page's card under the second address.
    rig.previews.asked.first()->answer.complete(FakePreviews::ok(successCard()));
    drainEvents();
    QCOMPARE(rig.published()->linkUrl, QStringLiteral("https://second.example/"));
    QCOMPARE(rig.published()->status, LinkCardStatus::pending);
    // The text changed before the newest answer came: dropped too.
    rig.type(QStringLiteral("hello"));
    // The debounce for "hello" has not run out, so the old draft is still published and its
    // request is the newest. The answer is dropped all the same, because the input no longer holds
    // that address. The draft stays pending.
    rig.previews.asked.last()->answer.complete(FakePreviews::ok(successCard()));
    drainEvents();
    QCOMPARE(rig.published()->linkUrl, QStringLiteral("https://second.example/"));
    QCOMPARE(rig.published()->status, LinkCardStatus::pending);
}

void LinkCardsTest::replyHidesAndClearsTheDraft() {
    DraftRig rig;
    rig.type(address);
    manualClock().advance(LinkCardDraft::debounceMs);
    drainEvents();
    rig.previews.asked.first()->answer.complete(FakePreviews::ok(successCard()));
    drainEvents();
    QVERIFY(rig.harness.bar->linkDraftPreview());
    ChatInputBarArgs args = rig.harness.args();
    // The preview hides as soon as the reply is set, but the published draft is cleared only when
    // the debounce runs out, as the next checks show.
    args.replyingTo = linkMessage(QStringLiteral("5"));
    rig.harness.bar->setArgs(args);
    drainEvents();
    QVERIFY(!rig.harness.bar->linkDraftPreview());
    QVERIFY(rig.published());
    manualClock().advance(LinkCardDraft::debounceMs);
    drainEvents();
    QVERIFY(!rig.published());
    QVERIFY(!rig.draft()->draftUrl());
    // Ending the reply brings a new draft 400 ms later.
    args.replyingTo.reset();
    // The text has not changed, yet ending the reply makes the draft look at it again. The earlier
    // answer went with the cleared draft, so a second request is sent.
    rig.harness.bar->setArgs(args);
    manualClock().advance(LinkCardDraft::debounceMs);
    drainEvents();
    QCOMPARE(rig.previews.asked.size(), 2);
    QVERIFY(rig.harness.bar->linkDraftPreview());
}

void LinkCardsTest::previewsAndCardsFromTheService() {
    // Dropped before the local service fixture starts, so the two setups do not overlap. The
    // cleanup afterwards finds an empty pointer.
    m_env.reset();
    testkit::LocalServiceFixture fixture;
    QVERIFY(fixture.start());
    QVERIFY(fixture.signIn(QStringLiteral("ann")));
    fixture.service().hubMethods().setLinkCardPreview(address, successCard());
    auto text = std::make_shared<QString>(address);
    auto published = ObservableValue<std::optional<LinkCardPayload>>::create();
    // Built without a composer and without a replaced fetch, so the request travels through the
    // app's real path to the local service. The text is read through a shared pointer, which lets
    // the test change the input later.
    LinkCardDraft draft({[text] { return *text; }, [] { return false; }, published});
    // refresh() is run directly and awaited, so no debounce and no manual clock are involved here.
    runTask(draft.refresh(false));
    QCOMPARE(published->value()->status, LinkCardStatus::success);
    QCOMPARE(published->value()->title, QStringLiteral("Example news"));
    // The service received the address fully encoded, and an unknown address comes back failed.
    QCOMPARE(fixture.service().hubMethods().linkPreviewQueries(),
             QStringList{QStringLiteral("url=https%3A%2F%2Fnews.example.org%2Fa%2Fb%3Fx%3D1")});
    *text = QStringLiteral("https://unknown.example/");
    // The service knows a preview for the first address only. The failure must arrive as a failed
    // status on the draft, and the query must carry the refresh parameter.
    runTask(draft.refresh(true));
    QCOMPARE(published->value()->status, LinkCardStatus::failed);
    QVERIFY(fixture.service().hubMethods().linkPreviewQueries().last().endsWith(QStringLiteral("&refresh=true")));
}

// As the class is declared in this .cpp file with Q_OBJECT, its moc output has to be included
// after it.
PELORA_TEST_MAIN(LinkCardsTest)
#include "link_cards_test.moc"
