#pragma once

#include "models/chat_room.h"

#include <QString>

#include <functional>
#include <memory>
#include <optional>

class ChatDetailBootstrap;
class ChatDetailBootstrapBridge;
class ChatDetailSession;
class ChatDetailUserContext;
class ChatGroupMetaModule;
class ChatKeyboardReadIndexModule;
class ChatMessageActionsModule;
class ChatMessageListModule;
class ChatMessageListModuleBridge;
class ChatMessageModerationModule;
class ChatMessageScrollModule;
class ChatReplyModule;
class ChatRoomContextModule;
class ChatSceneReportModule;
class ChatSceneReportModuleBridge;
class ChatScrollController;
class ChatSignalRReadyModule;
class ConversationDialogsPort;
class ConversationMediaPort;
class ConversationRoomPort;
class ConversationScreenPort;
class ConversationServicesPort;

// What the conversation screen hands the composer: its room, its list's scroll position and the ports it
// implements (itself, the services it reads, its dialogs, local media). Each port outlives the composition.
struct ChatDetailComposerDeps {
    QString roomId;
    std::optional<ChatType> chatType;
    ChatScrollController* scrollController = nullptr;
    ConversationScreenPort* screen = nullptr;
    ConversationServicesPort* services = nullptr;
    ConversationDialogsPort* dialogs = nullptr;
    ConversationMediaPort* media = nullptr;
};

// One open conversation's object graph, kept by its screen for the screen's whole life. Destroying it
// disposes the session first when the screen did not.
class ChatDetailComposition {
public:
    ~ChatDetailComposition();
    ChatDetailComposition(const ChatDetailComposition&) = delete;
    ChatDetailComposition& operator=(const ChatDetailComposition&) = delete;

    ChatDetailUserContext& userContext() const { return *m_userContext; }
    ChatRoomContextModule& roomContext() const { return *m_roomContext; }
    ChatGroupMetaModule& groupMeta() const { return *m_groupMeta; }
    ChatDetailSession& session() const { return *m_session; }
    ChatMessageListModule& messageList() const { return *m_messageList; }
    ChatSceneReportModule& sceneReport() const { return *m_sceneReport; }
    ChatMessageActionsModule& actions() const { return *m_actions; }
    ChatReplyModule& reply() const { return *m_reply; }
    ChatKeyboardReadIndexModule& keyboardReadIndex() const { return *m_keyboardReadIndex; }
    ChatMessageModerationModule& moderation() const { return *m_moderation; }
    ChatMessageScrollModule& scrollModule() const { return *m_scrollModule; }

    // The session's last step: the room stops being the store's active room, and the chat list's scene is
    // reported without waiting.
    void onSessionDispose();

private:
    friend class ChatDetailComposer;
    ChatDetailComposition();

    // Filled by the composer; the session calls it from its disposal.
    struct VoidCallbackSlot {
        std::function<void()> callback;
        void call() const {
            if (callback) {
                callback();
            }
        }
    };

    // Bridges, the slot and the room port first: the session reaches through them until it is gone.
    VoidCallbackSlot m_slot;
    std::unique_ptr<ChatMessageListModuleBridge> m_listBridge;
    std::unique_ptr<ChatSceneReportModuleBridge> m_sceneBridge;
    std::unique_ptr<ChatDetailBootstrapBridge> m_bootstrapBridge;
    std::unique_ptr<ConversationRoomPort> m_roomPort;
    std::unique_ptr<ChatSignalRReadyModule> m_ready;
    std::unique_ptr<ChatDetailUserContext> m_userContext;
    std::unique_ptr<ChatRoomContextModule> m_roomContext;
    std::unique_ptr<ChatGroupMetaModule> m_groupMeta;
    std::unique_ptr<ChatDetailSession> m_session;
    std::unique_ptr<ChatMessageScrollModule> m_scrollModule;
    std::unique_ptr<ChatMessageListModule> m_messageList;
    std::unique_ptr<ChatSceneReportModule> m_sceneReport;
    std::unique_ptr<ChatMessageActionsModule> m_actions;
    std::unique_ptr<ChatReplyModule> m_reply;
    std::unique_ptr<ChatKeyboardReadIndexModule> m_keyboardReadIndex;
    std::unique_ptr<ChatMessageModerationModule> m_moderation;
    std::unique_ptr<ChatDetailBootstrap> m_bootstrap;
};

// Builds, wires and starts one conversation's graph in a fixed order.
class ChatDetailComposer {
public:
    static std::unique_ptr<ChatDetailComposition> compose(ChatDetailComposerDeps deps);

private:
    // What one composition's steps share.
    struct Build;
    // The steps, in their fixed order.
    static void composeRoom(Build& b);
    static void composeSession(Build& b);
    static void composeListModules(Build& b);
    static void composeActionModules(Build& b);
    static void composeStart(Build& b);
};
