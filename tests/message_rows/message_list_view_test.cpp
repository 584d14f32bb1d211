// The painted message list: rows stay still when older pages or new messages arrive while reading, the view
// keeps to the newest end, the loader row at the oldest end, and layouts made once per row and width.

#include "main/test_registry.h"
#include "support/message_rows_support.h"

#include "l10n/app_localizations.h"
#include "platform/preferences.h"
#include "settings/settings_service.h"
#include "support/in_memory_preferences.h"
#include "support/run_task.h"
#include "support/test_screenshot.h"
#include "utils/async/manual_clock.h"
#include "widgets/message_bubble/message_row_layout.h"

#include <QScrollBar>
#include <QSignalSpy>
#include <QTest>

#include <memory>

using namespace rows;

// Checks that the message list moves and lays out no more than a change calls for. Items go in
// newest first, so index 0 is the lowest row on screen and the scroll position is measured as a
// distance from that end. The tests use three measures: rowRect() for where a row stands,
// layoutsMade() for how many layouts were built so far, and layout pointers for whether a row kept
// its own. Each is read before the change and again after it, so the order of these steps matters.
// Items and view share their observables, which lets a test change a row through the item it
// passed in.
class MessageListViewTest : public QObject {
    Q_OBJECT
private Q_SLOTS:
    void init();
    void cleanup();
    void rowsStayStill_data();
    void rowsStayStill();
    void newestEndFollowsNewMessages();
    void loaderRowAtTheOldestEnd();
    void layoutsAreMadeOncePerWidth();
    void rowChangesKeepTheScreen_data();
    void rowChangesKeepTheScreen();
    void replacedRowTakesTheServerId();
    void oneRowChangeLaysOutOneRow_data();
    void oneRowChangeLaysOutOneRow();
    void harnessScreenshot();

private:
    // Made afresh for each data row by init() and released by cleanup().
    std::unique_ptr<Environment> m_env;
};

namespace {

// Items newest first: ids from `newestId` down.
QList<ChatMessageItem> page(int newestId, int count) {
    QList<ChatMessageItem> items;
    for (int i = 0; i < count; ++i) {
        const int id = newestId - i;
        ChatMessageItem item;
        // Every third id is an own message and every fourth has two lines. With rows of unequal
        // height, a position worked out from one fixed row height would not pass.
        item.message = message(QString::number(id), id % 3 == 0,
                               id % 4 == 0 ? QStringLiteral("line one\nline two of message %1").arg(id)
                                           : QStringLiteral("message %1").arg(id),
                               now().addSecs(-60 * (1000 - id)));
        items.append(item);
    }
    return items;
}

// Own messages newest first, ids "o<n>" from `newestId` down, each with its three observables.
QList<ChatMessageItem> ownPage(int newestId, int count) {
    QList<ChatMessageItem> items;
    for (int i = 0; i < count; ++i) {
        const int id = newestId - i;
        ChatMessageItem item;
        item.message = message(QStringLiteral("o%1").arg(id), true, QStringLiteral("own message %1").arg(id),
                               now().addSecs(-60 * (1000 - id)));
        // The observables are reached through pointers, so a value set on the test's item arrives
        // at the copy held by the view.
        item.ackStatus = ObservableValue<MessageAckStatus>::create(MessageAckStatus::sent);
        item.recalled = ObservableValue<bool>::create(false);
        item.uploadState = ObservableValue<MessageUploadState>::create(MessageUploadState{0.2, std::nullopt});
        items.append(item);
    }
    return items;
}

// Gives the view's own order, to be compared with the order a test expects.
QStringList idsOf(const MessageListView& view) {
    QStringList ids;
    for (int i = 0; i < view.count(); ++i) {
        ids.append(view.itemAt(i)->message.id);
    }
    return ids;
}

} // namespace

void MessageListViewTest::init() {
    m_env = std::make_unique<Environment>();
}

void MessageListViewTest::cleanup() {
    m_env.reset();
}

void MessageListViewTest::rowsStayStill_data() {
    QTest::addColumn<QString>("change");
    QTest::newRow("older page appended") << "older";
    QTest::newRow("new message while reading older ones") << "newer";
    QTest::newRow("loader row appears") << "loader";
}

