/*
 * Shows one picture from a message full-size on a black page laid over its window, with a back
 * button and title in a bar on top. The constructor settles the page's state at once when the
 * address is refused or the picture is already cached; otherwise a detached coroutine fetches it
 * and hands the result to `loaded`. From then on `m_image` and `m_failed` decide what is painted:
 * the picture, a broken-picture mark, or bare black under the progress ring. Wheel and mouse input
 * goes to `m_zoomPan`, which also draws the picture, so zoom and position live there.
 */
#include "widgets/message_bubble/markdown/markdown_image_preview.h"

#include "platform/url_opener.h"
#include "theme/app_theme.h"
#include "utils/async/page_wait.h"
#include "utils/async/spawn_detached.h"
#include "utils/network_image_cache.h"
#include "widgets/overlay_focus.h"
#include "widgets/progress_ring.h"

#include <QEvent>
#include <QKeyEvent>
#include <QLabel>
#include <QPainter>
#include <QPainterPath>
#include <QPointer>
#include <QToolButton>
#include <QUrl>
#include <QWheelEvent>

namespace {

constexpr QColor kBrokenPictureMark(255, 255, 255, 138); // drawn on the preview's black ground

// The parameters are taken by value because the coroutine keeps them in its own frame while
// suspended; references to the caller's variables could dangle by the time it resumes.
QCoro::Task<> load(QPointer<MarkdownImagePreview> page, QString url,
                   std::function<void(MarkdownImagePreview*, const std::optional<QImage>&)> done) {
    PageWait<std::optional<QImage>> fetching = whilePageLives(page, NetworkImageCache::instance().load(url));
    const std::optional<QImage> image = co_await std::move(fetching);
    // The page may have been closed during the wait, in which case the QPointer is null and the
    // result is dropped.
    if (page) {
        done(page, image);
    }
}

// A picture frame with a crack through it.
void drawBrokenPicture(QPainter& painter, const QRectF& box, const QColor& color) {
    painter.save();
    painter.setPen(QPen(color, 3, Qt::SolidLine, Qt::RoundCap, Qt::RoundJoin));
    painter.setBrush(Qt::NoBrush);
    // A 40 by 40 box leaves a frame of 32 by 28, so the 3 pixel pen, which reaches 1.5 pixels
    // outside the line, stays within the box.
    const QRectF frame = box.adjusted(4, 6, -4, -6);
    painter.drawRoundedRect(frame, 3, 3);
    QPainterPath crack;
    crack.moveTo(frame.center().x() + 2, frame.top());
    crack.lineTo(frame.center().x() - 4, frame.center().y());
    crack.lineTo(frame.center().x() + 4, frame.center().y() + 2);
    crack.lineTo(frame.center().x() - 2, frame.bottom());
    painter.drawPath(crack);
    painter.restore();
}

} // namespace

// The returned pointer is good only until the page closes, since closing deletes it; a caller that
// keeps it needs a QPointer.
MarkdownImagePreview* MarkdownImagePreview::open(QWidget* window, const QString& url, const QString& title) {
    auto* page = new MarkdownImagePreview(window, url, title);
    // A child added to a window that is already visible stays hidden until shown explicitly.
    page->show();
    page->raise();
    takeOverlayFocus(page);
    return page;
}

