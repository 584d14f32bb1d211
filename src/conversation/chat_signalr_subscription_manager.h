#pragma once

#include "models/chat_room.h"
#include "models/incoming_message.h"
#include "signal/signalr_provider.h"

#include <QCoro/QCoroTask>
#include <QMetaObject>
#include <QObject>
#include <QPointer>
#include <QString>

#include <nlohmann/json.hpp>

#include <functional>
#include <optional>
#include <vector>

class ChatDetailSignalRDelegate;

// The open room's hub events: fourteen subscriptions made once the hub is connected, each payload read
// tolerantly, everything that does not concern the room dropped, the rest handed to the room's delegate;
// every passage into the connected state after attaching is reported as a reconnect. The room's messages of
// one event loop turn reach the delegate together at its end, so the list changes once per turn; any other
// event of the room hands them on first, so everything keeps the order it came in.
class ChatSignalRSubscriptionManager : public QObject {
    Q_OBJECT
public:
    using Json = nlohmann::ordered_json;

    // `roomKind` reads the open room's kind at each event (none while unknown): private-message events
    // only reach a direct room and group events only a group room, so user 12 and group 12 never mix.
    ChatSignalRSubscriptionManager(ChatDetailSignalRDelegate* delegate, QString roomId,
                                   std::function<std::optional<ChatType>()> roomKind,
                                   QObject* parent = nullptr);
    ~ChatSignalRSubscriptionManager() override;

    QCoro::Task<> attach(SignalRProvider* provider);
    void dispose();
    bool isDisposed() const { return m_disposed; }
    // Events go to this delegate from now on, the room read with `roomKind`.
    void setDelegate(ChatDetailSignalRDelegate* delegate, std::function<std::optional<ChatType>()> roomKind);

    bool isRegistered() const { return m_registered; }

    // Hands the room's messages that wait for the end of the turn to the delegate now.
    void flushPending();

    // The room rules, on ids (and the room's kind when known).
    bool matchesDirect(qint64 senderId, qint64 toId) const;
    bool matchesGroup(qint64 groupId) const;
    bool matchesByFlag(bool isGroup, qint64 senderId, qint64 toId) const;
    bool matchesAck(bool isGroup, std::optional<qint64> readerId, qint64 toId) const;

private:
    void registerEventHandlers();
    void onState(SignalRConnectionState state);
    void handle(const QString& event, const std::optional<Json>& argument);
    bool kindAllows(bool isGroup) const;
    qint64 roomIdInt() const;

    QPointer<ChatDetailSignalRDelegate> m_delegate;
    QString m_roomId;
    std::function<std::optional<ChatType>()> m_roomKind;
    QPointer<SignalRProvider> m_provider;
    bool m_registered = false;
    bool m_disposed = false;
    bool m_wasConnected = false;
    QMetaObject::Connection m_stateListener;
    std::vector<IncomingMessage> m_pending;
    bool m_flushPosted = false;
    SignalREventSubscriptionGroup m_subscriptions;
};
