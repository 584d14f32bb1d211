// Red packets: the card's look by state, the claim through the "開" sheet, the claim list and the send form,
// against the local service with two users.

#include "conversation/session/chat_detail_session.h"
#include "conversation/session/conversation_ports.h"
#include "l10n/app_localizations.h"
#include "l10n/failure_texts.h"
#include "local_service/red_packet_desk.h"
#include "main/test_registry.h"
#include "repositories/red_packet_repository.h"
#include "screens/chat/chat_detail_session_scope.h"
#include "screens/red_packet/open_red_packet_sheet.h"
#include "screens/red_packet/red_packet_detail_screen.h"
#include "screens/red_packet/red_packet_tap.h"
#include "screens/red_packet/send_red_packet_screen.h"
#include "support/event_pump.h"
#include "support/local_service_fixture.h"
#include "support/run_task.h"
#include "support/shared_metatypes.h"
#include "support/test_screenshot.h"
#include "theme/app_theme.h"
#include "utils/async/spawn_detached.h"
#include "utils/shown_text.h"
#include "widgets/message_bubble/message_list_view.h"
#include "widgets/message_bubble/message_row_layout.h"
#include "widgets/message_bubble/red_packet/message_red_packet_bubble.h"
#include "widgets/snack_bar_host.h"

#include <QEasingCurve>
#include <QLineEdit>
#include <QPainter>
#include <QParallelAnimationGroup>
#include <QPushButton>
#include <QTest>
#include <QToolButton>
#include <QVBoxLayout>
#include <QVariantAnimation>

using testkit::kAnn;
using testkit::kBen;
using testkit::kCid;
using Json = nlohmann::ordered_json;

// Drives the red packet widgets from a click to the service's reply and back to the message row.
// The tests that need no service feed payloads and JSON straight to the card, the reply readers
// and the form helpers. The others call start() and switch between users by signing in again on
// the same fixture, so the order of sign-ins decides who acts. A Conversation records what comes
// back through upsertMessage() and redraws the row, so those tests wait for its upserts to grow.
// The declaration below lets an optional payload be a test data column.
Q_DECLARE_METATYPE(std::optional<RedPacketPayload>)

namespace {

// Expected wherever a packet has no blessing or a blank one, and as the form's prefilled text. The
// body test spells the same words out inside its JSON, so a change here needs one there too.
const QString defaultBlessing = QStringLiteral("恭喜发财，大吉大利");

// Ann and ben are friends and share room 100, so both direct and group packets can pass between
// them. Cid is in neither list, which makes him the outsider whose grab is refused. In the lists
// the outer brace makes an array and the next one an object, even where there is a single entry.
Json world() {
    return Json{
        {"users",
         {testkit::seedUser(kAnn, QStringLiteral("ann")), testkit::seedUser(kBen, QStringLiteral("ben")),
          testkit::seedUser(kCid, QStringLiteral("cid"))}},
        {"friends", {{{"userId", kAnn}, {"friendId", kBen}}}},
        {"rooms",
         {{{"id", 100},
           {"name", "Hikers"},
           {"ownerId", kAnn},
           {"memberIds", {kAnn, kBen}},
           {"groupKind", 1}}}}};
}

// Builds a payload that differs only in what a row is about. The counts stay at 3 of 3 whatever
// the status, so a "finished" card that reads as used up proves that the status decides and not
// the remaining count.
RedPacketPayload payload(const QString& status, bool claimed = false,
                         const QString& type = QStringLiteral("direct"),
                         std::optional<QString> name = std::nullopt,
                         std::optional<QString> blessing = std::nullopt) {
    RedPacketPayload p;
    p.packetId = 1;
    p.packetType = type;
    p.status = status;
    p.claimedByMe = claimed;
    p.targetPlayerName = std::move(name);
    p.blessing = std::move(blessing);
    p.totalCount = 3;
    p.remainCount = 3;
    return p;
}

// Sender and receiver swap with isMe, always between ann and ben. An absent payload is allowed and
// stays absent, for the card that has to cope with none.
ChatMessage packetMessage(const QString& id, std::optional<RedPacketPayload> p, bool isMe) {
    ChatMessage m;
    m.id = id;
    m.type = MessageType::redPacket;
    m.isMe = isMe;
    m.senderId = isMe ? kBen : kAnn;
    m.toId = isMe ? kAnn : kBen;
    m.redPacket = std::move(p);
    // The text mirrors the blessing. The payload is tested before its blessing is read, and both
    // gaps end in an empty string.
    m.text = m.redPacket && m.redPacket->blessing ? *m.redPacket->blessing : QString();
    return m;
}

// A conversation that is never started: no screen shown, no services, no room read yet.
struct IdlePorts final : ConversationScreenPort,
                         ConversationServicesPort,
                         ConversationMediaPort,
                         ConversationRoomPort {
    // One object stands behind all four ports. Reporting itself as neither mounted nor disposed,
    // it drops each state change, snack and navigation, so a test sees only what the cards, sheets
    // and pages do themselves.
    bool isMounted() const override { return false; }
    bool isDisposed() const override { return false; }
    void setStateIfActive(const std::function<void()>&) override {}
    bool isRouteVisible() const override { return false; }
    void showTextSnack(const QString&) override {}
    void goToChatList() override {}
    void showReconnectingHint() override {}

    // The services are null and the localizations are real, as these are handed out by reference
    // and have no empty form.
    ChatStore* chatStore() const override { return nullptr; }
    SignalRProvider* signalRProvider() const override { return nullptr; }
    MediaCacheService* mediaCacheService() const override { return nullptr; }
    const AppLocalizations& localizations() const override { return AppLocalizations::current(); }

    ConversationSender sender() const override { return {}; }
    std::optional<qint64> selfUserId() const override { return std::nullopt; }
    ChatRoom currentRoom() const override { return {}; }
    std::optional<qint64> boundRoomId() const override { return std::nullopt; }
    std::optional<ChatType> boundChatType() const override { return std::nullopt; }
    // Ends at once with false, so a caller that awaits readiness goes on without waiting for a
    // service.
    QCoro::Task<bool> ensureReady(QString) override { co_return false; }
    QCoro::Task<> reportChatDetailScene(bool) override { co_return; }
    void applyMutedFromRemote(bool) override {}
    void applyMemberMuteFromRemote(qint64, bool) override {}
};

// The conversation as the cards see it: a list inside a session scope whose upsert replaces the row.
struct Conversation : ConversationListPort {
    // Builds in dependency order: the theme, then the ports, then the session that takes them,
    // then the scope that takes a raw pointer to the session. The object passes itself as the list
    // port, so it must stay where it is for as long as the session lives; it is therefore a local
    // in each test and is never copied.
    Conversation() {
        // The current theme is global state. Setting it here keeps the look independent of a theme
        // that an earlier test chose.
        AppTheme::setCurrent(
            AppTheme::build(ThemeBrightness::light, std::nullopt, QStringLiteral("white"), 1.0).tokens);
        ConversationPorts ports;
        ports.screen = &idle;
        ports.services = &idle;
        ports.media = &idle;
        ports.room = &idle;
        ports.list = this;
        session = ChatDetailSession::create(QStringLiteral("7"), std::nullopt, nullptr, ports);
        view = new MessageListView({});
        auto* scope = new ChatDetailSessionScope({session.get()}, view, &window);
        auto* layout = new QVBoxLayout(&window);
        // Without margins the list fills the whole window, so screenshots show the rows from edge
        // to edge.
        layout->setContentsMargins(0, 0, 0, 0);
        layout->addWidget(scope);
        snackBar = new SnackBarHost(&window);
        window.resize(720, 640);
        window.show();
    }
    // The session is disposed while the window, the list and the ports still exist. Afterwards the
    // members go in reverse order: the session object first, then the window with its child
    // widgets, and the ports last.
    ~Conversation() override {
        session->dispose();
        delete window.layout();
    }

