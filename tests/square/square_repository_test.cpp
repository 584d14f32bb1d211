// The square repository against the local service: request bodies as sent, feeds and paging, the rights
// the service takes from the token, and the repository's detail-cache effects.

#include "main/test_registry.h"
#include "square_rig.h"

#include "flows/session_logout_service.h"

#include <QTest>

using namespace squaretest;

// Exercises SquareRepository end to end: it signs ann in to an in-process service, runs each
// repository call to completion with runTask and checks what was sent, what came back and what the
// caches then hold. Each slot builds its own Rig, and start() must succeed first, since it clears
// the caches and signs in. Posts put in by rig.addPosts reach the service's board directly, so
// they involve neither a repository request nor a cache entry. The caches outlive a single
// repository object, which is why they are cleared between slots.
class SquareRepositoryTest : public QObject {
    Q_OBJECT
private Q_SLOTS:
    void requestBodies();
    void feedsAndPaging();
    void likesAndDetailCache();
    void authorRightsAndChecks();
    void signOutEmptiesCaches();
};

namespace {

// Json is nlohmann's ordered_json, so keys come out in the order they were sent and a QCOMPARE on
// the result checks that order as well as the set of names.
QStringList keysOf(const Json& body) {
    QStringList keys;
    for (auto it = body.begin(); it != body.end(); ++it) {
        keys.append(QString::fromStdString(it.key()));
    }
    return keys;
}

// The size and MIME type stay unset on purpose of the body check: requestBodies expects both keys
// to be sent even then, with a null size.
AvatarMediaModel picture(const QString& path) {
    AvatarMediaModel m;
    m.path = path;
    m.providerKey = QStringLiteral("local");
    m.fileName = QStringLiteral("a.jpg");
    return m;
}

// Keeps the feed's order, so comparing with the list from addPosts, which is newest first, checks
// the sorting too.
QList<qint64> idsOf(const QList<SquarePost>& posts) {
    QList<qint64> ids;
    for (const SquarePost& p : posts) {
        ids.append(p.id);
    }
    return ids;
}

} // namespace

void SquareRepositoryTest::requestBodies() {
    Rig rig;
    QVERIFY(rig.start());
    // One body is kept per path and a later request to the same path replaces it, so each check
    // has to read its body before that path is called again.
    QHash<QString, Json> bodies;
    rig.service.setSealedRequestObserver(
        [&bodies](const localsvc::SealedRequest& r) { bodies.insert(r.path, r.body); });
    const SquareRepository repository;

    // The call takes latitude before longitude while the body lists longitude first. The two
    // values differ, so the latitude check below would catch a swap.
    const auto published = runTask(
        repository.publishPost(QStringLiteral("hi"), QStringLiteral("<p>hi</p>"), {}, 1, 31.5, 121.25));
    QVERIFY2(published.success, qPrintable(published.message));
    const Json publish = bodies.value(QStringLiteral("/Square/publish-post"));
    // An empty picture list leaves the media key out when publishing; updatePost below sends an
    // empty array instead.
    QCOMPARE(keysOf(publish), (QStringList{"tagId", "content", "contentHtml", "longitude", "latitude"}));
    QCOMPARE(publish["latitude"].get<double>(), 31.5);
    const qint64 postId = *published.result;
    QVERIFY(postId > 0);

    // A picture without text is enough to publish. This overwrites the body stored for
    // publish-post, which is why the first one was copied out above.
    const auto withPicture = runTask(
        repository.publishPost(QString(), QString(), {picture(QStringLiteral("/square/a.jpg"))}, 2, 0, 0));
    QVERIFY(withPicture.success);
    const Json media = bodies.value(QStringLiteral("/Square/publish-post"))["media"];
    QCOMPARE(media.size(), size_t(1));
    QCOMPARE(keysOf(media[0]), (QStringList{"path", "providerKey", "fileName", "fileSize", "mimeType"}));
    // An unknown size travels as an explicit null, not as a missing key or 0.
    QVERIFY(media[0]["fileSize"].is_null());

    QVERIFY(runTask(repository.updatePost(postId, 1, QStringLiteral("edited"),
                                          QStringLiteral("<p>edited</p>"), {}))
                .success);
    const Json update = bodies.value(QStringLiteral("/Square/update-post"));
    QCOMPARE(keysOf(update), (QStringList{"postId", "tagId", "content", "contentHtml", "media"}));
    QVERIFY(update["media"] == Json::array());

    // Comparing the dumped text pins the key order, the number format and the page size of 20,
    // which the caller does not pass.
    QVERIFY(runTask(repository.fetchFeed(QStringLiteral("mine"), 1, 0)).success);
    QCOMPARE(QString::fromStdString(bodies.value(QStringLiteral("/Square/feed")).dump()),
             QStringLiteral(R"({"page":1,"pageSize":20,"feedType":"mine","tagId":0})"));
    QVERIFY(runTask(repository.fetchComments(postId)).success);
    QCOMPARE(keysOf(bodies.value(QStringLiteral("/Square/comment-list"))),
             (QStringList{"postId", "page", "pageSize"}));
    // The zeros mean no parent and no replied-to user, yet both keys are still expected in the
    // body.
    QVERIFY(runTask(repository.publishComment(postId, QStringLiteral("c"), 0, 0, 1.5, 2.5)).success);
    QCOMPARE(keysOf(bodies.value(QStringLiteral("/Square/publish-comment"))),
             (QStringList{"postId", "content", "parentCommentId", "replyToUserId", "longitude", "latitude"}));
    QVERIFY(runTask(repository.fetchPostDetail(postId, true)).success);
    QVERIFY(bodies.value(QStringLiteral("/Square/post-detail")) ==
            (Json{{"postId", postId}, {"countView", true}}));
    QVERIFY(runTask(repository.fetchTags()).success);
    // A path with no recorded request would give a null Json here, which is not equal to an empty
    // object, so this also proves that the request was made.
    QVERIFY(bodies.value(QStringLiteral("/Square/tags")) == Json::object());
    // The observer holds a reference to bodies, which is declared after rig and so destroyed
    // before it; it is removed while the reference is still valid.
    rig.service.setSealedRequestObserver(nullptr);
}

