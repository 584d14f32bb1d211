#pragma once

#include <QWidget>

class WindowControl;

// The one top-level window of the process. It starts hidden; setupDesktopWindow shows it once the
// window control has prepared it. The root view fills it.
class AppWindow : public QWidget {
    Q_OBJECT
public:
    explicit AppWindow(QWidget* parent = nullptr);

    WindowControl* control() const { return m_control; }

    // Replaces what the window shows; the window owns `rootView` from then on.
    void setRootView(QWidget* rootView);
    QWidget* rootView() const { return m_rootView; }

private:
    WindowControl* m_control;
    QWidget* m_rootView = nullptr;
};