    // Recording comes before drawing, and show() alone records nothing. The length of upserts
    // therefore counts the refreshes that came through the session, not the cards a test put up
    // itself.
    void upsertMessage(const ChatMessage& message) override {
        upserts.append(message);
        show(message);
    }
    void removeMessageById(const QString&, bool) override {}
    QCoro::Task<PagedListResponse<ChatMessage>> fetchChatMessages(int, int, std::function<void()>) override {
        co_return PagedListResponse<ChatMessage>{};
    }
    void onPage1RemoteRefresh(const ChatRoomPage1Refresh&) override {}
    QCoro::Task<> reloadAfterMessagesCleared(qint64) override { co_return; }

    // Puts a message into the list with the real tap handler attached, so a click takes the same
    // path as in a chat. Used both by tests, to place a card, and by upsertMessage(), to refresh
    // it.
    void show(const ChatMessage& message) {
        ChatMessageItem item;
        item.message = message;
        // The handler is a coroutine and is started detached, so tap() returns before a sheet or
        // page needs to be there; tests pump until it shows. What the handler hands back goes
        // through the upsert found from the context widget and ends in upsertMessage().
        item.onRedPacketTap = [](QWidget* context, const ChatMessage& tapped) {
            spawnDetached(context, handleRedPacketBubbleTap(context, tapped, upsertIntoConversation(context)),
                          QStringLiteral("[test]"));
        };
        // A known id is updated in its place. An unknown one is set as a list of one, so a test
        // works with a single card at a time, such as "500" shown first for ben and then again for
        // ann.
        if (view->indexOfMessage(message.id) >= 0) {
            view->updateItem(item);
        } else {
            view->setItems({item});
        }
        // Lets posted layout and paint events run, so that the row rectangles are up to date when
        // tap() or a screenshot needs them.
        drainEvents();
    }
    // Clicks the middle of the bubble. A failed check here leaves only this helper and not the
    // test that called it; the test then stops at its own next check.
    void tap(const QString& id) {
        const MessageRowLayout* row = view->rowLayout(id);
        QVERIFY(row);
        const QRect r = view->rowRect(id);
        // The bubble's rectangle is relative to its row and the row's is relative to the viewport,
        // so the two are added. With a row at (0, 40) and a bubble centre at (150, 60), the click
        // lands at (150, 100).
        QTest::mouseClick(view->viewport(), Qt::LeftButton, {}, r.topLeft() + row->bubbleRect().center());
    }
    // Gives the texts as laid out for the bubble's width, with the footer last. A missing row or
    // one without a card gives an empty list.
    QStringList cardTexts(const QString& id) const {
        const MessageRowLayout* row = view->rowLayout(id);
        return row && row->cardContent() ? row->cardContent()->shownTexts(row->bubbleRect().width())
                                         : QStringList();
    }
    // Also false when the row is missing or holds another kind of card. A "not spent" check
    // therefore means something only next to one that shows the card is there, such as
    // cardTexts().
    bool cardSpent(const QString& id) const {
        const MessageRowLayout* row = view->rowLayout(id);
        auto* card = row ? dynamic_cast<const MessageRedPacketBubble*>(row->cardContent()) : nullptr;
        return card && card->spent();
    }
    OpenRedPacketSheet* sheet() const { return OpenRedPacketSheet::showingOver(&window); }
    // Null until a page is open, so it can be polled while pumping. With several open it gives the
    // last of the list.
    RedPacketDetailScreen* detailPage() const {
        const QList<RedPacketDetailScreen*> pages = RedPacketPage::openOver<RedPacketDetailScreen>(&window);
        return pages.isEmpty() ? nullptr : pages.last();
    }

    // Declared first so that it is destroyed last: the session holds pointers to it. The window
    // comes before the session for the same reason, since the session has to go while the widgets
    // are still there.
    IdlePorts idle;
    QWidget window;
    std::unique_ptr<ChatDetailSession> session;
    MessageListView* view = nullptr;
    SnackBarHost* snackBar = nullptr;
    QList<ChatMessage> upserts;
};

} // namespace

// The first group of slots runs on plain values and needs no service; the second group calls
// start() first. A slot with a matching _data function runs once per row, with cleanup() after
// each run.
class RedPacketsTest : public QObject {
    Q_OBJECT
private Q_SLOTS:
    void cleanup();

    void cardByState_data();
    void cardByState();
    void spentCardShowsTheFilledWallet();
    void grabReplyWithoutPayloadIsDerived_data();
    void grabReplyWithoutPayloadIsDerived();
    void claimListReading_data();
    void claimListReading();
    void formFiltersAndBodies();

    void directPacketFromSendToClaimList();
    void refusedGrabIsLocalised_data();
    void refusedGrabIsLocalised();
    void grabReplyAmountFallsBackToPayload();
    void dismissAfterGrabRefreshesTheCard();
    void formRefusesBeforeAnyRequest();
    void sheetEntersThenClaims();
    void aLostReplyIsAnUnknownOutcome_data();
    void aLostReplyIsAnUnknownOutcome();

private:
    // The default language is English, yet the expected card, sheet and form texts are Chinese.
    // Those do not follow the language; the service's refusal text does, as
    // refusedGrabIsLocalised() shows.
    void start(const QString& language = QStringLiteral("en"));
    // Creates a packet as `owner` through the service and gives its result map.
    Json createPacket(const QString& owner, Json body);

