/*
 * Keeps two separate encrypted sessions, one for REST calls and one for the SignalR hub, and seals
 * and opens payloads with them. A session starts with the service's public key, which wraps a
 * fresh random session key for the handshake; the session id that comes back then names that key.
 * REST calls run from send through sendOnce to perform and are decoded by decodeBody, while hub
 * payloads are only sealed and opened here. Handshakes and resets raise a per-session generation
 * number, so work that finishes late cannot overwrite newer state. A coroutine that touches the
 * manager after a co_await first checks its QPointer, as the manager may be gone by then.
 */
#include "utils/crypto_session_manager.h"

#include "utils/net/http_access.h"

#include "utils/async/clock.h"
#include "utils/async/with_timeout.h"
#include "utils/base64_fast.h"
#include "utils/crypto_session_error.h"
#include "utils/failure_classifier.h"
#include "utils/json/json_parse.h"
#include "utils/lazy_library.h"
#include "utils/log.h"
#include "utils/network_error.h"
#include "utils/openssl_library.h"
#include "utils/pem_key.h"
#include "utils/reply_body.h"
#include "utils/reply_finished.h"
#include "utils/rest_send_policy.h"
#include "utils/retry_policy.h"
#include "utils/rsa_oaep_wrap.h"

#include <QIODevice>
#include <QStringDecoder>
#include <QUrl>

#include <cmath>
#include <cstring>
#include <memory>
#include <stdexcept>

namespace {

// A request body that can be read once and never rewound.
class OneShotUploadDevice final : public QIODevice {
public:
    // Takes the whole body up front and opens itself, because a QIODevice has to be open before
    // anything can read from it.
    explicit OneShotUploadDevice(QByteArray data)
        : m_data(std::move(data)) {
        open(QIODevice::ReadOnly);
    }
    // Both answers belong together: a sequential device tells the reader that its position cannot
    // be moved, and reset refuses the rewind a resend would need.
    bool isSequential() const override { return true; }
    bool reset() override { return false; }
    // The base class count covers bytes that QIODevice has already pulled through readData into
    // its own buffer but not handed out. With 10 bytes of data, 4 of them buffered, this gives 6 +
    // 4 = 10.
    qint64 bytesAvailable() const override { return m_data.size() - m_offset + QIODevice::bytesAvailable(); }

protected:
    // Hands out at most what is left, so the copy never runs past m_data. For 10 bytes read in
    // steps of 8, the calls return 8, then 2, then 0.
    qint64 readData(char* data, qint64 maxSize) override {
        const qint64 n = qMin(maxSize, qint64(m_data.size()) - m_offset);
        memcpy(data, m_data.constData() + m_offset, size_t(n));
        m_offset += n;
        return n;
    }
    // QIODevice demands this override; the device is opened for reading only, so a write reports
    // failure.
    qint64 writeData(const char*, qint64) override { return -1; }

private:
    QByteArray m_data;
    // Index of the next unread byte; it only moves forward and stays between 0 and the size of
    // m_data.
    qint64 m_offset = 0;
};

const QString kCryptoSessionManagerTag = QStringLiteral("[Crypto]");

// Thrown by a coroutine that resumes and finds the manager destroyed. Its kind is cancelled, which
// restSendPolicy does not list.
class ManagerGone : public FailureError {
public:
    ManagerGone()
        : FailureError(FailureKind::cancelled, "CryptoSessionManager destroyed") {}
};

// Strict UTF-8: malformed input is an error, not replacement characters.
QString decodeUtf8(const QByteArray& bytes) {
    // Stateless makes a sequence cut off at the end of the input an error; otherwise the decoder
    // would hold the partial bytes back for a next call that never comes.
    QStringDecoder decoder(QStringDecoder::Utf8,
                           QStringDecoder::Flag::Stateless | QStringDecoder::Flag::ConvertInitialBom);
    // The decoder returns a lazy object and converts only on assignment to the QString, so
    // hasError has to be asked after this line.
    QString text = decoder(bytes);
    if (decoder.hasError()) {
        throw FailureError(FailureKind::malformed, "Invalid UTF-8: malformed byte sequence");
    }
    return text;
}

std::string std8(const QString& text) {
    return text.toStdString();
}

// With `capped`, deep values read as null (JsonParse::parseCappingDepth); else a deep text is refused.
CryptoSessionManager::Json parseText(const QString& text, std::size_t* capped = nullptr) {
    // The pointer does two jobs: being non-null selects the capping parser, and it receives the
    // number of values that were replaced by null.
    return capped ? JsonParse::parseCappingDepth(std8(text), capped) : JsonParse::parse(std8(text));
}

// UTF-8 that reads the same as bytes and through UTF-16: valid, and without a leading byte-order mark
// (which the UTF-16 path drops).
bool isPlainUtf8(QByteArrayView bytes) {
    return bytes.isValidUtf8() && !bytes.startsWith("\xEF\xBB\xBF");
}

// JSON from bytes that passed isPlainUtf8; none for an empty text.
std::optional<CryptoSessionManager::Json> parseUtf8(QByteArrayView bytes, std::size_t* capped = nullptr) {
    // An empty text gives no value at all, which callers can tell apart from the text "null", a
    // JSON null.
    if (bytes.isEmpty()) {
        return std::nullopt;
    }
    // The view shares the caller's memory and is not null-terminated, so the length has to travel
    // with it and the bytes must outlive the parse.
    const std::string_view text(bytes.data(), size_t(bytes.size()));
    return capped ? JsonParse::parseCappingDepth(text, capped) : JsonParse::parse(text);
}

// Settles `outcome` from the work; the flight awaits `outcome`, which a waiter can also fail first.
QCoro::Task<> raceWithOutcome(QCoro::Task<> work, Completer<void> outcome) {
    // The work settles `outcome` on its own and is not awaited here. When runHandshake fails
    // `outcome` early, this wait ends at once while the work runs on to its end.
    async_detail::settleFrom(std::move(work), outcome);
    QCoro::Task<> settling = outcome.future();
    co_await std::move(settling);
}

// Aborts `reply` after `limitMs` of Clock time.
ClockTimer* armRequestLimit(HttpReply* reply, qint64 limitMs, std::shared_ptr<bool> timedOut) {
    // The timer is a child of the reply and the reply is also the context of the connection, so
    // neither the timer nor the lambda can outlive the reply they act on.
    ClockTimer* timer = Clock::instance().createTimer(reply);
    timer->setSingleShot(true);
    QObject::connect(timer, &ClockTimer::timeout, reply, [reply, timedOut] {
        *timedOut = true;
        // The flag is set before the abort, so whoever the abort wakes already finds it true and
        // can tell a time-out from a dropped connection.
        reply->abort();
    });
    timer->start(limitMs);
    return timer;
}

// The session id and kid go into request headers: a fixed character set (Base64, URL-safe Base64, ids and
// UUIDs), so a value from the service can never end a header line or start another.
bool isSafeHeaderValue(const QString& value) {
    constexpr qsizetype maxLength = 256;
    // Exactly 256 characters still pass. Empty is refused too, because a header without a value
    // would name no session.
    if (value.isEmpty() || value.size() > maxLength) {
        return false;
    }
    // Only ASCII gets through, so one character is one byte once sendOnce writes it as UTF-8.
    // "a1-B2==" passes, while a space, a carriage return or a line feed refuses the whole value.
    for (const QChar c : value) {
        const char16_t u = c.unicode();
        const bool ok = (u >= u'a' && u <= u'z') || (u >= u'A' && u <= u'Z') || (u >= u'0' && u <= u'9') ||
                        u == u'-' || u == u'_' || u == u'.' || u == u'~' || u == u'+' || u == u'/' ||
                        u == u'=' || u == u':';
        if (!ok) {
            return false;
        }
    }
    return true;
}

// Whole minutes of a lifetime, cut to [0, ten years]: a fraction counts down, a value no conversion can hold
// (1e300, 2^63-1) saturates instead of overflowing.
qint64 saturatedMinutes(const CryptoSessionManager::Json& value) {
    // Years count as 366 days, which gives 5,270,400 minutes. In milliseconds that is
    // 316,224,000,000, far inside qint64, so the multiplications in handshakeWork cannot overflow.
    constexpr qint64 maxMinutes = 10LL * 366 * 24 * 60;
    // Has to come before the is_number_integer test, which is also true for unsigned values. Read
    // as qint64, a number above 2^63-1 would turn negative and be cut to 0 instead of to the
    // maximum.
    if (value.is_number_unsigned()) {
        return qint64(qMin(value.get<quint64>(), quint64(maxMinutes)));
    }
    if (value.is_number_integer()) {
        // A negative lifetime becomes 0, so the session counts as expired from the moment it is
        // installed.
        return qBound(qint64(0), value.get<qint64>(), maxMinutes);
    }
    const double d = value.get<double>();
    if (!(d > 0)) { // also NaN
        return 0;
    }
    // The range is checked before the cast, because converting a double that does not fit an
    // integer type is undefined. 30.9 gives 30 and 0.5 gives 0.
    return d >= double(maxMinutes) ? maxMinutes : qint64(d);
}

} // namespace

