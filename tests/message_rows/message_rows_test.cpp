// One message row: the recall notice, the upload panel, multi-select, the time text, the delivery ticks, the
// name line, the message menu's actions and layout, and the avatar's moderation sheet.

#include "main/test_registry.h"
#include "support/fake_chat_services.h"
#include "support/message_rows_support.h"

#include "l10n/app_localizations.h"
#include "platform/preferences.h"
#include "settings/settings_service.h"
#include "state/chat_store.h"
#include "support/in_memory_preferences.h"
#include "support/run_task.h"
#include "support/test_screenshot.h"
#include "theme/app_theme.h"
#include "utils/async/manual_clock.h"
#include "utils/paged_controller.h"
#include "widgets/bottom_sheet.h"
#include "widgets/message_bubble/message_context_menu.h"
#include "widgets/message_bubble/message_row_layout.h"

#include <QApplication>
#include <QPushButton>
#include <QTest>
#include <QWheelEvent>

#include <functional>
#include <memory>

using namespace rows;

// Drives a message list with hand-built items and checks what comes out: rects and texts of the
// row layout, painted pixels, open menus or sheets, and callbacks recorded as strings. A typical
// test fills a ChatMessageItem, hands it to a Harness through setItems, then reads rowLayout by
// message id or clicks at the layout's rects. A few tests skip the list and call MessageBubble or
// ForwardMessageBubble directly. Where a slot has a _data partner, Qt Test runs that partner
// first, then wraps each data row in init() and cleanup(), so each row gets its own Environment.
class MessageRowsTest : public QObject {
    Q_OBJECT
private Q_SLOTS:
    void init();
    void cleanup();
    void recallNotice_data();
    void recallNotice();
    void recallTurnsTheRowIntoTheNoticeAtOnce();
    void uploadPanel_data();
    void uploadPanel();
    void uploadControlsCallBack();
    void multiSelectWithholdsActions();
    void selectionMarkColour_data();
    void selectionMarkColour();
    void formatTime_data();
    void formatTime();
    void ticks_data();
    void ticks();
    void nameLine();
    void menuActions_data();
    void menuActions();
    void menuLayoutAndOneMenu();
    void menuOpensByRightClickAndLongPressAndRunsTheAction();
    void avatarSheet_data();
    void avatarSheet();
    void markdownOffKeepsTheMarks();
    void bubbleCornersAndForwardedBodies();

private:
    // Null outside the span from init() to cleanup(). The _data functions run before init(), so
    // they must not reach for it.
    std::unique_ptr<Environment> m_env;
};

namespace {

// Leaves every field but the message at its default, so a test sets just the flags and callbacks
// it is about.
ChatMessageItem itemOf(const ChatMessage& message) {
    ChatMessageItem item;
    item.message = message;
    return item;
}

QStringList labelsOf(const QList<MessageMenuAction>& actions) {
    QStringList labels;
    for (const MessageMenuAction& a : actions) {
        labels.append(a.label);
    }
    return labels;
}

// Keeps the menu's order, so the expected lists in menuActions_data must name disabled entries in
// the order they appear.
QStringList disabledOf(const QList<MessageMenuAction>& actions) {
    QStringList labels;
    for (const MessageMenuAction& a : actions) {
        if (!a.enabled) {
            labels.append(a.label);
        }
    }
    return labels;
}

// Fills a callback slot where the test cares that an action is offered, not what it does. A slot
// left unset takes the matching control away, as the row "error without resend" shows.
const MessageAction noop = [](const ChatMessage&) {};

} // namespace

void MessageRowsTest::init() {
    m_env = std::make_unique<Environment>();
}

// Runs after the test function has returned, so a Harness local to the test is gone before the
// Environment is destroyed.
void MessageRowsTest::cleanup() {
    m_env.reset();
}

// The rows pin an order of choice: a non-blank message text wins, then "You" for own messages,
// then the sender's name in a group, and last a general phrase.
void MessageRowsTest::recallNotice_data() {
    QTest::addColumn<bool>("isMe");
    QTest::addColumn<bool>("isGroup");
    QTest::addColumn<QString>("sender");
    QTest::addColumn<QString>("text");
    QTest::addColumn<QString>("expected");
    // Two spaces count as no text, so the notice falls back to the default wording instead of
    // showing a blank line.
    QTest::newRow("own, blank") << true << false << QString() << QStringLiteral("  ")
                                << QStringLiteral("You recalled a message");
    QTest::newRow("peer, blank") << false << false << QStringLiteral("Lin") << QString()
                                 << QStringLiteral("The other party recalled a message");
    // The text is trimmed at both ends, newline included, and is used even though the sender is
    // empty.
    QTest::newRow("with a text") << false << false << QString()
                                 << QStringLiteral("  Lin recalled a message \n")
                                 << QStringLiteral("Lin recalled a message");
    // A group has no "other party": the notice names the member.
    QTest::newRow("group, own") << true << true << QStringLiteral("Me") << QString()
                                << QStringLiteral("You recalled a message");
    QTest::newRow("group, member") << false << true << QStringLiteral(" Lin ") << QString()
                                   << QStringLiteral("Lin recalled a message");
    // A name of spaces is empty once trimmed, so the notice uses the general wording rather than
    // starting with a gap.
    QTest::newRow("group, nameless member") << false << true << QStringLiteral("  ") << QString()
                                            << QStringLiteral("A group member recalled a message");
}

