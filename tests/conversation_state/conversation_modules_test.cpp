// The small state holders of an open conversation: which room it shows and whom it writes to, the signed-in
// user's context, selection mode, and the reply target with its quoted prefix.

#include "conversation/modules/chat_detail_user_context.h"
#include "conversation/modules/chat_message_multi_select_controller.h"
#include "conversation/modules/chat_reply_module.h"
#include "conversation/modules/chat_room_context_module.h"
#include "l10n/app_localizations.h"
#include "l10n/app_localizations_en.h"
#include "l10n/app_localizations_zh.h"
#include "main/test_registry.h"
#include "models/playerinfo_model.h"

#include <QSignalSpy>
#include <QTest>

// Checks four small conversation classes by calling them directly with hand-made rooms, friends
// and messages. QTest runs the private slots in the order they are declared, and every test slot
// builds its own module object, so none depends on the state another left behind. Helpers in the
// unnamed namespace make the input, with fixed values that let a result be traced to its source.
// Where a module needs its surroundings, the test passes in lambdas: an avatar resolver for the
// room context, and an activity check plus a rebuild hook for the reply module.
class ConversationModulesTest : public QObject {
    Q_OBJECT
private Q_SLOTS:
    // QTest finds the data slot by name, the test's own name plus "_data", so the two must be
    // renamed together.
    void currentRoom_data();
    void currentRoom();
    void targetAndRoomKeyFollowConfirmation();
    void userContextCopiesTheUser();

    void selectionModeAndItsLimits();
    void selectionIsOrderedOldestFirst();
    void enterSelectsOnlySelectableMessages();

    void replyPrefix_data();
    void replyPrefix();
    void replyTargetOnlyWhileTheScreenIsActive();
};

namespace {

const AppLocalizationsEn kEn;
const AppLocalizationsZh kZh;

ChatRoom room(const QString& id, ChatType type, const QString& name, std::optional<QString> avatar = {}) {
    ChatRoom r;
    r.id = id;
    r.type = type;
    r.name = name;
    r.avatar = std::move(avatar);
    // Rooms that computeCurrentRoom makes up itself are expected to report 0 unread, so a 3 in the
    // result proves that the list's own entry was handed back.
    r.unreadCount = 3;
    return r;
}

PlayerinfoModel friendOf(qint64 id, const QString& account, const QString& nickName,
                         const QString& avatar = QString()) {
    PlayerinfoModel p;
    p.id = id;
    p.account = account;
    p.nickName = nickName;
    p.avatar = avatar;
    return p;
}

// Stands in for the app's way of completing avatar paths. The added prefix shows that the module
// passed the avatar through the resolver, and an empty string gives nullopt just as a missing
// avatar does.
ChatRoomContextModule::AvatarUrlResolver resolver() {
    return [](const std::optional<QString>& avatar) -> std::optional<QString> {
        if (!avatar || avatar->isEmpty()) {
            return std::nullopt;
        }
        return QStringLiteral("https://cdn.example/") + *avatar;
    };
}

// Messages made with the same minute have exactly equal timestamps, which the ordering test relies
// on to force a tie.
ChatMessage msg(const QString& id, qint64 minute = 0) {
    ChatMessage m;
    m.id = id;
    // A fixed base time keeps results independent of the clock; each minute adds 60000 ms.
    m.timestamp = QDateTime::fromMSecsSinceEpoch(1'700'000'000'000 + minute * 60000);
    return m;
}

} // namespace