    // Null in tests that never call start(). Each run of a test that does gets a fresh service, so
    // packets and request counts do not carry over.
    std::unique_ptr<testkit::LocalServiceFixture> m_fixture;
};

void RedPacketsTest::start(const QString& language) {
    // The language is set before the fixture is built, so that everything the fixture starts
    // already sees it.
    AppLocalizations::setSystemLanguagesForTests(QStringList{language});
    m_fixture = std::make_unique<testkit::LocalServiceFixture>(world());
    QVERIFY(m_fixture->start());
}

// Pending events run while the service is still alive, because they may belong to widgets or tasks
// that use it. Resetting the fixture does nothing where none was made. The language override is
// process wide and has to be lifted for the next test.
void RedPacketsTest::cleanup() {
    drainEvents();
    m_fixture.reset();
    AppLocalizations::setSystemLanguagesForTests(std::nullopt);
}

// Leaves the owner signed in, so a test in which ben claims has to sign him in afterwards.
Json RedPacketsTest::createPacket(const QString& owner, Json body) {
    // QVERIFY expands to a plain return, which does not compile in a function that returns a
    // value, hence the lambda around it. A failure is recorded, but only the lambda is left and
    // the function goes on.
    [&] { QVERIFY(m_fixture->signIn(owner)); }();
    const ApiResponse<Json> created = runTask(RedPacketRepository().create(std::move(body)));
    [&] { QVERIFY2(created.success, qPrintable(created.message)); }();
    // Falls back to an empty object when the reply held no result.
    return created.result.value_or(Json::object());
}

void RedPacketsTest::cardByState_data() {
    QTest::addColumn<std::optional<RedPacketPayload>>("packet");
    QTest::addColumn<QString>("blessing");
    QTest::addColumn<QString>("footer");
    QTest::addColumn<bool>("spent");
    const QString ny = QStringLiteral("新年快乐");
    QTest::newRow("no payload") << std::optional<RedPacketPayload>() << defaultBlessing
                                << QStringLiteral("查看红包") << false;
    // A blessing of spaces counts as none: the default text is shown.
    QTest::newRow("blank blessing") << std::optional(
                                           payload("pending", false, "direct", {}, QStringLiteral("   ")))
                                    << defaultBlessing << QStringLiteral("查看红包") << false;
    // Being claimed by the viewer is enough to spend the card although shares are left and the
    // status is only "partial".
    QTest::newRow("claimed") << std::optional(payload("partial", true, "lucky", {}, ny)) << ny
                             << QStringLiteral("已领取") << true;
    QTest::newRow("finished") << std::optional(payload("finished")) << defaultBlessing
                              << QStringLiteral("已被领完") << true;
    QTest::newRow("refunded") << std::optional(payload("refunded")) << defaultBlessing
                              << QStringLiteral("已过期") << true;
    // A name of spaces is treated like no name, so the footer gives the kind of packet instead of
    // "发给" with nothing after it.
    QTest::newRow("exclusive without a name")
        << std::optional(payload("pending", false, "exclusive", QStringLiteral("  "))) << defaultBlessing
        << QStringLiteral("专属红包") << false;
    // The name is trimmed at its ends only; the space inside "ben (Ben)" stays.
    QTest::newRow("exclusive with a name")
        << std::optional(payload("pending", false, "exclusive", QStringLiteral(" ben (Ben) ")))
        << defaultBlessing << QStringLiteral("发给 ben (Ben)") << false;
}

void RedPacketsTest::cardByState() {
    QFETCH(std::optional<RedPacketPayload>, packet);
    QFETCH(QString, blessing);
    QFETCH(QString, footer);
    QFETCH(bool, spent);
    // The card is built without a list or window, as its texts and its spent state come from the
    // message alone.
    const MessageRedPacketBubble card(packetMessage(QStringLiteral("1"), packet, false));
    QCOMPARE(card.blessing().trimmed(), blessing);
    QCOMPARE(card.footer(), footer);
    QCOMPARE(card.spent(), spent);
}

// Compares two drawings instead of matching one to a stored picture. A filled wallet has far more
// amber than an outline, whatever the exact rendering of edges is.
void RedPacketsTest::spentCardShowsTheFilledWallet() {
    AppTheme::setCurrent(
        AppTheme::build(ThemeBrightness::light, std::nullopt, QStringLiteral("white"), 1.0).tokens);
    // Amber pixels in the wallet's square (the card's left 14..42 px, beside the blessing).
    auto amberIn = [](const MessageRedPacketBubble& card, const QString& name) {
        const QSize size = card.size(MessageRedPacketBubble::width);
        QImage image(size, QImage::Format_ARGB32_Premultiplied);
        // A new QImage holds undefined pixels. Without the fill, leftovers in memory could pass
        // for amber in places the card does not paint.
        image.fill(Qt::white);
        QPainter painter(&image);
        card.paint(painter, QRect(QPoint(0, 0), size), AppTheme::current());
        // The painter is ended before the image is read, so that all drawing is finished.
        painter.end();
        saveTestScreenshot(image.scaled(size * 3), name);
        int amber = 0;
        // Covers 38 rows of 28 pixels, 1064 in all. The blue range tells amber both from white,
        // which has more blue, and from a deeper orange, which has less.
        for (int y = 10; y < 48; ++y) {
            for (int x = 14; x < 42; ++x) {
                const QColor c = image.pixelColor(x, y);
                amber += c.red() > 240 && c.green() > 200 && c.blue() > 100 && c.blue() < 160 ? 1 : 0;
            }
        }
        return amber;
    };
    const MessageRedPacketBubble claimable(packetMessage(QStringLiteral("1"), payload("pending"), false));
    const MessageRedPacketBubble spent(packetMessage(QStringLiteral("2"), payload("partial", true), false));
    const int outlined = amberIn(claimable, QStringLiteral("red_packet_wallet_outlined"));
    const int filled = amberIn(spent, QStringLiteral("red_packet_wallet_filled"));
    // Guards the ratio below. With no outline found at all, a single amber pixel in the other card
    // would already be more than twice as many. With 50 in the outline, the filled one needs at
    // least 101.
    QVERIFY2(outlined > 40, qPrintable(QString::number(outlined)));
    QVERIFY2(filled > 2 * outlined, qPrintable(QStringLiteral("%1 vs %2").arg(filled).arg(outlined)));
}

