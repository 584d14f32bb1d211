/*
 * Plays an SVGA movie once, scaled to fit the widget. play() starts a movie the store has cached
 * right away, or else loads it in a coroutine; start() notes the time, and tick() works out the
 * due frame from the clock, asks for a repaint and arms the one-shot timer for the next. A run
 * that is not replaced ends in finished() or failed(). Each play() raises m_generation, by which
 * late loads and queued failures of an earlier run are recognised and dropped.
 */
#include "widgets/live/svga_player_view.h"

#include "live/svga_movie_store.h"
#include "platform/svga_movie.h"
#include "utils/async/page_wait.h"
#include "utils/async/clock.h"
#include "utils/async/spawn_detached.h"

#include <QPaintEvent>
#include <QPainter>
#include <QPointer>

#include <algorithm>

namespace {

const QString kSvgaViewTag = QStringLiteral("[LiveGift]");

// When frame `index` starts, in whole milliseconds after the first one.
qint64 svgaFrameStartMs(qint64 index, int fps) {
    return (index * 1000 + fps - 1) / fps;
}

// The movie's dash lengths are in its own units, Qt's in pen widths; a pattern with a length that is not
// positive stays solid.
void applySvgaDash(QPen& pen, const SvgaShape& shape) {
    // Entries go in dash and gap pairs, and an odd last one is the offset. With a stroke width of
    // 2, the lengths 4, 2, 1 become the pattern 2, 1 with offset 0.5.
    const qsizetype lengths = shape.dash.size() - shape.dash.size() % 2;
    if (lengths < 2) {
        return;
    }
    QList<qreal> pattern;
    pattern.reserve(lengths);
    for (qsizetype i = 0; i < lengths; ++i) {
        if (!(shape.dash[i] > 0)) {
            return;
        }
        pattern.append(shape.dash[i] / shape.strokeWidth);
    }
    pen.setDashPattern(pattern);
    if (shape.dash.size() > lengths) {
        pen.setDashOffset(shape.dash.back() / shape.strokeWidth);
    }
}

} // namespace

void paintSvgaFrame(QPainter& painter, const SvgaMovie& movie, int frame, const QRectF& target) {
    const QSizeF box = movie.viewBox;
    if (frame < 0 || frame >= movie.frames || box.width() <= 0 || box.height() <= 0 || target.isEmpty()) {
        return;
    }
    // The smaller ratio keeps the whole movie in view: a 100 x 200 box in a 300 x 300 target is
    // scaled by 1.5 and centred with 75 free on either side.
    const qreal scale = std::min(target.width() / box.width(), target.height() / box.height());
    QTransform fit;
    fit.translate(target.x() + (target.width() - box.width() * scale) / 2,
                  target.y() + (target.height() - box.height() * scale) / 2);
    fit.scale(scale, scale);

    painter.save();
    painter.setRenderHints(QPainter::Antialiasing | QPainter::SmoothPixmapTransform);
    // QTransform products apply the left factor first: movie units go to the target, then through
    // the transform the caller had set.
    const QTransform base = fit * painter.transform();
    const qreal opacity = painter.opacity();
    for (const SvgaSprite& sprite : movie.sprites) {
        if (std::size_t(frame) >= sprite.frames.size()) {
            continue;
        }
        const SvgaFrame& state = sprite.frames[std::size_t(frame)];
        if (!(state.alpha > 0)) {
            continue;
        }
        const QTransform placed = state.transform * base;
        painter.setTransform(placed);
        painter.setOpacity(opacity * std::min<qreal>(state.alpha, 1));
        if (state.clip) {
            // The mask stays with this sprite only.
            painter.save();
            painter.setClipPath(*state.clip, Qt::IntersectClip);
        }
        if (!sprite.imageKey.isEmpty() && !state.layout.isEmpty()) {
            const auto image = movie.images.constFind(sprite.imageKey);
            if (image != movie.images.constEnd() && !image->isNull()) {
                painter.drawImage(state.layout, *image);
            }
        }
        for (const SvgaShape& shape : state.shapes) {
            const bool stroked = shape.stroke && shape.strokeWidth > 0;
            if (!shape.fill && !stroked) {
                continue;
            }
            painter.setTransform(shape.transform * placed);
            painter.setBrush(shape.fill ? QBrush(*shape.fill) : QBrush(Qt::NoBrush));
            if (stroked) {
                QPen pen(QBrush(*shape.stroke), shape.strokeWidth, Qt::SolidLine, shape.cap, shape.join);
                pen.setMiterLimit(shape.miterLimit);
                applySvgaDash(pen, shape);
                painter.setPen(pen);
            } else {
                painter.setPen(Qt::NoPen);
            }
            painter.drawPath(shape.path);
        }
        if (state.clip) {
            painter.restore();
        }
    }
    painter.restore();
}

