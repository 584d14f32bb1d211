// The chat list's widgets over a chat store with fake services: the search field, the painted room list
// and its actions, the panel's sliding search field and chips, the label dialogs and sheets.

#include "main/test_registry.h"
#include "support/fake_chat_services.h"

#include "l10n/app_localizations.h"
#include "l10n/chat_list_texts.h"
#include "support/event_pump.h"
#include "support/run_task.h"
#include "support/test_screenshot.h"
#include "utils/async/spawn_detached.h"
#include "utils/shown_text.h"
#include "widgets/bottom_sheet.h"
#include "widgets/chat_list/chat_filter_bar.h"
#include "widgets/chat_list/chat_label_sheets.h"
#include "widgets/chat_list/chat_list_panel.h"
#include "widgets/chat_list/chat_list_widget.h"
#include "widgets/chat_list/chat_room_route.h"
#include "widgets/chat_list/rename_label_dialog.h"
#include "widgets/confirm_dialog.h"
#include "widgets/local_search_bar.h"
#include "widgets/snack_bar_host.h"

#include <QCheckBox>
#include <QLineEdit>
#include <QListWidget>
#include <QPushButton>
#include <QScrollBar>
#include <QTest>
#include <QToolButton>
#include <QVBoxLayout>
#include <QWheelEvent>

namespace {

// A shown window with a snack-bar host, holding the widget under test.
struct Window {
    // Declared before host because the constructor passes its address to the SnackBarHost. The
    // window is the parent of the host and of whatever hold() adds, so all of them are destroyed
    // with it at the end of the test, before cleanup() drops the store.
    QWidget window;
    SnackBarHost* host;

    Window()
        : host(new SnackBarHost(&window)) {
        window.resize(420, 720);
        new QVBoxLayout(&window);
        window.layout()->setContentsMargins(0, 0, 0, 0);
    }
    template <typename W> W* hold(W* widget) {
        // Adding to the layout makes the window the widget's parent, so callers pass a plain new
        // and must not delete the result. The same pointer comes back with its own type, which
        // lets a test create, show and keep a widget in one line.
        window.layout()->addWidget(widget);
        widget->show();
        window.show();
        // Tests that click or check focus need a window that is really on screen. If it does not
        // appear in time, only a warning is printed, and the test's own checks decide.
        if (!QTest::qWaitForWindowExposed(&window)) {
            qWarning("window not shown");
        }
        return widget;
    }
};

// Rooms get the current time as their time. The relation matters for direct rooms: 2 is the one
// that temporaryBadge_data() expects to carry the temporary badge.
ChatRoom room(const QString& id, ChatType type, int unread = 0, bool pinned = false, int relation = 0) {
    ChatRoom r = makeRoom(id, type, QDateTime::currentDateTime(), unread, pinned);
    r.directRelationKind = relation;
    return r;
}

ApiResponse<bool> pinReply(bool success, const QString& message = {}) {
    return success ? okResponse(true) : failedResponse<bool>(message, 400);
}

// Runs the event loop until a sheet is showing over the window, for up to two seconds, and gives
// nullptr if none came. A sheet closed earlier should be deleted before the next call, so that the
// old one cannot be taken for the new.
BottomSheet* sheetOver(QWidget& window) {
    BottomSheet* sheet = nullptr;
    pumpUntil([&] { return (sheet = BottomSheet::showingOver(&window)) != nullptr; }, 2000);
    return sheet;
}

QStringList buttonTexts(const QList<QPushButton*>& buttons) {
    QStringList texts;
    for (QPushButton* b : buttons) {
        texts << b->text();
    }
    return texts;
}

} // namespace

class ChatListTest : public QObject {
    Q_OBJECT
private Q_SLOTS:
    // Qt Test runs init() and cleanup() around every test function, and for a function with a
    // _data partner around each of its rows. Every row therefore starts with a fresh store and
    // fresh fakes. The partner is found by name, so both slots have to be renamed together.
    void init();
    void cleanup();

    void searchBarTakesFocusOnlyByTap();
    void searchBarEditsAndOwnerText();
    void selectedRoomFromPath_data();
    void selectedRoomFromPath();
    void emptyStates_data();
    void emptyStates();
    void pinnedSectionAndDivider();
    void hugeNameAndPreviewPaintAtOnce();
    void longLastMessagesShowOnlyTheirStart_data();
    void longLastMessagesShowOnlyTheirStart();
    void previewsShowNoMarkupOrTypeKeys_data();
    void previewsShowNoMarkupOrTypeKeys();
    void searchReadsOnlyWhatRowsShow();
    void temporaryBadge_data();
    void temporaryBadge();
    void longPressOffersClearOnlyForDirectRooms();
    void pinChangeRunsOnceAndMovesTheRoom();
    void refusedPinShowsTheServiceMessage();
    void clearingDirectRoom_data();
    void clearingDirectRoom();
    void searchFieldSnapsAfterScroll_data();
    void searchFieldSnapsAfterScroll();
    void keywordOrTopKeepsTheSearchField();
    void chipsFollowLabelsAndSelection();
    void chipRowFollowsTheWheel_data();
    void chipRowFollowsTheWheel();
    void renameDialogTrimsAndKeepsBlanks();
    void plusAndActionsSheets();
    void labelPickerRows();
    void labelPickerBusyRowAndRefusal();
    void labelPickerShowsNamesAsTyped();
    void labelChipsTakeNoShortcutFromTheirName();
    void roomPickerAnswers();
    void screenshotOfTheList();

private:
    std::unique_ptr<ChatStoreEnvironment> m_env;
    std::unique_ptr<FakeChatServices> m_fake;
    std::unique_ptr<ChatStore> m_store;
    // These three stand in for the service calls of the list. A recorded call stays open until the
    // test answers it with answerLast(), or is answered directly once always() has set a standing
    // reply.
    FakeCall<std::pair<qint64, bool>, ApiResponse<bool>> m_groupPins;
    FakeCall<std::pair<qint64, bool>, ApiResponse<bool>> m_directPins;
    FakeCall<std::pair<qint64, qint64>, ApiResponse<qint64>> m_clears;
    QStringList m_opened;

    void loadRooms(const QList<ChatRoom>& rooms);
    void loadLabels(const QList<ChatLabel>& labels, const QList<ChatLabelItem>& items = {});
    ChatListWidget::Services services();
};

void ChatListTest::init() {
    AppLocalizations::setSystemLanguagesForTests(QStringList{QStringLiteral("en")});
    // The same user id that services() returns from currentUserId; clearingDirectRoom() expects it
    // as the second argument of the clear call.
    m_env = std::make_unique<ChatStoreEnvironment>(5);
    m_fake = std::make_unique<FakeChatServices>();
    m_store = std::make_unique<ChatStore>(m_fake->services());
    // A fresh FakeCall drops both the recorded calls and a standing reply set by always(), so
    // counts start at zero in each test.
    m_groupPins = {};
    m_directPins = {};
    m_clears = {};
    m_opened.clear();
}