void MessageRowsTest::recallNotice() {
    QFETCH(bool, isMe);
    QFETCH(bool, isGroup);
    QFETCH(QString, sender);
    QFETCH(QString, text);
    QFETCH(QString, expected);
    Harness h;
    ChatMessageItem item = itemOf(message(QStringLiteral("41"), isMe, text));
    item.isGroup = isGroup;
    item.message.senderName = sender;
    // The recall comes in through the observable, not through message.isRecalled, which
    // menuActions_data uses instead.
    item.recalled = ObservableValue<bool>::create(true);
    item.showSendingIndicator = true; // the notice replaces the panel too
    h.view->setItems({item});
    const MessageRowLayout* layout = h.view->rowLayout(QStringLiteral("41"));
    QVERIFY(layout->showsRecallNotice());
    QCOMPARE(layout->recallText(), expected);
    // The notice stands in for the whole row, so the parts of a normal row must be absent. For own
    // messages the null ticks matter most: they would otherwise be drawn even without an ack
    // state, as the "absent" row of ticks_data expects.
    QVERIFY(!layout->hasAvatar());
    QVERIFY(layout->timeText().isEmpty());
    QVERIFY(!layout->uploadPanel());
    QVERIFY(layout->ticksRect().isNull());
}

void MessageRowsTest::recallTurnsTheRowIntoTheNoticeAtOnce() {
    Harness h;
    QList<ChatMessageItem> items;
    for (int i = 0; i < 30; ++i) {
        // Ids count down from 100 while the index counts up, so they are unique and items[3] has
        // the id 97. Odd indexes are messages from others.
        items.append(
            itemOf(message(QString::number(100 - i), i % 2 == 0, QStringLiteral("message %1").arg(i))));
    }
    // The item and this test share one observable through the pointer, so setting it here later
    // reaches the list without another setItems.
    const ObservableValuePtr<bool> recalled = ObservableValue<bool>::create(false);
    items[3].recalled = recalled;
    h.view->setItems(items);
    const QString id = items[3].message.id;
    QVERIFY(!h.view->rowLayout(id)->showsRecallNotice());
    // Read after the rowLayout call above, so a layout made by that call is not counted as an
    // effect of the recall.
    const int before = h.view->layoutsMade();
    // No event loop runs between this and the next check, so the new layout must be made during
    // setValue itself.
    recalled->setValue(true);
    // Only the recalled row is laid out again, without new rows from the conversation.
    QCOMPARE(h.view->layoutsMade(), before + 1);
    QVERIFY(h.view->rowLayout(id)->showsRecallNotice());
}

void MessageRowsTest::uploadPanel_data() {
    QTest::addColumn<bool>("indicator");
    QTest::addColumn<bool>("withState");
    QTest::addColumn<double>("progress");
    QTest::addColumn<QString>("error");
    QTest::addColumn<bool>("withResend");
    QTest::addColumn<bool>("panel");
    QTest::addColumn<QString>("status");
    QTest::addColumn<bool>("resend");
    QTest::addColumn<QString>("percent"); // empty: no bar

    // An error takes the place of the bar: progress is 0.5 here, yet no percent is expected.
    QTest::newRow("error with resend") << false << true << 0.5 << QStringLiteral("Network down") << true
                                       << true << QStringLiteral("Network down") << true << QString();
    QTest::newRow("error without resend") << false << true << 0.5 << QStringLiteral("Network down") << false
                                          << true << QStringLiteral("Network down") << false << QString();
    // 1.004 must read as 100%. A resend callback is set too, but without an error the button stays
    // away.
    QTest::newRow("progress above one")
        << false << true << 1.004 << QString() << true << true << QStringLiteral("Sending...") << false
        << QStringLiteral("Uploading 100%");
    // Zero progress still shows a bar, unlike the next row, where there is no upload state and the
    // panel has just its status text.
    QTest::newRow("progress zero") << false << true << 0.0 << QString() << true << true
                                   << QStringLiteral("Sending...") << false << QStringLiteral("Uploading 0%");
    QTest::newRow("indicator alone") << true << false << 0.0 << QString() << true << true
                                     << QStringLiteral("Sending...") << false << QString();
    QTest::newRow("nothing") << false << false << 0.0 << QString() << true << false << QString() << false
                             << QString();
}

