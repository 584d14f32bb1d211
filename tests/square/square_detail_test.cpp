// The post detail against the local service: what it shows at once and what it loads, the view-count and
// freshness rules, overtaken loads, comments and replies, likes, the own-post layout, delete, and what the
// page hands back when it is left.

#include "main/test_registry.h"
#include "square_host.h"
#include "square_rig.h"

#include "l10n/app_localizations.h"
#include "screens/square/square_comment_views.h"
#include "screens/square/square_post_detail_screen.h"
#include "support/event_pump.h"
#include "support/io_barrier.h"
#include "support/test_screenshot.h"
#include "widgets/confirm_dialog.h"
#include "widgets/square/square_content_meta_row.h"

#include <QLabel>
#include <QPushButton>
#include <QScrollArea>
#include <QScrollBar>
#include <QStackedWidget>
#include <QTest>
#include <QToolButton>

using namespace squaretest;

// Runs the post detail page, pushed through the application's router, against a local service
// whose board the cases read and edit directly. A case seeds posts and comments through the Rig,
// opens the page with open(), works its widgets, then pumps events until a condition holds and
// compares the page with the board or with the service's request counts. The Rig is created before
// the Host in each case, so the page is torn down while the service still stands. Cases about age
// or late replies start the Rig at a set time and move its clock by hand.
class SquareDetailTest : public QObject {
    Q_OBJECT
private Q_SLOTS:
    void init();
    void openedWithPostShowsAtOnceAndCountsTheView();
    void freshCountedEntrySendsNothing();
    void overtakenLoadIsDropped();
    void openedByPath_data();
    void openedByPath();
    void emptyCommentList_data();
    void emptyCommentList();
    void comments();
    void replyToReplyAndPosition();
    void likes();
    void ownPost();
    void deletePost_data();
    void deletePost();
    void threadsBuiltAsTheyComeIntoView();
    void lookedAt();

private:
    static SquarePostDetailScreen* open(Host& host, qint64 postId, std::optional<SquarePost> extra,
                                        std::shared_ptr<Pushed>* pushed = nullptr);
};

namespace {

// Start of the clock, in milliseconds, for the cases that advance it themselves; the advances and
// the reply delays use the same unit.
constexpr qint64 kStartMs = 1'760'000'000'000;

// Puts a comment straight on the board and returns the id it got there. No request is made, so the
// publish-comment count stays at 0 until the page itself sends one. A parent of 0 makes a root; a
// reply passes the root's id and the user it answers.
qint64 commentId(Rig& rig, qint64 postId, qint64 author, const QString& text, qint64 parent = 0,
                 qint64 replyTo = 0) {
    localsvc::SquareBoard::Comment c;
    c.postId = postId;
    c.authorId = author;
    c.content = text;
    c.parentCommentId = parent;
    c.replyToUserId = replyTo;
    return rig.board.addComment(c).id;
}

// Gives the board's own record and not a copy, so a case can read its counters or edit it to
// change what the service sends next. Null means that the post is gone, which the delete case
// relies on. Look it up again instead of keeping the pointer across added or removed posts.
localsvc::SquareBoard::Post* boardPost(Rig& rig, qint64 id) {
    for (auto& p : rig.board.posts()) {
        if (p.id == id) {
            return &p;
        }
    }
    return nullptr;
}

// The post as the service sends it to the signed-in user.
SquarePost fetched(qint64 id) {
    // The false leaves the view uncounted: a view count of exactly 1 is expected later, after both
    // this call and the page's own first load. The call does add one to the post-detail request
    // count, so baselines are taken after it.
    const ApiResponse<std::optional<SquarePost>> r = runTask(SquareRepository().fetchPostDetail(id, false));
    // No result and an empty result both become a default SquarePost, so a broken setup shows up
    // later as a wrong id or text, not here.
    return r.result && *r.result ? **r.result : SquarePost{};
}

// Returns at once when neither flag is set, so the load or refresh must have started before this
// is called.
bool settled(SquarePostDetailScreen* screen) {
    return pumpUntil([screen] { return !screen->isLoading() && !screen->isRefreshing(); });
}

// Looks only through blocks that are already built. Null therefore means either an unknown comment
// or a thread that has not come into view yet, and callers pump until a row appears. A reload
// rebuilds the threads, so get the row again afterwards instead of keeping the old pointer.
CommentRow* rowOf(SquarePostDetailScreen* screen, qint64 commentId) {
    for (CommentThreadBlock* block : screen->builtThreads()) {
        for (CommentRow* row : block->rows()) {
            if (row->comment().id == commentId) {
                return row;
            }
        }
    }
    return nullptr;
}

// Walks up from `inner` through its parents. A widget holds itself, and a null `inner` is held by
// nothing.
bool holds(QWidget* outer, QWidget* inner) {
    for (QWidget* w = inner; w; w = w->parentWidget()) {
        if (w == outer) {
            return true;
        }
    }
    return false;
}

} // namespace