void ChatListTest::cleanup() {
    // The store goes before the fake because its services come from m_fake->services(). Objects
    // waiting in deleteLater() are destroyed next, while the fake and the environment still exist.
    m_store.reset();
    QCoreApplication::sendPostedEvents(nullptr, QEvent::DeferredDelete);
    m_fake.reset();
    m_env.reset();
    AppLocalizations::setSystemLanguagesForTests(std::nullopt);
}

void ChatListTest::loadRooms(const QList<ChatRoom>& rooms) {
    // The rooms enter through the store's own refresh instead of being set directly, so the store
    // treats them as a service reply. The reply stands for later refreshes too, which then bring
    // the same rooms again.
    m_fake->rooms.always(okResponse(rooms));
    runTask(m_store->refreshChatRooms());
}

void ChatListTest::loadLabels(const QList<ChatLabel>& labels, const QList<ChatLabelItem>& items) {
    // The standing reply matters after a refused toggle: the store reloads its labels and gets
    // this snapshot again, which undoes the change it had shown early. It may also be called with
    // widgets already open, as labelPickerRows() does.
    m_fake->snapshots.always(okResponse(ChatLabelSnapshot{labels, items}));
    runTask(m_store->refreshChatLabels());
}

ChatListWidget::Services ChatListTest::services() {
    ChatListWidget::Services s;
    s.updateGroupPin = [this](qint64 id, bool pin) { return m_groupPins.record({id, pin}); };
    // The third argument is dropped here, so these tests cannot tell which user id went along with
    // a direct pin. The recorded pair is the room's number and the wanted pin state, as for
    // groups.
    s.updateDirectPin = [this](qint64 id, bool pin, qint64) { return m_directPins.record({id, pin}); };
    s.clearDirectChat = [this](qint64 friendId, qint64 playerId) {
        return m_clears.record({friendId, playerId});
    };
    s.currentUserId = [] { return qint64(5); };
    s.navigate = [this](QWidget*, const QString& location, bool replace) {
        m_opened << (replace ? QStringLiteral("go ") : QStringLiteral("push ")) + location;
    };
    return s;
}

// ---- search field

void ChatListTest::searchBarTakesFocusOnlyByTap() {
    QList<bool> focus;
    Window w;
    // A field on each side of the bar gives the focus somewhere to come from and go to. The bar's
    // three callbacks are, in order, change, submit and focus; the last one fills the list checked
    // below.
    auto* before = new QLineEdit;
    w.hold(before);
    auto* bar =
        w.hold(new LocalSearchBar(QStringLiteral("hint"), QMargins(16, 4, 16, 2),
                                  {[](const QString&) {}, nullptr, [&focus](bool f) { focus << f; }}));
    auto* after = w.hold(new QLineEdit);
    // Focus traversal passes the idle field by.
    QVERIFY(!(bar->field()->focusPolicy() & Qt::TabFocus));
    QVERIFY(bar->field()->isReadOnly());
    before->setFocus();
    // The bar reports changes of its own focus, so focus moving to a neighbour must leave the list
    // empty.
    QCOMPARE(focus, QList<bool>{});

    QTest::mouseClick(bar->field(), Qt::LeftButton);
    QVERIFY(bar->isEditing());
    QVERIFY(!bar->field()->isReadOnly());
    QCOMPARE(QApplication::focusWidget(), bar->field());
    QCOMPARE(focus, QList<bool>{true});
    // Editing must not open the field to Tab either: the focus policy stays as it was while idle,
    // and only the read-only state changes.
    QVERIFY(!(bar->field()->focusPolicy() & Qt::TabFocus));

    QTest::mouseClick(after, Qt::LeftButton);
    // Sets the focus directly as well, so that it leaves the bar whatever the click did. Leaving
    // ends the editing and makes the field read-only again, with one false reported after the one
    // true.
    after->setFocus();
    QVERIFY(!bar->isEditing());
    QVERIFY(bar->field()->isReadOnly());
    QCOMPARE(focus, (QList<bool>{true, false}));
}

void ChatListTest::searchBarEditsAndOwnerText() {
    Window w;
    QStringList changes;
    QString owner;
    // Declared before it is built because the change callback captures it by reference and calls
    // setText() on it. The callback first runs when keys are typed, and by then the pointer is
    // set.
    LocalSearchBar* bar = nullptr;
    bar = w.hold(new LocalSearchBar(QStringLiteral("hint"), {},
                                    {[&](const QString& text) {
                                         changes << text;
                                         // An owner that keeps the text trimmed, as the panel does.
                                         owner = text.trimmed();
                                         // This call comes back into the bar during its own change
                                         // report. After \" a \" is typed the owner holds \"a\";
                                         // if setText() wrote that into the field, the blank would
                                         // be lost and the next key would give \"ab\" instead of
                                         // \"a b\".
                                         bar->setText(owner);
                                     },
                                     nullptr, nullptr}));
    QTest::mouseClick(bar->field(), Qt::LeftButton);
    QTest::keyClicks(bar->field(), QStringLiteral(" a b"));
    // Every edit reaches the owner with its spaces; the blank typed between words stays in the field.
    QCOMPARE(changes, (QStringList{QStringLiteral(" "), QStringLiteral(" a"), QStringLiteral(" a "),
                                   QStringLiteral(" a b")}));
    QCOMPARE(bar->text(), QStringLiteral(" a b"));
    QVERIFY(bar->clearButton()->isVisibleTo(bar));

    // The owner's own text other than the typed one replaces it; the same text keeps the cursor.
    bar->field()->setCursorPosition(1);
    // The field holds \" a b\", which equals \"a b\" once trimmed, so nothing is written and the
    // cursor stays at 1. \"zz\" differs even when trimmed and therefore replaces the text.
    bar->setText(QStringLiteral("a b"));
    QCOMPARE(bar->field()->cursorPosition(), 1);
    bar->setText(QStringLiteral("zz"));
    QCOMPARE(bar->text(), QStringLiteral("zz"));

    // Enter without a submit handler reports the text; the close button reports "".
    changes.clear();
    QTest::keyClick(bar->field(), Qt::Key_Return);
    QCOMPARE(changes, QStringList{QStringLiteral("zz")});
    QTest::mouseClick(bar->clearButton(), Qt::LeftButton);
    QCOMPARE(changes.last(), QString());
    QVERIFY(!bar->clearButton()->isVisibleTo(bar));

    bar->setText(QStringLiteral("   "));
    // Text made of blanks alone counts as empty for the close button, although the field is not
    // empty.
    QVERIFY(!bar->clearButton()->isVisibleTo(bar));
}

// ---- room list

void ChatListTest::selectedRoomFromPath_data() {
    QTest::addColumn<QString>("location");
    QTest::addColumn<QString>("selected");
    QTest::newRow("room") << "/chat/42"
                          << "42";
    QTest::newRow("with kind") << "/chat/42?type=group"
                               << "42";
    QTest::newRow("profile") << "/chat/user/42"
                             << "";
    QTest::newRow("list") << "/chat"
                          << "";
    QTest::newRow("empty rest") << "/chat/"
                                << "";
    QTest::newRow("other section") << "/square/post/42"
                                   << "";
}

