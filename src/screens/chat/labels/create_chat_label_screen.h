#pragma once

#include "models/chat_room.h"

#include <QCoro/QCoroTask>
#include <QList>
#include <QPointer>
#include <QSet>
#include <QVariant>
#include <QWidget>

#include <functional>
#include <optional>

class ChatStore;
class ProgressRing;
class QLineEdit;
class QPushButton;
class QToolButton;
class QVBoxLayout;

// A new custom label: its name and, optionally, the rooms it holds from the start. Closes with the new
// label as its result.
class CreateChatLabelScreen : public QWidget {
    Q_OBJECT
public:
    static constexpr int maxNameLength = 32;

    struct Hooks {
        // The room picker: the rooms picked, or none when it was closed without Confirm.
        std::function<QCoro::Task<std::optional<QList<ChatRoom>>>(QWidget* context, QSet<QString> initialKeys,
                                                                   QList<ChatRoom> rooms)>
            pickRooms;
        std::function<void(const QVariant& result)> pop;
    };
    static Hooks defaultHooks();

    explicit CreateChatLabelScreen(ChatStore* store, Hooks hooks = defaultHooks(), QWidget* parent = nullptr);

    QCoro::Task<> pickRooms();
    QCoro::Task<> submit();

    QLineEdit* nameField() const { return m_name; }
    QToolButton* submitButton() const { return m_submit; }
    QPushButton* addChatsButton() const { return m_addChats; }
    const QList<ChatRoom>& pickedRooms() const { return m_pickedRooms; }
    QStringList pickedRoomNames() const;
    bool isSubmitting() const { return m_submitting; }

protected:
    void showEvent(QShowEvent* event) override;

private:
    void setSubmitting(bool submitting);
    void rebuildPicked();

    QPointer<ChatStore> m_store;
    Hooks m_hooks;
    QLineEdit* m_name;
    QToolButton* m_submit;
    ProgressRing* m_submitSpinner;
    QPushButton* m_addChats;
    QVBoxLayout* m_pickedBox;
    QList<ChatRoom> m_pickedRooms;
    bool m_submitting = false;
};
