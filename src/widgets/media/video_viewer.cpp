/*
 * Plays a video from a local file or a web address, trying the system engine first and libmpv
 * second, with an error page offering a retry or an outside player when neither works.
 * initializePlayer() resolves the path and runs tryEngine() per engine. view() derives the page
 * from the error, engine and flags, and rebuild() puts it on screen, so changed members show only
 * after rebuild(). The coroutines check that the viewer still exists after each wait before
 * touching it. The static path functions decide what is played and what may be opened outside.
 */
#include "widgets/media/video_viewer.h"

#include "configs/app_config.h"
#include "models/upload_config.h"
#include "platform/url_opener.h"
#include "services/media_cache_service.h"
#include "theme/app_theme.h"
#include "utils/async/clock.h"
#include "utils/async/completer.h"
#include "utils/async/page_wait.h"
#include "utils/async/spawn_detached.h"
#include "utils/log.h"
#include "utils/shown_text.h"
#include "widgets/media/audio_player.h"
#include "widgets/message_bubble/media/message_bubble_path_utils.h"
#include "widgets/svg_icon.h"

#include <QDesktopServices>
#include <QDir>
#include <QFileInfo>
#include <QHBoxLayout>
#include <QLabel>
#include <QPointer>
#include <QProgressBar>
#include <QPushButton>
#include <QRegularExpression>
#include <QSlider>
#include <QStackedLayout>
#include <QTime>
#include <QToolButton>
#include <QVBoxLayout>

namespace {

const QString kVideoViewerTag = QStringLiteral("[Video]");

void log(const QString& text) {
    logDebug(kVideoViewerTag, QStringLiteral("VideoViewer: ") + text);
}

bool isWeb(const QString& s) {
    return s.startsWith(u"http://", Qt::CaseInsensitive) || s.startsWith(u"https://", Qt::CaseInsensitive);
}

// The Windows long-path rule on every source: prefixes dropped, otherwise only trimmed.
QString normalized(const QString& source) {
    // No value becomes an empty string, which the callers test for as "no source".
    return MessageBubblePathUtils::normalizeLocalFilePath(source).value_or(QString());
}

VideoViewer::ExternalOpener& externalOpener() {
    // One opener shared by all viewers, created empty on first use. openExternally() uses the
    // normal system route until setExternalOpener() fills it.
    static VideoViewer::ExternalOpener opener;
    return opener;
}

// The player is black whatever the theme, with white controls and text on it.
constexpr QColor kIconOnVideo(255, 255, 255, 230);
constexpr QColor kTextOnVideo(255, 255, 255, 178);
const QString kControlsBackground = QStringLiteral("rgba(0,0,0,160)");

QIcon whiteIcon(const QString& path) {
    return QIcon(svgIconPixmap(path, 20, kIconOnVideo, 2.0));
}

const char* kWhiteOutlined = "QPushButton { color: rgba(255,255,255,178); border: 1px solid rgba(255,255,255,97);"
                             " border-radius: 18px; padding: 8px 16px; background: transparent; }";

} // namespace

