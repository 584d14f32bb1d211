// The conversation screen: path and avatar rules, the bars and the group voice banner over a fake
// controller, and the screen composed against the local service with its body's foot, calls, red packets,
// member picker, settings result, profile links and the back handling.

#include "call/group_voice_controller.h"
#include "chat_repositories/chat_world.h"
#include "conversation/chat_detail_controller.h"
#include "conversation/modules/chat_group_meta_module.h"
#include "conversation/modules/chat_message_multi_select_controller.h"
#include "conversation/modules/chat_room_context_module.h"
#include "conversation/session/chat_detail_composer.h"
#include "conversation/session/chat_detail_session.h"
#include "l10n/app_localizations.h"
#include "l10n/conversation_screen_texts.h"
#include "main/test_registry.h"
#include "screens/chat/chat_detail_session_scope.h"
#include "screens/chat/chat_dialogs.h"
#include "screens/chat/detail/chat_detail_bars.h"
#include "screens/chat/detail/chat_detail_body.h"
#include "screens/chat/detail/chat_detail_screen.h"
#include "screens/chat/detail/exclusive_member_picker_sheet.h"
#include "screens/chat/detail/group_voice_banner.h"
#include "screens/chat/widgets/chat_detail_message_list.h"
#include "signal/signalr_provider.h"
#include "state/chat_store.h"
#include "support/event_pump.h"
#include "support/log_capture.h"
#include "support/test_screenshot.h"
#include "utils/async/manual_clock.h"
#include "utils/error_text.h"
#include "utils/paged_controller.h"
#include "utils/text_editing_controller.h"
#include "widgets/chat_input/chat_input_bar.h"
#include "widgets/snack_bar_host.h"

#include <QLabel>
#include <QPushButton>
#include <QSignalSpy>
#include <QTest>
#include <QToolButton>
#include <QVBoxLayout>

using namespace chattest;
using Json = nlohmann::ordered_json;

namespace {

// relation is a raw number rather than an enum value, so a test can pass one that names no
// relation kind, such as 99. The avatar stays at its default, and a test that wants a picture sets
// it on the result.
ChatRoom room(const QString& id, ChatType type, const QString& name, int relation = 0) {
    ChatRoom r;
    r.id = id;
    r.type = type;
    r.name = name;
    r.directRelationKind = relation;
    return r;
}

// groupNick goes into hisNickName, the name the member carries inside the group. It takes
// precedence over nickName when a label is made: account "u1", nick "Robert" and group nick " Bob
// " give "u1(Bob)".
InvitePlayer member(qint64 id, const QString& account, const QString& nick, const QString& groupNick) {
    InvitePlayer p;
    p.id = id;
    p.account = account;
    p.nickName = nick;
    p.hisNickName = groupNick;
    return p;
}

// The call id is derived from the group id, so group 100 gives "call-100", and the join assertions
// count on that form. Participant ids run from 1 to count while their names run from p0, and a
// count of 0 leaves the list empty.
GroupVoiceSnapshot snapshot(qint64 groupId, const QString& host, int count, bool ended = false) {
    GroupVoiceSnapshot s;
    s.groupId = groupId;
    s.callId = QStringLiteral("call-%1").arg(groupId);
    s.hostNickName = host;
    for (int i = 0; i < count; ++i) {
        s.participants.push_back({i + 1, QStringLiteral("p%1").arg(i)});
    }
    s.ended = ended;
    return s;
}

// A stand-in for the group voice controller the banner reads.
struct FakeVoice : QObject {
    Q_OBJECT
public:
    // The snapshots the banner can see, by group id. Writing here tells nobody: a test changes the
    // map first and then emits changed(), as a listening banner has no other notice of it.
    std::map<qint64, GroupVoiceSnapshot> banners;
    // The group whose voice room the user is in, or empty for none. It is read at the time of the
    // banner's question, not when the source is made.
    std::optional<qint64> inRoom;
    QList<int> refreshes;
    // Each entry is "callId@groupId", for example "call-100@100", so one comparison checks both
    // arguments of a join.
    QStringList joins;
    // When set, join throws this text after recording the attempt, so a refused join still appears
    // in joins. Empty means that joins succeed.
    QString joinFailure;

    // The callbacks hold a bare pointer to this object, so the fake must outlive each banner built
    // from its source. The tests that use a local fake therefore declare it before the widget that
    // owns the banners.
    GroupVoiceBanner::Source source() {
        GroupVoiceBanner::Source s;
        // Hands out a copy of the stored entry, or nothing for an unknown group. An ended call is
        // handed out like any other, which leaves it to the banner to hide it.
        s.snapshot = [this](qint64 id) -> std::optional<GroupVoiceSnapshot> {
            const auto found = banners.find(id);
            return found == banners.end() ? std::nullopt : std::optional<GroupVoiceSnapshot>(found->second);
        };
        s.inRoomGroupId = [this] { return inRoom; };
        // A QCoro task starts running when it is called and this body never suspends, so the id is
        // recorded before the call returns. That lets a test look at refreshes right after
        // setGroup, with no event loop in between.
        s.refresh = [this](int id) -> QCoro::Task<> {
            refreshes << id;
            co_return;
        };
        // Being a coroutine, the throw is kept in the task and comes out where the caller awaits
        // it, as a failure from a real request would.
        s.join = [this](QString callId, qint64 groupId, QString) -> QCoro::Task<> {
            joins << callId + u'@' + QString::number(groupId);
            if (!joinFailure.isEmpty()) {
                throw std::runtime_error(joinFailure.toStdString());
            }
            co_return;
        };
        s.listen = [this](QObject* receiver, std::function<void()> onChange) {
            // The receiver is the connection's context object, so Qt drops the connection when a
            // banner is destroyed and onChange can't run on a dead widget.
            connect(this, &FakeVoice::changed, receiver, std::move(onChange));
        };
        return s;
    }

Q_SIGNALS:
    void changed();
};

} // namespace

// Qt Test runs all the slots on one object, so the members below live across tests and data rows.
// A test that needs the local service calls startWorld itself, and cleanup puts everything back
// after each run.
class ConversationScreenTest : public QObject {
    Q_OBJECT
private Q_SLOTS:
    void initTestCase();
    void cleanupTestCase();
    void cleanup();

    void windowsPathsAreCleaned_data();
    void windowsPathsAreCleaned();
    void incomingSenderAvatar_data();
    void incomingSenderAvatar();
    void appBarFollowsRoomAndSelection();
    void announcementAndForwardBar();
    void voiceBannerText_data();
    void voiceBannerText();
    void voiceBannerRefreshesPositiveGroupsOnly();
    void longTextsEndInAnEllipsis_data();
    void longTextsEndInAnEllipsis();
    void refusedJoinShowsTheSnack();
    void memberNamesAndSearch();
    void unreadableMembersLeftOutWithOneLogLine();

    void directRoomComposerAndCalls();
    void mentionCandidates_data();
    void mentionCandidates();
    void channelMemberSeesTheLockedStrip();
    void selectionReplacesTheFootAndBackEndsIt();
    void redPacketFlows();
    void exclusivePickerOffersTheFirstHundred();
    void selectionFeedbackAndProfiles();
    void clearedSettingsReloadAndReportAgain();
    void narrowWindowShowsTheBackArrow();
    void groupShowsItsAnnouncement();
    void longGroupNameWithARunningVoiceRoom();

private:
    void startWorld();
    ChatDetailScreen* openScreen(const QString& roomId, std::optional<ChatType> type, int width = 1280);
    // A body of the screen's graph with test services, in a scope of its own.
    ChatDetailBody* bodyFor(ChatDetailScreen& screen, ChatDetailBody::Services services);
    ChatDetailBody::Services fakeServices();
    void shoot(QWidget* widget, const QString& name);

