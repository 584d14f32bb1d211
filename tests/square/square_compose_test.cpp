// The composer against the local service: the picture limit and one-by-one uploads with every kind of
// upload configuration, the checks before sending, publishing (and what the feed then shows), and editing,
// also when the edit is opened by its address alone.

#include "main/test_registry.h"
#include "square_host.h"
#include "square_rig.h"

#include "l10n/app_localizations.h"
#include "l10n/square_texts.h"
#include "local_service/object_storage.h"
#include "models/upload_config.h"
#include "screens/square/square_compose_screen.h"
#include "screens/square/square_my_posts_screen.h"
#include "screens/square/square_screen.h"
#include "settings/setting_keys.h"
#include "settings/settings_service.h"
#include "support/event_pump.h"
#include "support/fake_file_dialogs.h"
#include "support/test_screenshot.h"
#include "theme/app_theme.h"
#include "widgets/square/square_choice_chips.h"
#include "widgets/square/square_feed_list.h"
#include "widgets/square/square_media_grid.h"
#include "widgets/square/square_media_image.h"
#include "widgets/square/square_tag_row.h"

#include <QBuffer>
#include <QFile>
#include <QImage>
#include <QLabel>
#include <QPlainTextEdit>
#include <QPushButton>
#include <QTemporaryDir>
#include <QTest>
#include <QToolButton>

using namespace squaretest;

// Drives the square composer through its widgets against a local service, then checks both the
// screen and what the service holds. Most tests follow one path: start a Rig, set up its board or
// knobs, build a Host, open the composer by route, act on its widgets and pump events until a
// condition holds. Knobs are set before the request they are meant to affect. The repository
// caches, the system language and the file dialogs are process-wide, so init() sets them anew
// before each test. Slots with a _data twin run once for each of its rows.
class SquareComposeTest : public QObject {
    Q_OBJECT
private Q_SLOTS:
    void init();
    void cleanup();
    void pictureLimit();
    void uploadsOneByOne();
    void uploadConfiguration_data();
    void uploadConfiguration();
    void checksBeforeSending_data();
    void checksBeforeSending();
    void publishReachesTheFeed();
    void publishedPostTopsTheOpenFeed_data();
    void publishedPostTopsTheOpenFeed();
    void myPostsLeadsBack();
    void publishWithoutIdFails();
    void tagNamesShowAsTyped();
    void editKeepsItsTag();
    void editOfUntaggedPost();
    void editByAddressWaitsForThePost();
    void mimeTypes_data();
    void mimeTypes();
    void lookedAt();
    void addImageSymbolShowsOnItsButton_data();
    void addImageSymbolShowsOnItsButton();

private:
    // Made anew by init() and shared with FileDialogs, so pickCount() starts from zero in each
    // test and the test can still query the fake after the composer has used it.
    std::shared_ptr<FakeFileDialogs> m_dialogs;
    // Qt Test runs all slots on one object, so the tests share this directory. A picture written
    // under a name already used replaces the earlier file.
    QTemporaryDir m_dir;
};

