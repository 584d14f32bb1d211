#pragma once

#include "widgets/message_bubble/message_bubble.h"

#include <QList>
#include <QPointer>
#include <QRect>
#include <QWidget>

#include <functional>

// The message menu: a transparent layer over the whole window (a tap on it closes the menu) and a panel of
// action cells, at most five a row, floating 8 px above the bubble it belongs to and following it.
class MessageContextMenu : public QWidget {
    Q_OBJECT
public:
    static constexpr int cellWidth = 60;
    static constexpr int cellGap = 8;
    static constexpr int perRow = 5;

    MessageContextMenu(QWidget* window, QList<MessageMenuAction> actions,
                       std::function<void(MessageMenuAction::Kind)> onChoose);

    // The bubble's rectangle in window coordinates; the panel sits centred above it.
    void setAnchor(const QRect& bubbleInWindow);

    const QList<MessageMenuAction>& actions() const { return m_actions; }
    QRect panelRect() const { return m_panel; }
    // The cell of action `index`, in this widget's coordinates; its row is index / perRow.
    QRect cellRect(int index) const;
    int rowCount() const { return int((m_actions.size() + perRow - 1) / perRow); }

    // Wheel turns over the layer scroll `target` (the list), so the panel can follow its bubble.
    void setWheelTarget(QWidget* target) { m_wheelTarget = target; }

    // Closes without choosing.
    void dismiss();

Q_SIGNALS:
    void closed();

protected:
    bool eventFilter(QObject* watched, QEvent* event) override;
    void mousePressEvent(QMouseEvent* event) override;
    void keyPressEvent(QKeyEvent* event) override;
    void wheelEvent(QWheelEvent* event) override;
    void paintEvent(QPaintEvent* event) override;

private:
    QSize panelSize() const;
    void place();

    QList<MessageMenuAction> m_actions;
    std::function<void(MessageMenuAction::Kind)> m_onChoose;
    QPointer<QWidget> m_wheelTarget;
    QRect m_anchor;
    QRect m_panel;
    bool m_closed = false;
};
