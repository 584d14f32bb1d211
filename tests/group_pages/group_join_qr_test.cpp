// The join-code card and the scanner: the token rules, the pauses between codes, the card's states and its
// saved picture, and end to end against the local service a code saved by a member and scanned by someone
// outside the group.

#include "configs/app_config.h"
#include "configs/server.h"
#include "l10n/app_localizations.h"
#include "main/test_registry.h"
#include "platform/qr_codes.h"
#include "repositories/community_repository.h"
#include "screens/group/group_join_qr_card.h"
#include "screens/group/scan_qr_page.h"
#include "signal/signalr_provider.h"
#include "state/chat_store.h"
#include "support/event_pump.h"
#include "support/fake_qr_camera_scanner.h"
#include "support/local_service_fixture.h"
#include "support/run_task.h"
#include "support/signed_in_chat.h"
#include "support/test_screenshot.h"
#include "utils/async/completer.h"
#include "utils/async/manual_clock.h"
#include "widgets/qr_save_helper.h"

#include <QDir>
#include <QFile>
#include <QImage>
#include <QLabel>
#include <QPushButton>
#include <QTcpServer>
#include <QTemporaryDir>
#include <QFileInfo>
#include <QTest>
#include <QToolButton>

using Json = nlohmann::ordered_json;

namespace {

// The sub-group 101 belongs to community 300, while the hikers' group 100 stands alone. Dan has an
// id of his own, outside the range that starts at 1000.
constexpr qint64 kQrHikers = 100;
constexpr qint64 kQrRoutes = 101;
constexpr qint64 kQrMountains = 300;
constexpr qint64 kQrDan = 20;

// Ann owns the hikers and the community's sub-group; dan is in neither.
Json qrWorld() {
    // No extra friends are asked for, so dan is added by hand.
    Json seed = testkit::annWithFriendsSeed(0, 1000);
    seed["users"].push_back(testkit::seedUser(kQrDan, QStringLiteral("dan")));
    // In nlohmann's brace lists, a list made up of pairs that begin with a string becomes an
    // object and other lists become arrays. Json::array states the outer list outright, which also
    // keeps the single community below in an array.
    seed["rooms"] = Json::array({{{"id", kQrHikers},
                                  {"name", "周末登山队"},
                                  {"ownerId", testkit::kAnn},
                                  {"memberIds", {testkit::kAnn, testkit::kBen}}},
                                 {{"id", kQrRoutes},
                                  {"name", "路线规划"},
                                  {"ownerId", testkit::kAnn},
                                  {"memberIds", {testkit::kAnn}},
                                  {"groupKind", 3},
                                  {"communityId", kQrMountains}}});
    // Dan belongs to the community but not to its sub-group, so joining the sub-group is a change
    // for someone the community already knows.
    seed["communities"] = Json::array({{{"id", kQrMountains},
                                        {"name", "山野社"},
                                        {"ownerId", testkit::kAnn},
                                        {"memberIds", {testkit::kAnn, kQrDan}},
                                        {"groupIds", {kQrRoutes}}}});
    return seed;
}

// A successful answer with the given body. An empty object still counts as success, which the
// tests use for answers that lack their fields.
ApiResponse<Json> answered(Json result) {
    ApiResponse<Json> r;
    r.success = true;
    r.result = std::move(result);
    return r;
}

// A refusal without a result. The message may be empty, in which case the scanner has to find a
// text of its own.
ApiResponse<Json> refused(const QString& message) {
    ApiResponse<Json> r;
    r.success = false;
    r.message = message;
    return r;
}

} // namespace

// Two widgets are tested, the card that shows a join code and the page that scans one. Most tests
// replace their services through cardServices or openScanner and record what the widget did in the
// lists below; joinResults and savedCodeScannedFromAPicture also run the local service. The
// helpers are not slots, so Qt Test does not run them as tests, and cleanup empties the records
// after every run.
class GroupJoinQrTest : public QObject {
    Q_OBJECT
private Q_SLOTS:
    void initTestCase();
    void cleanupTestCase();
    void cleanup();

    void extractJoinGroupToken_data();
    void extractJoinGroupToken();
    void pausesBetweenCodes();
    void withoutACamera();
    void busyJoinDropsCodesAndTheGallery();
    void cardStates_data();
    void cardStates();
    void laterFetchWins();
    void qrTextFromAHostWithoutScheme();
    void savedPictureAndItsFolder();
    void joinResults_data();
    void joinResults();
    void savedCodeScannedFromAPicture();

private:
    GroupJoinQrCard::Services cardServices(std::function<QCoro::Task<ApiResponse<Json>>(qint64)> fetch);
    ScanQrPage* openScanner(std::function<QCoro::Task<ApiResponse<Json>>(QString)> join = {});
    void startSignedIn(const QString& account, qint64 userId);

