/*
 * Runs one client's part in an audio and video room: it captures and publishes a stream, plays the
 * streams of others and exchanges JSON messages with a relay. The engine and its coroutines work
 * on the engine's own thread, while the socket lives on the rtc-media thread and is reached
 * through queued calls. Outgoing packets go from Capture through sendPacket() to the link;
 * incoming ones go from the link into Playback, whose frames return through a LatestFrame slot to
 * present() and a canvas. m_shared guards what those other threads touch: m_playback,
 * m_sendingStreamId and m_frames. createEngine() has to come first, and loginRoom() before
 * publishing or playing.
 */
#include "platform/rtc/gst_module/gst_rtc_engine.h"

#include "platform/rtc/gst_module/gst_devices.h"
#include "platform/rtc/gst_module/gst_media.h"
#include "platform/rtc/gst_module/relay_link.h"
#include "platform/rtc/gst_module/synthetic_echo.h"
#include "platform/rtc/rtc_canvas.h"
#include "platform/rtc/synthetic_devices.h"
#include "utils/log.h"

#include <QCoro/QCoroTimer>
#include <QDateTime>
#include <QDeadlineTimer>
#include <QLoggingCategory>
#include <QSet>
#include <QThread>
#include <QTimer>

#include <algorithm>
#include <atomic>
#include <chrono>