void ConversationModulesTest::currentRoom_data() {
    QTest::addColumn<QString>("roomId");
    // QTest compares the type of each streamed value with its column, so rows wrap the enum in
    // std::optional and turn the relation into int by hand.
    QTest::addColumn<std::optional<ChatType>>("requested");
    QTest::addColumn<bool>("chinese");
    QTest::addColumn<QString>("name");
    QTest::addColumn<ChatType>("type");
    QTest::addColumn<std::optional<QString>>("avatar");
    QTest::addColumn<int>("relation");
    QTest::addColumn<int>("unread"); // 3 marks the store's room

    const auto none = std::optional<QString>();
    // Both listed rooms have id 12 and the direct one comes first, so matching on id alone would
    // return "User twelve" here.
    QTest::newRow("right id, wrong type skipped for a later room of the right type")
        << "12" << std::optional<ChatType>(ChatType::group) << false << "Group twelve" << ChatType::group
        << std::optional<QString>(QStringLiteral("https://cdn.example/g.png")) << 0 << 3;
    QTest::newRow("no requested type takes the first")
        << "12" << std::optional<ChatType>() << false << "User twelve" << ChatType::direct << none << 0 << 3;
    // No listed room has id 7, so the room is built from the friend with that numeric id, and its
    // avatar goes through the resolver as well.
    QTest::newRow("friend with a nickname")
        << "7" << std::optional<ChatType>(ChatType::direct) << false << "Annie" << ChatType::direct
        << std::optional<QString>(QStringLiteral("https://cdn.example/a.png"))
        << int(DirectRelationKind::friend_) << 0;
    QTest::newRow("friend without a nickname gives the account")
        << "9" << std::optional<ChatType>() << false << "ben" << ChatType::direct << none
        << int(DirectRelationKind::friend_) << 0;
    // 7 is also Annie's id. Asking for a group must not match the friend, so a generic group name
    // is expected and no avatar.
    QTest::newRow("group not in the list, English")
        << "7" << std::optional<ChatType>(ChatType::group) << false << "Group Chat" << ChatType::group << none
        << 0 << 0;
    QTest::newRow("group not in the list, Chinese") << "40" << std::optional<ChatType>(ChatType::group)
                                                    << true << "群聊" << ChatType::group << none << 0 << 0;
    QTest::newRow("stranger, English")
        << "41" << std::optional<ChatType>(ChatType::direct) << false << "Unknown User" << ChatType::direct
        << none << int(DirectRelationKind::temporary) << 0;
    // With no requested type and no match in either list, the room falls back to a direct chat
    // with a stranger.
    QTest::newRow("stranger, Chinese") << "41" << std::optional<ChatType>() << true << "未知用户"
                                       << ChatType::direct << none << int(DirectRelationKind::temporary) << 0;
}

void ConversationModulesTest::currentRoom() {
    QFETCH(QString, roomId);
    QFETCH(std::optional<ChatType>, requested);
    QFETCH(bool, chinese);
    QFETCH(QString, name);
    QFETCH(ChatType, type);
    QFETCH(std::optional<QString>, avatar);
    QFETCH(int, relation);
    QFETCH(int, unread);

    const QList<ChatRoom> rooms{
        room(QStringLiteral("12"), ChatType::direct, QStringLiteral("User twelve")),
        room(QStringLiteral("12"), ChatType::group, QStringLiteral("Group twelve"), QStringLiteral("g.png"))};
    const std::vector<PlayerinfoModel> friends{
        friendOf(7, QStringLiteral("ann"), QStringLiteral("Annie"), QStringLiteral("a.png")),
        friendOf(9, QStringLiteral("ben"), QString())};
    const ChatRoomContextModule context(roomId, resolver(), requested);
    // The two localization objects have different classes, so one arm is cast to the base
    // reference; the other then converts to it and the conditional has a single type.
    const ChatRoom current =
        context.computeCurrentRoom(rooms, friends, chinese ? static_cast<const AppLocalizations&>(kZh) : kEn);
    QCOMPARE(current.id, roomId);
    QCOMPARE(current.name, name);
    QCOMPARE(current.type, type);
    QCOMPARE(current.avatar, avatar);
    QCOMPARE(current.directRelationKind, relation);
    QCOMPARE(current.unreadCount, unread);
}

