#pragma once

#include "models/chat_label.h"
#include "models/chat_room.h"

#include <QCoro/QCoroTask>
#include <QHash>
#include <QList>
#include <QPointer>
#include <QSet>
#include <QWidget>

#include <functional>
#include <optional>

class ChatStore;
class QCheckBox;
class QVBoxLayout;

using SheetAction = std::function<QCoro::Task<>()>;

// The sheets of the user's chat labels. Each is a modal bottom sheet closed by a tap outside or Escape.

// Rename and delete of one custom label; the chosen action runs after the sheet closed.
QCoro::Task<> showCustomChatLabelActionsSheet(QWidget* context, ChatLabel label, SheetAction onRename,
                                              SheetAction onDelete);
// New label, and label management (disabled unless `canManage`).
QCoro::Task<> showChatLabelPlusSheet(QWidget* context, bool canManage, SheetAction onCreate,
                                     SheetAction onManage);
// One room's labels, a checkbox each, following the store while open.
QCoro::Task<> showChatLabelPickerSheet(QWidget* context, ChatStore* store, ChatRoom room);
// Rooms to put into a new label: the offered rooms whose label room keys are checked, in the order offered.
// Closing the sheet without Confirm gives none, so a caller can keep what it had.
QCoro::Task<std::optional<QList<ChatRoom>>>
showChatLabelRoomPickerSheet(QWidget* context, QSet<QString> initialKeys, QList<ChatRoom> rooms);

// The label picker's content: one row per label in the store's order, rebuilt when the labels, their
// revision or the room's labels change. A row waiting for its toggle is disabled and shows a spinner.
class ChatLabelPickerSheet : public QWidget {
    Q_OBJECT
public:
    ChatLabelPickerSheet(ChatStore* store, ChatRoom room, QWidget* parent = nullptr);

    // "Favorites" for the favourites label whatever its stored name, else the name.
    static QString labelTitle(const ChatLabel& label);

    // The rows' titles and states as shown.
    QStringList titles() const;
    bool isChecked(qint64 labelId) const;
    bool isBusy(qint64 labelId) const { return m_busy.contains(labelId); }
    // The checkbox of a label's row as shown now.
    QCheckBox* checkBox(qint64 labelId) const;
    bool showsNoLabels() const;
    // A row's checkbox changed to `value`; ignored while that row is busy or when nothing changes.
    QCoro::Task<> handleChanged(qint64 labelId, bool value);

protected:
    void showEvent(QShowEvent* event) override;

private:
    void fitHeight();
    void rebuildIfChanged();
    void rebuild();

    QPointer<ChatStore> m_store;
    ChatRoom m_room;
    QVBoxLayout* m_rows;
    QWidget* m_rowsBox;
    QSet<qint64> m_busy;
    QHash<qint64, QCheckBox*> m_boxes; // the current rows' boxes; old rows go later
    qint64 m_shownRevision = -1;
    QList<ChatLabel> m_shownLabels;
    QSet<qint64> m_shownIds;
};