void MessageRowsTest::uploadPanel() {
    QFETCH(bool, indicator);
    QFETCH(bool, withState);
    QFETCH(double, progress);
    QFETCH(QString, error);
    QFETCH(bool, withResend);
    QFETCH(bool, panel);
    QFETCH(QString, status);
    QFETCH(bool, resend);
    QFETCH(QString, percent);
    Harness h;
    ChatMessageItem item = itemOf(message(QStringLiteral("local_a1"), true, QStringLiteral("photo")));
    item.showSendingIndicator = indicator;
    if (withState) {
        MessageUploadState state;
        state.progress = progress;
        // An empty error column means no error at all, so state.error is left unset instead of
        // being set to an empty string.
        if (!error.isEmpty()) {
            state.error = error;
        }
        item.uploadState = ObservableValue<MessageUploadState>::create(state);
    }
    if (withResend) {
        item.onResend = noop;
    }
    h.view->setItems({item});
    const MessageRowLayout* layout = h.view->rowLayout(item.message.id);
    QCOMPARE(layout->uploadPanel().has_value(), panel);
    // Without a panel there is nothing to cancel, and the checks below would have no panel to look
    // at.
    if (!panel) {
        QVERIFY(layout->cancelRect().isNull());
        return;
    }
    // The status may be wrapped over several lines. Joining them with a space gives back "Network
    // down" whether or not it was broken between the words.
    QCOMPARE(layout->statusLines().join(QLatin1Char(' ')), status);
    const ColorScheme& scheme = AppTheme::current().scheme;
    QCOMPARE(layout->statusColor(), error.isEmpty() ? scheme.onSurfaceVariant : scheme.error);
    QCOMPARE(!layout->resendRect().isNull(), resend);
    // The bar and the percent text go together: both are there or both are missing.
    QCOMPARE(!layout->progressRect().isNull(), !percent.isEmpty());
    QCOMPARE(layout->percentText(), percent);
    QVERIFY(!layout->cancelRect().isNull());
    // The cancel control sits over the column's top outer corner: beyond the bubble on its right.
    QVERIFY(layout->cancelRect().right() > layout->bubbleRect().right());
    QVERIFY(layout->cancelRect().top() < layout->bubbleRect().top());
}

void MessageRowsTest::uploadControlsCallBack() {
    Harness h;
    ChatMessageItem item = itemOf(message(QStringLiteral("local_a2"), true, QStringLiteral("photo")));
    MessageUploadState failed;
    failed.error = QStringLiteral("Upload failed");
    item.uploadState = ObservableValue<MessageUploadState>::create(failed);
    QStringList calls;
    // Each callback records its name and the id it was given, so the comparison below checks the
    // order, the number of calls and the message they were for.
    item.onResend = [&calls](const ChatMessage& m) { calls << QStringLiteral("resend ") + m.id; };
    item.onCancelUpload = [&calls](const QString& id) { calls << QStringLiteral("cancel ") + id; };
    h.view->setItems({item});
    const MessageRowLayout* layout = h.view->rowLayout(item.message.id);
    h.click(item.message.id, layout->resendRect());
    h.click(item.message.id, layout->cancelRect());
    QCOMPARE(calls, QStringList({QStringLiteral("resend local_a2"), QStringLiteral("cancel local_a2")}));

    // Progress arrives: only that row follows, and the bar replaces the resend button.
    const int before = h.view->layoutsMade();
    // The new state carries progress and no error, which moves the panel from failed to sending.
    // The list holds the same observable as this local item, so no setItems is needed.
    item.uploadState->setValue(MessageUploadState{0.42, std::nullopt});
    QCOMPARE(h.view->layoutsMade(), before + 1);
    // The layout is asked for again instead of using the pointer taken before the change, because
    // the row has been laid out anew since.
    QCOMPARE(h.view->rowLayout(item.message.id)->percentText(), QStringLiteral("Uploading 42%"));
    QVERIFY(h.view->rowLayout(item.message.id)->resendRect().isNull());
}

// In selection mode a tap on the row toggles it, whatever control lies under the pointer. The
// actions are set on purpose, so that the test shows them being withheld and not merely absent.
void MessageRowsTest::multiSelectWithholdsActions() {
    Harness h;
    QStringList calls;
    // The returned callback holds calls by reference and its label by value: the label passed in
    // is a temporary, gone by the time the callback runs.
    auto record = [&calls](const QString& what) {
        return [&calls, what](const ChatMessage&) { calls << what; };
    };
    ChatMessageItem other = itemOf(message(QStringLiteral("51"), false, QStringLiteral("hello")));
    other.isGroup = true;
    other.onReply = record(QStringLiteral("reply"));
    other.onAvatarTap = record(QStringLiteral("avatar"));
    other.onToggleMute = record(QStringLiteral("mute"));
    other.selectionMode = true;
    other.canSelect = true;
    other.onSelectionTap = [&calls] { calls << QStringLiteral("toggle 51"); };
    ChatMessageItem own = itemOf(message(QStringLiteral("local_52"), true, QStringLiteral("photo")));
    MessageUploadState failed;
    failed.error = QStringLiteral("Upload failed");
    own.uploadState = ObservableValue<MessageUploadState>::create(failed);
    own.onResend = record(QStringLiteral("resend"));
    own.onCancelUpload = [&calls](const QString&) { calls << QStringLiteral("cancel"); };
    own.selectionMode = true;
    // canSelect is false, yet a tap must still reach onSelectionTap, as "toggle 52" below shows.
    // The row reports the tap and leaves the decision to the callback.
    own.canSelect = false;
    own.onSelectionTap = [&calls] { calls << QStringLiteral("toggle 52"); };
    h.view->setItems({own, other});

    const MessageRowLayout* otherLayout = h.view->rowLayout(QStringLiteral("51"));
    const MessageRowLayout* ownLayout = h.view->rowLayout(QStringLiteral("local_52"));
    QVERIFY(ownLayout->resendRect().isNull());
    // Three ways to the menu are tried in turn: right click, long press and the direct call. None
    // may open a menu or a bottom sheet.
    h.rightClick(QStringLiteral("51"), otherLayout->bubbleRect());
    h.longPress(QStringLiteral("51"), otherLayout->bubbleRect());
    h.view->showActionSheet(QStringLiteral("51"));
    QVERIFY(!h.view->openMenu());
    QVERIFY(!BottomSheet::showingOver(&h.window));
    calls.clear(); // the long press's release is no tap; anything recorded so far was a toggle at most
    // The avatar and the cancel control have callbacks of their own, which would record "avatar"
    // and "cancel" if the tap got through to them.
    h.click(QStringLiteral("51"), otherLayout->avatarRect());
    h.click(QStringLiteral("local_52"), ownLayout->cancelRect());
    // This spot near the viewport's right edge is not taken from any rect of the layout: a tap
    // beside the row's controls has to toggle as well.
    h.click(QStringLiteral("51"), QRect(h.view->viewport()->width() - 20, 2, 4, 4));
    QCOMPARE(calls, QStringList({QStringLiteral("toggle 51"), QStringLiteral("toggle 52"),
                                 QStringLiteral("toggle 51")}));
}