void ConversationModulesTest::targetAndRoomKeyFollowConfirmation() {
    ChatRoomContextModule context(QStringLiteral("12"), resolver(), ChatType::group);
    const ChatRoom group = context.computeCurrentRoom({}, {}, kEn);
    // Computing a room confirms nothing: the key stays empty until syncFromRoom is called.
    QCOMPARE(context.currentRoomKey(), QString());
    // Before confirmation the target is read from the room passed in, with its text id turned into
    // a number.
    QCOMPARE(context.resolveActiveTarget(group), std::make_pair(ChatType::group, qint64(12)));

    context.syncFromRoom(group);
    QCOMPARE(context.currentRoomKey(), QStringLiteral("group:12"));
    // Once confirmed, the target stays whatever room is asked about.
    const ChatRoom other = room(QStringLiteral("30"), ChatType::direct, QStringLiteral("x"));
    QCOMPARE(context.resolveActiveTarget(other), std::make_pair(ChatType::group, qint64(12)));
    // An id that is not a number cannot be confirmed, and trying must leave the earlier confirmed
    // target in place.
    context.syncFromRoom(room(QStringLiteral("abc"), ChatType::direct, QStringLiteral("y")));
    QCOMPARE(context.currentRoomKey(), QStringLiteral("group:12"));

    context.setLastSceneRoomId(QStringLiteral("12"));
    // Reset drops the confirmed target and the last scene id, but the room id given at
    // construction survives.
    context.reset();
    QCOMPARE(context.currentRoomKey(), QString());
    QCOMPARE(context.lastSceneRoomId(), std::optional<QString>());
    QCOMPARE(context.roomId(), QStringLiteral("12"));

    ChatRoomContextModule odd(QStringLiteral("abc"), resolver());
    const ChatRoom oddRoom = odd.computeCurrentRoom({}, {}, kEn);
    QCOMPARE(ChatRoomContextModule::resolveToId(oddRoom), 0);
    // Id "abc" resolves to 0 and syncing with it confirms nothing, so the key stays empty and the
    // target is still worked out from the room, as direct and 0.
    odd.syncFromRoom(oddRoom);
    QCOMPARE(odd.currentRoomKey(), QString());
    QCOMPARE(odd.resolveActiveTarget(oddRoom), std::make_pair(ChatType::direct, qint64(0)));
}

void ConversationModulesTest::userContextCopiesTheUser() {
    ChatDetailUserContext user;
    QVERIFY(!user.hasPrivateChatPermission());
    PlayerinfoModel me = friendOf(7, QStringLiteral("ann"), QString(), QStringLiteral("https://cdn/a.png"));
    me.permission = QStringLiteral("2,6");
    user.applyFrom(&me);
    QCOMPARE(user.userId, std::optional<qint64>(7));
    // The nickname is empty here, so the account serves as the display name.
    QCOMPARE(user.displayName, std::optional<QString>(QStringLiteral("ann")));
    QVERIFY(!user.hasPrivateChatPermission());
    QVERIFY(user.hasMessageForwardPermission());
    // The same object is edited and applied again, to show that a second call replaces the earlier
    // name and permissions instead of adding to them.
    me.nickName = QStringLiteral("Annie");
    me.permission = QStringLiteral("99");
    user.applyFrom(&me);
    QCOMPARE(user.displayName, std::optional<QString>(QStringLiteral("Annie")));
    QVERIFY(user.hasPrivateChatPermission());
    // A null user clears the context. The optional fields become nullopt, while permission is a
    // plain string and becomes empty.
    user.applyFrom(nullptr);
    QCOMPARE(user.userId, std::optional<qint64>());
    QCOMPARE(user.avatar, std::optional<QString>());
    QCOMPARE(user.permission, QString());
}

void ConversationModulesTest::selectionModeAndItsLimits() {
    ChatMessageMultiSelectController selection;
    QSignalSpy changed(&selection, &ChatMessageMultiSelectController::changed);
    // Outside selection mode toggle refuses, selects nothing and emits nothing. It returns a
    // reason when it refuses and nullopt when it succeeds.
    QCOMPARE(selection.toggle(msg(QStringLiteral("1"))),
             std::optional<QString>(QStringLiteral("unsupported")));
    QCOMPARE(selection.count(), 0);
    QCOMPARE(changed.count(), 0);

    // Entering already selects message 1, so the 49 toggles that follow reach exactly the limit of
    // 50.
    selection.enter(msg(QStringLiteral("1")));
    for (int i = 2; i <= 50; ++i) {
        QCOMPARE(selection.toggle(msg(QString::number(i))), std::optional<QString>());
    }
    QCOMPARE(selection.count(), 50);
    // Taken before the refused toggle, since hitting the limit must not emit a change.
    const int before = int(changed.count());
    QCOMPARE(selection.toggle(msg(QStringLiteral("51"))), std::optional<QString>(QStringLiteral("max")));
    QCOMPARE(selection.count(), 50);
    QCOMPARE(changed.count(), before);
    QVERIFY(!selection.isSelected(QStringLiteral("51")));

    // Ids that differ only by white space are one message: this unselects "7".
    QCOMPARE(selection.toggle(msg(QStringLiteral(" 7 "))), std::optional<QString>());
    QVERIFY(!selection.isSelected(QStringLiteral("7")));
    // Unselecting 7 left 49, so the message refused a moment ago now fits and the count is back at
    // 50.
    QCOMPARE(selection.toggle(msg(QStringLiteral("51"))), std::optional<QString>());
    QVERIFY(selection.isSelected(QStringLiteral(" 51")));

    ChatMessage recalled = msg(QStringLiteral("60"));
    recalled.isRecalled = true;
    // The selection is full at this point, so getting "unsupported" and not "max" shows that the
    // message itself is judged before the limit.
    QCOMPARE(selection.toggle(recalled), std::optional<QString>(QStringLiteral("unsupported")));
    QCOMPARE(selection.toggle(msg(QStringLiteral("local_x"))),
             std::optional<QString>(QStringLiteral("unsupported")));

    changed.clear();
    selection.exit();
    // The second exit finds the mode already off and must stay silent, hence one signal for two
    // calls.
    selection.exit();
    QCOMPARE(changed.count(), 1);
    QCOMPARE(selection.count(), 0);
    QVERIFY(!selection.isSelectionMode());
}

