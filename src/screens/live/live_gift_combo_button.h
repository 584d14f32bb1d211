#pragma once

#include <QWidget>

class ClockTimer;

// The running combo's button: a pink 54 px circle with "连送" over "×<count>", inside a 64 px ring that is
// full right after a send and empties over 3 s on the app Clock.
class LiveComboButton : public QWidget {
    Q_OBJECT
public:
    static constexpr int ringMs = 3000;
    static constexpr int circleDiameter = 54;
    static constexpr int ringDiameter = 64;

    explicit LiveComboButton(QWidget* parent = nullptr);

    void setCount(qint64 count);
    qint64 count() const { return m_count; }
    // "×<count>" as shown.
    QString countText() const;
    // Full again, empties over ringMs.
    void restartRing();
    void stopRing();
    bool ringRunning() const { return m_running; }
    // 0 at a restart .. 1 at expiry (1 also while stopped); the filled part of the ring is 1 minus this.
    double ringValue() const;
    // Taps are ignored while busy.
    void setBusy(bool busy);
    bool isBusy() const { return m_busy; }

    QSize sizeHint() const override;

Q_SIGNALS:
    void tapped();
    // The ring reached its end.
    void expired();

protected:
    void paintEvent(QPaintEvent* event) override;
    void showEvent(QShowEvent* event) override;
    void mousePressEvent(QMouseEvent* event) override;
    void mouseReleaseEvent(QMouseEvent* event) override;

private:
    void tick();
    void expire();

    qint64 m_count = 0;
    bool m_busy = false;
    bool m_pressed = false;
    bool m_running = false;
    qint64 m_startedMs = 0;
    // Repaints while the ring moves and the button shows.
    ClockTimer* m_frameTimer = nullptr;
    ClockTimer* m_expiryTimer = nullptr;
};