void SquareRepositoryTest::feedsAndPaging() {
    Rig rig;
    QVERIFY(rig.start());
    // addPosts dates each post an hour after the one before, across calls too, so the order of
    // these calls sets the feed order: ann's 2 posts first, then cid's 8, then ben's 15.
    const QList<qint64> bens = rig.addPosts(15, kBen, 1);
    const QList<qint64> cids = rig.addPosts(8, kCid, 2);
    const QList<qint64> anns = rig.addPosts(2, kAnn, 1);
    const SquareRepository repository;

    const auto first = runTask(repository.fetchFeed(QStringLiteral("recommend"), 1, 0));
    QVERIFY2(first.success && first.result, qPrintable(first.message));
    // With 25 posts, page 1 holds 20 (2 of ann, 8 of cid, 10 of ben) and page 2 the remaining 5,
    // after which hasMore turns false.
    QCOMPARE(first.result->items.size(), 20);
    QVERIFY(first.result->hasMore);
    QCOMPARE(first.result->items.first().id, anns.first()); // newest first
    const auto second = runTask(repository.fetchFeed(QStringLiteral("recommend"), 2, 0));
    QCOMPARE(second.result->items.size(), 5);
    QVERIFY(!second.result->hasMore);

    // Ben is ann's one friend in the seed, so neither cid's posts nor ann's own may appear here.
    const auto friends = runTask(repository.fetchFeed(QStringLiteral("following"), 1, 0));
    QCOMPARE(idsOf(friends.result->items), bens);
    const auto mine = runTask(repository.fetchFeed(QStringLiteral("mine"), 1, 0));
    QCOMPARE(idsOf(mine.result->items), anns);
    QVERIFY(mine.result->items.first().canEdit && mine.result->items.first().canDelete);
    QVERIFY(!friends.result->items.first().canEdit);
    const auto tagged = runTask(repository.fetchFeed(QStringLiteral("recommend"), 1, 2));
    QCOMPARE(idsOf(tagged.result->items), cids);
    const SquarePost post = tagged.result->items.first();
    // The board was given just the tag and author ids, so both names must have been filled in on
    // the way back.
    QCOMPARE(post.tagName, QStringLiteral("美食"));
    QCOMPARE(post.author.nickName, QStringLiteral("Nick cid"));

    // A failing page comes back as the REST client's failure; an empty page as no items.
    rig.service.knobs().forceStatus(testkit::LocalServiceFixture::route(QStringLiteral("/Square/feed")), 500,
                                    1);
    const auto failed = runTask(repository.fetchFeed(QStringLiteral("recommend"), 1, 0));
    QVERIFY(!failed.success);
    QVERIFY(!failed.result);
    rig.board.setEmptyFeedPages(1);
    const auto empty = runTask(repository.fetchFeed(QStringLiteral("recommend"), 1, 0));
    QVERIFY(empty.success && empty.result);
    QVERIFY(empty.result->items.isEmpty());
    QVERIFY(!empty.result->hasMore);

    const auto tags = runTask(repository.fetchTags());
    // Three tags are known, which is what makes tag 99 in authorRightsAndChecks an unknown one.
    QVERIFY(tags.success && tags.result);
    QCOMPARE(tags.result->size(), 3);
    QCOMPARE(tags.result->first().name, QStringLiteral("日常"));
}