// One shared policy, built on the first call. send() asks it after a failure unless the call is
// at-most-once, so the kinds listed here decide which failed calls run again on a fresh session.
const RetryPolicy& restSendPolicy() {
    static const RetryPolicy policy(2, {0}, {FailureKind::network, FailureKind::timeout});
    return policy;
}

CryptoSessionManager::CryptoSessionManager(QObject* parent)
    : QObject(parent) {
    // Owned by the manager as a QObject child, like the older client that replaceHttpClient may
    // still keep for running requests.
    m_http = new HttpAccess(this);
}

// Nothing is shut down by hand: QObject deletes the children, and a coroutine such as
// handshakeWork that resumes later finds its QPointer null and throws ManagerGone.
CryptoSessionManager::~CryptoSessionManager() = default;

CryptoSessionManager& CryptoSessionManager::instance() {
    // Created on first use and never deleted, so no destructor runs during static teardown, when
    // the Qt objects it relies on may already be gone.
    static auto* manager = new CryptoSessionManager();
    return *manager;
}

// ---------------------------------------------------------------------------------------------------------
// Handshake

QCoro::Task<> CryptoSessionManager::handshake() {
    // Callers that arrive while a REST handshake is running join it through the flight in
    // runHandshake, so a burst of requests costs one handshake.
    return runHandshake(Kind::Rest);
}

QCoro::Task<> CryptoSessionManager::handshakeSignalR() {
    return runHandshake(Kind::SignalR);
}

// No coroutine on purpose: GCC 12 destroys a capturing lambda twice when it shares a full-expression with
// co_await, so the flight's factory is handed over from plain code.
QCoro::Task<> CryptoSessionManager::runHandshake(Kind kind) {
    // Joins the running handshake, or replaces it when it is stale, or starts a new one. Each kind
    // has its own flight, so a slow hub handshake does not hold up REST calls.
    Session& s = session(kind);
    if (s.flight.isRunning()) {
        const qint64 started = s.flight.startedAtMs();
        // A negative start time counts as fresh, so such a flight is joined and not dropped. The
        // age comes from the monotonic clock, so changing the system time cannot make a handshake
        // look stale.
        if (started < 0 || Clock::instance().monotonicMs() - started <= handshakeStaleMs) {
            return s.flight.run({});
        }
        // Stale: its waiters are released with a time-out; the handshake itself runs on but can no longer
        // install its session (the generation below moves past it).
        if (s.running) {
            s.running->fail(std::make_exception_ptr(TimeoutError("handshake stale")));
        }
        s.running.reset();
        // The flight has to let go of the stale handshake first; only then does the run further
        // down start its factory instead of joining the old work.
        s.flight.detach();
    }
    Completer<void> outcome;
    s.running = outcome;
    // Raised before the work starts, and the work carries its own number. If a stale handshake
    // holds 4 and this one gets 5, the stale one later compares 4 with 5 and installs nothing.
    const quint64 generation = ++s.generation;
    return s.flight.run([this, kind, generation, outcome]() {
        return raceWithOutcome(handshakeWork(kind, generation), outcome);
    });
}