VideoViewer::VideoViewer(QString videoPath, std::optional<QByteArray> videoBytes, bool autoPlay, double aspectRatio,
                         QWidget* parent)
    : QWidget(parent)
    , m_videoPath(std::move(videoPath))
    , m_videoBytes(std::move(videoBytes))
    , m_autoPlay(autoPlay)
    , m_aspectRatio(aspectRatio) {
    setObjectName(QStringLiteral("videoViewer"));
    setAutoFillBackground(true);
    QPalette palette = this->palette();
    palette.setColor(QPalette::Window, Qt::black);
    palette.setColor(QPalette::WindowText, kTextOnVideo);
    setPalette(palette);
    m_stack = new QStackedLayout(this);

    m_errorPage = new QWidget(this);
    auto* errorColumn = new QVBoxLayout(m_errorPage);
    errorColumn->addStretch();
    m_errorText = new QLabel(m_errorPage);
    // The error carries the engine's own words, which may quote the address.
    m_errorText->setTextFormat(Qt::PlainText);
    m_errorText->setAlignment(Qt::AlignCenter);
    m_errorText->setWordWrap(true);
    m_errorText->setStyleSheet(QStringLiteral("color: white; font-size: 14px;"));
    errorColumn->addWidget(m_errorText);
    errorColumn->addSpacing(16);
    auto* buttons = new QHBoxLayout();
    buttons->addStretch();
    m_openExternal = new QPushButton(whiteIcon(QStringLiteral(":/icons/open_in_new.svg")), QStringLiteral("用系统播放器打开"),
                                     m_errorPage);
    m_retry = new QPushButton(whiteIcon(QStringLiteral(":/icons/refresh.svg")), QStringLiteral("重试"), m_errorPage);
    for (QPushButton* button : {m_openExternal, m_retry}) {
        button->setStyleSheet(QString::fromLatin1(kWhiteOutlined));
        button->setCursor(Qt::PointingHandCursor);
        buttons->addWidget(button);
    }
    buttons->addStretch();
    errorColumn->addLayout(buttons);
    errorColumn->addStretch();
    connect(m_openExternal, &QPushButton::clicked, this, &VideoViewer::openExternally);
    connect(m_retry, &QPushButton::clicked, this, &VideoViewer::retry);

    m_loadingPage = new QWidget(this);
    auto* loadingColumn = new QVBoxLayout(m_loadingPage);
    loadingColumn->addStretch();
    m_loadingBar = new QProgressBar(m_loadingPage);
    // An equal minimum and maximum makes QProgressBar show a busy animation, since the start-up
    // has no measurable progress.
    m_loadingBar->setRange(0, 0);
    m_loadingBar->setTextVisible(false);
    m_loadingBar->setFixedSize(48, 48);
    loadingColumn->addWidget(m_loadingBar, 0, Qt::AlignHCenter);
    loadingColumn->addSpacing(16);
    m_loadingText = new QLabel(m_loadingPage);
    m_loadingText->setAlignment(Qt::AlignCenter);
    m_loadingText->setStyleSheet(QStringLiteral("color: %1;").arg(kTextOnVideo.name(QColor::HexArgb)));
    loadingColumn->addWidget(m_loadingText);
    loadingColumn->addStretch();

    m_playerPage = new QWidget(this);
    buildControls(m_playerPage);

    m_stack->addWidget(m_errorPage);
    m_stack->addWidget(m_loadingPage);
    m_stack->addWidget(m_playerPage);
    // rebuild() reaches the pages and controls through raw pointers, so it comes after they are
    // all built. With no error and no engine yet, it shows the starting page.
    rebuild();
    // The start-up runs after the first frame.
    QMetaObject::invokeMethod(
        this, [this] { spawnDetached(this, initializePlayer(), kVideoViewerTag); }, Qt::QueuedConnection);
}

VideoViewer::~VideoViewer() {
    // A waiting attempt ends now and finds the viewer gone, so its coroutine does not outlive it.
    *m_alive = false;
    if (m_attempt) {
        m_attempt->complete(false);
    }
    disposePlayer();
}

