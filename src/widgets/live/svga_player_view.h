#pragma once

#include <QCoro/QCoroTask>
#include <QString>
#include <QWidget>

#include <memory>

class ClockTimer;
class QPainter;
class QRectF;
class SvgaMovieStore;
struct SvgaMovie;

// Plays one SVGA movie from an address, once, scaled to fit its rectangle; paints the due frame on the app
// Clock, skipping frames that are late rather than queueing them. Takes no pointer input.
class SvgaPlayerView : public QWidget {
    Q_OBJECT
public:
    // `movies` outlives the view (the application's store, or a test's).
    explicit SvgaPlayerView(SvgaMovieStore& movies, QWidget* parent = nullptr);
    // Releases the movie; a late decode result is dropped.
    ~SvgaPlayerView() override;

    // An absolute address (the caller resolved it with liveMediaUrl). Stops whatever played before; a
    // result of the earlier address that arrives later changes nothing.
    void play(const QString& address);
    // From play() until finished or failed, the fetch and decode included.
    bool isPlaying() const;
    // The frame on show, -1 before the first one.
    int currentFrame() const;

Q_SIGNALS:
    // The last frame was shown for its time.
    void finished();
    // Fetch refused or failed, too large, decode error.
    void failed(const QString& reason);

protected:
    void paintEvent(QPaintEvent* event) override;

private:
    QCoro::Task<> load(quint64 generation, QString address);
    void start(std::shared_ptr<const SvgaMovie> movie);
    void tick();
    void fail(const QString& reason);

    SvgaMovieStore& m_movies;
    ClockTimer* m_timer = nullptr;
    std::shared_ptr<const SvgaMovie> m_movie;
    // Each play() starts a new generation; results of an older one are dropped.
    quint64 m_generation = 0;
    qint64 m_startMs = 0;
    int m_frame = -1;
    bool m_playing = false;
};

// Paints `frame` of `movie`, its view box scaled to fit `target` (aspect kept, centred).
void paintSvgaFrame(QPainter& painter, const SvgaMovie& movie, int frame, const QRectF& target);