namespace {

// A picture file on disk with its own colour, so every upload is told apart by its bytes.
PickedFile pictureFile(const QTemporaryDir& dir, const QString& name, const QColor& color) {
    QImage image(120, 90, QImage::Format_RGB32);
    image.fill(color);
    const QString path = dir.filePath(name);
    // The name decides the format: a lower-case ".png" ending gives PNG, anything else JPEG. The
    // size on the next line is read from disk after this save, because the upload test compares it
    // with the size the composer records.
    image.save(path, name.endsWith(QLatin1String(".png")) ? "PNG" : "JPEG");
    return PickedFile{name, path, QFileInfo(path).size(), std::nullopt};
}

// Writes numbered JPEGs: count 2 with the default stem gives p0.jpg and p1.jpg. The hue moves by
// 37 degrees per file (0, 37, 74 and so on); 37 shares no factor with 360, so no hue comes back
// within the first 360 files.
QList<PickedFile> pictures(const QTemporaryDir& dir, int count, const QString& stem = QStringLiteral("p")) {
    QList<PickedFile> files;
    for (int i = 0; i < count; ++i) {
        files.append(pictureFile(dir, QStringLiteral("%1%2.jpg").arg(stem).arg(i),
                                 QColor::fromHsv((i * 37) % 360, 200, 220)));
    }
    return files;
}

// Describes a picture as if it had been uploaded earlier, without putting any object into storage.
// The file name is the last part of the path, so "/square/held1.jpg" gives "held1.jpg".
AvatarMediaModel stored(const QString& path) {
    AvatarMediaModel m;
    m.path = path;
    m.providerKey = QStringLiteral("local");
    m.fileName = path.section(u'/', -1);
    m.fileSize = 1000;
    m.mimeType = QStringLiteral("image/jpeg");
    return m;
}

// Builds the post a caller hands to the composer as already loaded. It is not added to the board,
// so a test that saves the edit needs a board post with the same id. Held pictures are numbered
// from held0.jpg, which lets a test see which one was removed.
SquarePost ownPost(qint64 id, qint64 tagId, int pictureCount, const QString& text = QStringLiteral("mine")) {
    SquarePost post;
    post.id = id;
    post.authorId = kAnn;
    post.tagId = tagId;
    post.content = text;
    for (int i = 0; i < pictureCount; ++i) {
        post.media.append(stored(QStringLiteral("/square/held%1.jpg").arg(i)));
    }
    post.canEdit = true;
    return post;
}

// Returns a pointer into the board's own list, so a write through it changes the post the service
// serves. Look the post up again after the list has changed. It gives null for an unknown id, and
// the callers use the result directly, so the id must be on the board.
localsvc::SquareBoard::Post* composedPost(Rig& rig, qint64 id) {
    for (auto& p : rig.board.posts()) {
        if (p.id == id) {
            return &p;
        }
    }
    return nullptr;
}

// Pushes the route and returns the composer once its tags have finished loading, whether they
// arrived or failed; without that wait the chips and the preselected tag would not be settled. The
// result is null when no composer comes on top, so callers verify it first.
SquareComposeScreen* openCompose(Host& host, const QString& location, std::optional<SquarePost> post,
                                 std::shared_ptr<Pushed>* pushed = nullptr) {
    std::any extra;
    if (post) {
        // std::any gives a value back only for the exact type stored, so the const inside the
        // shared_ptr is part of the contract with the route. With no post the extra stays empty
        // and the screen has only its address to go by.
        extra = std::make_shared<const SquarePost>(*post);
    }
    std::shared_ptr<Pushed> out = host.push(location, extra);
    if (pushed) {
        *pushed = out;
    }
    pumpUntil([&host] { return host.topAs<SquareComposeScreen>() != nullptr; });
    SquareComposeScreen* screen = host.topAs<SquareComposeScreen>();
    if (screen) {
        pumpUntil([screen] { return !screen->loadingTags(); });
    }
    return screen;
}

// The uploads' main objects, in order (derived thumbnails left out).
QList<QByteArray> uploadedObjects(Rig& rig) {
    // Walks the sessions in the order uploadIds() lists them. A session with a derivedKind is
    // skipped, and one without a stored object adds nothing, so the list's size is the number of
    // main files that really arrived.
    QList<QByteArray> out;
    localsvc::ObjectStorage& storage = rig.service.storage();
    for (const QString& uploadId : storage.uploadIds()) {
        const localsvc::ObjectStorage::Session* session = storage.session(uploadId);
        if (!session || !session->derivedKind.isEmpty()) {
            continue;
        }
        if (std::optional<QByteArray> bytes = storage.object(session->objectKey)) {
            out.append(*bytes);
        }
    }
    return out;
}

// Reads the file at the moment of the call, so the picture must not be rewritten between being
// picked and being compared.
QByteArray bytesOf(const PickedFile& file) {
    QFile f(file.path);
    f.open(QIODevice::ReadOnly);
    return f.readAll();
}

// Starts from the cached configuration, so a caller changes one field and the rest stays fit for
// uploading. A configuration must be cached already; the callers run this after the rig has
// started. The change edits the JSON in place before it is saved.
void storeConfig(const std::function<void(nlohmann::ordered_json&)>& change) {
    nlohmann::ordered_json config = UploadConfig::loadCached()->toJson();
    change(config);
    runTask(UploadConfig::saveRawResult(config));
}

} // namespace

void SquareComposeTest::init() {
    // The caches are static and would carry one test's data into the next.
    SquareRepository::clearCaches();
    // The expected messages in this suite are Chinese literals, so the language must be set before
    // any screen builds its texts.
    AppLocalizations::setSystemLanguagesForTests(QStringList{QStringLiteral("zh")});
    m_dialogs = std::make_shared<FakeFileDialogs>();
    FileDialogs::setInstance(m_dialogs);
}

// Qt Test calls this after a failed test too, so the fake never stays installed beyond the test it
// was made for.
void SquareComposeTest::cleanup() {
    FileDialogs::setInstance(nullptr);
}

// With 9 pictures held the picker does not open.
void SquareComposeTest::pictureLimit() {
    Rig rig;
    QVERIFY(rig.start());
    Host host;
    SquareComposeScreen* screen =
        openCompose(host, AppRoutes::squareComposeEdit(5), ownPost(5, 1, SquareComposeScreen::maxPictures));
    QVERIFY(screen);
    QCOMPARE(screen->grid()->count(), 9);
    // The answer is ready although no picker should open: if one did, it would be counted and a
    // picture could come back. Waiting for the message first gives the zero count below its
    // meaning, since by then the click has been handled.
    m_dialogs->answer(pictures(m_dir, 1));
    screen->addImageButton()->click();
    QVERIFY(pumpUntil([&] { return lastFeedback(screen) == QStringLiteral("最多添加 9 张图片"); }));
    QCOMPARE(m_dialogs->pickCount(), 0);
}

