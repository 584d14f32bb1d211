#pragma once

#include "ui_platform/window_control.h"

#include <QPointer>
#include <QWidget>

#include <optional>

class TitleBarButton;

// The application's own title bar: logo and title on the left, minimise, maximise/restore and close on
// the right. The bar is the window's drag area; a double click toggles maximised.
class CustomTitleBar : public QWidget, public WindowListener {
    Q_OBJECT
public:
    explicit CustomTitleBar(const QString& title, QWidget* parent = nullptr);
    ~CustomTitleBar() override;

    bool isMaximizedFlag() const { return m_maximized; }

    void onWindowMaximize() override;
    void onWindowUnmaximize() override;

protected:
    void showEvent(QShowEvent* event) override;
    void paintEvent(QPaintEvent* event) override;
    void mousePressEvent(QMouseEvent* event) override;
    void mouseMoveEvent(QMouseEvent* event) override;
    void mouseReleaseEvent(QMouseEvent* event) override;
    void mouseDoubleClickEvent(QMouseEvent* event) override;

private:
    WindowControl* control();
    void setMaximized(bool maximized);
    void toggleMaximizeFromButton();

    QPointer<WindowControl> m_control;
    bool m_maximized = false;
    std::optional<QPoint> m_pressPos;
    TitleBarButton* m_minimizeButton;
    TitleBarButton* m_maximizeButton;
    TitleBarButton* m_closeButton;
};
