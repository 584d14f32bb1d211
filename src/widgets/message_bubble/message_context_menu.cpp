/*
 * Draws and runs a popup menu as a layer that covers its parent window. setAnchor() stores the
 * bubble's rectangle and place() derives the panel from it; cellRect() then derives the cells from
 * the panel, and painting and hit testing both use it, so a cell takes taps exactly where it is
 * drawn. Choosing an action, pressing outside the panel and Escape all go through dismiss(), which
 * closes the layer once and schedules its deletion.
 */
#include "widgets/message_bubble/message_context_menu.h"

#include "theme/app_theme.h"
#include "widgets/svg_icon.h"

#include <QCoreApplication>
#include <QEvent>
#include <QFontMetrics>
#include <QKeyEvent>
#include <QMouseEvent>
#include <QPainter>
#include <QPainterPath>
#include <QWheelEvent>

namespace {

constexpr int padH = 12;
constexpr int padV = 8;
// paintEvent() puts a 20 px icon 8 px down the cell and the label 32 px down, so the height must
// leave room for both.
constexpr int cellHeight = 52;
constexpr int radius = 22;

QFont labelFont(const QWidget* w) {
    QFont font = w->font();
    font.setPixelSize(11);
    font.setWeight(QFont::DemiBold);
    return font;
}

} // namespace

MessageContextMenu::MessageContextMenu(QWidget* window, QList<MessageMenuAction> actions,
                                       std::function<void(MessageMenuAction::Kind)> onChoose)
    : QWidget(window)
    , m_actions(std::move(actions))
    , m_onChoose(std::move(onChoose)) {
    setObjectName(QStringLiteral("messageContextMenu"));
    setFocusPolicy(Qt::StrongFocus);
    setMouseTracking(true);
    // A child widget does not grow with its parent, so the window's resizes are watched in
    // eventFilter().
    window->installEventFilter(this);
    setGeometry(window->rect());
}

// Seven actions make 2 rows of up to 5 columns: 24 + 5 * 60 + 4 * 8 = 356 px wide and 16 + 2 * 52
// + 1 = 121 px high, the 1 being the divider between the rows.
QSize MessageContextMenu::panelSize() const {
    const int rows = qMax(1, rowCount());
    const int columns = qMin(perRow, int(m_actions.size()));
    const int width = padH * 2 + columns * cellWidth + qMax(0, columns - 1) * cellGap;
    const int height = padV * 2 + rows * cellHeight + (rows - 1);
    return {qMin(width, qMax(80, this->width() - 64)), height};
}

void MessageContextMenu::setAnchor(const QRect& bubbleInWindow) {
    m_anchor = bubbleInWindow;
    place();
    update();
}

void MessageContextMenu::place() {
    const QSize size = panelSize();
    int left = m_anchor.center().x() - size.width() / 2;
    int top = m_anchor.top() - 8 - size.height();
    // Near a side edge the panel gives up its centring to stay 8 px inside. The inner qMax keeps
    // the upper bound from falling below 8 when the window is narrower than the panel.
    left = qBound(8, left, qMax(8, width() - size.width() - 8));
    top = qMax(8, top);
    m_panel = QRect(QPoint(left, top), size);
}

// Each row is centred by its own cell count. With seven actions in a 356 px panel the second row
// holds two cells, 128 px wide, so it starts (356 - 128) / 2 = 114 px in.
QRect MessageContextMenu::cellRect(int index) const {
    const int row = index / perRow;
    const int column = index % perRow;
    const int inRow = qMin(perRow, int(m_actions.size()) - row * perRow);
    const int rowWidth = inRow * cellWidth + (inRow - 1) * cellGap;
    const int rowLeft = m_panel.left() + (m_panel.width() - rowWidth) / 2;
    return {rowLeft + column * (cellWidth + cellGap), m_panel.top() + padV + row * (cellHeight + 1),
            cellWidth, cellHeight};
}

void MessageContextMenu::dismiss() {
    if (m_closed) {
        return;
    }
    // Set before closed() is emitted, so a slot that calls dismiss() again returns at once and the
    // signal goes out a single time.
    m_closed = true;
    hide();
    Q_EMIT closed();
    // Deletion is deferred because dismiss() runs inside this widget's own event handlers, which
    // still have to return.
    deleteLater();
}