void MessageRowsTest::selectionMarkColour_data() {
    QTest::addColumn<bool>("selected");
    QTest::addColumn<bool>("canSelect");
    QTest::addColumn<QColor>("expected");
    // Qt Test runs this function before init(), so the colours are read while no Environment
    // exists. They match in the test as long as the same theme is current there.
    const ColorScheme& s = AppTheme::current().scheme;
    QColor faded = s.onSurfaceVariant;
    // Scales the alpha the colour already has instead of replacing it: an opaque colour ends at
    // 0.35, one at half alpha at 0.175.
    faded.setAlphaF(faded.alphaF() * 0.35f);
    QTest::newRow("selected") << true << true << s.primary;
    QTest::newRow("selectable") << false << true << s.onSurfaceVariant;
    QTest::newRow("not selectable") << false << false << faded;
}

void MessageRowsTest::selectionMarkColour() {
    QFETCH(bool, selected);
    QFETCH(bool, canSelect);
    QFETCH(QColor, expected);
    Harness h;
    ChatMessageItem item = itemOf(message(QStringLiteral("61"), false, QStringLiteral("hi")));
    item.selectionMode = true;
    item.isSelected = selected;
    item.canSelect = canSelect;
    h.view->setItems({item});
    const MessageRowLayout* layout = h.view->rowLayout(QStringLiteral("61"));
    QCOMPARE(layout->markColor(), expected);
    QCOMPARE(layout->selectionMarkRect().width(), 22);
    // The probe pixel on the mark's ring (or fill) carries its colour.
    const QImage image = h.paintRow(QStringLiteral("61"));
    const QRect mark = layout->selectionMarkRect();
    bool drawn = false;
    // Looks at the six leftmost pixels of the mark's middle row, where its outline crosses. One
    // pixel that differs from the surface is enough; the exact colour was compared through
    // markColor above.
    for (int x = mark.left(); x < mark.left() + 6; ++x) {
        drawn = drawn || image.pixelColor(x, mark.center().y()) != AppTheme::current().scheme.surface;
    }
    QVERIFY2(drawn, "the mark is drawn");
}

void MessageRowsTest::formatTime_data() {
    QTest::addColumn<QString>("language");
    QTest::addColumn<QDateTime>("at");
    QTest::addColumn<QString>("expected");
    // The expected weekday and date are fixed text, so they hold just for the day now() returns:
    // March 18, a Wednesday. Moving that day means rewriting the rows below.
    const QDate today = now().date();
    QTest::newRow("today") << "en" << QDateTime(today, QTime(9, 3)) << QStringLiteral("09:03");
    // The calendar day decides, not the hours passed: the last minute of yesterday counts as
    // yesterday, and so does its first in the Chinese row below, though that is a full day or more
    // ago.
    QTest::newRow("yesterday") << "en" << QDateTime(today.addDays(-1), QTime(23, 59))
                               << QStringLiteral("Yesterday 23:59");
    // Six days back is the oldest case with a weekday name. March 18 less 6 is March 12, a
    // Thursday; one day more and the weekday would repeat today's, so the date is shown.
    QTest::newRow("six days") << "en" << QDateTime(today.addDays(-6), QTime(8, 0))
                              << QStringLiteral("Thu 08:00");
    QTest::newRow("seven days") << "en" << QDateTime(today.addDays(-7), QTime(8, 0))
                                << QStringLiteral("Mar 11 08:00");
    QTest::newRow("seven days, Chinese")
        << "zh" << QDateTime(today.addDays(-7), QTime(8, 0)) << QStringLiteral("3月11日 08:00");
    QTest::newRow("yesterday, Chinese")
        << "zh" << QDateTime(today.addDays(-1), QTime(0, 0)) << QStringLiteral("昨天 00:00");
}

