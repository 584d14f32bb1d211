#pragma once

#include "widgets/window_overlay.h"

#include <QColor>
#include <QCoro/QCoroTask>
#include <QList>
#include <QString>

#include <optional>

class QPushButton;

// One entry of an action sheet: an icon (":/icons/..."), a label, and a colour for both (invalid: the
// normal text colour).
struct BottomSheetAction {
    QString iconPath;
    QString label;
    QColor color;
};

// A modal sheet over the whole window: a scrim, and a panel along the bottom holding any content. The content
// ends the sheet with `finish(code)`; a click on the scrim, Escape or the window going away answers nothing.
class BottomSheet : public WindowOverlay {
    Q_OBJECT
public:
    // Shows `content` (the sheet takes it) over the window of `context` and waits for its answer.
    static QCoro::Task<std::optional<int>> showContent(QWidget* context, QWidget* content);
    // A list of actions, one per row; answers the index of the chosen one.
    static QCoro::Task<std::optional<int>> showActions(QWidget* context, QList<BottomSheetAction> actions);

    // The sheet showing over `window`, if any; the sheet holding `content`.
    static BottomSheet* showingOver(const QWidget* window) {
        return WindowOverlay::showingOver<BottomSheet>(window);
    }
    static BottomSheet* of(const QWidget* content);

    QWidget* panel() const { return m_panel; }
    // The rows of an action sheet, in order.
    QList<QPushButton*> actionButtons() const;

protected:
    QRect cardGeometry() const override;
    void placeCard() override;

private:
    BottomSheet(QWidget* window, QWidget* content);

    QWidget* m_panel;
    QWidget* m_content;
};
