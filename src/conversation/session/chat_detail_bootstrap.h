#pragma once

#include <QCoro/QCoroTask>
#include <QObject>
#include <QPointer>

#include <functional>

class AppLocalizations;
class ChatDetailSession;
class ChatDetailUserContext;
class ChatGroupMetaModule;
class ChatRoomContextModule;
class ChatSceneReportModule;
class ChatStore;
class MediaCacheService;

// The ordered start of an open conversation after its first frame: the chat store and media cache ready,
// the signed-in user known, the room's hub events attached, the room resolved (a direct room refreshed, a
// temporary peer's profile fetched), a room cleared elsewhere wiped locally, the group's cached settings
// shown, and only then the first page. It re-checks after every wait that the screen is still there; a
// failing step is logged and the start goes on, so the stored page still shows while the service is away.
class ChatDetailBootstrap final : public QObject {
    Q_OBJECT
public:
    struct Deps {
        std::function<bool()> isMounted;
        std::function<ChatStore*()> chatStore;
        std::function<const AppLocalizations&()> localizations;
        ChatDetailUserContext* userContext = nullptr;
        ChatRoomContextModule* roomContext = nullptr;
        ChatGroupMetaModule* groupMeta = nullptr;
        ChatDetailSession* session = nullptr;
        ChatSceneReportModule* sceneReport = nullptr;
        std::function<MediaCacheService*()> mediaCacheService;
        std::function<void()> onUserContextChanged;
    };

    explicit ChatDetailBootstrap(Deps deps, QObject* parent = nullptr);

    QCoro::Task<> runAfterFirstFrame();
    void onStoredPlayerInfoChanged();

private:
    bool isMounted() const { return m_deps.isMounted && m_deps.isMounted(); }
    QCoro::Task<> loadAndApplyUserInfo();
    void startFirstPage();

    Deps m_deps;
};

// Lets the session's bindings, made before the bootstrap, reach it later.
class ChatDetailBootstrapBridge {
public:
    void setBootstrap(ChatDetailBootstrap* bootstrap) { m_bootstrap = bootstrap; }
    QCoro::Task<> runAfterFirstFrame();
    void onStoredPlayerInfoChanged();

private:
    ChatDetailBootstrap& bootstrap() const;

    QPointer<ChatDetailBootstrap> m_bootstrap;
};