    ChatWorld m_world;
    // Top-level parent of the screens that openScreen makes. Resetting it destroys them, so a
    // screen pointer is good until cleanup.
    std::unique_ptr<QWidget> m_window;
    // User notices in the order they came. The screen's hooks and the services from fakeServices
    // both write here, so a test that uses the two sees them in one list.
    QStringList m_feedback;
    // Navigation requests with their verb in front, such as "push /chat/user/11..." or a plain
    // "pop". Nothing really navigates, so the screen stays open after a recorded pop.
    QStringList m_pushed;
    QStringList m_calls;
    QList<ChatDetailPages::RedPacketFormArgs> m_forms;
    // What the fake red packet form returns. Empty stands for a form that was closed without a
    // result.
    std::optional<Json> m_formResult;
    // The answer of the fake packet type sheet: 0 leads to a "lucky" packet, 2 to an "exclusive"
    // one, and empty means that the sheet was dismissed.
    std::optional<int> m_packetChoice;
    int m_sheets = 0;
    // Empty until the member picker is opened, which keeps "never asked" apart from "asked with an
    // empty list".
    std::optional<std::vector<InvitePlayer>> m_offeredMembers;
    std::optional<Json> m_settingsResult;
    // Made by startWorld and read by fakeServices, so the order of those two calls matters.
    std::unique_ptr<FakeVoice> m_voice;
};

void ConversationScreenTest::initTestCase() {
    // The expected texts of the app bar and the selection bar are English, so the language is
    // pinned here and does not follow the machine. The voice banner and several notices are
    // expected in Chinese even under this setting.
    AppLocalizations::setSystemLanguagesForTests(QStringList{QStringLiteral("en")});
}

void ConversationScreenTest::cleanupTestCase() {
    AppLocalizations::setSystemLanguagesForTests(std::nullopt);
}

// QVERIFY returns from this helper only, not from the test that called it. Callers therefore check
// QTest::currentTestFailed() next and return, or they would go on with no window and no voice
// fake.
void ConversationScreenTest::startWorld() {
    QVERIFY(m_world.open());
    m_window = std::make_unique<QWidget>();
    m_window->setLayout(new QVBoxLayout);
    // Without margins a screen gets the full window width, so the width given to openScreen is the
    // one that the wide or narrow layout is chosen by.
    m_window->layout()->setContentsMargins(0, 0, 0, 0);
    m_voice = std::make_unique<FakeVoice>();
}

// Qt Test calls this after each test function and each data row, including those that never called
// startWorld, so it has to work on members that are still empty.
void ConversationScreenTest::cleanup() {
    // The window goes before the world is closed, because its screens were given a bare pointer to
    // the world's store.
    m_window.reset();
    m_feedback.clear();
    m_pushed.clear();
    m_calls.clear();
    m_forms.clear();
    m_formResult.reset();
    m_packetChoice.reset();
    m_sheets = 0;
    m_offeredMembers.reset();
    m_settingsResult.reset();
    m_world.close();
    m_voice.reset();
}

// Starts from the real hooks and replaces navigation, notices and group settings with recorders,
// so the rest runs as in the application. Each call adds another screen to the same window and
// leaves the earlier ones there. It does not wait for loading: callers pump until the state they
// need has arrived.
ChatDetailScreen* ConversationScreenTest::openScreen(const QString& roomId, std::optional<ChatType> type,
                                                     int width) {
    ChatDetailScreen::Hooks hooks = ChatDetailScreen::Hooks::real(m_world.store.get(), nullptr, &SignalRProvider::instance());
    hooks.push = [this](const QString& location) { m_pushed << QStringLiteral("push ") + location; };
    hooks.go = [this](const QString& location) { m_pushed << QStringLiteral("go ") + location; };
    // With something to go back to, leaving the conversation is expected to show up as "pop" in
    // m_pushed.
    hooks.canPop = [] { return true; };
    hooks.pop = [this] { m_pushed << QStringLiteral("pop"); };
    hooks.currentLocation = [roomId] { return QStringLiteral("/chat/") + roomId; };
    hooks.feedback = [this](QWidget*, const QString& text) { m_feedback << text; };
    // m_settingsResult is read when the settings are opened, so a test may set it after the screen
    // was made and change it between two openings.
    hooks.openGroupSettings = [this](QWidget*, ChatRoom) -> QCoro::Task<std::optional<Json>> {
        co_return m_settingsResult;
    };
    auto* screen = new ChatDetailScreen(roomId, type, std::move(hooks));
    m_window->layout()->addWidget(screen);
    m_window->resize(width, 720);
    m_window->show();
    return screen;
}

// Needs startWorld first, since m_voice is dereferenced for the voice source. The answers are read
// from the members at each call, so a test can change them after the body was built.
ChatDetailBody::Services ConversationScreenTest::fakeServices() {
    ChatDetailBody::Services services =
        ChatDetailBody::Services::real([] { return &SignalRProvider::instance(); });
    services.feedback = [this](QWidget*, const QString& text) { m_feedback << text; };
    services.startCall = [this](qint64 peer, QString name, std::optional<QString>, CallMediaType type) -> QCoro::Task<> {
        m_calls << QStringLiteral("%1 %2 %3")
                       .arg(type == CallMediaType::video ? QStringLiteral("video") : QStringLiteral("audio"))
                       .arg(peer)
                       .arg(name);
        // Each call is recorded and then refused, so one run shows both what was asked for and how
        // the failure is reported.
        throw std::runtime_error("Exception: 对方不在线");
        // Never reached, but the keyword makes this lambda a coroutine. Without it the exception
        // would leave the call itself and not the task that the body awaits.
        co_return;
    };
    services.startGroupVoice = [this](qint64 group, QString name) -> QCoro::Task<> {
        m_calls << QStringLiteral("voice %1 %2").arg(group).arg(name);
        co_return;
    };
    services.pickPacketType = [this](QWidget*) -> QCoro::Task<std::optional<int>> {
        // Counted before the answer is given, so a dismissed sheet counts as well.
        ++m_sheets;
        co_return m_packetChoice;
    };
    services.pickMember = [this](QWidget*, std::vector<InvitePlayer> members) -> QCoro::Task<std::optional<InvitePlayer>> {
        m_offeredMembers = members;
        // Picks the first member offered, so the expected receiver is m_offeredMembers->front().
        // An empty list gives no pick.
        co_return members.empty() ? std::nullopt : std::optional<InvitePlayer>(members.front());
    };
    services.openRedPacketForm = [this](QWidget*, ChatDetailPages::RedPacketFormArgs args)
        -> QCoro::Task<std::optional<Json>> {
        m_forms << args;
        co_return m_formResult;
    };
    services.voice = m_voice->source();
    return services;
}

// Builds a second body over the screen's own composition. Session, room context, group data and
// actions are shared with the screen, while the services are the test's and the body's own state,
// such as its mention members, starts afresh. The screen must already have a body, because the
// inputs are taken from it.
ChatDetailBody* ConversationScreenTest::bodyFor(ChatDetailScreen& screen, ChatDetailBody::Services services) {
    ChatDetailComposition& comp = screen.composition();
    ChatDetailSessionScope::Refs refs;
    refs.session = &comp.session();
    refs.roomContext = &comp.roomContext();
    refs.groupMeta = &comp.groupMeta();
    refs.userContext = &comp.userContext();
    refs.actions = &comp.actions();
    refs.reply = &comp.reply();
    refs.moderation = &comp.moderation();
    auto* holder = new QWidget;
    auto* scope = new ChatDetailSessionScope(refs, holder, &screen);
    scope->hide();
    ChatDetailBody::Inputs inputs = screen.body()->inputs();
    auto* body = new ChatDetailBody(std::move(inputs), std::move(services), holder);
    new QVBoxLayout(holder);
    holder->layout()->addWidget(body);
    return body;
}