// 7 held and 5 chosen: the first 2 are uploaded in order; an upload that gives nothing lets the next file
// take its turn. Uploaded files equal their sources; the picker offers only the picture extensions.
void SquareComposeTest::uploadsOneByOne() {
    Rig rig;
    QVERIFY(rig.start());
    Host host;
    // 9 places less 7 held leaves 2 for the 5 chosen files.
    SquareComposeScreen* screen = openCompose(host, AppRoutes::squareComposeEdit(5), ownPost(5, 1, 7));
    QVERIFY(screen);
    const QList<PickedFile> chosen = pictures(m_dir, 5);
    m_dialogs->answer(chosen);
    // The first upload is refused by the service: nothing comes of it, and the next file goes up instead.
    rig.service.knobs().forceStatus(
        testkit::LocalServiceFixture::route(QStringLiteral("/upload/multipart/create")), 400, 1);
    screen->addImageButton()->click();
    // Waits for the upload to begin before looking at the buttons; straight after the click the
    // state may not have changed yet. Both buttons must stay off while files go up, so a post
    // cannot be sent with pictures still under way.
    QVERIFY(pumpUntil([&] { return screen->isUploading(); }));
    QVERIFY(!screen->publishButton()->isEnabled());
    QVERIFY(!screen->addImageButton()->isEnabled());
    QVERIFY(pumpUntil([&] { return !screen->isUploading(); }, 30000));
    QVERIFY(screen->publishButton()->isEnabled());

    QCOMPARE(m_dialogs->lastOptions().allowMultiple, true);
    QCOMPARE(FileDialogs::nameFilters(m_dialogs->lastOptions()),
             QStringList{QStringLiteral("Images (*.jpg *.jpeg *.png *.gif *.webp)")});
    // 7 held plus 2 uploaded: the refused file did not use up a place.
    QCOMPARE(screen->media().size(), 9);
    QCOMPARE(screen->grid()->count(), 9);
    // Files 2 and 3 went up (file 1 was refused); 4 and 5 were dropped without a word.
    const QList<QByteArray> objects = uploadedObjects(rig);
    QCOMPARE(objects.size(), 2);
    QCOMPARE(objects[0], bytesOf(chosen[1]));
    QCOMPARE(objects[1], bytesOf(chosen[2]));
    // The held pictures take indexes 0 to 6, so index 7 is the first upload that succeeded, which
    // is the second chosen file.
    const AvatarMediaModel& added = screen->media()[7];
    QCOMPARE(added.fileName.value_or(QString()), chosen[1].name);
    QCOMPARE(added.fileSize.value_or(0), chosen[1].size);
    QCOMPARE(added.mimeType, std::optional<QString>(QStringLiteral("image/jpeg")));
    QCOMPARE(added.providerKey, std::optional<QString>(QStringLiteral("local")));
    QVERIFY(added.path.startsWith(u'/'));
    for (const nlohmann::ordered_json& create :
         rig.service.storage().requests(QStringLiteral("/upload/multipart/create"))) {
        QCOMPARE(QString::fromStdString(create.value("biz", std::string())), QStringLiteral("square"));
        QCOMPARE(QString::fromStdString(create.value("kind", std::string())), QStringLiteral("image"));
    }

    // Removing a picture frees a place.
    screen->grid()->removeButtons().first()->click();
    // The first button belongs to held0.jpg, so 9 pictures become 8 and held1.jpg moves to the
    // front. The grid and the media list are checked separately because both must drop the
    // picture.
    QVERIFY(pumpUntil([&] { return screen->grid()->count() == 8; }));
    QCOMPARE(screen->media().size(), 8);
    QCOMPARE(screen->media().first().path, QStringLiteral("/square/held1.jpg"));
}

void SquareComposeTest::uploadConfiguration_data() {
    QTest::addColumn<QString>("config");
    QTest::addColumn<QString>("message");
    // The number of pictures expected in the composer and also of main objects in storage, so a
    // failed file may leave nothing in either place. An empty message means the feedback is not
    // checked.
    QTest::addColumn<int>("added");
    QTest::newRow("none, not even after a refresh") << "none"
                                                    << "上传配置加载失败" << 0;
    QTest::newRow("direct upload off") << "off"
                                       << "上传配置不可用" << 0;
    // The blanks around the mode must not matter: " multipart " still uploads both files.
    QTest::newRow("mode with blanks") << "blanks"
                                      << "" << 2;
}