void VideoViewer::buildControls(QWidget* page) {
    const ThemeTokens& tokens = AppTheme::current();
    auto* column = new QVBoxLayout(page);
    column->setContentsMargins(0, 0, 0, 0);
    column->setSpacing(0);
    m_surfaceHolder = new QWidget(page);
    m_surfaceHolder->setObjectName(QStringLiteral("videoSurfaceHolder"));
    auto* holder = new QStackedLayout(m_surfaceHolder);
    // StackAll keeps the engine's surface and the cover visible together; the default mode would
    // show only the current one of them.
    holder->setStackingMode(QStackedLayout::StackAll);
    column->addWidget(m_surfaceHolder, 1);
    // Covers the picture while libmpv opens the source.
    m_cover = new QWidget(m_surfaceHolder);
    m_cover->setAutoFillBackground(true);
    auto* coverColumn = new QVBoxLayout(m_cover);
    auto* coverBar = new QProgressBar(m_cover);
    coverBar->setRange(0, 0);
    coverBar->setTextVisible(false);
    coverBar->setFixedSize(48, 48);
    coverColumn->addWidget(coverBar, 0, Qt::AlignCenter);
    holder->addWidget(m_cover);

    auto* bar = new QWidget(page);
    bar->setObjectName(QStringLiteral("videoControls"));
    bar->setStyleSheet(QStringLiteral("QWidget#videoControls { background: %1; } QLabel { color: white; }"
                                      " QToolButton { color: white; border: none; }")
                           .arg(kControlsBackground));
    auto* row = new QHBoxLayout(bar);
    row->setContentsMargins(tokens.spacingMedium, tokens.spacingSmall, tokens.spacingMedium,
                            tokens.spacingSmall);
    m_playPause = new QToolButton(bar);
    m_playPause->setIcon(whiteIcon(QStringLiteral(":/icons/pause.svg")));
    m_seek = new QSlider(Qt::Horizontal, bar);
    m_seek->setRange(0, 0);
    m_time = new QLabel(QStringLiteral("00:00 / 00:00"), bar);
    m_volume = new QSlider(Qt::Horizontal, bar);
    m_volume->setRange(0, 100);
    m_volume->setValue(100);
    m_volume->setFixedWidth(80);
    m_fullScreen = new QToolButton(bar);
    m_fullScreen->setIcon(whiteIcon(QStringLiteral(":/icons/fullscreen.svg")));
    row->addWidget(m_playPause);
    row->addWidget(m_seek, 1);
    row->addWidget(m_time);
    row->addWidget(m_volume);
    row->addWidget(m_fullScreen);
    column->addWidget(bar);

    // The handlers read m_engine at the moment of use instead of capturing an engine, because each
    // attempt replaces it and it is null between attempts.
    connect(m_playPause, &QToolButton::clicked, this, [this] {
        if (!m_engine) {
            return;
        }
        if (m_engine->state() == VideoEngine::State::playing) {
            m_engine->pause();
        } else {
            m_engine->play();
        }
    });
    // Seeking waits for the release, so one drag causes one seek rather than one for each position
    // passed.
    connect(m_seek, &QSlider::sliderReleased, this, [this] {
        if (m_engine) {
            m_engine->seek(m_seek->value());
        }
    });
    connect(m_volume, &QSlider::valueChanged, this, [this](int volume) {
        if (m_engine) {
            m_engine->setVolume(volume);
        }
    });
    connect(m_fullScreen, &QToolButton::clicked, this, [this] {
        QWidget* top = window();
        top->isFullScreen() ? top->showNormal() : top->showFullScreen();
    });
}

void VideoViewer::followProgress(qint64 position, qint64 duration) {
    // While the user holds the slider, playback must not pull it away; the time label keeps
    // running. The range is set before the value because QSlider clamps to its range: with the
    // initial 0..0, a position of 5000 would become 0. Both are capped at INT_MAX because the
    // slider works in int.
    if (!m_seek->isSliderDown()) {
        m_seek->setRange(0, int(qMin<qint64>(duration, INT_MAX)));
        m_seek->setValue(int(qMin<qint64>(position, INT_MAX)));
    }
    m_time->setText(AudioPlayer::formatTime(position) + QStringLiteral(" / ") + AudioPlayer::formatTime(duration));
}

void VideoViewer::setInputs(QString videoPath, std::optional<QByteArray> videoBytes) {
    // Setting the same inputs again must not restart a video that is already playing.
    if (videoPath == m_videoPath && videoBytes == m_videoBytes) {
        return;
    }
    m_videoPath = std::move(videoPath);
    m_videoBytes = std::move(videoBytes);
    spawnDetached(this, initializePlayer(), kVideoViewerTag);
}

void VideoViewer::retry() {
    spawnDetached(this, initializePlayer(), kVideoViewerTag);
}

// The order of the tests is the priority. An error hides everything else. The system engine counts
// only once m_vpReady is set, after it has started playing, while libmpv counts as soon as its
// engine exists, so its surface is already on screen under the cover while the source opens.
VideoViewer::View VideoViewer::view() const {
    if (!m_error.trimmed().isEmpty()) {
        return View::error;
    }
    if (m_vpReady) {
        return View::systemPlayer;
    }
    if (m_engine && m_engine->kind() == VideoEngine::Kind::mpv) {
        return View::mpvPlayer;
    }
    return m_initializing ? View::loading : View::starting;
}