// One share is taken off the count from before the grab, and the status follows from what is left:
// 1 becomes 0 and "finished", 3 becomes 2 and "partial".
void RedPacketsTest::grabReplyWithoutPayloadIsDerived_data() {
    QTest::addColumn<int>("remain");
    QTest::addColumn<int>("remainAfter");
    QTest::addColumn<QString>("status");
    QTest::newRow("last share") << 1 << 0 << QStringLiteral("finished");
    QTest::newRow("three left") << 3 << 2 << QStringLiteral("partial");
}

void RedPacketsTest::grabReplyWithoutPayloadIsDerived() {
    QFETCH(int, remain);
    QFETCH(int, remainAfter);
    QFETCH(QString, status);
    RedPacketPayload before = payload(QStringLiteral("pending"));
    before.remainCount = remain;
    // The reply has capitalised keys, an amount written as a string and no payload. The reader has
    // to accept all three and work out the new state from the old payload.
    const auto outcome = OpenRedPacketSheet::readGrabReply(
        before, Json{{"Success", true}, {"Amount", "0.88"}}, QLocale(QLocale::English));
    QVERIFY(outcome.success);
    QCOMPARE(outcome.amount, 0.88);
    QCOMPARE(outcome.payload.remainCount, remainAfter);
    QCOMPARE(outcome.payload.status, status);
    QVERIFY(outcome.payload.claimedByMe);
    QCOMPARE(outcome.payload.myAmount, std::optional(0.88));
    // A refusal without a payload keeps the old one.
    const auto refused =
        OpenRedPacketSheet::readGrabReply(before, Json{{"success", false}}, QLocale(QLocale::Chinese));
    // Nothing may be derived from a refusal: the count stays and the packet is not marked as
    // claimed. With no message in the reply, a fixed text for the Chinese locale takes its place.
    QCOMPARE(refused.payload, before);
    QCOMPARE(refused.message, QStringLiteral("领取失败"));
}

void RedPacketsTest::claimListReading_data() {
    QTest::addColumn<Json>("result");
    QTest::addColumn<QStringList>("header");
    QTest::addColumn<QStringList>("amounts");
    // A missing packet map is read as a packet with no blessing and zero counts, not as an error.
    QTest::newRow("no packet map") << Json{{"claims", Json::array()}}
                                   << QStringList{QStringLiteral("红包"), QStringLiteral("0/0 个红包已领完")}
                                   << QStringList{};
    // The line counts claimed shares, not remaining ones: 5 in total less 2 left gives 3/5.
    QTest::newRow("partial 5 / 2") << Json{{"payload",
                                            {{"status", "partial"}, {"totalCount", 5}, {"remainCount", 2}}}}
                                   << QStringList{QStringLiteral("红包"), QStringLiteral("已领取 3/5 个")}
                                   << QStringList{};
    // With none left the line says that all are taken, even though the status still reads
    // "partial". The capitalised keys have to be read like the others.
    QTest::newRow("partial with none left")
        << Json{{"Payload",
                 {{"Blessing", "hi"}, {"Status", "partial"}, {"TotalCount", 4}, {"RemainCount", 0}}}}
        << QStringList{QStringLiteral("hi"), QStringLiteral("4/4 个红包已领完")} << QStringList{};
    // 1.2004 differs from the best amount by 0.0004 and still gets the mark, so two claims carry
    // it, both shown as 1.20; 0.66 does not. The three claims also walk through the name
    // fallbacks: nickname, account, then "用户". An entry that is not a map is left out and does not
    // spoil the rest.
    QTest::newRow("best within a tenth of a cent")
        << Json{{"payload", {{"status", "finished"}, {"totalCount", 3}, {"remainCount", 0}}},
                {"claims",
                 {{{"nickName", "A"}, {"amount", 1.2}},
                  {{"account", "b"}, {"amount", "1.2004"}},
                  {{"amount", "0.66"}},
                  "not a map"}},
                {"bestAmount", "1.2"}}
        << QStringList{QStringLiteral("红包"), QStringLiteral("3/3 个红包已领完")}
        << QStringList{QStringLiteral("A||手气最佳 ¥1.20"), QStringLiteral("b||手气最佳 ¥1.20"),
                       QStringLiteral("用户||¥0.66")};
    // A greeting or a name of a megabyte is cut where it is read: the page only shows them.
    QTest::newRow("megabyte greeting and name")
        << Json{{"payload", {{"blessing", std::string(1024 * 1024, 'g')}}},
                {"claims", {{{"nickName", std::string(1024 * 1024, 'n')}, {"amount", 1}}}}}
        << QStringList{QString(ShownText::lineChars, u'g') + QChar(0x2026),
                       QStringLiteral("0/0 个红包已领完")}
        << QStringList{QString(ShownText::nameChars, u'n') + QChar(0x2026) + QStringLiteral("||¥1.00")};
}

void RedPacketsTest::claimListReading() {
    QFETCH(Json, result);
    QFETCH(QStringList, header);
    QFETCH(QStringList, amounts);
    const RedPacketDetail detail = RedPacketDetail::fromResult(result);
    QStringList shownHeader{detail.blessing, detail.countLine()};
    QCOMPARE(shownHeader, header);
    QStringList shownClaims;
    for (const RedPacketDetail::Claim& claim : detail.claims) {
        // Joins name, time and amount with bars. The rows give no time, which is why the expected
        // texts have two bars in a row.
        shownClaims.append(claim.name + QLatin1Char('|') + claim.claimTime + QLatin1Char('|') +
                           (detail.showsBestMark(claim) ? QStringLiteral("手气最佳 ") : QString()) +
                           QStringLiteral("¥") + QString::number(claim.amount, 'f', 2));
    }
    QCOMPARE(shownClaims, amounts);
}