// Gets a public key if none is stored, wraps a new session key with it, posts that to the service
// and installs the session it answers with. The arguments are values, since the coroutine outlives
// the call that started it.
QCoro::Task<> CryptoSessionManager::handshakeWork(Kind kind, quint64 generation) {
    QPointer<CryptoSessionManager> self(this);
    // The flag is written only by applyPublicKey, and a reset leaves it alone. Once the service
    // has reported encryption off, handshakes stop here until a separate key fetch reports it on
    // again.
    if (!session(kind).enabled) {
        throw std::runtime_error("Crypto disabled");
    }
    // Local copies keep the kid and the key a matching pair for this run, even if a reset clears
    // the session's fields during one of the waits below.
    std::optional<QString> kid = session(kind).kid;
    std::optional<QString> pem = session(kind).publicKey;
    if (!kid || !pem) {
        QCoro::Task<PublicKeyInfo> fetching =
            withTimeout(requestPublicKey(kind), publicKeyFetchLimitMs, "public key fetch timed out");
        const PublicKeyInfo info = co_await std::move(fetching);
        if (!self) {
            throw ManagerGone();
        }
        // After a reset or a newer handshake the answer is not stored, but this run still goes on
        // with its own copy of it.
        if (session(kind).generation == generation) {
            applyPublicKey(session(kind), info);
        }
        if (!info.enabled) {
            co_return; // encryption switched off: no session, no error
        }
        // Whatever was missing has been stored as empty, so the next handshake asks the service
        // again instead of using half an answer.
        if (!info.kid || !info.publicKey) {
            throw CryptoSessionError(FailureKind::malformed, "Invalid public-key response");
        }
        kid = info.kid;
        pem = info.publicKey;
    }

    // OpenSSL is first needed here: without it no session exists, so every sealed request fails with the
    // reason instead of reaching the service.
    QString unavailable;
    if (!OpenSslLibrary::library().ensureLoaded(&unavailable)) {
        logLine(kCryptoSessionManagerTag + u' ' + unavailable);
        throw std::runtime_error(unavailable.toStdString());
    }
    // Applies to a key kept from an earlier fetch as well as to a new one, and comes before any
    // session key is made.
    RsaOaepWrap::checkServiceKey(*pem);
    // Every handshake makes its own key, and it stays in this local until the service has accepted
    // it. A handshake that fails on the way therefore leaves the current session as it was.
    const QByteArray sessionKey = CryptoEnvelope::randomBytes(CryptoEnvelope::keyBytes);
    QCoro::Task<QByteArray> wrapping = RsaOaepWrap::wrap(
        *pem, sessionKey, kind == Kind::Rest ? RsaOaepWrap::Report::Rest : RsaOaepWrap::Report::SignalR);
    const QByteArray wrapped = co_await std::move(wrapping);
    if (!self) {
        throw ManagerGone();
    }

    Json request;
    request["Kid"] = std8(*kid);
    // The wrapped key is binary, and a JSON string has to be valid UTF-8 or dump() throws, so it
    // travels as Base64.
    request["EncSessionKey"] = wrapped.toBase64().toStdString();
    QCoro::Task<Json> shaking =
        requestJson("POST", session(kind).baseUrl + QStringLiteral("/crypto/handshake"),
                    QByteArray::fromStdString(request.dump()));
    const Json reply = co_await std::move(shaking);
    if (!self) {
        throw ManagerGone();
    }

    // requestJson returns an object or throws, so looking up a member needs no type check here.
    const auto result = reply.find("result");
    // The order of the tests matters: the iterator is compared with end() before it is followed,
    // and each member is known to exist before operator[] reads it, which on a const object must
    // not be used with a missing key.
    const bool complete = result != reply.end() && result->is_object() && result->contains("sessionId") &&
                          (*result)["sessionId"].is_string() && result->contains("expMinutes") &&
                          (*result)["expMinutes"].is_number();
    if (!complete) {
        std::string message = "unknown";
        // A missing or null message leaves "unknown". A string is used as it is and any other
        // value as its JSON text, so a message of 42 reads "Handshake failed: 42".
        if (const auto m = reply.find("message"); m != reply.end() && !m->is_null()) {
            message = m->is_string() ? m->get<std::string>() : m->dump();
        }
        throw CryptoSessionError(FailureKind::malformed, "Handshake failed: " + message);
    }

    const QString sessionId = QString::fromStdString((*result)["sessionId"].get<std::string>());
    // Checked before anything is stored, because sendOnce later copies the id into a request
    // header without looking at it again.
    if (!isSafeHeaderValue(sessionId)) {
        throw CryptoSessionError(FailureKind::malformed, "Handshake failed: malformed session id");
    }

    // The reference is taken only after the last co_await and the check of `self`; held across a
    // wait, it would dangle if the manager were destroyed.
    Session& s = session(kind);
    if (s.generation != generation) {
        // A reset or a newer handshake came after this one began: the waiters get their answer, but the
        // session stays as the newer state left it.
        if (kind == Kind::Rest) {
            logDebug(kCryptoSessionManagerTag, QStringLiteral("handshake finished after a reset or a newer handshake; not used"));
        }
        co_return;
    }
    const qint64 minutes = saturatedMinutes((*result)["expMinutes"]);
    const qint64 now = Clock::instance().nowMs();
    // Must run before the new values are written. Only one step back is kept: after a second
    // renewal the first session's key is gone, and after a first handshake both fields are still
    // empty.
    s.previousSessionId = s.sessionId;
    s.previousSessionKey = s.sessionKey;
    s.sessionId = sessionId;
    s.sessionKey = sessionKey;
    // An answer of 30 minutes gives a lifetime of 1800 s, which sessionNearlyExpired divides by
    // five, and an expiry 1,800,000 ms from now.
    s.lifetimeSec = minutes * 60;
    s.expiryMs = now + minutes * 60 * 1000;
    if (kind == Kind::SignalR) {
        // Only the hub records this time; preHandshakeSignalROnResume uses it to keep handshakes
        // apart.
        s.lastHandshakeMs = now;
    }
}

// ---------------------------------------------------------------------------------------------------------
// Public key

QCoro::Task<> CryptoSessionManager::fetchPublicKey() {
    return fetchInto(Kind::Rest);
}

QCoro::Task<> CryptoSessionManager::fetchSignalRPublicKey() {
    return fetchInto(Kind::SignalR);
}

// Fetches and stores a key without a handshake. There is no withTimeout here as there is in
// handshakeWork, so the request limit set in requestJson is what bounds the wait.
QCoro::Task<> CryptoSessionManager::fetchInto(Kind kind) {
    QPointer<CryptoSessionManager> self(this);
    // Read before the request goes out. A fetch does not raise the number itself, so of two
    // fetches running side by side both may store, and the later answer stays.
    const quint64 generation = session(kind).generation;
    QCoro::Task<PublicKeyInfo> fetching = requestPublicKey(kind);
    const PublicKeyInfo info = co_await std::move(fetching);
    if (!self) {
        throw ManagerGone();
    }
    // A reset while the request ran leaves the key empty; a handshake started meanwhile fetches its own.
    if (session(kind).generation == generation) {
        applyPublicKey(session(kind), info);
    }
    // Thrown after the answer was stored, so the session holds no leftover key from an earlier
    // fetch even when this one fails.
    if (info.enabled && (!info.kid || !info.publicKey)) {
        throw CryptoSessionError(FailureKind::malformed, "Invalid public-key response");
    }
}

