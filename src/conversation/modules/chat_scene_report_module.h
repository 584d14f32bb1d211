#pragma once

#include "utils/api_response.h"

#include <QCoro/QCoroTask>
#include <QObject>
#include <QPointer>
#include <QString>

#include <nlohmann/json.hpp>

#include <functional>

class AppLocalizations;
class ChatRoomContextModule;
class ChatStore;
class SignalRProvider;
enum class SignalRConnectionState;

// Tells the service where the user is looking: the open room's scene (2 direct, 3 group) when the
// conversation opens, comes back from the room's settings or reconnects, and the chat list's scene (1)
// when it closes. Each room is reported once per screen unless forced; a failed report is tried again on
// the next trigger.
class ChatSceneReportModule : public QObject {
    Q_OBJECT
public:
    using Json = nlohmann::ordered_json;

    struct Hooks {
        std::function<ChatStore*()> store;
        std::function<const AppLocalizations&()> l10n;
        std::function<SignalRProvider*()> provider;
        // The ready module's gate.
        std::function<QCoro::Task<bool>(SignalRProvider*, QString label)> ensureConnected;
        // Runs after every completed report (the read index).
        std::function<void()> afterReport;
        // Asked when the provider is unknown at a failure.
        std::function<SignalRConnectionState()> connectionState;
        // Unbound: the REST chat repository's.
        std::function<QCoro::Task<ApiResponse<Json>>(int sceneType, qint64 targetId)> setMessageStatus;
    };

    static constexpr int chatListScene = 1;
    static constexpr int directScene = 2;
    static constexpr int groupScene = 3;

    ChatSceneReportModule(ChatRoomContextModule& context, Hooks hooks, QObject* parent = nullptr);

    QCoro::Task<> reportChatDetailScene(bool force = false);
    // `provider` null: the reader's.
    QCoro::Task<> reportChatListSceneOnLeave(SignalRProvider* provider, qint64 userId);

private:
    QCoro::Task<> runReport();
    bool isHubConnected(SignalRProvider* provider) const;

    ChatRoomContextModule& m_context;
    Hooks m_hooks;
};

// Lets the session's bindings, made before the module, reach it later.
class ChatSceneReportModuleBridge {
public:
    void setModule(ChatSceneReportModule* module) { m_module = module; }
    QCoro::Task<> reportChatDetailScene(bool force = false);

private:
    QPointer<ChatSceneReportModule> m_module;
};
