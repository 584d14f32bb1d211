/*
 * Draws a row of rounded chips that scrolls sideways and reports taps and long presses on them to
 * its owner through callbacks. The owner passes the current selection and labels to `setState`,
 * which replaces the chips when something differs. A tap does not move the highlight here: it goes
 * out through `onSelected`, and the chips change once the owner calls `setState` with the new
 * selection. A chip tells a tap from a long press by feeding its mouse events to a hold recognizer
 * and withholding the button's click once the hold has fired.
 */
#include "widgets/chat_list/chat_filter_bar.h"

#include "l10n/chat_list_texts.h"
#include "theme/app_theme.h"
#include "widgets/press_and_hold.h"

#include <QContextMenuEvent>
#include <QHBoxLayout>
#include <QMouseEvent>
#include <QPainter>
#include <QPainterPath>
#include <QScrollBar>
#include <QWheelEvent>

namespace {

// Twice this plus `kChipHeight` makes the 42 px that the bar fixes as its height, so a change here
// needs a matching change of the `+ 12` in the constructor.
constexpr int kRowPaddingV = 6;

constexpr int kChipHeight = 30;
constexpr int kChipPadding = 14;

QFont chipFont(const QFont& base, bool selected) {
    QFont font = base;
    font.setPixelSize(13);
    font.setWeight(selected ? QFont::DemiBold : QFont::Normal);
    return font;
}

} // namespace

ChatFilterChip::ChatFilterChip(const QString& label, bool selected, QWidget* parent)
    : QAbstractButton(parent)
    , m_selected(selected)
    , m_hold(new PressAndHoldRecognizer(this)) {
    setText(label);
    // A button takes the letter after an "&" of its text as its Alt shortcut; a label's name makes none.
    setShortcut(QKeySequence());
    setCursor(Qt::PointingHandCursor);
    setFocusPolicy(Qt::NoFocus);
    // The flag stays set until the next press, so the release that ends this hold is swallowed
    // even if the recognizer itself no longer reports it.
    connect(m_hold, &PressAndHoldRecognizer::held, this, [this] {
        m_longPressed = true;
        setDown(false);
        Q_EMIT longPressed();
    });
}

QSize ChatFilterChip::sizeHint() const {
    // Measured with the heavier selected font, so a chip keeps its width when it becomes selected
    // and its neighbours do not shift.
    const QFontMetrics metrics(chipFont(font(), true));
    return QSize(metrics.horizontalAdvance(text()) + 2 * kChipPadding, kChipHeight);
}

void ChatFilterChip::paintEvent(QPaintEvent*) {
    const ColorScheme& colors = AppTheme::current().scheme;
    QPainter painter(this);
    painter.setRenderHint(QPainter::Antialiasing);
    QPainterPath path;
    // Half a pixel is taken off at each side, so a chip 30 px high gets a box of 29 and a corner
    // radius of 14.5.
    const QRectF box = QRectF(rect()).adjusted(0.5, 0.5, -0.5, -0.5);
    path.addRoundedRect(box, box.height() / 2, box.height() / 2);
    painter.fillPath(path, m_selected ? colors.primaryContainer : colors.surfaceContainerHighest);
    painter.setFont(chipFont(font(), m_selected));
    painter.setPen(m_selected ? colors.onPrimaryContainer : colors.onSurfaceVariant);
    painter.drawText(rect(), Qt::AlignCenter, text());
}

void ChatFilterChip::mousePressEvent(QMouseEvent* event) {
    m_longPressed = false;
    if (event->button() == Qt::LeftButton) {
        m_hold->press(event->position().toPoint());
    }
    QAbstractButton::mousePressEvent(event);
}

void ChatFilterChip::mouseMoveEvent(QMouseEvent* event) {
    m_hold->move(event->position().toPoint());
    QAbstractButton::mouseMoveEvent(event);
}

void ChatFilterChip::mouseReleaseEvent(QMouseEvent* event) {
    // A press that became a long press is no tap.
    if (m_hold->release() || m_longPressed) {
        // Returning before the base class keeps `clicked` from being emitted, so the button has to
        // be raised by hand.
        setDown(false);
        event->accept();
        return;
    }
    QAbstractButton::mouseReleaseEvent(event);
}

void ChatFilterChip::contextMenuEvent(QContextMenuEvent* event) {
    // A hold still being timed is dropped first, so one gesture does not report a long press
    // twice.
    m_hold->cancel();
    Q_EMIT longPressed();
    event->accept();
}

QList<ChatFilterBar::BuiltInChip> ChatFilterBar::builtInChips() {
    return {{ChatListTexts::filterAll(), {ChatListFilterKind::all, std::nullopt}},
            {ChatListTexts::filterUnread(), {ChatListFilterKind::unread, std::nullopt}},
            {ChatListTexts::filterFavorites(), {ChatListFilterKind::favorites, std::nullopt}},
            {ChatListTexts::filterGroups(), {ChatListFilterKind::groups, std::nullopt}}};
}