// Reports what the service said and stores nothing. A missing kid or key comes back empty for the
// caller to judge, while a missing result, a malformed kid or a refused key throws.
QCoro::Task<CryptoSessionManager::PublicKeyInfo> CryptoSessionManager::requestPublicKey(Kind kind) {
    // The hub's address comes from initSignalR, which has to run before any hub key fetch or
    // handshake.
    if (kind == Kind::SignalR && m_hub.baseUrl.isEmpty()) {
        throw std::runtime_error("signalRBaseUrl not set");
    }
    QCoro::Task<Json> asking =
        requestJson("GET", session(kind).baseUrl + QStringLiteral("/crypto/public-key"), std::nullopt);
    const Json reply = co_await std::move(asking);
    const auto result = reply.find("result");
    if (result == reply.end() || !result->is_object()) {
        throw CryptoSessionError(FailureKind::malformed, "Invalid public-key response");
    }
    PublicKeyInfo info;
    // Only an explicit boolean false switches encryption off; a missing `enabled`, or one of
    // another type such as the string "false", does not. When it is off, kid and key are not read
    // at all.
    if (const auto enabled = result->find("enabled");
        enabled != result->end() && enabled->is_boolean() && !enabled->get<bool>()) {
        info.enabled = false;
        co_return info;
    }
    // A missing, empty or non-string kid stays unset.
    if (const auto kid = result->find("kid");
        kid != result->end() && kid->is_string() && !kid->get<std::string>().empty()) {
        info.kid = QString::fromStdString(kid->get<std::string>());
        if (!isSafeHeaderValue(*info.kid)) {
            throw CryptoSessionError(FailureKind::malformed, "Invalid public-key response: malformed kid");
        }
    }
    if (const auto key = result->find("key"); key != result->end() && key->is_string()) {
        const QString text = QString::fromStdString(key->get<std::string>());
        // The key may sit inside other text: a PEM block found in it is used, otherwise the whole
        // text is normalized. If the conversion then yields nothing, publicKey stays empty and the
        // caller reports an invalid response.
        const QString block = PemKey::extractPemBlock(text).value_or(PemKey::normalizePem(text));
        const QString pem = PemKey::toPkcs8PublicKeyPem(block);
        if (!pem.isEmpty()) {
            info.publicKey = pem;
        }
    }
    if (info.kid && info.publicKey) {
        // A weak key is never stored, so no later handshake wraps with it.
        RsaOaepWrap::checkServiceKey(*info.publicKey);
    }
    co_return info;
}

// Switching encryption off clears the kid and the key but leaves session id, session key and
// expiry. sendOnce notices the missing kid, and its next handshake then fails with "Crypto
// disabled".
void CryptoSessionManager::applyPublicKey(Session& s, const PublicKeyInfo& info) {
    s.enabled = info.enabled;
    s.kid = info.enabled ? info.kid : std::nullopt;
    s.publicKey = info.enabled ? info.publicKey : std::nullopt;
}

// ---------------------------------------------------------------------------------------------------------
// Validity, renewal, reset

bool CryptoSessionManager::validSession(Kind kind) const {
    const Session& s = session(kind);
    // All three parts must be present, and the session is already invalid in the very millisecond
    // of its expiry. The kid is not part of this test, so those who need it check it themselves.
    return s.sessionId && s.sessionKey && s.expiryMs && Clock::instance().nowMs() < *s.expiryMs;
}

// True in the last fifth of the lifetime, so a renewal starts before the session runs out. Without
// an expiry there is no session, which counts as due too.
bool CryptoSessionManager::sessionNearlyExpired(Kind kind) const {
    const Session& s = session(kind);
    if (!s.expiryMs) {
        return true;
    }
    const qint64 remaining = (*s.expiryMs - Clock::instance().nowMs()) / 1000; // truncated toward zero
    // With a lifetime of 1800 s the limit is 360 s: 361 s left is not yet near, while 360.9 s is
    // cut to 360 and is.
    return remaining <= 0 || remaining <= s.lifetimeSec / 5;
}

bool CryptoSessionManager::hasValidSession() const {
    return validSession(Kind::Rest);
}
bool CryptoSessionManager::nearlyExpired() const {
    return sessionNearlyExpired(Kind::Rest);
}
bool CryptoSessionManager::hasValidSignalRSession() const {
    return validSession(Kind::SignalR);
}
bool CryptoSessionManager::signalRNearlyExpired() const {
    return sessionNearlyExpired(Kind::SignalR);
}

// A session in its last fifth is renewed first and the caller waits for that, so a failed renewal
// is also the failure of the call that asked.
QCoro::Task<> CryptoSessionManager::ensureSession() {
    if (hasValidSession() && !nearlyExpired()) {
        co_return;
    }
    QCoro::Task<> shaking = handshake();
    co_await std::move(shaking);
}

QCoro::Task<> CryptoSessionManager::ensureSignalRSession() {
    // Tested before the session itself, so no hub payload is sealed once encryption is off, even
    // if an earlier session has not expired yet.
    if (!m_hub.enabled) {
        throw std::runtime_error("Crypto disabled");
    }
    if (hasValidSignalRSession() && !signalRNearlyExpired()) {
        co_return;
    }
    QCoro::Task<> shaking = handshakeSignalR();
    co_await std::move(shaking);
}

// Drops the key, the session and the previous session but keeps `enabled` and `lifetimeSec`. The
// missing expiry alone is enough for both validity tests to ask for a new handshake.
void CryptoSessionManager::forgetSession(Session& s) {
    s.kid.reset();
    s.publicKey.reset();
    s.sessionId.reset();
    s.sessionKey.reset();
    s.previousSessionId.reset();
    s.previousSessionKey.reset();
    s.expiryMs.reset();
    // The running handshake is forgotten, not stopped: its waiters still get its answer.
    s.running.reset();
    s.flight.detach();
    // Raised even when no handshake is running, since a plain key fetch in fetchInto compares this
    // number as well.
    ++s.generation;
}

// Covers both sessions and the HTTP client. As send() calls it between attempts, a retried REST
// call also costs the hub its session, and the next hub payload needs a new handshake.
void CryptoSessionManager::reset() {
    forgetSession(m_rest);
    resetSignalRCryptoSession();
    replaceHttpClient();
}

void CryptoSessionManager::resetSignalRCryptoSession() {
    forgetSession(m_hub);
    // Without clearing this, preHandshakeSignalROnResume could skip the handshake for being too
    // recent although the session is gone. The hub's address and origin stay, so a new handshake
    // needs no second initSignalR.
    m_hub.lastHandshakeMs.reset();
    m_hub.lifetimeSec = 0;
}