MarkdownImagePreview::MarkdownImagePreview(QWidget* window, QString url, const QString& title)
    : QWidget(window)
    , m_url(std::move(url))
    , m_back(new QToolButton(this))
    , m_title(new QLabel(this))
    , m_ring(new ProgressRing(32, 3, this)) {
    setObjectName(QStringLiteral("markdownImagePreview"));
    setAttribute(Qt::WA_DeleteOnClose);
    setFocusPolicy(Qt::StrongFocus);
    m_back->setObjectName(QStringLiteral("markdownImagePreviewBack"));
    m_back->setText(QStringLiteral("←"));
    m_back->setAutoRaise(true);
    m_back->setStyleSheet(QStringLiteral("QToolButton { color: white; font-size: 22px; border: none; }"));
    m_back->setGeometry(4, 4, 40, 40);
    connect(m_back, &QToolButton::clicked, this, &QWidget::close);
    // Plain text keeps any markup in the title literal instead of letting the label interpret it.
    m_title->setTextFormat(Qt::PlainText);
    m_title->setText(title.trimmed());
    m_title->setStyleSheet(QStringLiteral("QLabel { color: white; font-size: 18px; font-weight: 500; }"));
    m_title->setVisible(!title.trimmed().isEmpty());
    m_ring->setColor(AppTheme::current().scheme.primary);
    if (window) {
        setGeometry(window->rect());
        // The page is not in a layout, so it learns of the window's new size only through this
        // filter.
        window->installEventFilter(this);
    }
    // A refused address counts as failed straight away and no request is made for it.
    if (!UrlOpener::canOpen(QUrl(m_url))) {
        m_failed = true;
        m_ring->hide();
        return;
    }
    if (const std::optional<QImage> cached = NetworkImageCache::instance().cached(m_url)) {
        m_image = *cached;
        m_ring->hide();
        return;
    }
    spawnDetached(this,
                  load(QPointer<MarkdownImagePreview>(this), m_url,
                       [](MarkdownImagePreview* page, const std::optional<QImage>& image) { page->loaded(image); }),
                  QStringLiteral("[Markdown]"));
}

void MarkdownImagePreview::loaded(const std::optional<QImage>& image) {
    // A null image is treated like no result, because `paintEvent` and `isLoading` both take a
    // null `m_image` to mean there is no picture.
    if (image && !image->isNull()) {
        m_image = *image;
    } else {
        m_failed = true;
    }
    m_ring->hide();
    update();
}

QString MarkdownImagePreview::title() const {
    return m_title->text();
}

bool MarkdownImagePreview::isLoading() const {
    return m_image.isNull() && !m_failed;
}

bool MarkdownImagePreview::eventFilter(QObject* watched, QEvent* event) {
    if (watched == parentWidget() && event->type() == QEvent::Resize) {
        setGeometry(parentWidget()->rect());
    }
    // The resize is only observed: passing it on lets the window handle it as usual.
    return QWidget::eventFilter(watched, event);
}

void MarkdownImagePreview::resizeEvent(QResizeEvent*) {
    // Equal margins of 52 keep the title centred in the page and clear of the back button, which
    // ends at 44. A page 400 wide gives a title 296 wide; below 104 the width stops at 0.
    m_title->setGeometry(52, 0, qMax(0, width() - 104), barHeight);
    m_ring->move(width() / 2 - m_ring->width() / 2, barHeight + (height() - barHeight) / 2 - m_ring->height() / 2);
    // The button was created before its siblings and so lies beneath them; raising it keeps it
    // clickable where they overlap.
    m_back->raise();
}

void MarkdownImagePreview::paintEvent(QPaintEvent*) {
    QPainter painter(this);
    painter.fillRect(rect(), Qt::black);
    const QRectF area(0, barHeight, width(), height() - barHeight);
    if (m_image.isNull()) {
        if (m_failed) {
            painter.setRenderHint(QPainter::Antialiasing);
            // Half of the 40 pixel box is subtracted from the centre, which puts the mark in the
            // middle of the area below the bar.
            drawBrokenPicture(painter, QRectF(area.center() - QPointF(20, 20), QSizeF(40, 40)),
                              kBrokenPictureMark);
        }
        return;
    }
    m_zoomPan.paint(painter, m_image, area);
}

void MarkdownImagePreview::wheelEvent(QWheelEvent* event) {
    m_zoomPan.wheel(event);
    update();
}

void MarkdownImagePreview::mousePressEvent(QMouseEvent* event) {
    m_zoomPan.press(event);
}

void MarkdownImagePreview::mouseMoveEvent(QMouseEvent* event) {
    // Repaints only when the move reports a change, so plain hovering need not redraw the picture.
    if (m_zoomPan.move(event)) {
        update();
    }
}

void MarkdownImagePreview::keyPressEvent(QKeyEvent* event) {
    if (event->key() == Qt::Key_Escape) {
        close();
        return;
    }
    QWidget::keyPressEvent(event);
}