void ConversationScreenTest::shoot(QWidget* widget, const QString& name) {
    // Grabs the whole top-level window and not just the widget passed in. Other screens still
    // visible in it would be in the picture too, so a test hides them first.
    saveTestScreenshot(widget->window()->grab(), name);
}

void ConversationScreenTest::windowsPathsAreCleaned_data() {
    QTest::addColumn<QString>("path");
    QTest::addColumn<QString>("expected");
    // The long-path UNC prefix shrinks to the two backslashes of a plain UNC path, and the forward
    // slash in dir/file.txt is turned around as well.
    QTest::newRow("long UNC") << R"(\\?\UNC\server\share\dir/file.txt)" << R"(\\server\share\dir\file.txt)";
    QTest::newRow("long drive path") << R"(  \\?\C:/Users/ann/pic.png )" << R"(C:\Users\ann\pic.png)";
    // Slashes are turned only along with a long-path prefix. This path has none and comes back as
    // it was, while the row above loses its prefix and its outer blanks and has its slashes
    // turned.
    QTest::newRow("plain drive path keeps its slashes") << "C:/Users/ann/pic.png" << "C:/Users/ann/pic.png";
    // Outer blanks go, but the one inside "a b.png" is part of the file name and must stay.
    QTest::newRow("posix path") << " /home/ann/a b.png " << "/home/ann/a b.png";
    QTest::newRow("blank") << "   " << "";
}

void ConversationScreenTest::windowsPathsAreCleaned() {
    QFETCH(QString, path);
    QFETCH(QString, expected);
    QCOMPARE(ChatDetailScreen::normalizeWindowsLocalPath(path), expected);
}

void ConversationScreenTest::incomingSenderAvatar_data() {
    QTest::addColumn<std::optional<QString>>("avatar");
    QTest::addColumn<std::optional<QString>>("media");
    QTest::addColumn<std::optional<QString>>("expected");
    using O = std::optional<QString>;
    // Media that can't be parsed must not cost the message its avatar: the text is still used,
    // with its outer blanks removed.
    QTest::newRow("text with unreadable media") << O(QStringLiteral(" https://cdn.test/a.png "))
                                                << O(QStringLiteral("{not json")) << O(QStringLiteral("https://cdn.test/a.png"));
    QTest::newRow("text without media") << O(QStringLiteral("https://cdn.test/b.png")) << O() << O(QStringLiteral("https://cdn.test/b.png"));
    // Blanks alone count as no avatar. The result must be an empty optional, not an optional that
    // holds an empty string.
    QTest::newRow("blank text, no media") << O(QStringLiteral("  ")) << O() << O();
    QTest::newRow("nothing") << O() << O(QString()) << O();
    // Another user's text: a tree this deep would take the stack with it when it is destroyed.
    const int depth = 200000;
    // The text is 200000 opening and 200000 closing brackets, which is balanced and so well-formed
    // JSON. A syntax check alone would let it through, so the depth itself has to be handled, and
    // the avatar still comes from the text.
    QTest::newRow("media nested far too deep")
        << O(QStringLiteral("https://cdn.test/c.png"))
        << O(QString(depth, u'[') + QString(depth, u']')) << O(QStringLiteral("https://cdn.test/c.png"));
}

void ConversationScreenTest::incomingSenderAvatar() {
    QFETCH(std::optional<QString>, avatar);
    QFETCH(std::optional<QString>, media);
    QFETCH(std::optional<QString>, expected);
    // Comparing optionals checks presence as well as text, so a missing avatar and an empty one
    // are told apart.
    QCOMPARE(ChatDetailScreen::resolveIncomingSenderAvatarFromEnvelope(avatar, media), expected);
}

void ConversationScreenTest::appBarFollowsRoomAndSelection() {
    ChatDetailAppBar::Inputs inputs;
    inputs.room = room(QStringLiteral("9"), ChatType::direct, QStringLiteral("ben"), 2);
    inputs.resolveAvatarUrl = &ChatDetailScreen::resolveAvatarUrl;
    int exits = 0;
    inputs.onExitSelection = [&exits] { ++exits; };
    ChatDetailAppBar bar(inputs);
    bar.resize(600, ChatDetailAppBar::height);
    bar.show();
    // Ties the bare 2 used for the room above to its enum value. If the numbers ever change, this
    // line fails and explains the wrong subtitle that would follow.
    QVERIFY(DirectRelationKind::fromValue(2) == DirectRelationKind::temporary);
    QCOMPARE(bar.subtitleLabel()->text(), QStringLiteral("Temporary chat (not friends)"));
    QVERIFY(!bar.showsPicture());
    // isHidden() asks about the button's own state, while isVisible() is also false when a parent
    // is not shown. Checks with isVisible() below rely on bar.show() above.
    QVERIFY(bar.backButton()->isHidden());

    // A friend's room says nothing more; a group always says so; an unknown relation counts as none.
    for (const auto& [r, subtitle] : std::vector<std::pair<ChatRoom, QString>>{
             {room(QStringLiteral("9"), ChatType::direct, QStringLiteral("ben"), 1), QString()},
             {room(QStringLiteral("9"), ChatType::direct, QStringLiteral("ben"), 99), QString()},
             {room(QStringLiteral("100"), ChatType::group, QStringLiteral("Hikers")), QStringLiteral("Group Chat")}}) {
        inputs.room = r;
        bar.setInputs(inputs);
        QCOMPARE(bar.subtitleLabel()->text(), subtitle);
        // An empty subtitle must hide its label, not leave a blank line under the title.
        QCOMPARE(bar.subtitleLabel()->isVisible(), !subtitle.isEmpty());
    }
    // inputs still holds the Hikers group from the last round of the loop. The blanks around the
    // address check that it is trimmed before the bar decides whether there is a picture.
    inputs.room.avatar = QStringLiteral(" https://cdn.test/g.png ");
    inputs.showBack = true;
    bar.setInputs(inputs);
    QVERIFY(bar.showsPicture());
    QVERIFY(bar.backButton()->isVisible());

    // Selection: a close button and the count, nothing else.
    inputs.selectionMode = true;
    inputs.selectedCount = 2;
    bar.setInputs(inputs);
    QCOMPARE(bar.titleLabel()->text(), QStringLiteral("2 selected"));
    QVERIFY(bar.closeButton()->isVisible());
    // showBack is still true from the step before, so this shows that selection mode overrides it.
    QVERIFY(!bar.backButton()->isVisible());
    QVERIFY(!bar.moreButton()->isVisible());
    bar.closeButton()->click();
    QCOMPARE(exits, 1);
    AppLocalizations::setSystemLanguagesForTests(QStringList{QStringLiteral("zh")});
    // The same inputs are set once more because the bar builds its texts from them, which is when
    // the new language is picked up.
    bar.setInputs(inputs);
    QCOMPARE(bar.titleLabel()->text(), QStringLiteral("已选择 2 条"));
    AppLocalizations::setSystemLanguagesForTests(QStringList{QStringLiteral("en")});
}

