/*
 * Covers a window with a black child widget and shows one picture on it. The constructor starts a
 * coroutine that fetches the address through the shared image cache and leaves its outcome in
 * `m_image` or `m_failed`. Painting reads those two to choose between the picture, a broken-image
 * icon and plain black while waiting. Wheel and mouse events go to `m_zoomPan`, which also draws
 * the picture, and an event filter on the window keeps the sizes equal.
 */
#include "widgets/square/square_image_viewer.h"

#include "utils/async/page_wait.h"
#include "utils/async/spawn_detached.h"
#include "utils/network_image_cache.h"
#include "widgets/overlay_focus.h"
#include "widgets/square/square_icons.h"

#include <QEvent>
#include <QKeyEvent>
#include <QPainter>
#include <QPointer>
#include <QToolButton>
#include <QWheelEvent>

namespace {
// Strip at the top left free of the picture for the back button: 4 pixels above it, its 40 pixels
// and 4 below make 48.
constexpr int kBarHeight = 48;
}

// The returned pointer dies with the viewer, which deletes itself on close, so a caller that keeps
// it needs a guarded pointer.
SquareImageViewer* SquareImageViewer::open(QWidget* window, const QString& url) {
    auto* viewer = new SquareImageViewer(window, url);
    viewer->show();
    viewer->raise();
    takeOverlayFocus(viewer);
    return viewer;
}

SquareImageViewer::SquareImageViewer(QWidget* window, QString url)
    : QWidget(window)
    , m_url(std::move(url)) {
    setAttribute(Qt::WA_DeleteOnClose);
    setFocusPolicy(Qt::StrongFocus);
    m_back = new QToolButton(this);
    m_back->setText(QStringLiteral("←"));
    m_back->setAutoRaise(true);
    m_back->setStyleSheet(QStringLiteral("QToolButton { color: white; font-size: 22px; border: none; }"));
    m_back->setGeometry(4, 4, 40, 40);
    connect(m_back, &QToolButton::clicked, this, &QWidget::close);
    // A child outside any layout is not resized with its parent, so the window's size is copied
    // now and followed through the filter afterwards.
    if (window) {
        setGeometry(window->rect());
        window->installEventFilter(this);
    }
    QPointer<SquareImageViewer> self(this);
    // Pointer and address are parameters, not captures: a coroutine copies its parameters into its
    // own frame, while captures would end with this lambda object when the constructor returns.
    auto loading = [](QPointer<SquareImageViewer> self, QString url) -> QCoro::Task<> {
        PageWait<std::optional<QImage>> fetching =
            whilePageLives(self, NetworkImageCache::instance().load(url));
        const std::optional<QImage> image = co_await std::move(fetching);
        // The viewer may have been closed and deleted during the wait, so no member is touched
        // before this check.
        if (!self) {
            co_return;
        }
        if (image && !image->isNull()) {
            self->m_image = *image;
        } else {
            self->m_failed = true;
        }
        self->update();
    };
    spawnDetached(this, loading(self, m_url), QStringLiteral("[SquareImageViewer]"));
}

bool SquareImageViewer::eventFilter(QObject* watched, QEvent* event) {
    if (watched == parentWidget() && event->type() == QEvent::Resize) {
        setGeometry(parentWidget()->rect());
    }
    return QWidget::eventFilter(watched, event);
}

void SquareImageViewer::resizeEvent(QResizeEvent*) {
    m_back->raise();
}

void SquareImageViewer::paintEvent(QPaintEvent*) {
    QPainter painter(this);
    painter.fillRect(rect(), Qt::black);
    // In an 800 by 600 window the area starts at y 48 and is 552 high. Its centre is (400, 324),
    // which puts the 48-pixel icon at (376, 300).
    const QRectF area(0, kBarHeight, width(), height() - kBarHeight);
    if (m_image.isNull()) {
        if (m_failed) {
            painter.drawPixmap(int(area.center().x()) - 24, int(area.center().y()) - 24,
                               SquareIcons::brokenImage(48, Qt::gray, devicePixelRatioF()));
        }
        return;
    }
    m_zoomPan.paint(painter, m_image, area);
}

void SquareImageViewer::wheelEvent(QWheelEvent* event) {
    m_zoomPan.wheel(event);
    update();
}

void SquareImageViewer::mousePressEvent(QMouseEvent* event) {
    m_zoomPan.press(event);
}

void SquareImageViewer::mouseMoveEvent(QMouseEvent* event) {
    // Repaints only when the move reports a change, not on every mouse movement.
    if (m_zoomPan.move(event)) {
        update();
    }
}

void SquareImageViewer::keyPressEvent(QKeyEvent* event) {
    if (event->key() == Qt::Key_Escape) {
        close();
        return;
    }
    QWidget::keyPressEvent(event);
}
