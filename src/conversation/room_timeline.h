#pragma once

#include "conversation/room_row_change.h"
#include "models/chat_room.h"
#include "models/message_model.h"
#include "utils/paged_controller.h"

#include <QHash>
#include <QObject>
#include <QPointer>
#include <QString>

#include <functional>
#include <memory>
#include <optional>
#include <vector>

class ChatDetailController;
class ChatDetailSignalRDelegate;
class ChatSignalRSubscriptionManager;
class SignalRProvider;

// The one owner of an open room's messages, kept per room by ChatControllerRegistry and shared by every
// screen of the room: the paged list (newest first) and the outbox of the user's unsent and failing
// messages (ChatDetailController: acknowledgement, upload progress and errors, cancel tokens, resend
// material, deadlines). Every change of either reaches the views as one row change (inserted, changed with
// what changed, removed, reset), so a view follows row by row and never rebuilds what did not change.
// Merges of page 1, echoes and acknowledgements go through here, and the room's hub events are read once,
// by one subscription of the room, and handed to the newest screen's delegate.
class RoomTimeline final : public QObject {
    Q_OBJECT
public:
    using Loader = PagedController<ChatMessage>::Loader;

    static constexpr int pageSize = 20;

    // Deleted from the event loop by its last owner, so a listener may drop it while it is notifying.
    static std::shared_ptr<RoomTimeline> create(std::shared_ptr<ChatDetailController> state,
                                                QString roomId = {});
    ~RoomTimeline() override;

    ChatDetailController& state() const { return *m_state; }
    const std::shared_ptr<ChatDetailController>& sharedState() const { return m_state; }
    PagedController<ChatMessage>& messages() { return m_messages; }
    const PagedController<ChatMessage>& messages() const { return m_messages; }
    PagedController<ChatMessage>::Items items() const { return m_messages.items(); }

    // Pages load through the loader of the newest screen that shows the room; a screen that goes takes
    // its loader back and the one before it serves again.
    void setLoader(const void* owner, Loader loader);
    void clearLoader(const void* owner);

    // The room's one hub subscription: made with the first screen that shows the room, handing events to the
    // newest screen's delegate, disposed when the last screen goes.
    using RoomKind = std::function<std::optional<ChatType>()>;
    std::shared_ptr<ChatSignalRSubscriptionManager>
    addEventTarget(const void* owner, ChatDetailSignalRDelegate* delegate, RoomKind roomKind);
    void removeEventTarget(const void* owner);
    // Subscribes once the hub is connected; a subscription already made is kept.
    QCoro::Task<> attachHub(SignalRProvider* provider);

    // Page 1 for a screen that starts showing the room: the first screen loads it into the empty list; a
    // later one refreshes it over the list the others show, which stays shown.
    QCoro::Task<> loadFirstPage();

    // Index of the listed message with that id, else -1.
    int indexOf(const QString& messageId) const;
    // Index of the message with that id, else of the one with that client id, else -1.
    int indexOfMessage(const ChatMessage& message) const;

    // Puts a message in: a new one at the newest end, a known one (same id, or same client id: the
    // optimistic copy taking its server id) in its place. Answers whether it was new.
    bool upsert(const ChatMessage& message);
    // The hub's messages of one turn, in arrival order: known ones in their place, the new ones at the
    // newest end as one insert. Answers how many were new.
    int upsertAll(const std::vector<ChatMessage>& messages);
    // Answers whether a message went.
    bool remove(const QString& messageId);
    // The server's page 1 over what is shown: optimistic messages stay at the newest end, messages newer
    // than the page stay, the rest is the page's. Failed sends keep their error and resend material. Every
    // page 1 the list loads lands the same way.
    void applyPage1(const std::vector<ChatMessage>& page, bool hasMore, int total);
    // A room cleared elsewhere: nothing is listed and no upload entry stays.
    void clearAll();
    // Drops the outbox entries that nothing can finish or resend any more (see ChatDetailController).
    int resetOrphanUploads();

    // What a fresh page 1 shows, newest first: the user's optimistic messages first, in the order shown,
    // then the page merged with the listed messages newer than its newest.
    static std::vector<ChatMessage> mergePage1(const std::vector<ChatMessage>& shown,
                                               const std::vector<ChatMessage>& page);

    // Disposes the outbox and forgets the messages; once only.
    void dispose();
    bool isDisposed() const { return m_disposed; }

Q_SIGNALS:
    void rowsChanged(const RoomRowChange& change);

private:
    RoomTimeline(std::shared_ptr<ChatDetailController> state, QString roomId);
    void retargetEvents();
    // What the hub delivered this turn goes in before a change of the list's own, so both keep their order.
    void takeHubMessages();
    // A known message in its place; false when it is not listed.
    bool replaceListed(const ChatMessage& message);
    // mergePage1, and the optimistic messages whose server copy is on the page become that copy.
    std::vector<ChatMessage> takePage1(const std::vector<ChatMessage>& shown,
                                       const std::vector<ChatMessage>& page);

    QCoro::Task<PagedListResponse<ChatMessage>> load(int page, int size, std::function<void()> onNetwork);
    void onItemsChanged();
    void onMessageStateChanged(const QString& messageId, RowAspects aspects);
    void reindex() const;

    std::shared_ptr<ChatDetailController> m_state;
    PagedController<ChatMessage> m_messages;
    std::vector<std::pair<const void*, Loader>> m_loaders;
    struct EventTarget {
        const void* owner = nullptr;
        QPointer<ChatDetailSignalRDelegate> delegate;
        RoomKind roomKind;
    };
    QString m_roomId;
    std::vector<EventTarget> m_eventTargets;
    std::shared_ptr<ChatSignalRSubscriptionManager> m_hubEvents;
    // The items the views were last told about, and an index of their ids made on demand.
    PagedController<ChatMessage>::Items m_announced;
    quint64 m_announcedRevision = 0;
    mutable QHash<QString, int> m_indexById;
    mutable bool m_indexStale = true;
    bool m_firstPageAsked = false;
    bool m_disposed = false;
};
