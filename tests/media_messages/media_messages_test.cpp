// Video, audio and file messages: their content in the list (downloads queued once, the poster first, the
// retry veil, the file card's states and taps), the video page and its one-at-a-time launcher, the viewer's
// path rules and engine order on scripted engines, the inline audio player, and libmpv playing a generated
// tone headless.

#include "main/test_registry.h"
#include "support/message_rows_support.h"

#include "configs/app_config.h"
#include "local/database_connect_native.h"
#include "local/message_local_store.h"
#include "models/upload_config.h"
#include "platform/mpv_audio_engine.h"
#include "platform/secret_store.h"
#include "services/media_cache_service.h"
#include "settings/settings_service.h"
#include "support/clock_service_timer.h"
#include "support/download_start_order.h"
#include "support/event_pump.h"
#include "support/fake_file_dialogs.h"
#include "support/fake_media_engines.h"
#include "support/in_memory_preferences.h"
#include "support/run_task.h"
#include "support/test_screenshot.h"
#include "theme/app_theme.h"
#include "ui_platform/file_dialogs.h"
#include "utils/async/manual_clock.h"
#include "utils/async/spawn_detached.h"
#include "widgets/media/audio_player.h"
#include "widgets/media/video_viewer.h"
#include "widgets/media/video_viewer_page.h"
#include "widgets/message_bubble/media/message_bubble_media_content.h"
#include "widgets/message_bubble/media/message_bubble_video_launcher.h"
#include "widgets/message_bubble/media/message_media_rows.h"
#include "widgets/message_bubble/message_row_layout.h"

#include "local_service/demo_media.h"
#include "local_service/demo_pictures.h"
#include "local_service/home_endpoints.h"
#include "local_service/local_service.h"
#include "local_service/object_storage.h"
#include "local_service/service_knobs.h"

#include <QFile>
#include <QLabel>
#include <QOpenGLContext>
#include <QProcess>
#include <QScreen>
#include <QPushButton>
#include <QStandardPaths>
#include <QTemporaryDir>
#include <QTest>
#include <QToolButton>

#include <memory>

using namespace rows;

namespace {

// The same id opens the message store and binds the media cache in init(), so both work for one
// user.
constexpr qint64 kUser = 6161;
// Messages from mediaMessage() carry this key, and stateOf() and the direct ensureDownloaded()
// calls pass it too. With a different key they would ask about other downloads than the ones the
// list queues.
const QString kProvider = QStringLiteral("local");
using Kind = VideoEngine::Kind;
using Outcome = FakeVideoEngines::Outcome;

// Sets just the path and the provider key. Poster, aspect ratio, file name and size stay unset,
// and a test that needs them fills them in through m.media afterwards, so the plain result doubles
// as the "nothing known" case.
ChatMessage mediaMessage(const QString& id, bool isMe, MessageType type, const QString& path) {
    ChatMessage m = message(id, isMe, QStringLiteral("[Media]"), QDateTime(), type);
    MessageMedia media;
    media.path = path;
    media.providerKey = kProvider;
    m.media = media;
    return m;
}

ChatMessageItem itemOf(const ChatMessage& m) {
    ChatMessageItem item;
    item.message = m;
    return item;
}

// Feeds the content builders without a list or a cache. The default snapshot stands for a message
// with nothing downloaded and no download state.
MessageBubbleMediaContent contentOf(const ChatMessage& m, const MessageBubbleCacheSnapshot& snapshot = {}) {
    MessageBubbleMediaContent content;
    content.message = m;
    content.snapshot = snapshot;
    return content;
}

// Started sets startedAt, which is what tells a running download from one still waiting:
// downloading without it reads "Queued..." on a file card, downloading with it reads "Loading...".
// Leaving it out therefore builds the queued state.
MediaDownloadState stateWith(MediaDownloadStatus status, bool started = false, double progress = 0,
                             std::optional<QString> error = std::nullopt) {
    MediaDownloadState state;
    state.status = status;
    state.progress = progress;
    state.error = std::move(error);
    if (started) {
        state.startedAt = QDateTime::currentDateTimeUtc();
    }
    return state;
}

// Returns the full path, or an empty string when the file cannot be opened. The QFile closes as it
// goes out of scope, so the bytes are on disk before the caller uses the path.
QString writeFile(const QTemporaryDir& dir, const QString& name, const QByteArray& bytes) {
    QFile file(dir.filePath(name));
    if (!file.open(QIODevice::WriteOnly)) {
        return {};
    }
    file.write(bytes);
    return file.fileName();
}

// Whether a page closed (it deletes itself later, on the event loop).
template <typename T> bool closedPage(const QPointer<T>& page) {
    // Ordinary event processing inside a polling loop does not deliver deferred deletes, so they
    // are sent explicitly here for every receiver. The QPointer turns null once the page's
    // destructor has run.
    QCoreApplication::sendPostedEvents(nullptr, QEvent::DeferredDelete);
    return !page;
}

} // namespace

// Qt Test runs init() before and cleanup() after each test function and each data row, so every
// case gets its own service, cache, store and temporary directories. Tests on scripted engines
// create FakeVideoEngines before the viewer or list that will ask for an engine. Tests on real
// rows go through listOf() and then read the row back through mediaOf(), while stateOf() looks at
// the cache behind it.
class MediaMessagesTest : public QObject {
    Q_OBJECT
private Q_SLOTS:
    void init();
    void cleanup();

    void resolution_data();
    void resolution();
    void externalTargets();

    void engineOrder();
    void bothEnginesFailShowTheErrorAndRetry();
    void restartsOnlyOnChangedInputs();
    void aspectRatioReachesTheSurface();
    void openExternallyOnlyTrusted();

    void launcherOpensOnePage();
    void failedPushClearsTheFlag();

    void videoContentRules();
    void remoteVideoQueuedOncePosterFirst();
    void failedVideoShowsVeilAndRetries();
    void twoQuickTapsOpenOnePage();

    void audioPlayerFollowsTheEngine();
    void audioContentAndForwardedWidth();
    void mpvPlaysAGeneratedTone();

    void fileCardStates();
    void fileCardTaps();

    void mpvEngineWithoutOpenGL();
    void screenshots();

private:
    std::unique_ptr<Harness> listOf(const QList<ChatMessage>& messages, QSize size = QSize(900, 700));
    // Null when the row has no layout. Tests fetch the row afresh at each look, also inside
    // polling conditions, instead of keeping the pointer while the list changes.
    const MessageMediaRow* mediaOf(Harness& h, const QString& id) const {
        const MessageRowLayout* layout = h.view->rowLayout(id);
        return layout ? layout->media() : nullptr;
    }
    // The type is part of the question: a video's poster is asked for as an image, the video
    // itself as a video.
    MediaDownloadState stateOf(const QString& path, MessageType type) const {
        return m_cache->getState(kProvider, path, MediaCacheScope::direct, type);
    }

    // Declared in the order init() creates them. Destruction runs the other way round, so the
    // cache goes before the service it downloads from, and the directories go last, as in
    // cleanup().
    std::unique_ptr<QTemporaryDir> m_documents;
    std::unique_ptr<QTemporaryDir> m_files;
    std::unique_ptr<Environment> m_env;
    std::unique_ptr<localsvc::LocalService> m_service;
    std::unique_ptr<MediaCacheService> m_cache;
};

