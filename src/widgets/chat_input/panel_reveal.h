#pragma once

#include <QObject>

class ClockTimer;
class QWidget;

// Opens and closes a panel by animating its height (200 ms, ease in-out) on the Clock, so tests step it
// with a manual clock. A closed panel is hidden, so nothing inside it keeps the focus.
class PanelReveal : public QObject {
    Q_OBJECT
public:
    static constexpr qint64 durationMs = 200;
    static constexpr qint64 frameMs = 16;

    explicit PanelReveal(QWidget* panel);

    // Heads for `height` (0 closes) from wherever the panel is now.
    void animateTo(int height);
    // The height the panel is heading for.
    int targetHeight() const { return m_to; }
    bool isRunning() const;

private:
    void step();
    void apply(int height);

    QWidget* m_panel;
    ClockTimer* m_timer = nullptr;
    int m_from = 0;
    int m_to = 0;
    qint64 m_startMs = 0;
};
