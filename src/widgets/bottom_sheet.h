#pragma once

#include <QColor>
#include <QCoro/QCoroTask>
#include <QList>
#include <QString>
#include <QWidget>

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
class BottomSheet : public QWidget {
    Q_OBJECT
public:
    // Shows `content` (the sheet takes it) over the window of `context` and waits for its answer.
    static QCoro::Task<std::optional<int>> showContent(QWidget* context, QWidget* content);
    // A list of actions, one per row; answers the index of the chosen one.
    static QCoro::Task<std::optional<int>> showActions(QWidget* context, QList<BottomSheetAction> actions);

    // The sheet showing over `window`, if any; the sheet holding `content`.
    static BottomSheet* showingOver(const QWidget* window);
    static BottomSheet* of(const QWidget* content);

    QWidget* panel() const { return m_panel; }
    // The rows of an action sheet, in order.
    QList<QPushButton*> actionButtons() const;

    // Only the first answer counts.
    void finish(std::optional<int> code);

Q_SIGNALS:
    void answered(bool hasCode, int code);

protected:
    bool eventFilter(QObject* watched, QEvent* event) override;
    void mousePressEvent(QMouseEvent* event) override;
    void keyPressEvent(QKeyEvent* event) override;
    void paintEvent(QPaintEvent* event) override;
    void resizeEvent(QResizeEvent* event) override;

private:
    BottomSheet(QWidget* window, QWidget* content);
    static QCoro::Task<std::optional<int>> run(BottomSheet* sheet);

    QWidget* m_panel;
    QWidget* m_content;
    bool m_finished = false;
};