// The order matters: directories and in-memory secrets first, then the environment, then the
// service, whose address the configuration needs, and finally the store and the cache that use all
// of it.
void MediaMessagesTest::init() {
    m_documents = std::make_unique<QTemporaryDir>();
    m_files = std::make_unique<QTemporaryDir>();
    QVERIFY(m_documents->isValid() && m_files->isValid());
    setDocumentsDirectoryOverride(m_documents->path());
    SecretStore::setInstance(std::make_shared<InMemorySecretStore>());
    m_env = std::make_unique<Environment>();
    m_service = std::make_unique<localsvc::LocalService>();
    // Puts the service's delays on the environment's manual clock. A delayed answer then waits
    // until a test advances that clock, not for real time to pass.
    m_service->setTimerFactory(ClockServiceTimer::factory());
    // Port 0 lets the system pick a free port, so origin() has its real address only after this
    // call. The configuration below has to follow it.
    QVERIFY(m_service->listen(0));
    // The media host is the service itself, so stored video paths resolve to it.
    AppConfig::setInstance(AppConfig({m_service->origin()}, m_service->origin() + QLatin1Char('/')));
    // Built from the same origin. Tests later expect a provider path such as "video/v/bare.mp4"
    // under origin + "/media/", while a path with a leading slash such as "/video/2024/a.mp4"
    // resolves directly under the origin.
    runTask(UploadConfig::saveRawResult(localsvc::HomeEndpoints::uploadConfig(m_service->origin())));
    QVERIFY(runTask(MessageLocalStore::openForUser(kUser)));
    m_cache = std::make_unique<MediaCacheService>();
    runTask(m_cache->bindUser(kUser));
}

// Pumps first, so that detached tasks and posted events can finish while the cache and the service
// still exist, then takes things down in the reverse of init().
void MediaMessagesTest::cleanup() {
    pumpFor(50);
    // Openers, dialogs, configuration and secrets are process-wide and would carry over into the
    // next test. The opener of openExternallyOnlyTrusted() also captures a local list by
    // reference, which is gone by now.
    VideoViewer::setExternalOpener({});
    FileDialogs::setInstance(nullptr);
    m_cache.reset();
    // The store closes after the cache is destroyed and before m_documents is reset, because
    // destroying a QTemporaryDir deletes the directory and what is in it.
    runTask(MessageLocalStore::close());
    m_service.reset();
    AppConfig::setInstance(AppConfig());
    m_env.reset();
    SecretStore::setInstance(nullptr);
    setDocumentsDirectoryOverride(QString());
    m_files.reset();
    m_documents.reset();
}

// Puts the messages into a view backed by this test's cache, in the order given. The harness owns
// the window and the view, so the caller keeps it for as long as it reads layouts or clicks.
std::unique_ptr<Harness> MediaMessagesTest::listOf(const QList<ChatMessage>& messages, QSize size) {
    auto h = std::make_unique<Harness>(MessageViewContext{nullptr, m_cache.get()}, size);
    QList<ChatMessageItem> items;
    for (const ChatMessage& m : messages) {
        items.append(itemOf(m));
    }
    h->view->setItems(items);
    // repaint() paints at once, where update() would wait for the event loop. Tests read
    // rowLayout() right after this returns, and drawing a row also leads to its downloads being
    // queued.
    h->view->viewport()->repaint();
    return h;
}

// ---- the viewer's path rules

void MediaMessagesTest::resolution_data() {
    // The first column goes through both viewer steps in resolution(), and the second is the
    // string an engine would be given. Placeholders are needed because this table is built before
    // init() runs, when m_files does not exist yet.
    QTest::addColumn<QString>("path");
    QTest::addColumn<QString>("source"); // "@host/" stands for the media host, "@file" for a file on disk
    QTest::newRow("stored path") << "/video/2024/a.mp4" << "@host/video/2024/a.mp4";
    // Forward slashes in a drive path become backslashes, whatever platform the test runs on.
    QTest::newRow("drive path") << "C:/Users/u/Videos/a.mp4" << "C:\\Users\\u\\Videos\\a.mp4";
    QTest::newRow("long-path prefix") << "\\\\?\\C:\\v\\a.mp4" << "C:\\v\\a.mp4";
    // The long UNC prefix is replaced by two backslashes, not just cut off:
    // \\?\UNC\srv/share/a.mp4 has to become \\srv\share\a.mp4, or the server name would be read as
    // a plain folder.
    QTest::newRow("long UNC prefix") << "\\\\?\\UNC\\srv/share/a.mp4" << "\\\\srv\\share\\a.mp4";
    QTest::newRow("file address") << "file:///data/a.mp4" << "/data/a.mp4";
    // A bare name passes through unchanged and is not joined to the media host. The viewer refuses
    // it later, as bothEnginesFailShowTheErrorAndRetry() checks.
    QTest::newRow("relative") << "abc.mp4" << "abc.mp4";
    // The spaces around the address are part of the input and have to be trimmed.
    QTest::newRow("web address") << " https://cdn.example/v/a.mp4 " << "https://cdn.example/v/a.mp4";
    QTest::newRow("content address") << "content://media/1" << "content://media/1";
    QTest::newRow("own file on disk") << "@file" << "@file";
}

void MediaMessagesTest::resolution() {
    QFETCH(QString, path);
    QFETCH(QString, source);
    const QString host = QStringLiteral("https://m.example");
    const QString onDisk = writeFile(*m_files, QStringLiteral("own.mp4"), "x");
    // The file is written for this row and its path put in for the placeholder on both sides, so
    // the expected result is that the user's own file comes through untouched.
    path.replace(QStringLiteral("@file"), onDisk);
    source.replace(QStringLiteral("@host/"), host + QLatin1Char('/')).replace(QStringLiteral("@file"), onDisk);
    QCOMPARE(VideoViewer::playbackSourceForPlayer(VideoViewer::resolvePlayableUrl(path, host)), source);
}

// Three kinds of target are accepted: an address on the media host, one under a provider's base
// address, and an existing file inside the cache directory. A refusal is an empty result, not an
// exception.
void MediaMessagesTest::externalTargets() {
    const QString host = QStringLiteral("https://m.example");
    const QStringList providers{QStringLiteral("http://127.0.0.1:9/media")};
    QTemporaryDir cache;
    const QString cached = writeFile(cache, QStringLiteral("v.mp4"), "x");
    const QString outside = writeFile(*m_files, QStringLiteral("run.sh"), "#!/bin/sh\n");
    QCOMPARE(VideoViewer::externalTarget(QStringLiteral("https://m.example/video/a.mp4"), host, providers, cache.path()),
             QUrl(QStringLiteral("https://m.example/video/a.mp4")));
    QCOMPARE(VideoViewer::externalTarget(QStringLiteral("http://127.0.0.1:9/media/a.mp4"), host, providers, cache.path()),
             QUrl(QStringLiteral("http://127.0.0.1:9/media/a.mp4")));
    // The expected address uses the canonical path, since the temporary directory may itself be
    // reached through a symbolic link and a plain path would then not compare equal.
    QCOMPARE(VideoViewer::externalTarget(cached, host, providers, cache.path()), QUrl::fromLocalFile(QFileInfo(cached).canonicalFilePath()));
    // Anything else stays with us: other hosts, files outside the cache, other schemes, nothing.
    for (const QString& refused : {QStringLiteral("https://evil.example/a.mp4"), QStringLiteral("https://u@m.example/a.mp4"),
                                   outside, QUrl::fromLocalFile(outside).toString(), QStringLiteral("javascript:alert(1)"),
                                   QStringLiteral("content://media/1"), cache.path() + QStringLiteral("/../x"), QString()}) {
        QVERIFY2(!VideoViewer::externalTarget(refused, host, providers, cache.path()), qPrintable(refused));
    }
}