void CryptoSessionManager::replaceHttpClient() {
    HttpAccess* old = m_http;
    // The new client is in place before the old one is examined, so requests made from here on use
    // new connections.
    m_http = new HttpAccess(this);
    // Requests still on the old client finish first (a handshake is never stopped); then it goes.
    auto pending = std::make_shared<int>(0);
    for (HttpReply* reply : old->findChildren<HttpReply*>()) {
        if (reply->isFinished()) {
            continue;
        }
        // Counts the replies still under way. With two of them the counter goes 2, 1, 0, and the
        // one that reaches 0 deletes the old client; the single-shot connection keeps a reply from
        // counting twice.
        ++*pending;
        connect(
            reply, &HttpReply::finished, old,
            [old, pending] {
                if (--*pending == 0) {
                    old->deleteLater();
                }
            },
            Qt::SingleShotConnection);
    }
    // With nothing under way no finished signal would ever come, so the client is released here.
    // deleteLater waits for the event loop, so no reply is destroyed while one of its signals is
    // still being delivered.
    if (*pending == 0) {
        old->deleteLater();
    }
}

// ---------------------------------------------------------------------------------------------------------
// Hub session

QString CryptoSessionManager::signalRCryptoOriginOf(const QString& address) {
    // Reduces an address to scheme, host and any unusual port, so that two spellings of one server
    // compare equal. Path, query and user info are not carried over.
    const QString trimmed = address.trimmed();
    const QUrl url(trimmed);
    const QString scheme = url.scheme().toLower();
    // Text that is no usable http or https address is returned trimmed and then compared as a
    // whole.
    if (!url.isValid() || (scheme != QLatin1String("http") && scheme != QLatin1String("https")) ||
        url.host().isEmpty()) {
        return trimmed;
    }
    QUrl origin;
    origin.setScheme(scheme);
    origin.setHost(url.host());
    const int defaultPort = scheme == QLatin1String("https") ? 443 : 80;
    // QUrl reports -1 when the address names no port. Port 443 on https and port 80 on http are
    // left out, while 8443 is kept.
    if (url.port() != -1 && url.port() != defaultPort) {
        origin.setPort(url.port());
    }
    return origin.toString(QUrl::FullyEncoded);
}

void CryptoSessionManager::initSignalR(const QString& address) {
    const QString trimmed = address.trimmed();
    const QString origin = signalRCryptoOriginOf(trimmed);
    // A session belongs to one origin. A new path on the same server keeps it, and on the first
    // call there is no origin to compare with.
    if (m_hub.origin && *m_hub.origin != origin) {
        resetSignalRCryptoSession();
    }
    m_hub.baseUrl = trimmed;
    m_hub.origin = origin;
}

// The reset comes first because it raises the generation; run after the fetch had begun, it would
// make fetchInto discard the key. The handshake then finds the key stored and does not fetch it
// again.
QCoro::Task<> CryptoSessionManager::prepareSignalRConnection() {
    QPointer<CryptoSessionManager> self(this);
    resetSignalRCryptoSession();
    QCoro::Task<> fetching = fetchSignalRPublicKey();
    co_await std::move(fetching);
    if (!self) {
        throw ManagerGone();
    }
    // Read only after the fetch, which is what updates it; with encryption off the handshake would
    // throw, and here that is no error.
    if (m_hub.enabled) {
        QCoro::Task<> shaking = handshakeSignalR();
        co_await std::move(shaking);
    }
}

QCoro::Task<> CryptoSessionManager::preHandshakeSignalROnResume() {
    if (!m_hub.enabled) {
        co_return;
    }
    // The spacing takes priority over the validity test below: right after a handshake nothing is
    // done, even if the session has already been lost or has run out.
    if (m_hub.lastHandshakeMs && Clock::instance().nowMs() - *m_hub.lastHandshakeMs < resumeSpacingMs) {
        co_return;
    }
    if (!hasValidSignalRSession() || signalRNearlyExpired()) {
        QCoro::Task<> shaking = handshakeSignalR();
        co_await std::move(shaking);
    }
}

// ---------------------------------------------------------------------------------------------------------
// HTTP

QCoro::Task<HttpResponse> CryptoSessionManager::perform(HttpRequestSpec request, qint64 limitMs,
                                                        qint64 maxReplyBytes, bool atMostOnce) {
    QPointer<CryptoSessionManager> self(this);
    // Following any redirect would carry the token (and resend a sealed body) to another host.
    request.redirects = HttpRequestSpec::Redirects::sameOrigin;
    OneShotUploadDevice* upload = nullptr;
    // Applies only to calls that asked for it and have a body to send; other requests keep their
    // body in memory, where it can be read again.
    if (atMostOnce && request.body && request.method != "GET") {
        // The network layer resends a request whose connection closed before an answer, but only when it
        // can rewind the body: streamed from a device that cannot rewind, a drop fails instead.
        upload = new OneShotUploadDevice(*request.body);
        // A sequential device has no size to ask for, so the length has to be stated by hand.
        request.headers.append({QByteArrayLiteral("Content-Length"), QByteArray::number(request.body->size())});
        request.bodyDevice = upload;
    }
    HttpReply* reply = m_http->send(request);
    if (upload) {
        // The device must exist before the reply does, so it gets its owner only now. It has to
        // live as long as the reply that reads from it.
        upload->setParent(reply);
    }

    auto timedOut = std::make_shared<bool>(false);
    // A limit of 0 means no timer at all; sendOnce passes 0, the key and handshake requests pass a
    // real limit.
    ClockTimer* timer = limitMs > 0 ? armRequestLimit(reply, limitMs, timedOut) : nullptr;
    // Attached before the first wait, so no part of the body can arrive unseen and the size cap
    // holds from the first byte.
    const std::shared_ptr<ReplyBody> body = ReplyBody::collect(reply, maxReplyBytes);

    QPointer<HttpReply> guard(reply);
    QCoro::Task<bool> waiting = replyFinished(reply);
    const bool finished = co_await std::move(waiting);
    // The reply can be destroyed during the wait, for instance along with its client, so the
    // pointer must not be used before this test.
    if (!finished || !guard) {
        throw NetworkError("the request was dropped before it finished");
    }

    if (timer) {
        // deleteLater keeps the reply and its timer alive until the event loop runs again, so the
        // timer is stopped before it can fire on a finished request.
        timer->stop();
    }
    reply->deleteLater();
    // Time-out and size limit are tested before the general error, because an aborted reply would
    // otherwise be reported as a failed connection. The text shows whole seconds: 15000 ms reads
    // "15 s".
    if (*timedOut) {
        throw TimeoutError("request timed out after " + std::to_string(limitMs / 1000) + " s");
    }
    if (body->tooLarge()) {
        logLine(kCryptoSessionManagerTag + QStringLiteral(" reply of ") + request.url.path() +
                QStringLiteral(" above %1 bytes refused").arg(maxReplyBytes));
        // The aborted connection may still be pooled, mid-body; the next request must not inherit it.
        if (self) {
            m_http->clearConnectionCache();
        }
        throw ResponseTooLargeError();
    }
    if (reply->error() == HttpExchange::Error::insecureRedirect) {
        logLine(kCryptoSessionManagerTag + QStringLiteral(" redirect of ") + request.url.path() +
                QStringLiteral(" to another origin refused"));
        throw RedirectRefusedError();
    }
    const int status = reply->statusCode();
    // A failed connection, lookup or proxy means no usable HTTP answer, as does a reply without a status.
    // Everything else with a status is an HTTP answer the caller gets as it is, error statuses included.
    if (status == 0 || reply->failedInTransport()) {
        throw NetworkError(reply->errorString().toStdString());
    }
    HttpResponse response;
    response.statusCode = status;
    response.headers = reply->rawHeaderPairs();
    response.body = body->take();
    co_return response;
}

