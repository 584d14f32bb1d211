#pragma once

#include "conversation/session/conversation_ports.h"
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
class RoomTimeline;
struct ChatRoomPage1Refresh;
template <typename T> class PagedController;

// What the open conversation does around its room's timeline: single messages inserted or replaced (sends,
// acknowledgements, hub events) and removed, with the local store kept in step, pages loaded local-first,
// the server's fresh page 1 handed to the timeline to merge, the delivery state of the user's own messages
// taken from every loaded page, and the reload after a group's messages were cleared.
class ChatMessageListModule : public QObject, public ConversationListPort {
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

    ChatMessageListModule(ChatRoomContextModule& context, std::shared_ptr<RoomTimeline> timeline,
                          std::shared_ptr<ChatLocalRepository> repository, Hooks hooks,
                          QObject* parent = nullptr);
    ~ChatMessageListModule() override;

    void upsertMessage(const ChatMessage& message) override;
    // One change of the list for the whole turn; the scroll rules run once, for the newest.
    void upsertMessages(const std::vector<ChatMessage>& messages) override;
    void removeMessageById(const QString& id, bool syncLocal = true) override;
    QCoro::Task<PagedListResponse<ChatMessage>>
    fetchChatMessages(int page, int pageSize, std::function<void()> onNetworkLoadStarted) override;
    // Starts the merge without waiting for it.
    void onPage1RemoteRefresh(const ChatRoomPage1Refresh& refresh) override;
    QCoro::Task<> reloadAfterMessagesCleared(qint64 groupId) override;
    void hydrateAckFromLoadedPage(const PagedListResponse<ChatMessage>& page);

private:
    bool isActive() const { return m_hooks.isActive && m_hooks.isActive(); }
    QCoro::Task<> applyPage1RemoteRefresh(ChatRoomPage1Refresh refresh);
    ChatRoom currentRoom() const;
    // The confirmed target, else the current room's.
    std::pair<ChatType, qint64> activeTarget() const;

    ChatRoomContextModule& m_context;
    std::shared_ptr<RoomTimeline> m_timeline;
    ChatDetailController& m_controller;
    PagedController<ChatMessage>& m_list;
    std::shared_ptr<ChatLocalRepository> m_repository;
    Hooks m_hooks;
};

// The list port the session is made with: it reaches the module, made after the session, once it exists.
class ChatMessageListModuleBridge final : public ConversationListPort {
public:
    void setModule(ChatMessageListModule* module) { m_module = module; }
    ChatMessageListModule* module() const { return m_module; }

    void upsertMessage(const ChatMessage& message) override;
    void upsertMessages(const std::vector<ChatMessage>& messages) override;
    void removeMessageById(const QString& id, bool syncLocal = true) override;
    QCoro::Task<PagedListResponse<ChatMessage>>
    fetchChatMessages(int page, int pageSize, std::function<void()> onNetworkLoadStarted) override;
    void onPage1RemoteRefresh(const ChatRoomPage1Refresh& refresh) override;
    QCoro::Task<> reloadAfterMessagesCleared(qint64 groupId) override;

private:
    QPointer<ChatMessageListModule> m_module;
};
