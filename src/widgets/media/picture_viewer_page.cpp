/*
 * Draws one picture over its parent window and turns clicks, wheel turns, drags and keys into
 * zoom, rotation, panning or closing. Zoom, pan and quarter turns live in m_zoomPan; the handlers
 * change it and call update(), and paintEvent() draws the whole page again from the members. A
 * left-button drag is either a pan or a dismissal, decided while it moves. Subclasses supply the
 * image and the progress value, and call present() once they are constructed.
 */
#include "widgets/media/picture_viewer_page.h"

#include "theme/app_theme.h"
#include "widgets/animated_visibility.h"
#include "widgets/media/exif_info_overlay.h"
#include "widgets/overlay_focus.h"
#include "widgets/svg_icon.h"

#include <QEvent>
#include <QGraphicsDropShadowEffect>
#include <QKeyEvent>
#include <QMouseEvent>
#include <QPainter>
#include <QToolButton>
#include <QWheelEvent>

namespace {

// The viewer is dark whatever the theme: a near-black backdrop, a white progress track.
constexpr double kBackdropOpacity = 0.9;
constexpr QColor kProgressTrack(255, 255, 255, 64);
constexpr int kCaptionShadowAlpha = 160;

constexpr int kButton = 40;
constexpr int kIcon = 26;
constexpr int kEdge = 16;
constexpr int kGroupGap = 8;

} // namespace

// The order matters: refreshExifToggle() ends in placeControls(), which moves the overlay and
// buttons through raw pointers without checking them, so they must all exist by then. Only
// m_exifToggle may be null, when there is no EXIF data or the map is empty.
PictureViewerPage::PictureViewerPage(QWidget* window, QString heroTag, std::optional<ExifMap> exif)
    : QWidget(window)
    , m_heroTag(std::move(heroTag))
    , m_exif(std::move(exif))
    , m_zoomPan(ZoomPan::Limits{minZoom, maxZoom, 1.1, 0.9}) {
    setAttribute(Qt::WA_DeleteOnClose);
    setObjectName(QStringLiteral("pictureViewerPage"));
    setFocusPolicy(Qt::StrongFocus);
    const bool hasExif = m_exif && !m_exif->isEmpty();
    m_exifVisible = hasExif;
    m_overlay = new ExifInfoOverlay(m_exif, this);
    m_close = makeButton(QStringLiteral(":/icons/close.svg"));
    m_zoomOut = makeButton(QStringLiteral(":/icons/viewer_zoom_out.svg"));
    m_zoomIn = makeButton(QStringLiteral(":/icons/viewer_zoom_in.svg"));
    m_rotateLeft = makeButton(QStringLiteral(":/icons/viewer_rotate_left.svg"));
    m_rotateRight = makeButton(QStringLiteral(":/icons/viewer_rotate_right.svg"));
    connect(m_close, &QToolButton::clicked, this, &QWidget::close);
    connect(m_zoomOut, &QToolButton::clicked, this, &PictureViewerPage::zoomOut);
    connect(m_zoomIn, &QToolButton::clicked, this, &PictureViewerPage::zoomIn);
    connect(m_rotateLeft, &QToolButton::clicked, this, &PictureViewerPage::rotateLeft);
    connect(m_rotateRight, &QToolButton::clicked, this, &PictureViewerPage::rotateRight);
    if (hasExif) {
        m_exifToggle = makeButton(QStringLiteral(":/icons/viewer_eye.svg"));
        connect(m_exifToggle, &QToolButton::clicked, this, &PictureViewerPage::toggleExif);
    }
    refreshExifToggle();
    if (window) {
        setGeometry(window->rect());
        // No layout manages the page, so this filter is how it learns that its window was resized.
        window->installEventFilter(this);
    }
}

