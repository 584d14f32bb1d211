/*
 * Runs an HTTP and WebSocket service on the loopback address, with knobs that can delay, drop,
 * replace or cut short its replies. Each request is copied into an `Incoming`, passes the knobs
 * and goes to `serve`, which picks the hub negotiation, the key exchange, the endpoint table or a
 * plain route; the resulting `Outgoing` is written by `writeOutgoing`. Clients fetch the public
 * key, hand over a session key in `handshake`, then send requests that `sealedEndpoint` opens and
 * whose replies it seals with that key. The constructor installs the endpoints, and `listen` must
 * succeed before the base URLs are of use.
 */
#include "local_service/local_service.h"

#include "local_service/call_history_book.h"
#include "local_service/call_registry.h"
#include "local_service/group_voice_registry.h"
#include "local_service/live_desk.h"

#include "local_service/room_messaging_server.h"
#include "local_service/rtc_relay.h"
#include "local_service/rtc_token_desk.h"
#include "local_service/square_board.h"

#include "local_service/chat_endpoints.h"
#include "local_service/chat_label_endpoints.h"
#include "local_service/community_endpoints.h"
#include "local_service/endless_writer.h"
#include "local_service/envelope_cipher.h"
#include "local_service/friend_endpoints.h"
#include "local_service/group_endpoints.h"
#include "local_service/home_endpoints.h"
#include "local_service/login_endpoints.h"
#include "local_service/player_endpoints.h"
#include "local_service/registration_endpoints.h"

#include <QDebug>
#include <QHostAddress>
#include <QHttpServer>
#include <QHttpServerRequest>
#include <QHttpServerResponder>
#include <QHttpServerRouterRule>
#include <QPointer>
#include <QRegularExpressionMatch>
#include <QTcpSocket>
#include <QWebSocket>

#include <cmath>
#include <memory>

namespace localsvc {

namespace {

using Json = nlohmann::ordered_json;

const QString kRestBase = QStringLiteral("/chatapi");
const QString kHubBase = QStringLiteral("/imapi");
const QByteArray kSealedContentType = "application/vnd.qv.enc+json";
const QByteArray kJsonContentType = "application/json; charset=utf-8";

// Sends every request to one handler, so the service routes by its own table and can hold, drop or
// delay any reply. Qt's own rules would answer unmatched paths before the knobs could see them.
class AnyPathRule : public QHttpServerRouterRule {
public:
    // The base class wants a path and a method set, but `matches` below ignores both.
    explicit AnyPathRule(RouterHandler handler)
        : QHttpServerRouterRule(QStringLiteral("/"), QHttpServerRequest::Method::AnyKnown,
                                std::move(handler)) {}

protected:
    bool matches(const QHttpServerRequest&, QRegularExpressionMatch*) const override { return true; }
};

// A method outside these four becomes an empty value, which equals no endpoint's method. A known
// path therefore answers 405, and code past the endpoint lookup can rely on the method being set.
std::optional<HttpMethod> methodOf(QHttpServerRequest::Method method) {
    switch (method) {
    case QHttpServerRequest::Method::Get:
        return HttpMethod::Get;
    case QHttpServerRequest::Method::Post:
        return HttpMethod::Post;
    case QHttpServerRequest::Method::Put:
        return HttpMethod::Put;
    case QHttpServerRequest::Method::Delete:
        return HttpMethod::Delete;
    default:
        return std::nullopt;
    }
}

// Writes compact JSON. The strict handler throws on text that is not valid UTF-8 and does not put
// replacement characters in its place.
QByteArray dumpJson(const Json& value) {
    return QByteArray::fromStdString(value.dump(-1, ' ', false, Json::error_handler_t::strict));
}

// Parses a JSON text; nothing for malformed text or malformed UTF-8.
std::optional<Json> parseJson(const QByteArray& bytes) {
    // The last argument turns parse exceptions off, so malformed input comes back as a discarded
    // value, which is turned into an empty result here.
    Json value = Json::parse(bytes.constBegin(), bytes.constEnd(), nullptr, false);
    if (value.is_discarded()) {
        return std::nullopt;
    }
    return value;
}

// Parameters and letter case are ignored, so "Application/JSON; charset=utf-8" passes. The sealed
// content type does not: sealed requests arrive as plain `application/json`, and only sealed
// replies use the other type.
bool isJsonContentType(const QByteArray& contentType) {
    const QByteArray mediaType = contentType.split(';').first().trimmed().toLower();
    return mediaType == "application/json";
}

// Splits "/a/{id}/b" into its segments; an empty path has none.
QStringList segmentsOf(const QString& path) {
    // Empty parts are skipped, so "/a//b/" and "/a/b" give the same segments and reach the same
    // endpoint.
    return path.split(QLatin1Char('/'), Qt::SkipEmptyParts);
}

// A test's amendment of a successful answer: keys set into a result map, else the result replaced.
void amendSuccess(ServiceReply& reply, Json amendment) {
    // Failures and replies without a body stay as they are, so an amendment cannot turn an error
    // into a success.
    if (!reply.body || !reply.body->is_object() || !reply.body->value("success", false)) {
        return;
    }
    Json& result = (*reply.body)["result"];
    // With two objects the keys are merged: {"a":1,"b":2} amended by {"b":3} gives {"a":1,"b":3}.
    // A null in the amendment is stored as null and does not remove the key. In other cases, a
    // missing result included, the amendment becomes the whole result.
    if (result.is_object() && amendment.is_object()) {
        for (auto& [key, value] : amendment.items()) {
            result[key] = value;
        }
    } else {
        result = std::move(amendment);
    }
}

} // namespace

// A copy of what is needed from the request, because a delayed answer runs after Qt's request
// object is gone.
struct LocalService::Incoming {
    std::optional<HttpMethod> method;
    QString path;
    QUrlQuery query;
    QList<QPair<QByteArray, QByteArray>> headers;
    QByteArray body;

