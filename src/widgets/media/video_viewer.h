#pragma once

#include "platform/video_engine.h"
#include "utils/async/completer.h"

#include <QByteArray>
#include <QCoro/QCoroTask>
#include <QString>
#include <QUrl>
#include <QWidget>

#include <functional>
#include <memory>
#include <optional>

class QLabel;
class QProgressBar;
class QPushButton;
class QSlider;
class QStackedLayout;
class QToolButton;

// Plays a message's video inside a page. The path (a stored relative path, a web address, a local file,
// or a file address) is turned into a playable source, then the system player is tried, then libmpv; the
// first that plays wins. When the source cannot be used, or neither engine plays it, an error view offers
// a retry and hand-over to the system's player. Its texts exist in Chinese only.
class VideoViewer : public QWidget {
    Q_OBJECT
public:
    // What the page shows, first match wins.
    enum class View { error, systemPlayer, mpvPlayer, loading, starting };

    VideoViewer(QString videoPath, std::optional<QByteArray> videoBytes, bool autoPlay, double aspectRatio,
                QWidget* parent = nullptr);
    ~VideoViewer() override;

    // New inputs: a change of the path or of the bytes runs the start-up again; the same ones do not.
    void setInputs(QString videoPath, std::optional<QByteArray> videoBytes);
    // The start-up again (the retry button); nothing while one runs.
    void retry();
    // Hands the source to the system when it is a trusted web address or a file in the media cache.
    void openExternally();

    View view() const;
    QString error() const { return m_error; }
    std::optional<QString> playbackSource() const { return m_playbackSource; }
    bool initializing() const { return m_initializing; }
    bool systemPlayerReady() const { return m_vpReady; }
    bool mediaOpened() const { return m_mediaOpened; }
    // The engine playing (or trying), if any.
    VideoEngine* engine() const { return m_engine.get(); }
    // How many start-ups began (tests).
    int startups() const { return m_startups; }
    QPushButton* retryButton() const { return m_retry; }
    QPushButton* openExternallyButton() const { return m_openExternal; }
    QToolButton* playPauseButton() const { return m_playPause; }
    QSlider* seekSlider() const { return m_seek; }

    // Path rules, each a step of the start-up.
    // The source for a path: local forms, web addresses, stored paths below the media host, else as is.
    static QString resolvePlayableUrl(const QString& path, const QString& mediaHost);
    static std::optional<QString> tryResolveLocalPlayableSource(const QString& path);
    // A stored path (with or without its leading "/") below the media host; a web address as it is;
    // none for an empty path.
    static std::optional<QString> buildOriginalUrl(const QString& path, const QString& mediaHost);
    // A "file:" address becomes its file path; anything else stays.
    static QString playbackSourceForPlayer(const QString& source);
    // What "open with the system player" may hand over: an http(s) address on the media host or an upload
    // provider, or a file inside `mediaCacheRoot`; none otherwise.
    static std::optional<QUrl> externalTarget(const QString& source, const QString& mediaHost,
                                              const QStringList& providerBases, const QString& mediaCacheRoot);

    // How a trusted target is opened (tests record it). Null goes back to the desktop.
    using ExternalOpener = std::function<bool(const QUrl&)>;
    static void setExternalOpener(ExternalOpener opener);
    // How long one engine may take to start playing before the next is tried.
    static constexpr qint64 engineStartTimeoutMs = 20000;

private:
    QCoro::Task<> initializePlayer();
    // One engine's attempt: true once it plays.
    QCoro::Task<bool> tryEngine(VideoEngine::Kind kind, QString source);
    void disposePlayer();
    void rebuild();
    void buildControls(QWidget* page);
    void followProgress(qint64 position, qint64 duration);

    QString m_videoPath;
    std::optional<QByteArray> m_videoBytes;
    bool m_autoPlay;
    double m_aspectRatio;

    std::unique_ptr<VideoEngine> m_engine;
    bool m_vpReady = false;
    bool m_initializing = false;
    QString m_error;
    std::optional<QString> m_playbackSource;
    bool m_mediaOpened = false;
    int m_startups = 0;
    // The running engine attempt's outcome, and whether the viewer still exists (for attempts that end
    // while it goes).
    std::optional<Completer<bool>> m_attempt;
    std::shared_ptr<bool> m_alive = std::make_shared<bool>(true);

    QStackedLayout* m_stack;
    QWidget* m_errorPage;
    QLabel* m_errorText;
    QPushButton* m_openExternal;
    QPushButton* m_retry;
    QWidget* m_loadingPage;
    QProgressBar* m_loadingBar;
    QLabel* m_loadingText;
    QWidget* m_playerPage;
    QWidget* m_surfaceHolder;
    QWidget* m_cover;
    QToolButton* m_playPause;
    QSlider* m_seek;
    QLabel* m_time;
    QSlider* m_volume;
    QToolButton* m_fullScreen;
};