void ChatListTest::selectedRoomFromPath() {
    QFETCH(QString, location);
    QFETCH(QString, selected);
    // Turns \"no room\" into an empty string so that one column can hold both outcomes. The test
    // thus cannot tell a missing id from an empty one.
    QCOMPARE(ChatRoomRoute::selectedChatRoomIdFromPath(location).value_or(QString()), selected);
}

void ChatListTest::emptyStates_data() {
    QTest::addColumn<bool>("loading");
    QTest::addColumn<bool>("loaded");
    QTest::addColumn<bool>("filtered");
    QTest::addColumn<QString>("failure");
    QTest::addColumn<QString>("text");
    QTest::addColumn<bool>("spinner");
    // The rows fix which state wins. Loading hides everything else, including an earlier failure.
    // A filter with no match hides a failure as well. Before the first load has ended there is
    // neither text nor spinner.
    QTest::newRow("loading") << true << false << false << "" << "Loading..." << true;
    QTest::newRow("before any load") << false << false << false << "" << "" << false;
    QTest::newRow("nothing at all") << false << true << false << "" << "暂无聊天记录" << false;
    QTest::newRow("filtered") << false << true << true << "" << "No matching chats" << false;
    QTest::newRow("load refused") << false << true << false << "response too large"
                                  << "Chats could not be loaded\nresponse too large\nClick to retry" << false;
    QTest::newRow("retry running") << true << true << false << "response too large" << "Loading..." << true;
    QTest::newRow("refused, filtered") << false << true << true << "network_error" << "No matching chats"
                                       << false;
}

void ChatListTest::emptyStates() {
    QFETCH(bool, loading);
    QFETCH(bool, loaded);
    QFETCH(bool, filtered);
    QFETCH(QString, failure);
    QFETCH(QString, text);
    QFETCH(bool, spinner);
    ChatListWidget list(m_store.get(), services());
    int retries = 0;
    // The values go in by position: rooms, filtered, loading, loaded, then two optionals and a
    // flag. That is not the order of the data columns, where loading comes first, so swapping two
    // of these booleans would still compile and test the wrong state.
    ChatListWidget::Params params{{}, filtered, loading, loaded, std::nullopt, std::nullopt, false};
    params.loadFailure = failure;
    params.onRetry = [&retries] { ++retries; };
    list.setParams(std::move(params));
    QCOMPARE(list.emptyText(), text);
    QCOMPARE(list.showsSpinner(), spinner);
    QVERIFY(list.rows().isEmpty());
    // A click on a shown failure retries; nothing else does.
    list.resize(320, 400);
    list.show();
    // The list is 320 by 400, so this click lands in its middle, where there is no row that could
    // take it.
    QTest::mouseClick(list.viewport(), Qt::LeftButton, {}, QPoint(160, 200));
    // Works out from the row whether the failure is on show. QString::contains() is true for an
    // empty argument, hence the second condition. For \"refused, filtered\" the text is \"No
    // matching chats\", which does not hold \"network_error\", so no retry is expected.
    QCOMPARE(retries, text.contains(failure) && !failure.isEmpty() ? 1 : 0);
}

void ChatListTest::pinnedSectionAndDivider() {
    using K = ChatListWidget::RowKind;
    ChatListWidget list(m_store.get(), services());
    const auto kinds = [&list] {
        QList<K> kinds;
        for (const ChatListWidget::Row& row : list.rows()) {
            kinds << row.kind;
        }
        return kinds;
    };
    // With pinned rooms alone there is nothing to separate them from, so the rows end without a
    // divider.
    list.setParams({{room("1", ChatType::direct, 0, true), room("2", ChatType::group, 0, true)},
                    false,
                    false,
                    true,
                    std::nullopt,
                    std::nullopt,
                    false});
    QCOMPARE(kinds(), (QList<K>{K::pinnedHeader, K::pinnedRoom, K::pinnedRoom}));

    list.setParams({{room("1", ChatType::direct, 0, true), room("3", ChatType::direct)},
                    false,
                    false,
                    true,
                    std::nullopt,
                    std::nullopt,
                    false});
    QCOMPARE(kinds(), (QList<K>{K::pinnedHeader, K::pinnedRoom, K::divider, K::room}));
    // Folding takes away the pinned rooms but leaves their header, which is needed to open the
    // section again, and the divider above the other rooms.
    list.setPinnedSectionExpanded(false);
    QCOMPARE(kinds(), (QList<K>{K::pinnedHeader, K::divider, K::room}));

    // No pinned room: no section, 2 px above the first tile; the section comes back open.
    list.setParams({{room("3", ChatType::direct)}, false, false, true, std::nullopt, std::nullopt, false});
    QCOMPARE(kinds(), QList<K>{K::room});
    QCOMPARE(list.rows().first().top, ChatListWidget::topGap);
    QVERIFY(list.isPinnedSectionExpanded());
}

// A service that sends a name or a last message of megabytes must not stall the list's painting.
void ChatListTest::hugeNameAndPreviewPaintAtOnce() {
    ChatRoom huge = room("1", ChatType::group);
    huge.name = QString(20 * 1024 * 1024, u'n');
    huge.lastMessage = QString(20 * 1024 * 1024, u'p');
    Window w;
    auto* list = w.hold(new ChatListWidget(m_store.get(), services()));
    list->setParams({{huge}, false, false, true, std::nullopt, std::nullopt, false});
    // What the row lays out is bounded, whatever the service sent.
    QCOMPARE(ChatListWidget::shownName(huge).size(), ShownText::nameChars + 1);
    QCOMPARE(ChatListWidget::shownPreview(huge).size(), ShownText::lineChars + 1);
    // grab() renders the widget at once, so the row with the huge texts is really painted here and
    // not left to a later paint event.
    QVERIFY(!list->grab().isNull());
}

void ChatListTest::longLastMessagesShowOnlyTheirStart_data() {
    QTest::addColumn<QString>("lastMessage");
    QTest::addColumn<QString>("start");
    QTest::addColumn<bool>("cut");
    // Far longer than a row can show, so a preview that worked through the whole text would do
    // needless work for every row painted. The expected start is just a few characters, since the
    // exact cut depends on ShownText::lineChars.
    const QString tenMegabytes(10 * 1024 * 1024, u'p');
    QTest::newRow("10 MB text") << tenMegabytes << QStringLiteral("ppp") << true;
    QTest::newRow("10 MB forwarded") << QStringLiteral("[Forwarded]\n") + tenMegabytes
                                     << QStringLiteral("[Forwarded] ppp") << true;
    QTest::newRow("10 MB forwarded in Chinese")
        << QStringLiteral("  [转发]\r\n") + tenMegabytes << QStringLiteral("[转发] ppp") << true;
    QTest::newRow("short forwarded") << QStringLiteral("[Forwarded]\nsee you")
                                     << QStringLiteral("[Forwarded] see you") << false;
    QTest::newRow("10 MB of line breaks first")
        << QString(10 * 1024 * 1024, u'\n') + QStringLiteral("hidden") << QString() << true;
}