// Each chosen file checks the configuration on its own.
void SquareComposeTest::uploadConfiguration() {
    QFETCH(QString, config);
    QFETCH(QString, message);
    QFETCH(int, added);
    Rig rig;
    QVERIFY(rig.start());
    const QString configRoute = testkit::LocalServiceFixture::route(QStringLiteral("/home/uploadConfig"));
    if (config == u"none") {
        // Both sources have to be cut off: the stored copy is removed here, and the forced status
        // below makes a refresh fail. With either one left, the composer could still find a
        // configuration.
        runTask(SettingsService::instance().remove(SettingKeys::uploadConfig.name()));
        rig.service.knobs().forceStatus(configRoute, 500);
    } else if (config == u"off") {
        // The tab shell refreshes the configuration when it shows; the stored one must stay.
        rig.service.knobs().forceStatus(configRoute, 500);
        storeConfig([](nlohmann::ordered_json& c) { c["directUpload"]["enabled"] = false; });
    } else {
        rig.service.knobs().forceStatus(configRoute, 500);
        storeConfig([](nlohmann::ordered_json& c) { c["directUpload"]["mode"] = " multipart "; });
    }
    // Built after the configuration and the knobs are in place, because showing the shell already
    // triggers a refresh that would otherwise bring back the service's own settings.
    Host host;
    SquareComposeScreen* screen = openCompose(host, QStringLiteral("/square/compose"), std::nullopt);
    QVERIFY(screen);
    // Counted after the composer has opened, so the shell's own request is not taken for one made
    // by the files.
    const int refreshes = rig.count(QStringLiteral("/home/uploadConfig"));
    m_dialogs->answer(pictures(m_dir, 2));
    screen->addImageButton()->click();
    // Not uploading is also true before the picker has answered, so the pick count is needed to
    // keep this wait from ending too early.
    QVERIFY(pumpUntil([&] { return m_dialogs->pickCount() == 1 && !screen->isUploading(); }, 30000));
    QCOMPARE(screen->media().size(), added);
    if (!message.isEmpty()) {
        QCOMPARE(lastFeedback(screen), message);
    }
    // Two files make two more requests: a failed refresh for the first file is not remembered for
    // the second.
    if (config == u"none") {
        // Each file asked for the configuration again.
        QCOMPARE(rig.count(QStringLiteral("/home/uploadConfig")), refreshes + 2);
    }
    QCOMPARE(uploadedObjects(rig).size(), added);
}

void SquareComposeTest::checksBeforeSending_data() {
    QTest::addColumn<bool>("tagsLoad");
    QTest::addColumn<QString>("text");
    QTest::addColumn<bool>("withPicture");
    QTest::addColumn<QString>("message");
    // The text would be enough to send, so the missing tag alone must stop this row.
    QTest::newRow("no tag") << false << "hi" << false << "请选择内容标签";
    // Here the first tag is preselected, and a text made only of blanks and a line break counts as
    // empty.
    QTest::newRow("blanks, no picture") << true << "  \n " << false << "请填写文字或添加图片";
}

void SquareComposeTest::checksBeforeSending() {
    QFETCH(bool, tagsLoad);
    QFETCH(QString, text);
    QFETCH(bool, withPicture);
    QFETCH(QString, message);
    Rig rig;
    QVERIFY(rig.start());
    if (!tagsLoad) {
        // The route must fail before the host and the composer are built, because the composer
        // asks for the tags as it opens.
        rig.service.knobs().forceStatus(testkit::LocalServiceFixture::route(QStringLiteral("/Square/tags")),
                                        500);
    }
    Host host;
    SquareComposeScreen* screen = openCompose(host, QStringLiteral("/square/compose"), std::nullopt);
    QVERIFY(screen);
    // Failed tags do not block the screen: the form is still shown, only without chips.
    QCOMPARE(screen->currentBody(), screen->form());
    QCOMPARE(screen->chips()->chips().isEmpty(), !tagsLoad);
    screen->textEdit()->setPlainText(text);
    Q_UNUSED(withPicture);
    screen->publishButton()->click();
    QVERIFY(pumpUntil([&] { return lastFeedback(screen) == message; }));
    // The message is already up at this point, so a count of zero shows that the check came before
    // any request.
    QCOMPARE(rig.count(QStringLiteral("/Square/publish-post")), 0);
}