void ConversationScreenTest::announcementAndForwardBar() {
    QWidget host;
    auto* column = new QVBoxLayout(&host);
    // Blanks and a line break only: this counts as no announcement, so the banner takes no room
    // above the messages.
    auto* banner = new ChatDetailAnnouncementBanner(QStringLiteral("   \n "), &host);
    column->addWidget(banner);
    host.show();
    QVERIFY(banner->isHidden());
    QCOMPARE(banner->sizeHint().isValid() && banner->isVisible(), false);
    banner->setAnnouncement(QStringLiteral("  Trail closed on Sunday  "));
    QVERIFY(banner->isVisible());
    QCOMPARE(banner->textLabel()->text(), QStringLiteral("Trail closed on Sunday"));
    // The announcement is text written by group members. As plain text any markup in it is shown
    // as typed, where a label left to detect rich text could render it.
    QCOMPARE(banner->textLabel()->textFormat(), Qt::PlainText);

    int forwards = 0;
    ChatDetailMultiSelectBar bar(0, [&forwards] { ++forwards; }, true);
    struct Row {
        int count;
        bool right;
        bool enabled;
    };
    // All four combinations of having a selection and having the right to forward. The button is
    // enabled for just one of them, 2 messages with the right.
    for (const Row& row : {Row{0, true, false}, Row{2, true, true}, Row{2, false, false}, Row{0, false, false}}) {
        bar.setInputs(row.count, [&forwards] { ++forwards; }, row.right);
        QCOMPARE(bar.forwardButton()->isEnabled(), row.enabled);
    }
    bar.setInputs(2, [&forwards] { ++forwards; }, true);
    QCOMPARE(bar.countLabel()->text(), QStringLiteral("2 selected"));
    bar.forwardButton()->click();
    // Every setInputs call above passed a callback. One click giving one call shows that a new
    // callback replaces the old one and does not add to it.
    QCOMPARE(forwards, 1);
}

void ConversationScreenTest::voiceBannerText_data() {
    QTest::addColumn<std::optional<GroupVoiceSnapshot>>("snap");
    QTest::addColumn<std::optional<qint64>>("inRoom");
    QTest::addColumn<QString>("expected");
    using S = std::optional<GroupVoiceSnapshot>;
    using R = std::optional<qint64>;
    QTest::newRow("no snapshot") << S() << R() << QString();
    // An ended call can still be in the controller's store, so the banner must look at the flag
    // and not just at whether a snapshot exists.
    QTest::newRow("ended but stored") << S(snapshot(100, QStringLiteral("ben"), 2, true)) << R() << QString();
    QTest::newRow("invitation") << S(snapshot(100, QStringLiteral("ben"), 3)) << R()
                                << QStringLiteral("ben 发起了语音通话 · 3 人 · 点击加入");
    // A host name of blanks is treated as missing, and the general word for a group member takes
    // its place.
    QTest::newRow("empty host") << S(snapshot(100, QStringLiteral("  "), 1)) << R()
                                << QStringLiteral("群成员 发起了语音通话 · 1 人 · 点击加入");
    QTest::newRow("inside this room") << S(snapshot(100, QStringLiteral("ben"), 2)) << R(100)
                                      << QStringLiteral("群语音进行中 · 2 人 · 点击返回");
    // Being in room 101 does not count for group 100, so the text invites to join and does not
    // offer the way back, as it does in the row before.
    QTest::newRow("inside another group's room") << S(snapshot(100, QStringLiteral("ben"), 2)) << R(101)
                                                 << QStringLiteral("ben 发起了语音通话 · 2 人 · 点击加入");
}

void ConversationScreenTest::voiceBannerText() {
    QFETCH(std::optional<GroupVoiceSnapshot>, snap);
    QFETCH(std::optional<qint64>, inRoom);
    QFETCH(QString, expected);
    // textFor returns nothing when no banner is due. value_or turns that into an empty string, so
    // the data rows can state it in a plain text column.
    QCOMPARE(GroupVoiceBanner::textFor(snap, 100, inRoom).value_or(QString()), expected);
}

void ConversationScreenTest::voiceBannerRefreshesPositiveGroupsOnly() {
    FakeVoice voice;
    QWidget host;
    new QVBoxLayout(&host);
    auto* none = new GroupVoiceBanner(0, QStringLiteral("not a group"), voice.source(), &host);
    auto* hikers = new GroupVoiceBanner(100, QStringLiteral("Hikers"), voice.source(), &host);
    host.layout()->addWidget(none);
    host.layout()->addWidget(hikers);
    host.show();
    // Nothing before the first frame; then only the positive group.
    QVERIFY(voice.refreshes.isEmpty());
    // The first refresh is put off until the event loop runs, so the banners' requests are let
    // through here.
    drainEvents();
    QCOMPARE(voice.refreshes, QList<int>{100});
    QVERIFY(hikers->isHidden());

    voice.banners[100] = snapshot(100, QStringLiteral("ben"), 2);
    Q_EMIT voice.changed();
    QVERIFY(hikers->isVisible());
    QCOMPARE(hikers->text(), QStringLiteral("ben 发起了语音通话 · 2 人 · 点击加入"));
    // The entry stays in the map with its flag set, so the banner must hide by the flag and not
    // because the snapshot is gone.
    voice.banners[100].ended = true;
    Q_EMIT voice.changed();
    QVERIFY(hikers->isHidden());

    // Another positive group is refreshed at once; 0 never.
    hikers->setGroup(101, QStringLiteral("Ben's group"));
    // Checked with no event loop run in between: a change of group refreshes during the call,
    // unlike the first refresh.
    QCOMPARE(voice.refreshes, (QList<int>{100, 101}));
    hikers->setGroup(0, QString());
    none->setGroup(0, QString());
    // Gives a postponed refresh for group 0 the chance to run, or the check that follows could
    // pass too early.
    drainEvents();
    QCOMPARE(voice.refreshes, (QList<int>{100, 101}));

    // A tap joins with the snapshot's call; a refusal reaches the user without its prefix.
    hikers->setGroup(100, QStringLiteral("Hikers"));
    voice.banners[100].ended = false;
    voice.joinFailure = QStringLiteral("Exception: 已在其他群语音中");
    // activate() is what a tap runs. The refused join must be dealt with inside it, as the test
    // itself catches nothing around this call.
    runTask(hikers->activate());
    QCOMPARE(voice.joins, QStringList{QStringLiteral("call-100@100")});
    // Checks the prefix rule on the text alone. That the result is really shown to the user is the
    // matter of refusedJoinShowsTheSnack.
    QCOMPARE(withoutExceptionPrefix(voice.joinFailure), QStringLiteral("已在其他群语音中"));
}

void ConversationScreenTest::longTextsEndInAnEllipsis_data() {
    QTest::addColumn<QString>("place");
    QTest::newRow("app bar title") << QStringLiteral("title");
    QTest::newRow("voice banner") << QStringLiteral("voice");
}

void ConversationScreenTest::longTextsEndInAnEllipsis() {
    QFETCH(QString, place);
    // The phrase has 37 characters with its last blank, so six of them make 222 and left() cuts
    // that to exactly 200, far more than either window below can show in one line.
    const QString longName = QStringLiteral("Weekend hikers of the northern ridge ").repeated(6).left(200);
    QCOMPARE(longName.size(), 200);
    FakeVoice voice;
    QWidget host;
    auto* column = new QVBoxLayout(&host);
    column->setContentsMargins(0, 0, 0, 0);
    QString whole;
    // What stays whole after the cut: the banner keeps the count and what a tap does.
    QString tail;
    if (place == QStringLiteral("title")) {
        ChatDetailAppBar::Inputs inputs;
        inputs.room = room(QStringLiteral("100"), ChatType::group, longName);
        column->addWidget(new ChatDetailAppBar(inputs, &host));
        whole = longName;
    } else {
        voice.banners[100] = snapshot(100, longName, 3);
        auto* banner = new GroupVoiceBanner(100, longName, voice.source(), &host);
        column->addWidget(banner);
        // text() gives the whole sentence, while the label holds the shortened one. The two are
        // compared below.
        whole = banner->text();
        tail = ConversationScreenTexts::voiceInviteTail(3);
    }
    column->addStretch(1);
    host.resize(600, 200);
    host.show();
    // The texts are cut to the width their labels really get, so the layout must have run before
    // they are measured.
    QVERIFY(QTest::qWaitForWindowExposed(&host));
    const QString labelName = place == QStringLiteral("title") ? QStringLiteral("chatDetailTitle")
                                                               : QStringLiteral("groupVoiceBannerText");
    // The label is found by its object name, so renaming it in the widget breaks this test.
    const QLabel* label = host.findChild<QLabel*>(labelName);
    QVERIFY(label);

    // The line fits its label; its name ends in "…" after whole characters of the text.
    const auto checkFits = [label, &whole, &tail] {
        // The line is read as name, "…" and tail. The tail is taken off first, then the last
        // character must be "…", and what is left must be the start of the whole text. For the
        // title the tail is empty, so the "…" is simply the end.
        const QString shown = label->text();
        QVERIFY2(shown.endsWith(tail), qPrintable(shown));
        const QString cut = shown.chopped(tail.size());
        QVERIFY2(cut.endsWith(u'…'), qPrintable(shown));
        // A name cut down to a letter or two would pass the other checks, so some of it has to
        // remain.
        QVERIFY(cut.size() > 10);
        QVERIFY2(label->fontMetrics().horizontalAdvance(shown) <= label->contentsRect().width(),
                 qPrintable(QStringLiteral("%1 px in %2 px")
                                .arg(label->fontMetrics().horizontalAdvance(shown))
                                .arg(label->contentsRect().width())));
        QVERIFY(whole.startsWith(cut.chopped(1)));
    };
    checkFits();
    const qsizetype narrow = label->text().size();

    // A wider window shows more of it, still ended in "…".
    host.resize(900, 200);
    // The new width reaches the label through events, so the longer text is waited for. Its length
    // in characters is compared with the one seen at 600 pixels.
    QVERIFY(pumpUntil([&] { return label->text().size() > narrow; }));
    checkFits();
}