// Carries the key and handshake requests, which go out as plain JSON because no session exists
// yet. The arguments are values, since the caller's temporaries may be gone while the coroutine
// waits.
QCoro::Task<CryptoSessionManager::Json> CryptoSessionManager::requestJson(QByteArray method, QString url,
                                                                          std::optional<QByteArray> body) {
    HttpRequestSpec request;
    request.method = method;
    request.url = QUrl(url);
    if (body) {
        request.headers.append({QByteArrayLiteral("Content-Type"), QByteArrayLiteral("application/json")});
    }
    request.body = std::move(body);
    QCoro::Task<HttpResponse> performing =
        perform(std::move(request), keyRequestLimitMs, TransportLimits::keyExchangeReplyBytes);
    const HttpResponse response = co_await std::move(performing);
    co_return parseJson(response);
}

CryptoSessionManager::Json CryptoSessionManager::parseJson(const HttpResponse& response) {
    // The status is judged before the body, so an HTML error page shows up as an HTTP failure and
    // not as broken JSON.
    if (response.statusCode < 200 || response.statusCode > 299) {
        throw FailureError(FailureClassifier::ofStatus(response.statusCode),
                           "HTTP " + std::to_string(response.statusCode));
    }
    const QString text = CryptoEnvelope::stripToJsonObject(decodeUtf8(response.body));
    // An empty body becomes an empty object, so the caller reports the missing member. An empty
    // answer to a handshake ends as "Handshake failed: unknown".
    if (text.isEmpty()) {
        return Json::object();
    }
    Json json;
    try {
        json = parseText(text);
    } catch (const std::exception& e) {
        throw FailureError(FailureKind::malformed, std::string("Invalid JSON: ") + e.what());
    }
    // Callers use find() on the result without checking its type, and they rely on this test for
    // that.
    if (!json.is_object()) {
        throw FailureError(FailureKind::malformed, "Invalid JSON: not a JSON object");
    }
    return json;
}

// ---------------------------------------------------------------------------------------------------------
// Envelope transport

QCoro::Task<HttpResponse> CryptoSessionManager::send(QString method, QString path,
                                                     QMap<QString, QString> headers, std::optional<Json> body,
                                                     bool atMostOnce, qint64 maxReplyBytes) {
    QPointer<CryptoSessionManager> self(this);
    // A JSON null counts as no body, so the request goes out without a sealed payload.
    if (body && body->is_null()) {
        body.reset();
    }
    for (int attempt = 1;; ++attempt) {
        std::exception_ptr failure;
        try {
            // sendOnce takes method, path and body by reference, which works because they live in
            // this coroutine's frame until the attempt ends. The headers are copied for each
            // attempt, so those of a failed session do not carry over.
            QCoro::Task<HttpResponse> sending =
                sendOnce(method, path, headers, body, atMostOnce, maxReplyBytes);
            co_return co_await std::move(sending);
        } catch (...) {
            failure = std::current_exception();
        }
        // An at-most-once call is not tried again whatever went wrong, since the service may
        // already have acted on it. `self` is tested because the reset below touches members.
        if (atMostOnce || !restSendPolicy().another(attempt, failure) || !self) {
            std::rethrow_exception(failure);
        }
        reset();
    }
}

QCoro::Task<HttpResponse> CryptoSessionManager::sendOnce(const QString& method, const QString& path,
                                                         QMap<QString, QString> headers,
                                                         const std::optional<Json>& body, bool atMostOnce,
                                                         qint64 maxReplyBytes) {
    QPointer<CryptoSessionManager> self(this);
    // Built before any session work, so an invalid path fails without a handshake.
    const QUrl url(m_rest.baseUrl + path);
    if (!url.isValid()) {
        throw std::runtime_error("Invalid URI: " + url.errorString().toStdString());
    }

    QCoro::Task<> ensuring = ensureSession();
    co_await std::move(ensuring);
    if (!self) {
        throw ManagerGone();
    }
    // ensureSession can succeed without leaving a session, when the service reported encryption
    // off or a reset overtook the handshake. In the first case this second handshake throws
    // "Crypto disabled"; in the second it can still bring a session.
    if (!m_rest.kid || !m_rest.sessionId) {
        QCoro::Task<> shaking = handshake();
        co_await std::move(shaking);
        if (!self) {
            throw ManagerGone();
        }
        if (!m_rest.kid || !m_rest.sessionId) {
            throw CryptoSessionError(FailureKind::rejected, "Session missing");
        }
    }

    // Set over the caller's headers; a name equal but for case is replaced as well.
    auto setHeader = [&headers](const QString& name, const QString& value) {
        for (auto it = headers.begin(); it != headers.end();) {
            // QMap compares keys by case, so "x-enc" and "X-Enc" would otherwise both be sent.
            // erase() returns the next iterator, which is why the loop header has no increment.
            it = it.key().compare(name, Qt::CaseInsensitive) == 0 ? headers.erase(it) : std::next(it);
        }
        headers.insert(name, value);
    };
    setHeader(QStringLiteral("X-Enc"), QStringLiteral("1"));
    setHeader(QStringLiteral("X-Enc-Kid"), *m_rest.kid);
    setHeader(QStringLiteral("X-Enc-SessionId"), *m_rest.sessionId);

    const QByteArray verb = method.toUpper().toUtf8();
    std::optional<QByteArray> payload;
    if (verb != "GET" && body) {
        // Nothing was awaited since the check above, so the only part that can be missing here is
        // the session key.
        if (!m_rest.sessionKey || !m_rest.sessionId || !m_rest.kid) {
            QCoro::Task<> shaking = handshake();
            co_await std::move(shaking);
            if (!self) {
                throw ManagerGone();
            }
        }
        if (!m_rest.sessionKey || !m_rest.sessionId || !m_rest.kid) {
            throw CryptoSessionError(FailureKind::rejected, "Session missing");
        }
        // The headers name the session that seals the body, also when the handshake above replaced it.
        const QByteArray key = *m_rest.sessionKey;
        // Copies, because sealing may take place on a worker and a reset or renewal may replace
        // the members in the meantime.
        const QString sealingId = *m_rest.sessionId;
        const QString sealingKid = *m_rest.kid;
        setHeader(QStringLiteral("X-Enc-Kid"), sealingKid);
        setHeader(QStringLiteral("X-Enc-SessionId"), sealingId);
        const std::string dumped = body->dump();
        QByteArray plaintext(dumped.data(), qsizetype(dumped.size()));
        QCoro::Task<QByteArray> sealing = m_restSeals.run<QByteArray>(
            plaintext.size(), [key, sealingId, sealingKid, plaintext = std::move(plaintext)] {
                return CryptoEnvelope::sealText(key, sealingId, sealingKid, plaintext);
            });
        payload = co_await std::move(sealing);
        if (!self) {
            throw ManagerGone();
        }
        // What is sent is the JSON envelope, so a content type given by the caller for the plain
        // body is replaced.
        setHeader(QStringLiteral("Content-Type"), QStringLiteral("application/json"));
    }
    if (verb != "GET" && verb != "POST" && verb != "PUT" && verb != "DELETE") {
        throw std::runtime_error(("Unsupported method: " + method).toStdString());
    }

    HttpRequestSpec request;
    request.method = verb;
    request.url = url;
    for (auto it = headers.cbegin(); it != headers.cend(); ++it) {
        request.headers.append({it.key().toUtf8(), it.value().toUtf8()});
    }
    // A GET never carries a body.
    if (verb != "GET") {
        request.body = payload;
    }
    // The 0 means perform sets no time limit of its own on a sealed call.
    QCoro::Task<HttpResponse> performing = perform(std::move(request), 0, maxReplyBytes, atMostOnce);
    co_return co_await std::move(performing);
}