// A publish says so, tells the feed once, closes with true, and a pulled feed shows the post. Text alone
// sends its HTML; pictures alone send no text.
void SquareComposeTest::publishReachesTheFeed() {
    Rig rig;
    QVERIFY(rig.start());
    Host host;
    auto* square = host.topAs<SquareScreen>();
    QVERIFY(square);
    SquareFeedList* feed = square->recommendList();
    // Lets the feed's first load finish, so that the load awaited at the end of the test is the
    // one started by the pull.
    QVERIFY(pumpUntil([&] { return !feed->isLoading(); }));

    // Text only.
    std::shared_ptr<Pushed> pushed;
    SquareComposeScreen* screen = openCompose(host, QStringLiteral("/square/compose"), std::nullopt, &pushed);
    QVERIFY(screen);
    QCOMPARE(screen->titleLabel()->text(), QStringLiteral("发布瞬间"));
    // The first tag is preselected.
    QCOMPARE(screen->selectedTagId(), std::optional<qint64>(1));
    QCOMPARE(screen->chips()->selectedChip(), std::optional<qint64>(1));
    // The second chip carries tag 2, which moves the choice away from the preselected tag 1.
    screen->chips()->chips()[1]->click();
    screen->chips()->chips()[1]->click(); // a second tap keeps it
    QCOMPARE(screen->selectedTagId(), std::optional<qint64>(2));
    QCOMPARE(screen->chips()->selectedChip(), std::optional<qint64>(2));
    screen->textEdit()->setPlainText(QStringLiteral("  hello\nsquare  "));
    // The revision is a process-wide counter that other tests may have raised, so only the
    // difference across this publish is compared.
    const int revision = SquareRepository::feedRevision().value();
    screen->publishButton()->click();
    QVERIFY(pumpUntil([&] { return pushed->done; }));
    QCOMPARE(pushed->value, QVariant(true));
    // The screen is gone: its message stays on the window.
    QCOMPARE(lastFeedback(host.router->view()), QStringLiteral("发布成功"));
    // The screen told the feed once.
    QCOMPARE(SquareRepository::feedRevision().value(), revision + 1);
    // Copies: the board's list grows below.
    const localsvc::SquareBoard::Post textPost = rig.board.posts().back();
    // The blanks at both ends are cut while the line break inside stays; in the HTML each of the
    // two lines becomes its own paragraph.
    QCOMPARE(textPost.content, QStringLiteral("hello\nsquare"));
    QCOMPARE(textPost.contentHtml, QStringLiteral("<p>hello</p><p>square</p>"));
    QCOMPARE(textPost.tagId, 2);
    QVERIFY(textPost.media.empty());

    // Pictures only.
    screen = openCompose(host, QStringLiteral("/square/compose"), std::nullopt, &pushed);
    QVERIFY(screen);
    m_dialogs->answer(pictures(m_dir, 1, QStringLiteral("only")));
    screen->addImageButton()->click();
    QVERIFY(pumpUntil([&] { return screen->media().size() == 1 && !screen->isUploading(); }, 30000));
    screen->publishButton()->click();
    QVERIFY(pumpUntil([&] { return pushed->done; }));
    const localsvc::SquareBoard::Post picturePost = rig.board.posts().back();
    QCOMPARE(picturePost.content, QString());
    // With no text the HTML still carries the picture, marked by its path attribute, while the
    // plain content stays empty.
    QVERIFY(picturePost.contentHtml.contains(QLatin1String("data-square-path")));
    QCOMPARE(picturePost.media.size(), size_t(1));
    // The key has to be there and hold null. Checking for it first matters, since operator[] on a
    // non-const JSON object would insert a null for a missing key and the next check would pass
    // anyway.
    QVERIFY(rig.board.lastPublish().contains("content"));
    QVERIFY(rig.board.lastPublish()["content"].is_null());

    // The feed shows both after a pull.
    feed->onPullRefresh();
    QVERIFY(pumpUntil([&] { return !feed->isLoading() && feed->items().size() >= 2; }));
    // The newest post comes first, so the picture post stands above the text post published before
    // it.
    QCOMPARE(feed->items().first().id, picturePost.id);
    QCOMPARE(feed->items()[1].id, textPost.id);
}

void SquareComposeTest::publishedPostTopsTheOpenFeed_data() {
    QTest::addColumn<bool>("fromMyPosts");
    QTest::newRow("square") << false;
    QTest::newRow("my posts") << true;
}

// Publishing from a feed's "Post" lands back on that feed with the new post first, without a pull; the
// older posts stay on screen meanwhile.
void SquareComposeTest::publishedPostTopsTheOpenFeed() {
    QFETCH(bool, fromMyPosts);
    Rig rig;
    QVERIFY(rig.start());
    const QList<qint64> older = rig.addPosts(3, kAnn);
    Host host;
    // Held through the base class so that the steps after the branch, such as finding the "Post"
    // button, are the same for the square and for "My posts".
    SquareFeedScreen* screen = host.topAs<SquareScreen>();
    QVERIFY(screen);
    SquareFeedList* feed = static_cast<SquareScreen*>(screen)->recommendList();
    if (fromMyPosts) {
        host.push(QStringLiteral("/square/mine"));
        QVERIFY(pumpUntil([&] { return host.topAs<SquareMyPostsScreen>() != nullptr; }));
        auto* mine = host.topAs<SquareMyPostsScreen>();
        screen = mine;
        feed = mine->list();
    }
    QVERIFY(pumpUntil([&] { return !feed->isLoading() && feed->items().size() == older.size(); }));
    // The feed lists the posts in the order addPosts() returned them, so older.first() is the one
    // the new post has to displace.
    QCOMPARE(feed->items().first().id, older.first());

    auto* post = screen->findChild<QToolButton*>(QStringLiteral("postAction"));
    QVERIFY(post);
    post->click();
    QVERIFY(pumpUntil([&] { return host.topAs<SquareComposeScreen>() != nullptr; }));
    SquareComposeScreen* compose = host.topAs<SquareComposeScreen>();
    QVERIFY(pumpUntil([&] { return !compose->loadingTags(); }));
    compose->textEdit()->setPlainText(QStringLiteral("fresh"));
    compose->publishButton()->click();
    // The composer leaving the top is the sign of a successful publish; a failed one would keep
    // the form open and let this wait run out.
    QVERIFY(pumpUntil([&] { return host.topAs<SquareComposeScreen>() == nullptr; }));
    const qint64 fresh = rig.board.posts().back().id;
    QVERIFY(!older.contains(fresh));
    // The old cards stay until page 1 arrives with the new post on top.
    QVERIFY(feed->items().size() >= older.size());
    QVERIFY(pumpUntil(
        [&] { return !feed->isLoading() && !feed->items().isEmpty() && feed->items().first().id == fresh; }));
    // 3 older posts plus the new one make 4, so the reload neither repeats nor drops a card.
    QCOMPARE(feed->items().size(), older.size() + 1);
}