    // Names are compared without case and the first match wins. A missing header and an empty one
    // look the same to the caller.
    QByteArray header(const QByteArray& name) const {
        for (const auto& [key, value] : headers) {
            if (key.compare(name, Qt::CaseInsensitive) == 0) {
                return value;
            }
        }
        return {};
    }
};

struct LocalService::Outgoing {
    int status = 200;
    QList<QPair<QByteArray, QByteArray>> headers;
    QByteArray body;
    // Below zero the whole body is sent at once. Zero or more sends that many bytes and keeps the
    // rest for `feedHeldReplies`.
    qint64 holdAfterBytes = -1;
    // When set, this is announced as `Content-Length` in place of the body's real size.
    std::optional<qint64> declaredLength;

    // A reply without a body gets no `Content-Type`; its `Content-Length` is then 0.
    static Outgoing plain(const ServiceReply& reply) {
        Outgoing out{reply.httpStatus, {}, {}};
        if (reply.body) {
            out.headers.append(qMakePair(QByteArray("Content-Type"), QByteArray(kJsonContentType)));
            out.body = dumpJson(*reply.body);
        }
        return out;
    }
};

LocalService::LocalService(StateStore state, QObject* parent)
    : QObject(parent)
    , m_server(new QHttpServer(this))
    , m_key(ServiceKey::testKey())
    , m_state(std::move(state))
    , m_hub(new HubService(*this, this)) {
    connect(m_server, &QAbstractHttpServer::newWebSocketConnection, this, [this] {
        // One signal may stand for several waiting connections, so the queue is emptied each time.
        while (m_server->hasPendingWebSocketConnections()) {
            std::unique_ptr<QWebSocket> socket = m_server->nextPendingWebSocketConnection();
            // The path decides who takes the socket. Whatever is neither the relay's nor the
            // messaging's goes to the hub, whose check already ran in `onUpgrade`.
            if (socket->requestUrl().path() == QLatin1String(RtcRelay::path)) {
                m_rtcRelay->adopt(std::move(socket));
            } else if (socket->requestUrl().path() == QLatin1String(RoomMessagingServer::path)) {
                m_roomMessaging->adopt(std::move(socket));
            } else {
                m_hub->adopt(std::move(socket));
            }
        }
    });
    m_server->route<AnyPathRule>([this](const QHttpServerRequest& request, QHttpServerResponder&& responder) {
        onRequest(request, std::move(responder));
    });
    // The order of the installs matters where two register the same method and pattern:
    // `addSealedEndpoint` lets the later one replace the earlier.
    LoginEndpoints::install(*this);
    RegistrationEndpoints::install(*this);
    PlayerEndpoints::install(*this);
    HomeEndpoints::install(*this);
    ChatEndpoints::install(*this);
    ChatLabelEndpoints::install(*this);
    GroupEndpoints::install(*this);
    CommunityEndpoints::install(*this);
    FriendEndpoints::install(*this);
    m_hubMethods = new HubMethodTable(*this, this);
    m_hubMethods->install();
    m_redPackets = std::make_unique<RedPacketDesk>(*this);
    m_redPackets->install();
    m_storage = std::make_unique<ObjectStorage>(*this);
    m_storage->install();
    m_square = std::make_unique<SquareBoard>(*this);
    m_square->install();
    m_calls = new CallRegistry(*this, this);
    m_calls->install();
    m_groupVoice = new GroupVoiceRegistry(*this, this);
    m_groupVoice->install();
    m_callHistory = std::make_unique<CallHistoryBook>(*this);
    m_callHistory->install();
    m_rtcTokens = std::make_unique<RtcTokenDesk>(*this);
    m_rtcTokens->install();
    m_live = std::make_unique<LiveDesk>(*this);
    m_live->install();
    m_rtcRelay = new RtcRelay(*this, this);
    m_roomMessaging = new RoomMessagingServer(*this, this);
    // Passes the live desk's room events on to the messaging server, so neither needs to know the
    // other. It is set once both exist.
    m_live->setEventListener([this](const QString& roomNo, const LiveDesk::Event& event) {
        m_roomMessaging->deliverRoomEvent(roomNo, event.type, event.data);
    });
    // Added last and removed in the destructor, so `repliesHeldInProcess` counts over services
    // whose construction finished.
    liveServices().push_back(this);
}

LocalService::~LocalService() {
    std::erase(liveServices(), this);
}

std::vector<const LocalService*>& LocalService::liveServices() {
    static std::vector<const LocalService*> services;
    return services;
}

int LocalService::repliesHeldInProcess() {
    int held = 0;
    for (const LocalService* service : liveServices()) {
        held += service->repliesHeld();
    }
    return held;
}

// Port 0 lets the system choose a free one. The port actually bound is kept for `origin`, and 0 in
// return means listening failed, so the URLs are meaningful only after this returned true.
bool LocalService::listen(quint16 port) {
    m_port = m_server->listen(QHostAddress::LocalHost, port);
    return m_port != 0;
}

QString LocalService::origin() const {
    return QStringLiteral("http://127.0.0.1:%1").arg(m_port);
}

QString LocalService::restBaseUrl() const {
    return origin() + kRestBase;
}

QString LocalService::hubCryptoBaseUrl() const {
    return origin() + kHubBase;
}

TokenCheck LocalService::checkToken(const QString& token) const {
    const TokenCheck check = m_logins.checkAccessToken(token);
    // Only a token the logins do not know is looked up in the state store. Any other verdict
    // stands, so the store cannot overrule it.
    if (check.status != TokenStatus::Unknown) {
        return check;
    }
    if (const std::optional<qint64> userId = m_state.userForToken(token)) {
        return {TokenStatus::Valid, userId};
    }
    return check;
}

// Sessions made earlier keep their own key and kid and go on working; new handshakes must name the
// new kid.
void LocalService::setServiceKey(ServiceKey key) {
    m_key = std::move(key);
}

void LocalService::addSealedEndpoint(HttpMethod method, const QString& pattern, SealedHandler handler) {
    const QStringList segments = segmentsOf(pattern);
    for (Endpoint& endpoint : m_endpoints) {
        // The same method and pattern replaces the handler in place and keeps its position.
        // Patterns are compared as text, so "/a/{id}" and "/a/{name}" count as two, and the one
        // registered first answers.
        if (endpoint.method == method && endpoint.segments == segments) {
            endpoint.handler = std::move(handler);
            return;
        }
    }
    m_endpoints.push_back(Endpoint{method, segments, std::move(handler)});
}

// Routes are tried in the order they were added and the first matching prefix wins, so a longer
// prefix must be added before a shorter one that covers it. Paths under `/chatapi/` do not get
// this far.
void LocalService::addPlainRoute(const QString& prefix, PlainHandler handler) {
    m_plainRoutes.emplace_back(prefix, std::move(handler));
}

// Switching the REST channel off lets plain requests in, but sealed ones with a known session are
// still opened. Switching it on refuses plain requests from then on.
void LocalService::setEncryptionEnabled(Channel channel, bool enabled) {
    (channel == Channel::Rest ? m_restEnabled : m_hubEnabled) = enabled;
}

bool LocalService::encryptionEnabled(Channel channel) const {
    return channel == Channel::Rest ? m_restEnabled : m_hubEnabled;
}

void LocalService::setExpMinutes(Channel channel, double minutes) {
    Json value = minutes;
    // A whole number is stored as an integer so that it is written as 30 and not 30.0; 0.5 stays a
    // fraction.
    if (std::floor(minutes) == minutes) {
        value = qint64(minutes);
    }
    (channel == Channel::Rest ? m_restExpMinutes : m_hubExpMinutes) = value;
}

void LocalService::onRequest(const QHttpServerRequest& request, QHttpServerResponder&& responder) {
    auto in = std::make_shared<Incoming>();
    in->method = methodOf(request.method());
    in->path = request.url().path();
    in->query = request.query();
    in->headers = request.headers();
    in->body = request.body();
    // Counting comes first, so requests that are later dropped, delayed or upgraded are counted
    // too.
    m_knobs.countRequest(in->path, in->body);

    // Qt 6.4 upgrades a connection only when the handler writes nothing for the upgrade request, so the hub
    // branch comes before any reply and decides at once.
    if (in->header("Upgrade").toLower().contains("websocket")) {
        onUpgrade(*in, responder);
        return;
    }

    // The responder can only be moved, while the answer below is copied into timers, so it is
    // shared.
    auto pending = std::make_shared<QHttpServerResponder>(std::move(responder));
    // The pointer turns null when the socket is deleted, which lets a late answer notice that the
    // connection is gone.
    QPointer<QTcpSocket> socket = pending->socket();
    // Taken on arrival and not when the answer is made, so overlapping requests get their holds in
    // the order they came in. The other one-time knobs are taken when the answer runs.
    const std::optional<int> replyHold = m_knobs.takeReplyHold(in->path);
    auto answer = [this, in, pending, socket, replyHold] {
        // The client may have given up while the reply was held.
        if (!socket || socket->state() != QAbstractSocket::ConnectedState) {
            return;
        }
        // This drop happens before `serve`, so no handler has run and nothing has changed. The
        // reply drop further down loses the answer after the work was done.
        if (m_knobs.takeDrop(in->path)) {
            socket->abort();
            return;
        }
        if (m_knobs.takeEndless(in->path)) {
            streamEndlessly(*pending, socket);
            return;
        }
        Outgoing out;
        // A raw reply goes before a forced one, and either goes before `serve`, so no handler
        // runs. The forced reply is not even asked for when a raw one is found.
        if (auto raw = m_knobs.takeRawReply(in->path)) {
            out = Outgoing{raw->status, raw->headers, raw->body, -1, raw->declaredLength};
        } else if (auto forced = m_knobs.takeForcedReply(in->path)) {
            out = Outgoing::plain(ServiceReply::raw(forced->status, forced->body));
        } else {
            out = serve(*in);
            if (m_knobs.takeReplyDrop(in->path)) {
                socket->abort();
                return;
            }
        }
        // By now the handler has run and only its reply waits. The delay at the end of this method
        // is the opposite: it puts off the handler too.
        if (replyHold && *replyHold > 0) {
            ++m_delayedReplies;
            ServiceTimer::singleShot(m_timers, *replyHold, this, [this, pending, socket, out] {
                // The count goes down before the connection is checked, so a client that gave up
                // does not leave it too high.
                --m_delayedReplies;
                if (socket && socket->state() == QAbstractSocket::ConnectedState) {
                    writeOutgoing(pending, socket, out);
                }
            });
            return;
        }
        writeOutgoing(pending, socket, out);
    };

    // With a delay the whole answer runs later, so the handler sees the service's state at that
    // time and not at arrival.
    const int delay = m_knobs.delayFor(in->path);
    if (delay > 0) {
        ++m_delayedReplies;
        ServiceTimer::singleShot(m_timers, delay, this, [this, answer] {
            --m_delayedReplies;
            answer();
        });
    } else {
        answer();
    }
}

void LocalService::writeOutgoing(const std::shared_ptr<QHttpServerResponder>& pending,
                                 const QPointer<QTcpSocket>& socket, const Outgoing& out) {
    pending->writeStatusLine(static_cast<QHttpServerResponder::StatusCode>(out.status));
    for (const auto& [name, value] : out.headers) {
        pending->writeHeader(name, value);
    }
    // The announced length covers the whole body even when only part is sent now, so the client
    // goes on waiting for the rest.
    pending->writeHeader("Content-Length", QByteArray::number(out.declaredLength.value_or(out.body.size())));
    // A body of 10 bytes held after 4 sends 4 and stores 6. The responder is stored along with
    // them, which keeps it alive while the reply is unfinished.
    if (out.holdAfterBytes >= 0) {
        pending->writeBody(out.body.left(out.holdAfterBytes));
        m_heldReplies.push_back(HeldReply{pending, socket, out.body.mid(out.holdAfterBytes)});
        return;
    }
    pending->writeBody(out.body);
}

void LocalService::streamEndlessly(QHttpServerResponder& responder, QPointer<QTcpSocket> socket) {
    responder.writeStatusLine(QHttpServerResponder::StatusCode::Ok);
    responder.writeHeader("Content-Type", kJsonContentType);
    // No length: the body ends when the connection does, which is never from this side.
    responder.writeHeader("Connection", "close");
    // Opens a JSON text whose string is never closed here, so the client cannot finish parsing it.
    responder.writeBody(QByteArrayLiteral("{\"result\":\""));
    if (!socket) {
        return;
    }
    // The head leaves first; the body then comes from a thread of its own, as fast as the client's side of
    // the connection takes it, however busy the event loop the client shares with this service is.
    socket->flush();
    // Waits up to a second for the buffered head. The writer uses the bare descriptor and bypasses
    // the socket's buffer, so bytes still waiting there could end up behind the body.
    if (socket->bytesToWrite() > 0) {
        socket->waitForBytesWritten(1000);
    }
    if (!m_endlessWriter) {
        m_endlessWriter = std::make_unique<EndlessWriter>();
    }
    m_endlessWriter->start(socket->socketDescriptor());
}

// Sends up to `bytes` more of each held reply and returns how many replies got some. With 6 bytes
// left, calls with 4 send 4, then 2, then skip it; 0 means nothing was left to feed.
int LocalService::feedHeldReplies(qint64 bytes) {
    int fed = 0;
    for (HeldReply& held : m_heldReplies) {
        if (!held.socket || held.socket->state() != QAbstractSocket::ConnectedState || held.rest.isEmpty()) {
            continue;
        }
        const QByteArray piece = held.rest.left(bytes);
        held.rest.remove(0, piece.size());
        // Written straight to the socket, because the head and the announced length have already
        // gone out.
        held.socket->write(piece);
        ++fed;
    }
    return fed;
}

int LocalService::repliesHeld() const {
    int held = m_delayedReplies;
    for (const HeldReply& reply : m_heldReplies) {
        // Replies that are finished or whose client left may still be in the list, so only open
        // ones with bytes left are counted.
        const bool open = reply.socket && reply.socket->state() == QAbstractSocket::ConnectedState;
        held += open && !reply.rest.isEmpty() ? 1 : 0;
    }
    return held;
}

void LocalService::onUpgrade(const Incoming& in, QHttpServerResponder& responder) {
    // The media relay and the room messaging check their tokens on the connection itself.
    if (in.path == QLatin1String(RtcRelay::path) || in.path == QLatin1String(RoomMessagingServer::path)) {
        // Returning without writing is what accepts the upgrade; any written reply refuses it.
        return;
    }
    const QByteArray authorization = in.header("Authorization");
    const QString bearer =
        authorization.startsWith("Bearer ") ? QString::fromUtf8(authorization.mid(7).trimmed()) : QString();
    const std::optional<ServiceReply> refusal = m_hub->checkUpgrade(in.path, in.query, bearer);
    if (!refusal) {
        return;
    }
    qDebug().noquote() << "[LocalService]" << refusal->httpStatus << in.path << "upgrade refused";
    const Outgoing out = Outgoing::plain(*refusal);
    responder.writeStatusLine(static_cast<QHttpServerResponder::StatusCode>(out.status));
    for (const auto& [name, value] : out.headers) {
        responder.writeHeader(name, value);
    }
    responder.writeHeader("Content-Length", QByteArray::number(out.body.size()));
    // The refused connection carries on neither as a WebSocket nor with further requests, so the
    // client is told that it ends.
    responder.writeHeader("Connection", "close");
    responder.writeBody(out.body);
}

LocalService::Outgoing LocalService::serve(const Incoming& in) {
    const QString hubPath = QLatin1String(HubService::kHubPath);
    if (in.path == hubPath + QStringLiteral("/negotiate")) {
        if (in.method != HttpMethod::Post) {
            return rejected(in, 405, QStringLiteral("Method not allowed"));
        }
        const QByteArray authorization = in.header("Authorization");
        const QString bearer = authorization.startsWith("Bearer ")
                                   ? QString::fromUtf8(authorization.mid(7).trimmed())
                                   : QString();
        return Outgoing::plain(m_hub->negotiate(in.query, bearer));
    }
    // The method is part of the match, so a wrong one is not answered here. Under `/chatapi` it
    // falls through to the endpoint table, under `/imapi` to the plain routes.
    const auto isCryptoRoute = [&in](const QString& base, const char* name, HttpMethod method) {
        return in.path == base + QStringLiteral("/crypto/") + QLatin1String(name) && in.method == method;
    };
    // The key exchange must be tried before the endpoint table below: that one demands sealed
    // requests, which a client cannot make until it has a session.
    if (isCryptoRoute(kRestBase, "public-key", HttpMethod::Get)) {
        return publicKey(Channel::Rest);
    }
    if (isCryptoRoute(kRestBase, "handshake", HttpMethod::Post)) {
        return handshake(Channel::Rest, in);
    }
    if (isCryptoRoute(kHubBase, "public-key", HttpMethod::Get)) {
        return publicKey(Channel::Hub);
    }
    if (isCryptoRoute(kHubBase, "handshake", HttpMethod::Post)) {
        return handshake(Channel::Hub, in);
    }
    if (in.path.startsWith(kRestBase + QLatin1Char('/'))) {
        return sealedEndpoint(in);
    }
    for (const auto& [prefix, handler] : m_plainRoutes) {
        if (in.path.startsWith(prefix)) {
            const PlainReply reply = handler(PlainRequest{in.method, in.path, in.query, in.headers, in.body});
            return Outgoing{reply.status, reply.headers, reply.body, reply.holdAfterBytes};
        }
    }
    return rejected(in, 404, QStringLiteral("Not found"));
}

LocalService::Outgoing LocalService::publicKey(Channel channel) const {
    Json result;
    // A channel with encryption off still answers successfully, only without a key, so a client
    // can tell it from an error.
    if (!encryptionEnabled(channel)) {
        result["enabled"] = false;
        return Outgoing::plain(ServiceReply::ok(result));
    }
    result["enabled"] = true;
    result["kid"] = m_key.kid().toStdString();
    result["key"] = m_key.publicKeyPem(m_publicKeyForm).toStdString();
    return Outgoing::plain(ServiceReply::ok(result));
}

LocalService::Outgoing LocalService::handshake(Channel channel, const Incoming& in) {
    if (!isJsonContentType(in.header("Content-Type"))) {
        return rejected(in, 415, QStringLiteral("Content-Type must be application/json"));
    }
    const std::optional<Json> request = parseJson(in.body);
    if (!request || !request->is_object() || !request->contains("Kid") || !(*request)["Kid"].is_string() ||
        !request->contains("EncSessionKey") || !(*request)["EncSessionKey"].is_string()) {
        return rejected(in, 400, QStringLiteral("Handshake needs \"Kid\" and \"EncSessionKey\" texts"));
    }
    // Refusals a client can meet in normal use come back as 200 with a message, which the client shows.
    if (!encryptionEnabled(channel)) {
        return Outgoing::plain(ServiceReply::failure(400, QStringLiteral("Encryption is switched off")));
    }
    if (QString::fromStdString((*request)["Kid"].get<std::string>()) != m_key.kid()) {
        return Outgoing::plain(ServiceReply::failure(400, QStringLiteral("Unknown kid")));
    }
    const QByteArray wrappedText = QByteArray::fromStdString((*request)["EncSessionKey"].get<std::string>());
    // Strict decoding fails on any character outside Base64, where the default would skip it. A
    // failed decoding and a failed unwrap end in the same message.
    const auto wrapped = QByteArray::fromBase64Encoding(wrappedText, QByteArray::AbortOnBase64DecodingErrors);
    const std::optional<QByteArray> key = wrapped ? m_key.unwrap(*wrapped) : std::nullopt;
    if (!key) {
        return Outgoing::plain(ServiceReply::failure(400, QStringLiteral("Session key cannot be unwrapped")));
    }
    // The unwrapped key has whatever length the client gave it, so it is checked before a session
    // is made with it.
    if (key->size() != EnvelopeCipher::kKeySize) {
        return Outgoing::plain(ServiceReply::failure(400, QStringLiteral("Session key must be 32 bytes")));
    }
    // The session remembers its channel and kid; `sealedEndpoint` compares both, so a session made
    // for the hub does not work for REST.
    const CryptoSession session = m_sessions.create(channel, *key, m_key.kid());
    Json result;
    result["sessionId"] = session.id.toStdString();
    result["expMinutes"] = channel == Channel::Rest ? m_restExpMinutes : m_hubExpMinutes;
    return Outgoing::plain(ServiceReply::ok(result));
}

// Finds the endpoint, reads the token, opens the body, runs the handler and seals the reply. Each
// stage can end the request with a plain, unsealed refusal.
LocalService::Outgoing LocalService::sealedEndpoint(const Incoming& in) {
    const QStringList segments = segmentsOf(in.path.mid(kRestBase.size()));
    const Endpoint* endpoint = nullptr;
    bool pathKnown = false;
    QMap<QString, QString> params;
    for (const Endpoint& candidate : m_endpoints) {
        if (candidate.segments.size() != segments.size()) {
            continue;
        }
        // Fresh for every candidate, so values captured by a pattern that fails at a later segment
        // are not carried over.
        QMap<QString, QString> captured;
        bool same = true;
        for (qsizetype i = 0; i < segments.size() && same; ++i) {
            const QString& part = candidate.segments[i];
            // The pattern "/rooms/{id}" against "/rooms/7" captures `id` as "7". Any segment fits
            // a placeholder, so a literal pattern must be registered before a placeholder of the
            // same shape to be reached.
            if (part.startsWith(QLatin1Char('{')) && part.endsWith(QLatin1Char('}'))) {
                captured.insert(part.mid(1, part.size() - 2), segments[i]);
            } else {
                same = part == segments[i];
            }
        }
        if (!same) {
            continue;
        }
        // The search goes on after a match with the wrong method, as the same path may be
        // registered for another. Only when none fits does this turn the 404 into a 405.
        pathKnown = true;
        if (in.method == candidate.method) {
            endpoint = &candidate;
            params = captured;
            break;
        }
    }
    if (!endpoint) {
        return pathKnown ? rejected(in, 405, QStringLiteral("Method not allowed"))
                         : rejected(in, 404, QStringLiteral("Not found"));
    }

    SealedRequest request;
    request.method = *in.method;
    request.path = in.path.mid(kRestBase.size());
    request.query = in.query;
    request.pathParams = params;
    request.headers = in.headers;
    const QByteArray authorization = in.header("Authorization");
    // No token, or one that fails its check, is not refused here. The status is passed on and the
    // handler decides whether it needs a user.
    if (authorization.startsWith("Bearer ")) {
        request.bearerToken = QString::fromUtf8(authorization.mid(7).trimmed());
        const TokenCheck check = checkToken(request.bearerToken);
        request.tokenStatus = check.status;
        request.actingUserId = check.userId;
    }

    // A GET carries no body; whatever came with one is ignored, as the client never sends it.
    const bool hasBody = request.method != HttpMethod::Get && !in.body.isEmpty();
    if (hasBody && !isJsonContentType(in.header("Content-Type"))) {
        return rejected(in, 415, QStringLiteral("Content-Type must be application/json"));
    }

    std::optional<CryptoSession> session;
    request.sealed = in.header("X-Enc") == "1";
    if (request.sealed) {
        request.sessionId = QString::fromUtf8(in.header("X-Enc-SessionId"));
        session = m_sessions.find(request.sessionId);
        // The session must be known and belong to the REST channel; the client sees the same
        // message for both cases.
        if (!session || session->channel != Channel::Rest) {
            return rejected(in, 400, QStringLiteral("Unknown session"));
        }
        if (QString::fromUtf8(in.header("X-Enc-Kid")) != session->kid) {
            return rejected(in, 400, QStringLiteral("X-Enc-Kid does not match the session"));
        }
        if (hasBody) {
            const std::optional<Json> json = parseJson(in.body);
            // Starts with the reason for a body that is not JSON, since the envelope parser, which
            // may set another, does not run then.
            QString why = QStringLiteral("Body is not JSON");
            const std::optional<Envelope> envelope = json ? EnvelopeCipher::parse(*json, &why) : std::nullopt;
            if (!envelope) {
                return rejected(in, 400, why);
            }
            // The headers chose the key, so the envelope must name the same session and kid before
            // it is opened.
            if (envelope->sessionId != session->id || envelope->kid != session->kid) {
                return rejected(in, 400, QStringLiteral("Envelope names another session"));
            }
            if (envelope->aad) {
                return rejected(in, 400, QStringLiteral("REST request envelopes carry no \"aad\""));
            }
            const std::optional<QByteArray> plaintext = EnvelopeCipher::open(session->key, *envelope, {});
            if (!plaintext) {
                return rejected(in, 400, QStringLiteral("Envelope does not open"));
            }
            const std::optional<Json> body = parseJson(*plaintext);
            if (!body) {
                return rejected(in, 400, QStringLiteral("Sealed body is not JSON"));
            }
            request.body = *body;
        }
    } else {
        // With encryption on, a plain request is refused even if it has no body, GET included.
        if (m_restEnabled) {
            return rejected(in, 400, QStringLiteral("Encrypted request required"));
        }
        if (hasBody) {
            const std::optional<Json> body = parseJson(in.body);
            if (!body) {
                return rejected(in, 400, QStringLiteral("Body is not JSON"));
            }
            request.body = *body;
        }
    }

    // The observer gets the request after its body was opened. Requests refused above do not reach
    // it, but those the busy and refusal knobs answer below do.
    if (m_sealedObserver) {
        m_sealedObserver(request);
    }
    ServiceReply reply;
    try {
        // Busy is asked before the refusal, and either one keeps the handler from running. An
        // amendment is taken only after the handler returned, so it remains for a later request
        // otherwise.
        if (m_knobs.takeBusy(in.path)) {
            reply = ServiceReply::busy();
        } else if (const std::optional<QString> refusal = m_knobs.takeRefusal(in.path)) {
            reply = ServiceReply::failure(400, *refusal);
        } else {
            reply = endpoint->handler(request);
            if (std::optional<Json> amendment = m_knobs.takeResultAmendment(in.path)) {
                amendSuccess(reply, std::move(*amendment));
            }
        }
    } catch (const std::exception& e) {
        // The exception's text goes to the log only. The client gets a general message, unsealed
        // even when its request was sealed.
        qDebug().noquote() << "[LocalService] handler of" << in.path << "failed:" << e.what();
        return Outgoing::plain(ServiceReply::failure(500, QStringLiteral("Internal error"), 500));
    }
    // Taken before the next check, so it is used up even when the reply then goes out plain.
    std::optional<QByteArray> plaintext = m_knobs.takeRawPlaintext(in.path);
    // A reply is sealed only if the request came with a session, plain replies are not switched
    // on, and there is something to seal.
    if (!session || m_plainReplies || (!reply.body && !plaintext)) {
        return Outgoing::plain(reply);
    }
    if (!plaintext) {
        plaintext = dumpJson(*reply.body);
    }
    const Json envelope = EnvelopeCipher::seal(session->key, session->id, session->kid, *plaintext, m_restReplyAad);
    // Only the body is sealed; the HTTP status of the handler's reply stays readable outside the
    // envelope.
    Outgoing out{reply.httpStatus, {}, dumpJson(envelope)};
    out.headers.append(qMakePair(QByteArray("Content-Type"), QByteArray(kSealedContentType)));
    out.headers.append(qMakePair(QByteArray("X-Enc"), QByteArray("1")));
    out.headers.append(qMakePair(QByteArray("X-Enc-Kid"), QByteArray(session->kid.toUtf8())));
    out.headers.append(qMakePair(QByteArray("X-Enc-SessionId"), QByteArray(session->id.toUtf8())));
    return out;
}

LocalService::Outgoing LocalService::rejected(const Incoming& in, int status, const QString& message) const {
    // Says why in the test log; never the body, which may hold secrets.
    qDebug().noquote() << "[LocalService]" << status << in.path << message;
    // The status goes into both the body and the HTTP status line, unlike the handshake's
    // refusals, which travel as 200.
    return Outgoing::plain(ServiceReply::failure(status, message, status));
}

} // namespace localsvc
