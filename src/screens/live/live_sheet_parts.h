#pragma once

#include <QColor>
#include <QFont>
#include <QString>

class ElidedLabel;
class ProgressRing;
class QAbstractButton;
class QLabel;
class QScrollArea;
class QToolButton;
class QVBoxLayout;
class QWidget;

// Parts the live room's management sheets share.

// Plain text in the live font at `px`, in `color`, on no ground of its own.
QLabel* liveSheetLabel(const QString& text, int px, const QColor& color, QWidget* parent,
                       QFont::Weight weight = QFont::Normal);

// The same on one line for a text from outside (a name, a signature): ended in "…" where the sheet is too
// narrow, so no sheet grows with it. The text goes in through setFullText.
ElidedLabel* liveSheetElidedLabel(int px, const QColor& color, QWidget* parent,
                                  QFont::Weight weight = QFont::Normal);

// The same, coloured through a style sheet: under a styled panel or list a label is painted with the style
// sheet's colour, not its palette's.
QLabel* liveStyledLabel(const QString& text, int px, const QColor& color, QWidget* parent,
                        QFont::Weight weight = QFont::Normal);

// A spinner of `size` centred in `button`, for the button to show in place of its label while it is busy.
ProgressRing* liveButtonSpinner(QAbstractButton* button, int size, const QColor& color);

// The header's "刷新" button; the caller connects it.
QToolButton* liveSheetRefreshButton(int iconPx, const QColor& color, QWidget* parent);

// A see-through vertical scroll list: `rows` lays out `list`, which `scroll` shows at its width.
struct LiveSheetScrollList {
    QScrollArea* scroll = nullptr;
    QWidget* list = nullptr;
    QVBoxLayout* rows = nullptr;
};
LiveSheetScrollList liveSheetScrollList(QWidget* parent);