void MessageListViewTest::rowsStayStill() {
    QFETCH(QString, change);
    Harness h;
    QList<ChatMessageItem> items = page(500, 60);
    h.view->setItems(items);
    QCOMPARE(h.view->distanceFromNewest(), 0);
    // Read back at once, which also proves that 60 rows are tall enough to scroll this far.
    h.view->setDistanceFromNewest(900);
    QCOMPARE(h.view->distanceFromNewest(), 900);
    // Index 30 of the 60 items, so rows can come in on both sides of it.
    const QString watched = QStringLiteral("470");
    const QRect before = h.view->rowRect(watched);
    QVERIFY(before.intersects(h.view->viewport()->rect()) || before.isValid());
    if (change == u"older") {
        // page(500, 60) ends at id 441, so this page goes on with 440 without a gap or a
        // duplicate.
        items.append(page(440, 40));
        h.view->setItems(items);
    } else if (change == u"newer") {
        QList<ChatMessageItem> newer = page(502, 2);
        newer.append(items);
        h.view->setItems(newer);
    } else {
        // Both are needed for a visible loader: with setHasMore() alone its row has no height, and
        // nothing could move.
        h.view->setHasMore(true);
        h.view->setLoadingMore(true);
    }
    // The rectangle is in viewport coordinates, so equality means that the row stayed on the same
    // pixels, whatever was added around it.
    QCOMPARE(h.view->rowRect(watched), before);
}

void MessageListViewTest::newestEndFollowsNewMessages() {
    Harness h;
    QList<ChatMessageItem> items = page(300, 40);
    h.view->setItems(items);
    QCOMPARE(h.view->distanceFromNewest(), 0);
    QList<ChatMessageItem> newer = page(301, 1);
    newer.append(items);
    h.view->setItems(newer);
    QCOMPARE(h.view->distanceFromNewest(), 0);
    // The newest row is the lowest one, just above the bottom padding.
    QCOMPARE(h.view->rowRect(QStringLiteral("301")).bottom() + 1 + MessageListView::edgePadding,
             h.view->viewport()->height());
}

void MessageListViewTest::loaderRowAtTheOldestEnd() {
    Harness h;
    h.view->setItems(page(200, 50));
    const int height = h.view->contentHeight();
    h.view->setHasMore(true);
    // An empty loader row takes no height.
    QCOMPARE(h.view->contentHeight(), height);
    h.view->setLoadingMore(true);
    QCOMPARE(h.view->contentHeight(), height + MessageListView::loaderHeight);
    h.view->setLoadingMore(false);
    // Made after the loader calls, so that only what the scrolling sends is counted.
    QSignalSpy near(h.view, &MessageListView::nearOldestEnd);
    // The oldest end is the top of the content, at value 0; the view stood at the newest end until
    // now.
    h.view->verticalScrollBar()->setValue(0);
    QCOMPARE(near.size(), 1);
}

void MessageListViewTest::layoutsAreMadeOncePerWidth() {
    Harness h;
    const QList<ChatMessageItem> items = page(100, 30);
    h.view->setItems(items);
    const int made = h.view->layoutsMade();
    // All 30 are made by setItems(), rows off screen included and before any painting, since the
    // content height needs them.
    QCOMPARE(made, 30);
    h.view->setItems(items);
    h.view->viewport()->repaint();
    QCOMPARE(h.view->layoutsMade(), made);
    QList<ChatMessageItem> more = items;
    more.append(page(70, 10));
    h.view->setItems(more);
    // Ids 70 to 61 follow on from 71, so ten rows are new and the thirty known ones keep their
    // layouts.
    QCOMPARE(h.view->layoutsMade(), made + 10);
    h.window.resize(700, 700);
    h.view->setGeometry(h.window.rect());
    // A new width makes each of the 40 layouts invalid: 30 + 10 + 40 = 80 in all.
    QCOMPARE(h.view->layoutsMade(), made + 10 + 40);
    // The viewport's width counts, not the view's, since a scroll bar can take part of the latter.
    QCOMPARE(h.view->rowLayout(QStringLiteral("100"))->width(), h.view->viewport()->width());
}