    // Owns the scanner page as its child, so the pointer from openScanner is good until cleanup or
    // the next openScanner.
    std::unique_ptr<QWidget> m_window;
    QStringList m_snacks;
    // Holds both kinds of navigation in one list, as "go " plus the location or as "pop", so one
    // comparison also shows that nothing else happened.
    QStringList m_navigation;
    // Tokens that reached a replaced join hook. It stays empty when the default hook is used.
    QStringList m_joined;
    // The picture the gallery will return. The hook reads it when it is called, so a test can
    // change it while the page is open; without a value it is as if nothing was chosen.
    std::optional<QString> m_picked;
    int m_fetches = 0;
    // Its teardown has two steps, close and release, with the end of the fixture between them.
    testkit::SignedInChat m_chat;
    std::unique_ptr<testkit::LocalServiceFixture> m_fixture;
};

void GroupJoinQrTest::initTestCase() {
    // Set once for the whole class, since the tests compare Chinese texts.
    AppLocalizations::setSystemLanguagesForTests(QStringList{QStringLiteral("zh")});
}

void GroupJoinQrTest::cleanupTestCase() {
    AppLocalizations::setSystemLanguagesForTests(std::nullopt);
}

void GroupJoinQrTest::cleanup() {
    // The page holds bare pointers to the store and the provider, so it goes first. The chat is
    // then closed while the service is still there, and released once the service is gone.
    m_window.reset();
    m_chat.close();
    m_fixture.reset();
    m_chat.release();
    m_snacks.clear();
    m_navigation.clear();
    m_joined.clear();
    m_picked.reset();
    m_fetches = 0;
    // Folders, base address and configuration are static and would carry over into the next test,
    // whichever test had set them.
    QrSaveHelper::setFoldersForTests(std::nullopt, std::nullopt);
    Server::resetBaseUrl();
    AppConfig::setInstance(AppConfig());
}

GroupJoinQrCard::Services
GroupJoinQrTest::cardServices(std::function<QCoro::Task<ApiResponse<Json>>(qint64)> fetch) {
    GroupJoinQrCard::Services services = GroupJoinQrCard::defaultServices();
    // The wrapper is not a coroutine: it counts the call at once and passes on the task. It keeps
    // fetch by copy because the captures of a coroutine lambda live in the lambda and not in the
    // coroutine, so the lambda must still exist while its task runs.
    services.fetchCode = [this, fetch](qint64 groupId) {
        ++m_fetches;
        return fetch(groupId);
    };
    services.baseUrl = []() -> QCoro::Task<QString> {
        co_return QStringLiteral("https://chat.test/chatapi");
    };
    // Answers yes at once, so a reset does not wait for a dialog.
    services.confirmReset = [](QWidget*) -> QCoro::Task<std::optional<bool>> { co_return true; };
    services.snack = [this](QWidget*, const QString& text, qint64) { m_snacks << text; };
    return services;
}

ScanQrPage* GroupJoinQrTest::openScanner(std::function<QCoro::Task<ApiResponse<Json>>(QString)> join) {
    ScanQrPage::Hooks hooks = ScanQrPage::defaultHooks();
    // Permission is granted without asking. Whether the page then has a camera depends on the fake
    // scanners, which a test must set up before it calls openScanner.
    hooks.permit = [](QWidget*, bool) -> QCoro::Task<bool> { co_return true; };
    hooks.pickPicture = [this](QWidget*) -> QCoro::Task<std::optional<QString>> { co_return m_picked; };
    // Without a join function the default hook stays, and a scanned token goes to the service of
    // the signed-in session.
    if (join) {
        hooks.join = [this, join](QString token) {
            m_joined << token;
            return join(token);
        };
    }
    hooks.snack = [this](QWidget*, const QString& text, qint64) { m_snacks << text; };
    hooks.go = [this](const QString& location) { m_navigation << QStringLiteral("go ") + location; };
    hooks.pop = [this] { m_navigation << QStringLiteral("pop"); };
    m_window = std::make_unique<QWidget>();
    auto* page =
        new ScanQrPage(m_chat.store.get(), &SignalRProvider::instance(), std::move(hooks), m_window.get());
    page->resize(480, 720);
    m_window->resize(480, 720);
    m_window->show();
    return page;
}

