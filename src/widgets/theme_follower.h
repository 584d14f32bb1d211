#pragma once

#include <QObject>
#include <QPalette>

#include <functional>

class QWidget;

// Re-runs a style function of a widget when the theme on screen changes: for widgets that bake theme
// colours into a style sheet or a picture of their own, which the application palette and style sheet do
// not reach. It listens for the palette and style changes a theme change sends, and runs the function once
// per application palette (its own restyling sends the same events). The function reads its colours from
// the application palette.
class ThemeFollower : public QObject {
    Q_OBJECT
public:
    // Runs `restyle` on every later theme change while `widget` lives. A second call with the same `name`
    // on the same widget replaces the function, so a style that takes arguments can be set again.
    static void follow(QWidget* widget, const QString& name, std::function<void()> restyle);

protected:
    bool eventFilter(QObject* watched, QEvent* event) override;

private:
    ThemeFollower(QWidget* widget, const QString& name);

    std::function<void()> m_restyle;
    QPalette m_palette;
};