// ---- the viewer's start-up on scripted engines

void MediaMessagesTest::engineOrder() {
    // The viewer is never handed this object, so it has to exist before the viewer asks for an
    // engine. Engines that are not scripted otherwise play. Its made() list keeps growing over
    // both halves of the test.
    FakeVideoEngines engines;
    const QString clip = writeFile(*m_files, QStringLiteral("clip.mp4"), "x");
    {
        VideoViewer viewer(clip, std::nullopt, true, 16.0 / 9.0);
        // Start-up runs on the event loop, so the first state can be read right after
        // construction, before any engine has answered.
        QCOMPARE(viewer.view(), VideoViewer::View::starting);
        QVERIFY(pumpUntil([&] { return viewer.view() == VideoViewer::View::systemPlayer; }));
        QCOMPARE(viewer.engine()->kind(), Kind::system);
        // While the system player works, libmpv is not even created, as opposed to created and
        // left idle.
        QCOMPARE(engines.madeOf(Kind::mpv), 0);
        QCOMPARE(engines.made().last()->opened, QList<QString>{clip});
        QVERIFY(!viewer.initializing());
        // The system player's picture with our controls.
        QVERIFY(viewer.findChild<QWidget*>(QStringLiteral("fakeVideoSurface")));
    }
    // Applies to engines made from here on. The first viewer has already left its scope, so its
    // engine stays as entry 0 in made(), the failing system engine becomes entry 1 and the libmpv
    // one entry 2.
    engines.script(Kind::system, Outcome::fails);
    VideoViewer viewer(clip, std::nullopt, true, 16.0 / 9.0);
    QVERIFY(pumpUntil([&] { return viewer.view() == VideoViewer::View::mpvPlayer && viewer.mediaOpened(); }));
    QCOMPARE(viewer.engine()->kind(), Kind::mpv);
    // Entry 1 is the system engine that failed. It has to be disposed when the viewer moves on, or
    // two engines would hold the same clip.
    QVERIFY(engines.made()[1]->disposed);
    QVERIFY(!viewer.systemPlayerReady());
    QCOMPARE(viewer.error(), QString());
}

void MediaMessagesTest::bothEnginesFailShowTheErrorAndRetry() {
    FakeVideoEngines engines;
    engines.script(Kind::system, Outcome::fails);
    engines.script(Kind::mpv, Outcome::unavailable);
    const QString clip = writeFile(*m_files, QStringLiteral("clip.mp4"), "x");
    VideoViewer viewer(clip, std::nullopt, true, 1.0);
    QVERIFY(pumpUntil([&] { return viewer.view() == VideoViewer::View::error; }));
    // Only the prefix is compared, because the failure's own detail follows it.
    QVERIFY(viewer.error().startsWith(QStringLiteral("视频加载失败: ")));
    QCOMPARE(viewer.retryButton()->text(), QStringLiteral("重试"));
    QCOMPARE(viewer.openExternallyButton()->text(), QStringLiteral("用系统播放器打开"));
    // The error view keeps no engine behind it, so a retry starts from nothing.
    QVERIFY(!viewer.engine());
    QCOMPARE(viewer.startups(), 1);

    // Retry begins again with the system engine, although the last attempt had moved on to libmpv.
    // The count goes from 1 to 2 inside the click itself, before any event is processed.
    engines.script(Kind::system, Outcome::plays);
    viewer.retryButton()->click();
    QCOMPARE(viewer.startups(), 2);
    QVERIFY(pumpUntil([&] { return viewer.view() == VideoViewer::View::systemPlayer; }));

    // Sources an engine may not be handed: the error view, and no engine is made for them.
    const int made = engines.made().size();
    // The path rules let the first two through unchanged, so the refusal has to come from the
    // viewer's start-up. The count of engines made, taken before the loop, shows that none was
    // created and then thrown away.
    for (const QString& path : {QStringLiteral("content://media/7"), QStringLiteral("abc.mp4"), QString()}) {
        VideoViewer refused(path, std::nullopt, true, 1.0);
        QVERIFY2(pumpUntil([&] { return refused.view() == VideoViewer::View::error; }), qPrintable(path));
    }
    QCOMPARE(engines.made().size(), made);
}

void MediaMessagesTest::restartsOnlyOnChangedInputs() {
    FakeVideoEngines engines;
    const QString clip = writeFile(*m_files, QStringLiteral("clip.mp4"), "x");
    // The start-up count is the measure throughout: 1 after opening, still 1 after equal inputs, 2
    // after a changed poster, and 3 after two retries of which one is dropped.
    VideoViewer viewer(clip, QByteArray("poster"), true, 1.0);
    QVERIFY(pumpUntil([&] { return viewer.view() == VideoViewer::View::systemPlayer; }));
    QCOMPARE(viewer.startups(), 1);
    viewer.setInputs(clip, QByteArray("poster"));
    // Gives an unwanted restart time to happen before the count is compared.
    drainEvents();
    QCOMPARE(viewer.startups(), 1);
    viewer.setInputs(clip, QByteArray("other"));
    // The count rises when a start-up begins, so waiting for it alone could read the view too
    // early. The second condition waits for that start-up to end.
    QVERIFY(pumpUntil([&] { return viewer.startups() == 2 && !viewer.initializing(); }));
    QCOMPARE(viewer.view(), VideoViewer::View::systemPlayer);
    // A retry while a start-up runs is dropped.
    engines.script(Kind::system, Outcome::silent);
    // The silent engine does not report back, which keeps this start-up open and makes the second
    // retry() meet one in progress. The viewer is then destroyed with the start-up still
    // unfinished.
    viewer.retry();
    QVERIFY(viewer.initializing());
    viewer.retry();
    QCOMPARE(viewer.startups(), 3);
}

void MediaMessagesTest::aspectRatioReachesTheSurface() {
    FakeVideoEngines engines;
    // Makes the viewer fall through to libmpv, whose surface is the one checked for the ratio.
    engines.script(Kind::system, Outcome::fails);
    const QString clip = writeFile(*m_files, QStringLiteral("clip.mp4"), "x");
    for (const double ratio : {1.0, 0.75}) {
        VideoViewer viewer(clip, std::nullopt, true, ratio);
        QVERIFY(pumpUntil([&] { return viewer.mediaOpened(); }));
        const auto& made = engines.made().last();
        QCOMPARE(made->kind, Kind::mpv);
        // The fake records an optional inside an optional. The outer one tells whether a ratio was
        // passed at all, and the inner one is the value.
        QVERIFY(made->aspectRatio.has_value());
        // A ratio of exactly 1.0 is passed on as "no ratio", while 0.75 arrives as 0.75.
        QCOMPARE(*made->aspectRatio, ratio == 1.0 ? std::nullopt : std::optional<double>(ratio));
    }
}

