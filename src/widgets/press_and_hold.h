#pragma once

#include <QObject>
#include <QPoint>

class ClockTimer;

// Turns a press kept still for `holdMs` into a long press, on the application clock. The owner feeds it
// its mouse events; a release before the time is a tap, a move beyond `slopPx` cancels the hold.
class PressAndHoldRecognizer : public QObject {
    Q_OBJECT
public:
    static constexpr qint64 holdMs = 500;
    static constexpr int slopPx = 8;

    explicit PressAndHoldRecognizer(QObject* parent = nullptr);

    void press(QPoint position);
    void move(QPoint position);
    // True when this press already became a long press: the release then is no tap.
    bool release();
    void cancel();

    bool isPressed() const { return m_pressed; }

Q_SIGNALS:
    void held(QPoint position);

private:
    ClockTimer* m_timer;
    QPoint m_origin;
    bool m_pressed = false;
    bool m_fired = false;
};
