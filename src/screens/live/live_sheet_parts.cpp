/*
 * Builds the labels, button spinner, refresh button and scroll list that live sheets are put
 * together from. The label makers all pass through one template that sets format, font and
 * palette, and the styled variant then lays a style sheet over that result. Each widget is created
 * under the parent or button the caller passes in, so Qt's parent ownership deletes it, and
 * nothing is kept here between calls.
 */
#include "screens/live/live_sheet_parts.h"

#include "widgets/live/live_style.h"
#include "theme/css_color.h"
#include "widgets/elided_label.h"
#include "widgets/progress_ring.h"
#include "widgets/svg_icon.h"

#include <QFrame>
#include <QHBoxLayout>
#include <QIcon>
#include <QLabel>
#include <QPalette>
#include <QScrollArea>
#include <QToolButton>
#include <QVBoxLayout>

namespace {

// A template so that each caller gets its own label type back. The font is derived from the
// parent's, so `parent` must not be null.
template <typename Label>
Label* dressed(Label* label, int px, const QColor& color, QWidget* parent, QFont::Weight weight) {
    // QLabel's default format guesses from the content, so a text holding tags would be rendered
    // as markup.
    label->setTextFormat(Qt::PlainText);
    label->setFont(LiveStyle::font(parent->font(), px, weight));
    // A palette, not a style sheet: rows are made as they come into view, and a style sheet per label costs a
    // style of its own.
    QPalette palette = label->palette();
    palette.setColor(QPalette::WindowText, color);
    label->setPalette(palette);
    return label;
}

} // namespace

QLabel* liveSheetLabel(const QString& text, int px, const QColor& color, QWidget* parent,
                       QFont::Weight weight) {
    return dressed(new QLabel(text, parent), px, color, parent, weight);
}

ElidedLabel* liveSheetElidedLabel(int px, const QColor& color, QWidget* parent, QFont::Weight weight) {
    return dressed(new ElidedLabel(parent), px, color, parent, weight);
}

QLabel* liveStyledLabel(const QString& text, int px, const QColor& color, QWidget* parent,
                        QFont::Weight weight) {
    QLabel* label = liveSheetLabel(text, px, color, parent, weight);
    label->setStyleSheet(QStringLiteral("color: %1; background: transparent;").arg(cssColor(color)));
    return label;
}

ProgressRing* liveButtonSpinner(QAbstractButton* button, int size, const QColor& color) {
    // The layout is installed on the button itself, so the button must not have one already. It
    // only places the spinner; the button's own text is still painted until the caller clears it.
    auto* inside = new QHBoxLayout(button);
    inside->setContentsMargins(0, 0, 0, 0);
    auto* spinner = new ProgressRing(size, 2, button);
    spinner->setColor(color);
    inside->addWidget(spinner, 0, Qt::AlignCenter);
    return spinner;
}

QToolButton* liveSheetRefreshButton(int iconPx, const QColor& color, QWidget* parent) {
    auto* button = new QToolButton(parent);
    button->setToolTip(QStringLiteral("刷新"));
    button->setAutoRaise(true);
    button->setCursor(Qt::PointingHandCursor);
    button->setIcon(QIcon(svgIconPixmap(QStringLiteral(":/icons/refresh.svg"), iconPx, color,
                                        parent->devicePixelRatioF())));
    return button;
}

LiveSheetScrollList liveSheetScrollList(QWidget* parent) {
    LiveSheetScrollList made;
    made.scroll = new QScrollArea(parent);
    made.scroll->setFrameShape(QFrame::NoFrame);
    made.scroll->setWidgetResizable(true);
    made.scroll->setHorizontalScrollBarPolicy(Qt::ScrollBarAlwaysOff);
    made.scroll->setStyleSheet(QStringLiteral("QScrollArea { background: transparent; }"));
    made.list = new QWidget(made.scroll);
    made.list->setStyleSheet(QStringLiteral("background: transparent;"));
    made.rows = new QVBoxLayout(made.list);
    made.rows->setContentsMargins(0, 0, 0, 0);
    made.rows->setSpacing(0);
    // Comes after the layout is installed, because QScrollArea needs the widget's layout in place
    // to size it. The scroll area owns the list from here on.
    made.scroll->setWidget(made.list);
    // The viewport would otherwise fill itself with its palette colour behind the transparent
    // list.
    made.scroll->viewport()->setAutoFillBackground(false);
    return made;
}