bool MessageContextMenu::eventFilter(QObject* watched, QEvent* event) {
    if (watched == parentWidget() && event->type() == QEvent::Resize) {
        setGeometry(parentWidget()->rect());
        place();
    }
    // The resize is only observed, not consumed, so the window goes on to handle it itself.
    return QWidget::eventFilter(watched, event);
}

void MessageContextMenu::mousePressEvent(QMouseEvent* event) {
    event->accept();
    const QPoint at = event->position().toPoint();
    if (!m_panel.contains(at)) {
        dismiss();
        return;
    }
    for (int i = 0; i < m_actions.size(); ++i) {
        if (cellRect(i).contains(at)) {
            // A press on a disabled cell leaves the menu open, as does one on the padding or gaps
            // of the panel.
            if (!m_actions[i].enabled) {
                return;
            }
            const MessageMenuAction::Kind kind = m_actions[i].kind;
            // The menu closes at once; the action runs on without it.
            auto choose = m_onChoose;
            dismiss();
            if (choose) {
                choose(kind);
            }
            return;
        }
    }
}

void MessageContextMenu::keyPressEvent(QKeyEvent* event) {
    if (event->key() == Qt::Key_Escape) {
        dismiss();
        return;
    }
    QWidget::keyPressEvent(event);
}

void MessageContextMenu::wheelEvent(QWheelEvent* event) {
    if (!m_wheelTarget) {
        event->ignore();
        return;
    }
    // The position goes through window coordinates because the layer and the target need not be
    // related directly; the target must be inside the same window for mapFrom() to work.
    const QPointF local = m_wheelTarget->mapFrom(window(), mapTo(window(), event->position().toPoint()));
    QWheelEvent forwarded(local, event->globalPosition(), event->pixelDelta(), event->angleDelta(),
                          event->buttons(), event->modifiers(), event->phase(), event->inverted(),
                          event->source());
    QCoreApplication::sendEvent(m_wheelTarget, &forwarded);
    event->accept();
}

void MessageContextMenu::paintEvent(QPaintEvent*) {
    const ThemeTokens& theme = AppTheme::current();
    const ColorScheme& scheme = theme.scheme;
    QPainter painter(this);
    painter.setRenderHint(QPainter::Antialiasing);
    // Soft shadow: a few widening, fading outlines.
    for (int i = 1; i <= 6; ++i) {
        // The argument runs 10, 8, 6, 4, 2 and then 1, since the last step would otherwise reach
        // 0.
        const QColor shadow = theme.shadowAt(12 - i * 2 > 0 ? 12 - i * 2 : 1);
        painter.setPen(Qt::NoPen);
        painter.setBrush(shadow);
        painter.drawRoundedRect(QRectF(m_panel).adjusted(-i, -i + 2, i, i + 2), radius + i, radius + i);
    }
    painter.setBrush(scheme.surfaceContainerHighest);
    painter.drawRoundedRect(m_panel, radius, radius);
    QColor divider = scheme.outline;
    divider.setAlphaF(0.35f);
    for (int row = 1; row < rowCount(); ++row) {
        // Rows are cellHeight + 1 apart, and this is the spare pixel: the first row covers 8 to
        // 59, the line is at 60 and the second row starts at 61.
        const int y = m_panel.top() + padV + row * (cellHeight + 1) - 1;
        painter.fillRect(QRect(m_panel.left() + padH, y, m_panel.width() - 2 * padH, 1), divider);
    }
    const QFont font = labelFont(this);
    painter.setFont(font);
    const QFontMetrics fm(font);
    for (int i = 0; i < m_actions.size(); ++i) {
        const MessageMenuAction& action = m_actions[i];
        QColor color = action.destructive ? scheme.error : scheme.onSurface;
        // Checked after the destructive colour, so a disabled entry is greyed even if it is
        // destructive.
        if (!action.enabled) {
            color = scheme.onSurfaceVariant;
            color.setAlphaF(0.5f);
        }
        const QRect cell = cellRect(i);
        painter.drawPixmap(cell.center().x() - 10, cell.top() + 8,
                           svgIconPixmap(action.iconPath, 20, color, devicePixelRatioF()));
        painter.setPen(color);
        const QRect label(cell.left(), cell.top() + 32, cell.width(), fm.height());
        painter.drawText(label, Qt::AlignHCenter | Qt::AlignVCenter,
                         fm.elidedText(action.label, Qt::ElideRight, cell.width()));
    }
}
