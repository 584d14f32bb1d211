#pragma once

#include <QColor>
#include <QList>
#include <QWidget>

#include <optional>

class ClockTimer;

// The rising like hearts: 80 x 260, transparent for the mouse. Each heart floats up for 1600 ms on one frame
// timer of the app clock, which runs only while a heart floats. The hearts rise from the bottom edge; near
// the end of their rise they pass the top by a few pixels, almost faded out: a parent that wants those
// pixels too makes the area taller (the path keeps to the bottom).
class LiveLikeHearts : public QWidget {
    Q_OBJECT
public:
    static constexpr int areaWidth = 80;
    static constexpr int areaHeight = 260;
    static constexpr int heartMs = 1600;
    static constexpr int frameMs = 16;
    static constexpr int maxSpawn = 3;

    explicit LiveLikeHearts(QWidget* parent = nullptr);

    // The first call only sets the base; a later one spawns min(3, rise) hearts, none when it fell or stayed.
    void setCounter(qint64 counter);
    int heartCount() const { return int(m_hearts.size()); }
    bool animating() const;
    // The colours a heart is drawn in.
    static const QList<QColor>& colours();

    struct Heart {
        qint64 startMs = 0;
        QColor colour;
        qreal sway = 0; // -1 .. 1
    };
    const QList<Heart>& hearts() const { return m_hearts; }
    // Where a heart is drawn at progress t (0..1) in an area `height` high: its unscaled 28 px box, the
    // opacity and the scale.
    static QRectF heartBox(qreal t, qreal sway, qreal height = areaHeight);
    static qreal opacityAt(qreal t);
    static qreal scaleAt(qreal t);

    QSize sizeHint() const override;

protected:
    void paintEvent(QPaintEvent* event) override;

private:
    void frame();

    ClockTimer* m_frames = nullptr;
    QList<Heart> m_hearts;
    std::optional<qint64> m_counter;
};
