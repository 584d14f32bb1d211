/*
 * Paints the live room's tap controls and turns mouse input into clicks. The base widget tracks a
 * left press and emits clicked() when it ends inside; the round button and the pill read
 * isPressed() to dim themselves. Setters ask for a repaint only when something visible changes,
 * and paintEvent works out sizes, badge and text afresh, keeping only the rendered icon between
 * paints.
 */
#include "widgets/live/live_room_buttons.h"

#include "widgets/svg_icon.h"

#include <QFontMetricsF>
#include <QMouseEvent>
#include <QPainter>

#include <cmath>

namespace {

const QColor kRoundButtonDefault = QColor(0, 0, 0, 89);
const QColor kRoundButtonIcon = Qt::white;
const QColor kRoundBadgeRed = QColor(0xFF, 0x3B, 0x30);
const QColor kRoundBadgeText = Qt::white;
constexpr qreal kRoundIconShare = 0.55;
constexpr qreal kRoundBadgeShare = 0.36;
constexpr int kRoundBadgeMinHeight = 14;
constexpr qreal kRoundBadgeFontShare = 0.7;
constexpr qreal kRoundPressedOpacity = 0.7;

const QColor kSayPillFill = QColor(0, 0, 0, 89);
const QColor kSayPillText = QColor(255, 255, 255, 178);
constexpr int kSayPillFontPx = 14;
constexpr int kSayPillPadding = 14;
constexpr int kSayPillMinWidth = 120;
const QString kSayPillPrompt = QStringLiteral("说点什么…");
const QString kSayPillMuted = QStringLiteral("你已被禁言");

} // namespace

LiveTapWidget::LiveTapWidget(QWidget* parent)
    : QWidget(parent) {
    setAttribute(Qt::WA_TranslucentBackground);
    setCursor(Qt::PointingHandCursor);
}

// Other buttons go to QWidget, which leaves the event to the parent. QWidget's default
// double-click handler also calls this method, so a fast double tap can give two clicks.
void LiveTapWidget::mousePressEvent(QMouseEvent* event) {
    if (event->button() != Qt::LeftButton) {
        QWidget::mousePressEvent(event);
        return;
    }
    m_pressed = true;
    update();
    event->accept();
}

void LiveTapWidget::mouseReleaseEvent(QMouseEvent* event) {
    if (event->button() != Qt::LeftButton || !isPressed()) {
        QWidget::mouseReleaseEvent(event);
        return;
    }
    m_pressed = false;
    update();
    event->accept();
    // Qt keeps sending the mouse to the pressed widget, so a release can land outside; that ends
    // the press without a click. The signal comes last, so slots see the pressed state already
    // cleared.
    if (rect().contains(event->position().toPoint())) {
        Q_EMIT clicked();
    }
}

LiveRoundButton::LiveRoundButton(QString iconPath, int size, std::optional<QColor> background,
                                 QWidget* parent)
    : LiveTapWidget(parent)
    , m_iconPath(std::move(iconPath))
    , m_size(qMax(1, size))
    , m_background(background.value_or(kRoundButtonDefault)) {
    setFixedSize(m_size, m_size);
}

QColor LiveRoundButton::defaultBackground() {
    return kRoundButtonDefault;
}

void LiveRoundButton::setIconPath(const QString& iconPath) {
    if (iconPath == m_iconPath) {
        return;
    }
    m_iconPath = iconPath;
    // A null pixmap makes the next paintEvent render the new path; otherwise the old icon would
    // stay.
    m_icon = QPixmap();
    update();
}

void LiveRoundButton::setBackground(const QColor& background) {
    if (background == m_background) {
        return;
    }
    m_background = background;
    update();
}

QString LiveRoundButton::badgeText(qint64 count) {
    if (count <= 0) {
        return {};
    }
    return count >= 100 ? QStringLiteral("99+") : QString::number(count);
}

void LiveRoundButton::setBadgeCount(qint64 count) {
    // Only what is shown matters: 0 and -3 both hide the badge, 120 and 300 both read "99+".
    const bool same = badgeText(count) == badgeText(m_badgeCount);
    // Stored even without a repaint, so badgeCount() returns the exact number.
    m_badgeCount = count;
    if (!same) {
        update();
    }
}

