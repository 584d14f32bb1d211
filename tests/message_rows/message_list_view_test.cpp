// The painted message list: rows stay still when older pages or new messages arrive while reading, the view
// keeps to the newest end, the loader row at the oldest end, and layouts made once per row and width.

#include "message_rows_support.h"

#include "l10n/app_localizations.h"
#include "platform/preferences.h"
#include "state/settings_service.h"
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
    void harnessScreenshot();

private:
    std::unique_ptr<Environment> m_env;
};

namespace {

// Items newest first: ids from `newestId` down.
QList<ChatMessageItem> page(int newestId, int count) {
    QList<ChatMessageItem> items;
    for (int i = 0; i < count; ++i) {
        const int id = newestId - i;
        ChatMessageItem item;
        item.message = message(QString::number(id), id % 3 == 0,
                               id % 4 == 0 ? QStringLiteral("line one\nline two of message %1").arg(id)
                                           : QStringLiteral("message %1").arg(id),
                               now().addSecs(-60 * (1000 - id)));
        items.append(item);
    }
    return items;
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
    h.view->setDistanceFromNewest(900);
    QCOMPARE(h.view->distanceFromNewest(), 900);
    const QString watched = QStringLiteral("470");
    const QRect before = h.view->rowRect(watched);
    QVERIFY(before.intersects(h.view->viewport()->rect()) || before.isValid());
    if (change == u"older") {
        items.append(page(440, 40));
        h.view->setItems(items);
    } else if (change == u"newer") {
        QList<ChatMessageItem> newer = page(502, 2);
        newer.append(items);
        h.view->setItems(newer);
    } else {
        h.view->setHasMore(true);
        h.view->setLoadingMore(true);
    }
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
    QSignalSpy near(h.view, &MessageListView::nearOldestEnd);
    h.view->verticalScrollBar()->setValue(0);
    QCOMPARE(near.size(), 1);
}

void MessageListViewTest::layoutsAreMadeOncePerWidth() {
    Harness h;
    const QList<ChatMessageItem> items = page(100, 30);
    h.view->setItems(items);
    const int made = h.view->layoutsMade();
    QCOMPARE(made, 30);
    h.view->setItems(items);
    h.view->viewport()->repaint();
    QCOMPARE(h.view->layoutsMade(), made);
    QList<ChatMessageItem> more = items;
    more.append(page(70, 10));
    h.view->setItems(more);
    QCOMPARE(h.view->layoutsMade(), made + 10);
    h.window.resize(700, 700);
    h.view->setGeometry(h.window.rect());
    QCOMPARE(h.view->layoutsMade(), made + 10 + 40);
    QCOMPARE(h.view->rowLayout(QStringLiteral("100"))->width(), h.view->viewport()->width());
}

void MessageListViewTest::harnessScreenshot() {
    Harness h(MessageViewContext{}, QSize(820, 760));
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
    other.isGroup = true;
    items.append(other);
    h.view->setItems(items);
    h.view->viewport()->repaint();
    const QString written = saveTestScreenshot(h.window.grab(), QStringLiteral("message_list"));
    Q_UNUSED(written);
    QVERIFY(h.view->rowLayout(QStringLiteral("9"))->hasAvatar());
    QCOMPARE(h.view->rowLayout(QStringLiteral("9"))->nameText(), QStringLiteral("Lin"));
}

QTEST_MAIN(MessageListViewTest)
#include "message_list_view_test.moc"
