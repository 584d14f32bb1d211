#pragma once

#include <QPointer>
#include <QWidget>

#include <functional>

class CallController;
class RtcEngineService;

// The full-window page of the one active one-to-one call. It keeps no state of its own: it is rebuilt from
// the call controller's phase and session and the engine service's canvas views whenever either changes,
// and forwards the user's taps to the controller. Back (Escape) is refused and handed to the controller;
// once the controller has no call the page draws one empty dark frame and closes itself.
class CallScreen : public QWidget {
    Q_OBJECT
public:
    static constexpr int pipWidth = 110;
    static constexpr int pipHeight = 160;

    explicit CallScreen(QWidget* parent = nullptr);
    ~CallScreen() override;

    // Shows a CallScreen over the whole of `window` and takes the keyboard; `closed` runs once when the page
    // goes, however it goes.
    static CallScreen* pushOver(QWidget* window, std::function<void()> closed);

    // What is shown, for tests.
    QString statusText() const;
    QString peerNameText() const;
    QString avatarText() const;
    QStringList buttonLabels() const;
    // The widget filling the page behind the texts (a canvas view, its mirror or the waiting panel), and the
    // small window at the top right; null when absent.
    QWidget* background() const;
    QWidget* pictureInPicture() const;

protected:
    void keyPressEvent(QKeyEvent* event) override;
    void paintEvent(QPaintEvent* event) override;
    void resizeEvent(QResizeEvent* event) override;
    bool eventFilter(QObject* watched, QEvent* event) override;

private:
    void rebuild();
    void releaseCanvasViews();
    void closeAfterEmptyFrame();

    QPointer<QWidget> m_body;
    QList<QPointer<QWidget>> m_borrowedViews;
    std::function<void()> m_pop;
    bool m_closing = false;
    bool m_closeScheduled = false;
};
