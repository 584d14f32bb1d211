#pragma once

#include "models/chat_room.h"
#include "models/message_model.h"

#include <QCoro/QCoroTask>
#include <QObject>

#include <functional>
#include <memory>
#include <optional>

class AppLocalizations;
class ChatDetailController;
class ChatLocalRepository;
class ChatRoomContextModule;
class SignalRProvider;
template <typename T> class PagedController;

// Recall and delete of one message of the open conversation. Each asks for confirmation, asks the service
// through the local repository (which also updates the store), changes the visible list only once the
// service confirmed, then tells the hub without waiting. Keeps no state of its own; failures end as one
// notice, never as an exception.
class ChatMessageActionsModule : public QObject {
    Q_OBJECT
public:
    using Confirm = std::function<QCoro::Task<std::optional<bool>>()>;

    struct Hooks {
        // The conversation's current room (the room context over the chat store and the active texts).
        std::function<ChatRoom()> currentRoom;
        std::function<const AppLocalizations&()> l10n;
        // The screen is mounted and not disposed.
        std::function<bool()> isActive;
        std::function<void(const QString&)> showTextSnack;
        Confirm confirmRecall;
        Confirm confirmDelete;
        // May answer null.
        std::function<SignalRProvider*()> provider;
        std::function<void(const QString& id, bool syncLocal)> removeMessageById;
        // Applies a change inside a rebuild of the screen; unbound applies it directly.
        std::function<void(const std::function<void()>& change)> rebuild;
    };

    ChatMessageActionsModule(const ChatRoomContextModule& context, std::shared_ptr<ChatDetailController> controller,
                             PagedController<ChatMessage>& list, std::shared_ptr<ChatLocalRepository> repository,
                             Hooks hooks, QObject* parent = nullptr);
    ~ChatMessageActionsModule() override;

    bool canRecallMessage(const ChatMessage& message) const;
    QCoro::Task<> recallMessage(ChatMessage message);
    QCoro::Task<> deleteMessage(ChatMessage message);

    // The message as it shows once recalled: flagged, the recall tip as its text, a text message.
    static ChatMessage recalledCopy(const ChatMessage& message, const AppLocalizations& l10n, bool inGroup);

private:
    bool isActive() const { return m_hooks.isActive && m_hooks.isActive(); }
    void showSnack(const QString& text) const;
    void applyChange(const std::function<void()>& change);
    void replaceListed(const ChatMessage& recalled);

    const ChatRoomContextModule& m_context;
    std::shared_ptr<ChatDetailController> m_controller;
    PagedController<ChatMessage>& m_list;
    std::shared_ptr<ChatLocalRepository> m_repository;
    Hooks m_hooks;
};