void ConversationScreenTest::refusedJoinShowsTheSnack() {
    // Time moves only when the test advances this clock. It is set up before the snack bar host,
    // so the notice's timer runs on it and the test needs no real waiting.
    ScopedManualClock clock;
    FakeVoice voice;
    voice.banners[100] = snapshot(100, QStringLiteral("ben"), 2);
    voice.joinFailure = QStringLiteral("Exception: 已在其他群语音中");
    QWidget page;
    auto* column = new QVBoxLayout(&page);
    auto* banner = new GroupVoiceBanner(100, QStringLiteral("Hikers"), voice.source(), &page);
    column->addWidget(banner);
    column->addStretch(1);
    auto* snacks = new SnackBarHost(&page);
    page.resize(600, 400);
    page.show();
    QVERIFY(QTest::qWaitForWindowExposed(&page));
    QVERIFY(banner->isVisible());
    // Gives the refusal something to replace. If notices were queued, this one would still be
    // showing and the wait below would time out.
    snacks->showSnackBar(QStringLiteral("an earlier notice"));

    // A tap on the band, as the user makes it: the refusal replaces what showed, as the conversation's
    // notices do, for their 2 seconds.
    QTest::mouseClick(banner, Qt::LeftButton, {}, banner->rect().center());
    // The click returns before the join has ended, so the change of text is waited for, not read
    // at once.
    QVERIFY(pumpUntil([&] { return snacks->currentText() != QStringLiteral("an earlier notice"); }));
    QCOMPARE(voice.joins, QStringList{QStringLiteral("call-100@100")});
    QCOMPARE(snacks->currentText(), QStringLiteral("已在其他群语音中"));
    // Checks the limit from both sides: one millisecond short of the duration the notice is still
    // up, and the next millisecond ends it.
    clock->advance(ChatDialogs::snackDurationMs - 1);
    QVERIFY(snacks->isShowing());
    clock->advance(1);
    QVERIFY(!snacks->isShowing());
}

void ConversationScreenTest::memberNamesAndSearch() {
    std::vector<InvitePlayer> members{member(1, QStringLiteral("u1"), QStringLiteral("Robert"), QStringLiteral(" Bob ")),
                                      member(2, QString(), QString(), QString()),
                                      member(3, QString(), QStringLiteral(" Cid "), QString()),
                                      member(4, QStringLiteral("u4"), QString(), QString())};
    QStringList names;
    for (const InvitePlayer& m : members) {
        names << GroupMemberNames::formatAccountWithNick(m);
    }
    // The rules in order: account with the group nick, trimmed, in brackets; "-" when there is
    // nothing to show; the nick alone without an account; the account alone without a nick.
    QCOMPARE(names, (QStringList{"u1(Bob)", "-", "Cid", "u4"}));

    ExclusiveMemberPickerSheet sheet(members);
    QCOMPARE(sheet.rowTitles().size(), 4);
    // The query is trimmed and compared without regard to case, so " BOB " finds "Bob".
    sheet.setQuery(QStringLiteral(" BOB "));
    QCOMPARE(sheet.rowTitles(), QStringList{QStringLiteral("u1(Bob)")});
    // "Robert" is not in the row's title, where the group nick replaced it. The search must look
    // at the member's own nick too.
    sheet.setQuery(QStringLiteral("robert"));
    QCOMPARE(sheet.rowTitles(), QStringList{QStringLiteral("u1(Bob)")});
    sheet.setQuery(QStringLiteral("zzz"));
    QVERIFY(sheet.rowTitles().isEmpty());
    QVERIFY(!sheet.noMatchLabel()->isHidden());
    QCOMPARE(sheet.noMatchLabel()->text(), QStringLiteral("无匹配成员"));
    // Clearing the query brings all four rows back, so the index passed to choose() below counts
    // from the full list: 2 is the third member, whose id is 3.
    sheet.setQuery(QString());
    QSignalSpy chosen(&sheet, &ExclusiveMemberPickerSheet::chosenMember);
    sheet.choose(2);
    QCOMPARE(chosen.count(), 1);
    QCOMPARE(sheet.chosen()->id, 3);

    // The list's keys, and entries that are no map skipped.
    const Json result{{"Items", Json::array({Json{{"id", 5}, {"account", "u5"}}, 7, "x", Json{{"id", 6}}})}};
    // Of the four entries the number and the string are skipped without failing the rest. An entry
    // with nothing but an id is still a member.
    QCOMPARE(ChatDetailBody::membersOf(result).size(), size_t(2));
    // A known key whose value is not an array gives an empty list, not an error.
    QCOMPARE(ChatDetailBody::membersOf(Json{{"list", "not a list"}}).size(), size_t(0));
}

void ConversationScreenTest::unreadableMembersLeftOutWithOneLogLine() {
    // Entries 5 and 7 have text where a number belongs, in two different fields. Only 6 can be
    // read, and it stands between them, so reading must go on after a failure.
    const Json result{{"list", Json::array({Json{{"id", 5}, {"latitude", "north"}}, Json{{"id", 6}},
                                            Json{{"id", 7}, {"longitude", "far"}}})}};
    LogCapture log;
    const std::vector<InvitePlayer> members = ChatDetailBody::membersOf(result);
    QCOMPARE(members.size(), size_t(1));
    QCOMPARE(members[0].id, 6);
    // Two entries fail but one line is logged, with the count and the reason of the first. The
    // second entry's "longitude" is not mentioned, which keeps a long bad list from filling the
    // log.
    QCOMPARE(log.lines(),
             QStringList{QStringLiteral(
                 "[ChatDetailBody] 2 group members left out, unreadable: \"latitude\" is not a number")});
}