void RedPacketsTest::formFiltersAndBodies() {
    // Keeps the longest valid start with at most two decimals and cuts at the first wrong
    // character, so "1a2" gives "1" and not "12". "7." has to survive, or nobody could type on to
    // "7.5".
    const QList<std::pair<QString, QString>> filtered{{QStringLiteral("12.345"), QStringLiteral("12.34")},
                                                      {QStringLiteral("1a2"), QStringLiteral("1")},
                                                      {QStringLiteral("abc"), QString()},
                                                      {QStringLiteral("0.5"), QStringLiteral("0.5")},
                                                      {QStringLiteral("7."), QStringLiteral("7.")}};
    for (const auto& [typed, kept] : filtered) {
        QCOMPARE(SendRedPacketScreen::filterAmount(typed), kept);
    }
    SendRedPacketScreen::Inputs normal{QStringLiteral("group"), QStringLiteral("normal"), 0, 100,
                                       std::nullopt};
    // A "normal" packet sends the amount of one share and the count: 0.5 for each of 3. The blank
    // blessing is replaced by the default.
    const Json n = SendRedPacketScreen::buildBody(normal, 0.5, 3, QStringLiteral("  "));
    // The comparison is on the whole text, which works because the ordered JSON type writes keys
    // in the order they were added. Reordering them in buildBody() fails here.
    QCOMPARE(QString::fromStdString(n.dump()),
             QStringLiteral(R"({"packetType":"normal","scene":"group","toPlayerId":0,"groupId":100,)"
                            R"("blessing":"恭喜发财，大吉大利","unitAmount":0.5,"totalCount":3})"));
    // Both kinds go to one person, so the passed count of 9 is overruled by 1 and the amount is
    // sent as a total.
    for (const char* kind : {"direct", "exclusive"}) {
        SendRedPacketScreen::Inputs single{QStringLiteral("friend"), QString::fromLatin1(kind), kBen, 0,
                                           std::nullopt};
        const Json body = SendRedPacketScreen::buildBody(single, 2.0, 9, QStringLiteral("hi"));
        QCOMPARE(body["totalCount"].get<int>(), 1);
        QCOMPARE(body["totalAmount"].get<double>(), 2.0);
        QVERIFY(!body.contains("unitAmount"));
    }
    // The checks depend on the kind: "lucky" needs a count, and "normal" looks at the single
    // share, where 0.001 is below the minimum of 0.01.
    QCOMPARE(SendRedPacketScreen::check(QStringLiteral("lucky"), 5, 0),
             std::optional(QStringLiteral("请填写红包个数")));
    QCOMPARE(SendRedPacketScreen::check(QStringLiteral("normal"), 0.001, 1),
             std::optional(QStringLiteral("单个金额至少 0.01 元")));
    QCOMPARE(SendRedPacketScreen::check(QStringLiteral("direct"), 0, 0),
             std::optional(QStringLiteral("金额至少 0.01 元")));
    // The minimum itself is accepted, and a count of 0 is no obstacle for a direct packet, as it
    // goes out as 1 anyway.
    QCOMPARE(SendRedPacketScreen::check(QStringLiteral("direct"), 0.01, 0), std::nullopt);
}

void RedPacketsTest::directPacketFromSendToClaimList() {
    start();
    QVERIFY(m_fixture->signIn(QStringLiteral("ann")));
    Conversation chat;
    // Ann fills in the form of a direct chat.
    TaskProbe<std::optional<Json>> sending(SendRedPacketScreen::open(
        &chat.window, {QStringLiteral("friend"), QStringLiteral("direct"), kBen, 0, std::nullopt}));
    const QList<SendRedPacketScreen*> forms = RedPacketPage::openOver<SendRedPacketScreen>(&chat.window);
    QCOMPARE(forms.size(), 1);
    SendRedPacketScreen* form = forms.first();
    QCOMPARE(form->title(), QStringLiteral("发红包"));
    // A direct packet has a single share, so the form offers no count to fill in.
    QVERIFY(!form->countField());
    // Typed key by key, the filter runs after each one: "1x" falls back to "1", and then "2.345"
    // goes on to "12.34". The same text pasted whole would be cut at the "x" and leave just "1".
    QTest::keyClicks(form->amountField(), QStringLiteral("1x2.345"));
    QCOMPARE(form->amountField()->text(), QStringLiteral("12.34"));
    form->blessingField()->setText(QStringLiteral("新年快乐"));
    saveTestScreenshot(chat.window.grab(), QStringLiteral("red_packet_form"));
    QTest::mouseClick(form->submitButton(), Qt::LeftButton);
    QVERIFY(pumpUntil([&] { return sending.isDone(); }));
    const std::optional<Json> result = sending.value();
    QVERIFY(result && result->contains("payload"));
    QCOMPARE(m_fixture->count(QStringLiteral("/redPacket/create")), 1);
    const RedPacketPayload created = RedPacketPayload::fromJson((*result)["payload"]);
    QCOMPARE(created.totalCount, 1);
    QCOMPARE(created.totalAmount, 12.34);

    // Ben claims it in the sheet.
    QVERIFY(m_fixture->signIn(QStringLiteral("ben")));
    chat.show(packetMessage(QStringLiteral("500"), created, false));
    QCOMPARE(chat.cardTexts(QStringLiteral("500")),
             (QStringList{QStringLiteral("新年快乐"), QStringLiteral("查看红包")}));
    QVERIFY(!chat.cardSpent(QStringLiteral("500")));
    saveTestScreenshot(chat.window.grab(), QStringLiteral("red_packet_card_claimable"));
    chat.tap(QStringLiteral("500"));
    QVERIFY(pumpUntil([&] { return chat.sheet() != nullptr; }));
    OpenRedPacketSheet* sheet = chat.sheet();
    QCOMPARE(sheet->heading(), QStringLiteral("给你发了一个红包"));
    QCOMPARE(sheet->blessing(), QStringLiteral("新年快乐"));
    // Jumps to the end of the entrance, so the screenshot shows the finished sheet and the test
    // does not wait for the animation.
    sheet->entrance()->setCurrentTime(OpenRedPacketSheet::entranceMs);
    saveTestScreenshot(chat.window.grab(), QStringLiteral("red_packet_sheet"));
    QTest::mouseClick(sheet->openButton(), Qt::LeftButton);
    // Waits for either outcome, so that a refusal ends the wait at once and its text appears in
    // the failure message of the next check.
    QVERIFY(pumpUntil([&] { return sheet->isOpened() || sheet->error(); }));
    QVERIFY2(sheet->isOpened(), qPrintable(sheet->error().value_or(QString())));
    QCOMPARE(sheet->amountText(), QStringLiteral("¥12.34"));
    saveTestScreenshot(chat.window.grab(), QStringLiteral("red_packet_sheet_opened"));
    QTest::mouseClick(sheet->closeButton(), Qt::LeftButton);
    // The card is refreshed only after the sheet has closed, since the payload is the result of
    // the sheet's task.
    QVERIFY(pumpUntil([&] { return chat.upserts.size() == 1; }));
    QCOMPARE(chat.cardTexts(QStringLiteral("500")).last(), QStringLiteral("已领取"));
    QVERIFY(chat.cardSpent(QStringLiteral("500")));
    const QImage spent = chat.view->viewport()->grab().toImage();
    const QRect bubble = chat.view->rowLayout(QStringLiteral("500"))
                             ->bubbleRect()
                             .translated(chat.view->rowRect(QStringLiteral("500")).topLeft());
    // Samples a point 4 pixels in from the lower left of the bubble, moved into viewport
    // coordinates as in tap(), to see the background colour and not text or the wallet.
    QCOMPARE(spent.pixelColor(bubble.left() + 4, bubble.bottom() - 4).rgb(),
             MessageRedPacketBubble::spentColor().rgb());
    saveTestScreenshot(chat.window.grab(), QStringLiteral("red_packet_card_spent"));

    // Ann's tap on her own card opens the claim list, then refreshes the message from the service.
    QVERIFY(m_fixture->signIn(QStringLiteral("ann")));
    // Starts the count again for ann's part. The card then gets the payload from creation, which
    // knows nothing of ben's claim, so the later "finished" can only come from the service.
    chat.upserts.clear();
    chat.show(packetMessage(QStringLiteral("500"), created, true));
    const int detailsBefore = m_fixture->count(QStringLiteral("/redPacket/detail"));
    chat.tap(QStringLiteral("500"));
    QVERIFY(pumpUntil([&] { return chat.detailPage() && !chat.detailPage()->isLoading(); }));
    RedPacketDetailScreen* page = chat.detailPage();
    QCOMPARE(page->shownTexts().mid(0, 2),
             (QStringList{QStringLiteral("新年快乐"), QStringLiteral("1/1 个红包已领完")}));
    QCOMPARE(page->shownTexts().size(), 3);
    QVERIFY(page->shownTexts().at(2).startsWith(QStringLiteral("Nick ben|")));
    QVERIFY(page->shownTexts().at(2).endsWith(QStringLiteral("¥12.34")));
    saveTestScreenshot(chat.window.grab(), QStringLiteral("red_packet_claim_list"));
    // While the page is open the card is left alone; going back is what triggers the refresh.
    QVERIFY(chat.upserts.isEmpty());
    QTest::mouseClick(page->backButton(), Qt::LeftButton);
    QVERIFY(pumpUntil([&] { return chat.upserts.size() == 1; }));
    // One request filled the page and a second one, after going back, fetched the state for the
    // card. Ann has claimed nothing herself, so her card says that all is taken and not "已领取".
    QCOMPARE(m_fixture->count(QStringLiteral("/redPacket/detail")), detailsBefore + 2);
    QCOMPARE(chat.upserts.first().redPacket->status, QStringLiteral("finished"));
    QCOMPARE(chat.cardTexts(QStringLiteral("500")).last(), QStringLiteral("已被领完"));
}