std::optional<CryptoSessionManager::Json> CryptoSessionManager::parseResponse(const HttpResponse& response) {
    // Uses the keys held at this moment, so a reply should be parsed before a reset clears them.
    return decodeBody(response, keysOf(m_rest));
}

QCoro::Task<std::optional<CryptoSessionManager::Json>>
CryptoSessionManager::parseResponseInOrder(HttpResponse response, std::function<void(Json&)> shape,
                                           std::shared_ptr<std::size_t> capped) {
    // The keys are copied before the job is queued, so a reset or renewal while it waits does not
    // take them away from this reply.
    const EnvelopeKeys keys = keysOf(m_rest);
    // Read before the response is moved into the job below, as function arguments are evaluated in
    // no fixed order.
    const qsizetype size = response.body.size();
    // The job owns copies of all it needs and does not touch the manager. `shape` runs inside it,
    // possibly on a worker, and is skipped for an empty reply. A null `capped` means deeply nested
    // text is refused instead of cut.
    QCoro::Task<std::optional<Json>> decoding = m_restReplies.run<std::optional<Json>>(
        size, [response = std::move(response), keys, shape = std::move(shape), capped] {
            std::optional<Json> decoded = decodeBody(response, keys, capped.get());
            if (decoded && shape) {
                shape(*decoded);
            }
            return decoded;
        });
    co_return co_await std::move(decoding);
}

std::optional<CryptoSessionManager::Json> CryptoSessionManager::decodeBody(const HttpResponse& response,
                                                                           const EnvelopeKeys& keys,
                                                                           std::size_t* capped) {
    const QByteArray contentType = response.header("content-type");
    const QByteArray enc = response.header("X-Enc");
    const QByteArray lowerType = contentType.toLower();

    // Charset: UTF-8 for JSON without one, the named one when given, Latin-1 otherwise.
    const QByteArray mediaType = lowerType.split(';').first().trimmed();
    QByteArray charset;
    // Values were lower-cased above and quotes are taken off, so a parameter charset="UTF-8" ends
    // up as utf-8. If the parameter occurs twice, the last one counts.
    for (const QByteArray& param : lowerType.split(';').mid(1)) {
        const QByteArray p = param.trimmed();
        if (p.startsWith("charset=")) {
            charset = p.mid(8).trimmed();
            if (charset.size() >= 2 && charset.startsWith('"') && charset.endsWith('"')) {
                charset = charset.mid(1, charset.size() - 2);
            }
        }
    }
    // Only the exact type application/json implies UTF-8. A type such as application/problem+json
    // without a charset is read as Latin-1.
    const bool utf8 =
        charset.isEmpty() ? mediaType == "application/json" : (charset == "utf-8" || charset == "utf8");
    // Either the header or the media type marks a sealed reply. An empty body is not treated as
    // sealed, so a reply without content gives no value instead of a failed decryption.
    const bool sealed =
        (enc == "1" || lowerType.contains("application/vnd.qv.enc+json")) && !response.body.isEmpty();

    // The usual reply: UTF-8 without a byte-order mark, read as bytes with no trip through UTF-16.
    if (utf8 && isPlainUtf8(response.body)) {
        if (!sealed) {
            return parseUtf8(response.body, capped);
        }
        const QByteArray plaintext = CryptoEnvelope::open(QByteArrayView(response.body), keys);
        if (isPlainUtf8(plaintext)) {
            return parseUtf8(plaintext, capped);
        }
        // Reached when the decrypted text starts with a byte-order mark or is not valid UTF-8;
        // decodeUtf8 throws for the latter.
        const QString text = decodeUtf8(plaintext);
        return text.isEmpty() ? std::nullopt : std::optional<Json>(parseText(text, capped));
    }

    QString text;
    if (utf8) {
        text = decodeUtf8(response.body);
    } else if (!charset.isEmpty()) {
        // A charset name Qt does not know falls back to Latin-1, which maps every byte to a
        // character and so cannot fail.
        QStringDecoder decoder(charset.constData());
        text = decoder.isValid() ? decoder(response.body) : QString::fromLatin1(response.body);
    } else {
        text = QString::fromLatin1(response.body);
    }
    if (sealed && !text.isEmpty()) {
        // The charset of the reply applies to the envelope only; the text inside is read as UTF-8
        // whatever the header says.
        text = decodeUtf8(CryptoEnvelope::open(text, keys));
    }
    if (text.isEmpty()) {
        return std::nullopt;
    }
    return parseText(text, capped);
}