// "My posts" is pushed over the square; its back button returns there.
void SquareComposeTest::myPostsLeadsBack() {
    Rig rig;
    QVERIFY(rig.start());
    Host host;
    std::shared_ptr<Pushed> pushed = host.push(QStringLiteral("/square/mine"));
    QVERIFY(pumpUntil([&] { return host.topAs<SquareMyPostsScreen>() != nullptr; }));
    SquareMyPostsScreen* mine = host.topAs<SquareMyPostsScreen>();
    QToolButton* back = mine->backButton();
    QVERIFY(back && back->isVisible());
    QCOMPARE(back->toolTip(), SquareTexts::back());
    // It leads the bar, before the title.
    auto* title = mine->findChild<QLabel*>(QStringLiteral("squareTitle"));
    // Compares the right edge of the button with the left edge of the title. Both are mapped to
    // the screen's coordinates, because their own positions are relative to their parents.
    QVERIFY(back->mapTo(mine, QPoint(back->width(), 0)).x() <= title->mapTo(mine, QPoint(0, 0)).x());
    QTest::mouseClick(back, Qt::LeftButton);
    QVERIFY(pumpUntil([&] { return pushed->done; }));
    QVERIFY(host.topAs<SquareScreen>() != nullptr);
    QVERIFY(host.topAs<SquareMyPostsScreen>() == nullptr);
}

// Success without a new post id is a failure: the message, and the form as it was.
void SquareComposeTest::publishWithoutIdFails() {
    Rig rig;
    QVERIFY(rig.start());
    // Applies to the one publish this test makes: the service reports success but gives no id.
    rig.board.setPublishWithoutId(1);
    Host host;
    std::shared_ptr<Pushed> pushed;
    SquareComposeScreen* screen = openCompose(host, QStringLiteral("/square/compose"), std::nullopt, &pushed);
    QVERIFY(screen);
    screen->textEdit()->setPlainText(QStringLiteral("lost"));
    const int revision = SquareRepository::feedRevision().value();
    screen->publishButton()->click();
    // Not submitting is also true before the request starts, so the request count is part of the
    // condition.
    QVERIFY(pumpUntil(
        [&] { return rig.count(QStringLiteral("/Square/publish-post")) == 1 && !screen->isSubmitting(); }));
    QCOMPARE(lastFeedback(screen), QStringLiteral("发布失败"));
    // The composer must stay open with its text, its button enabled and the feed revision
    // untouched, so the user can try again without typing anew.
    QVERIFY(!pushed->done);
    QCOMPARE(screen->textEdit()->toPlainText(), QStringLiteral("lost"));
    QVERIFY(screen->publishButton()->isEnabled());
    QCOMPARE(SquareRepository::feedRevision().value(), revision);
}

// An edit keeps the post's tag though no chip carries it, says "修改成功", closes with true, and leaves the
// feed alone.
// A button reads "&" as the mark of an Alt shortcut and hides it; a tag's name shows it as typed.
void SquareComposeTest::tagNamesShowAsTyped() {
    const QString name = QStringLiteral("R&D");
    SquareChoiceChips choice;
    choice.setTags({SquareTag{7, name}}, std::nullopt);
    QCOMPARE(choice.chips().size(), 1);
    QPushButton* chip = choice.chips().first();
    QVERIFY(QKeySequence::mnemonic(chip->text()).isEmpty());
    // In a button's text "&&" is drawn as one "&", whereas the plain name "R&D" would turn D into
    // the Alt+D shortcut and be drawn as "RD".
    QCOMPARE(chip->text(), QStringLiteral("R&&D"));

    SquareTagRow row;
    row.setTags({SquareTag{7, name}}, 7);
    // The row reports its labels as the user sees them, with one "&" and a check mark before the
    // selected tag; the loop below looks at the raw button texts instead.
    QCOMPARE(row.chips().last(), (QPair<qint64, QString>{7, QStringLiteral("✓ R&D")}));
    for (const QPushButton* button : row.findChildren<QPushButton*>()) {
        QVERIFY(QKeySequence::mnemonic(button->text()).isEmpty());
    }
}

