// The live paged list with a loader the test answers page by page: its empty, loading and error states, the
// footer, one request per load however often the user scrolls, a refresh that overtakes a page, and rows
// built only for what is in view.

#include "main/test_registry.h"
#include "screens/live/live_paged_list.h"
#include "support/event_pump.h"
#include "utils/async/completer.h"

#include <QLabel>
#include <QScrollBar>
#include <QTest>

namespace {

// The pages asked for, each answered when the test says.
struct PlPages {
    // Page numbers in the order of the requests, repeats included. Entry n here and entry n in
    // `pending` belong to the same request.
    QList<qint64> asked;
    QList<Completer<LivePage<int>>> pending;

    // The loader keeps a pointer to this object, so the pages must outlive the list. Every test
    // declares them first, which destroys them last.
    LivePagedList<int>::Loader loader() {
        return [this](qint64 page) -> QCoro::Task<LivePage<int>> {
            asked << page;
            Completer<LivePage<int>> answer;
            // The stored copy and the local completer share one answer: completing the stored one
            // resumes the coroutine waiting below.
            pending << answer;
            QCoro::Task<LivePage<int>> waiting = answer.future();
            co_return co_await std::move(waiting);
        };
    }

    // Answers the request at `index` with `count` items starting at `first`.
    void answer(int index, int first, int count, bool hasMore) {
        LivePage<int> page;
        page.hasMore = hasMore;
        for (int i = 0; i < count; ++i) {
            page.items.append(first + i);
        }
        pending[index].complete(page);
        // Lets the list take in the page before the caller looks at it.
        drainEvents();
    }
};

// A fixed height lets the tests work out how many rows fit the view.
constexpr int kPlRowHeight = 40;

// Returns a shown list whose first request is out but not yet answered, which is where most tests
// here begin.
std::unique_ptr<LivePagedList<int>> plList(PlPages& pages) {
    auto list = std::make_unique<LivePagedList<int>>(
        pages.loader(),
        [](QWidget* parent, const int& item, std::function<void()>) -> QWidget* {
            auto* label = new QLabel(QString::number(item), parent);
            label->setFixedHeight(kPlRowHeight);
            return label;
        },
        QStringLiteral("还没有提现记录"), QMargins(0, 8, 0, 8));
    list->resize(360, 400);
    list->show();
    drainEvents();
    return list;
}

QStringList plRowTexts(const LivePagedListBase& list) {
    QStringList texts;
    for (QWidget* row : list.builtRows()) {
        // The cast is unchecked; it holds because the row builders in these tests make nothing but
        // labels.
        texts << static_cast<QLabel*>(row)->text();
    }
    return texts;
}

void plScrollToEnd(LivePagedListBase& list) {
    // This is the end as of now. A page that arrives later moves it, so tests scroll again after
    // each answer.
    list.scrollBar()->setValue(list.scrollBar()->maximum());
    drainEvents();
}

} // namespace

// No service is involved: PlPages records each request and holds it open, so a test decides when
// pages arrive, in which order, and whether they fail.
class LivePagedListTest : public QObject {
    Q_OBJECT
private Q_SLOTS:
    void firstPageStates_data();
    void firstPageStates();
    void scrollingDuringALoadAsksOnce();
    void aFailedLaterPageKeepsTheRowsAndIsAskedAgain();
    void refreshDuringPageTwoShowsPageOneThenAsksPageTwo();
    void onlyRowsInViewExist();
    void rowsOfUnevenHeightsStayAtTheEnd();
};

void LivePagedListTest::firstPageStates_data() {
    QTest::addColumn<int>("count");
    QTest::addColumn<bool>("hasMore");
    QTest::addColumn<QString>("failure");
    QTest::addColumn<bool>("emptyArea");
    QTest::addColumn<QString>("areaText");
    QTest::addColumn<QString>("footer");
    QTest::newRow("empty, no more") << 0 << false << QString() << true << QStringLiteral("还没有提现记录")
                                    << QString();
    QTest::newRow("rows, the last page")
        << 3 << false << QString() << false << QString() << QStringLiteral("没有更多了");
    QTest::newRow("rows, more to come") << 3 << true << QString() << false << QString() << QString();
    // The "Exception: " in front of the message is not shown to the user.
    QTest::newRow("failed") << 0 << true << QStringLiteral("Exception: 加载提现记录失败") << true
                            << QStringLiteral("加载提现记录失败") << QString();
}