void MessageListViewTest::rowChangesKeepTheScreen_data() {
    QTest::addColumn<bool>("insert");
    // An index with the newest row at 0. With 60 rows, 60 means behind the oldest one, and -1
    // stands for the row being read, which is known only once the view is laid out.
    QTest::addColumn<int>("at");
    QTest::addColumn<int>("n");
    QTest::addColumn<bool>("scrolledUp");
    QTest::newRow("new message at the newest end") << true << 0 << 1 << false;
    QTest::newRow("two new messages at the newest end") << true << 0 << 2 << false;
    QTest::newRow("rows inserted among the newest at the newest end") << true << 3 << 2 << false;
    QTest::newRow("new message while reading older ones") << true << 0 << 1 << true;
    QTest::newRow("rows inserted below the read ones") << true << 10 << 3 << true;
    QTest::newRow("rows inserted above the read ones") << true << 45 << 3 << true;
    QTest::newRow("rows inserted at the oldest end") << true << 60 << 2 << true;
    QTest::newRow("newest removed at the newest end") << false << 0 << 1 << false;
    QTest::newRow("newer rows removed while reading") << false << 5 << 3 << true;
    QTest::newRow("older rows removed while reading") << false << 40 << 3 << true;
    QTest::newRow("the read rows themselves removed") << false << -1 << 2 << true;
}

void MessageListViewTest::rowChangesKeepTheScreen() {
    QFETCH(bool, insert);
    QFETCH(int, at);
    QFETCH(int, n);
    QFETCH(bool, scrolledUp);
    Harness h;
    const QList<ChatMessageItem> items = page(500, 60);
    h.view->setItems(items);
    if (scrolledUp) {
        h.view->setDistanceFromNewest(900);
    }
    const int distance = h.view->distanceFromNewest();
    int read = -1;
    for (int i = 0; i < h.view->count(); ++i) {
        // The row being read is the one across the middle of the viewport. Rows do not overlap, so
        // at most one index matches.
        if (h.view->rowRect(h.view->itemAt(i)->message.id).contains(0, h.view->viewport()->height() / 2)) {
            read = i;
        }
    }
    QVERIFY(read >= 0);
    if (at < 0) {
        at = read;
    }
    // The row watched: the one read, or the first older one that stays.
    const int watchedIndex = !insert && read >= at && read < at + n ? at + n : read;
    const QString watched = h.view->itemAt(watchedIndex)->message.id;
    const QRect before = h.view->rowRect(watched);
    // Must be read before the change; the count only grows, and the difference is what is checked.
    const int made = h.view->layoutsMade();
    QStringList expected = idsOf(*h.view);
    if (insert) {
        QList<ChatMessageItem> added;
        for (int i = 0; i < n; ++i) {
            ChatMessageItem item;
            item.message = message(QStringLiteral("new%1").arg(i), i % 2 == 0,
                                   QStringLiteral("inserted\nover two lines %1").arg(i));
            added.append(item);
            // at + i keeps the added rows in the order in which they are handed over.
            expected.insert(at + i, item.message.id);
        }
        h.view->insertRows(at, added);
    } else {
        const QStringList gone = expected.mid(at, n);
        expected.remove(at, n);
        // An id that is not in the list must be passed over without disturbing the others.
        h.view->removeRows(gone + QStringList{QStringLiteral("not shown")});
    }
    QCOMPARE(idsOf(*h.view), expected);
    for (int i = 0; i < h.view->count(); ++i) {
        // Rows behind the change have shifted, so the lookup by id is checked for each of them and
        // not just for the changed ones.
        QCOMPARE(h.view->indexOfMessage(expected[i]), i);
    }
    // Only inserted rows are laid out; the others keep theirs.
    QCOMPARE(h.view->layoutsMade(), made + (insert ? n : 0));
    if (!scrolledUp) {
        // At the newest end the view stays there, as setItems keeps it, wherever the rows came or went.
        QCOMPARE(distance, 0);
        QCOMPARE(h.view->distanceFromNewest(), 0);
        QCOMPARE(h.view->rowRect(expected.first()).bottom() + 1 + MessageListView::edgePadding,
                 h.view->viewport()->height());
    } else {
        // The distance from the newest end may well differ now; the place on screen must not.
        QCOMPARE(h.view->rowRect(watched), before);
    }
}

