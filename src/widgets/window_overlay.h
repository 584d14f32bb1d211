#pragma once

#include <QColor>
#include <QCoro/QCoroTask>
#include <QWidget>

#include <optional>

// A modal layer over the whole window: a scrim that follows the window's size and one card the subclass
// places in it. A click beside the card, Escape or the window going away answers nothing; the subclass
// answers with `finish(code)`. Only the first answer counts; the layer then goes.
class WindowOverlay : public QWidget {
    Q_OBJECT
public:
    // Shows the overlay with the keyboard focus and waits for its answer.
    static QCoro::Task<std::optional<int>> run(WindowOverlay* overlay);

    void finish(std::optional<int> code);
    bool isFinished() const { return m_finished; }

    // The unanswered overlay of type T over `window`, if any.
    template <typename T> static T* showingOver(const QWidget* window) {
        if (!window) {
            return nullptr;
        }
        for (T* overlay : window->findChildren<T*>(Qt::FindDirectChildrenOnly)) {
            if (!overlay->isFinished()) {
                return overlay;
            }
        }
        return nullptr;
    }

Q_SIGNALS:
    void answered(bool hasCode, int code);

protected:
    WindowOverlay(QWidget* window, QColor scrim);

    // The part of the overlay that a click does not dismiss.
    virtual QRect cardGeometry() const = 0;
    // Places the card for the overlay's current size.
    virtual void placeCard() = 0;
    // A page-like overlay leaves the window's title bar uncovered.
    void setKeepsTitleBar(bool keeps);

    bool eventFilter(QObject* watched, QEvent* event) override;
    void mousePressEvent(QMouseEvent* event) override;
    void keyPressEvent(QKeyEvent* event) override;
    void paintEvent(QPaintEvent* event) override;
    void resizeEvent(QResizeEvent* event) override;

private:
    void fitWindow();

    QColor m_scrim;
    bool m_finished = false;
    bool m_keepsTitleBar = false;
};