void MediaMessagesTest::openExternallyOnlyTrusted() {
    FakeVideoEngines engines;
    engines.script(Kind::system, Outcome::fails);
    engines.script(Kind::mpv, Outcome::fails);
    QList<QUrl> opened;
    // Collects the addresses instead of starting a program. The lambda refers to a local list, so
    // cleanup() clears the opener again.
    VideoViewer::setExternalOpener([&opened](const QUrl& url) {
        opened.append(url);
        return true;
    });
    const QString trusted = m_service->origin() + QStringLiteral("/video/2024/a.mp4");
    {
        VideoViewer viewer(QStringLiteral("/video/2024/a.mp4"), std::nullopt, true, 1.0);
        QVERIFY(pumpUntil([&] { return viewer.view() == VideoViewer::View::error; }));
        // The resolved source outlives the failure of both engines, since the external player
        // needs it once the error view is up.
        QCOMPARE(viewer.playbackSource(), std::optional<QString>(trusted));
        viewer.openExternallyButton()->click();
        QCOMPARE(opened, QList<QUrl>{QUrl(trusted)});
    }
    const QString script = writeFile(*m_files, QStringLiteral("run.sh"), "#!/bin/sh\n");
    for (const QString& path : {QStringLiteral("https://evil.example/a.mp4"), script}) {
        VideoViewer viewer(path, std::nullopt, true, 1.0);
        QVERIFY(pumpUntil([&] { return viewer.view() == VideoViewer::View::error; }));
        // Called directly instead of through the button, so it is the method's own check that has
        // to refuse, whatever state the button is in.
        viewer.openExternally();
    }
    // Still the one address from the first viewer: neither the foreign host nor the script outside
    // the cache reached the opener.
    QCOMPARE(opened.size(), 1);
}

// ---- the launcher

void MediaMessagesTest::launcherOpensOnePage() {
    FakeVideoEngines engines;
    QWidget window;
    window.resize(800, 600);
    window.show();
    bool opening = false;
    // The launcher keeps no state of its own. It reads and sets the caller's variable through this
    // pair, so the variable has to outlive each openViewer() task that holds the flag.
    MessageBubbleVideoLauncher::Flag flag{[&] { return opening; }, [&](bool on) { opening = on; }};
    for (int tap = 0; tap < 2; ++tap) {
        // Both tasks start before the event loop runs. A task runs up to its first suspension
        // straight away, so the first one has set the flag by the time the second reads it, and
        // the second ends without a page.
        spawnDetached(&window,
                      MessageBubbleVideoLauncher::openViewer(&window, QStringLiteral("https://m.example/a.mp4"), 16.0 / 9.0,
                                                             QByteArray("thumb"), [] { return true; }, flag),
                      QStringLiteral("[test]"));
    }
    QVERIFY(opening);
    QVERIFY(pumpUntil([&] { return window.findChild<VideoViewerPage*>() != nullptr; }));
    // A second page could still be on its way when the first is found, so pending events are
    // handled before counting.
    drainEvents();
    QCOMPARE(window.findChildren<VideoViewerPage*>().size(), 1);
    QPointer<VideoViewerPage> page = window.findChild<VideoViewerPage*>();
    QCOMPARE(page->title(), QStringLiteral("Video"));
    QCOMPARE(page->geometry(), window.rect());
    // Centred at the given ratio.
    const QRect area = page->viewerRect();
    // The rectangle is in whole pixels, so the ratio is rarely exact: 800 by 450 gives 1.7778, and
    // 800 by 451 gives 1.7738, which is 0.004 off and within the tolerance.
    QVERIFY(qAbs(double(area.width()) / area.height() - 16.0 / 9.0) < 0.02);
    QCOMPARE(area.center().x(), page->rect().center().x());
    // The flag covers the whole time the page is open, not just the moment of opening. It drops
    // once the page has closed.
    QVERIFY(opening);
    page->backButton()->click();
    QVERIFY(pumpUntil([&] { return closedPage(page); }));
    QVERIFY(!opening);

    // A bubble no longer on screen opens nothing.
    spawnDetached(&window,
                  MessageBubbleVideoLauncher::openViewer(&window, QStringLiteral("https://m.example/a.mp4"), 1.0, std::nullopt,
                                                         [] { return false; }, flag),
                  QStringLiteral("[test]"));
    QVERIFY(!opening);
}

// The flag is set before the page is made, so an exception in between has to clear it. Otherwise
// the bubble would ignore taps from then on.
void MediaMessagesTest::failedPushClearsTheFlag() {
    QWidget window;
    bool opening = false;
    MessageBubbleVideoLauncher::Flag flag{[&] { return opening; }, [&](bool on) { opening = on; }};
    auto failing = [](QWidget*, const QString&, std::optional<QByteArray>, double) -> QWidget* {
        throw std::runtime_error("no room for the page");
    };
    bool thrown = false;
    try {
        // The empty function in place of the on-screen check is accepted and does not stop the
        // launch. runTask() passes the task's exception on to this thread.
        runTask(MessageBubbleVideoLauncher::openViewer(&window, QStringLiteral("a.mp4"), 1.0, std::nullopt, {}, flag,
                                                       failing));
    } catch (const std::runtime_error& e) {
        // The text is compared as well, so that some other runtime_error does not pass for the one
        // thrown by the page maker.
        thrown = QString::fromUtf8(e.what()) == QStringLiteral("no room for the page");
    }
    QVERIFY(thrown);
    QVERIFY(!opening);
}

// ---- video content

void MediaMessagesTest::videoContentRules() {
    // No poster: an opaque box; no ratio: the viewer opens at 16/9.
    ChatMessage bare = mediaMessage(QStringLiteral("31"), false, MessageType::video, QStringLiteral("video/v/bare.mp4"));
    MessageVideoContent v = MessageVideoContent::build(contentOf(bare));
    QVERIFY(!v.hasPosterAddress());
    QCOMPARE(v.viewerAspectRatio, 16.0 / 9.0);
    QCOMPARE(v.playbackSource, m_service->origin() + QStringLiteral("/media/video/v/bare.mp4"));
    QVERIFY(v.shouldQueueVideo());
    QVERIFY(!v.shouldQueuePoster());
    // 560 is the width on offer, but the box takes 300. At 16/9 the height is 300 * 9 / 16 =
    // 168.75, rounded to 169.
    QCOMPARE(v.boxSize(560), QSize(300, 169));

    // The cached copy wins once it is there, and nothing is queued then.
    MessageBubbleCacheSnapshot snapshot;
    snapshot.videoPath = QStringLiteral("/cache/v.mp4");
    // A failed state is left beside the cached path on purpose: the path outranks it, so there is
    // no veil and no new download.
    snapshot.videoState = stateWith(MediaDownloadStatus::failed);
    v = MessageVideoContent::build(contentOf(bare, snapshot));
    QCOMPARE(v.playbackSource, QStringLiteral("/cache/v.mp4"));
    QVERIFY(!v.shouldQueueVideo() && !v.showRetryVeil());

    // Progress only once the download started, clamped.
    snapshot = {};
    snapshot.videoState = stateWith(MediaDownloadStatus::downloading, false, 0.5);
    QVERIFY(!MessageVideoContent::build(contentOf(bare, snapshot)).showProgress());
    snapshot.videoState = stateWith(MediaDownloadStatus::downloading, true, 1.7);
    v = MessageVideoContent::build(contentOf(bare, snapshot));
    QVERIFY(v.showProgress());
    QCOMPARE(v.progress(), 1.0);

    // The user's own video on disk plays from its path; a local path in anyone else's message is not used.
    const QString onDisk = writeFile(*m_files, QStringLiteral("sent.mp4"), "x");
    // Built as the user's own message with a local id. The foreign one below has the same path,
    // but an empty source: a path sent by somebody else must not open a file on this device.
    ChatMessage own = mediaMessage(QStringLiteral("local_5"), true, MessageType::video, onDisk);
    own.media->aspectRatio = 0.75;
    v = MessageVideoContent::build(contentOf(own));
    QCOMPARE(v.playbackSource, onDisk);
    QCOMPARE(v.viewerAspectRatio, 0.75);
    QVERIFY(!v.shouldQueueVideo());
    ChatMessage foreign = mediaMessage(QStringLiteral("32"), false, MessageType::video, onDisk);
    QCOMPARE(MessageVideoContent::build(contentOf(foreign)).playbackSource, QString());

    // Drawn: a box without poster is black all over under the play icon.
    auto h = listOf({bare});
    // The picture and bubbleRect() share the row's coordinates, so the rectangle can be used to
    // pick pixels. Sampling 20 pixels in from the corner keeps clear of the box's edge.
    const QImage shot = h->paintRow(bare.id);
    const QRect box = h->view->rowLayout(bare.id)->bubbleRect();
    QCOMPARE(box.size(), QSize(300, 169));
    QCOMPARE(shot.pixelColor(box.left() + 20, box.top() + 20), QColor(Qt::black));
    // The white icon in the middle.
    QVERIFY(shot.pixelColor(box.center().x() - 20, box.center().y()).lightness() > 200);
}