void MessageListViewTest::replacedRowTakesTheServerId() {
    Harness h;
    ChatMessageItem optimistic;
    optimistic.message = message(QStringLiteral("local_1"), true, QStringLiteral("holiday.mp4"));
    // Kept in a variable of its own, so that it can still send a change after its row has been
    // replaced.
    const auto oldUpload = ObservableValue<MessageUploadState>::create(MessageUploadState{0.5, std::nullopt});
    optimistic.uploadState = oldUpload;
    optimistic.ackStatus = ObservableValue<MessageAckStatus>::create(MessageAckStatus::sent);
    QList<ChatMessageItem> items{optimistic};
    items.append(page(100, 30));
    h.view->setItems(items);
    QVERIFY(h.view->rowLayout(QStringLiteral("local_1"))->uploadPanel().has_value());
    // The address identifies the layout: the same pointer later on means that this row was not
    // laid out again.
    const MessageRowLayout* neighbour = h.view->rowLayout(QStringLiteral("100"));
    const int made = h.view->layoutsMade();

    ChatMessageItem sent;
    // Same text but the server's id, and no upload state, so the upload panel has to go.
    sent.message = message(QStringLiteral("101"), true, QStringLiteral("holiday.mp4"));
    const auto ack = ObservableValue<MessageAckStatus>::create(MessageAckStatus::delivered);
    sent.ackStatus = ack;
    h.view->replaceRow(0, sent);
    // One optimistic row and 30 others: replacing must not add a row.
    QCOMPARE(h.view->count(), 31);
    QCOMPARE(h.view->indexOfMessage(QStringLiteral("local_1")), -1);
    QCOMPARE(h.view->indexOfMessage(QStringLiteral("101")), 0);
    QCOMPARE(h.view->itemAt(0)->message.id, QStringLiteral("101"));
    QCOMPARE(h.view->layoutsMade(), made + 1);
    QVERIFY(!h.view->rowLayout(QStringLiteral("101"))->uploadPanel().has_value());
    QCOMPARE(h.view->rowLayout(QStringLiteral("100")), neighbour);
    QCOMPARE(h.view->distanceFromNewest(), 0);

    // The old message's observables and id no longer reach the row; the new ones do.
    oldUpload->setValue(MessageUploadState{0.9, std::nullopt});
    optimistic.message.text = QStringLiteral("changed");
    // Its id is no longer in the list, so the call must do nothing; the count of layouts stays
    // where it was.
    h.view->updateItem(optimistic);
    QCOMPARE(h.view->layoutsMade(), made + 1);
    ack->setValue(MessageAckStatus::read);
    // One more for the new acknowledgement. Together with the check before, this shows that the
    // row now listens to the new item only.
    QCOMPARE(h.view->layoutsMade(), made + 2);
    QCOMPARE(h.view->rowLayout(QStringLiteral("100")), neighbour);
}

// Indexes count from the newest of 200 rows: 150 is "o850" and 199 the oldest, "o801". Rows off
// screen are covered because their layouts exist as well.
void MessageListViewTest::oneRowChangeLaysOutOneRow_data() {
    QTest::addColumn<QString>("change");
    QTest::addColumn<int>("index");
    QTest::newRow("acknowledged, on screen") << "ack" << 0;
    QTest::newRow("acknowledged, off screen") << "ack" << 150;
    QTest::newRow("recalled, on screen") << "recall" << 1;
    QTest::newRow("recalled, off screen") << "recall" << 120;
    QTest::newRow("upload progress") << "progress" << 2;
    QTest::newRow("upload failed") << "failed" << 90;
    QTest::newRow("item replaced by id") << "update" << 3;
    QTest::newRow("item replaced by id, off screen") << "update" << 199;
}