namespace gstrtc {

namespace {

const char* kTag = "[Rtc]";
// Smallest gap between two key frame requests for the same stream; requestKeyFrameOf() drops what
// comes sooner.
constexpr qint64 kKeyFrameAskGapMs = 500;
// Waits between reconnection tries after a drop; about 12 s in all before the room is given up.
constexpr int kReconnectDelaysMs[] = {0, 500, 1000, 2000, 2000, 3000, 3500};

// A function-local static is built on first use, so the order in which static objects of different
// source files are built doesn't matter.
QMutex& registryMutex() {
    static QMutex mutex;
    return mutex;
}

// Engines alive in this process. Hold registryMutex() for as long as the returned reference is in
// use.
QSet<RtcEngine*>& registry() {
    static QSet<RtcEngine*> engines;
    return engines;
}

// Gives a null string when the key is missing or holds something other than a string, so a
// malformed message can't raise a type exception here.
QString textOf(const nlohmann::ordered_json& value, const char* key) {
    const auto it = value.find(key);
    return it != value.end() && it->is_string() ? QString::fromStdString(it->get<std::string>()) : QString();
}

// An answer without an integer "code" counts as a network error, so a malformed answer can't pass
// for the success code 0.
int codeOf(const nlohmann::ordered_json& answer) {
    const auto it = answer.find("code");
    return it != answer.end() && it->is_number_integer() ? it->get<int>() : GstRtcEngine::errorNetwork;
}

std::string utf8(const QString& text) {
    return text.toStdString();
}

// Echo processors find their probe by name among all of the process's pipelines.
QString newEchoProbeName() {
    // The counter is raised before use, so the names end in 1, 2, 3 and so on. Being atomic, it
    // gives no number twice even when engines on different threads ask together.
    static std::atomic<int> next{0};
    return QStringLiteral("pelora_echo_probe_%1").arg(++next);
}

// Maps -60..0 dB linearly to 0..100: -60 gives 0, -30 gives 50 and 0 gives 100. Anything beyond
// those ends is clamped, so -90 gives 0 as well.
double levelPercent(double db) {
    return std::clamp((db + 60.0) / 60.0 * 100.0, 0.0, 100.0);
}

} // namespace

// Starts the media thread and wires up the link, but opens no device and no connection:
// createEngine() and loginRoom() do that.
GstRtcEngine::GstRtcEngine(GstRtcOptions options)
    : m_options(std::move(options)) {
    // Has no parent, so the destructor must stop it and delete it by hand.
    m_thread = new QThread();
    m_thread->setObjectName(QStringLiteral("rtc-media"));
    // Packets for a played stream go straight from the socket to its decoders on the media thread.
    m_link = new RelayLink([this](quint8 kind, const QString& streamId, const QByteArray& packet) {
        // Checked before the cast below, so that an unknown kind byte from the network doesn't
        // become a MediaKind.
        if (kind > quint8(MediaKind::Video)) {
            return;
        }
        // This runs on the media thread while the engine's thread may be moving m_playback away.
        // The lock keeps the playback alive until the push is done.
        QMutexLocker lock(&m_shared);
        if (m_playback) {
            m_playback->push(MediaKind(kind), streamId, packet);
        }
    });
    // From here on the link belongs to the media thread, which is why its methods are called
    // through invokeMethod. The signals connected below are queued back to the engine's thread for
    // the same reason.
    m_link->moveToThread(m_thread);
    connect(m_link, &RelayLink::textReceived, this, &GstRtcEngine::onText);
    connect(m_link, &RelayLink::closed, this, &GstRtcEngine::onLinkClosed);
    connect(m_link, &RelayLink::opened, this, [this](int generation) {
        // An opening reported by a connection that closeLink() has already given up carries an old
        // generation and is ignored.
        if (generation == m_generation) {
            m_linkOpen = true;
            // Wakes connectLink(), which waits on the same queue as the requests. The flag is set
            // first because connectLink() looks at the flag and not at this text. It has no "seq",
            // so request() would skip it.
            m_answers.deliver(QByteArrayLiteral("{\"op\":\"open\"}"));
        }
    });
    m_thread->start();
    QMutexLocker lock(&registryMutex());
    registry().insert(this);
}

// The order matters: pipelines first, then the link on its own thread, then that thread, and the
// canvases last.
GstRtcEngine::~GstRtcEngine() {
    {
        // Leaves the registry before anything is torn down, so isLive() already says no while the
        // rest is going away.
        QMutexLocker lock(&registryMutex());
        registry().remove(this);
    }
    // The pipelines stop first: their streaming threads post packets to the link.
    {
        // With an empty id sendPacket() drops what the capture still delivers while it stops.
        QMutexLocker lock(&m_shared);
        m_sendingStreamId.clear();
    }
    m_capture.reset();
    // The playback is moved out under the lock but destroyed after it. Its streaming threads take
    // m_shared in the frame callback, so waiting for them with the lock held could deadlock.
    std::unique_ptr<Playback> playback;
    {
        QMutexLocker lock(&m_shared);
        playback = std::move(m_playback);
    }
    playback.reset();
    // What the link reports while it is closing must not start a reconnection on a half-destroyed
    // engine.
    m_link->disconnect(this);
    RelayLink* link = m_link;
    // The link has to be deleted on the thread it lives on. The blocking call returns once that is
    // done, so the packet callback, which captures this engine, can't run afterwards. It would
    // deadlock if the engine were destroyed on the media thread itself.
    QMetaObject::invokeMethod(link, [link] { delete link; }, Qt::BlockingQueuedConnection);
    m_thread->quit();
    m_thread->wait();
    delete m_thread;
    for (const QPointer<QObject>& view : std::as_const(m_views)) {
        // A view may already have been destroyed by its owner, which leaves the QPointer null.
        if (view) {
            view->deleteLater();
        }
    }
}

// Compares the address and doesn't dereference it, so a caller may ask about an engine that may be
// gone by now.
bool GstRtcEngine::isLive(RtcEngine* engine) {
    QMutexLocker lock(&registryMutex());
    return registry().contains(engine);
}

RtcPublishFormat GstRtcEngine::publishFormat() const {
    return RtcPublishFormat{m_videoConfig, m_audioConfig};
}

// Gives default stats while there is no playback. It takes m_shared, so it must not be called with
// that lock held.
RtcPlayStats GstRtcEngine::playStats(const QString& streamId) const {
    QMutexLocker lock(&m_shared);
    return m_playback ? m_playback->stats(streamId) : RtcPlayStats{};
}

void GstRtcEngine::requireCreated() const {
    if (!m_created) {
        throw RtcError(errorNotCreated, QStringLiteral("engine not created"));
    }
}

// Checks for creation first, so an engine that was never created reports that and not a missing
// room.
void GstRtcEngine::requireRoom(const char* what) const {
    requireCreated();
    if (!m_roomId) {
        throw RtcError(errorNotInRoom, QStringLiteral("%1: not in a room").arg(QLatin1String(what)));
    }
}

QCoro::Task<> GstRtcEngine::setLogConfig(RtcLogConfig) {
    // Our log lines go through Qt's log like every other part of the client.
    co_return;
}

QCoro::Task<> GstRtcEngine::createEngine(RtcEngineProfile profile) {
    // A second call does nothing: the first profile stays and the new one is ignored.
    if (m_created) {
        co_return;
    }
    QString error;
    const QStringList missing = missingElements(&error);
    // Thrown before a member is changed, so the engine stays uncreated and the call can be
    // repeated once the plugins are there.
    if (!missing.isEmpty()) {
        throw RtcError(errorPlatformMissing,
                       QStringLiteral("音视频插件缺失: ") + missing.join(u',') +
                           (error.isEmpty() ? QString() : QStringLiteral(" (") + error + u')'),
                       true);
    }
    if (m_options.syntheticDevices) {
        m_syntheticVideo = m_syntheticAudio = m_nullSink = true;
    } else {
        const Devices devices = probeDevices();
        // A device the machine lacks is replaced one by one: with a microphone but no camera, the
        // picture is synthetic and the sound is real. Choosing a device by id later clears the
        // flag again.
        m_syntheticVideo = !devices.camera;
        m_syntheticAudio = !devices.microphone;
        m_nullSink = !devices.speaker;
        qCDebug(logCategory()).noquote() << kTag << "devices camera" << devices.camera << "microphone"
                                         << devices.microphone << "speaker" << devices.speaker;
    }
    // Without the voice processor the microphone goes out as it is; only turning a control on fails.
    m_voiceAvailable = hasElement("webrtcdsp");
    // Capture and playback both get this base time, so the running times of the separate pipelines
    // can be compared.
    m_baseTime = systemClockNow();
    // The made-up echo path needs both ends to be synthetic; with a real microphone or speaker
    // m_syntheticEcho stays null.
    if (m_options.syntheticKnobs && m_syntheticAudio && m_nullSink) {
        m_syntheticEcho = std::make_shared<SyntheticEcho>();
    }
    m_profile = profile;
    m_scenario = profile.scenario;
    // Set last, since requireCreated() lets the other calls through from this point.
    m_created = true;
    co_return;
}

// Handlers may be left empty; each place that calls one tests it first. This one is called
// directly in some paths, such as logout, and through the event loop in others, such as login.
void GstRtcEngine::setRoomStateChangedHandler(RoomStateChanged handler) {
    m_onRoomState = std::move(handler);
}

void GstRtcEngine::setRoomTokenWillExpireHandler(RoomTokenWillExpire handler) {
    m_onTokenWillExpire = std::move(handler);
}

void GstRtcEngine::setRoomUserUpdateHandler(RoomUserUpdate handler) {
    m_onUserUpdate = std::move(handler);
}

void GstRtcEngine::setRoomStreamUpdateHandler(RoomStreamUpdate handler) {
    m_onStreamUpdate = std::move(handler);
}

void GstRtcEngine::setPublisherStateUpdateHandler(PublisherStateUpdate handler) {
    m_onPublisherState = std::move(handler);
}

void GstRtcEngine::setPlayerStateUpdateHandler(PlayerStateUpdate handler) {
    m_onPlayerState = std::move(handler);
}

void GstRtcEngine::setRemoteCameraStateUpdateHandler(RemoteDeviceStateUpdate handler) {
    m_onRemoteCamera = std::move(handler);
}

void GstRtcEngine::setRemoteMicStateUpdateHandler(RemoteDeviceStateUpdate handler) {
    m_onRemoteMic = std::move(handler);
}

void GstRtcEngine::setCapturedSoundLevelUpdateHandler(CapturedSoundLevelUpdate handler) {
    m_onCapturedLevel = std::move(handler);
}

void GstRtcEngine::setRemoteSoundLevelUpdateHandler(RemoteSoundLevelUpdate handler) {
    m_onRemoteLevels = std::move(handler);
}

void GstRtcEngine::setVideoObjectSegmentationStateChangedHandler(SegmentationStateChanged handler) {
    m_onSegmentation = std::move(handler);
}

namespace {

// A broadcast viewer would rather wait a little than lose a late packet; a call keeps the delay short.
int jitterLatencyMsOf(RtcScenario scenario) {
    return scenario == RtcScenario::Broadcast ? 200 : 40;
}

} // namespace

QCoro::Task<> GstRtcEngine::setRoomScenario(RtcScenario scenario) {
    requireCreated();
    // Kept even without a playback, because ensurePlayback() derives the jitter latency from it
    // when one is made.
    m_scenario = scenario;
    // There is no suspension point after this line, so the lock isn't held across a wait.
    QMutexLocker lock(&m_shared);
    if (m_playback) {
        m_playback->setJitterLatencyMs(jitterLatencyMsOf(scenario));
    }
    co_return;
}

// The handler runs from the event loop, after the current code has returned or thrown. It is
// looked up only then, so a handler replaced in the meantime gets the call, and an engine
// destroyed in the meantime makes none.
void GstRtcEngine::postPlayerState(const QString& streamId, RtcPlayerState state, int code) {
    QPointer self(this);
    QMetaObject::invokeMethod(
        this,
        [self, streamId, state, code] {
            if (self && self->m_onPlayerState) {
                self->m_onPlayerState(streamId, state, code);
            }
        },
        Qt::QueuedConnection);
}

// Delivered like the player states: later, on the engine's thread, to the handler set at that
// moment.
void GstRtcEngine::postPublisherState(const QString& streamId, RtcPublisherState state, int code) {
    QPointer self(this);
    QMetaObject::invokeMethod(
        this,
        [self, streamId, state, code] {
            if (self && self->m_onPublisherState) {
                self->m_onPublisherState(streamId, state, code);
            }
        },
        Qt::QueuedConnection);
}

// Tells the relay whether our camera and microphone are open, for the players of what we publish.
void GstRtcEngine::sendDevices() {
    // Without a published stream there is nobody to tell. Changes made until then aren't lost, as
    // startPublishingStream() calls this again once the stream is accepted.
    if (!m_publishing || !m_linkOpen) {
        return;
    }
    // The camera counts as open when it is enabled and its video isn't muted: enabled but muted
    // sends "camera": false, the same as a camera that is off.
    const QByteArray bytes = QByteArray::fromStdString(Json{
        {"op", "devices"},
        {"camera", m_cameraEnabled && !m_publishVideoMuted},
        {"microphone", !m_microphoneMuted}}.dump());
    RelayLink* link = m_link;
    QMetaObject::invokeMethod(
        link, [link, bytes] { link->sendText(bytes); }, Qt::QueuedConnection);
}

// Does not return, so callers need no return after it.
void GstRtcEngine::unsupported(const char* what) {
    throw RtcError(errorUnsupported,
                   QStringLiteral("%1 is not available in this engine").arg(QLatin1String(what)));
}

// Sends a message under a fresh sequence number and waits for the answer that carries it. With seq
// 7 an answer numbered 6, say one that came after its own timeout, is read and skipped. The result
// is empty on a timeout, on a lost connection or when the engine is gone, and callers can't tell
// these apart.
QCoro::Task<std::optional<GstRtcEngine::Json>> GstRtcEngine::request(Json message, int timeoutMs) {
    const int seq = ++m_seq;
    message["seq"] = seq;
    const QByteArray bytes = QByteArray::fromStdString(message.dump());
    RelayLink* link = m_link;
    QMetaObject::invokeMethod(link, [link, bytes] { link->sendText(bytes); }, Qt::QueuedConnection);
    // The engine can be destroyed during any co_await. Tested after each one, this pointer shows
    // whether members may still be touched.
    QPointer self(this);
    // One deadline covers the whole wait, so skipped answers don't extend it.
    const QDeadlineTimer deadline(timeoutMs);
    while (!deadline.hasExpired()) {
        // The remaining time can reach 0 between the loop's test and this line; the lower bound of
        // 1 keeps the wait a timed one.
        const std::optional<QByteArray> answer =
            co_await m_answers.next(int(std::max<qint64>(1, deadline.remainingTime())));
        if (!self || !answer || answer->isEmpty()) {
            co_return std::nullopt; // gone, timed out or the connection was lost
        }
        // Parsing with exceptions off gives a discarded value for broken text. It contains no
        // "seq", so such an answer is skipped like a foreign one.
        Json json = Json::parse(answer->toStdString(), nullptr, false);
        const auto it = json.find("seq");
        if (it != json.end() && it->is_number_integer() && it->get<int>() == seq) {
            co_return json;
        }
    }
    co_return std::nullopt;
}

// Replaces the current connection and waits up to 10 seconds for the new one. closeLink() raises
// the generation once and this method once more: from 4 the old link's reports become stale at 5
// and the new link runs as 6.
QCoro::Task<bool> GstRtcEngine::connectLink() {
    closeLink();
    const int generation = ++m_generation;
    RelayLink* link = m_link;
    const QUrl url = m_relayUrl;
    // Queued after the close from closeLink(), and the media thread runs both in that order.
    QMetaObject::invokeMethod(link, [link, url, generation] { link->open(url, generation); }, Qt::QueuedConnection);
    QPointer self(this);
    const QDeadlineTimer deadline(10000);
    while (!deadline.hasExpired()) {
        const std::optional<QByteArray> answer =
            co_await m_answers.next(int(std::max<qint64>(1, deadline.remainingTime())));
        // A changed generation means that a logout or another connection attempt took over during
        // the wait; this attempt must not claim the newer link as its own.
        if (!self || generation != m_generation) {
            co_return false;
        }
        if (!answer || answer->isEmpty()) {
            co_return false;
        }
        // Being woken is not proof enough: an answer left in the queue may have done it. Without
        // the flag the loop waits on.
        if (m_linkOpen) {
            co_return true;
        }
    }
    co_return false;
}

// The state changes at once, but the socket closes later on the media thread. Texts queued before
// this call are therefore handed to the link before it closes.
void GstRtcEngine::closeLink() {
    ++m_generation; // what the old connection still reports is stale
    m_linkOpen = false;
    RelayLink* link = m_link;
    QMetaObject::invokeMethod(link, [link] { link->close(); }, Qt::QueuedConnection);
}

// Handles a drop that was not asked for. After a deliberate closeLink() the generation no longer
// matches, so logging out doesn't end in a reconnection.
void GstRtcEngine::onLinkClosed(int generation) {
    if (generation != m_generation) {
        return;
    }
    m_linkOpen = false;
    m_answers.deliver(QByteArray()); // wakes whoever waits for an answer
    // During a login m_roomId is still empty, so a drop then fails the login and nothing more.
    // While a reconnection is running its own loop deals with further drops, and a second loop
    // must not start beside it.
    if (m_roomId && !m_reconnecting) {
        // A QCoro task starts at once and runs on after its handle is dropped, so nothing needs to
        // wait for it here.
        QCoro::Task<> reconnecting = reconnect();
        Q_UNUSED(reconnecting);
    }
}

// Tries resume() after each of the listed delays until one try succeeds, the room is left or the
// relay turns the login down. Reconnecting is reported once at the start, and Reconnected or
// ReconnectFailed once at the end; a logout meanwhile ends it without a further report.
QCoro::Task<> GstRtcEngine::reconnect() {
    m_reconnecting = true;
    // A copy, because m_roomId may be reset or name another room by the time a wait ends.
    const QString roomId = *m_roomId;
    qCDebug(logCategory()).noquote() << kTag << "connection to the relay lost, reconnecting room" << roomId;
    if (m_onRoomState) {
        m_onRoomState(roomId, RtcRoomStateReason::Reconnecting, 0, QString());
    }
    QPointer self(this);
    int code = errorNetwork;
    for (const int delayMs : kReconnectDelaysMs) {
        // The first delay is 0, so the first try follows the drop without a pause.
        if (delayMs > 0) {
            QCoro::Task<> waiting = QCoro::sleepFor(std::chrono::milliseconds(delayMs));
            co_await std::move(waiting);
            if (!self) {
                co_return;
            }
        }
        if (m_roomId != roomId) {
            m_reconnecting = false;
            co_return; // logged out meanwhile
        }
        // Remembered so that a refusal can be matched to the token it was for.
        const QString triedToken = m_roomConfig.token;
        QCoro::Task<bool> resuming = resume();
        const bool resumed = co_await std::move(resuming);
        if (!self) {
            co_return;
        }
        if (resumed) {
            m_reconnecting = false;
            qCDebug(logCategory()).noquote() << kTag << "reconnected room" << roomId;
            if (m_onRoomState && m_roomId == roomId) {
                m_onRoomState(roomId, RtcRoomStateReason::Reconnected, 0, QString());
            }
            co_return;
        }
        // A try is worth repeating when the connection itself failed or when renewToken() stored
        // another token during the attempt. With the link open and the token unchanged the loop
        // ends, also when the login simply got no answer in time.
        if (!m_linkOpen || m_roomConfig.token != triedToken) {
            continue; // a renewed token came while the old one was refused: it gets its try
        }
        code = errorNetwork; // the relay answered but refused: no point in trying again
        break;
    }
    m_reconnecting = false;
    // The room may have been left during the last try, in which case logoutRoom() has cleaned up
    // and reported already.
    if (m_roomId != roomId) {
        co_return;
    }
    // The handler is told last, when the engine is fully out of the room, so it can begin a new
    // login from there.
    closeLink();
    leaveLocally();
    if (m_onRoomState) {
        m_onRoomState(roomId, RtcRoomStateReason::ReconnectFailed, code, QString());
    }
}

// Logs in again with the current token, then publishes and plays what ran before the drop.
QCoro::Task<bool> GstRtcEngine::resume() {
    QPointer self(this);
    QCoro::Task<bool> connecting = connectLink();
    const bool open = co_await std::move(connecting);
    // A logout during the connection attempt empties m_roomId, which the login below dereferences.
    if (!self || !open || !m_roomId) {
        co_return false;
    }
    QCoro::Task<std::optional<Json>> loggingIn = request(Json{{"op", "login"},
                                                              {"appId", m_profile.appId},
                                                              {"room", utf8(*m_roomId)},
                                                              {"user", utf8(m_user.userId)},
                                                              {"name", utf8(m_user.userName)},
                                                              {"token", utf8(m_roomConfig.token)},
                                                              {"userStatus", m_roomConfig.isUserStatusNotify}});
    const std::optional<Json> answer = co_await std::move(loggingIn);
    if (!self || !answer || codeOf(*answer) != 0) {
        if (self && answer) {
            qCDebug(logCategory()).noquote() << kTag << "relogin refused code" << codeOf(*answer);
        }
        co_return false;
    }
    if (m_publishing) {
        QCoro::Task<std::optional<Json>> publishing =
            request(Json{{"op", "publish"}, {"stream", utf8(*m_publishing)}});
        const std::optional<Json> published = co_await std::move(publishing);
        if (!self) {
            co_return false;
        }
        // A refused republish is logged and no more: the login stands and the played streams are
        // still asked for.
        if (!published || codeOf(*published) != 0) {
            qCDebug(logCategory()).noquote() << kTag << "republish failed";
        }
    }
    // The play requests are sent without waiting for answers. With no suspension inside the loop,
    // m_playing can't change while it is walked.
    for (const auto& [streamId, view] : m_playing) {
        const QByteArray bytes =
            QByteArray::fromStdString(Json{{"op", "play"}, {"seq", ++m_seq}, {"stream", utf8(streamId)}}.dump());
        RelayLink* link = m_link;
        QMetaObject::invokeMethod(link, [link, bytes] { link->sendText(bytes); }, Qt::QueuedConnection);
    }
    co_return true;
}

// Sorts what the relay sends: messages with "op" are answers and wake the waiting coroutine, those
// with "ev" are events and are handled right here. Text from an old connection, broken JSON and
// JSON that isn't an object are dropped.
void GstRtcEngine::onText(int generation, const QByteArray& text) {
    if (generation != m_generation) {
        return;
    }
    const Json json = Json::parse(text.toStdString(), nullptr, false);
    if (!json.is_object()) {
        return;
    }
    if (json.contains("op")) {
        m_answers.deliver(text);
    } else if (json.contains("ev")) {
        onEvent(json);
    }
}

void GstRtcEngine::onEvent(const Json& event) {
    const QString name = textOf(event, "ev");
    const QString room = textOf(event, "room");
    // Anything other than "add", including a missing type, is treated as a removal.
    const bool add = textOf(event, "type") == u"add";
    if (name == u"keyFrame") {
        // The request matters only for the stream we publish now; one for a stream that has since
        // been stopped is ignored. The stored id is read only after the test that it exists.
        if (m_capture && m_publishing && textOf(event, "stream") == *m_publishing) {
            m_capture->forceKeyFrame();
        }
        return;
    }
    if (name == u"devices") {
        // Played streams may be of other rooms.
        const QString streamId = textOf(event, "stream");
        if (m_playing.count(streamId) == 0) {
            return;
        }
        // A missing or non-boolean field counts as open. An event with just "camera": false
        // reports the camera as disabled and the microphone as open.
        const auto open = [&](const char* key) {
            const auto it = event.find(key);
            const bool isOpen = it == event.end() || !it->is_boolean() || it->get<bool>();
            return isOpen ? RtcRemoteDeviceState::Open : RtcRemoteDeviceState::Disable;
        };
        if (m_onRemoteCamera) {
            m_onRemoteCamera(streamId, open("camera"));
        }
        if (m_onRemoteMic) {
            m_onRemoteMic(streamId, open("microphone"));
        }
        return;
    }
    // The room being logged into counts as well, because its first user and stream lists may
    // arrive before the login coroutine has stored m_roomId. With neither set, room events are
    // dropped.
    if (room != m_roomId && room != m_loggingInRoomId) {
        return;
    }
    if (name == u"userUpdate") {
        std::vector<RtcUser> users;
        for (const Json& user : event.value("users", Json::array())) {
            users.push_back(RtcUser{textOf(user, "id"), textOf(user, "name")});
        }
        // An empty list makes no call, so the handler can rely on at least one user.
        if (m_onUserUpdate && !users.empty()) {
            m_onUserUpdate(room, add ? RtcUpdateType::Add : RtcUpdateType::Delete, users);
        }
    } else if (name == u"streamUpdate") {
        std::vector<RtcStream> streams;
        for (const Json& stream : event.value("streams", Json::array())) {
            streams.push_back(RtcStream{textOf(stream, "id"), RtcUser{textOf(stream, "user"), textOf(stream, "name")}});
        }
        if (m_onStreamUpdate && !streams.empty()) {
            m_onStreamUpdate(room, add ? RtcUpdateType::Add : RtcUpdateType::Delete, streams, QString());
        }
    } else if (name == u"tokenWillExpire") {
        // A missing or non-integer value is reported as 0 remaining.
        const auto it = event.find("remain");
        const int remain = it != event.end() && it->is_number_integer() ? it->get<int>() : 0;
        if (m_onTokenWillExpire) {
            m_onTokenWillExpire(room, remain);
        }
    } else if (name == u"kickOut") {
        const auto it = event.find("code");
        const int code = it != event.end() && it->is_number_integer() ? it->get<int>() : 0;
        qCDebug(logCategory()).noquote() << kTag << "kicked out of room" << room;
        // Closing first makes the link's own close report stale; otherwise it could be taken for a
        // drop and start a reconnection to the room we were put out of.
        closeLink();
        leaveLocally();
        if (m_onRoomState) {
            m_onRoomState(room, RtcRoomStateReason::KickOut, code, QString());
        }
    }
}

// Out of the room: nothing is published or played any more. Canvases stay until destroyed.
void GstRtcEngine::leaveLocally() {
    // Both ids must be cleared before releaseCaptureIfIdle(), which keeps the capture while
    // something is published and keeps the playback while in a room.
    m_roomId.reset();
    m_publishing.reset();
    {
        // Stops packets at once, even while the capture is still winding down.
        QMutexLocker lock(&m_shared);
        m_sendingStreamId.clear();
    }
    if (m_capture) {
        m_capture->setSending(false);
    }
    releaseCaptureIfIdle();
    // A preview that goes on lets go of the echo probe, which leaves with the playback.
    m_echoProbe.clear();
    if (m_capture) {
        m_capture->setVoiceProcessing(voiceProcessing());
    }
    // Taken out under the lock and destroyed outside it, because the playback's own threads need
    // m_shared to finish their last frames.
    std::unique_ptr<Playback> playback;
    {
        QMutexLocker lock(&m_shared);
        playback = std::move(m_playback);
    }
    playback.reset();
    m_playing.clear();
}

// Resolves the relay address, connects, logs in, and stores the room only once the relay has
// accepted. Failures come back as a code in the result and, for an attempt that was really made,
// as a LoginFailed state too. Being in a room already gives just the code.
QCoro::Task<RtcLoginResult> GstRtcEngine::loginRoom(QString roomId, RtcUser user, RtcRoomConfig config) {
    requireCreated();
    if (m_roomId) {
        co_return RtcLoginResult{errorAlreadyInRoom, {}};
    }
    QPointer self(this);
    // Shared way out for failed attempts. The handler is copied and called through the event loop,
    // so the caller has its result before the state change arrives.
    const auto refuse = [this, roomId](int code) {
        closeLink();
        if (m_onRoomState) {
            const RoomStateChanged handler = m_onRoomState;
            QMetaObject::invokeMethod(
                this, [handler, roomId, code] { handler(roomId, RtcRoomStateReason::LoginFailed, code, QString()); },
                Qt::QueuedConnection);
        }
        return RtcLoginResult{code, {}};
    };
    try {
        // Resolved anew at each login; reconnections reuse the address stored here.
        QCoro::Task<QUrl> resolving = m_options.relayAddress();
        m_relayUrl = co_await std::move(resolving);
    } catch (const std::exception& e) {
        if (!self) {
            co_return RtcLoginResult{errorNetwork, {}};
        }
        qCDebug(logCategory()).noquote() << kTag << "no relay address:" << e.what();
        co_return refuse(errorNetwork);
    }
    if (!self) {
        co_return RtcLoginResult{errorNetwork, {}};
    }
    QCoro::Task<bool> connecting = connectLink();
    const bool open = co_await std::move(connecting);
    if (!self) {
        co_return RtcLoginResult{errorNetwork, {}};
    }
    if (!open) {
        co_return refuse(errorNetwork);
    }
    // Set before the request goes out, so that onEvent() accepts events of this room during the
    // wait.
    m_loggingInRoomId = roomId;
    QCoro::Task<std::optional<Json>> loggingIn = request(Json{{"op", "login"},
                                                              {"appId", m_profile.appId},
                                                              {"room", utf8(roomId)},
                                                              {"user", utf8(user.userId)},
                                                              {"name", utf8(user.userName)},
                                                              {"token", utf8(config.token)},
                                                              {"userStatus", config.isUserStatusNotify}});
    const std::optional<Json> answer = co_await std::move(loggingIn);
    if (!self) {
        co_return RtcLoginResult{errorNetwork, {}};
    }
    m_loggingInRoomId.reset();
    // An empty answer is reported as a timeout, also when the connection was lost while waiting.
    const int code = answer ? codeOf(*answer) : errorTimeout;
    if (code != 0) {
        co_return refuse(code);
    }
    // From here a dropped link leads to reconnect(), which logs in again with the user and config
    // stored below.
    m_roomId = roomId;
    m_user = user;
    m_roomConfig = config;
    // A preview may have started the capture before the user was known.
    if (m_capture) {
        m_capture->setPublisher(user.userId, user.userName);
    }
    if (m_onRoomState) {
        const RoomStateChanged handler = m_onRoomState;
        QMetaObject::invokeMethod(
            this, [handler, roomId] { handler(roomId, RtcRoomStateReason::Logined, 0, QString()); },
            Qt::QueuedConnection);
    }
    co_return RtcLoginResult{0, {}};
}

QCoro::Task<> GstRtcEngine::logoutRoom(QString roomId) {
    requireCreated();
    // Leaving a room we aren't in is not an error and does nothing.
    if (m_roomId != roomId) {
        co_return;
    }
    // Queued ahead of the close in closeLink(), so the link gets the logout first. The answer
    // isn't awaited, since the local state goes in any case.
    const QByteArray bytes = QByteArray::fromStdString(Json{{"op", "logout"}, {"seq", ++m_seq}}.dump());
    RelayLink* link = m_link;
    QMetaObject::invokeMethod(link, [link, bytes] { link->sendText(bytes); }, Qt::QueuedConnection);
    closeLink();
    leaveLocally();
    if (m_onRoomState) {
        m_onRoomState(roomId, RtcRoomStateReason::Logout, 0, QString());
    }
}

QCoro::Task<> GstRtcEngine::renewToken(QString roomId, QString token) {
    requireRoom("renewToken");
    if (*m_roomId != roomId) {
        throw RtcError(errorNotInRoom, QStringLiteral("not in room ") + roomId);
    }
    m_roomConfig.token = token; // a reconnection logs in with it
    // Without a connection there is nobody to renew with; the stored token is used at the next
    // login try.
    if (!m_linkOpen) {
        co_return;
    }
    QPointer self(this);
    QCoro::Task<std::optional<Json>> renewing = request(Json{{"op", "renew"}, {"token", utf8(token)}});
    const std::optional<Json> answer = co_await std::move(renewing);
    if (!self) {
        co_return;
    }
    const int code = answer ? codeOf(*answer) : errorTimeout;
    // The refused token stays in m_roomConfig all the same.
    if (code != 0) {
        throw RtcError(code, QStringLiteral("token renewal refused"));
    }
}

QCoro::Task<> GstRtcEngine::muteMicrophone(bool muted) {
    requireCreated();
    // The wish is stored even without a capture, and ensureCapture() applies it when one starts.
    // The camera and video switches below work the same way.
    m_microphoneMuted = muted;
    if (m_capture) {
        m_capture->setMicrophoneMuted(muted);
    }
    sendDevices();
    co_return;
}

QCoro::Task<> GstRtcEngine::muteSpeaker(bool muted) {
    requireCreated();
    // Kept for a playback made later; ensurePlayback() applies it.
    m_speakerMuted = muted;
    QMutexLocker lock(&m_shared);
    if (m_playback) {
        m_playback->setMuted(muted);
    }
    co_return;
}

QCoro::Task<> GstRtcEngine::enableCamera(bool enabled) {
    requireCreated();
    m_cameraEnabled = enabled;
    if (m_capture) {
        m_capture->setCameraEnabled(enabled);
    }
    sendDevices();
    co_return;
}

QCoro::Task<> GstRtcEngine::mutePublishStreamVideo(bool muted) {
    requireCreated();
    // Kept apart from m_cameraEnabled, so unmuting doesn't turn on a camera that was switched off.
    m_publishVideoMuted = muted;
    if (m_capture) {
        m_capture->setVideoMuted(muted);
    }
    sendDevices();
    co_return;
}

QCoro::Task<> GstRtcEngine::useFrontCamera(bool) {
    // A desktop has one camera facing the user.
    requireCreated();
    co_return;
}

// Makes the capture pipeline if there is none and gives it the stored settings, so a restart on
// another device looks the same to the rest of the engine. Returns false when the pipeline can't
// start, and m_capture stays empty then.
bool GstRtcEngine::ensureCapture() {
    if (m_capture) {
        return true;
    }
    // Echo cancellation listens to the output from the start: the probe must be there first.
    if (m_voiceAvailable && m_echoControl) {
        ensurePlayback();
    }
    // The rtp callback holds the bare engine pointer, so the capture has to be gone before the
    // engine's members are; the destructor sees to that.
    Capture::Callbacks callbacks;
    callbacks.rtp = [this](MediaKind kind, QByteArray packet) { sendPacket(quint8(kind), packet); };
    // The empty key stands for our own preview, in the frame slots as well as in present().
    const std::shared_ptr<LatestFrame> preview = slotFor(QString());
    QPointer self(this);
    // The closure shares ownership of the slot, so it can store a frame without taking m_shared. A
    // present() is posted to the engine's thread when offer() returns true, not for every frame.
    callbacks.preview = [self, preview](QImage frame) {
        if (preview->offer(std::move(frame))) {
            QMetaObject::invokeMethod(
                self.data(), [self] { if (self) self->present(QString()); }, Qt::QueuedConnection);
        }
    };
    auto capture = std::make_unique<Capture>(m_syntheticVideo, m_syntheticAudio, std::move(callbacks));
    // Devices, base time, formats and voice processing are handed over before start(); the
    // switches that also change on a running capture follow after it.
    capture->setDevices(m_cameraId, m_microphoneId);
    capture->setBaseTime(m_baseTime);
    capture->setPublisher(m_user.userId, m_user.userName);
    capture->setVideoFormat(m_videoConfig.encodeWidth, m_videoConfig.encodeHeight, m_videoConfig.fps,
                            m_videoConfig.bitrateKbps);
    capture->setAudioFormat(m_audioConfig.bitrateKbps, m_audioConfig.channels);
    if (m_lowLightAuto) {
        capture->setLowLightAuto();
    } else {
        capture->setLowLight(m_lowLight);
    }
    capture->setSyntheticKnobs(m_options.syntheticKnobs, m_syntheticEcho);
    capture->setVoiceProcessing(voiceProcessing());
    QString error;
    if (!capture->start(&error)) {
        qCDebug(logCategory()).noquote() << kTag << "capture did not start:" << error;
        return false;
    }
    capture->setMicrophoneMuted(m_microphoneMuted);
    capture->setVolume(m_captureVolume);
    capture->setSyntheticDevices(m_cameraPattern, m_toneHz);
    capture->setCameraEnabled(m_cameraEnabled);
    capture->setVideoMuted(m_publishVideoMuted);
    capture->setPreviewing(m_previewViewId.has_value());
    capture->setBeauty(m_beautyEnabled ? std::optional(m_beautyParam) : std::nullopt);
    // A capture restarted while publishing goes on sending without a new request to the relay.
    capture->setSending(m_publishing.has_value());
    // Stored only after a successful start, so a non-empty m_capture means that start() succeeded.
    m_capture = std::move(capture);
    return true;
}

// With no capture there is nothing to restart, and the next ensureCapture() picks up the new
// device by itself.
bool GstRtcEngine::restartCapture() {
    if (!m_capture) {
        return true;
    }
    // The old one must go first, since ensureCapture() returns at once while a capture exists.
    m_capture.reset();
    return ensureCapture();
}

// Replaces the playback and adds the streams in m_playing again. The relay isn't told, as it goes
// on sending them. Returns false if the new playback or one of the streams failed.
bool GstRtcEngine::restartPlayback() {
    if (!m_playback) {
        return true;
    }
    // The capture lets go of the echo probe before the playback that holds it is destroyed;
    // ensurePlayback() hands it the name of the new one.
    m_echoProbe.clear();
    if (m_capture) {
        m_capture->setVoiceProcessing(voiceProcessing());
    }
    std::unique_ptr<Playback> old;
    {
        QMutexLocker lock(&m_shared);
        old = std::move(m_playback);
    }
    old.reset();
    if (!ensurePlayback()) {
        return false;
    }
    bool played = true;
    for (const auto& [streamId, view] : m_playing) {
        QString error;
        // addStream() stands on the left of the && so that it runs even after an earlier failure.
        // If the first of two streams fails, the second is still added and the result is false.
        played = m_playback->addStream(streamId, &error) && played;
    }
    return played;
}

// Preview and publishing are the two reasons to keep a capture. Callers clear m_previewViewId or
// m_publishing first, otherwise nothing is released.
void GstRtcEngine::releaseCaptureIfIdle() {
    if (m_capture && !m_previewViewId && !m_publishing) {
        m_capture.reset();
        // A playback made only for the echo probe goes with it.
        if (m_playing.empty() && !m_roomId) {
            std::unique_ptr<Playback> playback;
            {
                QMutexLocker lock(&m_shared);
                playback = std::move(m_playback);
            }
            m_echoProbe.clear();
        }
    }
}

// Makes the playback if there is none. It takes m_shared itself, so callers must not hold that
// lock. On failure m_playback stays empty and the echo probe's name isn't set.
bool GstRtcEngine::ensurePlayback() {
    QMutexLocker lock(&m_shared);
    if (m_playback) {
        return true;
    }
    Playback::Callbacks callbacks;
    QPointer self(this);
    callbacks.frame = [this, self](const QString& streamId, QImage frame) {
        const std::shared_ptr<LatestFrame> slot = slotFor(streamId);
        if (slot->offer(std::move(frame))) {
            QMetaObject::invokeMethod(
                self.data(), [self, streamId] { if (self) self->present(streamId); }, Qt::QueuedConnection);
        }
    };
    // Posted to the engine's thread, because requestKeyFrameOf() reads m_playing and
    // m_keyFrameAskedMs without a lock.
    callbacks.keyFrameWanted = [this, self](const QString& streamId) {
        QMetaObject::invokeMethod(
            self.data(), [self, streamId] { if (self) self->requestKeyFrameOf(streamId); }, Qt::QueuedConnection);
    };
    // An empty name means that no probe is available. A new playback gets a new name, so it can't
    // be confused with one that is just going away.
    const QString probe = m_voiceAvailable && hasElement("webrtcechoprobe") ? newEchoProbeName() : QString();
    auto playback = std::make_unique<Playback>(m_nullSink, std::move(callbacks), probe, m_syntheticEcho);
    playback->setSpeaker(m_speakerId);
    playback->setBaseTime(m_baseTime);
    QString error;
    if (!playback->start(&error)) {
        qCDebug(logCategory()).noquote() << kTag << "playback did not start:" << error;
        return false;
    }
    // Applied before the playback is stored, so the media thread can't push packets into one that
    // isn't set up.
    playback->setMuted(m_speakerMuted);
    playback->setVolume(m_playVolume);
    playback->setJitterLatencyMs(jitterLatencyMsOf(m_scenario));
    m_playback = std::move(playback);
    // Released before the capture is touched, because the capture's packet callback takes m_shared
    // in sendPacket().
    lock.unlock();
    m_echoProbe = probe;
    if (m_capture) {
        m_capture->setVoiceProcessing(voiceProcessing());
    }
    return true;
}

// Makes the slot on first use. The map is touched under the lock, while the returned shared
// pointer lets streaming threads use the slot after the lock is gone.
std::shared_ptr<LatestFrame> GstRtcEngine::slotFor(const QString& key) {
    QMutexLocker lock(&m_shared);
    std::shared_ptr<LatestFrame>& slot = m_frames[key];
    if (!slot) {
        slot = std::make_shared<LatestFrame>();
    }
    return slot;
}

// Runs on the engine's thread and hands the waiting frame to the canvas for its key. A frame with
// no canvas, such as for a stream played for its sound or stopped meanwhile, is taken and dropped.
void GstRtcEngine::present(const QString& key) {
    const QImage frame = slotFor(key)->take();
    // An earlier present() may have taken the frame already.
    if (frame.isNull()) {
        return;
    }
    std::optional<int> viewId;
    if (key.isEmpty()) {
        viewId = m_previewViewId;
    } else if (const auto it = m_playing.find(key); it != m_playing.end()) {
        viewId = it->second;
    }
    if (!viewId) {
        return;
    }
    // A view that was destroyed or isn't a frame sink gives a null pointer here and is skipped.
    if (RtcFrameSink* sink = qobject_cast<RtcFrameSink*>(m_views.value(*viewId).data())) {
        sink->presentFrame(frame);
    }
}

// Called by the capture for each media packet, off the engine's thread. An empty m_sendingStreamId
// means that nothing is published, and the packet is dropped.
void GstRtcEngine::sendPacket(quint8 kind, const QByteArray& packet) {
    QByteArray frame;
    {
        QMutexLocker lock(&m_shared);
        if (m_sendingStreamId.isEmpty()) {
            return;
        }
        // Framed under the lock, because the id may be cleared or replaced by the engine's thread
        // at the same time.
        frame = RelayLink::frame(kind, m_sendingStreamId, packet);
    }
    if (frame.isEmpty()) {
        return;
    }
    RelayLink* link = m_link;
    QMetaObject::invokeMethod(link, [link, frame] { link->sendFrame(frame); }, Qt::QueuedConnection);
}

// Passes a decoder's wish for a key frame to the relay, at most once per 500 ms and stream. After
// a request at 10000 ms, one at 10300 is dropped and one at 10500 goes out. A stream that was not
// asked for before has the time 0 and passes.
void GstRtcEngine::requestKeyFrameOf(const QString& streamId) {
    const qint64 now = QDateTime::currentMSecsSinceEpoch();
    if (m_playing.count(streamId) == 0 || now - m_keyFrameAskedMs.value(streamId, 0) < kKeyFrameAskGapMs) {
        return;
    }
    m_keyFrameAskedMs.insert(streamId, now);
    // Carries no "seq", since no coroutine waits for an answer.
    const QByteArray bytes = QByteArray::fromStdString(Json{{"op", "keyFrame"}, {"stream", utf8(streamId)}}.dump());
    RelayLink* link = m_link;
    QMetaObject::invokeMethod(link, [link, bytes] { link->sendText(bytes); }, Qt::QueuedConnection);
}

QCoro::Task<> GstRtcEngine::startPreview(RtcCanvas canvas) {
    requireCreated();
    if (!m_views.contains(canvas.viewId)) {
        throw RtcError(errorNoSuchView, QStringLiteral("no canvas view %1").arg(canvas.viewId));
    }
    // Set before ensureCapture(), which reads it to decide whether a new capture starts with the
    // preview on. A failed start takes it back.
    m_previewViewId = canvas.viewId;
    if (!ensureCapture()) {
        m_previewViewId.reset();
        throw RtcError(errorMedia, QStringLiteral("the camera could not be started"));
    }
    // Needed when the capture was already running for publishing, since ensureCapture() leaves
    // such a one as it is.
    m_capture->setPreviewing(true);
    co_return;
}

QCoro::Task<> GstRtcEngine::stopPreview() {
    requireCreated();
    // Cleared first, so that releaseCaptureIfIdle() can see that the preview no longer needs the
    // capture.
    m_previewViewId.reset();
    if (m_capture) {
        m_capture->setPreviewing(false);
    }
    releaseCaptureIfIdle();
    co_return;
}

// Starts the capture before asking the relay, so a device failure is known before the stream is
// announced. Packets begin to flow only after the relay has accepted, when m_sendingStreamId is
// set.
QCoro::Task<> GstRtcEngine::startPublishingStream(QString streamId) {
    requireRoom("startPublishingStream");
    if (!ensureCapture()) {
        throw RtcError(errorMedia, QStringLiteral("capture could not be started"));
    }
    QPointer self(this);
    QCoro::Task<std::optional<Json>> publishing = request(Json{{"op", "publish"}, {"stream", utf8(streamId)}});
    const std::optional<Json> answer = co_await std::move(publishing);
    if (!self) {
        co_return;
    }
    const int code = answer ? codeOf(*answer) : errorTimeout;
    if (code != 0) {
        // Lets go of a capture that was started just for this attempt; a running preview keeps it.
        releaseCaptureIfIdle();
        postPublisherState(streamId, RtcPublisherState::NoPublish, code);
        throw RtcError(code, QStringLiteral("publishing %1 refused").arg(streamId));
    }
    m_publishing = streamId;
    {
        QMutexLocker lock(&m_shared);
        m_sendingStreamId = streamId.toUtf8();
    }
    if (m_capture) {
        m_capture->setSending(true);
    }
    // Must follow the assignment of m_publishing, without which sendDevices() returns early.
    sendDevices();
    postPublisherState(streamId, RtcPublisherState::Publishing, 0);
}

QCoro::Task<> GstRtcEngine::stopPublishingStream() {
    requireCreated();
    if (!m_publishing) {
        co_return;
    }
    const QString streamId = *m_publishing;
    // Cleared before releaseCaptureIfIdle() below; the copy above still names the stream for the
    // relay.
    m_publishing.reset();
    {
        QMutexLocker lock(&m_shared);
        m_sendingStreamId.clear();
    }
    if (m_capture) {
        m_capture->setSending(false);
    }
    releaseCaptureIfIdle();
    if (m_linkOpen) {
        const QByteArray bytes =
            QByteArray::fromStdString(Json{{"op", "unpublish"}, {"seq", ++m_seq}, {"stream", utf8(streamId)}}.dump());
        RelayLink* link = m_link;
        QMetaObject::invokeMethod(link, [link, bytes] { link->sendText(bytes); }, Qt::QueuedConnection);
    }
}

QCoro::Task<> GstRtcEngine::startPlayingStream(QString streamId, std::optional<RtcCanvas> canvas,
                                               std::optional<RtcPlayerConfig> config) {
    requireRoom("startPlayingStream");
    if (canvas && !m_views.contains(canvas->viewId)) {
        throw RtcError(errorNoSuchView, QStringLiteral("no canvas view %1").arg(canvas->viewId));
    }
    if (!ensurePlayback()) {
        throw RtcError(errorMedia, QStringLiteral("playback could not be started"));
    }
    // The stream's branch is made before the relay is asked, so it is there when the first packets
    // arrive.
    QString error;
    // Without m_shared: see stopPlayingStream.
    const bool added = m_playback->addStream(streamId, &error);
    if (!added) {
        throw RtcError(errorMedia, QStringLiteral("playing %1 failed: %2").arg(streamId, error));
    }
    // An empty canvas means sound without a picture. Key frame requests and device events for the
    // stream are let through once it is in this map.
    m_playing[streamId] = canvas ? std::optional<int>(canvas->viewId) : std::nullopt;
    const bool lowLatency = config && config->resourceMode == RtcStreamResourceMode::OnlyLowLatency;
    QPointer self(this);
    QCoro::Task<std::optional<Json>> playing = request(
        Json{{"op", "play"}, {"stream", utf8(streamId)}, {"mode", lowLatency ? "lowLatency" : "default"}});
    const std::optional<Json> answer = co_await std::move(playing);
    if (!self) {
        co_return;
    }
    const int code = answer ? codeOf(*answer) : errorTimeout;
    // Undoes what was set up before the request. The playback is tested again because leaving the
    // room during the wait destroys it.
    if (code != 0) {
        m_playing.erase(streamId);
        if (m_playback) {
            m_playback->removeStream(streamId);
        }
        postPlayerState(streamId, RtcPlayerState::NoPlay, code);
        throw RtcError(code, QStringLiteral("playing %1 refused").arg(streamId));
    }
    postPlayerState(streamId, RtcPlayerState::Playing, 0);
}

QCoro::Task<> GstRtcEngine::stopPlayingStream(QString streamId) {
    requireCreated();
    // Stopping a stream that isn't played is no error and reports nothing.
    if (m_playing.erase(streamId) == 0) {
        co_return;
    }
    // Not under m_shared: stopping the stream's branch waits for its streaming threads, and their frame
    // callback takes m_shared. m_playback changes only on this thread, so reading it here needs no lock;
    // the branches have a lock of their own against the media thread's pushes.
    if (m_playback) {
        m_playback->removeStream(streamId);
    }
    if (m_linkOpen) {
        const QByteArray bytes = QByteArray::fromStdString(
            Json{{"op", "stop"}, {"seq", ++m_seq}, {"stream", utf8(streamId)}}.dump());
        RelayLink* link = m_link;
        QMetaObject::invokeMethod(
            link, [link, bytes] { link->sendText(bytes); }, Qt::QueuedConnection);
    }
    postPlayerState(streamId, RtcPlayerState::NoPlay, 0);
}

QCoro::Task<> GstRtcEngine::setVideoConfig(RtcVideoConfig config) {
    requireCreated();
    // Checked before storing, so a refused config leaves the previous one in force.
    if (config.encodeWidth <= 0 || config.encodeHeight <= 0 || config.fps <= 0 || config.bitrateKbps <= 0) {
        throw RtcError(errorMedia, QStringLiteral("video config %1x%2 at %3 fps, %4 kbps")
                                       .arg(config.encodeWidth)
                                       .arg(config.encodeHeight)
                                       .arg(config.fps)
                                       .arg(config.bitrateKbps));
    }
    m_videoConfig = config;
    if (m_capture) {
        m_capture->setVideoFormat(config.encodeWidth, config.encodeHeight, config.fps, config.bitrateKbps);
    }
    co_return;
}

QCoro::Task<> GstRtcEngine::setAudioConfig(RtcAudioConfig config) {
    requireCreated();
    // Takes mono or stereo with a positive bitrate; anything else is refused and the earlier
    // config stays.
    if (config.bitrateKbps <= 0 || (config.channels != 1 && config.channels != 2)) {
        throw RtcError(
            errorMedia,
            QStringLiteral("audio config %1 kbps, %2 channels").arg(config.bitrateKbps).arg(config.channels));
    }
    m_audioConfig = config;
    if (m_capture) {
        m_capture->setAudioFormat(config.bitrateKbps, config.channels);
    }
    co_return;
}

// Collects the switches and the probe's name for the capture. Without webrtcdsp the default value
// is returned, whatever the switches say.
VoiceProcessing GstRtcEngine::voiceProcessing() const {
    if (!m_voiceAvailable) {
        return {};
    }
    return VoiceProcessing{m_echoControl, m_noiseControl, m_gainControl, m_echoProbe};
}

// Common to the three voice switches; control refers to the member to change. Switching off works
// without the plugins, switching on throws if they are missing and leaves the member as it was.
void GstRtcEngine::switchVoiceControl(bool& control, bool enabled, const char* what) {
    requireCreated();
    // The echo switch is recognised by its address, as it alone needs the probe element. Without
    // webrtcechoprobe but with webrtcdsp, enableAEC(true) throws while enableANS(true) works.
    const bool echo = &control == &m_echoControl;
    if (enabled && (!m_voiceAvailable || (echo && !hasElement("webrtcechoprobe")))) {
        unsupported(what);
    }
    // Stored before ensurePlayback(), which reads it through voiceProcessing().
    control = enabled;
    if (!m_capture) {
        return;
    }
    if (echo && enabled) {
        ensurePlayback(); // the probe the canceller listens to; it brings the new settings to the capture
    }
    // Still needed after ensurePlayback(), which returns early and changes nothing when a playback
    // was already running.
    m_capture->setVoiceProcessing(voiceProcessing());
}

QCoro::Task<> GstRtcEngine::enableAEC(bool enabled) {
    switchVoiceControl(m_echoControl, enabled, "enableAEC (webrtcdsp, webrtcechoprobe)");
    co_return;
}

QCoro::Task<> GstRtcEngine::enableANS(bool enabled) {
    switchVoiceControl(m_noiseControl, enabled, "enableANS (webrtcdsp)");
    co_return;
}

QCoro::Task<> GstRtcEngine::enableAGC(bool enabled) {
    switchVoiceControl(m_gainControl, enabled, "enableAGC (webrtcdsp)");
    co_return;
}

QCoro::Task<> GstRtcEngine::setLowlightEnhancement(RtcLowlightEnhancementMode mode) {
    requireCreated();
    // Asked for in each mode, so even switching the enhancement off throws without the gamma
    // element.
    if (!hasElement("gamma")) {
        unsupported("setLowlightEnhancement without gamma");
    }
    // Two flags hold three modes: Auto sets the first, On the second and Off neither.
    // ensureCapture() looks at the automatic one first.
    m_lowLightAuto = mode == RtcLowlightEnhancementMode::Auto;
    m_lowLight = mode == RtcLowlightEnhancementMode::On;
    if (m_capture) {
        if (m_lowLightAuto) {
            m_capture->setLowLightAuto();
        } else {
            m_capture->setLowLight(m_lowLight);
        }
    }
    co_return;
}

QCoro::Task<> GstRtcEngine::enableVideoObjectSegmentation(bool enabled, RtcObjectSegmentationConfig) {
    requireCreated();
    // No segmentation model: it stays off, and asking for it says why.
    const int code = enabled ? errorSegmentationUnavailable : 0;
    QPointer self(this);
    QMetaObject::invokeMethod(
        this,
        [self, code] {
            if (self && self->m_onSegmentation) {
                self->m_onSegmentation(RtcSegmentationState::Off, code);
            }
        },
        Qt::QueuedConnection);
    co_return;
}

QCoro::Task<> GstRtcEngine::startEffectsEnv() {
    requireCreated();
    m_effectsEnv = true;
    co_return;
}

QCoro::Task<> GstRtcEngine::stopEffectsEnv() {
    requireCreated();
    m_effectsEnv = false;
    // The beauty values themselves are kept, so enabling it again after a new startEffectsEnv()
    // brings back the same look.
    m_beautyEnabled = false;
    applyBeauty();
    co_return;
}

QCoro::Task<> GstRtcEngine::enableEffectsBeauty(bool enabled) {
    requireCreated();
    requireEffectsEnv("enableEffectsBeauty");
    m_beautyEnabled = enabled;
    applyBeauty();
    co_return;
}

QCoro::Task<> GstRtcEngine::setEffectsBeautyParam(RtcBeautyParam param) {
    requireCreated();
    requireEffectsEnv("setEffectsBeautyParam");
    // Values outside 0..100 are pulled to the nearest end and not refused: 130 becomes 100 and -5
    // becomes 0.
    const auto clamped = [](int value) { return std::clamp(value, 0, 100); };
    param = RtcBeautyParam{clamped(param.whitenIntensity), clamped(param.rosyIntensity),
                           clamped(param.smoothIntensity), clamped(param.sharpenIntensity)};
    // May be set while beauty is off; the values then take effect when it is enabled.
    m_beautyParam = param;
    applyBeauty();
    co_return;
}

void GstRtcEngine::requireEffectsEnv(const char* what) const {
    if (!m_effectsEnv) {
        throw RtcError(errorEffectsEnvNotStarted,
                       QStringLiteral("%1 before startEffectsEnv").arg(QLatin1String(what)));
    }
}

void GstRtcEngine::applyBeauty() {
    if (m_capture) {
        // An empty optional switches the effect off, which is different from sending zero
        // intensities.
        m_capture->setBeauty(m_beautyEnabled ? std::optional(m_beautyParam) : std::nullopt);
    }
}

QCoro::Task<> GstRtcEngine::setCaptureVolume(int volume) {
    requireCreated();
    // Goes up to 200, so 250 becomes 200. It is kept for a capture that starts later.
    m_captureVolume = std::clamp(volume, 0, 200);
    if (m_capture) {
        m_capture->setVolume(m_captureVolume);
    }
    co_return;
}

QCoro::Task<> GstRtcEngine::setAllPlayStreamVolume(int volume) {
    requireCreated();
    m_playVolume = std::clamp(volume, 0, 200);
    QMutexLocker lock(&m_shared);
    if (m_playback) {
        m_playback->setVolume(m_playVolume);
    }
    co_return;
}

QCoro::Task<> GstRtcEngine::startSoundLevelMonitor(int periodMs) {
    requireCreated();
    // The timer is made once, so calling again changes the period without connecting the reports
    // twice.
    if (!m_levelTimer) {
        m_levelTimer = new QTimer(this);
        connect(m_levelTimer, &QTimer::timeout, this, &GstRtcEngine::reportCapturedLevel);
        connect(m_levelTimer, &QTimer::timeout, this, &GstRtcEngine::reportRemoteLevels);
    }
    // Periods under 50 ms are raised to 50, so a 0 can't turn this into a timer that fires at
    // every turn of the event loop.
    m_levelTimer->start(std::max(50, periodMs));
    co_return;
}

QCoro::Task<> GstRtcEngine::stopSoundLevelMonitor() {
    requireCreated();
    if (m_levelTimer) {
        m_levelTimer->stop();
    }
    co_return;
}

// What the microphone sends, 0..100 over -60..0 dBFS; 0 while nothing is captured.
void GstRtcEngine::reportCapturedLevel() {
    if (m_onCapturedLevel) {
        m_onCapturedLevel(m_capture ? levelPercent(m_capture->levelDb()) : 0.0);
    }
}

// The played streams' sound, 0..100 over -60..0 dBFS.
void GstRtcEngine::reportRemoteLevels() {
    if (!m_onRemoteLevels) {
        return;
    }
    std::map<QString, double> levels;
    // playStats() takes m_shared anew for each stream, so this loop must run without the lock.
    // Streams at -60 dB and -30 dB are reported as 0 and 50.
    for (const auto& [streamId, view] : m_playing) {
        levels[streamId] = levelPercent(playStats(streamId).audioLevelDb);
    }
    m_onRemoteLevels(levels);
}

namespace {

// An empty id passes even when the list is empty, since it stands for the default and not for a
// listed device.
bool listed(const std::vector<RtcDeviceInfo>& devices, const QString& id) {
    return id.isEmpty() || std::any_of(devices.begin(), devices.end(),
                                       [&](const RtcDeviceInfo& d) { return d.deviceId == id; });
}

const char* deviceClassOf(RtcAudioDeviceType type) {
    return type == RtcAudioDeviceType::Input ? "Audio/Source" : "Audio/Sink";
}

} // namespace

// An empty id is the default (the first synthetic device, or the system's own); other ids must be listed.
QCoro::Task<> GstRtcEngine::useVideoDevice(QString deviceId) {
    requireCreated();
    if (m_options.syntheticDevices) {
        if (!listed(SyntheticDevices::cameras(), deviceId)) {
            throw RtcError(errorMedia, QStringLiteral("no camera ") + deviceId);
        }
        // Synthetic devices change on the running capture; no pipeline has to be restarted.
        m_cameraPattern = SyntheticDevices::cameraIndex(deviceId);
        if (m_capture) {
            m_capture->setSyntheticDevices(m_cameraPattern, m_toneHz);
        }
        co_return;
    }
    if (!listed(listDevices("Video/Source"), deviceId)) {
        throw RtcError(errorMedia, QStringLiteral("no camera ") + deviceId);
    }
    // Choosing the same camera again doesn't interrupt the picture. The list was checked before,
    // so a current camera that has been unplugged is still reported as missing.
    if (deviceId == m_cameraId) {
        co_return;
    }
    m_cameraId = deviceId;
    // An empty id leaves the flag alone: an engine that found no camera at creation stays on the
    // synthetic picture.
    if (!deviceId.isEmpty()) {
        m_syntheticVideo = false; // one may have come since the engine was made
    }
    // The restart reads m_publishing and m_previewViewId, so sending and preview go on with the
    // new camera.
    if (!restartCapture()) {
        throw RtcError(errorMedia, QStringLiteral("camera %1 could not be opened").arg(deviceId));
    }
}

QCoro::Task<> GstRtcEngine::useAudioDevice(QString deviceId, RtcAudioDeviceType type) {
    requireCreated();
    const bool input = type == RtcAudioDeviceType::Input;
    if (m_options.syntheticDevices) {
        if (!listed(input ? SyntheticDevices::microphones() : SyntheticDevices::speakers(), deviceId)) {
            throw RtcError(errorMedia, QStringLiteral("no audio device ") + deviceId);
        }
        // A synthetic speaker is checked against the list but changes nothing, as there is no real
        // output to switch.
        if (input) {
            m_toneHz = SyntheticDevices::microphoneToneHz(deviceId);
            if (m_capture) {
                m_capture->setSyntheticDevices(m_cameraPattern, m_toneHz);
            }
        }
        co_return;
    }
    if (!listed(listDevices(deviceClassOf(type)), deviceId)) {
        throw RtcError(errorMedia, QStringLiteral("no audio device ") + deviceId);
    }
    // A reference, so the assignment below changes the id that belongs to the chosen direction.
    QString& chosen = input ? m_microphoneId : m_speakerId;
    if (deviceId == chosen) {
        co_return;
    }
    chosen = deviceId;
    if (!deviceId.isEmpty()) {
        (input ? m_syntheticAudio : m_nullSink) = false;
    }
    // Only the affected side is rebuilt: a new microphone restarts the capture, a new speaker the
    // playback with the streams it had.
    if (!(input ? restartCapture() : restartPlayback())) {
        throw RtcError(errorMedia, QStringLiteral("audio device %1 could not be opened").arg(deviceId));
    }
}

QCoro::Task<std::vector<RtcDeviceInfo>> GstRtcEngine::getVideoDeviceList() {
    requireCreated();
    co_return m_options.syntheticDevices ? SyntheticDevices::cameras() : listDevices("Video/Source");
}

QCoro::Task<std::vector<RtcDeviceInfo>> GstRtcEngine::getAudioDeviceList(RtcAudioDeviceType type) {
    requireCreated();
    if (m_options.syntheticDevices) {
        co_return type == RtcAudioDeviceType::Input ? SyntheticDevices::microphones()
                                                    : SyntheticDevices::speakers();
    }
    co_return listDevices(deviceClassOf(type));
}

// Doesn't need a created engine. The view is returned directly, while its id comes through the
// callback from the event loop afterwards. Without a canvas factory, or when it makes nothing, the
// result is null and no id is reported.
QCoro::Task<QObject*> GstRtcEngine::createCanvasView(ViewIdCallback onViewId) {
    QObject* view = m_options.makeCanvas ? m_options.makeCanvas() : nullptr;
    if (!view) {
        co_return nullptr;
    }
    const int viewId = ++m_nextViewId;
    m_views.insert(viewId, view);
    QPointer self(this);
    QMetaObject::invokeMethod(
        this,
        [self, viewId, onViewId] {
            // A view destroyed before its id was ready never reports one.
            if (self && self->m_views.contains(viewId) && onViewId) {
                onViewId(viewId);
            }
        },
        Qt::QueuedConnection);
    co_return view;
}

QCoro::Task<> GstRtcEngine::destroyCanvasView(int viewId) {
    const auto found = m_views.find(viewId);
    if (found == m_views.end()) {
        throw RtcError(errorNoSuchView, QStringLiteral("no canvas view %1").arg(viewId));
    }
    // Copied before the erase, which makes the iterator invalid.
    const QPointer<QObject> view = found.value();
    m_views.erase(found);
    if (m_previewViewId == viewId) {
        // Losing its canvas ends the preview, and with it the capture unless a stream is
        // published.
        m_previewViewId.reset();
        if (m_capture) {
            m_capture->setPreviewing(false);
        }
        releaseCaptureIfIdle();
    }
    for (auto& [stream, target] : m_playing) {
        if (target == viewId) {
            target.reset(); // the sound plays on
        }
    }
    // Null if the view was already destroyed elsewhere. deleteLater() leaves the deletion to the
    // event loop, so code still running in the view can finish first.
    if (view) {
        view->deleteLater();
    }
    co_return;
}

} // namespace gstrtc
