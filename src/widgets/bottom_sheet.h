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

// The look every live room sheet shares: at most 640 wide, a share of the window's height (0: as its
// content), the panel (invalid: the dark live panel 0xF0181824), a clear or dim scrim.
struct LiveSheetStyle {
    double heightShare = 0;
    bool dimScrim = true;
    QColor panelColor;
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
    // Shows `content` in the live rooms' sheet; the content's focus proxy, if any, takes the focus.
    static QCoro::Task<std::optional<int>> showLive(QWidget* context, QWidget* content, LiveSheetStyle style);

    static constexpr int liveMaxWidth = 640;
    static QColor livePanelColor();

    // The sheet showing over `window`, if any; the sheet holding `content`.
    static BottomSheet* showingOver(const QWidget* window) {
        return WindowOverlay::showingOver<BottomSheet>(window);
    }
    static BottomSheet* of(const QWidget* content);

    QWidget* panel() const { return m_panel; }
    // The live style this sheet was shown with, if any.
    const std::optional<LiveSheetStyle>& liveStyle() const { return m_live; }
    // The rows of an action sheet, in order.
    QList<QPushButton*> actionButtons() const;

protected:
    QRect cardGeometry() const override;
    void placeCard() override;
    bool eventFilter(QObject* watched, QEvent* event) override;

private:
    BottomSheet(QWidget* window, QWidget* content, std::optional<LiveSheetStyle> live = std::nullopt);

    QWidget* m_panel;
    QWidget* m_content;
    std::optional<LiveSheetStyle> m_live;
};
