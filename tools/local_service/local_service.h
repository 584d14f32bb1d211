#pragma once

#include "local_service/captcha_table.h"
#include "local_service/home_endpoints.h"
#include "local_service/hub_method_table.h"
#include "local_service/hub_service.h"
#include "local_service/login_session_table.h"
#include "local_service/object_storage.h"
#include "local_service/plain_route.h"
#include "local_service/red_packet_desk.h"
#include "local_service/sealed_endpoint.h"
#include "local_service/service_key.h"
#include "local_service/service_knobs.h"
#include "local_service/service_timer.h"
#include "local_service/session_table.h"
#include "local_service/state_store.h"

#include <QObject>
#include <QPointer>
#include <QStringList>
#include <QTcpSocket>

#include <nlohmann/json.hpp>

#include <functional>
#include <memory>
#include <optional>
#include <utility>
#include <vector>

class QHttpServer;
class QHttpServerRequest;
class QHttpServerResponder;

namespace localsvc {

class CallRegistry;
class EndlessWriter;
class GroupVoiceRegistry;
class CallHistoryBook;
class LiveDesk;
class RtcRelay;
class RoomMessagingServer;
class RtcTokenDesk;
class SquareBoard;

// The loopback stand-in for the remote service, for tests and for running the client locally. One HTTP
// server on 127.0.0.1 serves the REST API below "/chatapi", the hub's key exchange below "/imapi" and the
// hub itself (HubService: negotiation and WebSocket) at HubService::kHubPath.
// Written apart from the client on purpose: a misreading of the wire format cannot hide on both sides.
//
// Every REST endpoint is sealed: the request body arrives in an envelope under a REST session made by the
// key exchange, and the reply goes back sealed under the same session. Endpoints are added with
// addSealedEndpoint and see only opened JSON. The sign-in, user and start-up endpoints (LoginEndpoints,
// PlayerEndpoints, HomeEndpoints) and the chat, label, group and community endpoints (ChatEndpoints,
// ChatLabelEndpoints, GroupEndpoints, CommunityEndpoints) are installed at construction; a test may replace
// any of them.
class LocalService : public QObject {
    Q_OBJECT
public:
    explicit LocalService(StateStore state = {}, QObject* parent = nullptr);
    ~LocalService() override;

    // Listens on 127.0.0.1; port 0 picks a free port. False when the port cannot be had.
    bool listen(quint16 port = 0);
    quint16 port() const { return m_port; }
    QString origin() const;           // "http://127.0.0.1:PORT"
    QString restBaseUrl() const;      // origin + "/chatapi"
    QString hubCryptoBaseUrl() const; // origin + "/imapi"

    // The committed test key unless replaced.
    void setServiceKey(ServiceKey key);
    const ServiceKey& serviceKey() const { return m_key; }

    StateStore& state() { return m_state; }
    SessionTable& sessions() { return m_sessions; }
    LoginSessionTable& logins() { return m_logins; }
    ServiceKnobs& knobs() { return m_knobs; }
    // The timers of the service's time limits (route delays, hub time-outs and pings): real time unless a
    // test sets timers on its own clock. Applies to delays and hub connections started afterwards.
    void setTimerFactory(ServiceTimer::Factory factory) { m_timers = std::move(factory); }
    const ServiceTimer::Factory& timerFactory() const { return m_timers; }
    HubService& hub() { return *m_hub; }
    // The registration captchas handed out and not yet used.
    CaptchaTable& captchas() { return m_captchas; }
    // The latest version and the legal notice the start-up endpoints announce.
    HomeContent& homeContent() { return m_homeContent; }
    // The client methods of the hub and their knobs.
    HubMethodTable& hubMethods() { return *m_hubMethods; }
    // The red packets' and link previews' endpoints and their knobs.
    RedPacketDesk& redPackets() { return *m_redPackets; }

    // A bearer token as any endpoint sees it: a login session's token, else a token of the state store
    // (StateStore::issueToken, outside any session and without expiry).
    TokenCheck checkToken(const QString& token) const;

    // `pattern` is the path below "/chatapi"; a segment written "{name}" matches any one segment and
    // reaches the handler in pathParams. A later registration of the same method and pattern wins.
    void addSealedEndpoint(HttpMethod method, const QString& pattern, SealedHandler handler);
    // Serves every request whose path (from the origin) starts with `prefix` and that no REST, key-exchange
    // or hub route took: plain bytes, no envelope, no token check of the service's own.
    void addPlainRoute(const QString& prefix, PlainHandler handler);

    // Tests: sees every opened request to a sealed endpoint (headers, token and body) before it is served.
    void setSealedRequestObserver(std::function<void(const SealedRequest&)> observer) {
        m_sealedObserver = std::move(observer);
    }

    // Sends up to `bytes` more body bytes of every stalled media reply still connected (a trickle that
    // keeps a transfer alive); gives how many replies got bytes.
    int feedHeldReplies(qint64 bytes);
    // Requests the service holds on purpose: delayed on its timers, or stalled mid-body and still connected.
    // A test moving the service's clock may move it while these are open; the second counts every service
    // of the process.
    int repliesHeld() const;
    static int repliesHeldInProcess();