void MessageRowsTest::formatTime() {
    QFETCH(QString, language);
    QFETCH(QDateTime, at);
    QFETCH(QString, expected);
    // The time now is passed in from Clock, while the rows were built from now(). The two must
    // agree on the day or the results shift.
    QCOMPARE(
        MessageBubble::formatTime(at, Clock::instance().nowMs(), AppLocalizations::forLanguage(language)),
        expected);
}

// A missing state looks like "sent": one tick, 14 wide. Delivered and read are both 19 wide and
// differ by colour alone, which is why the test has to look at pixels.
void MessageRowsTest::ticks_data() {
    QTest::addColumn<int>("ack"); // 0: no state
    QTest::addColumn<int>("width");
    QTest::addColumn<bool>("green");
    QTest::newRow("absent") << 0 << 14 << false;
    QTest::newRow("sent") << int(MessageAckStatus::sent) << 14 << false;
    QTest::newRow("delivered") << int(MessageAckStatus::delivered) << 19 << false;
    QTest::newRow("read") << int(MessageAckStatus::read) << 19 << true;
}

void MessageRowsTest::ticks() {
    QFETCH(int, ack);
    QFETCH(int, width);
    QFETCH(bool, green);
    Harness h;
    ChatMessageItem item = itemOf(message(QStringLiteral("71"), true, QStringLiteral("hi")));
    // Zero leaves ackStatus a null pointer, which is how an item without any delivery state
    // reaches the row.
    if (ack) {
        item.ackStatus = ObservableValue<MessageAckStatus>::create(MessageAckStatus::Value(ack));
    }
    h.view->setItems({item});
    const MessageRowLayout* layout = h.view->rowLayout(QStringLiteral("71"));
    QCOMPARE(layout->ticksRect().width(), width);
    const QImage image = h.paintRow(QStringLiteral("71"));
    bool sawGreen = false;
    bool sawInk = false;
    const QColor surface = AppTheme::current().scheme.surface;
    // right() and bottom() of a QRect are the last pixels inside it, hence the <=. Image pixels
    // are addressed with layout coordinates, which works while the painted row has one pixel per
    // layout unit.
    for (int y = layout->ticksRect().top(); y <= layout->ticksRect().bottom(); ++y) {
        for (int x = layout->ticksRect().left(); x <= layout->ticksRect().right(); ++x) {
            const QColor c = image.pixelColor(x, y);
            if (c != surface) {
                sawInk = true;
            }
            // Hue is scaled to degrees and must lie between 132 and 148. The saturation bound
            // drops greys and pale blended edges, and one strong pixel is enough.
            if (c.hslSaturationF() > 0.45 && qAbs(c.hslHueF() * 360 - 140) < 8) {
                sawGreen = true;
            }
        }
    }
    QVERIFY(sawInk);
    QCOMPARE(sawGreen, green);
    // Others' messages have no ticks.
    h.view->setItems({itemOf(message(QStringLiteral("72"), false, QStringLiteral("hi")))});
    QVERIFY(h.view->rowLayout(QStringLiteral("72"))->ticksRect().isNull());
}

void MessageRowsTest::nameLine() {
    // Declared before the store and the Harness, so it is destroyed after both. The Harness keeps
    // a pointer to the store and therefore comes later still.
    ChatStoreEnvironment env;
    FakeChatServices fake;
    ChatStore store(fake.services());
    PlayerinfoModel friend7;
    friend7.id = 7;
    friend7.account = QStringLiteral("lin_acc");
    friend7.nickName = QStringLiteral("Lin Nick");
    friend7.contactNickName = QStringLiteral("Boss");
    // The answer has to be in place before loadInitial asks for the friends page. runTask then
    // waits for the load, so the names can be resolved right after it.
    fake.friendsPages.always(okResponse(FakeChatServices::pageJson({friend7}, false)));
    runTask(store.friendsPagedController().loadInitial());

    ChatMessage direct = message(QStringLiteral("81"), false, QStringLiteral("hi"));
    // A name that must lose: in a direct chat the friend's contactNickName comes before the name
    // sent with the message, and before nickName and account.
    direct.senderName = QStringLiteral("Someone else");
    QCOMPARE(MessageBubble::resolveSenderName(direct, false, &store), QStringLiteral("Boss"));

    ChatMessage group = message(QStringLiteral("82"), false, QStringLiteral("hi"));
    // Not the id of the loaded friend, so the store has no entry to offer and the group name from
    // the message is used, trimmed.
    group.senderId = 99;
    group.senderName = QStringLiteral("  Group Nick  ");
    QCOMPARE(MessageBubble::resolveSenderName(group, true, &store), QStringLiteral("Group Nick"));

    ChatMessage own = message(QStringLiteral("83"), true, QStringLiteral("hi"));
    QCOMPARE(MessageBubble::resolveSenderName(own, false, &store), QString());

    // The list shows the name and follows a changed remark.
    Harness h(MessageViewContext{&store, nullptr});
    ChatMessageItem item = itemOf(direct);
    h.view->setItems({item, itemOf(own)});
    QCOMPARE(h.view->rowLayout(QStringLiteral("81"))->nameText(), QStringLiteral("Boss"));
    QCOMPARE(h.view->rowLayout(QStringLiteral("83"))->nameText(), QString());
    QVERIFY(!h.view->rowLayout(QStringLiteral("83"))->hasAvatar());
    // No setItems follows: the row has to pick up the new remark from the store by itself.
    store.setContactRemark(7, QStringLiteral("Chief"));
    QCOMPARE(h.view->rowLayout(QStringLiteral("81"))->nameText(), QStringLiteral("Chief"));
}

