#pragma once

#include "conversation/modules/message_forward_selection.h"
#include "models/chat_room.h"
#include "models/message_model.h"
#include "platform/picked_file.h"
#include "utils/observable_value.h"

#include <QCoro/QCoroTask>
#include <QPointer>
#include <QWidget>

#include <nlohmann/json_fwd.hpp>

#include <functional>
#include <memory>
#include <optional>

class ChatDetailAppBar;
class ChatDetailBody;
class ChatDetailComposition;
class ChatDetailLoadingScaffold;
class ChatDetailSessionScope;
class ChatMessageMultiSelectController;
class ChatScrollController;
class ChatStore;
class MediaCacheService;
class QStackedLayout;
class SignalRProvider;
class TextEditingController;
class UploadCancelToken;

// The page of one open chat room. It owns what lives exactly as long as the page (the composer's text, the
// list's scroll position, the selection, the link card being prepared, the running upload's token),
// composes the room's object graph once and disposes it with the page, and carries out what the app bar and
// the body ask for: sending, resending, cancelling uploads, profiles, the room's settings, forwarding
// targets and the selection's notices.
class ChatDetailScreen : public QWidget {
    Q_OBJECT
public:
    using Json = nlohmann::ordered_json;

    static constexpr int wideMinWidth = 600;

    // Where the page goes and what it opens; the router and the real pages unless a test gives its own.
    struct Hooks {
        std::function<ChatStore*()> chatStore;
        std::function<MediaCacheService*()> mediaCache;
        std::function<SignalRProvider*()> signalR;
        std::function<void(const QString& location)> push;
        std::function<void(const QString& location)> go;
        std::function<bool()> canPop;
        std::function<void()> pop;
        std::function<QString()> currentLocation;
        // The room's settings pages: their result (a map of changes, or nothing).
        std::function<QCoro::Task<std::optional<Json>>(QWidget* context, ChatRoom room)> openGroupSettings;
        std::function<QCoro::Task<>(QWidget* context, ChatRoom room)> openDirectSettings;
        std::function<QCoro::Task<std::optional<MessageForwardSelection>>(
            QWidget* context, std::optional<qint64> excludeFriendId, std::optional<qint64> excludeGroupId)>
            pickForwardTargets;
        std::function<void(QWidget* context, const QString& text)> feedback;
        // Pushed over the whole window (from a community, say), where no chat list leads back: the back
        // arrow shows at every width.
        bool overWindow = false;

        static Hooks real(ChatStore* store, MediaCacheService* mediaCache, SignalRProvider* signalR);
    };

    ChatDetailScreen(const QString& roomId, std::optional<ChatType> chatType, Hooks hooks,
                     QWidget* parent = nullptr);
    ~ChatDetailScreen() override;

    const QString& roomId() const { return m_roomId; }
    std::optional<ChatType> chatType() const { return m_chatType; }
    ChatDetailComposition& composition() const { return *m_comp; }
    ChatMessageMultiSelectController& multiSelect() const { return *m_multiSelect; }
    const std::shared_ptr<TextEditingController>& inputController() const { return m_inputController; }
    // Null while the loading placeholder shows.
    ChatDetailAppBar* appBar() const { return m_appBar; }
    ChatDetailBody* body() const { return m_body; }
    bool showsLoading() const;
    // Goes to `location` through the screen's own navigation; the pages over it use it after they closed.
    void goTo(const QString& location);
    bool isWide() const;
    // The app bar's back arrow: on narrow windows, and at every width over the whole window.
    bool showsBack() const;
    bool isDisposed() const { return m_disposed; }

    // The system back (Escape, the back key or the mouse's back button): ends the selection when it is on,
    // else leaves. Answers whether the page stays.
    bool handleBack();
    // Disposes the graph in order; the destructor does it when nobody did.
    void dispose();
    // Draws again from the current room, the group's settings and the selection.
    void rebuild();

    // The page's handlers.
    void sendMessage();
    void sendMediaMessage(const PickedFile& file, MessageType type);
    void resendMessage(const QString& messageId, bool isAutoRetry = false);
    void cancelUpload(const QString& messageId);
    void openUserProfile(qint64 userId);
    QCoro::Task<> openRoomSettings(ChatRoom room);
    void onSelectFeedback(const QString& code);

    // Trims; a long UNC or long path loses its prefix and gets backslashes only.
    static QString normalizeWindowsLocalPath(const QString& path);
    static std::optional<QString> resolveAvatarUrl(const std::optional<QString>& value);
    static std::optional<QString>
    resolveIncomingSenderAvatarFromEnvelope(const std::optional<QString>& avatar,
                                            const std::optional<QString>& avatarMedia);

protected:
    void keyPressEvent(QKeyEvent* event) override;
    void mousePressEvent(QMouseEvent* event) override;
    void resizeEvent(QResizeEvent* event) override;

private:
    // The conversation's ports on this page: the page itself, its services, dialogs and local media.
    class ConversationPortsAdapter;

    bool isActive() const { return !m_disposed; }
    bool isCurrentDetailRouteVisible() const;
    ChatRoom currentRoom() const;
    void buildContent();
    void goBack();
    QCoro::Task<> onDetailRouteResumed();
    QCoro::Task<> sendTextMessage();
    QCoro::Task<> retryAsMedia(PickedFile file, MessageType type, QString resendMessageId,
                               QString resendClientMessageId, QString resendMessageText);
    QCoro::Task<std::optional<MessageForwardSelection>> pickForwardTargets();

    QString m_roomId;
    std::optional<ChatType> m_chatType;
    Hooks m_hooks;
    bool m_disposed = false;
    std::unique_ptr<ChatScrollController> m_scrollController;
    std::unique_ptr<ChatMessageMultiSelectController> m_multiSelect;
    std::shared_ptr<TextEditingController> m_inputController;
    ObservableValuePtr<std::optional<LinkCardPayload>> m_pendingLinkCard;
    std::shared_ptr<UploadCancelToken> m_uploadCancelToken;
    // Outlives the graph, which reaches the page through it.
    std::unique_ptr<ConversationPortsAdapter> m_ports;
    std::unique_ptr<ChatDetailComposition> m_comp;

    QStackedLayout* m_stack;
    ChatDetailLoadingScaffold* m_loading = nullptr;
    ChatDetailSessionScope* m_scope = nullptr;
    ChatDetailAppBar* m_appBar = nullptr;
    ChatDetailBody* m_body = nullptr;
    QMetaObject::Connection m_storeListener;
};