QToolButton* PictureViewerPage::makeButton(const QString& iconPath) {
    auto* button = new QToolButton(this);
    button->setAutoRaise(true);
    button->setCursor(Qt::PointingHandCursor);
    // A click on a button must not take the keyboard focus from the page, or Escape would stop
    // reaching keyPressEvent().
    button->setFocusPolicy(Qt::NoFocus);
    button->setFixedSize(kButton, kButton);
    button->setIconSize(QSize(kIcon, kIcon));
    button->setIcon(QIcon(svgIconPixmap(iconPath, kIcon, Qt::white, devicePixelRatioF())));
    button->setStyleSheet(QStringLiteral("QToolButton { border: none; background: transparent; }"));
    auto* shadow = new QGraphicsDropShadowEffect(button);
    shadow->setOffset(1, 1);
    shadow->setBlurRadius(5);
    shadow->setColor(AppTheme::current().shadowAt(kCaptionShadowAlpha));
    button->setGraphicsEffect(shadow);
    return button;
}

void PictureViewerPage::present() {
    if (m_heroTag.isEmpty()) {
        show();
    } else {
        // Opened from a bubble's picture: the page fades in over the conversation rather than cutting to it.
        setVisibleFaded(this, true, heroFadeMs);
    }
    raise();
    // Escape is the viewer's while it is open, not the conversation's beneath it.
    takeOverlayFocus(this);
}

bool PictureViewerPage::eventFilter(QObject* watched, QEvent* event) {
    if (watched == parentWidget() && event->type() == QEvent::Resize) {
        setGeometry(parentWidget()->rect());
    }
    // The resize is only observed, not consumed, so the window still handles it itself.
    return QWidget::eventFilter(watched, event);
}

void PictureViewerPage::resizeEvent(QResizeEvent* event) {
    QWidget::resizeEvent(event);
    placeControls();
}

// On a page of 800 by 600 the close button sits at (744, 16) and the bottom row at y 544: zoom
// buttons at x 16 and 56, rotation buttons at 104 and 144 after the group gap, and the EXIF toggle
// at 192.
void PictureViewerPage::placeControls() {
    m_close->move(width() - kEdge - kButton, kEdge);
    const int rowTop = height() - kEdge - kButton;
    int x = kEdge;
    for (QToolButton* button : {m_zoomOut, m_zoomIn}) {
        button->move(x, rowTop);
        x += kButton;
    }
    x += kGroupGap;
    for (QToolButton* button : {m_rotateLeft, m_rotateRight}) {
        button->move(x, rowTop);
        x += kButton;
    }
    if (m_exifToggle) {
        m_exifToggle->move(x + kGroupGap, rowTop);
    }
    const int overlayWidth = qMax(0, width() - 2 * kEdge);
    const int overlayHeight = m_overlay->heightForWidth(overlayWidth);
    // The overlay's lower edge is 60 above the page's, which clears the button row, whose top is
    // 56 above it. An overlay with no height is hidden even when EXIF is switched on.
    m_overlay->setGeometry(kEdge, height() - 60 - overlayHeight, overlayWidth, overlayHeight);
    m_overlay->setVisible(m_exifVisible && overlayHeight > 0);
}

void PictureViewerPage::refreshExifToggle() {
    if (m_exifToggle) {
        const QString icon = m_exifVisible ? QStringLiteral(":/icons/viewer_eye.svg")
                                           : QStringLiteral(":/icons/viewer_eye_off.svg");
        m_exifToggle->setIcon(QIcon(svgIconPixmap(icon, kIcon, Qt::white, devicePixelRatioF())));
    }
    placeControls();
}

void PictureViewerPage::setPicture(const QImage& picture) {
    m_picture = picture;
    update();
}

void PictureViewerPage::setProgress(std::optional<double> progress) {
    if (progress) {
        // Clamping comes before the comparison, so a move from 1.0 to 1.2 counts as no change and
        // causes no repaint.
        progress = qBound(0.0, *progress, 1.0);
    }
    if (progress != m_progress) {
        m_progress = progress;
        update();
    }
}

void PictureViewerPage::setZoom(qreal zoom) {
    m_zoomPan.setZoom(zoom);
    update();
}