void ConversationModulesTest::selectionIsOrderedOldestFirst() {
    ChatMessageMultiSelectController selection;
    selection.enter(msg(QStringLiteral("30"), 5));
    selection.toggle(msg(QStringLiteral("10"), 9));
    selection.toggle(msg(QStringLiteral("21"), 1));
    // 20 and 21 share minute 1 and are added in reverse, so the tie must be settled by id and not
    // by the order of selection. 10 still comes last, because its minute 9 outranks its low id.
    selection.toggle(msg(QStringLiteral("20"), 1));
    QStringList ids;
    for (const ChatMessage& m : selection.selectedOrdered()) {
        ids << m.id;
    }
    // The extra parentheses stop the macro from splitting the braced list at its commas.
    QCOMPARE(ids, (QStringList{"20", "21", "30", "10"}));
}

void ConversationModulesTest::enterSelectsOnlySelectableMessages() {
    ChatMessageMultiSelectController selection;
    QSignalSpy changed(&selection, &ChatMessageMultiSelectController::changed);
    ChatMessage recalled = msg(QStringLiteral("5"));
    recalled.isRecalled = true;
    // A recalled message, a "local_" id and a blank id each turn the mode on without being
    // selected.
    for (const ChatMessage& m : {recalled, msg(QStringLiteral("local_abc")), msg(QStringLiteral("  "))}) {
        selection.enter(m);
        QVERIFY(selection.isSelectionMode());
        QCOMPARE(selection.count(), 0);
    }
    // Each enter emits once, even when the mode is already on and the selection stays empty.
    QCOMPARE(changed.count(), 3);
    selection.enter(msg(QStringLiteral("8")));
    // Entering again starts a new selection, so 9 replaces 8 and does not join it.
    selection.enter(msg(QStringLiteral("9")));
    QCOMPARE(selection.count(), 1);
    QVERIFY(selection.isSelected(QStringLiteral("9")));
}

