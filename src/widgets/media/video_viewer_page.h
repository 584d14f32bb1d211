#pragma once

#include <QByteArray>
#include <QWidget>

#include <optional>

class QLabel;
class QToolButton;
class VideoViewer;

// The full page a video message opens: a black page under a "Video" title bar, the viewer centred at the
// message's aspect ratio. It covers the window it is opened over and deletes itself when closed.
class VideoViewerPage : public QWidget {
    Q_OBJECT
public:
    VideoViewerPage(QWidget* window, const QString& videoPath, std::optional<QByteArray> thumbnailBytes,
                    double aspectRatio);

    VideoViewer* viewer() const { return m_viewer; }
    QToolButton* backButton() const { return m_back; }
    QString title() const;
    // Where the viewer sits inside the page.
    QRect viewerRect() const;

Q_SIGNALS:
    void closed();

protected:
    void resizeEvent(QResizeEvent* event) override;
    bool eventFilter(QObject* watched, QEvent* event) override;
    void closeEvent(QCloseEvent* event) override;
    void keyPressEvent(QKeyEvent* event) override;

private:
    void place();

    double m_aspectRatio;
    QWidget* m_bar;
    QToolButton* m_back;
    QLabel* m_title;
    VideoViewer* m_viewer;
};