void MessageRowsTest::menuActions_data() {
    // The column holds a function that makes the bubble, not the bubble. It runs inside the test,
    // after init(), so the message is created while the Environment exists.
    QTest::addColumn<std::function<MessageBubble()>>("make");
    QTest::addColumn<QStringList>("labels");
    QTest::addColumn<QStringList>("disabled");
    auto bubbleOf = [](const QString& id, bool isMe, MessageType type) {
        MessageBubble b;
        b.message = message(id, isMe, QStringLiteral("x"), QDateTime(), type);
        return b;
    };
    // The factories run after this function has returned, so [=] has to copy bubbleOf; a reference
    // to it would dangle.
    QTest::newRow("text: no Save As") << std::function<MessageBubble()>([=] {
        return bubbleOf(QStringLiteral("1"), false, MessageType::text);
    }) << QStringList{"Copy"} << QStringList{};
    // Save As is left out for text and link cards but listed and disabled for a red packet, so the
    // labels and the disabled entries are compared separately.
    QTest::newRow("red packet: Save As disabled") << std::function<MessageBubble()>([=] {
        return bubbleOf(QStringLiteral("1"), false, MessageType::redPacket);
    }) << QStringList{"Copy", "Save As"} << QStringList{"Save As"};
    QTest::newRow("link card: no Save As") << std::function<MessageBubble()>([=] {
        return bubbleOf(QStringLiteral("1"), false, MessageType::linkCard);
    }) << QStringList{"Copy"} << QStringList{};
    // The id prefix "local_" makes the difference: Recall and Delete are greyed out, while Resend
    // stays enabled.
    QTest::newRow("local: Recall and Delete disabled") << std::function<MessageBubble()>([=] {
        MessageBubble b = bubbleOf(QStringLiteral("local_9"), true, MessageType::text);
        b.onRecall = noop;
        b.onDelete = noop;
        b.onResend = noop;
        return b;
    }) << QStringList{"Copy", "Resend", "Recall", "Delete"}
                                                       << QStringList{"Recall", "Delete"};
    // After a recall, Forward and Select are gone although their callbacks are set, while Resend,
    // Recall and Delete stay in the list but disabled. Reply remains usable.
    QTest::newRow("recalled own") << std::function<MessageBubble()>([=] {
        MessageBubble b = bubbleOf(QStringLiteral("9"), true, MessageType::text);
        b.message.isRecalled = true;
        b.isGroup = true;
        b.onReply = b.onForward = b.onEnterSelection = b.onToggleMute = b.onRemoveMember = noop;
        b.onResend = b.onRecall = b.onDelete = noop;
        return b;
    }) << QStringList{"Copy", "Reply", "Resend", "Recall", "Delete"}
                                  << QStringList{"Resend", "Recall", "Delete"};
    // A muted sender turns the label into Unmute. Save As is enabled here because the file message
    // has media.
    QTest::newRow("muted sender, all actions") << std::function<MessageBubble()>([=] {
        MessageBubble b = bubbleOf(QStringLiteral("9"), false, MessageType::file);
        b.message.media = MessageMedia{QStringLiteral("/files/a.pdf")};
        b.isSenderMuted = true;
        b.onReply = b.onForward = b.onEnterSelection = b.onToggleMute = b.onRemoveMember = noop;
        b.onResend = b.onRecall = b.onDelete = noop; // Resend and Delete are for own messages only
        return b;
    }) << QStringList{"Copy", "Reply", "Forward", "Select", "Unmute", "Remove", "Save As", "Recall"}
                                               << QStringList{};
}

void MessageRowsTest::menuActions() {
    QFETCH(std::function<MessageBubble()>, make);
    QFETCH(QStringList, labels);
    QFETCH(QStringList, disabled);
    const QList<MessageMenuAction> actions = make().buildMenuActions(AppLocalizations::current());
    QCOMPARE(labelsOf(actions), labels);
    QCOMPARE(disabledOf(actions), disabled);
    for (const MessageMenuAction& a : actions) {
        // The labels are compared in English, so the current localization must be English. Recall
        // does not count as destructive.
        QCOMPARE(a.destructive, a.label == u"Remove" || a.label == u"Delete");
    }
}