void MediaMessagesTest::remoteVideoQueuedOncePosterFirst() {
    // Two slow downloads take both running places; the poster must pass the video in the queue.
    const QString slow1 = QStringLiteral("image/q/s1.jpg"), slow2 = QStringLiteral("image/q/s2.jpg");
    for (const QString& key : {slow1, slow2}) {
        m_service->storage().putObject(key, QByteArray(4000, 'x'));
    }
    // The delays run on the manual clock and differ on purpose. Advancing by 1000 ms ends the
    // first download and frees one place while the second stays busy, so just one of the two
    // waiting downloads can start, and that shows the order.
    m_service->knobs().setDelay(QStringLiteral("/media/") + slow1, 1'000);
    m_service->knobs().setDelay(QStringLiteral("/media/") + slow2, 15'000);
    for (const QString& key : {slow1, slow2}) {
        // The lambda is a coroutine and is itself a temporary, so captures would be gone after its
        // first suspension. Parameters are copied into the coroutine frame and stay valid, which
        // is why the cache and the key are passed in.
        spawnDetached(m_cache.get(), [](MediaCacheService* cache, QString key) -> QCoro::Task<> {
            QCoro::Task<MediaCacheService::PathResult> fetching =
                cache->ensureDownloaded(kProvider, key, MediaCacheScope::direct, MessageType::image);
            co_await std::move(fetching);
        }(m_cache.get(), key), QStringLiteral("[test]"));
    }
    // Waiting for two running downloads is not enough. The service must also have received the
    // first request, since a delay that starts after the clock has been advanced would not be
    // ended by that advance.
    QVERIFY(pumpUntil([&] {
        return m_cache->runningDownloads() == 2 && m_service->knobs().requestCount(QStringLiteral("/media/") + slow1) == 1;
    }));

    const QString video = QStringLiteral("video/v/a.mp4"), poster = QStringLiteral("image/v/a_poster.jpg");
    m_service->storage().putObject(video, QByteArray(20000, 'v'));
    m_service->storage().putObject(poster, QByteArray(100, 'p'));
    ChatMessage m = mediaMessage(QStringLiteral("41"), false, MessageType::video, video);
    m.media->posterPath = poster;
    auto h = listOf({m});
    QVERIFY(pumpUntil([&] {
        return stateOf(video, MessageType::video).status != MediaDownloadStatus::idle &&
               stateOf(poster, MessageType::image).status != MediaDownloadStatus::idle;
    }));
    // Both places are taken, so the poster and the video are still waiting here, and neither has a
    // start time.
    QCOMPARE(m_cache->queuedDownloads(), 2);
    // Watches the start times of the poster and the video, and has to exist before the clock moves
    // or it could miss the moment. It has no answer until the poster's start is seen, and false
    // then means the video had not started before it.
    const DownloadStartOrder order(
        m_cache.get(), [&] { return stateOf(poster, MessageType::image).startedAt.has_value(); },
        [&] { return stateOf(video, MessageType::video).startedAt.has_value(); });
    m_env->clock->clock().advance(1'000);
    QVERIFY(pumpUntil([&] { return order.otherStartedBefore().has_value(); }));
    QCOMPARE(order.otherStartedBefore(), std::optional<bool>(false));
    QVERIFY(mediaOf(*h, m.id)->video.hasPosterAddress());

    // Drawing again queues nothing more.
    m_env->clock->clock().advance(15'000);
    // The second slow download is released by now as well, and the video can finish. Its cached
    // path appearing in the snapshot ends the wait.
    QVERIFY(pumpUntil([&] { return h->view->cacheSnapshot(m.id).videoPath.has_value(); }));
    const int gets = m_service->storage().mediaGetCount(video);
    for (int i = 0; i < 3; ++i) {
        // Each pass paints and then handles events, so a download wrongly queued by drawing would
        // have reached the service before the counts are compared.
        h->view->viewport()->repaint();
        drainEvents();
    }
    QCOMPARE(m_service->storage().mediaGetCount(video), gets);
    QCOMPARE(gets, 1);
    // The source has moved from the service's address to the cached copy, which keeps its
    // extension and exists on disk.
    QVERIFY(mediaOf(*h, m.id)->video.playbackSource.endsWith(QStringLiteral(".mp4")));
    QVERIFY(QFileInfo(mediaOf(*h, m.id)->video.playbackSource).isFile());
}

void MediaMessagesTest::failedVideoShowsVeilAndRetries() {
    const QString video = QStringLiteral("video/v/broken.mp4");
    m_service->storage().failMedia(video, 500);
    const ChatMessage m = mediaMessage(QStringLiteral("51"), true, MessageType::video, video);
    auto h = listOf({m});
    QVERIFY(pumpUntil([&] { return mediaOf(*h, m.id)->video.showRetryVeil(); }));
    // One request only: a failure is not retried without a tap, even though the row is drawn again
    // with its veil.
    QCOMPARE(m_service->storage().mediaGetCount(video), 1);
    // With the veil up, the middle of the box means retry and no longer play.
    QCOMPARE(h->view->rowLayout(m.id)->hitTest(h->view->rowLayout(m.id)->bubbleRect().center()),
             MessageRowLayout::Hit::mediaRetry);
    // The service has to be able to answer before the click, because the tap starts the second and
    // last request counted below.
    m_service->storage().clearMediaFailure(video);
    m_service->storage().putObject(video, QByteArray(1000, 'v'));
    h->click(m.id, h->view->rowLayout(m.id)->bubbleRect());
    QVERIFY(pumpUntil([&] { return h->view->cacheSnapshot(m.id).videoPath.has_value(); }));
    QCOMPARE(m_service->storage().mediaGetCount(video), 2);
    QVERIFY(!mediaOf(*h, m.id)->video.showRetryVeil());
}

void MediaMessagesTest::twoQuickTapsOpenOnePage() {
    FakeVideoEngines engines;
    const QString onDisk = writeFile(*m_files, QStringLiteral("mine.mp4"), "x");
    const ChatMessage m = mediaMessage(QStringLiteral("local_61"), true, MessageType::video, onDisk);
    auto h = listOf({m});
    const QRect box = h->view->rowLayout(m.id)->bubbleRect();
    // Neither click is followed by a wait, so the second one arrives while the first is still
    // opening its page.
    h->click(m.id, box);
    h->click(m.id, box);
    QVERIFY(pumpUntil([&] { return h->window.findChild<VideoViewerPage*>() != nullptr; }));
    drainEvents();
    QCOMPARE(h->window.findChildren<VideoViewerPage*>().size(), 1);
    VideoViewerPage* page = h->window.findChild<VideoViewerPage*>();
    QVERIFY(pumpUntil([&] { return page->viewer()->view() == VideoViewer::View::systemPlayer; }));
    QCOMPARE(engines.made().first()->opened, QList<QString>{onDisk});
    // The page deletes itself after close(), so the plain pointer must not be used from then on.
    // The guard reports when it is gone.
    QPointer<VideoViewerPage> guard(page);
    page->close();
    QVERIFY(pumpUntil([&] { return closedPage(guard); }));
    // Closed: the next tap opens a page again.
    h->click(m.id, box);
    QVERIFY(pumpUntil([&] { return h->window.findChild<VideoViewerPage*>() != nullptr; }));
}

// ---- audio

void MediaMessagesTest::audioPlayerFollowsTheEngine() {
    // 1 hour, 2 minutes and 5 seconds are 3725000 ms. The text shows minutes within the hour and
    // leaves the hour out, hence "02:05", and the same value gives both halves of the status text
    // further down.
    QCOMPARE(AudioPlayer::formatTime(((1 * 60 + 2) * 60 + 5) * 1000), QStringLiteral("02:05"));
    QCOMPARE(AudioPlayer::formatTime(0), QStringLiteral("00:00"));

    auto owned = std::make_unique<FakeAudioEngine>();
    // The player takes ownership of the engine. This plain pointer is for reporting events and is
    // valid as long as the player lives.
    FakeAudioEngine* engine = owned.get();
    AudioPlayer player(QStringLiteral(" https://m.example/a.wav "), std::move(owned));
    player.resize(300, 72);
    player.show();
    QCOMPARE(player.slider()->minimum(), 0);
    // A placeholder range until the engine reports a duration. After that the slider counts in
    // milliseconds.
    QCOMPARE(player.slider()->maximum(), 1000);
    QCOMPARE(player.statusText(), QStringLiteral("[Audio]"));
    drainEvents();
    // The source is opened from the event loop, once, with the surrounding spaces trimmed, and is
    // loaded without starting to play.
    QCOMPARE(engine->opens().size(), 1);
    QCOMPARE(engine->opens().first().source, QStringLiteral("https://m.example/a.wav"));
    QVERIFY(!engine->opens().first().play);

    engine->reportDuration(3725000);
    engine->reportBuffer(60000);
    QCOMPARE(player.slider()->maximum(), 3725000);
    QCOMPARE(player.slider()->buffered(), 60000);
    player.playButton()->click();
    QVERIFY(player.playing());
    engine->reportPosition(3725000);
    QCOMPARE(player.slider()->value(), 3725000);
    QCOMPARE(player.statusText(), QStringLiteral("02:05 / 02:05"));

    // While dragging, the player's reports leave the slider alone; the release seeks.
    player.slider()->setSliderDown(true);
    QVERIFY(player.dragging());
    // Moving the slider during a drag does not seek. The report of 2000000 that follows is ignored
    // by the slider, and the release sends a single seek to 1000000, the place where the user let
    // go.
    player.slider()->setValue(1000000);
    engine->reportPosition(2000000);
    QCOMPARE(player.slider()->value(), 1000000);
    QCOMPARE(player.sliderPositionMs(), 1000000);
    player.slider()->setSliderDown(false);
    QVERIFY(!player.dragging());
    QCOMPARE(engine->seeks(), QList<qint64>{1000000});

    // Paused with no drag: the idle text again, in both languages.
    engine->reportPlaying(false);
    QCOMPARE(player.statusText(), QStringLiteral("[Audio]"));
    runTask(SettingsService::instance().setValue(QStringLiteral("language"), QStringLiteral("zh")));
    // The text follows the language without a new report from the engine.
    QCOMPARE(player.statusText(), QStringLiteral("[音频]"));
    runTask(SettingsService::instance().setValue(QStringLiteral("language"), QStringLiteral("en")));
}

void MediaMessagesTest::audioContentAndForwardedWidth() {
    const ChatMessage plain = mediaMessage(QStringLiteral("71"), false, MessageType::audio, QStringLiteral("audio/a/t.wav"));
    const MessageAudioContent a = MessageAudioContent::build(contentOf(plain));
    QCOMPARE(a.key, QStringLiteral("audio_71"));
    QCOMPARE(a.source, m_service->origin() + QStringLiteral("/media/audio/a/t.wav"));
    MessageBubbleCacheSnapshot cached;
    cached.audioPath = QStringLiteral("/cache/t.wav");
    QCOMPARE(MessageAudioContent::build(contentOf(plain, cached)).source, QStringLiteral("/cache/t.wav"));

    ChatMessage forwarded = mediaMessage(QStringLiteral("72"), false, MessageType::audio, QStringLiteral("audio/a/t.wav"));
    forwarded.text = QStringLiteral("[Forwarded]\nA song");
    auto h = listOf({forwarded, plain});
    // A plain audio bubble is exactly as wide as the player's limit, while a forwarded one may
    // grow past it.
    QCOMPARE(h->view->rowLayout(plain.id)->bubbleRect().width(), MessageAudioContent::maxWidth);
    const int wide = h->view->rowLayout(forwarded.id)->bubbleRect().width();
    QVERIFY2(wide > MessageAudioContent::maxWidth, qPrintable(QString::number(wide)));
    QVERIFY(mediaOf(*h, forwarded.id)->forwarded);

    // A tap makes the message's own player in place of the card and starts it.
    auto owned = std::make_unique<FakeAudioEngine>();
    FakeAudioEngine* engine = owned.get();
    // The maker moves the one prepared engine out, so it can serve a single request. It refers to
    // a local variable, which is why it is removed again right after the click.
    AudioEngine::setMaker([&owned] { return std::move(owned); });
    h->click(plain.id, h->view->rowLayout(plain.id)->bubbleRect());
    AudioEngine::setMaker({});
    AudioPlayer* player = h->view->audioPlayer(plain.id);
    QVERIFY(player);
    QCOMPARE(engine->toggles(), 1);
    QVERIFY(player->isVisible());
    // bubbleRect() is relative to its row and the player is placed in the viewport, so the row's
    // top is added before comparing.
    QCOMPARE(player->geometry(),
             h->view->rowLayout(plain.id)->bubbleRect().translated(0, h->view->rowRect(plain.id).top()));
    drainEvents();
    QCOMPARE(engine->opens().size(), 1);
}

void MediaMessagesTest::mpvPlaysAGeneratedTone() {
    QVERIFY2(!QStandardPaths::findExecutable(QStringLiteral("ffmpeg")).isEmpty(), "ffmpeg is needed");
    const QString tone = m_files->filePath(QStringLiteral("tone.wav"));
    QProcess ffmpeg;
    // ffmpeg's lavfi input generates the sound itself, a 440 Hz sine of two seconds, so no
    // recorded file is needed.
    ffmpeg.start(QStringLiteral("ffmpeg"), {QStringLiteral("-v"), QStringLiteral("error"), QStringLiteral("-f"),
                                            QStringLiteral("lavfi"), QStringLiteral("-i"),
                                            QStringLiteral("sine=frequency=440:duration=2"), tone});
    QVERIFY(ffmpeg.waitForFinished(30000));
    QCOMPARE(ffmpeg.exitCode(), 0);

    // "null" names libmpv's null audio output, which lets playback run on a machine without a
    // sound device.
    MpvAudioEngine engine(QStringLiteral("null"));
    qint64 duration = -1;
    bool playing = false;
    connect(&engine, &AudioEngine::durationChanged, this, [&](qint64 ms) { duration = ms; });
    connect(&engine, &AudioEngine::playingChanged, this, [&](bool on) { playing = on; });
    engine.open(tone, false);
    QVERIFY(pumpUntil([&] { return duration > 0; }));
    // Two seconds are 2000 ms. Less than 100 ms of difference is allowed, as the duration comes
    // from the player.
    QVERIFY2(qAbs(duration - 2000) < 100, qPrintable(QString::number(duration)));
    QVERIFY(!playing);
    engine.togglePlay();
    QVERIFY(pumpUntil([&] { return playing; }));

    // Neither a missing file nor another protocol is handed to libmpv.
    QString failure;
    connect(&engine, &AudioEngine::failed, this, [&](const QString& error) { failure = error; });
    // The refusal is reported inside open() itself, so it can be compared without waiting for
    // events.
    engine.open(m_files->filePath(QStringLiteral("missing.wav")), false);
    QCOMPARE(failure, QStringLiteral("unsupported source"));
    // Without this the second comparison would pass on the text left by the first.
    failure.clear();
    engine.open(QStringLiteral("ftp://127.0.0.1/a.wav"), false);
    QCOMPARE(failure, QStringLiteral("unsupported source"));
}

// ---- files

void MediaMessagesTest::fileCardStates() {
    ChatMessage m = mediaMessage(QStringLiteral("81"), false, MessageType::file, QStringLiteral("files/f/report.pdf"));
    m.media->fileName = QStringLiteral("report.pdf");
    m.media->fileSize = 2048;
    // One state of the cache and what the card makes of it. No progress means that no fraction is
    // shown, which differs from a progress of 0.
    struct Case {
        const char* name;
        MediaDownloadState state;
        QString status;
        bool failed;
        std::optional<double> progress;
        MessageFileContent::Tap tap;
    };
    // Idle and not yet started read the same. A started download at 0 has no fraction to show, at
    // 0.25 it shows 0.25. A tap does something only after a failure, where it retries.
    const Case cases[] = {
        {"idle", stateWith(MediaDownloadStatus::idle), QStringLiteral("Queued..."), false, std::nullopt,
         MessageFileContent::Tap::nothing},
        {"queued", stateWith(MediaDownloadStatus::downloading), QStringLiteral("Queued..."), false, std::nullopt,
         MessageFileContent::Tap::nothing},
        {"started at 0", stateWith(MediaDownloadStatus::downloading, true), QStringLiteral("Loading..."), false,
         std::nullopt, MessageFileContent::Tap::nothing},
        {"started", stateWith(MediaDownloadStatus::downloading, true, 0.25), QStringLiteral("Loading..."), false, 0.25,
         MessageFileContent::Tap::nothing},
        {"failed, no error text", stateWith(MediaDownloadStatus::failed, false, 0, QStringLiteral(" ")),
         QStringLiteral("Load failed, tap to retry"), true, std::nullopt, MessageFileContent::Tap::retry},
        // The cache's error texts are internals: the card says only that it failed and what a tap does.
        {"failed, HTTP status", stateWith(MediaDownloadStatus::failed, false, 0, QStringLiteral("HTTP 500")),
         QStringLiteral("Load failed, tap to retry"), true, std::nullopt, MessageFileContent::Tap::retry},
        {"failed, transport message",
         stateWith(
             MediaDownloadStatus::failed, false, 0,
             QStringLiteral("Error transferring http://127.0.0.1:1/files/f/report.pdf - server replied: "
                            "Internal Server Error")),
         QStringLiteral("Load failed, tap to retry"), true, std::nullopt, MessageFileContent::Tap::retry},
        {"failed, time-out",
         stateWith(MediaDownloadStatus::failed, false, 0,
                   QStringLiteral("Timeout: no data within 30 seconds")),
         QStringLiteral("Load failed, tap to retry"), true, std::nullopt, MessageFileContent::Tap::retry},
    };
    for (const Case& c : cases) {
        MessageBubbleCacheSnapshot snapshot;
        snapshot.fileState = c.state;
        const MessageFileContent f = MessageFileContent::build(contentOf(m, snapshot));
        QVERIFY2(f.showStatus, c.name);
        QCOMPARE(f.statusText, c.status);
        QCOMPARE(f.failed, c.failed);
        QCOMPARE(f.progress, c.progress);
        QCOMPARE(f.tap(), c.tap);
        QCOMPARE(f.name, QStringLiteral("report.pdf"));
        // 2048 bytes divided by 1024 is 2.0, shown with one decimal.
        QCOMPARE(f.sizeText, std::optional<QString>(QStringLiteral("2.0 KB")));
    }
    MessageBubbleCacheSnapshot done;
    // A cached path is enough: the status line disappears and a tap now saves the file.
    done.filePath = QStringLiteral("/cache/report.pdf");
    const MessageFileContent saved = MessageFileContent::build(contentOf(m, done));
    QVERIFY(!saved.showStatus);
    QCOMPARE(saved.tap(), MessageFileContent::Tap::save);

    // No name, no size: "[File]" and no size line, and a shorter card.
    ChatMessage bare = mediaMessage(QStringLiteral("82"), false, MessageType::file, QStringLiteral("files/f/x"));
    const MessageFileContent unnamed = MessageFileContent::build(contentOf(bare, done));
    QCOMPARE(unnamed.name, QStringLiteral("[File]"));
    QVERIFY(!unnamed.sizeText);
    MessageMediaRow named, nameless;
    named.file = saved;
    nameless.file = unnamed;
    QVERIFY(nameless.size(560).height() < named.size(560).height());
    // The texts are chosen when the content is built, so building again after the change gives the
    // new language.
    runTask(SettingsService::instance().setValue(QStringLiteral("language"), QStringLiteral("zh")));
    QCOMPARE(MessageFileContent::build(contentOf(bare, done)).name, QStringLiteral("[文件]"));
    MessageBubbleCacheSnapshot failed;
    failed.fileState = stateWith(MediaDownloadStatus::failed, false, 0, QStringLiteral("HTTP 404"));
    QCOMPARE(MessageFileContent::build(contentOf(m, failed)).statusText,
             QStringLiteral("加载失败，点击重试"));
    runTask(SettingsService::instance().setValue(QStringLiteral("language"), QStringLiteral("en")));
}

void MediaMessagesTest::fileCardTaps() {
    auto dialogs = std::make_shared<FakeFileDialogs>();
    FileDialogs::setInstance(dialogs);
    const QString key = QStringLiteral("files/f/notes.txt");
    // Set before the list is made, because drawing the row already starts the first request.
    m_service->storage().failMedia(key, 500);
    ChatMessage m = mediaMessage(QStringLiteral("91"), false, MessageType::file, key);
    m.media->fileName = QStringLiteral("notes.txt");
    auto h = listOf({m});
    QVERIFY(pumpUntil([&] { return mediaOf(*h, m.id)->file.failed; }));
    QCOMPARE(mediaOf(*h, m.id)->file.statusText, QStringLiteral("Load failed, tap to retry"));
    saveTestScreenshot(h->window.grab(), QStringLiteral("file_card_failed_light"));
    {
        // The current theme is process-wide. It is kept here and put back after the picture, so
        // later checks run with the theme they started with.
        const ThemeTokens light = AppTheme::current();
        AppTheme::setCurrent(
            AppTheme::build(ThemeBrightness::dark, std::nullopt, QStringLiteral("rich_black"), 1.0).tokens);
        QPalette palette = h->window.palette();
        // The window's background comes from its palette, which does not change with the theme
        // tokens and so is set by hand.
        palette.setColor(QPalette::Window, AppTheme::current().pageBackground);
        h->window.setPalette(palette);
        h->view->viewport()->update();
        saveTestScreenshot(h->window.grab(), QStringLiteral("file_card_failed_dark"));
        AppTheme::setCurrent(light);
    }
    QCOMPARE(m_service->storage().mediaGetCount(key), 1);
    m_service->storage().clearMediaFailure(key);
    m_service->storage().putObject(key, QByteArray("hello"));
    h->click(m.id, h->view->rowLayout(m.id)->bubbleRect());
    QVERIFY(pumpUntil([&] { return h->view->cacheSnapshot(m.id).filePath.has_value(); }));
    QCOMPARE(m_service->storage().mediaGetCount(key), 2);
    // The tap that retried does not go on to open a save dialog. Saving takes a tap of its own.
    QCOMPARE(dialogs->saveCount(), 0);

    const QString target = m_files->filePath(QStringLiteral("saved.txt"));
    // The answer has to be in place before the click, since the dialog is asked while that tap is
    // handled.
    dialogs->answerSave(target);
    h->click(m.id, h->view->rowLayout(m.id)->bubbleRect());
    QVERIFY(pumpUntil([&] { return dialogs->saveCount() == 1 && QFileInfo(target).isFile(); }));
    QCOMPARE(dialogs->lastSaveOptions().suggestedName, QStringLiteral("notes.txt"));
    QFile saved(target);
    QVERIFY(saved.open(QIODevice::ReadOnly));
    QCOMPARE(saved.readAll(), QByteArray("hello"));
}

// For a person to look at (PELORA_TEST_SCREENSHOTS=1, under Xvfb for the engines' pictures): a video poster
// with its play icon, an audio card, queued, loading and failed file cards, and the video page playing a
// generated clip through each engine.
void MediaMessagesTest::mpvEngineWithoutOpenGL() {
    // Where the platform has no OpenGL (the tests' offscreen platform), the libmpv engine is refused with its
    // reason rather than taking the window down at its first paint; the viewer then shows its error.
    QOpenGLContext probe;
    // Where a context can be created, the refusal cannot be provoked, so the test is skipped and
    // not counted as passed.
    if (probe.create()) {
        QSKIP("this platform has OpenGL");
    }
    QString error;
    QVERIFY(!VideoEngines::createFromModule(Kind::mpv, error));
    QVERIFY2(error.contains(QStringLiteral("OpenGL is not available")), qPrintable(error));
}

void MediaMessagesTest::screenshots() {
    if (testScreenshotFolder().isEmpty()) {
        QSKIP("PELORA_TEST_SCREENSHOTS is not set");
    }
    QVERIFY2(!QStandardPaths::findExecutable(QStringLiteral("ffmpeg")).isEmpty(), "ffmpeg is needed");
    qputenv("PELORA_AUDIO_OUTPUT", "null");
    const QByteArray clip = localsvc::demoClip(6, 640, 360);
    QVERIFY(!clip.isEmpty());
    localsvc::ObjectStorage& storage = m_service->storage();
    const QString video = QStringLiteral("video/s/clip.mp4"), poster = QStringLiteral("image/s/clip_poster.jpg");
    storage.putObject(video, clip);
    storage.putObject(poster, localsvc::demoPicture(640, 360, QColor(20, 20, 60), QColor(200, 60, 60)));
    storage.putObject(QStringLiteral("audio/s/tone.wav"), localsvc::demoWav(3000));
    const QString stalled = QStringLiteral("files/s/big.zip"), waiting = QStringLiteral("files/s/later.zip");
    for (const QString& key : {stalled, waiting}) {
        storage.putObject(key, QByteArray(3 * 1024 * 1024, 'z'));
        // Each transfer stops after 256 KiB of 3 MiB, about 8 percent, so neither file can finish
        // before the picture is taken.
        storage.setStallAfter(key, 256 * 1024);
    }
    storage.failMedia(QStringLiteral("files/s/broken.pdf"), 500);
    ChatMessage v = mediaMessage(QStringLiteral("s1"), false, MessageType::video, video);
    v.media->posterPath = poster;
    v.media->aspectRatio = 16.0 / 9.0;
    const ChatMessage a = mediaMessage(QStringLiteral("s2"), true, MessageType::audio, QStringLiteral("audio/s/tone.wav"));
    ChatMessage f1 = mediaMessage(QStringLiteral("s3"), false, MessageType::file, stalled);
    f1.media->fileName = QStringLiteral("big.zip");
    f1.media->fileSize = 3 * 1024 * 1024;
    ChatMessage f2 = mediaMessage(QStringLiteral("s4"), true, MessageType::file, QStringLiteral("files/s/broken.pdf"));
    f2.media->fileName = QStringLiteral("broken.pdf");
    f2.media->fileSize = 48213;
    ChatMessage f3 = mediaMessage(QStringLiteral("s5"), false, MessageType::file, waiting);
    f3.media->fileName = QStringLiteral("later.zip");
    auto h = listOf({f3, f2, f1, a, v}, QSize(700, 900));
    // Waits for the slowest parts of the picture together: the poster drawn, the broken file
    // failed and the stalled one loading.
    QVERIFY(pumpUntil([&] {
        const MessageMediaRow* shown = mediaOf(*h, v.id);
        return shown && !shown->poster.isNull() && mediaOf(*h, f2.id)->file.failed &&
               mediaOf(*h, f1.id)->file.statusText == QStringLiteral("Loading...");
    }));
    drainEvents();
    saveTestScreenshot(h->window.grab(), QStringLiteral("media_bubbles"));

    // The page through each engine: the other one is made to fail.
    const QString onDisk = writeFile(*m_files, QStringLiteral("clip.mp4"), clip);
    for (const Kind only : {Kind::system, Kind::mpv}) {
        // The maker refuses the other kind with a reason and builds the real engine for the wanted
        // one, so the viewer's fallback cannot put the wrong player in the picture. The kind is
        // captured by value.
        VideoEngines::setMaker([only](Kind kind, QString& error) -> std::unique_ptr<VideoEngine> {
            if (kind != only) {
                error = QStringLiteral("left out for the screenshot");
                return nullptr;
            }
            return VideoEngines::createFromModule(kind, error);
        });
        QWidget window;
        window.resize(900, 620);
        window.show();
        QVERIFY(QTest::qWaitForWindowExposed(&window));
        // The window is the page's parent, so the page is deleted with it at the end of each
        // round.
        auto* page = new VideoViewerPage(&window, onDisk, std::nullopt, 16.0 / 9.0);
        const VideoViewer::View playing = only == Kind::system ? VideoViewer::View::systemPlayer : VideoViewer::View::mpvPlayer;
        // The result is kept and checked at the end of the round. A failing check returns from the
        // function at once, which would skip the picture and leave the special maker installed.
        const bool started = pumpUntil([&] {
            return page->viewer()->view() == playing && (page->viewer()->systemPlayerReady() || page->viewer()->mediaOpened());
        }, 30000);
        // Playback has begun, but frames still have to reach the screen before the picture is
        // taken.
        pumpFor(1500);
        const QString name = only == Kind::system ? QStringLiteral("video_page_system") : QStringLiteral("video_page_mpv");
        QScreen* screen = window.screen();
        // QWidget::grab() renders widgets and can miss video that an engine draws into its own
        // native surface, so under X11 the window is taken from the screen instead.
        saveTestScreenshot(QGuiApplication::platformName() == u"xcb" && screen ? screen->grabWindow(window.winId())
                                                                                : window.grab(),
                           name);
        VideoEngines::setMaker({});
        QVERIFY2(started, qPrintable(name + QStringLiteral(": ") + page->viewer()->error()));
    }
}

PELORA_TEST_MAIN(MediaMessagesTest)
#include "media_messages_test.moc"
