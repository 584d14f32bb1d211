/*
 * Builds a child widget that fills the window it is given and stays that size. The window's resize
 * events arrive through an event filter, become the page's own geometry, and reach place() by way
 * of resizeEvent, which fits the viewer under the title bar. The back button, Escape and the Back
 * key all end in close(), so closeEvent is the one place where closed() is emitted.
 */
#include "widgets/media/video_viewer_page.h"

#include "l10n/media_message_texts.h"
#include "theme/app_theme.h"
#include "widgets/media/video_viewer.h"
#include "widgets/overlay_focus.h"
#include "widgets/svg_icon.h"

#include <QCloseEvent>
#include <QEvent>
#include <QHBoxLayout>
#include <QKeyEvent>
#include <QLabel>
#include <QToolButton>

namespace {
constexpr int barHeight = 56;
}

// `window` must not be null, as the constructor reads its size and installs a filter on it.
// place() divides by the ratio, so zero, negative, extreme and NaN values, which all fail the
// range test, become 16:9.
VideoViewerPage::VideoViewerPage(QWidget* window, const QString& videoPath, std::optional<QByteArray> thumbnailBytes,
                                 double aspectRatio)
    : QWidget(window)
    , m_aspectRatio(aspectRatio > 0.01 && aspectRatio < 100 ? aspectRatio : 16.0 / 9.0) {
    const ThemeTokens& tokens = AppTheme::current();
    setObjectName(QStringLiteral("videoViewerPage"));
    setAttribute(Qt::WA_DeleteOnClose);
    setAttribute(Qt::WA_StyledBackground);
    setStyleSheet(QStringLiteral("QWidget#videoViewerPage { background: black; }"));
    m_bar = new QWidget(this);
    m_bar->setObjectName(QStringLiteral("videoTitleBar"));
    m_bar->setStyleSheet(QStringLiteral("QWidget#videoTitleBar { background: black; } QLabel { color: white; font-size: 18px; }"
                                        " QToolButton { border: none; }"));
    auto* row = new QHBoxLayout(m_bar);
    row->setContentsMargins(tokens.spacingMedium, 0, tokens.spacingMedium, 0);
    m_back = new QToolButton(m_bar);
    m_back->setIcon(QIcon(svgIconPixmap(QStringLiteral(":/icons/close.svg"), 22, Qt::white, 2.0)));
    m_back->setIconSize(QSize(22, 22));
    m_back->setCursor(Qt::PointingHandCursor);
    m_title = new QLabel(MediaMessageTexts::videoTitle(), m_bar);
    row->addWidget(m_back);
    row->addSpacing(8);
    row->addWidget(m_title, 1);
    connect(m_back, &QToolButton::clicked, this, &QWidget::close);
    m_viewer = new VideoViewer(videoPath, std::move(thumbnailBytes), true, m_aspectRatio, this);
    window->installEventFilter(this);
    setGeometry(window->rect());
    // A hidden widget gets its resize event only once shown, so the first layout is done directly.
    place();
    show();
    raise();
    takeOverlayFocus(this);
}

QString VideoViewerPage::title() const {
    return m_title->text();
}

QRect VideoViewerPage::viewerRect() const {
    return m_viewer->geometry();
}

// Tries the full width first, then the full height if that is too tall. A page of 800x656 leaves a
// body of 800x600: ratio 16:9 gives 800x450 at y 131, while ratio 0.5 would need a height of 1600
// and so becomes 300x600 at x 250.
void VideoViewerPage::place() {
    m_bar->setGeometry(0, 0, width(), barHeight);
    const QRect body(0, barHeight, width(), qMax(0, height() - barHeight));
    QSize size(body.width(), qRound(body.width() / m_aspectRatio));
    if (size.height() > body.height()) {
        size = QSize(qRound(body.height() * m_aspectRatio), body.height());
    }
    m_viewer->setGeometry(QRect(QPoint(body.left() + (body.width() - size.width()) / 2,
                                       body.top() + (body.height() - size.height()) / 2),
                                size));
}

void VideoViewerPage::resizeEvent(QResizeEvent* event) {
    QWidget::resizeEvent(event);
    place();
}

bool VideoViewerPage::eventFilter(QObject* watched, QEvent* event) {
    if (watched == parentWidget() && event->type() == QEvent::Resize) {
        setGeometry(parentWidget()->rect());
    }
    // The resize is only observed; the window still handles it itself.
    return QWidget::eventFilter(watched, event);
}

void VideoViewerPage::keyPressEvent(QKeyEvent* event) {
    if (event->key() == Qt::Key_Escape || event->key() == Qt::Key_Back) {
        close();
        return;
    }
    QWidget::keyPressEvent(event);
}

void VideoViewerPage::closeEvent(QCloseEvent* event) {
    // The page still exists while directly connected slots run; deletion comes after the close
    // event.
    Q_EMIT closed();
    QWidget::closeEvent(event);
}