// Pushes the detail route and waits until a detail page is on top. A given post travels in the
// std::any as a shared_ptr to const SquarePost; without one the any stays empty and the page knows
// only the id in the path. The wait itself is not checked, so null comes back if no such page
// appeared. `pushed`, if given, receives the record that is filled when the page is left.
SquarePostDetailScreen* SquareDetailTest::open(Host& host, qint64 postId, std::optional<SquarePost> extra,
                                               std::shared_ptr<Pushed>* pushed) {
    std::any carried;
    if (extra) {
        carried = std::make_shared<const SquarePost>(*extra);
    }
    std::shared_ptr<Pushed> out = host.push(AppRoutes::squarePostDetail(postId), carried);
    if (pushed) {
        *pushed = out;
    }
    pumpUntil([&host] { return host.topAs<SquarePostDetailScreen>() != nullptr; });
    return host.topAs<SquarePostDetailScreen>();
}

void SquareDetailTest::init() {
    // The caches are static and outlive a case. A leftover entry for the same post id would let a
    // page open with content where a spinner is expected.
    SquareRepository::clearCaches();
    // Labels are compared as Chinese text, so the language must not depend on the machine that
    // runs the tests.
    AppLocalizations::setSystemLanguagesForTests(QStringList{QStringLiteral("zh")});
}

// The route's post shows before any reply, with the cached comments however old; the first load still asks
// for both with the view counted.
void SquareDetailTest::openedWithPostShowsAtOnceAndCountsTheView() {
    Rig rig;
    QVERIFY(rig.start());
    const qint64 id = rig.addPosts(1, kBen).first();
    commentId(rig, id, kCid, QStringLiteral("fresh"));
    SquarePost post = fetched(id);
    // This comment exists only in the cache, while the board holds "fresh". Seeing "stale" proves
    // that the page read the cache, and its disappearance proves that the load replaced the list.
    SquareComment stale;
    stale.id = 77;
    stale.postId = id;
    stale.content = QStringLiteral("stale");
    stale.author.nickName = QStringLiteral("old");
    // A temporary repository is enough, because the page's own repository reads the same shared
    // cache.
    SquareRepository().putDetailCache(id, post, {stale});

    Host host;
    // Read after fetched(), which asks for the same route, so the + 1 below is the page's request
    // alone. The comment list has not been asked for yet, which is why its count is compared with
    // a plain 1.
    const int detail = rig.count(QStringLiteral("/Square/post-detail"));
    SquarePostDetailScreen* screen = open(host, id, post);
    QVERIFY(screen);
    // At once: the full page with the cached comments.
    QCOMPARE(screen->currentPage(), screen->fullPage());
    QCOMPARE(screen->comments().size(), 1);
    QCOMPARE(screen->comments().first().content, QStringLiteral("stale"));
    QCOMPARE(screen->titleLabel()->text(), QStringLiteral("Nick ben"));
    QCOMPARE(screen->subtitleLabel()->text(), QStringLiteral("日常"));

    QVERIFY(pumpUntil([&] { return screen->viewCounted() && !screen->isLoading(); }));
    QCOMPARE(rig.count(QStringLiteral("/Square/post-detail")), detail + 1);
    QCOMPARE(rig.count(QStringLiteral("/Square/comment-list")), 1);
    QCOMPARE(boardPost(rig, id)->viewCount, 1); // the screen's first load counted it
    QCOMPARE(screen->comments().size(), 1);
    QCOMPARE(screen->comments().first().content, QStringLiteral("fresh"));
    QCOMPARE(screen->viewLine()->text(), QStringLiteral("1 次浏览"));
    QCOMPARE(screen->commentHeader()->text(), QStringLiteral("共 1 条评论"));
    // The detail cache now holds what is shown.
    QCOMPARE(SquareRepository().peekDetailCache(id)->comments.first().content, QStringLiteral("fresh"));
}