void SquareRepositoryTest::likesAndDetailCache() {
    Rig rig;
    QVERIFY(rig.start());
    const qint64 postId = rig.addPosts(1, kBen).first();
    const SquareRepository repository;
    const auto commented = runTask(repository.publishComment(postId, QStringLiteral("nice"), 0, 0, 0, 0));
    QVERIFY(commented.success);
    const qint64 commentId = *commented.result;

    const auto detail = runTask(repository.fetchPostDetail(postId, true));
    // The result is optional twice over: the outer level says whether the call brought a result,
    // the inner one whether it holds a post.
    QVERIFY(detail.success && detail.result && *detail.result);
    QCOMPARE((*detail.result)->viewCount, 1);
    QCOMPARE((*detail.result)->commentCount, 1);
    // Fetching with countView false reads the same count without adding to it, so it stays at the
    // 1 left by the call above.
    QCOMPARE(runTask(repository.fetchPostDetail(postId, false)).result->value().viewCount, 1);

    // The entry is put in by hand so that each step below starts from a post known to be cached;
    // peeking then shows whether the call dropped it.
    repository.putDetailCache(postId, **detail.result, {});
    QVERIFY(runTask(repository.likeComment(commentId)).success);
    QVERIFY(repository.peekDetailCache(postId)); // a comment's like keeps the post's entry
    const auto comments = runTask(repository.fetchComments(postId));
    QVERIFY(comments.result->first().likedByMe);
    QCOMPARE(comments.result->first().likeCount, 1);

    // A refused like leaves the entry; an accepted one drops it.
    QVERIFY(!runTask(repository.likePost(postId + 1000)).success);
    QVERIFY(repository.peekDetailCache(postId));
    QVERIFY(runTask(repository.likePost(postId)).success);
    QVERIFY(!repository.peekDetailCache(postId));
    const SquarePost liked = runTask(repository.fetchPostDetail(postId, false)).result->value();
    QVERIFY(liked.likedByMe);
    QCOMPARE(liked.likeCount, 1);

    // The accepted like emptied the entry, so it has to be put back before the next call can show
    // that commenting drops it as well.
    repository.putDetailCache(postId, liked, {});
    QVERIFY(
        runTask(repository.publishComment(postId, QStringLiteral("again"), commentId, kBen, 0, 0)).success);
    QVERIFY(!repository.peekDetailCache(postId));
    repository.putDetailCache(postId, liked, {});
    QVERIFY(runTask(repository.unlikePost(postId)).success);
    QVERIFY(!repository.peekDetailCache(postId));
    QCOMPARE(runTask(repository.fetchPostDetail(postId, false)).result->value().likeCount, 0);
}

void SquareRepositoryTest::authorRightsAndChecks() {
    Rig rig;
    QVERIFY(rig.start());
    const qint64 bens = rig.addPosts(1, kBen).first();
    const qint64 other = rig.addPosts(1, kCid).first();
    const SquareRepository repository;
    QVERIFY(!runTask(repository.updatePost(bens, 1, QStringLiteral("x"), QString(), {})).success);
    QVERIFY(!runTask(repository.deletePost(bens)).success);
    // Checks the board itself: a refused delete must leave both posts stored, not merely report a
    // failure.
    QCOMPARE(rig.board.posts().size(), size_t(2));

    // Publishing needs a known tag and a text or a picture.
    QVERIFY(!runTask(repository.publishPost(QStringLiteral("x"), QString(), {}, 99, 0, 0)).success);
    // Blanks alone do not count as text. The same call with "x" and the same tag succeeds next, so
    // the text is what decides.
    QVERIFY(!runTask(repository.publishPost(QStringLiteral("  "), QString(), {}, 1, 0, 0)).success);
    const auto own = runTask(repository.publishPost(QStringLiteral("x"), QString(), {}, 1, 0, 0));
    QVERIFY(own.success);

    // A comment's parent must belong to the same post.
    const qint64 onOther = *runTask(repository.publishComment(other, QStringLiteral("a"), 0, 0, 0, 0)).result;
    QVERIFY(!runTask(repository.publishComment(bens, QStringLiteral("b"), onOther, 0, 0, 0)).success);

    QVERIFY(runTask(repository.deletePost(*own.result)).success);
    QVERIFY(!runTask(repository.fetchPostDetail(*own.result, false)).success);
}

void SquareRepositoryTest::signOutEmptiesCaches() {
    Rig rig;
    QVERIFY(rig.start());
    const SquareRepository repository;
    const auto mine = runTask(repository.fetchFeed(QStringLiteral("mine"), 1, 0));
    QVERIFY(mine.success);
    // Both caches are filled first, since an absent entry after signing out would otherwise prove
    // nothing. Post 5 need not exist on the service, as the cache takes it without a request.
    repository.putFeedCache(QStringLiteral("mine"), 0, mine.result->items, false, 1);
    repository.putDetailCache(5, SquarePost(), {});
    runTask(SessionLogoutService::instance().performForcedLogout(true, std::nullopt, QString()));
    // The next user of the machine must not see this one's feeds or like states.
    QVERIFY(!repository.peekFeedCache(QStringLiteral("mine"), 0));
    QVERIFY(!repository.peekDetailCache(5));
}

// No widget is created in these tests, so the main without a GUI is enough. The moc include
// follows because a Q_OBJECT class defined in a .cpp needs its generated code in the same unit.
PELORA_TEST_GUILESS_MAIN(SquareRepositoryTest)
#include "square_repository_test.moc"