    // The object storage behind the multipart upload endpoints.
    ObjectStorage& storage() { return *m_storage; }
    // The square's posts, comments and tags, and their knobs.
    SquareBoard& square() { return *m_square; }
    // The media engine's room tokens and their knobs.
    RtcTokenDesk& rtcTokens() { return *m_rtcTokens; }
    CallRegistry& calls() { return *m_calls; }
    GroupVoiceRegistry& groupVoice() { return *m_groupVoice; }
    // The call records the call routing writes, their endpoints and knobs.
    CallHistoryBook& callHistory() { return *m_callHistory; }
    // The live rooms, their economy and knobs, and the outbox of room events.
    LiveDesk& live() { return *m_live; }
    // The media relay at "/rtc" and its knobs.
    RtcRelay& rtcRelay() { return *m_rtcRelay; }
    RoomMessagingServer& roomMessaging() { return *m_roomMessaging; }

    // Off: the public-key reply says "enabled" false, handshakes are refused and REST endpoints take and
    // give plain JSON. Each channel has its own switch, as the client keeps them apart.
    void setEncryptionEnabled(Channel channel, bool enabled);
    bool encryptionEnabled(Channel channel) const;
    // Sealed requests still have to be sealed, but replies go back as plain JSON.
    void setPlainReplies(bool plain) { m_plainReplies = plain; }
    // "expMinutes" of handshake replies (30 by default); a fraction is sent as a fraction.
    void setExpMinutes(Channel channel, double minutes);
    void setPublicKeyForm(PublicKeyForm form) { m_publicKeyForm = form; }
    // Additional data for sealed REST replies: none by default (no "aad"); set, the reply carries "aad"
    // (an empty text for empty bytes) and is sealed with those bytes as additional data.
    void setRestReplyAad(std::optional<QByteArray> aad) { m_restReplyAad = std::move(aad); }

private:
    struct Incoming;
    struct Outgoing;
    struct Endpoint {
        HttpMethod method;
        QStringList segments;
        SealedHandler handler;
    };

    void onRequest(const QHttpServerRequest& request, QHttpServerResponder&& responder);
    void onUpgrade(const Incoming& in, QHttpServerResponder& responder);
    void streamEndlessly(QHttpServerResponder& responder, QPointer<QTcpSocket> socket);
    void writeOutgoing(const std::shared_ptr<QHttpServerResponder>& pending,
                       const QPointer<QTcpSocket>& socket, const Outgoing& out);
    Outgoing serve(const Incoming& in);
    Outgoing publicKey(Channel channel) const;
    Outgoing handshake(Channel channel, const Incoming& in);
    Outgoing sealedEndpoint(const Incoming& in);
    Outgoing rejected(const Incoming& in, int status, const QString& message) const;

    QHttpServer* m_server = nullptr;
    quint16 m_port = 0;
    ServiceKey m_key;
    StateStore m_state;
    SessionTable m_sessions;
    LoginSessionTable m_logins;
    ServiceKnobs m_knobs;
    CaptchaTable m_captchas;
    HomeContent m_homeContent;
    ServiceTimer::Factory m_timers;
    HubService* m_hub = nullptr;
    HubMethodTable* m_hubMethods = nullptr;
    std::unique_ptr<RedPacketDesk> m_redPackets;
    std::vector<Endpoint> m_endpoints;
    std::function<void(const SealedRequest&)> m_sealedObserver;
    std::vector<std::pair<QString, PlainHandler>> m_plainRoutes;
    std::unique_ptr<ObjectStorage> m_storage;
    std::unique_ptr<SquareBoard> m_square;
    std::unique_ptr<RtcTokenDesk> m_rtcTokens;
    RtcRelay* m_rtcRelay = nullptr;
    RoomMessagingServer* m_roomMessaging = nullptr;
    CallRegistry* m_calls = nullptr;
    GroupVoiceRegistry* m_groupVoice = nullptr;
    std::unique_ptr<CallHistoryBook> m_callHistory;
    std::unique_ptr<LiveDesk> m_live;
    // Replies stalled on purpose (PlainReply::holdAfterBytes), kept open until the service goes.
    struct HeldReply {
        std::shared_ptr<QHttpServerResponder> responder;
        QPointer<QTcpSocket> socket;
        QByteArray rest;
    };
    std::vector<HeldReply> m_heldReplies;
    int m_delayedReplies = 0;
    static std::vector<const LocalService*>& liveServices();
    // Made with the first endless answer.
    std::unique_ptr<EndlessWriter> m_endlessWriter;

    bool m_restEnabled = true;
    bool m_hubEnabled = true;
    bool m_plainReplies = false;
    nlohmann::ordered_json m_restExpMinutes = 30;
    nlohmann::ordered_json m_hubExpMinutes = 30;
    PublicKeyForm m_publicKeyForm = PublicKeyForm::Spki;
    std::optional<QByteArray> m_restReplyAad;
};

} // namespace localsvc