void GroupJoinQrTest::startSignedIn(const QString& account, qint64 userId) {
    testkit::SignedInChat::Options options;
    options.account = account;
    options.userId = userId;
    // The fixture is dereferenced here, so it must have been made and started before.
    QVERIFY(m_chat.open(*m_fixture, options));
}

void GroupJoinQrTest::extractJoinGroupToken_data() {
    QTest::addColumn<QString>("text");
    QTest::addColumn<QString>("token"); // empty: none
    const QString address = QStringLiteral("https://chat.test/chatapi/group/join_group?token=");
    // The token is percent-decoded: abc%20d in the address comes out with a real space. The ban on
    // spaces further down applies to plain text and not to a token taken from an address.
    QTest::newRow("join address") << address + "abc%20d" << QStringLiteral("abc d");
    QTest::newRow("short path") << QStringLiteral("http://chat.test/join_group?token=t1")
                                << QStringLiteral("t1");
    QTest::newRow("blanks around") << "  " + address + "xyz \n" << QStringLiteral("xyz");
    // An address that yields no token is treated like any other text. It is longer than 20
    // characters and has no space, so the whole of it becomes the token.
    QTest::newRow("empty token: the whole address") << address << address;
    QTest::newRow("other path: the whole address")
        << QStringLiteral("https://chat.test/chatapi/group/other?token=t")
        << QStringLiteral("https://chat.test/chatapi/group/other?token=t");
    // The limit for plain text lies between these two rows: 20 characters are too few, 21 are
    // enough.
    QTest::newRow("20 characters") << QString(20, u'a') << QString();
    QTest::newRow("21 characters") << QString(21, u'a') << QString(21, u'a');
    QTest::newRow("30 characters with a space") << QString(15, u'a') + u' ' + QString(14, u'b') << QString();
    QTest::newRow("a tab does not count as a space")
        << QString(15, u'a') + u'\t' + QString(14, u'b') << QString(15, u'a') + u'\t' + QString(14, u'b');
    // The text is longer than 20 characters and has no space, yet it gives no token: an address
    // that fails to parse does not fall back to the plain text rule.
    QTest::newRow("address that does not parse")
        << QStringLiteral("https://chat.test:99999999999/join_group?x") << QString();
}

void GroupJoinQrTest::extractJoinGroupToken() {
    QFETCH(QString, text);
    QFETCH(QString, token);
    const std::optional<QString> extracted = ScanQrPage::extractJoinGroupToken(text);
    QCOMPARE(extracted.value_or(QString()), token);
    // value_or alone cannot tell a missing token from an empty one; this line requires that no
    // token means no value.
    QCOMPARE(extracted.has_value(), !token.isEmpty());
}

