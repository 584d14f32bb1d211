#pragma once

#include <QObject>
#include <QPointer>

class QWidget;

// The application's lifecycle as screens follow it: resumed (in front, taking input), inactive (shown
// but not in front), hidden, paused (in the background) and detached (no window). The real one follows
// Qt's application state and the main window: a minimised window counts as paused.
class AppLifecycle : public QObject {
    Q_OBJECT
public:
    enum class State { resumed, inactive, hidden, paused, detached };
    Q_ENUM(State)

    static AppLifecycle& instance();
    // Replaces the process-wide one (tests); nullptr goes back to the real one.
    static void setInstance(AppLifecycle* lifecycle);

    State state() const { return m_state; }
    // Tests and the real watcher: moves to `state` and tells the observers when it changed.
    void setState(State state);

Q_SIGNALS:
    void stateChanged(AppLifecycle::State state);

protected:
    explicit AppLifecycle(QObject* parent = nullptr);
    friend class QtAppLifecycle;

private:
    State m_state = State::resumed;
};

// Follows QGuiApplication::applicationState and the minimised state of the top-level windows.
class QtAppLifecycle final : public AppLifecycle {
    Q_OBJECT
public:
    explicit QtAppLifecycle(QObject* parent = nullptr);

protected:
    bool eventFilter(QObject* watched, QEvent* event) override;

private:
    void follow();
};

// A lifecycle that changes only when a test says so.
class ManualAppLifecycle final : public AppLifecycle {
    Q_OBJECT
public:
    explicit ManualAppLifecycle(QObject* parent = nullptr)
        : AppLifecycle(parent) {}
};