// The quote is limited to 80 UTF-16 units, counted after leading white space is dropped and each
// line break has become one space. Text beyond that is cut and gets three dots. The cut end is not
// trimmed: forty times "a " is exactly 80 units, and its last space stays in front of the dots.
void ConversationModulesTest::replyPrefix_data() {
    QTest::addColumn<ChatMessage>("message");
    QTest::addColumn<QString>("expected");

    const auto text = [](const QString& body, const QString& sender = QStringLiteral("Ann")) {
        ChatMessage m = msg(QStringLiteral("1"));
        m.senderId = 7;
        m.senderName = sender;
        m.text = body;
        return m;
    };
    const QString eighty(80, u'a');
    // The "\r\n" pair must give one space, not two, and the outer spaces disappear.
    QTest::newRow("two lines on one line")
        << text(QStringLiteral("  first\nsecond\r\nthird  ")) << "> Ann:first second third\n\n";
    QTest::newRow("80 characters whole") << text(eighty) << "> Ann:" + eighty + "\n\n";
    QTest::newRow("81 characters cut") << text(eighty + u'b') << "> Ann:" + eighty + "...\n\n";
    // An emoji whose first half is the 80th unit is left out whole.
    const QString emojiAt80 = QString(79, u'a') + QStringLiteral("😀") + QStringLiteral("tail");
    QTest::newRow("emoji across position 80") << text(emojiAt80) << "> Ann:" + QString(79, u'a') + "...\n\n";
    // The emoji takes two units, so 78 + 2 = 80 just fits and is kept whole; only "tail" is cut.
    const QString emojiBefore80 = QString(78, u'a') + QStringLiteral("😀") + QStringLiteral("tail");
    QTest::newRow("emoji ending at position 80")
        << text(emojiBefore80) << "> Ann:" + QString(78, u'a') + "😀...\n\n";

    // Only the start of a long text is read; line breaks there still count as one space each.
    QTest::newRow("10 MB of CRLF lines")
        << text(QStringLiteral("  ") + QStringLiteral("a\r\n").repeated(3 * 1024 * 1024))
        << "> Ann:" + QStringLiteral("a ").repeated(40) + "...\n\n";
    QTest::newRow("10 MB text") << text(QString(10 * 1024 * 1024, u'z') + QStringLiteral("  "))
                                << "> Ann:" + QString(80, u'z') + "...\n\n";

    ChatMessage picture = msg(QStringLiteral("2"));
    picture.senderId = 42;
    // A sender name of nothing but spaces counts as missing, so the numeric sender id is quoted in
    // its place.
    picture.senderName = QStringLiteral("   ");
    picture.type = MessageType::image;
    QTest::newRow("picture with a blank sender name") << picture << "> 42:[图片]\n\n";
    // Unlike the media types below, a link card quotes its text. The spaces around the sender name
    // are trimmed.
    ChatMessage link = text(QStringLiteral("https://example.com/x"), QStringLiteral(" Ben "));
    link.type = MessageType::linkCard;
    QTest::newRow("link card quotes its text") << link << "> Ben:https://example.com/x\n\n";
    const QList<std::pair<MessageType, QString>> placeholders{
        {MessageType::video, QStringLiteral("[视频]")},
        {MessageType::audio, QStringLiteral("[音频]")},
        {MessageType::redPacket, QStringLiteral("[红包]")},
        {MessageType::file, QStringLiteral("[文件]")}};
    for (const auto& [type, placeholder] : placeholders) {
        // The body is filled in to prove that these types show their placeholder even when the
        // message carries text.
        ChatMessage m = text(QStringLiteral("ignored"));
        m.type = type;
        QTest::newRow(qPrintable(placeholder)) << m << "> Ann:" + placeholder + "\n\n";
    }
}

void ConversationModulesTest::replyPrefix() {
    QFETCH(ChatMessage, message);
    QFETCH(QString, expected);
    // The locale plays no part: placeholders are Chinese for everyone.
    AppLocalizations::setSystemLanguagesForTests(QStringList{QStringLiteral("en")});
    QCOMPARE(ChatReplyModule::buildReplyPrefix(message), expected);
    AppLocalizations::setSystemLanguagesForTests(std::nullopt);
}

void ConversationModulesTest::replyTargetOnlyWhileTheScreenIsActive() {
    bool active = true;
    int rebuilds = 0;
    // Both lambdas capture by reference, so flipping active later changes what the module sees,
    // and rebuilds counts every call of the hook.
    ChatReplyModule reply({[&active] { return active; },
                           [&rebuilds](const std::function<void()>& change) {
                               ++rebuilds;
                               // The module hands its state change to the hook as a function, so
                               // the hook has to run it for the change to take effect.
                               change();
                           }});
    QCOMPARE(reply.replyPrefixBuilder(), std::optional<QString>());
    ChatMessage target = msg(QStringLiteral("3"));
    target.senderName = QStringLiteral("Cid");
    target.text = QStringLiteral("hello");
    reply.beginReply(target);
    QCOMPARE(rebuilds, 1);
    QCOMPARE(reply.replyPrefixBuilder(), std::optional<QString>(QStringLiteral("> Cid:hello\n\n")));

    active = false;
    // While the screen is inactive, cancelling does nothing at all: the target stays and no
    // rebuild is requested.
    reply.cancelReply();
    QVERIFY(reply.replyTarget());
    QCOMPARE(rebuilds, 1);

    active = true;
    QStringList order;
    // The callback that clears the input runs first, while the target is still set, and only then
    // is the target dropped. The single entry in order also shows that it ran exactly once.
    reply.clearInputAndCancelReply([&order, &reply] {
        order << (reply.replyTarget() ? QStringLiteral("cleared with target")
                                      : QStringLiteral("cleared late"));
    });
    QCOMPARE(order, QStringList{QStringLiteral("cleared with target")});
    QVERIFY(!reply.replyTarget());
}

// The test class is declared in a source file and uses Q_OBJECT, so its generated moc code has to
// be included below, after the class.
PELORA_TEST_GUILESS_MAIN(ConversationModulesTest)
#include "conversation_modules_test.moc"