void VideoViewer::rebuild() {
    const View shown = view();
    switch (shown) {
    case View::error:
        m_errorText->setText(m_error);
        m_stack->setCurrentWidget(m_errorPage);
        break;
    case View::systemPlayer:
    case View::mpvPlayer:
        // An engine's surface is inserted once; the parent test keeps later rebuilds from
        // inserting it again. Index 0 puts it below the cover, and the layout makes
        // m_surfaceHolder its parent.
        if (QWidget* surface = m_engine ? qobject_cast<QWidget*>(m_engine->surface()) : nullptr;
            surface && surface->parent() != m_surfaceHolder) {
            auto* holder = static_cast<QStackedLayout*>(m_surfaceHolder->layout());
            holder->insertWidget(0, surface);
        }
        // Only libmpv needs the cover, and only until tryEngine() sets m_mediaOpened. The system
        // engine's page is first shown when it already plays.
        m_cover->setVisible(shown == View::mpvPlayer && !m_mediaOpened);
        m_cover->raise();
        m_stack->setCurrentWidget(m_playerPage);
        break;
    case View::loading:
        m_loadingText->setText(QStringLiteral("加载视频中..."));
        m_loadingBar->setFixedSize(160, 4);
        m_stack->setCurrentWidget(m_loadingPage);
        break;
    case View::starting:
        m_loadingText->setText(QStringLiteral("初始化中..."));
        m_loadingBar->setFixedSize(48, 48);
        m_stack->setCurrentWidget(m_loadingPage);
        break;
    }
    if (m_engine) {
        m_playPause->setIcon(whiteIcon(m_engine->state() == VideoEngine::State::playing
                                           ? QStringLiteral(":/icons/pause.svg")
                                           : QStringLiteral(":/icons/play_arrow.svg")));
    }
}

void VideoViewer::disposePlayer() {
    if (m_engine) {
        // Each release step stands alone: nothing here may fail the viewer.
        m_engine->setListener({});
        m_engine->pause();
        m_engine.reset();
    }
    m_vpReady = false;
    m_mediaOpened = false;
}

// Runs one start-up from path to playing video or error message. m_initializing admits one run at
// a time: a call made during a run returns at once. Failures in resolving the path are thrown and
// end in the catch below, and an engine that does not play makes tryEngine() return false, so
// every way out with a living viewer passes the final rebuild().
QCoro::Task<> VideoViewer::initializePlayer() {
    if (m_initializing) {
        co_return;
    }
    QPointer<VideoViewer> self(this);
    // The copy keeps the flag itself alive in the coroutine frame, so it can still be read after
    // the viewer is destroyed.
    const std::shared_ptr<bool> alive = m_alive;
    m_initializing = true;
    ++m_startups;
    // The error view stays until the next rebuild, as does everything else here.
    m_error.clear();
    m_playbackSource.reset();
    m_mediaOpened = false;
    try {
        log(QStringLiteral("path received: ") + m_videoPath);
        const QString resolved = resolvePlayableUrl(m_videoPath, AppConfig::instance().mediaHost());
        log(QStringLiteral("resolved source: ") + resolved);
        if (resolved.startsWith(u"content://", Qt::CaseInsensitive)) {
            // Thrown here, this lands in the catch below and becomes the message on the error
            // page, like the empty path and the absent media host.
            throw std::runtime_error("content addresses are not supported");
        }
        if (resolved.trimmed().isEmpty()) {
            throw std::runtime_error("no video path");
        }
        m_playbackSource = playbackSourceForPlayer(resolved);
        log(QStringLiteral("playback source: ") + *m_playbackSource);
        if (!isWeb(*m_playbackSource)) {
            const QFileInfo file(*m_playbackSource);
            log(QStringLiteral("local file exists: %1, size %2").arg(file.isFile()).arg(file.isFile() ? file.size() : 0));
        }
        QString lastError;
        bool started = false;
        // The order is the preference: libmpv is tried only when the system engine has failed or
        // run out of time.
        for (const VideoEngine::Kind kind : {VideoEngine::Kind::system, VideoEngine::Kind::mpv}) {
            PageWait<bool> attempt = whilePageLives(this, tryEngine(kind, *m_playbackSource));
            started = co_await std::move(attempt);
            // The viewer may have been destroyed during the wait. This test comes before any
            // member is used again, including m_playbackSource in the next round of the loop.
            if (!self || !*alive) {
                co_return;
            }
            if (started) {
                break;
            }
        }
        if (!started) {
            // Neither engine plays it: the error view, with its retry and hand-over.
            disposePlayer();
            m_error = QStringLiteral("视频加载失败: ") + QStringLiteral("无法播放该视频");
        }
    } catch (const std::exception& e) {
        if (self && *alive) {
            // The exception's text is cut to a fixed length, so a long message cannot fill the
            // page.
            m_error = QStringLiteral("视频加载失败: ") + ShownText::cut(QString::fromUtf8(e.what()), ShownText::messageChars);
        }
    }
    if (!self || !*alive) {
        co_return;
    }
    // The flag is cleared before rebuild(), because view() reads it, and because a retry from the
    // error page would otherwise return at once.
    m_initializing = false;
    rebuild();
}