void RedPacketsTest::refusedGrabIsLocalised_data() {
    QTest::addColumn<QString>("language");
    QTest::addColumn<QString>("shown");
    QTest::newRow("zh") << QStringLiteral("zh") << QStringLiteral("你已经领取过了");
    QTest::newRow("en") << QStringLiteral("en") << QStringLiteral("already claimed");
}

// The heading and the error are checked in both languages: the heading stays Chinese and only the
// refusal changes.
void RedPacketsTest::refusedGrabIsLocalised() {
    QFETCH(QString, language);
    QFETCH(QString, shown);
    start(language);
    // Two shares, so one is left after ben's first claim and the refusal is about him having
    // claimed, not about an empty packet.
    const Json created = createPacket(QStringLiteral("ann"), Json{{"packetType", "lucky"},
                                                                  {"scene", "group"},
                                                                  {"toPlayerId", 0},
                                                                  {"groupId", 100},
                                                                  {"blessing", ""},
                                                                  {"totalAmount", 1.0},
                                                                  {"totalCount", 2}});
    QVERIFY(m_fixture->signIn(QStringLiteral("ben")));
    const qint64 packetId = created["packetId"].get<qint64>();
    QVERIFY(runTask(RedPacketRepository().grab(packetId)).success);
    // A card still showing the packet as claimable: the service refuses the second claim.
    Conversation chat;
    // The payload from creation still reads as claimable, so the tap leads to the sheet and not to
    // the claim list.
    RedPacketPayload stale = RedPacketPayload::fromJson(created["payload"]);
    chat.show(packetMessage(QStringLiteral("600"), stale, false));
    chat.tap(QStringLiteral("600"));
    QVERIFY(pumpUntil([&] { return chat.sheet() != nullptr; }));
    OpenRedPacketSheet* sheet = chat.sheet();
    QCOMPARE(sheet->heading(), QStringLiteral("给你发了一个红包"));
    QCOMPARE(sheet->blessing(), defaultBlessing);
    QTest::mouseClick(sheet->openButton(), Qt::LeftButton);
    QVERIFY(pumpUntil([&] { return sheet->error().has_value(); }));
    QCOMPARE(*sheet->error(), shown);
    QVERIFY(!sheet->isOpened());
    // A refusal is a known outcome, so the button works again. Compare the unknown outcome, where
    // it has to stay off.
    QVERIFY(sheet->openButton()->isEnabled());
    saveTestScreenshot(chat.window.grab(), QStringLiteral("red_packet_sheet_refused_") + language);
    // Closing with the button hands back the payload the service sent with its refusal.
    QTest::mouseClick(sheet->closeButton(), Qt::LeftButton);
    QVERIFY(pumpUntil([&] { return chat.upserts.size() == 1; }));
    QVERIFY(chat.upserts.first().redPacket->claimedByMe);
}

void RedPacketsTest::grabReplyAmountFallsBackToPayload() {
    start();
    const Json created = createPacket(QStringLiteral("ann"), Json{{"packetType", "exclusive"},
                                                                  {"scene", "group"},
                                                                  {"toPlayerId", kBen},
                                                                  {"groupId", 100},
                                                                  {"blessing", "hi"},
                                                                  {"totalAmount", 1.5},
                                                                  {"totalCount", 1}});
    QVERIFY(m_fixture->signIn(QStringLiteral("ben")));
    // The grab's reply is changed to an amount of 0 and a payload with an own amount of 1.5. The
    // sheet must take 0 as "not given" and show the share from the payload.
    Json amended = created["payload"];
    amended["myAmount"] = 1.5;
    m_fixture->service().knobs().amendResult(
        testkit::LocalServiceFixture::route(QStringLiteral("/redPacket/grab")),
        Json{{"amount", 0}, {"payload", amended}}, 1);
    RedPacketPayload exclusive = RedPacketPayload::fromJson(created["payload"]);
    // Without the name the footer falls back to "专属红包", the same words as the sheet's heading.
    exclusive.targetPlayerName = std::nullopt;
    Conversation chat;
    chat.show(packetMessage(QStringLiteral("700"), exclusive, false));
    QCOMPARE(chat.cardTexts(QStringLiteral("700")).last(), QStringLiteral("专属红包"));
    chat.tap(QStringLiteral("700"));
    QVERIFY(pumpUntil([&] { return chat.sheet() != nullptr; }));
    OpenRedPacketSheet* sheet = chat.sheet();
    QCOMPARE(sheet->heading(), QStringLiteral("专属红包"));
    QTest::mouseClick(sheet->openButton(), Qt::LeftButton);
    QVERIFY(pumpUntil([&] { return sheet->isOpened() || sheet->error(); }));
    QCOMPARE(sheet->amountText(), QStringLiteral("¥1.50"));
    // Closes from code instead of through the button; the card is refreshed all the same.
    sheet->close();
    QVERIFY(pumpUntil([&] { return chat.upserts.size() == 1; }));
}