void LivePagedListTest::firstPageStates() {
    QFETCH(int, count);
    QFETCH(bool, hasMore);
    QFETCH(QString, failure);
    QFETCH(bool, emptyArea);
    PlPages pages;
    auto list = plList(pages);
    // Showing the list asks for page 1 by itself, and only once.
    QCOMPARE(pages.asked, QList<qint64>{1});
    // While the first page loads, only the progress indicator shows.
    QVERIFY(list->showsEmptyArea());
    QVERIFY(list->showsProgress());
    QCOMPARE(list->emptyAreaText(), QString());

    if (failure.isEmpty()) {
        pages.answer(0, 1, count, hasMore);
    } else {
        pages.pending[0].fail(std::make_exception_ptr(LiveApiError(FailureKind::rejected, failure)));
        drainEvents();
    }
    QCOMPARE(list->showsEmptyArea(), emptyArea);
    QVERIFY(!list->showsProgress());
    QTEST(list->emptyAreaText(), "areaText");
    // The footer is compared only when there are rows, since the empty area takes the place of
    // both.
    if (!list->showsEmptyArea()) {
        QCOMPARE(plRowTexts(*list).size(), count);
        QTEST(list->footerText(), "footer");
    } else {
        auto* area = list->findChild<QWidget*>(QStringLiteral("livePagedEmpty"));
        QVERIFY(area);
        QCOMPARE(area->height(), LivePagedListBase::kEmptyAreaHeight);
    }
}

void LivePagedListTest::scrollingDuringALoadAsksOnce() {
    PlPages pages;
    auto list = plList(pages);
    // 20 rows of 40 are 800 pixels in a view of 400, so the top lies more than 300 pixels from the
    // end and page 2 is not asked for yet.
    pages.answer(0, 1, 20, true);
    QCOMPARE(list->footerText(), QString());
    plScrollToEnd(*list);
    QCOMPARE(pages.asked, (QList<qint64>{1, 2}));
    QCOMPARE(list->footerText(), QStringLiteral("加载中…"));
    // More scroll notifications within 300 px of the end while page 2 loads.
    for (int step = 1; step <= 5; ++step) {
        // Moves to between 20 and 100 pixels from the end. Each value differs from the last, so
        // every step sends a notification.
        list->scrollBar()->setValue(list->scrollBar()->maximum() - step * 20);
        drainEvents();
    }
    QCOMPARE(pages.asked, (QList<qint64>{1, 2}));

    pages.answer(1, 21, 5, false);
    QCOMPARE(list->itemCount(), 25);
    QCOMPARE(list->footerText(), QStringLiteral("没有更多了"));
    // The last page said that there is no more, so reaching the end again asks for nothing.
    plScrollToEnd(*list);
    QCOMPARE(pages.asked, (QList<qint64>{1, 2}));
}

void LivePagedListTest::aFailedLaterPageKeepsTheRowsAndIsAskedAgain() {
    PlPages pages;
    auto list = plList(pages);
    pages.answer(0, 1, 20, true);
    plScrollToEnd(*list);
    pages.pending[1].fail(
        std::make_exception_ptr(LiveApiError(FailureKind::rejected, QStringLiteral("加载提现记录失败"))));
    drainEvents();
    QCOMPARE(list->itemCount(), 20);
    QVERIFY(!list->showsEmptyArea());
    // The list is neither loading nor at its last page, so the footer is empty.
    QCOMPARE(list->footerText(), QString());
    // A scroll bar reports only a changed value, so this moves 10 pixels up from the end, still
    // close enough to ask for the next page.
    list->scrollBar()->setValue(list->scrollBar()->maximum() - 10);
    drainEvents();
    // The failed load did not advance the page number, so page 2 is asked for again and not page
    // 3.
    QCOMPARE(pages.asked, (QList<qint64>{1, 2, 2}));
}