void MessageRowsTest::menuLayoutAndOneMenu() {
    Harness h;
    ChatMessageItem item = itemOf(message(QStringLiteral("91"), true, QStringLiteral("seven actions")));
    // Six callbacks plus Copy, which needs none, make the seven actions counted below.
    item.onReply = item.onForward = item.onEnterSelection = item.onResend = item.onRecall = item.onDelete =
        noop;
    h.view->setItems({item});
    h.view->showActionSheet(QStringLiteral("91"));
    // The second call is deliberate: it must not stack another menu on top of the first.
    h.view->showActionSheet(QStringLiteral("91"));
    QCOMPARE(h.window.findChildren<MessageContextMenu*>().size(), 1);
    MessageContextMenu* menu = h.view->openMenu();
    QVERIFY(menu);
    QCOMPARE(menu->actions().size(), 7);
    QCOMPARE(menu->rowCount(), 2);
    // A row takes five cells: the fifth is level with the first and the sixth starts the next row,
    // so seven actions fill rows of 5 and 2.
    QCOMPARE(menu->cellRect(4).top(), menu->cellRect(0).top());
    QVERIFY(menu->cellRect(5).top() > menu->cellRect(4).bottom());
    QCOMPARE(menu->cellRect(0).width(), 60);
    // right() is the last pixel inside a cell, hence the extra 1. With cells 60 wide, the first
    // covers 0 to 59 and the second starts at 68: 68 - 59 - 1 = 8.
    QCOMPARE(menu->cellRect(1).left() - menu->cellRect(0).right() - 1, 8);
    // The panel floats 8 px above the bubble, centred on it, and follows it when the list scrolls.
    const QRect bubble = h.view->rowLayout(QStringLiteral("91"))
                             ->bubbleRect()
                             .translated(h.view->viewport()->mapTo(
                                 &h.window, QPoint(0, h.view->rowRect(QStringLiteral("91")).top())));
    // With bottom() at 99 the bubble starts at 108, leaving the 8 free pixel rows 100 to 107
    // between them.
    QCOMPARE(menu->panelRect().bottom() + 1 + 8, bubble.top());
    // One pixel of slack allows for rounding when the widths differ by an odd number. The second
    // case is a panel pushed against the right margin: in a window 400 wide, right() is 391 and 8
    // pixels remain.
    QVERIFY(qAbs(menu->panelRect().center().x() - bubble.center().x()) <= 1 ||
            menu->panelRect().right() == h.window.width() - 9);
    saveTestScreenshot(h.window.grab(), QStringLiteral("message_menu"));

    // Scrolled under the menu, the panel follows the bubble.
    QList<ChatMessageItem> many{item};
    // Ids run from 90 down to 51, so none repeats 91. The filler makes the list long enough to
    // scroll, with the menu's message still at the newest end.
    for (int i = 0; i < 40; ++i) {
        many.append(itemOf(message(QString::number(90 - i), false, QStringLiteral("filler %1").arg(i))));
    }
    h.view->setItems(many);
    // Taken after setItems and before scrolling, while the list is at its newest end. The
    // comparison below relies on that starting distance of 0.
    const int panelTop = menu->panelRect().top();
    QWheelEvent wheel(QPointF(5, 5), h.window.mapToGlobal(QPointF(5, 5)), QPoint(), QPoint(0, 120),
                      Qt::NoButton, Qt::NoModifier, Qt::NoScrollPhase, false);
    // The event goes to the menu, not to the list, so the menu has to pass the wheel on for the
    // list to move.
    QApplication::sendEvent(menu, &wheel);
    // Without this the next comparison would also hold if nothing had scrolled, as 0 equals 0.
    QVERIFY(h.view->distanceFromNewest() > 0);
    QCOMPARE(menu->panelRect().top() - panelTop, h.view->distanceFromNewest());

    // A tap beside the panel closes it.
    QTest::mouseClick(menu, Qt::LeftButton, {}, QPoint(2, 2));
    QTRY_VERIFY(!h.view->openMenu());
}

void MessageRowsTest::menuOpensByRightClickAndLongPressAndRunsTheAction() {
    Harness h;
    QStringList calls;
    ChatMessageItem item = itemOf(message(QStringLiteral("95"), false, QStringLiteral("reply to me")));
    item.onReply = [&calls](const ChatMessage& m) { calls << QStringLiteral("reply ") + m.id; };
    item.onRecall = [&calls](const ChatMessage& m) { calls << QStringLiteral("recall ") + m.id; };
    h.view->setItems({item});
    const QRect bubble = h.view->rowLayout(QStringLiteral("95"))->bubbleRect();
    h.rightClick(QStringLiteral("95"), bubble);
    QVERIFY(h.view->openMenu());
    h.view->openMenu()->dismiss();
    // QTRY_VERIFY keeps the event loop running until the menu is gone, so closing need not be
    // finished when dismiss() returns.
    QTRY_VERIFY(!h.view->openMenu());

    h.longPress(QStringLiteral("95"), bubble);
    MessageContextMenu* menu = h.view->openMenu();
    QVERIFY(menu);
    QCOMPARE(labelsOf(menu->actions()), QStringList({"Copy", "Reply", "Recall"}));
    // Cell 1 is Reply in the order just checked: Copy, Reply, Recall.
    QTest::mouseClick(menu, Qt::LeftButton, {}, menu->cellRect(1).center());
    QCOMPARE(calls, QStringList{QStringLiteral("reply 95")});
    QTRY_VERIFY(!h.view->openMenu());

    // A disabled cell ignores taps and keeps the menu.
    ChatMessageItem local = itemOf(message(QStringLiteral("local_96"), true, QStringLiteral("pending")));
    // Shares the recorder with the first item, so a recall that got through would show up as
    // "recall local_96".
    local.onRecall = item.onRecall;
    h.view->setItems({local, item});
    h.view->showActionSheet(QStringLiteral("local_96"));
    menu = h.view->openMenu();
    QVERIFY(menu);
    // This message has just Copy and Recall, so cell 1 is Recall, disabled because of the "local_"
    // id.
    QTest::mouseClick(menu, Qt::LeftButton, {}, menu->cellRect(1).center());
    QVERIFY(h.view->openMenu());
    QVERIFY(!calls.contains(QStringLiteral("recall local_96")));
}