void SquareComposeTest::editKeepsItsTag() {
    Rig rig;
    QVERIFY(rig.start());
    // The third argument is the tag the board's post gets, the same tag 3 that the local copy
    // below carries.
    const qint64 id = rig.addPosts(1, kAnn, 3).first();
    SquarePost post = ownPost(id, 3, 1, QStringLiteral("before"));
    // Taken out before the composer loads its tags, so only two chips appear and none stands for
    // tag 3. The post's tag must survive as the selected id even though no chip is marked.
    const auto removed = rig.board.tags().takeLast();
    Host host;
    std::shared_ptr<Pushed> pushed;
    SquareComposeScreen* screen = openCompose(host, AppRoutes::squareComposeEdit(id), post, &pushed);
    QVERIFY(screen);
    QCOMPARE(screen->titleLabel()->text(), QStringLiteral("编辑瞬间"));
    QCOMPARE(screen->textEdit()->toPlainText(), QStringLiteral("before"));
    QCOMPARE(screen->grid()->count(), 1);
    QCOMPARE(screen->chips()->chips().size(), 2);
    QCOMPARE(screen->selectedTagId(), std::optional<qint64>(3));
    QCOMPARE(screen->chips()->selectedChip(), std::nullopt);
    // Put back before saving, so the service knows tag 3 again when the edit reaches it.
    rig.board.tags().append(removed);

    screen->textEdit()->setPlainText(QStringLiteral("after"));
    const int revision = SquareRepository::feedRevision().value();
    screen->publishButton()->click();
    QVERIFY(pumpUntil([&] { return pushed->done; }));
    QCOMPARE(pushed->value, QVariant(true));
    QCOMPARE(lastFeedback(host.router->view()), QStringLiteral("修改成功"));
    // Unlike a publish, an edit must not raise the revision, which would tell the feed to reload.
    QCOMPARE(SquareRepository::feedRevision().value(), revision);
    QCOMPARE(composedPost(rig, id)->content, QStringLiteral("after"));
    QCOMPARE(composedPost(rig, id)->tagId, 3);
    QCOMPARE(composedPost(rig, id)->media.size(), size_t(1));
}

// A post with tag 0 is refused until a chip is chosen.
void SquareComposeTest::editOfUntaggedPost() {
    Rig rig;
    QVERIFY(rig.start());
    const qint64 id = rig.addPosts(1, kAnn).first();
    Host host;
    std::shared_ptr<Pushed> pushed;
    SquareComposeScreen* screen =
        openCompose(host, AppRoutes::squareComposeEdit(id), ownPost(id, 0, 0), &pushed);
    QVERIFY(screen);
    QCOMPARE(screen->chips()->selectedChip(), std::nullopt);
    screen->publishButton()->click();
    QVERIFY(pumpUntil([&] { return lastFeedback(screen) == QStringLiteral("请选择内容标签"); }));
    QCOMPARE(rig.count(QStringLiteral("/Square/update-post")), 0);
    // The second chip is tag 2; after this choice the same form goes through.
    screen->chips()->chips()[1]->click();
    screen->publishButton()->click();
    QVERIFY(pumpUntil([&] { return pushed->done; }));
    QCOMPARE(composedPost(rig, id)->tagId, 2);
}

// Opened by its address alone, the edit first fetches the post (without counting a view) and cannot be
// saved before; then it holds the post's text, pictures and tag.
void SquareComposeTest::editByAddressWaitsForThePost() {
    Rig rig(testkit::LocalServiceFixture::Options{1'760'000'000'000, true});
    QVERIFY(rig.start());
    const qint64 id = rig.addPosts(1, kAnn, 2).first();
    // Set on the board before the composer opens, so the picture can reach the screen only through
    // the fetched post.
    composedPost(rig, id)->media =
        nlohmann::ordered_json::array({stored(QStringLiteral("/square/a.jpg")).toJson()});
    const QString detailRoute = testkit::LocalServiceFixture::route(QStringLiteral("/Square/post-detail"));
    // The delay runs on the fixture's clock, so the answer stays back until the test advances that
    // clock by the same 2000. This holds the fetching state long enough to be checked without
    // racing it.
    rig.service.knobs().setDelay(detailRoute, 2000);
    Host host;
    std::shared_ptr<Pushed> pushed;
    SquareComposeScreen* screen = openCompose(host, AppRoutes::squareComposeEdit(id), std::nullopt, &pushed);
    QVERIFY(screen);
    // The tags are already loaded here, since openCompose() waits for them, so it is the post
    // alone that keeps the spinner up and the button off.
    QCOMPARE(screen->postState(), SquareComposeScreen::PostState::fetching);
    QCOMPARE(screen->currentBody(), screen->bodySpinner());
    QVERIFY(!screen->publishButton()->isEnabled());
    rig.fixture.clock().advance(2000);
    QVERIFY(pumpUntil([&] { return screen->postState() == SquareComposeScreen::PostState::ready; }));
    QCOMPARE(screen->currentBody(), screen->form());
    QVERIFY(screen->publishButton()->isEnabled());
    QCOMPARE(screen->textEdit()->toPlainText(), QStringLiteral("post 0"));
    QCOMPARE(screen->media().size(), 1);
    QCOMPARE(screen->selectedTagId(), std::optional<qint64>(2));
    QCOMPARE(screen->chips()->selectedChip(), std::optional<qint64>(2));
    // Fetching a post for editing must not count as somebody viewing it.
    QCOMPARE(composedPost(rig, id)->viewCount, 0);

    // Saved unchanged, the post keeps what it had.
    screen->publishButton()->click();
    QVERIFY(pumpUntil([&] { return pushed->done; }));
    QCOMPARE(composedPost(rig, id)->content, QStringLiteral("post 0"));
    QCOMPARE(composedPost(rig, id)->media.size(), size_t(1));
}