// Gives one engine its chance to play the source. On true, m_engine holds an engine that has
// reached playing; on false with a living viewer, m_engine is empty. The wait ends by whichever
// comes first: the engine reports playing or failed, the timer fires, or the destructor completes
// the attempt.
QCoro::Task<bool> VideoViewer::tryEngine(VideoEngine::Kind kind, QString source) {
    const QString name = kind == VideoEngine::Kind::system ? QStringLiteral("system player") : QStringLiteral("libmpv");
    QPointer<VideoViewer> self(this);
    const std::shared_ptr<bool> alive = m_alive;
    // The previous engine is released before a new one is created, so two engines never hold the
    // video at once.
    disposePlayer();
    if (!VideoEngines::acceptableSource(source)) {
        log(name + QStringLiteral(" attempt failed: not a web address or an existing file"));
        co_return false;
    }
    QString error;
    std::unique_ptr<VideoEngine> engine = VideoEngines::create(kind, error);
    if (!engine) {
        log(name + QStringLiteral(" attempt failed: ") + error);
        co_return false;
    }
    Completer<bool> outcome;
    VideoEngine::Listener listener;
    // Engines report from inside their own calls: the outcome is taken on the next turn, so the attempt
    // never releases an engine from within it.
    listener.stateChanged = [this, outcome](VideoEngine::State state) {
        if (state == VideoEngine::State::playing || state == VideoEngine::State::failed) {
            QMetaObject::invokeMethod(
                this, [outcome, playing = state == VideoEngine::State::playing]() mutable { outcome.complete(playing); },
                Qt::QueuedConnection);
        } else if (outcome.isCompleted()) {
            QMetaObject::invokeMethod(this, [this] { rebuild(); }, Qt::QueuedConnection);
        }
    };
    listener.error = [name](const QString& text) { log(name + QStringLiteral(" error: ") + text); };
    listener.progress = [this](qint64 position, qint64 duration) { followProgress(position, duration); };
    engine->setListener(std::move(listener));
    if (kind == VideoEngine::Kind::mpv) {
        // A ratio of exactly 1.0 is passed on as no ratio at all; 1.5, for example, is passed as
        // it is. The system engine is not given one.
        engine->setAspectRatio(m_aspectRatio == 1.0 ? std::nullopt : std::optional<double>(m_aspectRatio));
    }
    m_engine = std::move(engine);
    // The timer is started before open(), so time spent inside open() counts towards the limit. As
    // a child of the viewer it is destroyed with it, which is why the early return after the wait
    // does not delete it.
    ClockTimer* timeout = Clock::instance().createTimer(this);
    timeout->setSingleShot(true);
    connect(timeout, &ClockTimer::timeout, this, [outcome]() mutable { outcome.complete(false); });
    // Kept as a member so the destructor can end the wait.
    m_attempt = outcome;
    timeout->start(engineStartTimeoutMs);
    if (kind == VideoEngine::Kind::mpv) {
        rebuild(); // the surface under its covering layer while the source opens
    }
    log(name + QStringLiteral(": state before opening ") + QString::number(int(m_engine->state())));
    // Opening comes last because the engine may report from inside this call: the listener,
    // m_engine and the timer must be in place by then.
    m_engine->open(source);
    PageWait<bool> waiting = whilePageLives(this, outcome.future());
    const bool playing = co_await std::move(waiting);
    if (!self || !*alive) {
        co_return false;
    }
    m_attempt.reset();
    delete timeout;
    log(name + (playing ? QStringLiteral(" plays") : QStringLiteral(" attempt failed")));
    if (!playing) {
        disposePlayer();
        co_return false;
    }
    log(name + QStringLiteral(": state after opening ") + QString::number(int(m_engine->state())));
    // Without auto-play the engine still has to reach playing, since that is the proof that it can
    // handle the source; it is paused directly afterwards.
    if (!m_autoPlay) {
        m_engine->pause();
    }
    // These flags are what view() and the cover test read, so they are set before rebuild().
    if (kind == VideoEngine::Kind::system) {
        m_vpReady = true;
    } else {
        m_mediaOpened = true;
    }
    rebuild();
    co_return true;
}

