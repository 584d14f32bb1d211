/*
 * Carries hub connections from negotiation to their end. negotiate() leaves a pending entry,
 * checkUpgrade() marks it once id and token fit, and adopt() turns it into a HubPeer, so the three
 * have to run in that order. After that the peer's callbacks drive the work: onInvocation() opens
 * sealed arguments, finds the handler and answers with a completion. pushEvent() goes the other
 * way and, with encryption on, seals each event with the session bound to the receiving
 * connection. The knobs for refusals, held events and held answers cut into these same paths.
 */
#include "local_service/hub_service.h"

#include "local_service/envelope_cipher.h"
#include "local_service/local_service.h"

#include <QDebug>
#include <QPointer>
#include <QWebSocket>

namespace localsvc {

namespace {

using Json = nlohmann::ordered_json;

constexpr const char* kEncSuffix = "Enc";
const QString kBindAad = QStringLiteral("signalr:bind");

// Parses without exceptions. A JSON null is a value here; only text that is not JSON gives
// nullopt.
std::optional<Json> parseJson(const std::string& text) {
    Json value = Json::parse(text, nullptr, false);
    if (value.is_discarded()) {
        return std::nullopt;
    }
    return value;
}

} // namespace

HubService::HubService(LocalService& service, QObject* parent)
    : QObject(parent)
    , m_service(service) {}

HubService::~HubService() = default;

QString HubService::hubUrl() const {
    return m_service.origin() + QLatin1String(kHubPath);
}

QString HubService::dispatchUrl() const {
    return m_dispatchUrl ? *m_dispatchUrl : hubUrl();
}

void HubService::addMethod(const QString& name, HubMethod method) {
    // Hub method names match without regard to case, as hub clients expect.
    m_methods.insert(name.toLower(), std::move(method));
    // Keeps the registered spelling, which onInvocation() puts into HubCall::method whatever case
    // the client used.
    m_methodNames.insert(name.toLower(), name);
}

void HubService::refuseNegotiations(int times, int status) {
    m_refuseNegotiate = Refusal{times, status};
}

void HubService::refuseUpgrades(int times, int status) {
    m_refuseUpgrade = Refusal{times, status};
}

void HubService::holdEvents(qint64 userId, const QStringList& names) {
    m_heldNames.insert(userId, names);
}

int HubService::releaseHeldEvents(qint64 userId) {
    // Removed before the replay, otherwise pushEvent() would put each event straight back into
    // m_held. The result counts deliveries, not events: two events to a user with two open
    // connections give 4.
    m_heldNames.remove(userId);
    const QList<HeldEvent> waiting = m_held.take(userId);
    int delivered = 0;
    for (const HeldEvent& event : waiting) {
        delivered += pushEvent(userId, event.name, event.arguments);
    }
    return delivered;
}

int HubService::heldEventCount(qint64 userId) const {
    return int(m_held.value(userId).size());
}

void HubService::holdAnswers(const QString& method) {
    // The lookup creates an empty entry, and its mere presence makes onInvocation() hold answers.
    // Calling this again keeps the answers already waiting.
    m_heldAnswers[method.toLower()];
}

int HubService::releaseHeldAnswers(const QString& method) {
    // Taking the entry out also ends the hold, so later answers go out directly.
    const QList<HeldAnswer> waiting = m_heldAnswers.take(method.toLower());
    int sent = 0;
    for (const HeldAnswer& held : waiting) {
        if (held.peer) {
            held.peer->sendCompletion(held.invocationId, held.result, held.error);
            ++sent;
        }
        // Emitted even when the peer is gone, since the handling was only postponed; such an
        // answer is not counted as sent.
        Q_EMIT invocationHandled(method);
    }
    return sent;
}

int HubService::heldAnswerCount(const QString& method) const {
    return int(m_heldAnswers.value(method.toLower()).size());
}

void HubService::clearKnobs() {
    m_heldNames.clear();
    // Held events and answers are dropped here, not delivered.
    m_held.clear();
    m_heldAnswers.clear();
    m_refuseNegotiate = {};
    m_refuseUpgrade = {};
    // Affects connections adopted from now on; each open peer keeps the timing it was created
    // with.
    m_timing = {};
    m_dispatchUrl.reset();
}

void HubService::resetCounters() {
    m_counters = {};
    m_invocationsByMethod.clear();
}

int HubService::sendRawText(std::optional<qint64> userId, const QByteArray& text) {
    const QList<HubPeer*> peers = peersOf(userId);
    for (HubPeer* peer : peers) {
        peer->sendRawText(text);
    }
    return int(peers.size());
}

QStringList HubService::openConnections(std::optional<qint64> userId) const {
    QStringList ids;
    for (HubPeer* peer : peersOf(userId)) {
        ids.append(peer->connectionId());
    }
    return ids;
}

std::optional<QString> HubService::boundSession(const QString& connectionId) const {
    HubPeer* peer = m_peers.value(connectionId);
    return peer ? peer->boundSessionId() : std::nullopt;
}

QList<HubPeer*> HubService::peersOf(std::optional<qint64> userId) const {
    QList<HubPeer*> peers;
    for (HubPeer* peer : m_peers) {
        // Connections still in their handshake are left out, so they get no events and are not
        // reached by dropConnections() or closeConnections().
        if (peer->isOpen() && (!userId || peer->userId() == *userId)) {
            peers.append(peer);
        }
    }
    return peers;
}

int HubService::dropConnections(std::optional<qint64> userId) {
    // Works on a copy of the list, because abort() leads to onClosed(), which removes the peer
    // from m_peers. The peer itself is deleted later, not during the loop.
    const QList<HubPeer*> peers = peersOf(userId);
    for (HubPeer* peer : peers) {
        peer->abort();
    }
    return int(peers.size());
}

int HubService::closeConnections(std::optional<qint64> userId, const QString& error, bool allowReconnect) {
    const QList<HubPeer*> peers = peersOf(userId);
    for (HubPeer* peer : peers) {
        peer->close(error, allowReconnect);
    }
    return int(peers.size());
}

std::optional<qint64> HubService::userOf(const QString& token) const {
    if (token.isEmpty()) {
        return std::nullopt;
    }
    const TokenCheck check = m_service.checkToken(token);
    return check.status == TokenStatus::Valid ? check.userId : std::nullopt;
}

// A positive count is used up, a negative one never changes, and zero refuses nothing: with 2 the
// next two requests are refused and the third passes, with -1 all are until the setting is
// replaced. `status` is written only when the answer is true.
bool HubService::takeRefusal(Refusal& refusal, int* status) {
    if (refusal.remaining == 0) {
        return false;
    }
    if (refusal.remaining > 0) {
        --refusal.remaining;
    }
    *status = refusal.status;
    return true;
}

ServiceReply HubService::negotiate(const QUrlQuery& query, const QString& bearerToken) {
    int status = 0;
    // Comes before the token check, so a request with a bad token uses up a refusal too.
    if (takeRefusal(m_refuseNegotiate, &status)) {
        return ServiceReply::raw(status, Json{{"error", "Negotiation refused"}});
    }
    const std::optional<qint64> userId = userOf(bearerToken);
    if (!userId) {
        return ServiceReply::raw(401);
    }
    // A missing or non-numeric version converts to 0 and gets the unversioned answer.
    const bool versioned = query.queryItemValue(QStringLiteral("negotiateVersion")).toInt() >= 1;
    Pending pending;
    pending.connectionId = EnvelopeCipher::randomText(16);
    pending.userId = *userId;
    // Version 0 has no separate token: the public id is what the WebSocket address carries.
    const QString token = versioned ? EnvelopeCipher::randomText(16) : pending.connectionId;
    // Keyed by what the WebSocket address must carry as "id". For a versioned client that is the
    // token, so its public connection id does not find the entry.
    m_pending.insert(token, pending);
    ++m_counters.negotiations;

    Json answer;
    if (versioned) {
        answer["negotiateVersion"] = 1;
    }
    answer["connectionId"] = pending.connectionId.toStdString();
    if (versioned) {
        answer["connectionToken"] = token.toStdString();
    }
    answer["availableTransports"] =
        Json::array({Json{{"transport", "WebSockets"}, {"transferFormats", Json::array({"Text"})}}});
    return ServiceReply::raw(200, answer);
}

std::optional<ServiceReply> HubService::checkUpgrade(const QString& path, const QUrlQuery& query,
                                                     const QString& bearerToken) {
    if (path != QLatin1String(kHubPath)) {
        return ServiceReply::raw(404);
    }
    int status = 0;
    // The path is checked first, so a request to another address does not use up a refusal.
    if (takeRefusal(m_refuseUpgrade, &status)) {
        return ServiceReply::raw(status);
    }
    const QString id = query.queryItemValue(QStringLiteral("id"), QUrl::FullyDecoded);
    auto pending = m_pending.find(id);
    // An entry admits one upgrade: a second request with the same id is answered 404, even before
    // adopt() has removed the entry.
    if (id.isEmpty() || pending == m_pending.end() || pending->upgradeAccepted) {
        return ServiceReply::raw(404, Json{{"error", "No connection with that id"}});
    }
    // A WebSocket request cannot always carry headers, so the token may come in the address instead.
    QString token = query.queryItemValue(QStringLiteral("access_token"), QUrl::FullyDecoded);
    if (token.isEmpty()) {
        token = bearerToken;
    }
    const std::optional<qint64> userId = userOf(token);
    // The upgrade has to come from the user who negotiated. A refusal here leaves the entry
    // unmarked, so the client can try again with a proper token.
    if (!userId || *userId != pending->userId) {
        return ServiceReply::raw(401);
    }
    pending->upgradeAccepted = true;
    // Stored unchecked; onHandshakeDone() finds out whether the service knows the session.
    if (query.hasQueryItem(QStringLiteral("encSessionId"))) {
        pending->encSessionId = query.queryItemValue(QStringLiteral("encSessionId"), QUrl::FullyDecoded);
    }
    return std::nullopt;
}

void HubService::adopt(std::unique_ptr<QWebSocket> socket) {
    const QUrlQuery query(socket->requestUrl());
    const QString id = query.queryItemValue(QStringLiteral("id"), QUrl::FullyDecoded);
    auto it = m_pending.find(id);
    if (it == m_pending.end() || !it->upgradeAccepted) {
        // Only upgrades that checkUpgrade let through reach here.
        socket->abort();
        return;
    }
    // Copied, because erasing the entry invalidates the iterator.
    const Pending pending = *it;
    m_pending.erase(it);

    HubPeer::Callbacks callbacks;
    callbacks.handshakeDone = [this](HubPeer* peer) { onHandshakeDone(peer); };
    callbacks.invocation = [this](HubPeer* peer, const Json& message) { onInvocation(peer, message); };
    callbacks.closed = [this](HubPeer* peer) { onClosed(peer); };
    auto* peer = new HubPeer(std::move(socket), pending.connectionId, pending.userId, m_timing,
                             std::move(callbacks), m_service.timerFactory(), this);
    // Has to be in place before the handshake completes, since onHandshakeDone() reads it.
    if (pending.encSessionId) {
        peer->bindSession(*pending.encSessionId);
    }
    m_peers.insert(pending.connectionId, peer);
}

void HubService::onHandshakeDone(HubPeer* peer) {
    ++m_counters.connections;
    // A slot connected to the signal may delete the peer, so it is checked again before further
    // use.
    QPointer<HubPeer> guard(peer);
    Q_EMIT connectionOpened(peer->connectionId(), peer->userId());
    if (!guard) {
        return;
    }
    // A connection that names a session the service does not know is told at once, so it binds a new one.
    const std::optional<QString>& bound = peer->boundSessionId();
    if (bound && m_service.encryptionEnabled(Channel::Hub)) {
        const std::optional<CryptoSession> session = m_service.sessions().find(*bound);
        if (!session || session->channel != Channel::Hub) {
            peer->sendInvocation(QLatin1String(kSessionExpiredEvent), Json::array());
        }
    }
}

void HubService::onClosed(HubPeer* peer) {
    // Removed before the signal, so slots that ask for open connections no longer see this one.
    m_peers.remove(peer->connectionId());
    Q_EMIT connectionClosed(peer->connectionId(), peer->userId());
    // This runs inside the peer's own finish(), whose callers still use the object; deleting it at
    // once would pull it from under them.
    peer->deleteLater();
}

// Gives either the opened value or an error text. sessionUnknown is set only when the hub session
// is missing, so the caller can tell the client to bind anew; the other errors would not be cured
// by that.
HubService::Opened HubService::openArgument(const Json& arguments, const QString& aad) const {
    Opened out;
    if (!arguments.is_array() || arguments.size() != 1) {
        out.error = QStringLiteral("A sealed invocation takes exactly one argument");
        return out;
    }
    Json envelopeJson = arguments[0];
    // The envelope may come as an object or as a string holding its JSON. Text that does not parse
    // becomes null and fails the object test below.
    if (envelopeJson.is_string()) {
        const std::optional<Json> parsed = parseJson(envelopeJson.get<std::string>());
        envelopeJson = parsed ? *parsed : Json();
    }
    QString why = QStringLiteral("The argument is not an envelope");
    const std::optional<Envelope> envelope =
        envelopeJson.is_object() ? EnvelopeCipher::parse(envelopeJson, &why) : std::nullopt;
    if (!envelope) {
        out.error = why;
        return out;
    }
    if (!envelope->aad) {
        out.error = QStringLiteral("AAD missing");
        return out;
    }
    // Ties an envelope to one purpose: one sealed for a bind or for another method is refused
    // here. This precedes the session lookup, so a mismatch is reported as such even when the
    // session is unknown too.
    if (*envelope->aad != aad.toUtf8()) {
        out.error = QStringLiteral("AAD mismatch");
        return out;
    }
    const std::optional<CryptoSession> session = m_service.sessions().find(envelope->sessionId);
    if (!session || session->channel != Channel::Hub) {
        out.error = QStringLiteral("Crypto session expired");
        out.sessionUnknown = true;
        return out;
    }
    const std::optional<QByteArray> plaintext = EnvelopeCipher::open(session->key, *envelope, aad.toUtf8());
    if (!plaintext) {
        out.error = QStringLiteral("Envelope does not open");
        return out;
    }
    out.value = parseJson(plaintext->toStdString());
    if (!out.value) {
        out.error = QStringLiteral("Sealed value is not JSON");
    }
    return out;
}

void HubService::bind(HubPeer* peer, const std::optional<std::string>& invocationId, const Json& arguments) {
    // The contents only need to open and be an object; what the bind uses is the session id from
    // the envelope around them.
    const Opened opened = openArgument(arguments, kBindAad);
    QString error = opened.error;
    if (opened.value && !opened.value->is_object()) {
        error = QStringLiteral("The bind seals an object");
    }
    if (!error.isEmpty()) {
        // No "CryptoSessionExpired" here: the client answers it with another bind under the same session.
        qDebug().noquote() << "[LocalService] hub bind of" << peer->connectionId() << "refused:" << error;
        if (invocationId) {
            peer->sendCompletion(*invocationId, std::nullopt, error);
        }
        return;
    }
    // openArgument() returns only the contents, so the envelope is read again. This parse cannot
    // throw, as the same text has already been parsed there.
    Json envelope = arguments[0].is_string() ? Json::parse(arguments[0].get<std::string>()) : arguments[0];
    const QString sessionId = QString::fromStdString(envelope["sessionId"].get<std::string>());
    // Bound before the completion goes out, so events pushed after it are sealed with the new
    // session.
    peer->bindSession(sessionId);
    ++m_counters.binds;
    if (invocationId) {
        peer->sendCompletion(*invocationId, std::nullopt);
    }
    Q_EMIT sessionBound(peer->connectionId(), sessionId);
}

void HubService::onInvocation(HubPeer* peer, const Json& message) {
    std::optional<std::string> invocationId;
    if (message.contains("invocationId") && message["invocationId"].is_string()) {
        invocationId = message["invocationId"].get<std::string>();
    }
    const Json target = message.value("target", Json());
    const Json arguments = message.value("arguments", Json::array());
    if (!target.is_string()) {
        if (invocationId) {
            peer->sendCompletion(*invocationId, std::nullopt, QStringLiteral("Invocation without a target"));
        }
        return;
    }
    const QString targetName = QString::fromStdString(target.get<std::string>());
    // Handled ahead of everything below, so a bind is not counted as an invocation, not affected
    // by held answers, and accepted whether or not encryption is on.
    if (targetName.compare(QLatin1String(kBindMethod), Qt::CaseInsensitive) == 0) {
        bind(peer, invocationId, arguments);
        return;
    }

    QPointer<HubPeer> guard(peer);
    const bool encrypted = m_service.encryptionEnabled(Channel::Hub);
    const bool sealed = targetName.endsWith(QLatin1String(kEncSuffix), Qt::CaseInsensitive);
    // "SubscribeLeaveCommunityEnc" becomes "SubscribeLeaveCommunity"; the suffix only marks sealed
    // arguments and both forms share one handler.
    const QString method = sealed ? targetName.chopped(int(qstrlen(kEncSuffix))) : targetName;
    ++m_counters.invocations;
    // Counted before any check, so refused and unknown methods appear too. The key keeps the
    // client's spelling, so two spellings are counted apart.
    ++m_invocationsByMethod[method];

    // The single exit for what follows. A held answer also delays invocationHandled until
    // releaseHeldAnswers(). A call without an id gets no completion and is never held, but the
    // signal is still emitted. The guard matters because a handler may have ended the connection.
    auto answer = [&](const std::optional<Json>& result, const std::optional<QString>& error) {
        if (const auto held = m_heldAnswers.find(method.toLower()); held != m_heldAnswers.end() && invocationId) {
            held->append(HeldAnswer{guard, *invocationId, result, error});
            return;
        }
        if (guard && invocationId) {
            peer->sendCompletion(*invocationId, result, error);
        }
        Q_EMIT invocationHandled(method);
    };

    HubCall call;
    call.userId = peer->userId();
    call.connectionId = peer->connectionId();
    call.method = m_methodNames.value(method.toLower(), method);
    // Refuses both mismatches: a plain call while encryption is on, and a sealed one while it is
    // off.
    if (sealed != encrypted) {
        answer(std::nullopt, encrypted ? QStringLiteral("Encrypted invocation required")
                                       : QStringLiteral("Hub encryption is switched off"));
        return;
    }
    if (sealed) {
        // Uses the client's own spelling, not the registered one: a call to "recallEnc" must be
        // sealed with "signalr:recall", in that exact case.
        const Opened opened = openArgument(arguments, QStringLiteral("signalr:") + method);
        if (!opened.value) {
            qDebug().noquote() << "[LocalService] hub invocation" << method << "refused:" << opened.error;
            if (opened.sessionUnknown) {
                // Sent before the failing completion, so the client learns of the lost session
                // before it sees the failure.
                peer->sendInvocation(QLatin1String(kSessionExpiredEvent), Json::array());
            }
            answer(std::nullopt, opened.error);
            return;
        }
        if (!opened.value->is_array()) {
            answer(std::nullopt, QStringLiteral("The sealed arguments are not a list"));
            return;
        }
        call.arguments = *opened.value;
    } else {
        // Plain arguments that are not a list count as none, whereas sealed ones are refused
        // above.
        call.arguments = arguments.is_array() ? arguments : Json::array();
    }

    const auto handler = m_methods.constFind(method.toLower());
    if (handler == m_methods.constEnd()) {
        answer(std::nullopt, QStringLiteral("Unknown hub method: %1").arg(method));
        return;
    }
    // Emitted with the arguments already opened and a handler found, just before that handler
    // runs.
    Q_EMIT invocationOpened(call);
    std::optional<Json> result;
    // Handlers report failure by throwing: the exception's text becomes the error the client
    // receives. A handler returning nullopt leads to a completion without a result.
    try {
        result = (*handler)(call);
    } catch (const std::exception& e) {
        answer(std::nullopt, QString::fromUtf8(e.what()));
        return;
    }
    answer(result, std::nullopt);
}

// True means the event itself was handed to the peer; being told that the session expired does not
// count as a delivery.
bool HubService::deliverEvent(HubPeer* peer, const QString& name, const Json& arguments) {
    if (!m_service.encryptionEnabled(Channel::Hub)) {
        peer->sendInvocation(name, arguments);
        ++m_counters.eventsSent;
        return true;
    }
    // Looked up for each event, so a session that has ended or been replaced by a new bind since
    // the last one is noticed.
    const std::optional<QString>& bound = peer->boundSessionId();
    const std::optional<CryptoSession> session = bound ? m_service.sessions().find(*bound) : std::nullopt;
    if (!session || session->channel != Channel::Hub) {
        // Nothing to seal with: the client binds its current session on this event; the event is lost,
        // as it would be on a service that cannot seal it.
        peer->sendInvocation(QLatin1String(kSessionExpiredEvent), Json::array());
        return false;
    }
    // The name is part of what is authenticated: for "MessageLinkCardUpdated" it is
    // "signalr:event:MessageLinkCardUpdated", so the envelope cannot pass for another event or for
    // an invocation.
    const QByteArray aad = (QStringLiteral("signalr:event:") + name).toUtf8();
    const QByteArray plaintext = QByteArray::fromStdString(arguments.dump());
    const Json envelope = EnvelopeCipher::seal(session->key, session->id, session->kid, plaintext, aad);
    // The whole argument list is sealed as one value and travels as a single string argument
    // holding the envelope's JSON.
    peer->sendInvocation(name, Json::array({envelope.dump()}));
    ++m_counters.eventsSent;
    return true;
}

int HubService::pushEvent(qint64 userId, const QString& name, const Json& arguments) {
    // An array is taken as the argument list itself and anything else becomes its only argument:
    // an object X is sent as [X]. To send one argument that is a list, pass it wrapped, as [[1,
    // 2]].
    const Json list = arguments.is_array() ? arguments : Json::array({arguments});
    // Held once per user, before connections are looked at, so an event is kept even while the
    // user has none open. Names are compared with regard to case here, unlike method names.
    if (m_heldNames.value(userId).contains(name)) {
        m_held[userId].append(HeldEvent{name, list});
        return 0;
    }
    int delivered = 0;
    for (HubPeer* peer : peersOf(userId)) {
        if (deliverEvent(peer, name, list)) {
            ++delivered;
        }
    }
    return delivered;
}

} // namespace localsvc
