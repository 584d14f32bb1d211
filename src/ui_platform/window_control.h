#pragma once

#include <QObject>
#include <QPointer>
#include <QSize>

#include <functional>
#include <optional>
#include <vector>

class QWidget;

// Window events views can follow; only maximise and unmaximise are of interest so far.
class WindowListener {
public:
    virtual ~WindowListener() = default;
    virtual void onWindowMaximize() {}
    virtual void onWindowUnmaximize() {}
};

// What waitUntilReadyToShow applies before the window is first shown. Unset fields are left alone.
struct WindowOptions {
    bool titleBarHidden = false;
    std::optional<QSize> size;
    bool center = false;
    // The native surface is see-through where the window system can show it (windowSystemShowsTranslucency);
    // the pages paint their own background (the root view can lay a picture under them).
    bool transparentBackground = false;
    std::optional<bool> skipTaskbar;
};

// Our thin control over one top-level window: the operations the shell needs, on top of QWidget/QWindow.
// Lives as a child of the window it drives.
class WindowControl : public QObject {
    Q_OBJECT
public:
    explicit WindowControl(QWidget* window);
    ~WindowControl() override;

    // The control of `widget`'s top-level window, made on first use.
    static WindowControl* of(QWidget* widget);

    QWidget* window() const { return m_window; }

    // Applies `options` once the event loop runs (so the caller's own start-up goes on first), then runs
    // `callback`. Set the options before the native window exists: translucency cannot change afterwards.
    void waitUntilReadyToShow(const WindowOptions& options, std::function<void()> callback);

    void setMinimumSize(const QSize& size);
    void setOpacity(double opacity);
    // Restores a minimised window first, then shows it raised and active.
    void show();
    void focus();
    void minimize();
    void maximize();
    void unmaximize();
    // Back from minimised to the state before; otherwise back from maximised or full screen to normal.
    void restore();
    bool isMaximized() const;
    bool isMinimized() const;
    void close();
    // Hands the current mouse press to the window manager as a window move. False where the platform
    // cannot (offscreen, or no press in progress).
    virtual bool startDragging();

    void addListener(WindowListener* listener);
    void removeListener(WindowListener* listener);

protected:
    bool eventFilter(QObject* watched, QEvent* event) override;

private:
    void applyOptions(const WindowOptions& options);
    void setWindowTypeFlags(Qt::WindowFlags flags);
    void centerOnScreen();

    QPointer<QWidget> m_window;
    std::vector<WindowListener*> m_listeners;
};