void PictureViewerPage::zoomIn() {
    // The step is added rather than multiplied: 1.0 becomes 1.05.
    m_zoomPan.setZoom(m_zoomPan.zoom() + buttonStep);
    update();
}

void PictureViewerPage::zoomOut() {
    m_zoomPan.setZoom(m_zoomPan.zoom() - buttonStep);
    update();
}

void PictureViewerPage::rotateLeft() {
    // Adding 3 is one turn back modulo 4, so 0 becomes 3 and the count never goes negative.
    m_zoomPan.setQuarterTurns((m_zoomPan.quarterTurns() + 3) % 4);
    update();
}

void PictureViewerPage::rotateRight() {
    m_zoomPan.setQuarterTurns((m_zoomPan.quarterTurns() + 1) % 4);
    update();
}

void PictureViewerPage::toggleExif() {
    m_exifVisible = !m_exifVisible;
    refreshExifToggle();
}

void PictureViewerPage::paintEvent(QPaintEvent*) {
    QPainter painter(this);
    // The backdrop fades as the picture is dragged towards dismissal.
    const qreal fade = 1.0 - qMin(0.6, m_dismissOffset / (2.0 * dismissDistance));
    QColor backdrop = AppTheme::current().scheme.scrim;
    backdrop.setAlphaF(float(kBackdropOpacity * fade));
    painter.fillRect(rect(), backdrop);
    if (!m_picture.isNull()) {
        m_zoomPan.paint(painter, m_picture, QRectF(rect()).translated(0, m_dismissOffset));
    }
    if (m_progress) {
        const QRectF track(24, height() - 48 - 6, qMax(0, width() - 48), 6);
        painter.setRenderHint(QPainter::Antialiasing);
        painter.setPen(Qt::NoPen);
        painter.setBrush(kProgressTrack);
        painter.drawRoundedRect(track, 3, 3);
        if (*m_progress > 0) {
            QRectF done = track;
            // The filled part is at least 6 wide, enough for its two rounded ends of radius 3. On
            // a track of 752, a progress of 0.001 would otherwise be under one pixel.
            done.setWidth(qMax(6.0, track.width() * *m_progress));
            painter.setBrush(Qt::white);
            painter.drawRoundedRect(done, 3, 3);
        }
    }
}

void PictureViewerPage::wheelEvent(QWheelEvent* event) {
    m_zoomPan.wheel(event);
    update();
    event->accept();
}

void PictureViewerPage::keyPressEvent(QKeyEvent* event) {
    if (event->key() == Qt::Key_Escape || event->key() == Qt::Key_Back) {
        close();
        return;
    }
    QWidget::keyPressEvent(event);
}

void PictureViewerPage::mousePressEvent(QMouseEvent* event) {
    if (event->button() != Qt::LeftButton) {
        return;
    }
    m_pressed = true;
    m_dismissing = false;
    m_pressAt = event->position();
    m_zoomPan.press(event);
    event->accept();
}

void PictureViewerPage::mouseMoveEvent(QMouseEvent* event) {
    if (!m_pressed) {
        return;
    }
    const QPointF moved = event->position() - m_pressAt;
    // A picture not zoomed in is dismissed by a downward drag; a zoomed one pans.
    if (!m_dismissing && m_zoomPan.zoom() <= 1.0 && moved.y() > 8 && moved.y() > 2 * qAbs(moved.x())) {
        m_dismissing = true;
    }
    if (m_dismissing) {
        m_dismissOffset = qMax(0.0, moved.y());
    } else {
        m_zoomPan.move(event);
    }
    update();
}

void PictureViewerPage::mouseReleaseEvent(QMouseEvent* event) {
    if (event->button() != Qt::LeftButton || !m_pressed) {
        return;
    }
    m_pressed = false;
    // Closing leaves the offset alone because the page deletes itself. A shorter drag puts the
    // picture and backdrop back.
    if (m_dismissing && m_dismissOffset >= dismissDistance) {
        close();
        return;
    }
    m_dismissing = false;
    m_dismissOffset = 0;
    update();
}