void ConversationScreenTest::directRoomComposerAndCalls() {
    startWorld();
    if (QTest::currentTestFailed()) {
        return;
    }
    ChatDetailScreen* screen = openScreen(QString::number(kBen), ChatType::direct);
    QVERIFY(!screen->showsLoading());
    ChatDetailBody* body = bodyFor(*screen, fakeServices());
    QCOMPARE(body->foot(), ChatDetailBody::Foot::composer);
    // The composer offers an item when its callback is set, so testing the callbacks shows which
    // items the user gets.
    QVERIFY(body->inputBar()->args().onVideoCall);
    QVERIFY(body->inputBar()->args().onVoiceCall);
    QVERIFY(body->inputBar()->args().onRedPacket);
    QVERIFY(!body->announcementBanner());
    QVERIFY(!body->voiceBanner());

    // A call's failure is shown without its prefix.
    runTask(body->startCall(true));
    QCOMPARE(m_calls, QStringList{QStringLiteral("video 9 Nick ben")});
    QCOMPARE(m_feedback, QStringList{QStringLiteral("对方不在线")});

    // A group offers the voice item only, which starts group voice.
    ChatDetailScreen* group = openScreen(QString::number(kHikers), ChatType::group);
    ChatDetailBody* groupBody = bodyFor(*group, fakeServices());
    QVERIFY(!groupBody->inputBar()->args().onVideoCall);
    QVERIFY(groupBody->inputBar()->args().onVoiceCall);
    // Runs the callback as the item would. It starts the work without handing back a task, so the
    // second entry in m_calls, after the video call above, is waited for.
    groupBody->inputBar()->args().onVoiceCall();
    QVERIFY(pumpUntil([&] { return m_calls.size() == 2; }));
    QCOMPARE(m_calls.last(), QStringLiteral("voice 100 Hikers"));
    QCOMPARE(groupBody->voiceBanner()->groupId(), kHikers);

    // Ids that are no numbers refuse both.
    m_feedback.clear();
    ChatDetailScreen* odd = openScreen(QStringLiteral("abc"), ChatType::group);
    ChatDetailBody* oddBody = bodyFor(*odd, fakeServices());
    // A room id that is no number becomes group 0, the value for which the banner neither
    // refreshes nor shows.
    QCOMPARE(oddBody->voiceBanner()->groupId(), 0);
    runTask(oddBody->startGroupVoice());
    runTask(oddBody->startCall(false));
    QCOMPARE(m_feedback, (QStringList{QStringLiteral("无法发起群语音：群无效"), QStringLiteral("无法发起通话：对方无效")}));
    // Still the two calls from before: the refusal comes before the service is reached.
    QCOMPARE(m_calls.size(), 2);
}

void ConversationScreenTest::channelMemberSeesTheLockedStrip() {
    startWorld();
    if (QTest::currentTestFailed()) {
        return;
    }
    // Ben's community channel, where ann is a member: its settings refuse her sends.
    ChatDetailScreen* screen = openScreen(QStringLiteral("210"), ChatType::group);
    // Whether the user may write is known only once the group settings have been loaded, so a
    // fresh screen can't be checked at once.
    QVERIFY(pumpUntil([&] { return !screen->composition().groupMeta().canSendMessage(); }));
    const QString hint = screen->composition().groupMeta().inputDisabledHint();
    QVERIFY(!hint.isEmpty());
    QCOMPARE(screen->body()->foot(), ChatDetailBody::Foot::lockedHint);
    QCOMPARE(screen->body()->lockedHint()->text(), hint);
    // The composer may never have been built for a locked room or may have been built and then
    // hidden, and both are fine.
    QVERIFY(screen->body()->inputBar() == nullptr || screen->body()->inputBar()->isHidden());

    // Without a hint the strip names the broadcast channel.
    m_world.rig->service.knobs().amendResult(route(QStringLiteral("/group/group-setting")), Json{{"inputDisabledHint", ""}});
    ChatDetailScreen* second = openScreen(QStringLiteral("210"), ChatType::group);
    // The settings and the foot drawn from them may change at different moments, so all three
    // conditions are waited for together.
    QVERIFY(pumpUntil([&] {
        return !second->composition().groupMeta().canSendMessage() &&
               second->composition().groupMeta().inputDisabledHint().isEmpty() &&
               second->body()->foot() == ChatDetailBody::Foot::lockedHint;
    }));
    QCOMPARE(second->body()->lockedHint()->text(), QStringLiteral("信息广播频道"));
    // Takes the amended answer away, so the Hikers settings requested further down come back as
    // the service has them.
    m_world.rig->service.knobs().clear();
    // Both screens share one window, and the picture is of the whole window, so the first one must
    // be out of the way.
    screen->hide();
    m_window->resize(720, 640);
    shoot(second, QStringLiteral("conversation-channel-member"));

    // A group that may write shows the composer, hint or not.
    ChatDetailScreen* hikers = openScreen(QString::number(kHikers), ChatType::group);
    QVERIFY(pumpUntil([&] { return hikers->composition().groupMeta().canSendMessage(); }));
    QCOMPARE(hikers->body()->foot(), ChatDetailBody::Foot::composer);
}

void ConversationScreenTest::selectionReplacesTheFootAndBackEndsIt() {
    startWorld();
    if (QTest::currentTestFailed()) {
        return;
    }
    const qint64 a = m_world.rig->addMessage(false, kBen, kAnn, QStringLiteral("first"));
    const qint64 b = m_world.rig->addMessage(false, kBen, kAnn, QStringLiteral("second"));
    ChatDetailScreen* screen = openScreen(QString::number(kBen), ChatType::direct, 720);
    // The test needs two loaded messages to select, and waits for at least two in case the history
    // already holds others.
    QVERIFY(pumpUntil([&] { return screen->composition().session().pagedMessages->items()->size() >= 2; }));
    const auto items = screen->composition().session().pagedMessages->items();
    ChatMessageMultiSelectController& select = screen->multiSelect();
    select.enter(items->at(0));
    // An empty answer means the toggle was accepted. A refusal would give a reason to report to
    // the user.
    QVERIFY(!select.toggle(items->at(1)));
    QCOMPARE(select.count(), 2);
    QCOMPARE(screen->body()->foot(), ChatDetailBody::Foot::multiSelectBar);
    // The composer is hidden and not destroyed, so inputBar() stays usable while the selection bar
    // stands in its place.
    QVERIFY(screen->body()->inputBar()->isHidden());
    QCOMPARE(screen->appBar()->titleLabel()->text(), QStringLiteral("2 selected"));
    QCOMPARE(screen->body()->multiSelectBar()->countLabel()->text(), QStringLiteral("2 selected"));
    shoot(screen, QStringLiteral("conversation-selection"));
    Q_UNUSED(a);
    Q_UNUSED(b);

    // Back in selection mode stays and ends the selection; a second back leaves.
    QVERIFY(screen->handleBack());
    QVERIFY(!select.isSelectionMode());
    QCOMPARE(screen->body()->foot(), ChatDetailBody::Foot::composer);
    QVERIFY(m_pushed.isEmpty());
    // The key goes through the screen's own handling. With no selection left it takes the same way
    // out as the back arrow.
    QTest::keyClick(screen, Qt::Key_Escape);
    QCOMPARE(m_pushed, QStringList{QStringLiteral("pop")});
}