// The row, the store's own preview of a hub message and the room picker all read the start of the text only.
void ChatListTest::longLastMessagesShowOnlyTheirStart() {
    QFETCH(QString, lastMessage);
    QFETCH(QString, start);
    QFETCH(bool, cut);
    ChatRoom r = room("1", ChatType::group);
    r.lastMessage = lastMessage;
    for (const QString& preview :
         {ChatListWidget::shownPreview(r), ChatStore::messagePreview(QStringLiteral("text"), lastMessage)}) {
        // Both ways to a preview have to keep the same rules: at most lineChars characters plus
        // the ellipsis, the expected start, and an ellipsis exactly when something was left out.
        // In the row with line breaks first, the start is empty and matches anything, so the
        // ellipsis and the absence of \"hidden\" carry that case.
        QVERIFY(preview.size() <= ShownText::lineChars + 1);
        // The failure message is cut to 40 characters, so a wrong preview of megabytes does not
        // flood the test log.
        QVERIFY2(preview.startsWith(start), qPrintable(preview.left(40)));
        QCOMPARE(preview.endsWith(QChar(0x2026)), cut);
        QVERIFY(!preview.contains(QStringLiteral("hidden")));
    }
    Window w;
    auto* list = w.hold(new ChatListWidget(m_store.get(), services()));
    list->setParams({{r}, false, false, true, std::nullopt, std::nullopt, false});
    QVERIFY(!list->grab().isNull());
}

void ChatListTest::previewsShowNoMarkupOrTypeKeys_data() {
    QTest::addColumn<QString>("lastMessage");
    QTest::addColumn<QString>("shown");
    // A message the service's list names by its wire type reads as the store's placeholder.
    QTest::newRow("red packet key") << QStringLiteral("[red_packet]") << QStringLiteral("[红包]");
    // The key is replaced when it is the message; the list then shows the same words as the
    // store's own placeholder. A text that already is the placeholder passes through unchanged, as
    // a later row shows.
    QTest::newRow("picture key") << QStringLiteral("[image]") << QStringLiteral("[图片]");
    QTest::newRow("video key") << QStringLiteral("[video]") << QStringLiteral("[视频]");
    QTest::newRow("audio key") << QStringLiteral("[audio]") << QStringLiteral("[语音]");
    QTest::newRow("file key") << QStringLiteral("[file]") << QStringLiteral("[文件]");
    QTest::newRow("link card key") << QStringLiteral("[link_card]") << QStringLiteral("[链接]");
    QTest::newRow("recalled key") << QStringLiteral("[recalled]") << QStringLiteral("[消息已撤回]");
    QTest::newRow("store's placeholder") << QStringLiteral("[图片]") << QStringLiteral("[图片]");
    QTest::newRow("red packet blessing")
        << QStringLiteral("恭喜发财，大吉大利") << QStringLiteral("恭喜发财，大吉大利");
    // Markdown reads as its words.
    QTest::newRow("heading and bold")
        << QStringLiteral("# Tasting notes\n\nwater at **94 °C**, grind *fine*, ~~Monday~~")
        << QStringLiteral("Tasting notes water at 94 °C, grind fine, Monday");
    QTest::newRow("code fence") << QStringLiteral(
                                       "```sql\nSELECT bean\n  FROM tastings;\n```\nInline `code`.")
                                << QStringLiteral("SELECT bean FROM tastings; Inline code.");
    QTest::newRow("lists and tasks") << QStringLiteral("- [x] bloom\n- pour\n  1. slowly\n> quoted")
                                     << QStringLiteral("bloom pour slowly quoted");
    // A link leaves its label and a picture its alternative text; both addresses disappear from
    // the preview.
    QTest::newRow("link and picture") << QStringLiteral("see [the notes](https://x.test/n) ![beans](b.png)")
                                      << QStringLiteral("see the notes beans");
    // The rule and the line under the table's head vanish, the bars go, and the cells are joined
    // by single spaces on one line.
    QTest::newRow("rule and table") << QStringLiteral("a\n\n---\n| k | v |\n|---|---|\n| 1 | 2 |")
                                    << QStringLiteral("a k v 1 2");
    // What only looks like marks stays.
    QTest::newRow("arithmetic") << QStringLiteral("2 * 3 * 4 = 24") << QStringLiteral("2 * 3 * 4 = 24");
    // Underscores inside a word are no emphasis. Stripping them would turn my_var_name into
    // myvarname and change what the sender wrote.
    QTest::newRow("snake_case") << QStringLiteral("call my_var_name now")
                                << QStringLiteral("call my_var_name now");
    QTest::newRow("formula") << QStringLiteral("$e^{i\\pi} + 1 = 0$")
                             << QStringLiteral("$e^{i\\pi} + 1 = 0$");
    // Removing the marks would leave nothing to show, so a message made of marks alone is shown as
    // it is.
    QTest::newRow("marks only") << QStringLiteral("---") << QStringLiteral("---");
    QTest::newRow("forwarded markdown")
        << QStringLiteral("[Forwarded]\n**bold** move") << QStringLiteral("[Forwarded] bold move");
}

void ChatListTest::previewsShowNoMarkupOrTypeKeys() {
    QFETCH(QString, lastMessage);
    QFETCH(QString, shown);
    ChatRoom r = room("1", ChatType::direct);
    r.lastMessage = lastMessage;
    QCOMPARE(ChatListWidget::shownPreview(r), shown);
}

void ChatListTest::searchReadsOnlyWhatRowsShow() {
    // Four times the limit puts \"needle\" clearly past the part a row shows, both after the long
    // message here and after the long name below. Only the first room has the word within its
    // visible text.
    const QString far(ShownText::lineChars * 4, u'x');
    ChatRoom early = room("1", ChatType::group);
    early.lastMessage = QStringLiteral("needle ") + far;
    ChatRoom late = room("2", ChatType::group);
    late.lastMessage = far + QStringLiteral(" needle");
    ChatRoom named = room("3", ChatType::group);
    named.name = QString(ShownText::nameChars * 4, u'n') + QStringLiteral("needle");
    loadRooms({early, late, named});
    // The keyword is in capitals while the text is in small letters, so the match has to ignore
    // case.
    m_store->setChatListSearchKeyword(QStringLiteral("NEEDLE"));
    QStringList found;
    for (const ChatRoom& shown : m_store->displayChatRooms()) {
        found << shown.id;
    }
    // A word past what a row can show is not found: searching never lowercases megabytes.
    QCOMPARE(found, QStringList{QStringLiteral("1")});
}

void ChatListTest::temporaryBadge_data() {
    QTest::addColumn<int>("type");
    QTest::addColumn<int>("relation");
    QTest::addColumn<bool>("badge");
    QTest::newRow("temporary direct") << int(ChatType::direct) << 2 << true;
    QTest::newRow("friend") << int(ChatType::direct) << 1 << false;
    QTest::newRow("unknown code") << int(ChatType::direct) << 9 << false;
    // The relation code counts for direct rooms only: a group carrying the same 2 gets no badge.
    QTest::newRow("group") << int(ChatType::group) << 2 << false;
}