// ---- path rules

std::optional<QString> VideoViewer::tryResolveLocalPlayableSource(const QString& path) {
    const QString source = normalized(path);
    if (source.isEmpty()) {
        return std::nullopt;
    }
    if (source.startsWith(u"file://", Qt::CaseInsensitive) || source.startsWith(u"content://", Qt::CaseInsensitive)) {
        return source;
    }
    if (isWeb(source)) {
        return std::nullopt;
    }
    // This machine's own absolute paths: a file that is there is local.
    if (source.startsWith(QLatin1Char('/')) && QFileInfo(source).isFile()) {
        return source;
    }
    // Slashes are unified before the drive test, so "C:/clips/a.mp4" matches and is returned as
    // "C:\clips\a.mp4". Only the form is tested here, not whether the file exists. Anything else,
    // such as "clips/a.mp4", gives no value.
    QString windows = source;
    windows.replace(QLatin1Char('/'), QLatin1Char('\\'));
    static const QRegularExpression drive(QStringLiteral("^[a-zA-Z]:\\\\"));
    if (drive.match(windows).hasMatch()) {
        return windows;
    }
    return std::nullopt;
}

std::optional<QString> VideoViewer::buildOriginalUrl(const QString& path, const QString& mediaHost) {
    const QString trimmed = path.trimmed();
    if (trimmed.isEmpty()) {
        return std::nullopt;
    }
    if (isWeb(trimmed)) {
        return trimmed;
    }
    // Only a path that has to be joined needs the host, so blank paths and complete web addresses
    // are settled before this throw.
    if (mediaHost.trimmed().isEmpty()) {
        throw std::runtime_error("no media host is configured");
    }
    // One leading slash is dropped because a relative reference that starts with a slash replaces
    // the base's whole path. With a base path of "/files/", "/a.mp4" becomes "/files/a.mp4"; with
    // the slash kept it would become "/a.mp4". The base needs its own closing slash to keep its
    // last folder: from "/files" the result is "/a.mp4".
    const QString relative = trimmed.startsWith(QLatin1Char('/')) ? trimmed.mid(1) : trimmed;
    return QUrl(mediaHost.trimmed()).resolved(QUrl(relative)).toString();
}

// Turns the given path into one source, with local files taking precedence over the media host.
// "/v/a.mp4" stays as it is if that file exists here, and is joined to the host otherwise. A path
// that fits no rule, such as "v/a.mp4", is passed on unchanged and left for tryEngine() to accept
// or refuse.
QString VideoViewer::resolvePlayableUrl(const QString& path, const QString& mediaHost) {
    const QString trimmed = path.trimmed();
    QString result;
    if (const std::optional<QString> local = tryResolveLocalPlayableSource(trimmed)) {
        result = *local;
    } else if (isWeb(trimmed)) {
        result = trimmed;
    } else if (trimmed.startsWith(QLatin1Char('/'))) {
        result = buildOriginalUrl(trimmed, mediaHost).value_or(QString());
    } else {
        result = trimmed;
    }
    return normalized(result);
}