void ConversationScreenTest::redPacketFlows() {
    startWorld();
    if (QTest::currentTestFailed()) {
        return;
    }
    ChatDetailScreen* group = openScreen(QString::number(kHikers), ChatType::group);
    ChatDetailBody* body = bodyFor(*group, fakeServices());
    // A packet can be sent only to a resolved target. Without this wait the send checks would stop
    // the flow before the sheet, and the first check below would pass for the wrong reason.
    QVERIFY(pumpUntil([&] { return group->composition().roomContext().resolvedTargetId().has_value(); }));

    // Dismissing the type sheet opens nothing and sends nothing.
    runTask(body->openRedPacket());
    QVERIFY(m_forms.isEmpty());

    // A lucky packet: the group, no receiver; a form that closes without a result sends nothing.
    m_packetChoice = 0;
    runTask(body->openRedPacket());
    QCOMPARE(m_forms.size(), 1);
    QCOMPARE(m_forms[0].scene, QStringLiteral("group"));
    QCOMPARE(m_forms[0].packetType, QStringLiteral("lucky"));
    QCOMPARE(m_forms[0].receiverId, 0);
    QCOMPARE(m_forms[0].groupId, kHikers);
    QVERIFY(m_feedback.isEmpty());

    // A result without a payload map says so and sends nothing.
    const int sendsBefore = m_world.rig->service.hub().invocationCount(QStringLiteral("SubscribeSendGroupMessage"));
    m_formResult = Json{{"payload", "not a map"}};
    runTask(body->openRedPacket());
    QCOMPARE(m_feedback, QStringList{QStringLiteral("红包创建成功，但载荷缺失")});
    QCOMPARE(m_world.rig->service.hub().invocationCount(QStringLiteral("SubscribeSendGroupMessage")), sendsBefore);

    // Exclusive: the picked member is the receiver, named account(nick).
    m_formResult.reset();
    // The form result was cleared just before, so this run ends at the form and only its arguments
    // matter.
    m_packetChoice = 2;
    runTask(body->openRedPacket());
    QVERIFY(m_offeredMembers.has_value());
    QCOMPARE(m_forms.last().packetType, QStringLiteral("exclusive"));
    QCOMPARE(m_forms.last().receiverId, m_offeredMembers->front().id);
    QCOMPARE(m_forms.last().receiverLabel, GroupMemberNames::formatAccountWithNick(m_offeredMembers->front()));

    // A direct room: the peer is the receiver, no sheet.
    ChatDetailScreen* direct = openScreen(QString::number(kBen), ChatType::direct);
    ChatDetailBody* directBody = bodyFor(*direct, fakeServices());
    QVERIFY(pumpUntil([&] { return direct->composition().roomContext().resolvedTargetId().has_value(); }));
    // With no choice set, a type sheet would count as dismissed and end the flow. That a form
    // still opens below shows that a direct room asks for no type.
    m_packetChoice.reset();
    runTask(directBody->openRedPacket());
    QCOMPARE(m_forms.last().scene, QStringLiteral("friend"));
    QCOMPARE(m_forms.last().packetType, QStringLiteral("direct"));
    QCOMPARE(m_forms.last().receiverId, kBen);
    QCOMPARE(m_forms.last().groupId, 0);

    // The send checks run before anything is chosen or paid: a room without a valid target opens nothing.
    const int forms = int(m_forms.size());
    ChatDetailScreen* invalid = openScreen(QStringLiteral("abc"), ChatType::group);
    ChatDetailBody* invalidBody = bodyFor(*invalid, fakeServices());
    // A type is ready to be picked, so nothing but the check on the room can stop the flow. The
    // unchanged sheet count then shows that it stopped before the user was asked anything.
    m_packetChoice = 0;
    const int sheets = m_sheets;
    runTask(invalidBody->openRedPacket());
    QCOMPARE(m_sheets, sheets);
    QCOMPARE(int(m_forms.size()), forms);
}

void ConversationScreenTest::mentionCandidates_data() {
    QTest::addColumn<qint64>("room");
    // The room type travels as an int and is cast back to ChatType in the test.
    QTest::addColumn<int>("type");
    QTest::addColumn<QStringList>("offered");
    // Ann's friends are ben and cid.
    QTest::newRow("direct chat: the friends") << kBen << int(ChatType::direct)
                                              << QStringList{QStringLiteral("ben"), QStringLiteral("cid")};
    QTest::newRow("group with one friend: that member") << kAnnsPlain << int(ChatType::group)
                                                        << QStringList{QStringLiteral("cid")};
    QTest::newRow("group of three: the others") << kHikers << int(ChatType::group)
                                                << QStringList{QStringLiteral("ben"), QStringLiteral("cid")};
    // A group whose only member is the user offers nobody, because the user is left out of the
    // list. It is the row that needs the extra wait in mentionCandidates.
    QTest::newRow("group with the user only: no one") << qint64(201) << int(ChatType::group) << QStringList{};
}

void ConversationScreenTest::mentionCandidates() {
    QFETCH(qint64, room);
    QFETCH(int, type);
    QFETCH(QStringList, offered);
    startWorld();
    if (QTest::currentTestFailed()) {
        return;
    }
    ChatDetailScreen* screen = openScreen(QString::number(room), ChatType(type));
    QVERIFY(pumpUntil([&] { return screen->body() && screen->body()->inputBar(); }));
    ChatDetailBody* body = screen->body();
    const auto names = [&] {
        QStringList out;
        for (const MentionUser& user : body->inputBar()->args().mentionUsers) {
            out << user.name;
        }
        return out;
    };
    const bool group = ChatType(type) == ChatType::group;
    // For a group the members must have arrived first. The list is empty before they do, so the
    // row that expects no one would otherwise pass before anything was loaded.
    QVERIFY(pumpUntil([&] { return !group || body->mentionMembers().has_value(); }));
    QVERIFY(pumpUntil([&] { return names() == offered; }));
}

void ConversationScreenTest::exclusivePickerOffersTheFirstHundred() {
    startWorld();
    if (QTest::currentTestFailed()) {
        return;
    }
    ChatDetailScreen* group = openScreen(QString::number(kHikers), ChatType::group);
    ChatDetailBody* body = bodyFor(*group, fakeServices());
    // The "@" list's own load of the members goes first; the answer below is the picker's.
    QVERIFY(pumpUntil([&] { return body->mentionMembers().has_value(); }));
    Json many = Json::array();
    // Members m1 to m120 with ids 1001 to 1120. The picker takes the first 100 in the order given,
    // so the last one offered is m100.
    for (int i = 1; i <= 120; ++i) {
        many.push_back(Json{{"id", 1000 + i}, {"account", QStringLiteral("m%1").arg(i).toStdString()}});
    }
    m_world.rig->service.knobs().amendResult(route(QStringLiteral("/group/group-member-list")), Json{{"items", many}}, 1);
    const std::optional<InvitePlayer> chosen = runTask(body->pickExclusiveMember());
    QVERIFY(chosen.has_value());
    QCOMPARE(m_offeredMembers->size(), size_t(100));
    QCOMPARE(m_offeredMembers->back().account, QStringLiteral("m100"));

    // No members, and a refused list.
    m_world.rig->service.knobs().amendResult(route(QStringLiteral("/group/group-member-list")), Json{{"items", Json::array()}}, 1);
    QVERIFY(!runTask(body->pickExclusiveMember()));
    m_world.rig->service.knobs().refuse(route(QStringLiteral("/group/group-member-list")), QString());
    QVERIFY(!runTask(body->pickExclusiveMember()));
    // An empty list and a failed load both end without a pick, but the user is told which of the
    // two it was.
    QCOMPARE(m_feedback, (QStringList{QStringLiteral("暂无群成员"), QStringLiteral("加载成员失败")}));
    m_world.rig->service.knobs().clear();
}

void ConversationScreenTest::selectionFeedbackAndProfiles() {
    startWorld();
    if (QTest::currentTestFailed()) {
        return;
    }
    ChatDetailScreen* screen = openScreen(QString::number(kHikers), ChatType::group);
    // Before the room is bound a member's profile opens in the general scene.
    QVERIFY(!screen->composition().roomContext().resolvedChatType().has_value());
    // Nothing may run the event loop between opening the screen and this call, or the room could
    // be bound already and the scene would be "group".
    screen->openUserProfile(kCid);
    // 0 is no user id and must not navigate, which is why one entry is expected after two calls.
    screen->openUserProfile(0);
    QCOMPARE(m_pushed.size(), 1);
    QVERIFY2(m_pushed[0].startsWith(QStringLiteral("push /chat/user/11")), qPrintable(m_pushed[0]));
    QVERIFY2(m_pushed[0].contains(QStringLiteral("scene=general")), qPrintable(m_pushed[0]));
    QVERIFY(pumpUntil([&] { return screen->composition().roomContext().resolvedChatType().has_value(); }));
    screen->openUserProfile(kCid);
    // Now that the room is bound, the link also carries the group, 100, so the profile can be
    // opened in its context.
    QVERIFY2(m_pushed[1].contains(QStringLiteral("scene=group")) && m_pushed[1].contains(QStringLiteral("groupId=100")),
             qPrintable(m_pushed[1]));

    for (const char* code : {"max", "empty", "unsupported", "other", ""}) {
        screen->onSelectFeedback(QString::fromLatin1(code));
    }
    // Five codes give three notices. An unknown code and an empty one are passed over in silence,
    // so no raw code reaches the user.
    QCOMPARE(m_feedback, (QStringList{QStringLiteral("You can select up to 50 messages"),
                                      QStringLiteral("Select messages first"),
                                      QStringLiteral("This message cannot be forwarded")}));
}