void GroupJoinQrTest::pausesBetweenCodes() {
    // Time stands still unless the test moves it, so the pauses are measured exactly and the test
    // does not wait for them.
    ScopedManualClock clock;
    ScopedFakeQrCameraScanners cameras;
    ScanQrPage* page =
        openScanner([](QString) -> QCoro::Task<ApiResponse<Json>> { co_return refused("不行"); });
    QVERIFY(pumpUntil([&] { return page->cameraReady(); }));
    FakeQrCameraScanner* camera = cameras.latest();
    QVERIFY(camera && camera->running());
    const QString first(24, u'a');
    const QString second(24, u'b');
    const QString third(24, u'c');

    // One camera frame can hold several texts. The empty one in front must not stop the usable one
    // behind it.
    QVERIFY(camera->detect({QString(), first}));
    QVERIFY(pumpUntil([&] { return !page->isBusy(); }));
    QCOMPARE(m_joined, QStringList{first});
    // The same code 10 s after its handling ended: ignored; another one after 2 s: ignored, after 4 s:
    // handled.
    clock->advance(10'000);
    camera->detect({first});
    // Runs what the code may have started, so that a join begun by mistake would already be in the
    // list when it is compared.
    drainEvents();
    QCOMPARE(m_joined, QStringList{first});

    // Still at 10 s on the clock. The first code was handled at 0 s, and ignoring it again just
    // now has not started a new pause, so a different code is taken at once.
    QVERIFY(camera->detect({second}));
    QVERIFY(pumpUntil([&] { return !page->isBusy(); }));
    clock->advance(2'000);
    camera->detect({third});
    drainEvents();
    QCOMPARE(m_joined, (QStringList{first, second}));
    // The clock is now at 14 s: 4 s after the second code was handled, but 2 s after the third was
    // ignored. The pause therefore counts from the last handled code and not from the last one
    // seen.
    clock->advance(2'000);
    camera->detect({third});
    QVERIFY(pumpUntil([&] { return m_joined.size() == 3; }));
    QCOMPARE(m_joined.last(), third);
    QCOMPARE(m_snacks, (QStringList{"不行", "不行", "不行"}));
}

void GroupJoinQrTest::withoutACamera() {
    ScopedFakeQrCameraScanners cameras;
    // The failure is set before the page is opened, because the page asks for its camera by
    // itself.
    cameras.failWith(QStringLiteral("no camera"));
    ScanQrPage* page = openScanner([](QString) -> QCoro::Task<ApiResponse<Json>> { co_return refused("x"); });
    QVERIFY(pumpUntil([&] { return page->cameraUnavailable(); }));
    // No picture was chosen yet: nothing speaks of reading one.
    QVERIFY(m_snacks.isEmpty());
    QVERIFY(page->noCameraLabel()->isVisible());
    QVERIFY(page->noCameraLabel()->text().startsWith(QStringLiteral("未开启相机权限")));
    // The notice lies whole inside the frame's opening, at the narrowest frame too.
    for (const QSize size : {QSize(480, 720), QSize(320, 480)}) {
        m_window->resize(size);
        drainEvents();
        QLabel* notice = page->noCameraLabel();
        // scanFrame is given in the page's coordinates, so the label's rectangle is mapped to the
        // page before the two are compared.
        const QRect shown(notice->mapTo(page, QPoint(0, 0)), notice->size());
        QVERIFY2(page->scanFrame().contains(shown),
                 qPrintable(QStringLiteral("notice %1,%2 %3x%4 outside the frame %5,%6 %7x%8")
                                .arg(shown.x()).arg(shown.y()).arg(shown.width()).arg(shown.height())
                                .arg(page->scanFrame().x()).arg(page->scanFrame().y())
                                .arg(page->scanFrame().width()).arg(page->scanFrame().height())));
        // A wrapped label can lie inside the frame and still cut off its last line; the height its
        // text needs at this width rules that out.
        QVERIFY(notice->height() >= notice->heightForWidth(notice->width()));
    }
    m_window->resize(480, 720);
    drainEvents();
    // Torch and camera switch need a camera, the gallery does not, so it remains as the way to
    // scan.
    QVERIFY(!page->torchButton()->isEnabled());
    QVERIFY(!page->switchButton()->isEnabled());
    QVERIFY(page->galleryButton()->isEnabled());
    saveTestScreenshot(m_window->grab(), QStringLiteral("scan-without-camera"));

    // A picture without a code, then one that is no picture at all.
    QTemporaryDir folder;
    QImage blank(200, 200, QImage::Format_RGB32);
    blank.fill(Qt::white);
    m_picked = folder.filePath(QStringLiteral("blank.png"));
    QVERIFY(blank.save(*m_picked));
    runTask(page->pickFromGallery());
    // A file that cannot be read gives the same text as a picture without a code, and the page is
    // ready again after both.
    m_picked = folder.filePath(QStringLiteral("missing.png"));
    runTask(page->pickFromGallery());
    QCOMPARE(m_snacks, (QStringList{"该图片中未找到二维码", "该图片中未找到二维码"}));
    QVERIFY(!page->isBusy());
    QVERIFY(m_joined.isEmpty());
}

void GroupJoinQrTest::busyJoinDropsCodesAndTheGallery() {
    ScopedFakeQrCameraScanners cameras;
    // The answer is held back until the test completes it, which keeps the join pending for as
    // long as the checks need.
    Completer<ApiResponse<Json>> answer;
    ScanQrPage* page = openScanner([&answer](QString) { return answer.future(); });
    QVERIFY(pumpUntil([&] { return page->cameraReady(); }));
    cameras.latest()->detect({QString(30, u'z')});
    // Checked without pumping events: the page must be busy as soon as the code is detected, or a
    // second code in the next frame could get through.
    QVERIFY(page->isBusy());
    QVERIFY(!page->galleryButton()->isEnabled());
    cameras.latest()->detect({QString(30, u'y')});
    m_picked = QStringLiteral("/nowhere.png");
    // The disabled button is bypassed on purpose, so the method has to turn the call away itself.
    // Had it tried to read the picture, a second snack would appear in the list compared at the
    // end.
    runTask(page->pickFromGallery());
    QCOMPARE(m_joined.size(), 1);
    // A refusal with an empty message makes the page show its own text.
    answer.complete(refused(QString()));
    QVERIFY(pumpUntil([&] { return !page->isBusy(); }));
    QVERIFY(page->galleryButton()->isEnabled());
    QCOMPARE(m_snacks, QStringList{QStringLiteral("无效的加群二维码")});
}

void GroupJoinQrTest::cardStates_data() {
    QTest::addColumn<QString>("groupId");
    QTest::addColumn<Json>("result"); // null: the service refuses with "不给"
    QTest::addColumn<QString>("error");
    QTest::addColumn<QString>("validity");
    QTest::addColumn<int>("fetches");
    const Json code = {{"qrUrl", "/group/join_group?token=t1"}, {"revSeq", 2}};
    // An invalid id is rejected on the card itself, which is why these two rows expect no fetch at
    // all.
    QTest::newRow("not a number") << "g12" << code << QStringLiteral("群组ID无效") << QString() << 0;
    QTest::newRow("zero") << "0" << code << QStringLiteral("群组ID无效") << QString() << 0;
    QTest::newRow("no lifetime") << "12" << code << QString() << QString() << 1;
    Json lasting = code;
    lasting["expiredMinutes"] = 30;
    QTest::newRow("30 minutes") << "12" << lasting << QString() << QStringLiteral("有效期 30 分钟") << 1;
    QTest::newRow("refused") << "12" << Json() << QStringLiteral("不给") << QString() << 1;
    // The service reports success but sends no qrUrl; the card treats that as an error with its
    // own text.
    QTest::newRow("empty answer") << "12" << Json::object() << QStringLiteral("获取二维码失败") << QString()
                                  << 1;
}

void GroupJoinQrTest::cardStates() {
    QFETCH(QString, groupId);
    QFETCH(Json, result);
    QFETCH(QString, error);
    QFETCH(QString, validity);
    QFETCH(int, fetches);
    GroupJoinQrCard card(groupId, cardServices([result](qint64) -> QCoro::Task<ApiResponse<Json>> {
                             co_return result.is_null() ? refused(QStringLiteral("不给")) : answered(result);
                         }));
    card.show();
    // The card is loading right after it is made, even with an invalid id, and its buttons stay
    // off until the outcome is known.
    QVERIFY(card.isLoading());
    QVERIFY(!card.resetButton()->isEnabled() && !card.downloadButton()->isEnabled());
    QVERIFY(pumpUntil([&] { return !card.isLoading(); }));
    QCOMPARE(m_fetches, fetches);
    QCOMPARE(card.errorText().value_or(QString()), error);
    QCOMPARE(card.validityLabel()->text(), validity);
    QCOMPARE(card.resetButton()->isEnabled(), error.isEmpty());
    QCOMPARE(card.downloadButton()->isEnabled(), error.isEmpty());
    if (error.isEmpty()) {
        // The service sends a path, and the card puts the base address in front of it to get the
        // text of the code.
        QCOMPARE(card.qrText(), std::optional<QString>(
                                    QStringLiteral("https://chat.test/chatapi/group/join_group?token=t1")));
        QCOMPARE(card.revSeq(), std::optional<int>(2));
    } else {
        QVERIFY(card.retryButton()->isVisible());
        // Retry asks again, under the same rules.
        card.retryButton()->click();
        QVERIFY(pumpUntil([&] { return !card.isLoading(); }));
        // The count doubles: one fetch becomes two, while an invalid id stays at 0 because the
        // retry is stopped by the same check.
        QCOMPARE(m_fetches, fetches * 2);
    }
}

void GroupJoinQrTest::laterFetchWins() {
    Completer<ApiResponse<Json>> older;
    Completer<ApiResponse<Json>> newer;
    int call = 0;
    // The first call gets the older answer and any later one the newer, so the test decides in
    // which order they arrive.
    GroupJoinQrCard card(QStringLiteral("12"),
                         cardServices([&](qint64) { return ++call == 1 ? older.future() : newer.future(); }));
    // The first fetch must have taken its answer before the second starts, or the two would be
    // mixed up.
    QVERIFY(pumpUntil([&] { return call == 1; }));
    auto again = card.fetchCode();
    // The second request is answered first. Loading ends with it, although the first is still
    // open.
    newer.complete(answered({{"qrUrl", "/new"}}));
    QVERIFY(pumpUntil([&] { return !card.isLoading(); }));
    // The overtaken answer arrives last and must be dropped. The task of the second fetch is then
    // run to its end before the code is compared, so nothing is left to change it afterwards.
    older.complete(answered({{"qrUrl", "/old"}}));
    runTask(std::move(again));
    drainEvents();
    QCOMPARE(card.qrText(), std::optional<QString>(QStringLiteral("https://chat.test/chatapi/new")));
}

void GroupJoinQrTest::qrTextFromAHostWithoutScheme() {
    QTcpServer host;
    // Port 0 lets the system choose a free port, which then goes into the configured address.
    QVERIFY(host.listen(QHostAddress::LocalHost, 0));
    AppConfig::setInstance(AppConfig({QStringLiteral(" 127.0.0.1:%1/ ").arg(host.serverPort())}, QString()));
    // Drops a base address that was worked out earlier, so the new configuration takes effect.
    Server::resetBaseUrl();
    GroupJoinQrCard::Services services = cardServices([](qint64) -> QCoro::Task<ApiResponse<Json>> {
        co_return answered({{"qrUrl", "/group/join_group?token=a%2Fb"}});
    });
    // Replaces the fixed address from cardServices with the one the app works out itself.
    services.baseUrl = [] { return Server::getBaseUrl(); };
    GroupJoinQrCard card(QStringLiteral("12"), services);
    QVERIFY(pumpUntil([&] { return !card.isLoading(); }));
    // The token stays encoded: a%2Fb must not turn into a/b on the way into the code.
    QCOMPARE(card.qrText(), std::optional<QString>(
                                QStringLiteral("https://127.0.0.1:%1/chatapi/group/join_group?token=a%2Fb")
                                    .arg(host.serverPort())));
}

void GroupJoinQrTest::savedPictureAndItsFolder() {
    // The file name is built from the group id and the clock. With the clock standing still, the
    // test can work out the exact name.
    ScopedManualClock clock;
    QTemporaryDir downloads;
    QTemporaryDir documents;
    const QString text = QStringLiteral("https://chat.test/chatapi/group/join_group?token=picture");
    GroupJoinQrCard card(
        QStringLiteral("12"), cardServices([](qint64) -> QCoro::Task<ApiResponse<Json>> {
            co_return answered({{"qrUrl", "/group/join_group?token=picture"}, {"expiredMinutes", 30}});
        }));
    card.show();
    QVERIFY(pumpUntil([&] { return !card.isLoading(); }));
    saveTestScreenshot(card.grab(), QStringLiteral("join-code-card"));

    // The downloads folder, then a machine without one: the documents folder.
    QrSaveHelper::setFoldersForTests(downloads.path(), documents.path());
    runTask(card.downloadCode());
    const QString saved = QDir(downloads.path()).filePath(GroupJoinQrCard::fileNameFor(12, clock->nowMs()));
    // The snack names the folder and the file, not the machine's full path.
    QCOMPARE(m_snacks, QStringList{QStringLiteral("二维码已保存到：") + QDir(downloads.path()).dirName() + u'/' +
                                   GroupJoinQrCard::fileNameFor(12, clock->nowMs())});
    // The picture is three times as wide as the card on screen, so the code stays sharp when the
    // file is shown or printed.
    QCOMPARE(QImage(saved).width(), 3 * GroupJoinQrCard::cardWidth);
    // Reading the saved file back proves that its code can be decoded and holds the full address,
    // with nothing else found in the picture.
    QCOMPARE(runTask(QrCodes::decodeFile(saved)), QStringList{text});

    // One millisecond gives the second file a name of its own.
    clock->advance(1);
    m_snacks.clear();
    QrSaveHelper::setFoldersForTests(QString(), documents.path());
    runTask(card.downloadCode());
    const QString fallback =
        QDir(documents.path()).filePath(GroupJoinQrCard::fileNameFor(12, clock->nowMs()));
    QCOMPARE(m_snacks, QStringList{QStringLiteral("二维码已保存到：") + QDir(documents.path()).dirName() + u'/' +
                                   GroupJoinQrCard::fileNameFor(12, clock->nowMs())});
    QCOMPARE(runTask(QrCodes::decodeFile(fallback)), QStringList{text});
}

void GroupJoinQrTest::joinResults_data() {
    QTest::addColumn<Json>("result"); // null: refused with "名额已满"
    QTest::addColumn<QString>("snack");
    QTest::addColumn<QString>("hubMethod"); // empty: none
    QTest::addColumn<QString>("navigation");
    QTest::addColumn<bool>("communityTold");
    QTest::newRow("plain group") << Json{{"groupId", kQrHikers}} << QStringLiteral("加入群聊成功")
                                 << QStringLiteral("SubscribeNotifyGroupMembersAdded")
                                 << QStringLiteral("go /chat/100?type=group") << false;
    // The group id comes as text here and is accepted like a number. Someone who is already a
    // member still gets the chat opened, and the hub is still told.
    QTest::newRow("already in") << Json{{"groupId", "100"}, {"alreadyIn", true}}
                                << QStringLiteral("您已在该群聊中")
                                << QStringLiteral("SubscribeNotifyGroupMembersAdded")
                                << QStringLiteral("go /chat/100?type=group") << false;
    // The community id is written with a capital C in this answer and has to be recognised all the
    // same.
    QTest::newRow("sub-group") << Json{{"groupId", kQrRoutes},
                                       {"CommunityId", kQrMountains},
                                       {"groupKind", 3}}
                               << QStringLiteral("加入群聊成功")
                               << QStringLiteral("SubscribeNotifyCommunityMembersAdded")
                               << QStringLiteral("go /chat/101?type=group") << true;
    // Kind 3 alone does not make it a community's group: without a community id the join is
    // announced like that of a plain group.
    QTest::newRow("kind 3 outside a community")
        << Json{{"groupId", kQrHikers}, {"groupKind", 3}} << QStringLiteral("加入群聊成功")
        << QStringLiteral("SubscribeNotifyGroupMembersAdded") << QStringLiteral("go /chat/100?type=group")
        << false;
    // The join succeeded but there is no chat to open, so the page just closes and no hub call is
    // made.
    QTest::newRow("no group id") << Json::object() << QStringLiteral("加入群聊成功") << QString()
                                 << QStringLiteral("pop") << false;
    // After a refusal the page stays open: neither a location nor a pop is recorded.
    QTest::newRow("refused") << Json() << QStringLiteral("名额已满") << QString() << QString() << false;
}

void GroupJoinQrTest::joinResults() {
    QFETCH(Json, result);
    QFETCH(QString, snack);
    QFETCH(QString, hubMethod);
    QFETCH(QString, navigation);
    QFETCH(bool, communityTold);
    // This has to come before the service is made; cleanup mirrors it by releasing the chat after
    // the service is gone.
    QVERIFY(m_chat.prepare());
    m_fixture = std::make_unique<testkit::LocalServiceFixture>(qrWorld());
    QVERIFY(m_fixture->start());
    startSignedIn(QStringLiteral("dan"), kQrDan);
    ScopedFakeQrCameraScanners cameras;
    // Just the answer to the join is made up. Hub calls and the reload of the chat list go to the
    // local service, where they can be counted.
    ScanQrPage* page = openScanner([result](QString) -> QCoro::Task<ApiResponse<Json>> {
        co_return result.is_null() ? refused(QStringLiteral("名额已满")) : answered(result);
    });
    QVERIFY(pumpUntil([&] { return page->cameraReady(); }));
    // The revision is static and may have moved in earlier tests, and signing in may already have
    // asked for the chat list. Both are therefore compared with their values from before the scan.
    const int changedBefore = CommunityRepository::detailRevision();
    const int roomRefreshes = m_fixture->count(QStringLiteral("/chat/chat-room"));
    cameras.latest()->detect({QString(24, u'k')});
    QVERIFY(pumpUntil([&] { return !page->isBusy(); }));
    QCOMPARE(m_snacks, QStringList{snack});
    QCOMPARE(m_navigation, navigation.isEmpty() ? QStringList() : QStringList{navigation});
    for (const char* method : {"SubscribeNotifyGroupMembersAdded", "SubscribeNotifyCommunityMembersAdded"}) {
        const QString name = QString::fromLatin1(method);
        // Both methods are checked in each row, so a notice sent to the wrong one fails too. There
        // is no polling: the call has to be recorded by the time the page stops being busy.
        QCOMPARE(m_fixture->service().hub().invocationCount(name), name == hubMethod ? 1 : 0);
    }
    QCOMPARE(CommunityRepository::detailRevision() > changedBefore, communityTold);
    if (communityTold) {
        QCOMPARE(CommunityRepository::pendingChangedCommunityId(), std::optional<qint64>(kQrMountains));
    }
    // The chat list is asked again before the chat opens.
    QCOMPARE(m_fixture->count(QStringLiteral("/chat/chat-room")) > roomRefreshes,
             navigation.startsWith(u"go"));
}

void GroupJoinQrTest::savedCodeScannedFromAPicture() {
    QVERIFY(m_chat.prepare());
    m_fixture = std::make_unique<testkit::LocalServiceFixture>(qrWorld());
    QVERIFY(m_fixture->start());
    // For the card ann's session is enough, so no chat store is opened for her.
    QVERIFY(m_fixture->signIn(QStringLiteral("ann")));
    QTemporaryDir downloads;
    // Downloads and documents are the same folder here, so the pictures end up in it whichever one
    // is used.
    QrSaveHelper::setFoldersForTests(downloads.path(), downloads.path());

    // Ann saves her group's code, resets it and saves the new one.
    QStringList saved;
    {
        // Code and base address come from the default services; just the question before a reset
        // and the snack are replaced. The card lives in this block so that it is gone before dan
        // signs in.
        GroupJoinQrCard::Services services = GroupJoinQrCard::defaultServices();
        services.confirmReset = [](QWidget*) -> QCoro::Task<std::optional<bool>> { co_return true; };
        services.snack = [&](QWidget*, const QString& text, qint64) {
            if (text.startsWith(QStringLiteral("二维码已保存到："))) {
                // Kept under a name of its own: both saves may fall in the same millisecond.
                // The snack names the folder and the file.
                const QString shown = text.mid(QStringLiteral("二维码已保存到：").size());
                const QString path = QDir(downloads.path()).filePath(QFileInfo(shown).fileName());
                const QString kept = QStringLiteral("%1.%2.png").arg(path).arg(saved.size());
                // If the rename fails the original path is kept, so the list still gets one entry
                // per save: saved[0] is the old code and saved[1] the new one.
                saved << (QFile::rename(path, kept) ? kept : path);
            }
            m_snacks << text;
        };
        GroupJoinQrCard card(QString::number(kQrHikers), services);
        card.show();
        QVERIFY(pumpUntil([&] { return !card.isLoading(); }));
        QCOMPARE(card.validityLabel()->text(), QStringLiteral("有效期 30 分钟"));
        runTask(card.downloadCode());
        runTask(card.resetCode());
        // Not loading could also be true before the reset has begun, so the wait asks for the new
        // revision as well. Otherwise the old code might be saved twice.
        QVERIFY(pumpUntil([&] { return !card.isLoading() && card.revSeq() == std::optional<int>(1); }));
        runTask(card.downloadCode());
    }
    QCOMPARE(saved.size(), 2);
    QVERIFY(m_snacks.contains(QStringLiteral("二维码已重置")));
    m_snacks.clear();

    // Dan, outside the group, picks the pictures.
    startSignedIn(QStringLiteral("dan"), kQrDan);
    // The camera fails on purpose, so the gallery is the one way a code can get in.
    ScopedFakeQrCameraScanners cameras;
    cameras.failWith(QStringLiteral("no camera"));
    // Without a join function the page uses its default hook, and the tokens are judged by the
    // local service.
    ScanQrPage* page = openScanner();
    QVERIFY(pumpUntil([&] { return page->cameraUnavailable(); }));
    m_snacks.clear();
    const auto scan = [&](const QString& path) {
        m_picked = path;
        // Emptied before each scan, so the snack that ends the wait belongs to this picture and
        // not to the one before.
        m_snacks.clear();
        m_navigation.clear();
        runTask(page->pickFromGallery());
        return pumpUntil([&] { return !page->isBusy() && !m_snacks.isEmpty(); });
    };
    QVERIFY(scan(saved[1]));
    QCOMPARE(m_snacks, QStringList{QStringLiteral("加入群聊成功")});
    QCOMPARE(m_navigation, QStringList{QStringLiteral("go /chat/100?type=group")});
    // The service itself must count dan as a member, whatever the page says.
    QVERIFY(m_fixture->state().room(kQrHikers)->hasMember(kQrDan));
    QVERIFY(pumpUntil([&] {
        return m_fixture->service().hub().invocationCount(
                   QStringLiteral("SubscribeNotifyGroupMembersAdded")) == 1;
    }));
    // The store has to learn of the new group too, or the opened chat would be missing from dan's
    // list.
    QVERIFY(pumpUntil([&] {
        const auto& rooms = m_chat.store->chatRooms();
        return std::any_of(rooms.begin(), rooms.end(), [](const ChatRoom& r) { return r.id == u"100"; });
    }));

    QVERIFY(scan(saved[1]));
    QCOMPARE(m_snacks, QStringList{QStringLiteral("您已在该群聊中")});

    // The code from before the reset.
    QVERIFY(scan(saved[0]));
    QCOMPARE(m_snacks, QStringList{QStringLiteral("二维码已失效")});
    QVERIFY(m_navigation.isEmpty());
}

// As the class is declared in this .cpp, the moc output has to follow it below.
PELORA_TEST_MAIN(GroupJoinQrTest)
#include "group_join_qr_test.moc"
