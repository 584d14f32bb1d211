#pragma once

// The other user of the chat store's hub tests, played by the local service tests' raw hub client, and the
// chat list lookup both test files use.

#include "local_service/local_service.h"
#include "models/chat_room.h"
#include "state/chat_store.h"
#include "support/hub_test_client.h"

#include <QNetworkAccessManager>
#include <QTest>

#include <memory>

namespace hubpeer {

// Opens a hub connection of `userId` on `service` (handshake, negotiate, socket); fails the running test
// on any step.
inline void connect(localsvc::LocalService& service, QNetworkAccessManager& nam, qint64 userId,
                    svctest::ClientSession& session, std::unique_ptr<svctest::HubTestClient>& client) {
    using namespace svctest;
    const QString token = service.state().issueToken(userId);
    CHECKED(handshakeOn(nam, service.origin(), QStringLiteral("/imapi"), session));
    const HttpResult negotiated =
        httpCall(nam, "POST", QUrl(service.hub().hubUrl() + QStringLiteral("/negotiate?negotiateVersion=1")),
                 {{"Authorization", "Bearer " + token.toUtf8()}});
    QCOMPARE(negotiated.status, 200);
    client = std::make_unique<HubTestClient>();
    QVERIFY(client->open(
        hubSocketUrl(service.hub().hubUrl(), str(negotiated.json()["connectionToken"]), token, session.id)));
    QVERIFY(client->handshake());
}

// Sends one message sealed as the client seals it; true when the hub completed the call without an error.
inline bool sendMessage(svctest::HubTestClient& client, const svctest::ClientSession& session, bool group,
                        const Json& message) {
    const QString method =
        group ? QStringLiteral("SubscribeSendGroupMessage") : QStringLiteral("SubscribeSendPrivateMessage");
    const Json sealed =
        svctest::sealHubEnvelope(session, Json::array({message}), QStringLiteral("signalr:") + method);
    const std::string id = client.invoke(method + QStringLiteral("Enc"), Json::array({sealed.dump()}));
    const std::optional<Json> done = client.waitCompletion(id);
    return done && !done->contains("error");
}

// The listed room with the store key `key` ("d:9", "g:101"), or none.
inline const ChatRoom* findRoom(const ChatStore& store, const QString& key) {
    for (const ChatRoom& r : store.chatRooms()) {
        if (ChatStore::storeRoomKey(r).text() == key) {
            return &r;
        }
    }
    return nullptr;
}

} // namespace hubpeer