void RedPacketsTest::dismissAfterGrabRefreshesTheCard() {
    start();
    // Has to come before the packet is made, as it applies to the next split. The parts are cents:
    // 70 and 30 add up to the 1.0 created below, and ben, who claims first, gets 0.70.
    m_fixture->service().redPackets().setNextLuckySplit({70, 30});
    const Json created = createPacket(QStringLiteral("ann"), Json{{"packetType", "lucky"},
                                                                  {"scene", "group"},
                                                                  {"toPlayerId", 0},
                                                                  {"groupId", 100},
                                                                  {"blessing", "go"},
                                                                  {"totalAmount", 1.0},
                                                                  {"totalCount", 2}});
    QVERIFY(m_fixture->signIn(QStringLiteral("ben")));
    Conversation chat;
    chat.show(packetMessage(QStringLiteral("800"), RedPacketPayload::fromJson(created["payload"]), false));
    chat.tap(QStringLiteral("800"));
    QVERIFY(pumpUntil([&] { return chat.sheet() != nullptr; }));
    OpenRedPacketSheet* sheet = chat.sheet();
    QTest::mouseClick(sheet->openButton(), Qt::LeftButton);
    QVERIFY(pumpUntil([&] { return sheet->isOpened() || sheet->error(); }));
    QCOMPARE(sheet->amountText(), QStringLiteral("¥0.70"));
    // A tap beside the card.
    QTest::mouseClick(sheet, Qt::LeftButton, {}, QPoint(4, 4));
    QVERIFY(pumpUntil([&] { return chat.upserts.size() == 1; }));
    QVERIFY(chat.upserts.first().redPacket->claimedByMe);
    // One of two shares is taken, so the packet is not finished; the card is spent because ben has
    // had his.
    QCOMPARE(chat.upserts.first().redPacket->status, QStringLiteral("partial"));
    QVERIFY(chat.cardSpent(QStringLiteral("800")));

    // An expired packet is not claimable: its card goes to the claim list.
    m_fixture->service().redPackets().expire(created["packetId"].get<qint64>());
    QVERIFY(m_fixture->signIn(QStringLiteral("cid")));
    const ApiResponse<Json> outsider = runTask(RedPacketRepository().grab(created["packetId"].get<qint64>()));
    // The response counts as a success since the service answered; the refusal is in the result's
    // message. For someone outside the room that message is about membership, even though the
    // packet has expired too.
    QVERIFY(outsider.success);
    QCOMPARE(QString::fromStdString((*outsider.result)["message"].get<std::string>()),
             QStringLiteral("not in group"));
}

void RedPacketsTest::formRefusesBeforeAnyRequest() {
    start();
    QVERIFY(m_fixture->signIn(QStringLiteral("ann")));
    Conversation chat;
    TaskProbe<std::optional<Json>> sending(SendRedPacketScreen::open(
        &chat.window, {QStringLiteral("group"), QStringLiteral("lucky"), 0, 100, std::nullopt}));
    SendRedPacketScreen* form = RedPacketPage::openOver<SendRedPacketScreen>(&chat.window).first();
    QCOMPARE(form->title(), QStringLiteral("拼手气红包"));
    QCOMPARE(form->amountLabel(), QStringLiteral("总金额"));
    // A group packet has a count field, and it starts at 1, so it has to be cleared to provoke the
    // refusal. An empty field gives the same message as a count of 0 in check().
    QCOMPARE(form->countField()->text(), QStringLiteral("1"));
    QCOMPARE(form->blessingField()->text(), defaultBlessing);
    QTest::keyClicks(form->amountField(), QStringLiteral("5"));
    form->countField()->clear();
    QTest::mouseClick(form->submitButton(), Qt::LeftButton);
    // Draining is enough here, as the form refuses by itself and there is no reply to wait for.
    // The request count below confirms that nothing was sent.
    drainEvents();
    QCOMPARE(chat.snackBar->currentText(), QStringLiteral("请填写红包个数"));
    QCOMPARE(m_fixture->count(QStringLiteral("/redPacket/create")), 0);
    // The refusal leaves the form open for a correction. Only going back ends the task, and it
    // then gives no packet.
    QVERIFY(!sending.isDone());
    QTest::mouseClick(form->backButton(), Qt::LeftButton);
    QVERIFY(pumpUntil([&] { return sending.isDone(); }));
    QVERIFY(!sending.value());
}

void RedPacketsTest::aLostReplyIsAnUnknownOutcome_data() {
    QTest::addColumn<QString>("path");
    QTest::newRow("creating") << "/redPacket/create";
    QTest::newRow("grabbing") << "/redPacket/grab";
}

