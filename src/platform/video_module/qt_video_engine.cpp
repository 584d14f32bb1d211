/*
 * Plays one video at a time through QMediaPlayer and turns its signals into the listener's state,
 * progress and error callbacks. open() checks the source, announces loading and starts playback;
 * after that, changes of playback state and of media status both lead to follow(), which reads the
 * player afresh and hands a single derived state to setState(). Errors go through fail(), and a
 * failed state holds until the next accepted open() replaces it with loading.
 */
#include "platform/video_module/qt_video_engine.h"

#include "platform/video_module/playable_source.h"

#include <QUrl>
#include <QVideoWidget>

QtVideoEngine::QtVideoEngine()
    : m_widget(new QVideoWidget) {
    m_widget->setStyleSheet(QStringLiteral("background: black;"));
    m_player.setAudioOutput(&m_audio);
    m_player.setVideoOutput(m_widget.data());
    QObject::connect(&m_player, &QMediaPlayer::playbackStateChanged, &m_player, [this] { follow(); });
    QObject::connect(&m_player, &QMediaPlayer::mediaStatusChanged, &m_player, [this] { follow(); });
    QObject::connect(&m_player, &QMediaPlayer::errorOccurred, &m_player,
                     [this](QMediaPlayer::Error, const QString& text) { fail(text); });
    auto progress = [this] {
        if (m_listener.progress) {
            // A negative duration is reported as 0, so the listener gets a length it can show or
            // divide into after one check.
            m_listener.progress(m_player.position(), qMax<qint64>(0, m_player.duration()));
        }
    };
    QObject::connect(&m_player, &QMediaPlayer::positionChanged, &m_player, progress);
    QObject::connect(&m_player, &QMediaPlayer::durationChanged, &m_player, progress);
}

QtVideoEngine::~QtVideoEngine() {
    // Emptied first, so that a state change signalled by stop() no longer calls back into the
    // owner during destruction.
    m_listener = {};
    m_player.stop();
    // The pointer is null if a parent widget has already deleted the picture, and deleting null
    // does nothing.
    delete m_widget.data();
}

void QtVideoEngine::open(const QString& source) {
    if (!modulePlayableSource(source)) {
        fail(QStringLiteral("unsupported source"));
        return;
    }
    const QString trimmed = source.trimmed();
    const bool web = trimmed.startsWith(u"http://", Qt::CaseInsensitive) ||
                     trimmed.startsWith(u"https://", Qt::CaseInsensitive);
    // Has to come before setSource(): follow() ignores the player while the state is failed, so
    // signals of the new source would be lost after an earlier failure.
    setState(State::loading);
    m_player.setSource(web ? QUrl(trimmed, QUrl::StrictMode) : QUrl::fromLocalFile(trimmed));
    m_player.play();
}

void QtVideoEngine::setAspectRatio(std::optional<double>) {
    // The video widget keeps the video's own ratio; the page sizes the area at the message's ratio.
}

QObject* QtVideoEngine::surface() {
    return m_widget.data();
}

void QtVideoEngine::setState(State state) {
    if (state == m_state) {
        return;
    }
    m_state = state;
    if (m_listener.stateChanged) {
        m_listener.stateChanged(state);
    }
}

void QtVideoEngine::fail(const QString& error) {
    // The listener hears the error text before the change to failed.
    if (m_listener.error) {
        m_listener.error(error);
    }
    setState(State::failed);
}

void QtVideoEngine::follow() {
    if (m_state == State::failed) {
        return;
    }
    const QMediaPlayer::MediaStatus status = m_player.mediaStatus();
    if (status == QMediaPlayer::InvalidMedia) {
        fail(m_player.errorString().isEmpty() ? QStringLiteral("invalid media") : m_player.errorString());
        return;
    }
    // Tested before the playback state, because a finished video is also stopped and would
    // otherwise read as idle.
    if (status == QMediaPlayer::EndOfMedia) {
        setState(State::ended);
        return;
    }
    const bool loaded = status == QMediaPlayer::LoadedMedia || status == QMediaPlayer::BufferedMedia ||
                        status == QMediaPlayer::BufferingMedia;
    switch (m_player.playbackState()) {
    case QMediaPlayer::PlayingState:
        // Playing without enough data, for example with StalledMedia, is shown as loading.
        setState(loaded ? State::playing : State::loading);
        break;
    case QMediaPlayer::PausedState:
        setState(State::paused);
        break;
    case QMediaPlayer::StoppedState:
        // A stop seen between open() and the start of playback keeps loading, so the listener gets
        // no brief idle in between.
        if (m_state != State::loading) {
            setState(State::idle);
        }
        break;
    }
}