QFont LiveRoundButton::badgeFont() const {
    QFont f = font();
    f.setBold(true);
    // The height must match badgeRect(), or the text would not fit its badge. A 60 px button gives
    // 21.6, so 22 px, and a 15 px font; a 36 px one gives 13, raised to 14, and a 10 px font.
    const int h = qMax(kRoundBadgeMinHeight, int(std::lround(m_size * kRoundBadgeShare)));
    f.setPixelSize(qMax(1, int(std::lround(h * kRoundBadgeFontShare))));
    return f;
}

QRect LiveRoundButton::badgeRect() const {
    const QString text = badgeText(m_badgeCount);
    if (text.isEmpty()) {
        return {};
    }
    const int h = qMax(kRoundBadgeMinHeight, int(std::lround(m_size * kRoundBadgeShare)));
    const int textWidth = int(std::ceil(QFontMetricsF(badgeFont()).horizontalAdvance(text)));
    // At least as wide as high, so a narrow digit sits in a circle. At a height of 14, a text 18
    // px wide gives 25, and on a 40 px button the badge starts at x = 15.
    const int w = qMax(h, textWidth + h / 2);
    return QRect(qMax(0, m_size - w), 0, qMin(w, m_size), h);
}

QSize LiveRoundButton::sizeHint() const {
    return {m_size, m_size};
}

void LiveRoundButton::paintEvent(QPaintEvent*) {
    QPainter painter(this);
    painter.setRenderHint(QPainter::Antialiasing);
    if (isPressed()) {
        painter.setOpacity(kRoundPressedOpacity);
    }
    painter.setPen(Qt::NoPen);
    painter.setBrush(m_background);
    painter.drawEllipse(QRectF(0, 0, m_size, m_size));

    const int iconSize = qMax(1, int(std::lround(m_size * kRoundIconShare)));
    const qreal ratio = devicePixelRatioF();
    // Rendered again only when no icon is held or the pixel ratio changed, as on a move to another
    // screen; the icon's size is fixed with m_size.
    if (m_icon.isNull() || m_iconRatio != ratio) {
        m_icon = svgIconPixmap(m_iconPath, iconSize, kRoundButtonIcon, ratio);
        m_iconRatio = ratio;
    }
    const qreal offset = (m_size - iconSize) / 2.0;
    painter.drawPixmap(QPointF(offset, offset), m_icon);

    const QRect badge = badgeRect();
    if (!badge.isEmpty()) {
        // Keeps the badge opaque while the pressed button is dimmed.
        painter.setOpacity(1);
        painter.setBrush(kRoundBadgeRed);
        painter.drawRoundedRect(badge, badge.height() / 2.0, badge.height() / 2.0);
        painter.setPen(kRoundBadgeText);
        painter.setFont(badgeFont());
        painter.drawText(badge, Qt::AlignCenter, badgeText(m_badgeCount));
    }
}

LiveSayPill::LiveSayPill(QWidget* parent)
    : LiveTapWidget(parent) {
    setSizePolicy(QSizePolicy::Expanding, QSizePolicy::Fixed);
    setFixedHeight(pillHeight);
}

// Changes the text only; a muted pill still emits clicked().
void LiveSayPill::setMuted(bool muted) {
    if (muted == m_muted) {
        return;
    }
    m_muted = muted;
    update();
}

QString LiveSayPill::text() const {
    return m_muted ? kSayPillMuted : kSayPillPrompt;
}

QSize LiveSayPill::sizeHint() const {
    return {kSayPillMinWidth, pillHeight};
}

void LiveSayPill::paintEvent(QPaintEvent*) {
    QPainter painter(this);
    painter.setRenderHint(QPainter::Antialiasing);
    if (isPressed()) {
        painter.setOpacity(kRoundPressedOpacity);
    }
    painter.setPen(Qt::NoPen);
    painter.setBrush(kSayPillFill);
    const QRectF area = rect();
    painter.drawRoundedRect(area, area.height() / 2, area.height() / 2);
    QFont f = font();
    f.setPixelSize(kSayPillFontPx);
    painter.setFont(f);
    painter.setPen(kSayPillText);
    const QRectF textArea = area.adjusted(kSayPillPadding, 0, -kSayPillPadding, 0);
    // Padding takes 28 px, so a 120 px pill leaves 92 px for the text; a pill narrower than 28 px
    // counts as 0.
    const QString shown =
        QFontMetricsF(f).elidedText(text(), Qt::ElideRight, qMax<qreal>(0, textArea.width()));
    painter.drawText(textArea, Qt::AlignVCenter | Qt::AlignLeft, shown);
}