void ConversationScreenTest::clearedSettingsReloadAndReportAgain() {
    startWorld();
    if (QTest::currentTestFailed()) {
        return;
    }
    m_world.rig->addMessage(true, kBen, kHikers, QStringLiteral("before the clear"));
    ChatDetailScreen* screen = openScreen(QString::number(kHikers), ChatType::group);
    QVERIFY(pumpUntil([&] { return screen->composition().session().pagedMessages->items()->size() >= 1; }));
    // The first load must be finished before the counts are taken, or its own request could be
    // mistaken for the reload.
    QVERIFY(pumpUntil([&] { return !screen->composition().session().pagedMessages->isLoading(); }));
    const int scenes = m_world.rig->service.hub().invocationCount(QStringLiteral("SubscribeReportScene"));
    const int pages = m_world.rig->count(QStringLiteral("/group/group-chat-message"));
    m_settingsResult = Json{{"messagesCleared", true}};
    runTask(screen->openRoomSettings(screen->appBar()->inputs().room));
    // The list loaded again and the same room was reported again, forced.
    QVERIFY(m_world.rig->count(QStringLiteral("/group/group-chat-message")) > pages);
    QVERIFY(pumpUntil([&] {
        return m_world.rig->service.hub().invocationCount(QStringLiteral("SubscribeReportScene")) > scenes;
    }));

    // A result of nothing reports again but loads nothing.
    const int pagesAfter = m_world.rig->count(QStringLiteral("/group/group-chat-message"));
    m_settingsResult.reset();
    runTask(screen->openRoomSettings(screen->appBar()->inputs().room));
    // Closing the settings without a result must not cost a page request, so the count has to stay
    // exactly the same.
    QCOMPARE(m_world.rig->count(QStringLiteral("/group/group-chat-message")), pagesAfter);
}

void ConversationScreenTest::narrowWindowShowsTheBackArrow() {
    startWorld();
    if (QTest::currentTestFailed()) {
        return;
    }
    ChatDetailScreen* screen = openScreen(QString::number(kBen), ChatType::direct, 1280);
    QVERIFY(pumpUntil([&] { return screen->appBar()->titleLabel()->text() == u"Nick ben"; }));
    QVERIFY(screen->isWide());
    QVERIFY(screen->appBar()->backButton()->isHidden());
    shoot(screen, QStringLiteral("conversation-direct-1280"));
    m_window->resize(500, 720);
    // The new size reaches the screen through events. Until they have run, isWide() would still
    // answer for 1280 pixels.
    drainEvents();
    QVERIFY(!screen->isWide());
    QVERIFY(screen->appBar()->backButton()->isVisible());
    shoot(screen, QStringLiteral("conversation-direct-500"));
    screen->appBar()->backButton()->click();
    QCOMPARE(m_pushed, QStringList{QStringLiteral("pop")});
}

void ConversationScreenTest::groupShowsItsAnnouncement() {
    startWorld();
    if (QTest::currentTestFailed()) {
        return;
    }
    m_world.rig->addMessage(true, kBen, kHikers, QStringLiteral("Meet at the trailhead at 8"));
    // Amended before the screen is opened, so its first load of the settings already has the
    // announcement. The blanks around the text check the trimming.
    m_world.rig->service.knobs().amendResult(route(QStringLiteral("/group/group-setting")),
                                       Json{{"announcement", "  Trail closed on Sunday. Bring water.  "}});
    ChatDetailScreen* screen = openScreen(QString::number(kHikers), ChatType::group, 900);
    QVERIFY(pumpUntil([&] { return screen->body()->announcementBanner()->isVisible(); }));
    QCOMPARE(screen->body()->announcementBanner()->textLabel()->text(),
             QStringLiteral("Trail closed on Sunday. Bring water."));
    QCOMPARE(screen->appBar()->subtitleLabel()->text(), QStringLiteral("Group Chat"));
    QVERIFY(pumpUntil([&] { return !screen->composition().session().pagedMessages->items()->empty(); }));
    m_world.rig->service.knobs().clear();
    shoot(screen, QStringLiteral("conversation-group-announcement"));

    // The placeholder shown while the store has neither rooms nor friends yet.
    ChatDetailLoadingScaffold loading;
    loading.resize(720, 480);
    loading.show();
    shoot(&loading, QStringLiteral("conversation-loading"));
}

void ConversationScreenTest::longGroupNameWithARunningVoiceRoom() {
    startWorld();
    if (QTest::currentTestFailed()) {
        return;
    }
    const QString longName = QStringLiteral("Weekend hikers of the northern ridge ").repeated(6).left(200);
    std::optional<ChatRoom> hikers;
    // Starts from the stored room and changes nothing but the name, so the upsert keeps its type
    // and other fields as the service gave them.
    for (const ChatRoom& r : m_world.store->chatRooms()) {
        if (r.id == QString::number(kHikers)) {
            hikers = r;
        }
    }
    QVERIFY(hikers);
    hikers->name = longName;
    m_world.store->upsertRoom(*hikers);
    ChatDetailScreen* screen = openScreen(QString::number(kHikers), ChatType::group, 900);
    const QLabel* title = screen->appBar()->titleLabel();
    // Compares the first 20 characters, because the label holds the shortened name and could never
    // equal all 200.
    QVERIFY(pumpUntil([&] { return title->text().startsWith(longName.left(20)); }));
    QVERIFY(title->text().endsWith(u'…'));
    QVERIFY(title->fontMetrics().horizontalAdvance(title->text()) <= title->contentsRect().width());
    shoot(screen, QStringLiteral("conversation-long-group-name"));

    // The same conversation with a running voice room whose host has a long name too.
    m_voice->banners[kHikers] = snapshot(kHikers, longName, 4);
    ChatDetailBody* body = bodyFor(*screen, fakeServices());
    QWidget page;
    auto* column = new QVBoxLayout(&page);
    column->setContentsMargins(0, 0, 0, 0);
    column->setSpacing(0);
    // The body under test is not the screen's own, so a page is put together from a second app bar
    // with the same inputs and that body.
    column->addWidget(new ChatDetailAppBar(screen->appBar()->inputs(), &page));
    // Moves the holder that bodyFor made and not the body alone, since the body lives in the
    // holder's layout. The stretch gives it all the height the bar leaves.
    column->addWidget(body->parentWidget(), 1);
    page.resize(900, 640);
    page.show();
    QVERIFY(pumpUntil([&] { return body->voiceBanner()->isVisible(); }));
    const QLabel* line = body->voiceBanner()->findChild<QLabel*>(QStringLiteral("groupVoiceBannerText"));
    // The host name is cut, while the count of 4 and the words on what a tap does remain whole at
    // the end of the line.
    QVERIFY(line->text().endsWith(u'…' + ConversationScreenTexts::voiceInviteTail(4)));
    QVERIFY(line->fontMetrics().horizontalAdvance(line->text()) <= line->contentsRect().width());
    saveTestScreenshot(page.grab(), QStringLiteral("conversation-long-group-voice-banner"));
}

// FakeVoice and the test class are declared with Q_OBJECT in this .cpp, so their meta-object code
// has to be included at the end, after both declarations.
PELORA_TEST_MAIN(ConversationScreenTest)
#include "conversation_screen_test.moc"