ChatFilterBar::ChatFilterBar(Callbacks callbacks, QWidget* parent)
    : QScrollArea(parent)
    , m_callbacks(std::move(callbacks))
    , m_row(new QWidget) {
    const ThemeTokens& tokens = AppTheme::current();
    setObjectName(QStringLiteral("chatFilterBar"));
    setFrameShape(QFrame::NoFrame);
    setHorizontalScrollBarPolicy(Qt::ScrollBarAlwaysOff);
    setVerticalScrollBarPolicy(Qt::ScrollBarAlwaysOff);
    setWidgetResizable(true);
    setFixedHeight(kChipHeight + 12);
    m_row->setObjectName(QStringLiteral("chatFilterRow"));
    auto* layout = new QHBoxLayout(m_row);
    layout->setContentsMargins(tokens.spacingLarge, kRowPaddingV, tokens.spacingLarge, kRowPaddingV);
    layout->setSpacing(tokens.spacingMedium);
    setWidget(m_row);
    viewport()->setAutoFillBackground(false);
    m_row->setAutoFillBackground(false);
}

void ChatFilterBar::setState(const ChatListFilterSelection& selection, const QList<ChatLabel>& labels) {
    // `m_built` lets the first call through even when it brings the default selection and no
    // labels; without it the row would stay empty.
    if (m_built && selection == m_selection && labels == m_labels) {
        return;
    }
    m_selection = selection;
    m_labels = labels;
    m_built = true;
    rebuild();
}

void ChatFilterBar::wheelEvent(QWheelEvent* event) {
    // A mouse has only a vertical wheel: on this one-line row it moves the chips sideways.
    QScrollBar* bar = horizontalScrollBar();
    const QPoint angle = event->angleDelta();
    // Mostly sideways movement, or a row that fits without scrolling, is left to the base class.
    if (qAbs(angle.y()) > qAbs(angle.x()) && bar->maximum() > 0) {
        const QPoint pixels = event->pixelDelta();
        // Pixel deltas are used as they come. Otherwise a wheel notch of 120 moves three single
        // steps: with a step of 20 that is 120 * 20 * 3 / 120 = 60 px. Turning the wheel up gives
        // a positive value and moves towards the first chip.
        const int dy = !pixels.isNull() ? pixels.y() : angle.y() * bar->singleStep() * 3 / 120;
        bar->setValue(bar->value() - dy);
        event->accept();
        return;
    }
    QScrollArea::wheelEvent(event);
}

QList<ChatFilterChip*> ChatFilterBar::chips() const {
    QList<ChatFilterChip*> chips;
    auto* layout = m_row->layout();
    // The trailing stretch has no widget and is passed over. Chips replaced by `rebuild` have
    // already left the layout, so they are not returned even while they await deletion.
    for (int i = 0; i < layout->count(); ++i) {
        if (auto* chip = qobject_cast<ChatFilterChip*>(layout->itemAt(i)->widget())) {
            chips.append(chip);
        }
    }
    return chips;
}

void ChatFilterBar::rebuild() {
    auto* layout = static_cast<QHBoxLayout*>(m_row->layout());
    // Old chips are hidden at once but deleted from the event loop, because a chip's own click can
    // lead here through `onSelected` and the owner's `setState`.
    while (QLayoutItem* item = layout->takeAt(0)) {
        if (QWidget* widget = item->widget()) {
            widget->hide();
            widget->deleteLater();
        }
        delete item;
    }
    const auto select = [this](const ChatListFilterSelection& selection) {
        if (m_callbacks.onSelected) {
            m_callbacks.onSelected(selection);
        }
    };
    for (const BuiltInChip& chip : builtInChips()) {
        auto* button = new ChatFilterChip(chip.label, chip.selection == m_selection, m_row);
        // Copied for the handler, because `chip` refers into a temporary list that is gone after
        // the loop.
        const ChatListFilterSelection selection = chip.selection;
        connect(button, &ChatFilterChip::clicked, this, [select, selection] { select(selection); });
        layout->addWidget(button);
    }
    for (const ChatLabel& label : std::as_const(m_labels)) {
        const ChatListFilterSelection selection{ChatListFilterKind::label, label.id};
        auto* button = new ChatFilterChip(label.name, selection == m_selection, m_row);
        button->setObjectName(QStringLiteral("labelChip_%1").arg(label.id));
        connect(button, &ChatFilterChip::clicked, this, [select, selection] { select(selection); });
        // The handler keeps its own copy of the label, so it does not depend on `m_labels`. Only
        // label chips connect this signal; a long press on the others has no effect beyond
        // suppressing the tap.
        connect(button, &ChatFilterChip::longPressed, this, [this, label] {
            if (m_callbacks.onLabelLongPress) {
                m_callbacks.onLabelLongPress(label);
            }
        });
        layout->addWidget(button);
    }
    auto* plus = new ChatFilterChip(QStringLiteral("+"), false, m_row);
    plus->setObjectName(QStringLiteral("plusChip"));
    connect(plus, &ChatFilterChip::clicked, this, [this] {
        if (m_callbacks.onPlus) {
            m_callbacks.onPlus();
        }
    });
    layout->addWidget(plus);
    // The stretch takes the spare width, so the chips stay packed at the leading edge.
    layout->addStretch(1);
}
