#pragma once

#include "models/chat_label.h"
#include "models/chat_list_filter.h"

#include <QAbstractButton>
#include <QList>
#include <QScrollArea>

#include <functional>

class PressAndHoldRecognizer;

// One fully rounded filter chip; a selected chip is drawn in the primary-container colours with heavier text.
// A long press (or a right click) is reported apart from the tap.
class ChatFilterChip : public QAbstractButton {
    Q_OBJECT
public:
    ChatFilterChip(const QString& label, bool selected, QWidget* parent = nullptr);

    bool isSelected() const { return m_selected; }
    QSize sizeHint() const override;

Q_SIGNALS:
    void longPressed();

protected:
    void paintEvent(QPaintEvent* event) override;
    void mousePressEvent(QMouseEvent* event) override;
    void mouseMoveEvent(QMouseEvent* event) override;
    void mouseReleaseEvent(QMouseEvent* event) override;
    void contextMenuEvent(QContextMenuEvent* event) override;

private:
    bool m_selected;
    PressAndHoldRecognizer* m_hold;
    bool m_longPressed = false;
};

// The chat list's filter chips in a sideways-scrolling row: All, Unread, Favorites, Groups, one chip per
// custom label, then "+".
class ChatFilterBar : public QScrollArea {
    Q_OBJECT
public:
    struct Callbacks {
        std::function<void(const ChatListFilterSelection&)> onSelected;
        std::function<void()> onPlus;
        std::function<void(const ChatLabel&)> onLabelLongPress;
    };

    struct BuiltInChip {
        QString label;
        ChatListFilterSelection selection;
    };
    static QList<BuiltInChip> builtInChips();

    explicit ChatFilterBar(Callbacks callbacks, QWidget* parent = nullptr);

    // Rebuilds the chips when the selection or the labels changed.
    void setState(const ChatListFilterSelection& selection, const QList<ChatLabel>& labels);
    QList<ChatFilterChip*> chips() const;

protected:
    void wheelEvent(QWheelEvent* event) override;

private:
    void rebuild();

    Callbacks m_callbacks;
    ChatListFilterSelection m_selection;
    QList<ChatLabel> m_labels;
    bool m_built = false;
    QWidget* m_row;
};