void ChatListTest::temporaryBadge() {
    QFETCH(int, type);
    QFETCH(int, relation);
    QFETCH(bool, badge);
    QCOMPARE(ChatListWidget::showsTemporaryBadge(room("4", ChatType(type), 0, false, relation)), badge);
}

void ChatListTest::longPressOffersClearOnlyForDirectRooms() {
    Window w;
    auto* list = w.hold(new ChatListWidget(m_store.get(), services()));
    const ChatRoom group = room("12", ChatType::group);
    // The task lasts as long as the sheet is open, so waiting for it here would block the test. It
    // runs on its own while sheetOver() pumps events until the sheet appears.
    spawnDetached(list, list->showLongPressSheet(group), QStringLiteral("[test]"));
    BottomSheet* sheet = sheetOver(w.window);
    QVERIFY(sheet);
    QCOMPARE(buttonTexts(sheet->actionButtons()),
             (QStringList{QStringLiteral("Pin Chat"), QStringLiteral("Add to label")}));
    sheet->finish(std::nullopt);
    // finish() closes the sheet, but the object may still wait for deletion. Running the deferred
    // deletes now makes sure the next sheetOver() finds the direct room's sheet.
    QCoreApplication::sendPostedEvents(nullptr, QEvent::DeferredDelete);

    // The same id as the group above, this time as a pinned direct room: the type adds \"Clear
    // chat\", and the pinned flag turns the first action into \"Unpin Chat\".
    ChatRoom direct = room("12", ChatType::direct, 0, true);
    spawnDetached(list, list->showLongPressSheet(direct), QStringLiteral("[test]"));
    sheet = sheetOver(w.window);
    QVERIFY(sheet);
    QCOMPARE(buttonTexts(sheet->actionButtons()),
             (QStringList{QStringLiteral("Unpin Chat"), QStringLiteral("Add to label"),
                          QStringLiteral("Clear chat")}));
    sheet->finish(std::nullopt);
}

void ChatListTest::pinChangeRunsOnceAndMovesTheRoom() {
    // A direct room and a group share the id 12, so a list that looked rooms up by id alone could
    // move or pin the wrong one. The keys \"g:12\" and \"d:12\" keep them apart.
    loadRooms({room("1", ChatType::direct), room("12", ChatType::group), room("12", ChatType::direct)});
    Window w;
    auto* list = w.hold(new ChatListWidget(m_store.get(), services()));
    list->setParams({m_store->chatRooms(), false, false, true, std::nullopt, std::nullopt, false});
    const ChatRoom group = *findRoom(m_store->chatRooms(), QStringLiteral("g:12"));

    TaskProbe<void> first(list->togglePin(group, true));
    // The first call is still open because nothing has answered m_groupPins yet. The second finds
    // the pin running for this room and ends without another request, which the count of 1 shows.
    TaskProbe<void> second(list->togglePin(group, true));
    QVERIFY(second.waitDone(1000));
    QCOMPARE(m_groupPins.count(), 1);
    // The running mark is held per room key from the request to its reply. It has to be gone after
    // the reply, or the room could not be pinned or unpinned again.
    QVERIFY(list->isPinRunning(ChatStoreRoomKey(group)));
    m_groupPins.answerLast(pinReply(true));
    QVERIFY(first.waitDone(1000));
    QVERIFY(!list->isPinRunning(ChatStoreRoomKey(group)));

    // Only the group moved up: the direct room with the same id stays where it was.
    QCOMPARE(keysOf(m_store->chatRooms()).first(), QStringLiteral("g:12"));
    QVERIFY(m_store->chatRooms().first().isPinned);
    QVERIFY(!findRoom(m_store->chatRooms(), QStringLiteral("d:12"))->isPinned);
    QCOMPARE(w.host->currentText(), QStringLiteral("Chat pinned"));
    // The clock is the test's own, so no real time passes. One millisecond before pinFeedbackMs
    // the message still shows; the last millisecond ends it, and drainEvents() lets the host carry
    // that out.
    m_env->clock->advance(ChatListWidget::pinFeedbackMs - 1);
    QVERIFY(w.host->isShowing());
    m_env->clock->advance(1);
    drainEvents();
    QVERIFY(!w.host->isShowing());
}

void ChatListTest::refusedPinShowsTheServiceMessage() {
    loadRooms({room("7", ChatType::direct), room("0x", ChatType::group)});
    Window w;
    auto* list = w.hold(new ChatListWidget(m_store.get(), services()));
    m_directPins.always(pinReply(false, QStringLiteral("not allowed")));
    runTask(list->togglePin(*findRoom(m_store->chatRooms(), QStringLiteral("d:7")), true));
    QCOMPARE(w.host->currentText(), QStringLiteral("Operation failed: not allowed"));
    // A refused pin must leave the room as it was, with the service's own words shown after the
    // fixed prefix.
    QVERIFY(!findRoom(m_store->chatRooms(), QStringLiteral("d:7"))->isPinned);

    // A group id that is no positive number asks nothing and says nothing.
    w.host->hideCurrentSnackBar();
    runTask(list->togglePin(*findRoom(m_store->chatRooms(), QStringLiteral("g:0x")), true));
    // \"0x\" cannot be turned into a group number, so the call has to stop before the request. The
    // message of the refused pin was hidden first, otherwise the check on the next line would see
    // that one.
    QCOMPARE(m_groupPins.count(), 0);
    QVERIFY(!w.host->isShowing());
}

void ChatListTest::clearingDirectRoom_data() {
    QTest::addColumn<qint64>("revision");
    QTest::addColumn<QStringList>("left");
    QTest::newRow("cleared") << qint64(5) << QStringList{QStringLiteral("g:12")};
    // Revision 0 in a successful reply does not count as a clear, so the direct room stays in the
    // list. A positive revision removes it and leaves the group with the same id alone.
    QTest::newRow("revision 0") << qint64(0) << QStringList{QStringLiteral("d:12"), QStringLiteral("g:12")};
}

void ChatListTest::clearingDirectRoom() {
    QFETCH(qint64, revision);
    QFETCH(QStringList, left);
    loadRooms({room("12", ChatType::direct), room("12", ChatType::group)});
    ChatListWidget list(m_store.get(), services());
    m_clears.always(okResponse(revision));
    runTask(list.handleDelete(*findRoom(m_store->chatRooms(), QStringLiteral("d:12"))));
    QCOMPARE(m_clears.count(), 1);
    // The friend's number comes from the room id and the player's from currentUserId. Swapped,
    // they would compile just as well, as both are qint64.
    QCOMPARE(m_clears.calls.front().args, (std::pair<qint64, qint64>(12, 5)));
    QStringList keys = keysOf(m_store->chatRooms());
    // Sorted so that the comparison depends on which rooms are left and not on their order in the
    // list.
    keys.sort();
    QCOMPARE(keys, left);
    QVERIFY(!list.isClearRunning(ChatStoreRoomKey(ChatType::direct, QStringLiteral("12"))));
}

// ---- panel