void MessageRowsTest::avatarSheet_data() {
    QTest::addColumn<bool>("isGroup");
    QTest::addColumn<bool>("muted");
    QTest::addColumn<bool>("withActions");
    QTest::addColumn<QStringList>("entries");
    QTest::newRow("group") << true << false << true << QStringList{"Mute", "Remove"};
    QTest::newRow("group, muted sender") << true << true << true << QStringList{"Unmute", "Remove"};
    // An empty list means no sheet at all, not a sheet without buttons. In a direct chat the same
    // holds even with both callbacks set.
    QTest::newRow("group without rights") << true << false << false << QStringList{};
    QTest::newRow("direct chat") << false << false << true << QStringList{};
}

void MessageRowsTest::avatarSheet() {
    QFETCH(bool, isGroup);
    QFETCH(bool, muted);
    QFETCH(bool, withActions);
    QFETCH(QStringList, entries);
    Harness h;
    QStringList calls;
    ChatMessageItem item = itemOf(message(QStringLiteral("97"), false, QStringLiteral("hi")));
    item.isGroup = isGroup;
    item.isSenderMuted = muted;
    if (withActions) {
        item.onToggleMute = [&calls](const ChatMessage& m) { calls << QStringLiteral("mute ") + m.id; };
        item.onRemoveMember = [&calls](const ChatMessage& m) { calls << QStringLiteral("remove ") + m.id; };
    }
    h.view->setItems({item});
    h.longPress(QStringLiteral("97"), h.view->rowLayout(QStringLiteral("97"))->avatarRect());
    BottomSheet* sheet = BottomSheet::showingOver(&h.window);
    QCOMPARE(sheet != nullptr, !entries.isEmpty());
    // A long press on the avatar must not also open the message menu, whether or not a sheet
    // appeared.
    QVERIFY(!h.view->openMenu());
    if (!sheet) {
        return;
    }
    QStringList shown;
    for (QPushButton* b : sheet->actionButtons()) {
        shown << b->text();
    }
    QCOMPARE(shown, entries);
    // The search text ends after the blue value, so the check does not depend on how the alpha is
    // written.
    QVERIFY(sheet->actionButtons().last()->styleSheet().contains(
        QStringLiteral("rgba(%1,%2,%3,")
            .arg(AppTheme::current().scheme.error.red())
            .arg(AppTheme::current().scheme.error.green())
            .arg(AppTheme::current().scheme.error.blue())));
    saveTestScreenshot(h.window.grab(), QStringLiteral("avatar_sheet"));
    QTest::mouseClick(sheet->actionButtons().last(), Qt::LeftButton);
    // The callback and the closing of the sheet may both come after the click returns, so each is
    // waited for. Comparing the whole list also rules out a second call.
    QTRY_COMPARE(calls, QStringList{QStringLiteral("remove 97")});
    QTRY_VERIFY(!BottomSheet::showingOver(&h.window));
}

void MessageRowsTest::markdownOffKeepsTheMarks() {
    // Set before the Harness exists, so the row's first layout already sees the setting.
    runTask(SettingsService::instance().setValue(QStringLiteral("enableMarkdownRendering"), false));
    Harness h;
    h.view->setItems({itemOf(message(QStringLiteral("98"), false, QStringLiteral("**x**")))});
    QCOMPARE(h.view->rowLayout(QStringLiteral("98"))->bodyText(), QStringLiteral("**x**"));
}

void MessageRowsTest::bubbleCornersAndForwardedBodies() {
    // The argument says whether the message is one's own. The small 4 px corner sits at the top on
    // the side of the author, right for own messages and left for others'.
    const BubbleCorners own = ForwardMessageBubble::bubbleBorderRadius(true);
    const BubbleCorners other = ForwardMessageBubble::bubbleBorderRadius(false);
    QCOMPARE(own.topRight, 4.0);
    QCOMPARE(own.topLeft, 18.0);
    QCOMPARE(own.bottomLeft, 18.0);
    QCOMPARE(other.topLeft, 4.0);
    QCOMPARE(other.topRight, 18.0);

    MessageBubble b;
    // The marker line is dropped when real text follows it, so just "the body" is shown.
    b.message = message(QStringLiteral("1"), false, QStringLiteral("[Forwarded]\nthe body"));
    QCOMPARE(b.bubbleText(AppLocalizations::current()), QStringLiteral("the body"));
    // When the rest is the [Image] placeholder, the text is kept whole, marker included.
    b.message.text = QStringLiteral("[Forwarded]\n[Image]");
    QCOMPARE(b.bubbleText(AppLocalizations::current()), QStringLiteral("[Forwarded]\n[Image]"));
}

// The class with Q_OBJECT is defined in this source file, so its generated moc source has to be
// included after the definition, as the line below does.
PELORA_TEST_MAIN(MessageRowsTest)
#include "message_rows_test.moc"