SvgaPlayerView::SvgaPlayerView(SvgaMovieStore& movies, QWidget* parent)
    : QWidget(parent)
    , m_movies(movies) {
    // The room under an effect stays usable.
    setAttribute(Qt::WA_TransparentForMouseEvents);
    m_timer = Clock::instance().createTimer(this);
    m_timer->setSingleShot(true);
    connect(m_timer, &ClockTimer::timeout, this, &SvgaPlayerView::tick);
}

SvgaPlayerView::~SvgaPlayerView() = default;

void SvgaPlayerView::play(const QString& address) {
    const quint64 generation = ++m_generation;
    m_timer->stop();
    m_movie.reset();
    m_frame = -1;
    // Set before start() and load(), as tick() and the queued part of fail() do nothing while it
    // is false.
    m_playing = true;
    update();
    if (std::shared_ptr<const SvgaMovie> kept = m_movies.cached(address)) {
        start(std::move(kept));
        return;
    }
    spawnDetached(this, load(generation, address), kSvgaViewTag);
}

QCoro::Task<> SvgaPlayerView::load(quint64 generation, QString address) {
    PageWait<SvgaMovieStore::Result> loading = whilePageLives(this, m_movies.load(address));
    SvgaMovieStore::Result result = co_await std::move(loading);
    // Another play() may have run during the wait; its movie must not be replaced by this one.
    if (generation != m_generation || !m_playing) {
        co_return;
    }
    if (!result.movie) {
        fail(result.error.isEmpty() ? QStringLiteral("svga could not be loaded") : result.error);
        co_return;
    }
    start(std::move(result.movie));
}

bool SvgaPlayerView::isPlaying() const {
    return m_playing;
}

// -1 until the first frame is due; after the end it stays at the last frame reached, which
// paintEvent() goes on drawing.
int SvgaPlayerView::currentFrame() const {
    return m_frame;
}

void SvgaPlayerView::start(std::shared_ptr<const SvgaMovie> movie) {
    if (movie->frames <= 0 || movie->fps <= 0) {
        fail(QStringLiteral("svga has no frames"));
        return;
    }
    m_movie = std::move(movie);
    m_startMs = Clock::instance().monotonicMs();
    tick();
}

void SvgaPlayerView::tick() {
    if (!m_movie || !m_playing) {
        return;
    }
    const int fps = m_movie->fps;
    const qint64 elapsed = std::max<qint64>(0, Clock::instance().monotonicMs() - m_startMs);
    // The frame due now; the ones a late tick passed over are never drawn.
    const qint64 due = elapsed * fps / 1000;
    // The last frame gets its full time: 40 frames at 20 fps end at 2000 ms, not 1950. Playing is
    // off before the signal, so a slot can call play() again, and the return leaves that new run
    // alone.
    if (due >= m_movie->frames) {
        m_playing = false;
        Q_EMIT finished();
        return;
    }
    if (due != m_frame) {
        m_frame = int(due);
        update();
    }
    // At 20 fps and 1030 ms frame 20 is due and the next starts at 1050, so the timer waits 20 ms.
    // Measuring from the start time keeps late ticks from adding up.
    m_timer->start(std::max<qint64>(1, svgaFrameStartMs(due + 1, fps) - elapsed));
}

void SvgaPlayerView::fail(const QString& reason) {
    // Never inside play() itself: the caller may still be setting up, or remove this view on failure.
    const quint64 generation = m_generation;
    QMetaObject::invokeMethod(
        this,
        [this, generation, reason] {
            // A play() made before this queued call runs turns the failure stale.
            if (generation != m_generation || !m_playing) {
                return;
            }
            m_playing = false;
            m_timer->stop();
            Q_EMIT failed(reason);
        },
        Qt::QueuedConnection);
}

void SvgaPlayerView::paintEvent(QPaintEvent* event) {
    Q_UNUSED(event);
    if (!m_movie || m_frame < 0) {
        return;
    }
    QPainter painter(this);
    paintSvgaFrame(painter, *m_movie, m_frame, QRectF(rect()));
}