void ChatListTest::searchFieldSnapsAfterScroll_data() {
    QTest::addColumn<double>("distance");
    QTest::addColumn<double>("after");
    // The point where the field turns from opening again to shutting lies between these two
    // distances. Moving searchHideDistance or the snapping rule can break either row.
    QTest::newRow("31 px opens again") << 31.0 << 1.0;
    QTest::newRow("40 px shuts") << 40.0 << 0.0;
}

void ChatListTest::searchFieldSnapsAfterScroll() {
    QFETCH(double, distance);
    QFETCH(double, after);
    using P = ChatListPanel::ScrollPhase;
    Window w;
    auto* panel = w.hold(new ChatListPanel(m_store.get(), services()));
    const int full = panel->searchBar()->sizeHint().height();
    // The arguments are the phase, the distance just scrolled and the position reached. From the
    // top both numbers are the same, and the field closes in step with the distance, without any
    // animation yet.
    panel->handleScrollNotification(P::update, distance, distance);
    QCOMPARE(panel->searchBarValue(), 1 - distance / ChatListPanel::searchHideDistance);
    QVERIFY(panel->searchVisibleHeight() < full);
    // The end of scrolling starts the snap, since the field may not stay half open. Half of snapMs
    // later it is still moving; with another full snapMs it is one and a half times past its start
    // and has to rest at fully open or shut.
    panel->handleScrollNotification(P::end, 0, distance);
    QVERIFY(panel->isSnapping());
    m_env->clock->advance(ChatListPanel::snapMs / 2);
    QVERIFY(panel->isSnapping());
    m_env->clock->advance(ChatListPanel::snapMs);
    QVERIFY(!panel->isSnapping());
    QCOMPARE(panel->searchBarValue(), after);
    QCOMPARE(panel->searchVisibleHeight(), after > 0 ? full : 0);
}

void ChatListTest::keywordOrTopKeepsTheSearchField() {
    using P = ChatListPanel::ScrollPhase;
    Window w;
    auto* panel = w.hold(new ChatListPanel(m_store.get(), services()));
    const int full = panel->searchBar()->sizeHint().height();
    // The keyword is set on the store and not typed, so the panel has to pass it into its field.
    // With a keyword present, the same 200 px that hide the field further down leave it at full
    // height.
    m_store->setChatListSearchKeyword(QStringLiteral("ann"));
    panel->handleScrollNotification(P::update, 200, 200);
    panel->handleScrollNotification(P::end, 0, 200);
    m_env->clock->advance(ChatListPanel::snapMs);
    QCOMPARE(panel->searchVisibleHeight(), full);
    QCOMPARE(panel->searchBar()->text(), QStringLiteral("ann"));

    // Without a keyword the field goes, and back at the top it is there at once.
    m_store->setChatListSearchKeyword(QString());
    panel->handleScrollNotification(P::update, 200, 200);
    QCOMPARE(panel->searchVisibleHeight(), 0);
    // Scrolled back by 200 to position 0: at the top the field opens in the update itself, with no
    // wait for the end phase and no animation.
    panel->handleScrollNotification(P::update, -200, 0);
    QCOMPARE(panel->searchVisibleHeight(), full);
    QVERIFY(!panel->isSnapping());
}

void ChatListTest::chipsFollowLabelsAndSelection() {
    loadLabels({{1, QStringLiteral("Fav"), ChatLabelKind::favorites, 0},
                {2, QStringLiteral("Work"), ChatLabelKind::custom, 1},
                {3, QStringLiteral("Home"), ChatLabelKind::custom, 2},
                {4, QStringLiteral("Gym"), ChatLabelKind::custom, 3}});
    Window w;
    auto* panel = w.hold(new ChatListPanel(m_store.get(), services()));
    QList<ChatFilterChip*> chips = panel->filterBar()->chips();
    QStringList texts;
    for (ChatFilterChip* chip : chips) {
        texts << chip->text();
    }
    // Four fixed chips come first, then the custom labels, then \"+\". The label named \"Fav\"
    // appears as \"Favorites\", because the favourites label shows the app's own word instead of
    // its stored name.
    QCOMPARE(texts, (QStringList{"All", "Unread", "Favorites", "Groups", "Work", "Home", "Gym", "+"}));
    QVERIFY(chips[0]->isSelected());

    // Index 5 is \"Home\", the second custom label after the four fixed chips, so the selection
    // has to carry that label's id, 3, and not its place in the row.
    QTest::mouseClick(chips[5], Qt::LeftButton);
    QCOMPARE(m_store->chatListFilterSelection(), (ChatListFilterSelection{ChatListFilterKind::label, 3}));
    drainEvents();
    // Taken again after the events have run, because the bar may have built new chips for the new
    // selection and the old pointers must not be used then.
    chips = panel->filterBar()->chips();
    QVERIFY(chips[5]->isSelected());
    QVERIFY(!chips[0]->isSelected());
    QVERIFY(!chips[7]->isSelected());
}

void ChatListTest::chipRowFollowsTheWheel_data() {
    QTest::addColumn<QPoint>("angle");
    QTest::addColumn<QPoint>("pixels");
    QTest::addColumn<int>("start"); // where the row starts: 0 at its left end, 1 at its right end
    QTest::addColumn<int>("moves"); // +1 to the right, -1 to the left, 0 not at all
    // A negative vertical angle is the wheel turned down, which moves the row to the right. At an
    // end with nothing further that way the row must stay put. A touchpad sends pixels along with
    // the angle.
    QTest::newRow("wheel down at the left end") << QPoint(0, -120) << QPoint() << 0 << 1;
    QTest::newRow("wheel up at the right end") << QPoint(0, 120) << QPoint() << 1 << -1;
    QTest::newRow("wheel up at the left end") << QPoint(0, 120) << QPoint() << 0 << 0;
    QTest::newRow("touchpad down") << QPoint(0, -40) << QPoint(0, -25) << 0 << 1;
}

// A mouse with only a vertical wheel reaches the chips past the window's edge.
void ChatListTest::chipRowFollowsTheWheel() {
    QFETCH(QPoint, angle);
    QFETCH(QPoint, pixels);
    QFETCH(int, start);
    QFETCH(int, moves);
    loadLabels({{2, QStringLiteral("Work"), ChatLabelKind::custom, 1},
                {3, QStringLiteral("Home"), ChatLabelKind::custom, 2},
                {4, QStringLiteral("Gym"), ChatLabelKind::custom, 3},
                {5, QStringLiteral("Family and old friends"), ChatLabelKind::custom, 4}});
    Window w;
    w.window.resize(300, 600);
    auto* panel = w.hold(new ChatListPanel(m_store.get(), services()));
    ChatFilterBar* bar = panel->filterBar();
    drainEvents();
    QScrollBar* sideways = bar->horizontalScrollBar();
    // The window is narrow enough for the chips to overflow. Were there nothing to scroll, the row
    // that expects no movement would pass without testing anything.
    QVERIFY(sideways->maximum() > 0);
    sideways->setValue(start ? sideways->maximum() : 0);
    const int before = sideways->value();
    // Over a chip, as the pointer mostly is: a chip takes no wheel, so it reaches the row's viewport.
    ChatFilterChip* chip = bar->chips()[1];
    const QPoint at = chip->mapTo(bar->viewport(), chip->rect().center());
    // QWheelEvent takes the pixel distance before the angle, the other way round from the data
    // columns. Both are QPoint, so a swap would go unnoticed by the compiler.
    QWheelEvent wheel(at, bar->viewport()->mapToGlobal(at), pixels, angle, Qt::NoButton, Qt::NoModifier,
                      Qt::NoScrollPhase, false);
    QCoreApplication::sendEvent(bar->viewport(), &wheel);
    const int after = sideways->value();
    // Reduces the movement to its direction, so the test holds whatever step the bar scrolls by.
    QCOMPARE(after > before ? 1 : after < before ? -1 : 0, moves);
}