void LivePagedListTest::refreshDuringPageTwoShowsPageOneThenAsksPageTwo() {
    PlPages pages;
    auto list = plList(pages);
    pages.answer(0, 1, 20, true);
    plScrollToEnd(*list);
    QCOMPARE(pages.asked, (QList<qint64>{1, 2}));

    // Held and not awaited, because the test itself has to answer the request it makes.
    QCoro::Task<> refreshing = list->refresh();
    drainEvents();
    // Page 1 is asked for again while page 2 is still open, so entry 1 is now the old page 2 and
    // entry 2 the new page 1.
    QCOMPARE(pages.asked, (QList<qint64>{1, 2, 1}));
    pages.answer(2, 101, 20, true); // the new page 1
    pages.answer(1, 21, 20, true);  // the overtaken page 2 arrives late and is dropped
    // 20 and not 40: the late page was not added to the refreshed rows.
    QCOMPARE(list->itemCount(), 20);
    list->scrollBar()->setValue(0);
    drainEvents();
    QCOMPARE(plRowTexts(*list).first(), QStringLiteral("101"));
    plScrollToEnd(*list);
    // The refresh also restarted the page count, so page 2 comes next.
    QCOMPARE(pages.asked, (QList<qint64>{1, 2, 1, 2}));
}

void LivePagedListTest::onlyRowsInViewExist() {
    PlPages pages;
    auto list = plList(pages);
    pages.answer(0, 1, 20, true);
    plScrollToEnd(*list);
    pages.answer(1, 21, 20, true);
    plScrollToEnd(*list);
    pages.answer(2, 41, 20, false);
    QCOMPARE(list->itemCount(), 60);
    // 400 / 40 is 10 full rows, plus 2 for rows cut off at the top and the bottom.
    const int inView = 400 / kPlRowHeight + 2;
    // Checked before scrolling as well: a page that arrives must not build rows below the view.
    QVERIFY2(list->builtRows().size() <= inView, qPrintable(QString::number(list->builtRows().size())));
    plScrollToEnd(*list);
    QCOMPARE(plRowTexts(*list).last(), QStringLiteral("60"));
    QVERIFY(list->builtRows().size() <= inView);
}

// Rows unlike the first ones measured: scrolling to the end through many pages makes only the rows in view
// and shows the last row, however the new heights differ from the estimate of the rows not yet built.
void LivePagedListTest::rowsOfUnevenHeightsStayAtTheEnd() {
    PlPages pages;
    LivePagedList<int> list(
        pages.loader(),
        [](QWidget* parent, const int& item, std::function<void()>) -> QWidget* {
            auto* label = new QLabel(QString::number(item), parent);
            // The first page's rows are short, later ones taller and uneven.
            label->setFixedHeight(item <= 20 ? 30 : 50 + (item % 7) * 15);
            return label;
        },
        QStringLiteral("还没有提现记录"), QMargins(0, 8, 0, 8));
    list.resize(360, 400);
    list.show();
    drainEvents();
    pages.answer(0, 1, 20, true);
    // Based on the smallest height, 400 / 30 + 2 = 15, so it is an upper limit for the taller rows
    // too.
    const int inView = 400 / 30 + 2;
    for (int page = 1; page < 30; ++page) {
        plScrollToEnd(list);
        // Every scroll to the end brings exactly one more request.
        QCOMPARE(pages.asked.size(), page + 1);
        // rowsMade() counts every row ever made, so the difference also catches rows built and
        // thrown away on the way to the end.
        const int before = list.rowsMade();
        // Index 1 brings items 21 to 40. Index 29 brings 581 to 600 and, with 30 < 30 false, is
        // the last page.
        pages.answer(page, page * 20 + 1, 20, page + 1 < 30);
        plScrollToEnd(list);
        QVERIFY2(
            list.rowsMade() - before <= inView,
            qPrintable(QStringLiteral("page %1: %2 rows made").arg(page + 1).arg(list.rowsMade() - before)));
    }
    QCOMPARE(list.itemCount(), 600);
    QCOMPARE(list.footerText(), QStringLiteral("没有更多了"));
    QCOMPARE(plRowTexts(list).last(), QStringLiteral("600"));
    QVERIFY(list.builtRows().size() <= inView);
}

PELORA_TEST_MAIN(LivePagedListTest)
#include "live_paged_list_test.moc"