void RedPacketsTest::aLostReplyIsAnUnknownOutcome() {
    QFETCH(QString, path);
    start();
    const Json created = createPacket(QStringLiteral("ann"), Json{{"packetType", "direct"},
                                                                  {"scene", "friend"},
                                                                  {"toPlayerId", kBen},
                                                                  {"groupId", 0},
                                                                  {"blessing", "hi"},
                                                                  {"totalAmount", 0.5},
                                                                  {"totalCount", 1}});
    // The service acts on the request and the connection drops before its answer.
    m_fixture->service().knobs().dropReplies(testkit::LocalServiceFixture::route(path), -1);
    Conversation chat;
    QStringList snacks;
    // Collects each snack as it is shown, so the check covers the exact list and would notice a
    // second one, not just the latest text.
    QObject::connect(chat.snackBar, &SnackBarHost::shown, [&](const QString& text) { snacks << text; });
    if (path.endsWith(u"/create")) {
        TaskProbe<std::optional<Json>> sending(SendRedPacketScreen::open(
            &chat.window, {QStringLiteral("friend"), QStringLiteral("direct"), kBen, 0, std::nullopt}));
        // value(0) gives null when no form is open, which the next line reports as a normal
        // failure.
        SendRedPacketScreen* form = RedPacketPage::openOver<SendRedPacketScreen>(&chat.window).value(0);
        QVERIFY(form);
        QTest::keyClicks(form->amountField(), QStringLiteral("3"));
        QTest::mouseClick(form->submitButton(), Qt::LeftButton);
        // The packet may exist: the form goes without one instead of staying ready to make it again.
        QVERIFY(pumpUntil([&] { return sending.isDone(); }));
        QCOMPARE(sending.value(), std::nullopt);
        QCOMPARE(m_fixture->count(path), 2); // the first packet, made above, and this one
        QCOMPARE(snacks, QStringList{FailureTexts::outcomeUnknown()});
        return;
    }
    QVERIFY(m_fixture->signIn(QStringLiteral("ben")));
    chat.show(packetMessage(QStringLiteral("900"), RedPacketPayload::fromJson(created["payload"]), false));
    chat.tap(QStringLiteral("900"));
    QVERIFY(pumpUntil([&] { return chat.sheet() != nullptr; }));
    OpenRedPacketSheet* sheet = chat.sheet();
    sheet->entrance()->setCurrentTime(OpenRedPacketSheet::entranceMs);
    // Whenever the sheet shows the unknown outcome, its button is off.
    QList<bool> enabledWithTheText;
    // Connected before the click because the state is passing: the detail that follows replaces
    // the error with the opened share. Looking at the sheet at the end would miss it.
    QObject::connect(sheet, &OpenRedPacketSheet::stateChanged, [&] {
        if (sheet->error() == FailureTexts::outcomeUnknown()) {
            enabledWithTheText << sheet->openButton()->isEnabled();
        }
    });
    // Taken before the click, so that the single follow-up request can be told from earlier ones.
    const int details = m_fixture->count(QStringLiteral("/redPacket/detail"));
    QTest::mouseClick(sheet->openButton(), Qt::LeftButton);
    QVERIFY(pumpUntil([&] { return !sheet->isOpening(); }));
    // The grab is not sent a second time. Since the first one may have worked, the sheet asks for
    // the detail instead.
    QCOMPARE(m_fixture->count(path), 1);
    // Without this the next check would pass on an empty list, that is, if the unknown outcome had
    // never been shown.
    QVERIFY(!enabledWithTheText.isEmpty());
    QVERIFY(!enabledWithTheText.contains(true));
    // The detail says the share went to ben: the sheet shows it opened.
    QCOMPARE(m_fixture->count(QStringLiteral("/redPacket/detail")), details + 1);
    QVERIFY(sheet->isOpened());
    QCOMPARE(sheet->amountText(), QStringLiteral("¥0.50"));
}

void RedPacketsTest::sheetEntersThenClaims() {
    start();
    const Json created = createPacket(QStringLiteral("ann"), Json{{"packetType", "direct"},
                                                                  {"scene", "friend"},
                                                                  {"toPlayerId", kBen},
                                                                  {"groupId", 0},
                                                                  {"blessing", "hi"},
                                                                  {"totalAmount", 0.5},
                                                                  {"totalCount", 1}});
    QVERIFY(m_fixture->signIn(QStringLiteral("ben")));
    QWidget window;
    window.resize(720, 640);
    window.show();
    // The last click goes through the native window, which has to be on screen to pass it on.
    QVERIFY(QTest::qWaitForWindowExposed(&window));
    TaskProbe<std::optional<RedPacketPayload>> closing(OpenRedPacketSheet::show(
        &window,
        packetMessage(QStringLiteral("900"), RedPacketPayload::fromJson(created["payload"]), false)));
    OpenRedPacketSheet* sheet = OpenRedPacketSheet::showingOver(&window);
    QVERIFY(sheet);
    // Held at its start, before the event loop moved it.
    sheet->entrance()->pause();
    QCOMPARE(sheet->entrance()->animationCount(), 2);
    QVariantAnimation* fade = sheet->entranceFade();
    QVariantAnimation* scale = sheet->entranceScale();
    QCOMPARE(fade->duration(), 200);
    QCOMPARE(fade->startValue().toReal(), 0.0);
    QCOMPARE(fade->endValue().toReal(), 1.0);
    QCOMPARE(scale->duration(), 200);
    QCOMPARE(scale->startValue().toReal(), 0.88);
    QCOMPARE(scale->endValue().toReal(), 1.0);
    QCOMPARE(scale->easingCurve().type(), QEasingCurve::OutBack);
    QVERIFY(sheet->isEntering());
    // The card itself stays hidden until the entrance is over, so its button cannot be clicked
    // early.
    QVERIFY(!sheet->card()->isVisible());
    sheet->entrance()->setCurrentTime(100);
    // The fade is linear: 100 of 200 ms gives exactly one half.
    QCOMPARE(fade->currentValue().toReal(), 0.5);
    // A linear scale would be at 0.94 here. The OutBack curve overshoots and has already reached
    // about 1.01 at this point, before it settles at 1.0.
    QVERIFY(scale->currentValue().toReal() > 0.88 + 0.12 * 0.5); // eased out: well past half way
    saveTestScreenshot(window.grab(), QStringLiteral("red_packet_sheet_entering"));

    // Reaching the full duration ends the entrance even though the animation was paused before.
    sheet->entrance()->setCurrentTime(200);
    QVERIFY(!sheet->isEntering());
    QVERIFY(sheet->card()->isVisible());
    // The card ends at its natural size and exactly in the middle, with nothing left over from the
    // scaling.
    QCOMPARE(sheet->card()->size(), QSize(OpenRedPacketSheet::cardWidth, sheet->card()->sizeHint().height()));
    QCOMPARE(sheet->card()->geometry().center(), sheet->rect().center());
    // A click where the button is, through the window, reaches it and claims the packet.
    const QPoint button = sheet->openButton()->mapTo(&window, sheet->openButton()->rect().center());
    // Sent to the window and not to the button, so Qt has to find the widget under the point. A
    // cover left over the card by the entrance would swallow this click, while one sent straight
    // to the button would not notice it.
    QTest::mouseClick(window.windowHandle(), Qt::LeftButton, {}, button);
    QVERIFY(pumpUntil([&] { return sheet->isOpened() || sheet->error(); }));
    QVERIFY2(sheet->isOpened(), qPrintable(sheet->error().value_or(QString())));
    QCOMPARE(sheet->amountText(), QStringLiteral("¥0.50"));
    // The task given by show() ends only when the sheet closes, so the test waits for that before
    // the window goes out of scope.
    sheet->close();
    QVERIFY(pumpUntil([&] { return closing.isDone(); }));
}

PELORA_TEST_MAIN(RedPacketsTest)
#include "red_packets_test.moc"