void ChatListTest::renameDialogTrimsAndKeepsBlanks() {
    Window w;
    w.hold(new QWidget);
    // The dialog is up as soon as ask() has been called, so it can be looked up without pumping.
    // The probe holds the unfinished task until the dialog is confirmed.
    TaskProbe<std::optional<QString>> asking(RenameLabelDialog::ask(&w.window, QStringLiteral("Work")));
    RenameLabelDialog* dialog = RenameLabelDialog::showingOver(&w.window);
    QVERIFY(dialog);
    QCOMPARE(dialog->field()->text(), QStringLiteral("Work"));
    QVERIFY(pumpUntil([dialog] { return dialog->field()->hasFocus(); }, 2000));

    dialog->field()->clear();
    QTest::keyClicks(dialog->field(), QString(40, u'x'));
    // Forty typed characters stop at the dialog's own limit.
    QCOMPARE(dialog->field()->text().size(), RenameLabelDialog::maxLength);

    dialog->field()->setText(QStringLiteral("   "));
    QTest::mouseClick(dialog->confirmButton(), Qt::LeftButton);
    // A name of blanks alone is not accepted: the dialog stays open and the task stays unfinished,
    // so the next confirm answers the same question.
    QVERIFY(!dialog->isFinished());

    dialog->field()->setText(QStringLiteral("  Team  "));
    QTest::mouseClick(dialog->confirmButton(), Qt::LeftButton);
    QVERIFY(asking.waitDone(2000));
    QCOMPARE(asking.value(), std::optional<QString>(QStringLiteral("Team")));

    TaskProbe<std::optional<QString>> cancelled(RenameLabelDialog::ask(&w.window, QStringLiteral("Work")));
    QTest::mouseClick(RenameLabelDialog::showingOver(&w.window)->cancelButton(), Qt::LeftButton);
    QVERIFY(cancelled.waitDone(2000));
    // Cancelling gives nullopt, which a caller can tell apart from a confirmed name.
    QVERIFY(!cancelled.value());
}

// ---- sheets

void ChatListTest::plusAndActionsSheets() {
    Window w;
    w.hold(new QWidget);
    int created = 0;
    int managed = 0;
    // A coroutine lambda reads its captures from the closure object, not from its own frame, so
    // the action has to outlive its run. These count and finish without waiting for anything.
    SheetAction create = [&created]() -> QCoro::Task<> {
        ++created;
        co_return;
    };
    SheetAction manage = [&managed]() -> QCoro::Task<> {
        ++managed;
        co_return;
    };
    // The false leaves \"Manage labels\" disabled. The click on that row must neither run its
    // action nor close the sheet, so the same sheet can still take the click on the first row.
    TaskProbe<void> plus(showChatLabelPlusSheet(&w.window, false, create, manage));
    BottomSheet* sheet = sheetOver(w.window);
    QVERIFY(sheet);
    QList<QPushButton*> rows = sheet->actionButtons();
    QCOMPARE(buttonTexts(rows), (QStringList{"New label", "Manage labels"}));
    QVERIFY(!rows[1]->isEnabled());
    QTest::mouseClick(rows[1], Qt::LeftButton);
    QVERIFY(!sheet->isFinished());
    QTest::mouseClick(rows[0], Qt::LeftButton);
    QVERIFY(plus.waitDone(2000));
    QCOMPARE(created, 1);
    QCOMPARE(managed, 0);

    int renamed = 0;
    SheetAction rename = [&renamed]() -> QCoro::Task<> {
        ++renamed;
        co_return;
    };
    // manage stands in for the delete action here, so managed staying at 0 shows that \"Rename\"
    // did not also run the other one.
    TaskProbe<void> actions(showCustomChatLabelActionsSheet(
        &w.window, {2, QStringLiteral("Work"), ChatLabelKind::custom, 1}, rename, manage));
    sheet = sheetOver(w.window);
    QVERIFY(sheet);
    QCOMPARE(buttonTexts(sheet->actionButtons()), (QStringList{"Rename", "Delete"}));
    QTest::mouseClick(sheet->actionButtons()[0], Qt::LeftButton);
    QVERIFY(actions.waitDone(2000));
    QCOMPARE(renamed, 1);
    QCOMPARE(managed, 0);
}

void ChatListTest::labelPickerRows() {
    const ChatRoom group = room("100", ChatType::group);
    // Made while the store has no labels and kept open during loadLabels(), which lets the last
    // check show that an open sheet follows the store.
    ChatLabelPickerSheet empty(m_store.get(), group);
    QVERIFY(empty.showsNoLabels());

    // The one item puts the group with id 100 into label 1, so the first row is checked and the
    // second is not. The stored name of the favourites label gives way to the app's word, as in
    // the chip row.
    loadLabels({{1, QStringLiteral("收藏"), ChatLabelKind::favorites, 0},
                {2, QStringLiteral("Work"), ChatLabelKind::custom, 1}},
               {{1, 2, 100}});
    ChatLabelPickerSheet picker(m_store.get(), group);
    QCOMPARE(picker.titles(), (QStringList{"Favorites", "Work"}));
    QVERIFY(picker.isChecked(1));
    QVERIFY(!picker.isChecked(2));
    // The empty sheet follows the store too.
    QVERIFY(!empty.showsNoLabels());
}

void ChatListTest::labelPickerBusyRowAndRefusal() {
    loadLabels({{2, QStringLiteral("Work"), ChatLabelKind::custom, 1}});
    const ChatRoom group = room("100", ChatType::group);
    Window w;
    auto* picker = w.hold(new ChatLabelPickerSheet(m_store.get(), group));
    QCheckBox* box = picker->checkBox(2);
    QVERIFY(box);
    QTest::mouseClick(box, Qt::LeftButton);
    // The toggle runs after the click, so the test waits until its request has been recorded. The
    // request then stays open, which keeps the row busy for the checks that follow.
    QVERIFY(pumpUntil([this] { return m_fake->toggles.count() == 1; }, 1000));
    QVERIFY(picker->isBusy(2));
    // The store shows the change at once.
    QVERIFY(picker->isChecked(2));
    // Looks the box up at each use, so that no check rests on a pointer from before a change in
    // the store.
    const auto shownBox = [picker] { return picker->checkBox(2); };
    QVERIFY(!shownBox()->isEnabled());
    // While the row is busy, a second change returns at once without a request, and the row keeps
    // the state of the first one.
    runTask(picker->handleChanged(2, false));
    QCOMPARE(m_fake->toggles.count(), 1);

    // Refused: the store reloads and says why; the row goes back.
    m_fake->toggles.answerLast(failedResponse<bool>(QStringLiteral("label full"), 400));
    QVERIFY(pumpUntil([picker] { return !picker->isBusy(2); }, 2000));
    // The reload brings the snapshot set by loadLabels() once more. It holds no items, so the
    // early check mark disappears.
    QVERIFY(!picker->isChecked(2));
    QVERIFY(!m_fake->toasts.empty());
    QCOMPARE(m_fake->toasts.back().text, QStringLiteral("label full"));
    QVERIFY(shownBox()->isEnabled());
}