// Once the view is counted, a plain load sends nothing while the entry is at most 180 s old; a failed
// refresh stamps the entry again.
void SquareDetailTest::freshCountedEntrySendsNothing() {
    // The clock moves only when the test says so, which lets the 180 s limit be hit to the
    // millisecond.
    Rig rig(testkit::LocalServiceFixture::Options{kStartMs, true});
    QVERIFY(rig.start());
    const qint64 id = rig.addPosts(1, kBen).first();
    Host host;
    SquarePostDetailScreen* screen = open(host, id, fetched(id));
    QVERIFY(pumpUntil([&] { return screen->viewCounted() && !screen->isLoading(); }));
    const int details = rig.count(QStringLiteral("/Square/post-detail"));
    const int lists = rig.count(QStringLiteral("/Square/comment-list"));

    // The limit is inclusive. At 180'000 ms after the first load a plain load() sends nothing; one
    // more millisecond, 180'001, and it asks for both the post and the comments again.
    rig.fixture.clock().advance(180'000);
    runTask(screen->load());
    QCOMPARE(rig.count(QStringLiteral("/Square/post-detail")), details);

    rig.fixture.clock().advance(1);
    runTask(screen->load());
    QCOMPARE(rig.count(QStringLiteral("/Square/post-detail")), details + 1);
    QCOMPARE(rig.count(QStringLiteral("/Square/comment-list")), lists + 1);
    QCOMPARE(boardPost(rig, id)->viewCount, 1); // a later load does not count again

    // A refresh that fails keeps the post and still stamps the entry.
    rig.fixture.clock().advance(200'000);
    // Both routes answer 404, so neither half of the refresh can bring new data or a success that
    // would stamp the entry.
    rig.service.knobs().forceStatus(
        testkit::LocalServiceFixture::route(QStringLiteral("/Square/post-detail")), 404, 1);
    rig.service.knobs().forceStatus(
        testkit::LocalServiceFixture::route(QStringLiteral("/Square/comment-list")), 404, 1);
    runTask(screen->load(true));
    QVERIFY(screen->post());
    QCOMPARE(screen->currentPage(), screen->fullPage());
    const int afterRefresh = rig.count(QStringLiteral("/Square/post-detail"));
    // The last successful load is 200'000 ms old by now, past the 180'000 ms limit. That this load
    // sends nothing can only come from the stamp left by the failed refresh.
    runTask(screen->load());
    QCOMPARE(rig.count(QStringLiteral("/Square/post-detail")), afterRefresh);
}

// A refresh started while the first load waits wins; the first load's late replies change nothing.
void SquareDetailTest::overtakenLoadIsDropped() {
    Rig rig(testkit::LocalServiceFixture::Options{kStartMs, true});
    QVERIFY(rig.start());
    const qint64 id = rig.addPosts(1, kBen).first();
    const SquarePost post = fetched(id);
    auto& knobs = rig.service.knobs();
    const QString detailRoute = testkit::LocalServiceFixture::route(QStringLiteral("/Square/post-detail"));
    const QString listRoute = testkit::LocalServiceFixture::route(QStringLiteral("/Square/comment-list"));
    // Holds the first load's two replies for 5000 ms of the test's clock. That clock stands still
    // until the advance further down, so the refresh can start and finish while they are pending.
    knobs.setDelay(detailRoute, 5000);
    knobs.setDelay(listRoute, 5000);
    Host host;
    SquarePostDetailScreen* screen = open(host, id, post);
    // The request is counted on arrival, before its delay has passed. Waiting for it makes sure
    // that the first load took the 5000 ms delay before the delay is set to 0 for the refresh.
    QVERIFY(pumpUntil([&] { return rig.count(QStringLiteral("/Square/comment-list")) == 1; }));
    knobs.setDelay(detailRoute, 0);
    knobs.setDelay(listRoute, 0);

    // The board now differs from the post that the page was opened with, so "second" and one
    // comment show that the refresh's replies were used.
    boardPost(rig, id)->content = QStringLiteral("second");
    boardPost(rig, id)->contentHtml = QStringLiteral("<p>second</p>");
    commentId(rig, id, kCid, QStringLiteral("by the refresh"));
    screen->refreshButton()->click();
    // Checked without pumping in between: the click has to set the flag at once, or settled()
    // could return before the refresh has begun.
    QVERIFY(screen->isRefreshing());
    QVERIFY(screen->refreshButton()->isHidden());
    // This also needs isLoading() to be false although the first load's replies are still held
    // back, so the refresh must take over the loading state as well as the content.
    QVERIFY(settled(screen));
    QCOMPARE(screen->post()->content, QStringLiteral("second"));
    QCOMPARE(screen->comments().size(), 1);

    // The first load's replies, served now with newer data, are dropped.
    boardPost(rig, id)->content = QStringLiteral("third");
    // With the text changed and the comments gone, each of the two late replies has something
    // visible to spoil if it were applied.
    rig.board.comments().clear();
    // Exactly the delay set above, so both held replies fall due.
    rig.fixture.clock().advance(5000);
    QVERIFY(pumpUntil([&] { return rig.count(QStringLiteral("/Square/comment-list")) == 2; }));
    // Both late replies are in and handled once no request is left.
    QVERIFY(settleRequests());
    QCOMPARE(screen->post()->content, QStringLiteral("second"));
    QCOMPARE(screen->comments().size(), 1);
}

void SquareDetailTest::openedByPath_data() {
    QTest::addColumn<bool>("exists");
    QTest::addColumn<bool>("backDuringSpinner");
    QTest::newRow("found") << true << false;
    QTest::newRow("not found") << false << false;
    // The post exists in this row, so the empty result comes from leaving early and not from a
    // missing post.
    QTest::newRow("back from the spinner") << true << true;
}

// Without a cached entry: a spinner, then the post or "not found". Back from the full page gives the changed
// flag, from the other two nothing.
void SquareDetailTest::openedByPath() {
    QFETCH(bool, exists);
    QFETCH(bool, backDuringSpinner);
    Rig rig(testkit::LocalServiceFixture::Options{kStartMs, true});
    QVERIFY(rig.start());
    // The "not found" row adds no post at all, so 4242 names nothing on the board.
    const qint64 id = exists ? rig.addPosts(1, kBen).first() : 4242;
    const QString detailRoute = testkit::LocalServiceFixture::route(QStringLiteral("/Square/post-detail"));
    // Keeps the page on its spinner until the clock is moved, so the spinner can be checked and
    // left without a race.
    rig.service.knobs().setDelay(detailRoute, 1000);
    Host host;
    std::shared_ptr<Pushed> pushed;
    SquarePostDetailScreen* screen = open(host, id, std::nullopt, &pushed);
    QVERIFY(screen);
    QCOMPARE(screen->currentPage(), screen->spinnerPage());
    QVERIFY(screen->refreshButton()->isHidden());
    if (backDuringSpinner) {
        screen->backButton()->click();
        QVERIFY(pumpUntil([&] { return pushed->done; }));
        // An invalid QVariant is the "nothing" result. It differs from QVariant(false), which the
        // full page hands back.
        QVERIFY(!pushed->value.isValid());
        return;
    }
    // The request has to be at the service before the clock moves. A request that came later would
    // start its 1000 ms wait from the new time, and this advance would not release it.
    QVERIFY(pumpUntil([&] { return rig.count(QStringLiteral("/Square/post-detail")) == 1; }));
    drainEvents();
    rig.fixture.clock().advance(1000);
    QVERIFY(settled(screen));
    if (!exists) {
        QCOMPARE(screen->currentPage(), screen->notFoundPage());
        QCOMPARE(screen->notFoundPage()->findChild<QLabel*>()->text(), QStringLiteral("内容不存在"));
        // Escape leaves the page just as the back button does in the other rows.
        QTest::keyClick(screen, Qt::Key_Escape);
        QVERIFY(pumpUntil([&] { return pushed->done; }));
        QVERIFY(!pushed->value.isValid());
        return;
    }
    QCOMPARE(screen->currentPage(), screen->fullPage());
    QCOMPARE(screen->post()->id, id);
    screen->backButton()->click();
    QVERIFY(pumpUntil([&] { return pushed->done; }));
    // A valid false: the full page was reached and the post was not changed. Comparing the whole
    // QVariant tells it apart from the invalid value of the other two exits.
    QCOMPARE(pushed->value, QVariant(false));
}

void SquareDetailTest::emptyCommentList_data() {
    QTest::addColumn<bool>("postHasComments");
    QTest::addColumn<int>("shown");
    QTest::newRow("the post says it has comments") << true << 2;
    QTest::newRow("the post says none") << false << 0;
}

// An empty comment page while comments are shown is believed only when the post counts no comments.
void SquareDetailTest::emptyCommentList() {
    QFETCH(bool, postHasComments);
    QFETCH(int, shown);
    Rig rig;
    QVERIFY(rig.start());
    const qint64 id = rig.addPosts(1, kBen).first();
    commentId(rig, id, kCid, QStringLiteral("one"));
    commentId(rig, id, kAnn, QStringLiteral("two"));
    Host host;
    SquarePostDetailScreen* screen = open(host, id, fetched(id));
    // On a timeout the message prints both values, which tells a view that was not counted from
    // comments that did not arrive.
    QVERIFY2(pumpUntil([&] { return screen->viewCounted() && screen->comments().size() == 2; }),
             qPrintable(QStringLiteral("%1 %2").arg(screen->viewCounted()).arg(screen->comments().size())));
    // Emptying the board is what makes the post count 0 comments. In the other row the post still
    // counts 2, so the empty page contradicts it and the two shown comments stay.
    if (!postHasComments) {
        rig.board.comments().clear();
    }
    // Makes the service answer the coming list request with an empty page whatever the board
    // holds.
    rig.board.setEmptyCommentLists(1);
    // Forced, because the entry was loaded a moment ago and a plain load() would send nothing.
    runTask(screen->load(true));
    QCOMPARE(screen->comments().size(), shown);
    QCOMPARE(screen->noCommentsLabel()->isHidden(), shown > 0);
    QCOMPARE(screen->commentHeader()->text(), QStringLiteral("共 %1 条评论").arg(shown));
}

// Blanks send nothing; a comment clears the field, reloads and says so; a refusal keeps text and target.
void SquareDetailTest::comments() {
    Rig rig;
    QVERIFY(rig.start());
    const qint64 id = rig.addPosts(1, kBen).first();
    const qint64 root = commentId(rig, id, kCid, QStringLiteral("root"));
    Host host;
    SquarePostDetailScreen* screen = open(host, id, fetched(id));
    QVERIFY(pumpUntil([&] { return screen->viewCounted() && !screen->isLoading(); }));
    CommentComposerBar* bar = screen->composerBar();
    QVERIFY(bar->isVisible());
    QVERIFY(!bar->isExpanded());
    QVERIFY(bar->collapsedBox()->isVisible());

    // Blanks: nothing is sent.
    bar->activate();
    QVERIFY(bar->isExpanded());
    QVERIFY(bar->composer()->isVisible());
    screen->input()->setPlainText(QStringLiteral("   \n "));
    bar->composer()->sendButton()->click();
    // Gives a request that should not exist the chance to reach the service; without this the
    // count of 0 would prove little.
    drainEvents();
    QCOMPARE(rig.count(QStringLiteral("/Square/publish-comment")), 0);

    // A comment.
    const int lists = rig.count(QStringLiteral("/Square/comment-list"));
    // The spaces around the text must be gone when it arrives: the board is expected to hold
    // "nice".
    screen->input()->setPlainText(QStringLiteral("  nice  "));
    QTest::keyClick(screen->input(), Qt::Key_Return);
    // The second comment reaches the page's list through the reload, so a size of 2 together with
    // no load running marks the end of the whole send.
    QVERIFY(pumpUntil([&] { return screen->comments().size() == 2 && !screen->isLoading(); }));
    QCOMPARE(rig.board.comments().back().content, QStringLiteral("nice"));
    QCOMPARE(rig.board.comments().back().parentCommentId, 0);
    QCOMPARE(screen->input()->toPlainText(), QString());
    QVERIFY(screen->changed());
    // One comment sent costs exactly one more list request.
    QCOMPARE(rig.count(QStringLiteral("/Square/comment-list")), lists + 1);
    // Pumped and not compared directly, since the message may appear after the reload has ended.
    QVERIFY(pumpUntil([&] { return lastFeedback(screen) == QStringLiteral("评论成功"); }));

    // A refusal: the service's message; the text and the reply target stay. The reload rebuilds the
    // threads as they come into view.
    QVERIFY(pumpUntil([&] { return rowOf(screen, root) != nullptr; }));
    CommentRow* row = rowOf(screen, root);
    // The row's reply button sets the target and opens the bar in one step.
    row->replyButton()->click();
    QVERIFY(screen->replyTarget());
    QCOMPARE(bar->composer()->replyLabel()->text(), QStringLiteral("回复 Nick cid"));
    QVERIFY(bar->isExpanded());
    rig.board.comments().clear(); // the parent is gone
    screen->input()->setPlainText(QStringLiteral("late"));
    bar->composer()->sendButton()->click();
    QVERIFY(pumpUntil([&] {
        // This is the second publish request: the blanks sent none and "nice" was the first. The
        // count rises when the request arrives, so isSubmitting() is needed as well to know that
        // the answer has been handled.
        return rig.count(QStringLiteral("/Square/publish-comment")) == 2 && !screen->isSubmitting();
    }));
    QVERIFY(pumpUntil([&] { return lastFeedback(screen) == QStringLiteral("评论不存在"); }));
    QCOMPARE(screen->input()->toPlainText(), QStringLiteral("late"));
    QVERIFY(screen->replyTarget());
    QCOMPARE(screen->replyTarget()->parentCommentId, root);

    // Cancelling the reply: the target goes, the text keeps the bar open.
    bar->composer()->closeButton()->click();
    QVERIFY(!screen->replyTarget());
    QVERIFY(bar->composer()->replyLine()->isHidden());
    QVERIFY(bar->isExpanded());
}

// A reply to a reply hangs under the same parent and names that reply's author; a viewer without a stored
// position sends 0, 0.
void SquareDetailTest::replyToReplyAndPosition() {
    Rig rig;
    QVERIFY(rig.start());
    const qint64 id = rig.addPosts(1, kBen).first();
    const qint64 root = commentId(rig, id, kBen, QStringLiteral("root"));
    // A reply under the root, addressed to the root's author, kBen.
    const qint64 reply = commentId(rig, id, kCid, QStringLiteral("a reply"), root, kBen);
    Host host;
    SquarePostDetailScreen* screen = open(host, id, fetched(id));
    QVERIFY(pumpUntil([&] { return screen->comments().size() == 2 && rowOf(screen, reply); }));
    rowOf(screen, reply)->replyButton()->click();
    // The row clicked is itself a reply, yet the parent is the root and not that reply, so threads
    // stay two levels deep. Whom the answer is meant for is kept apart in replyToUserId, here
    // kCid.
    QCOMPARE(screen->replyTarget()->parentCommentId, root);
    QCOMPARE(screen->replyTarget()->replyToUserId, kCid);
    QCOMPARE(screen->replyTarget()->threadRootId, root);
    screen->input()->setPlainText(QStringLiteral("to cid"));
    screen->composerBar()->composer()->sendButton()->click();
    QVERIFY(pumpUntil([&] { return screen->comments().size() == 3 && !screen->isLoading(); }));
    // A reference into the board's own list. No comment is added or removed after this point, so
    // it stays valid to the end of the case.
    const auto& sent = rig.board.comments().back();
    QCOMPARE(sent.parentCommentId, root);
    QCOMPARE(sent.replyToUserId, kCid);
    QCOMPARE(sent.latitude, 0.0);
    QCOMPARE(sent.longitude, 0.0);
    // A sent reply clears the target, while a refused one keeps it, as comments() checks.
    QVERIFY(!screen->replyTarget());
    // The new reply sits in the root's thread, naming cid, once the reload has rebuilt the thread.
    QVERIFY(pumpUntil([&] { return rowOf(screen, sent.id) != nullptr; }));
    CommentRow* shown = rowOf(screen, sent.id);
    // The label is found by its object name, so renaming it in the row breaks this check.
    QCOMPARE(shown->findChild<QLabel*>(QStringLiteral("commentReplyTo"))->text(),
             QStringLiteral("回复 Nick cid"));
}

// The post's like changes the page's answer; a comment's like does not.
void SquareDetailTest::likes() {
    Rig rig;
    QVERIFY(rig.start());
    const qint64 id = rig.addPosts(1, kBen).first();
    const qint64 c = commentId(rig, id, kCid, QStringLiteral("likeable"));
    Host host;
    std::shared_ptr<Pushed> pushed;
    SquarePostDetailScreen* screen = open(host, id, fetched(id), &pushed);
    QVERIFY(pumpUntil([&] { return screen->viewCounted() && rowOf(screen, c); }));

    CommentRow* row = rowOf(screen, c);
    QVERIFY(row->metaRow()->likeReacts());
    QTest::mouseClick(row->metaRow()->likeStat(), Qt::LeftButton);
    QVERIFY(pumpUntil([&] { return screen->comments().first().likedByMe; }));
    QCOMPARE(screen->comments().first().likeCount, 1);
    // Only the post's own like may set this flag, because it becomes the value that the page
    // returns on leaving.
    QVERIFY(!screen->changed());
    // The rig's signed-in user is kAnn, so the service must have stored the like under that id.
    QVERIFY(rig.board.comments().front().likedBy.contains(kAnn));

    QVERIFY(screen->postMetaRow()->likeReacts());
    QTest::mouseClick(screen->postMetaRow()->likeStat(), Qt::LeftButton);
    QVERIFY(pumpUntil([&] { return screen->post()->likedByMe; }));
    QCOMPARE(screen->post()->likeCount, 1);
    QVERIFY(screen->changed());
    QVERIFY(boardPost(rig, id)->likedBy.contains(kAnn));
    // The second click takes the like back, and the count goes 0, 1, 0. Each step waits for
    // likedByMe to flip before the count is compared.
    QTest::mouseClick(screen->postMetaRow()->likeStat(), Qt::LeftButton);
    QVERIFY(pumpUntil([&] { return !screen->post()->likedByMe; }));
    QCOMPARE(screen->post()->likeCount, 0);

    QTest::keyClick(screen, Qt::Key_Escape);
    QVERIFY(pumpUntil([&] { return pushed->done; }));
    // Still true although the like was withdrawn: the flag is not reset when the post is back
    // where it started.
    QCOMPARE(pushed->value, QVariant(true));
}

// The viewer's own post: no comment bar, no chat, no like of his own post; "回复" opens the composer in
// that thread only, and comments can be liked.
void SquareDetailTest::ownPost() {
    Rig rig;
    QVERIFY(rig.start());
    // Being written by kAnn, the signed-in user, is what makes this the viewer's own post.
    const qint64 id = rig.addPosts(1, kAnn).first();
    const qint64 first = commentId(rig, id, kBen, QStringLiteral("first"));
    const qint64 second = commentId(rig, id, kCid, QStringLiteral("second"));
    Host host;
    SquarePostDetailScreen* screen = open(host, id, fetched(id));
    QVERIFY(pumpUntil([&] { return screen->viewCounted() && rowOf(screen, second); }));
    QVERIFY(screen->isOwnPost());
    QVERIFY(screen->composerBar()->isHidden());
    // The chat button is not created at all here, while the comment bar exists and is only hidden.
    QVERIFY(!screen->chatButton());
    QVERIFY(!screen->postMetaRow()->likeReacts());
    QVERIFY(screen->editButton()->isVisible());
    QVERIFY(screen->deleteButton()->isVisible());

    rowOf(screen, second)->replyButton()->click();
    QVERIFY(pumpUntil([&] { return screen->inlineComposer()->isVisible(); }));
    CommentThreadBlock* secondBlock = nullptr;
    CommentThreadBlock* firstBlock = nullptr;
    // Just two threads exist, so a block that is not the second must be the first. The check after
    // the loop fails if either was not built.
    for (CommentThreadBlock* block : screen->builtThreads()) {
        (block->rootId() == second ? secondBlock : firstBlock) = block;
    }
    QVERIFY(secondBlock && firstBlock);
    // Visibility alone would not show where the composer sits, so its chain of parents is compared
    // with both blocks.
    QVERIFY(holds(secondBlock, screen->inlineComposer()));
    QVERIFY(!holds(firstBlock, screen->inlineComposer()));
    // On an own post input() lies in the inline composer and not in the hidden bar.
    QVERIFY(holds(screen->inlineComposer(), screen->input()));
    QCOMPARE(screen->inlineComposer()->replyLabel()->text(), QStringLiteral("回复 Nick cid"));

    screen->input()->setPlainText(QStringLiteral("thanks"));
    screen->inlineComposer()->sendButton()->click();
    QVERIFY(pumpUntil([&] { return screen->comments().size() == 3 && !screen->isLoading(); }));
    // `second` is a root, so it is itself the parent of the reply.
    QCOMPARE(rig.board.comments().back().parentCommentId, second);
    QVERIFY(!screen->inlineComposer()->isVisible());

    // The reload rebuilds the threads as they come into view.
    QVERIFY(pumpUntil([&] { return rowOf(screen, first) != nullptr; }));
    // A comment can be liked here even though the post's own like does not react.
    QTest::mouseClick(rowOf(screen, first)->metaRow()->likeStat(), Qt::LeftButton);
    QVERIFY(pumpUntil([&] { return screen->comments().first().likedByMe; }));
}

void SquareDetailTest::deletePost_data() {
    QTest::addColumn<QString>("answer");
    QTest::newRow("confirmed") << "confirm";
    QTest::newRow("cancelled") << "cancel";
    QTest::newRow("refused") << "refused";
}

// Confirmed: the page leaves with true and the post is gone; cancelled: nothing; refused: the message.
void SquareDetailTest::deletePost() {
    QFETCH(QString, answer);
    Rig rig;
    QVERIFY(rig.start());
    const qint64 id = rig.addPosts(1, kAnn).first();
    Host host;
    std::shared_ptr<Pushed> pushed;
    SquarePostDetailScreen* screen = open(host, id, fetched(id), &pushed);
    QVERIFY(pumpUntil([&] { return screen->viewCounted() && !screen->isLoading(); }));
    // Giving the post to kBen on the board after the page has loaded leaves the page showing it as
    // the viewer's own, delete button included, while the service refuses to delete another user's
    // post.
    if (answer == u"refused") {
        boardPost(rig, id)->authorId = kBen;
    }
    screen->deleteButton()->click();
    ConfirmDialog* dialog = nullptr;
    // The assignment inside the condition keeps the dialog that the last poll found, so it can be
    // used below.
    QVERIFY(pumpUntil([&] { return (dialog = ConfirmDialog::showingOver(screen->window())) != nullptr; }));
    QCOMPARE(dialog->titleLabel()->text(), QStringLiteral("删除瞬间"));
    QCOMPARE(dialog->bodyLabel()->text(), QStringLiteral("确定要删除这条内容吗？删除后不可恢复。"));
    if (answer == u"cancel") {
        dialog->cancelButton()->click();
        // Lets a delete request that was sent by mistake arrive before the count is compared with
        // 0.
        drainEvents();
        QCOMPARE(rig.count(QStringLiteral("/Square/delete-post")), 0);
        QVERIFY(!pushed->done);
        QVERIFY(boardPost(rig, id));
        return;
    }
    dialog->confirmButton()->click();
    QVERIFY(pumpUntil([&] { return rig.count(QStringLiteral("/Square/delete-post")) == 1; }));
    if (answer == u"confirm") {
        QVERIFY(pumpUntil([&] { return pushed->done; }));
        QCOMPARE(pushed->value, QVariant(true));
        QVERIFY(!boardPost(rig, id));
    } else {
        // Waits for some message to appear; its wording is not compared. The page must then still
        // be open and the post still on the board.
        QVERIFY(pumpUntil([&] { return !lastFeedback(screen).isEmpty(); }));
        QVERIFY(!pushed->done);
        QVERIFY(boardPost(rig, id));
    }
}

// Thread blocks exist only once their place has come into view.
void SquareDetailTest::threadsBuiltAsTheyComeIntoView() {
    Rig rig;
    QVERIFY(rig.start());
    const qint64 id = rig.addPosts(1, kBen).first();
    // Each comment has parent 0 and so forms a thread of its own: 30 comments give 30 threads.
    for (int i = 0; i < 30; ++i) {
        commentId(rig, id, i % 2 ? kCid : kAnn, QStringLiteral("comment %1").arg(i));
    }
    // A low window, so only a part of the 30 threads can be in view at the start.
    Host host(420, 640);
    SquarePostDetailScreen* screen = open(host, id, fetched(id));
    QVERIFY(pumpUntil([&] { return screen->threadCount() == 30 && !screen->builtThreads().isEmpty(); }));
    drainEvents();
    // A loose bound, half of the threads, so the check does not depend on exact row heights.
    QVERIFY2(screen->builtThreads().size() < 15, qPrintable(QString::number(screen->builtThreads().size())));
    QScrollBar* bar = screen->scrollArea()->verticalScrollBar();
    // At the end of the list the last thread is built; threads skipped over in between are not.
    const qint64 last = screen->comments().last().id;
    // Building a block can change the height of the content and with it the scroll range. The bar
    // is therefore sent to its current maximum again on each poll, since a single jump could stop
    // short of the end.
    QVERIFY(pumpUntil([&] {
        bar->setValue(bar->maximum());
        const QList<CommentThreadBlock*> built = screen->builtThreads();
        return std::any_of(built.begin(), built.end(),
                           [last](CommentThreadBlock* b) { return b->rootId() == last; });
    }));
    // Jumping to the end must not build the threads that were passed over.
    QVERIFY(screen->builtThreads().size() < 30);
}

// Takes pictures for a person to look at and checks only that the wanted state was reached. The
// first two show another user's post, with its threads and then with the bar open; the third shows
// an own post with a reply under way.
void SquareDetailTest::lookedAt() {
    Rig rig;
    QVERIFY(rig.start());
    localsvc::SquareBoard::Post p;
    p.authorId = kBen;
    p.tagId = 3;
    p.content = QStringLiteral("海边的日落");
    p.contentHtml = QStringLiteral("<p>海边的日落</p><p>风很大，但很值得。</p>");
    const qint64 id = rig.board.addPost(p).id;
    const qint64 root = commentId(rig, id, kCid, QStringLiteral("好美的照片！"));
    commentId(rig, id, kBen, QStringLiteral("谢谢～"), root, kCid);
    commentId(rig, id, kAnn, QStringLiteral("下次一起去"), root, kBen);
    commentId(rig, id, kAnn, QStringLiteral("在哪里拍的？"));
    Host host(480, 900);
    SquarePostDetailScreen* screen = open(host, id, fetched(id));
    // Four comments make two threads: the first root with its two replies, and the last comment
    // alone.
    QVERIFY(pumpUntil([&] { return screen->builtThreads().size() == 2; }));
    saveTestScreenshot(host.router->view()->grab(), QStringLiteral("detail-threads"));
    screen->composerBar()->activate();
    QVERIFY(screen->composerBar()->isExpanded());
    // Lets the layout of the opened bar settle before it is captured.
    drainEvents();
    saveTestScreenshot(host.router->view()->grab(), QStringLiteral("detail-comment-bar"));

    // The viewer's own post with the inline composer open.
    const qint64 own = rig.addPosts(1, kAnn).first();
    const qint64 question = commentId(rig, own, kBen, QStringLiteral("这是哪家店？"));
    SquarePostDetailScreen* mine = open(host, own, fetched(own));
    QVERIFY(pumpUntil([&] { return rowOf(mine, question) != nullptr; }));
    rowOf(mine, question)->replyButton()->click();
    mine->input()->setPlainText(QStringLiteral("巷子里那家"));
    QVERIFY(pumpUntil([&] { return mine->inlineComposer()->isVisible(); }));
    saveTestScreenshot(host.router->view()->grab(), QStringLiteral("detail-own-inline-reply"));
}

PELORA_TEST_MAIN(SquareDetailTest)
#include "square_detail_test.moc"