QCoro::Task<QString> CryptoSessionManager::encryptSignalRPayload(Json value, QString additionalData) {
    QPointer<CryptoSessionManager> self(this);
    QCoro::Task<> ensuring = ensureSignalRSession();
    co_await std::move(ensuring);
    if (!self) {
        throw ManagerGone();
    }
    // ensureSignalRSession can return without a session, for instance when a reset overtook the
    // handshake it waited for.
    if (!m_hub.sessionKey || !m_hub.sessionId || !m_hub.kid) {
        throw CryptoSessionError(FailureKind::rejected, "Session missing");
    }
    const QByteArray key = *m_hub.sessionKey;
    const QString sessionId = *m_hub.sessionId;
    const QString kid = *m_hub.kid;
    // Unlike in send(), a null value is kept here and sealed as the text "null".
    const std::string dumped = value.dump();
    QByteArray plaintext(dumped.data(), qsizetype(dumped.size()));
    // In order: invocations leave in the order they were made, also when a large one is sealed on a worker.
    QCoro::Task<QByteArray> sealing = m_hubSeals.run<QByteArray>(
        plaintext.size(), [key, sessionId, kid, plaintext = std::move(plaintext), additionalData] {
            // Encoded as UTF-8 because openSignalRText compares the envelope's additional data
            // with the same encoding.
            return CryptoEnvelope::sealText(key, sessionId, kid, plaintext, additionalData.toUtf8());
        });
    const QByteArray sealed = co_await std::move(sealing);
    co_return QString::fromUtf8(sealed);
}

std::optional<CryptoSessionManager::Json>
CryptoSessionManager::decryptSignalRPayload(const Json& payload, const QString& additionalData) {
    return openSignalRPayload(payload, additionalData, keysOf(m_hub));
}

std::optional<CryptoSessionManager::Json>
CryptoSessionManager::decryptSignalRPayload(const QString& payload, const QString& additionalData) {
    return openSignalRText(payload.toUtf8(), additionalData, keysOf(m_hub));
}

std::optional<CryptoSessionManager::Json>
CryptoSessionManager::openSignalRPayload(const Json& payload, const QString& additionalData,
                                         const EnvelopeKeys& keys) {
    // The envelope may arrive as a JSON string that holds its text or as an object; an object is
    // written back to text so both go the same way.
    if (payload.is_string()) {
        const std::string& text = payload.get_ref<const std::string&>();
        return openSignalRText(QByteArrayView(text.data(), qsizetype(text.size())), additionalData, keys);
    }
    const std::string text = payload.dump();
    return openSignalRText(QByteArrayView(text.data(), qsizetype(text.size())), additionalData, keys);
}

std::optional<CryptoSessionManager::Json> CryptoSessionManager::openSignalRText(QByteArrayView payload,
                                                                                const QString& additionalData,
                                                                                const EnvelopeKeys& keys) {
    // The plain envelope is read straight from the event's bytes; any other shape takes the general path,
    // which gives the same answer.
    if (const std::optional<CryptoEnvelope::Fields> fields = CryptoEnvelope::readPlainFields(payload)) {
        QByteArray aad;
        if (!fields->aad) {
            throw FailureError(FailureKind::malformed, "AAD missing");
        }
        // A value that is not canonical Base64 is not refused here but left to the general path
        // below, as are envelopes that openPlainFields returns nothing for.
        if (Base64Fast::decodeCanonical(*fields->aad, aad)) {
            // Checked before any decryption: an envelope for another method or event never reaches the
            // cipher.
            if (aad != additionalData.toUtf8()) {
                throw FailureError(FailureKind::malformed, "AAD mismatch");
            }
            if (std::optional<QByteArray> plaintext = CryptoEnvelope::openPlainFields(*fields, keys)) {
                return parseSignalRPlaintext(*plaintext);
            }
        }
    }

    const QString cleaned = CryptoEnvelope::stripToJsonObject(QString::fromUtf8(payload));
    // Nothing left to read means no event, and that is not an error.
    if (cleaned.isEmpty()) {
        return std::nullopt;
    }
    const Json envelope = parseText(cleaned);
    if (!envelope.is_object() || !envelope.contains("aad") || !envelope["aad"].is_string()) {
        throw FailureError(FailureKind::malformed, "AAD missing");
    }
    const QByteArray aad = CryptoEnvelope::decodeBase64(envelope["aad"].get<std::string>(), "aad");
    // Stateless makes additional data that ends in the middle of a character an error, which then
    // counts as a mismatch.
    QStringDecoder decoder(QStringDecoder::Utf8, QStringDecoder::Flag::Stateless);
    const QString aadText = decoder(aad);
    if (decoder.hasError() || aadText != additionalData) {
        throw FailureError(FailureKind::malformed, "AAD mismatch");
    }
    // Reached only once the additional data matched, so this path also checks before it decrypts.
    return parseSignalRPlaintext(CryptoEnvelope::open(cleaned, keys));
}

std::optional<CryptoSessionManager::Json>
CryptoSessionManager::parseSignalRPlaintext(const QByteArray& plaintext) {
    // An event is read field by field: a value nested too deep costs only itself, not the event (nor the
    // session bound again, as an event that does not open would).
    std::size_t capped = 0;
    // Stays empty when the plaintext is empty, so an event without content differs from one that
    // holds a JSON null.
    std::optional<Json> value;
    if (isPlainUtf8(plaintext)) {
        value = parseUtf8(plaintext, &capped);
    } else {
        QString text;
        try {
            text = decodeUtf8(plaintext);
        } catch (const std::exception& e) {
            // Thrown again with its context, so a log reader can tell a broken plaintext from a
            // broken envelope.
            throw FailureError(FailureKind::malformed,
                               std::string("SignalR decrypt plaintext is not valid UTF-8: ") + e.what());
        }
        if (!text.isEmpty()) {
            value = parseText(text, &capped);
        }
    }
    // One line per event, with the number of values cut but none of their content.
    if (capped > 0) {
        logLine(kCryptoSessionManagerTag +
                QStringLiteral(" an event nested deeper than %1 levels: %2 values read as null")
                    .arg(JsonParse::maxDepth)
                    .arg(qulonglong(capped)));
    }
    return value;
}

// Returns a copy of the current and previous keys, so it does not follow a later renewal or reset;
// take it anew when the session changes.
EnvelopeKeys CryptoSessionManager::signalRKeys() const {
    return keysOf(m_hub);
}

// The values are matched by position, so their order has to follow the fields of EnvelopeKeys: id
// and key of the current session, then of the previous one. Parts a session does not have stay
// empty.
EnvelopeKeys CryptoSessionManager::keysOf(const Session& s) {
    return EnvelopeKeys{s.sessionId, s.sessionKey, s.previousSessionId, s.previousSessionKey};
}