void ChatListTest::labelPickerShowsNamesAsTyped() {
    loadLabels({{2, QStringLiteral("R&D"), ChatLabelKind::custom, 1},
                {3, QStringLiteral("Tom && Jerry <b>"), ChatLabelKind::custom, 2}});
    Window w;
    auto* picker = w.hold(new ChatLabelPickerSheet(m_store.get(), room("100", ChatType::group)));
    // A button's text drops each "&" and shows the character after it ("&&" shows one "&").
    const auto shown = [](const QCheckBox* box) {
        const QString raw = box->text();
        QString text;
        // For \"R&&D\" the loop skips the first \"&\", adds the second and yields \"R&D\". Had the
        // name been set unescaped, \"R&D\" would come out as \"RD\" and the comparison below would
        // fail.
        for (qsizetype i = 0; i < raw.size(); ++i) {
            if (raw[i] == u'&' && i + 1 < raw.size()) {
                ++i;
            }
            text += raw[i];
        }
        return text;
    };
    QCOMPARE(shown(picker->checkBox(2)), QStringLiteral("R&D"));
    // Each \"&\" has to be doubled, so the two in this name become four in the button's text. The
    // \"<b>\" stays as typed and is not read as markup.
    QCOMPARE(shown(picker->checkBox(3)), QStringLiteral("Tom && Jerry <b>"));
}

void ChatListTest::labelChipsTakeNoShortcutFromTheirName() {
    loadLabels({{2, QStringLiteral("R&D"), ChatLabelKind::custom, 1}});
    Window w;
    auto* panel = w.hold(new ChatListPanel(m_store.get(), services()));
    const QList<ChatFilterChip*> chips = panel->filterBar()->chips();
    const auto found = std::find_if(chips.begin(), chips.end(),
                                    [](const ChatFilterChip* chip) { return chip->text() == u"R&D"; });
    QVERIFY(found != chips.end());
    // Qt's buttons make a shortcut from an \"&\" in their text, which for \"R&D\" would be Alt+D.
    // The chip has to show the name as it is without claiming that key.
    QVERIFY((*found)->shortcut().isEmpty());
}

void ChatListTest::roomPickerAnswers() {
    Window w;
    w.hold(new QWidget);
    // Nothing offered: Confirm gives an empty list.
    TaskProbe<std::optional<QList<ChatRoom>>> none(showChatLabelRoomPickerSheet(&w.window, {}, {}));
    BottomSheet* sheet = sheetOver(w.window);
    QVERIFY(sheet->findChild<QWidget*>(QStringLiteral("roomPickerEmpty")));
    QTest::mouseClick(sheet->findChild<QPushButton*>(QStringLiteral("roomPickerConfirm")), Qt::LeftButton);
    QVERIFY(none.waitDone(2000));
    // An empty answer is still an answer: it means \"confirmed with no rooms\", unlike the nullopt
    // of a dismissed sheet at the end of this test.
    QVERIFY(none.value().has_value());
    QVERIFY(none.value()->isEmpty());
    QCoreApplication::sendPostedEvents(nullptr, QEvent::DeferredDelete);

    // Picks come back in the offered order; a key whose room is not offered stays out.
    const QList<ChatRoom> offered{room("9", ChatType::direct), room("100", ChatType::group),
                                  room("11", ChatType::direct)};
    // The chosen keys are the type's number and the room id, so \"1:11\" is the direct room 11,
    // checked from the start. \"1:77\" matches none of the offered rooms.
    TaskProbe<std::optional<QList<ChatRoom>>> picked(
        showChatLabelRoomPickerSheet(&w.window, {QStringLiteral("1:11"), QStringLiteral("1:77")}, offered));
    sheet = sheetOver(w.window);
    auto* list = sheet->findChild<QListWidget*>(QStringLiteral("roomPickerList"));
    QCOMPARE(list->count(), 3);
    // Sends the list's own signal for its first item, so the test does not depend on where the row
    // lies. Room 9 joins room 11, and the answer is 9 before 11, although 11 was chosen first.
    Q_EMIT list->itemClicked(list->item(0));
    QTest::mouseClick(sheet->findChild<QPushButton*>(QStringLiteral("roomPickerConfirm")), Qt::LeftButton);
    QVERIFY(picked.waitDone(2000));
    QCOMPARE(keysOf(*picked.value()), (QStringList{"d:9", "d:11"}));
    QCoreApplication::sendPostedEvents(nullptr, QEvent::DeferredDelete);

    // Dismissed: no answer at all.
    TaskProbe<std::optional<QList<ChatRoom>>> dismissed(showChatLabelRoomPickerSheet(&w.window, {}, offered));
    sheetOver(w.window)->finish(std::nullopt);
    QVERIFY(dismissed.waitDone(2000));
    QVERIFY(!dismissed.value().has_value());
}

void ChatListTest::screenshotOfTheList() {
    ChatRoom temp = room("31", ChatType::direct, 3, false, 2);
    temp.name = QStringLiteral("Henry");
    ChatRoom busy = room("7", ChatType::group, 150);
    busy.name = QStringLiteral("Weekend Runners");
    ChatRoom pinned = room("20", ChatType::group, 0, true);
    pinned.name = QStringLiteral("周末登山队");
    ChatRoom plain = room("9", ChatType::direct, 99);
    plain.name = QStringLiteral("Ben");
    plain.lastMessage = QStringLiteral("[转发]\nSee you at seven");
    loadRooms({temp, busy, pinned, plain});
    loadLabels({{2, QStringLiteral("Work"), ChatLabelKind::custom, 1}});
    Window w;
    auto* panel = w.hold(new ChatListPanel(m_store.get(), services()));
    drainEvents();
    // The six rows are the pinned header, the one pinned room, the divider and the three other
    // rooms. This count is the test's check on the content; the picture is saved without being
    // compared.
    QCOMPARE(panel->list()->rows().size(), 6);
    saveTestScreenshot(w.window.grab(), QStringLiteral("chat_list_panel"));
}

// The class with Q_OBJECT is declared in this .cpp file, so moc's output has to be included after
// it, as the next line does.
PELORA_TEST_MAIN(ChatListTest)
#include "chat_list_test.moc"
