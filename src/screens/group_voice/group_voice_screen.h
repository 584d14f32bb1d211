#pragma once

#include <QPointer>
#include <QWidget>

#include <functional>

class QLabel;

// The full-window page of the group voice room the user is in. It keeps no state of its own: it is rebuilt
// from the group voice controller whenever it changes and forwards taps to it. The down arrow and back only
// close the page (the user stays in the room); once the user is in no room the page draws one empty dark
// frame and closes itself.
class GroupVoiceScreen : public QWidget {
    Q_OBJECT
public:
    static constexpr int columns = 3;
    static constexpr double tileRatio = 0.85; // width to height

    explicit GroupVoiceScreen(QWidget* parent = nullptr);

    // Shows a GroupVoiceScreen over the whole of `window` and takes the keyboard; `closed` runs once when the
    // page goes, however it goes.
    static GroupVoiceScreen* pushOver(QWidget* window, std::function<void()> closed);

    // What is shown, for tests.
    QString titleText() const;
    QString countText() const;
    // Per tile: the circle's letter, the label and whether it is marked as the host.
    struct Tile {
        QString letter;
        QString label;
        bool host = false;
        QRect geometry; // within the grid
    };
    QList<Tile> tiles() const;
    QStringList buttonLabels() const;
    // Taps the down arrow, or the action with this label.
    void tapDownArrow();
    bool tapAction(const QString& label);

protected:
    void keyPressEvent(QKeyEvent* event) override;
    void paintEvent(QPaintEvent* event) override;
    void resizeEvent(QResizeEvent* event) override;
    bool eventFilter(QObject* watched, QEvent* event) override;

private:
    void rebuild();
    void closePage();
    void closeAfterEmptyFrame();

    QPointer<QWidget> m_body;
    std::function<void()> m_pop;
    bool m_closing = false;
    bool m_closeScheduled = false;
};