QString VideoViewer::playbackSourceForPlayer(const QString& source) {
    // File addresses become plain paths, with percent codes decoded, so "%20" in a name turns into
    // a space. Any other source is returned unchanged.
    if (source.startsWith(u"file:", Qt::CaseInsensitive)) {
        const QUrl url(source);
        if (url.isLocalFile()) {
            return url.toLocalFile();
        }
    }
    return source;
}

// Decides what may leave the application. A web address must share scheme, host and port with the
// media host or one of the provider bases; its path is not compared. A local source must be an
// existing file inside the media cache root. Everything else gives no value, and openExternally()
// then opens nothing.
std::optional<QUrl> VideoViewer::externalTarget(const QString& source, const QString& mediaHost,
                                                const QStringList& providerBases, const QString& mediaCacheRoot) {
    const QString trimmed = source.trimmed();
    if (trimmed.isEmpty()) {
        return std::nullopt;
    }
    if (isWeb(trimmed)) {
        const QUrl url(trimmed, QUrl::StrictMode);
        // An address carrying a user name or password is refused, even when its host matches.
        if (!url.isValid() || url.host().isEmpty() || !url.userInfo().isEmpty()) {
            return std::nullopt;
        }
        QStringList trusted = providerBases;
        trusted.prepend(mediaHost);
        for (const QString& base : std::as_const(trusted)) {
            const QUrl baseUrl(base.trimmed(), QUrl::StrictMode);
            if (baseUrl.isValid() && !baseUrl.host().isEmpty() &&
                baseUrl.host().compare(url.host(), Qt::CaseInsensitive) == 0 &&
                baseUrl.scheme().compare(url.scheme(), Qt::CaseInsensitive) == 0 &&
                baseUrl.port() == url.port()) {
                return url;
            }
        }
        return std::nullopt;
    }
    const QString path = playbackSourceForPlayer(trimmed);
    const QFileInfo file(path);
    if (mediaCacheRoot.isEmpty() || !file.isAbsolute() || !file.isFile()) {
        return std::nullopt;
    }
    // Both paths are made canonical first, so a link inside the cache that points elsewhere is
    // judged by its target. The added slash makes the match end at a folder boundary: with the
    // root "/data/media", "/data/media-old/a.mp4" does not pass. A root that does not exist
    // becomes empty and refuses every file.
    const QString root = QFileInfo(mediaCacheRoot).canonicalFilePath();
    const QString canonical = file.canonicalFilePath();
    if (root.isEmpty() || !canonical.startsWith(root + QLatin1Char('/'))) {
        return std::nullopt;
    }
    return QUrl::fromLocalFile(canonical);
}

void VideoViewer::setExternalOpener(ExternalOpener opener) {
    externalOpener() = std::move(opener);
}

void VideoViewer::openExternally() {
    // The resolved source is preferred. When resolving failed there is none, and the path as given
    // is tried instead.
    const QString source = m_playbackSource.value_or(m_videoPath);
    if (source.trimmed().isEmpty()) {
        return;
    }
    QStringList providers;
    if (const std::optional<UploadConfig> config = UploadConfig::loadCached()) {
        for (const UploadProvider& provider : config->providers) {
            providers.append(provider.publicBaseUrl);
        }
    }
    QString cacheRoot;
    try {
        // absolutePath() drops the last part of the path, so the root is the parent of the
        // returned folder: "/data/media/x" would give "/data/media".
        cacheRoot = QFileInfo(MediaCacheService::userRootDirFor(0)).absolutePath();
    } catch (const std::exception&) {
        // Not lost: without the cache folder no local file is opened outside; web addresses still are.
        cacheRoot.clear();
    }
    const std::optional<QUrl> target = externalTarget(source, AppConfig::instance().mediaHost(), providers, cacheRoot);
    if (!target) {
        log(QStringLiteral("not handed to the system: not a trusted address or a cached file"));
        return;
    }
    // An opener that has been set takes every target, local or web. Otherwise cached files go to
    // the desktop's default program and web addresses to UrlOpener.
    if (externalOpener()) {
        externalOpener()(*target);
    } else if (target->isLocalFile()) {
        QDesktopServices::openUrl(*target);
    } else {
        UrlOpener::instance().open(*target);
    }
}
