#pragma once

#include "models/chat_room.h"
#include "models/message_model.h"
#include "utils/paged_list_response.h"

#include <QCoro/QCoroTask>
#include <QObject>
#include <QPointer>
#include <QString>

#include <functional>
#include <memory>
#include <optional>
#include <utility>

class AppLocalizations;
class ChatDetailController;
class ChatLocalRepository;
class ChatRoomContextModule;
class ChatStore;
class MediaCacheService;
struct ChatRoomPage1Refresh;
template <typename T> class PagedController;

// Every change to the open conversation's visible list: single messages inserted or replaced (sends,
// acknowledgements, hub events) and removed, pages loaded local-first, the server's fresh page 1 merged in,
// the delivery state of the user's own messages taken from every loaded page, and the reload after a
// group's messages were cleared. The list is newest first; messages match by id, else by client id.
class ChatMessageListModule : public QObject {
    Q_OBJECT
public:
    struct Hooks {
        std::function<ChatStore*()> store;
        std::function<const AppLocalizations&()> l10n;
        std::function<std::optional<qint64>()> currentUserId;
        std::function<bool()> isActive;
        std::function<std::optional<QString>(const std::optional<QString>&)> resolveAvatarUrl;
        std::function<MediaCacheService*()> mediaCache;
        // The scroll rules, after every insert or replace.
        std::function<void(const ChatMessage&)> afterUpsert;
        std::function<void()> scheduleReadIndex;
    };

    ChatMessageListModule(ChatRoomContextModule& context, std::shared_ptr<ChatDetailController> controller,
                          PagedController<ChatMessage>& list, std::shared_ptr<ChatLocalRepository> repository,
                          Hooks hooks, QObject* parent = nullptr);
    ~ChatMessageListModule() override;

    void upsertMessage(const ChatMessage& message);
    void removeMessageById(const QString& id, bool syncLocal = true);
    QCoro::Task<PagedListResponse<ChatMessage>> fetchChatMessages(int page, int pageSize,
                                                                 std::function<void()> onNetworkLoadStarted);
    // Starts the merge without waiting for it.
    void onPage1RemoteRefresh(const ChatRoomPage1Refresh& refresh);
    QCoro::Task<> reloadAfterMessagesCleared(qint64 groupId);
    void hydrateAckFromLoadedPage(const PagedListResponse<ChatMessage>& page);

    // What a fresh page 1 shows: the page, plus listed messages it cannot know yet (optimistic ones, and
    // those newer than its newest), each id once, newest first.
    static std::vector<ChatMessage> mergePage1(const std::vector<ChatMessage>& shown,
                                               const std::vector<ChatMessage>& page);

private:
    bool isActive() const { return m_hooks.isActive && m_hooks.isActive(); }
    QCoro::Task<> applyPage1RemoteRefresh(ChatRoomPage1Refresh refresh);
    ChatRoom currentRoom() const;
    // The confirmed target, else the current room's.
    std::pair<ChatType, qint64> activeTarget() const;

    ChatRoomContextModule& m_context;
    std::shared_ptr<ChatDetailController> m_controller;
    PagedController<ChatMessage>& m_list;
    std::shared_ptr<ChatLocalRepository> m_repository;
    Hooks m_hooks;
};

// Lets the session's bindings, made before the module, reach it later.
class ChatMessageListModuleBridge {
public:
    void setModule(ChatMessageListModule* module) { m_module = module; }
    ChatMessageListModule* module() const { return m_module; }

    void upsertMessage(const ChatMessage& message);
    void removeMessageById(const QString& id, bool syncLocal = true);
    QCoro::Task<PagedListResponse<ChatMessage>> fetchChatMessages(int page, int pageSize,
                                                                 std::function<void()> onNetworkLoadStarted);
    void onPage1RemoteRefresh(const ChatRoomPage1Refresh& refresh);
    QCoro::Task<> reloadAfterMessagesCleared(qint64 groupId);

private:
    QPointer<ChatMessageListModule> m_module;
};