void MessageListViewTest::oneRowChangeLaysOutOneRow() {
    QFETCH(QString, change);
    QFETCH(int, index);
    Harness h;
    const QList<ChatMessageItem> items = ownPage(1000, 200);
    h.view->setItems(items);
    h.view->viewport()->repaint();
    QHash<QString, const MessageRowLayout*> layouts;
    for (const ChatMessageItem& item : items) {
        // Taken before the change, for rows on and off screen alike.
        layouts.insert(item.message.id, h.view->rowLayout(item.message.id));
    }
    const int made = h.view->layoutsMade();
    const ChatMessageItem& item = items[index];
    if (change == u"ack") {
        // The view answers during the call: the count is compared below without an event loop
        // having run.
        item.ackStatus->setValue(MessageAckStatus::delivered);
    } else if (change == u"recall") {
        item.recalled->setValue(true);
    } else if (change == u"progress") {
        item.uploadState->setValue(MessageUploadState{0.6, std::nullopt});
    } else if (change == u"failed") {
        item.uploadState->setValue(MessageUploadState{0.6, QStringLiteral("Upload failed")});
    } else {
        // The copy still shares its observables with the row; only the text differs, and the row
        // is found by its unchanged id.
        ChatMessageItem edited = item;
        edited.message.text = QStringLiteral("a longer text that now wraps onto a second line of the bubble, "
                                             "and perhaps a third one as well, to change the row's height");
        h.view->updateItem(edited);
    }
    // Checked before the loop below, so that a further layout made by asking for rows would not be
    // mistaken for the change's own.
    QCOMPARE(h.view->layoutsMade(), made + 1);
    // The neighbours keep the very layouts they had (the changed row's old one is freed, so its address
    // tells nothing).
    for (const ChatMessageItem& other : items) {
        if (other.message.id != item.message.id) {
            QCOMPARE(h.view->rowLayout(other.message.id), layouts.value(other.message.id));
        }
    }
    // Asking for 199 layouts must not have made any.
    QCOMPARE(h.view->layoutsMade(), made + 1);
    if (change == u"recall") {
        QVERIFY(h.view->rowLayout(item.message.id)->showsRecallNotice());
    } else if (change == u"progress") {
        // The state holds a fraction and the panel a percentage: 0.6 is shown as 60.
        QCOMPARE(h.view->rowLayout(item.message.id)->uploadPanel()->percent, 60);
    }
    // The view still reads from the newest end.
    QCOMPARE(h.view->distanceFromNewest(), 0);
    QCOMPARE(h.view->rowRect(QStringLiteral("o1000")).bottom() + 1 + MessageListView::edgePadding,
             h.view->viewport()->height());
}

void MessageListViewTest::harnessScreenshot() {
    Harness h(MessageViewContext{}, QSize(820, 760));
    // Newest first, so the first item added is the lowest in the picture.
    QList<ChatMessageItem> items;
    ChatMessageItem read;
    read.message = message(QStringLiteral("12"), true, QStringLiteral("Read by the other side"));
    read.ackStatus = ObservableValue<MessageAckStatus>::create(MessageAckStatus::read);
    items.append(read);
    ChatMessageItem uploading;
    uploading.message = message(QStringLiteral("local_u1"), true, QStringLiteral("holiday.mp4"));
    uploading.uploadState =
        ObservableValue<MessageUploadState>::create(MessageUploadState{0.37, std::nullopt});
    uploading.ackStatus = ObservableValue<MessageAckStatus>::create(MessageAckStatus::sent);
    items.append(uploading);
    ChatMessageItem failed;
    failed.message = message(QStringLiteral("local_u2"), true, QStringLiteral("report.pdf"));
    failed.uploadState =
        ObservableValue<MessageUploadState>::create(MessageUploadState{0, QStringLiteral("Upload failed")});
    // An empty handler is enough here, as nothing in this test presses the button.
    failed.onResend = [](const ChatMessage&) {};
    items.append(failed);
    ChatMessageItem recalled;
    recalled.message = message(QStringLiteral("11"), false, QString());
    recalled.recalled = ObservableValue<bool>::create(true);
    items.append(recalled);
    ChatMessageItem delivered;
    delivered.message =
        message(QStringLiteral("10"), true,
                QStringLiteral("A longer message that wraps over more than one line so the bubble "
                               "shows its corners and width limit clearly."));
    delivered.ackStatus = ObservableValue<MessageAckStatus>::create(MessageAckStatus::delivered);
    items.append(delivered);
    ChatMessageItem other;
    other.message = message(QStringLiteral("9"), false, QStringLiteral("Hello from Lin\nsecond line"));
    // Makes the row show its sender; the name "Lin" checked below comes from message(), since none
    // is set here.
    other.isGroup = true;
    items.append(other);
    h.view->setItems(items);
    h.view->viewport()->repaint();
    // The result is not checked: the picture is for looking at, and the test passes or fails by
    // the group row below.
    const QString written = saveTestScreenshot(h.window.grab(), QStringLiteral("message_list"));
    Q_UNUSED(written);
    QVERIFY(h.view->rowLayout(QStringLiteral("9"))->hasAvatar());
    QCOMPARE(h.view->rowLayout(QStringLiteral("9"))->nameText(), QStringLiteral("Lin"));
}

PELORA_TEST_MAIN(MessageListViewTest)
#include "message_list_view_test.moc"