void SquareComposeTest::mimeTypes_data() {
    QTest::addColumn<QString>("name");
    QTest::addColumn<QString>("type");
    // The upper-case extension is deliberate: the lookup must not depend on case.
    QTest::newRow("jpg") << "a.JPG"
                         << "image/jpeg";
    QTest::newRow("webp") << "b.webp"
                          << "image/webp";
    QTest::newRow("gif") << "c.gif"
                         << "image/gif";
    QTest::newRow("no extension") << "noext"
                                  << "";
    QTest::newRow("unknown") << "d.zzqq"
                             << "";
}

void SquareComposeTest::mimeTypes() {
    QFETCH(QString, name);
    QFETCH(QString, type);
    // A missing type is turned into an empty string, which is how the rows for no extension and an
    // unknown extension express "no type".
    QCOMPARE(SquareComposeScreen::mimeTypeForFileName(name).value_or(QString()), type);
}

void SquareComposeTest::lookedAt() {
    Rig rig;
    QVERIFY(rig.start());
    Host host(480, 900);
    SquareComposeScreen* screen = openCompose(host, QStringLiteral("/square/compose"), std::nullopt);
    QVERIFY(screen);
    screen->textEdit()->setPlainText(QStringLiteral("周末的海边，风很大，但很值得。"));
    QList<PickedFile> files;
    const QList<QColor> colors{QColor(255, 140, 60), QColor(40, 160, 220), QColor(120, 200, 120),
                               QColor(200, 80, 160)};
    for (int i = 0; i < colors.size(); ++i) {
        files.append(pictureFile(m_dir, QStringLiteral("shot%1.png").arg(i), colors[i]));
    }
    m_dialogs->answer(files);
    screen->addImageButton()->click();
    QVERIFY(pumpUntil([&] { return screen->media().size() == 4 && !screen->isUploading(); }, 30000));
    // Waits until no picture is still loading; this also ends when one has failed, so the check
    // below asks for the shown phase itself before the screenshot is taken.
    QVERIFY(pumpUntil([&] {
        const QList<SquareMediaImage*> images = screen->grid()->images();
        return std::all_of(images.begin(), images.end(), [](SquareMediaImage* i) {
            return i->phase() != SquareMediaImage::Phase::loading;
        });
    }));
    QVERIFY(screen->grid()->images().first()->phase() == SquareMediaImage::Phase::shown);
    saveTestScreenshot(host.router->view()->grab(), QStringLiteral("compose-grid"));
}

void SquareComposeTest::addImageSymbolShowsOnItsButton_data() {
    QTest::addColumn<QString>("preset");
    QTest::addColumn<bool>("dark");
    QTest::newRow("light") << QStringLiteral("white") << false;
    QTest::newRow("dark") << QStringLiteral("rich_black") << true;
}

// The symbol on the filled "add image" button stands out of the button's fill in either theme.
void SquareComposeTest::addImageSymbolShowsOnItsButton() {
    QFETCH(QString, preset);
    QFETCH(bool, dark);
    // The theme is process-wide, so the current tokens are kept and put back. The test's theme is
    // set before the host exists, so the button and its icon are built with it.
    const ThemeTokens before = AppTheme::current();
    AppTheme::setCurrent(
        AppTheme::build(dark ? ThemeBrightness::dark : ThemeBrightness::light, std::nullopt, preset, 1.0).tokens);
    Rig rig;
    QVERIFY(rig.start());
    Host host(480, 900);
    SquareComposeScreen* screen = openCompose(host, QStringLiteral("/square/compose"), std::nullopt);
    QVERIFY(screen);
    // The fill and the icon are both read while the test's theme is still current; after the
    // restore the primary colour could be another one.
    const QColor fill = AppTheme::current().scheme.primary;
    const QImage symbol = screen->addImageButton()->icon().pixmap(QSize(18, 18)).toImage().convertToFormat(
        QImage::Format_ARGB32);
    AppTheme::setCurrent(before);
    // The strongest ink of the symbol, against the fill.
    int best = 0;
    for (int y = 0; y < symbol.height(); ++y) {
        for (int x = 0; x < symbol.width(); ++x) {
            const QColor ink = symbol.pixelColor(x, y);
            // Skips the background and the faint, smoothed edge pixels. If no pixel is solid
            // enough, best stays 0 and the test fails, so an empty icon cannot pass.
            if (ink.alpha() < 200) {
                continue;
            }
            // Adds up the differences of the three channels, at most 765. White ink on a fill of
            // (0, 100, 200) scores 255 + 155 + 55 = 465, well above the 150 required, while ink in
            // the fill's own colour scores 0.
            best = std::max(best, std::abs(ink.red() - fill.red()) + std::abs(ink.green() - fill.green()) +
                                      std::abs(ink.blue() - fill.blue()));
        }
    }
    QVERIFY2(best >= 150, qPrintable(QStringLiteral("symbol differs from the fill %1 by %2").arg(fill.name()).arg(best)));
}

// The class with Q_OBJECT is declared in this .cpp, so the generated moc code has to be included
// here, after the class.
PELORA_TEST_MAIN(SquareComposeTest)
#include "square_compose_test.moc"
