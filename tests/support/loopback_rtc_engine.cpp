/*
 * Simulates a video call service in one process: engines join rooms on a shared network, publish
 * and play streams by id, and show painted frames in place of captured ones. An operation
 * typically records its text, passes check(), changes the engine's own state and then tells the
 * network, which posts user, stream and device events to the other engines concerned. Those events
 * are queued on the receiving engine, so handlers run on a later turn of the event loop.
 * createEngine() has to succeed before loginRoom(), and a login before publishing. While some
 * engine has a canvas to fill, the network runs one timer that makes the engines draw, reading
 * each publisher's camera state directly.
 */
#include "support/loopback_rtc_engine.h"

#include "platform/rtc/rtc_canvas.h"
#include "platform/rtc/synthetic_devices.h"
#include "platform/rtc/synthetic_frame_painter.h"
#include "utils/async/clock.h"

#include <QImage>
#include <QMetaObject>

#include <algorithm>

namespace {

QString boolText(bool value) {
    return value ? QStringLiteral("true") : QStringLiteral("false");
}

QString scenarioText(RtcScenario scenario) {
    switch (scenario) {
    case RtcScenario::StandardVideoCall:
        return QStringLiteral("StandardVideoCall");
    case RtcScenario::Broadcast:
        return QStringLiteral("Broadcast");
    }
    // Reached only by a value outside the enumerators; the call log then shows a question mark.
    return QStringLiteral("?");
}

QString lowlightText(RtcLowlightEnhancementMode mode) {
    switch (mode) {
    case RtcLowlightEnhancementMode::Off:
        return QStringLiteral("Off");
    case RtcLowlightEnhancementMode::On:
        return QStringLiteral("On");
    case RtcLowlightEnhancementMode::Auto:
        return QStringLiteral("Auto");
    }
    return QStringLiteral("?");
}

QString blurText(RtcBackgroundBlurLevel level) {
    switch (level) {
    case RtcBackgroundBlurLevel::Low:
        return QStringLiteral("Low");
    case RtcBackgroundBlurLevel::Medium:
        return QStringLiteral("Medium");
    case RtcBackgroundBlurLevel::High:
        return QStringLiteral("High");
    }
    return QStringLiteral("?");
}

QString deviceTypeText(RtcAudioDeviceType type) {
    return type == RtcAudioDeviceType::Input ? QStringLiteral("Input") : QStringLiteral("Output");
}

} // namespace

// ---- LoopbackRtcNetwork

LoopbackRtcNetwork::LoopbackRtcNetwork(QObject* parent)
    : QObject(parent) {}

LoopbackRtcNetwork::~LoopbackRtcNetwork() = default;

LoopbackRtcNetwork& LoopbackRtcNetwork::shared() {
    // Created on first use and not deleted, so an engine destroyed during static teardown still
    // finds its network.
    static LoopbackRtcNetwork* network = new LoopbackRtcNetwork();
    return *network;
}

QStringList LoopbackRtcNetwork::usersIn(const QString& roomId) const {
    QStringList users;
    const auto room = m_rooms.find(roomId);
    if (room != m_rooms.end()) {
        for (const Member& m : room->second.members) {
            users.append(m.user.userId);
        }
    }
    return users;
}

QStringList LoopbackRtcNetwork::streamsIn(const QString& roomId) const {
    QStringList streams;
    const auto room = m_rooms.find(roomId);
    if (room != m_rooms.end()) {
        for (const PublishedStream& s : room->second.streams) {
            streams.append(s.stream.streamId);
        }
    }
    return streams;
}

int LoopbackRtcNetwork::checkToken(qint64 appId, const QString& roomId, const QString& userId,
                                   const QString& token) const {
    // 0 means accepted, and with no check installed that is the answer for any token. Another
    // value goes back to the client as the error code of the refused login or renewal.
    return m_tokenCheck ? m_tokenCheck(appId, roomId, userId, token) : 0;
}

void LoopbackRtcNetwork::join(LoopbackRtcEngine* engine, const QString& roomId, const RtcUser& user,
                              bool notify) {
    // The first one to join creates the room.
    Room& room = m_rooms[roomId];
    std::vector<RtcUser> present;
    for (const Member& m : room.members) {
        // `notify` decides only what a member is told, not whether he is listed. If ann joined
        // with it and publishes s1, and ben joins without it, ann hears of ben, while ben hears of
        // s1 but not of ann.
        if (m.engine) {
            present.push_back(m.user);
        }
        if (m.engine && m.notify) {
            m.engine->postUserUpdate(roomId, RtcUpdateType::Add, {user});
        }
    }
    if (notify && !present.empty()) {
        engine->postUserUpdate(roomId, RtcUpdateType::Add, present);
    }
    std::vector<RtcStream> streams;
    for (const PublishedStream& s : room.streams) {
        streams.push_back(s.stream);
    }
    // Streams are announced whatever the `notify` flag says.
    if (!streams.empty()) {
        engine->postStreamUpdate(roomId, RtcUpdateType::Add, streams);
    }
    // Added last, so that the newcomer finds neither himself in `present` nor an event about
    // himself in his queue.
    room.members.push_back({engine, user, notify});
}

void LoopbackRtcNetwork::leave(LoopbackRtcEngine* engine, const QString& roomId) {
    const auto found = m_rooms.find(roomId);
    if (found == m_rooms.end()) {
        return;
    }
    Room& room = found->second;
    std::vector<RtcStream> gone;
    std::optional<RtcUser> user;
    // What leaves is collected first and announced afterwards, to the members that remain. An
    // engine that is not in the room collects nothing, so nobody is told anything.
    std::erase_if(room.streams, [&](const PublishedStream& s) {
        if (s.publisher != engine) {
            return false;
        }
        gone.push_back(s.stream);
        return true;
    });
    // The loop below uses m.engine without a null check and relies on this sweep having removed
    // the dead entries.
    std::erase_if(room.members, [&](const Member& m) {
        if (m.engine != engine) {
            return !m.engine; // members whose engine is gone leave too
        }
        user = m.user;
        return true;
    });
    for (const Member& m : room.members) {
        // The streams go before their user, so a handler can still match them to someone it knows.
        if (!gone.empty()) {
            m.engine->postStreamUpdate(roomId, RtcUpdateType::Delete, gone);
        }
        if (user && m.notify) {
            m.engine->postUserUpdate(roomId, RtcUpdateType::Delete, {*user});
        }
    }
    // The last one out removes the room, so a later join starts without old streams. `room` refers
    // into the map and must not be used after the erase.
    if (room.members.empty()) {
        m_rooms.erase(found);
    }
}

void LoopbackRtcNetwork::publish(LoopbackRtcEngine* engine, const QString& roomId, const RtcStream& stream) {
    Room& room = m_rooms[roomId];
    // The id is not compared with those already in the room; if two entries share one,
    // findStream() answers with the earlier.
    room.streams.push_back({stream, engine});
    for (const Member& m : room.members) {
        // The publisher hears nothing of his own stream through this event; he gets a publisher
        // state instead.
        if (m.engine && m.engine != engine) {
            m.engine->postStreamUpdate(roomId, RtcUpdateType::Add, {stream});
        }
    }
}

void LoopbackRtcNetwork::unpublish(LoopbackRtcEngine* engine, const QString& roomId,
                                   const QString& streamId) {
    const auto found = m_rooms.find(roomId);
    if (found == m_rooms.end()) {
        return;
    }
    Room& room = found->second;
    std::vector<RtcStream> gone;
    std::erase_if(room.streams, [&](const PublishedStream& s) {
        // Both the publisher and the id have to match, so an engine cannot withdraw a stream of
        // the same id that another one published.
        if (s.publisher != engine || s.stream.streamId != streamId) {
            return false;
        }
        gone.push_back(s.stream);
        return true;
    });
    // Nothing was withdrawn, so no Delete event goes out for a stream the members may never have
    // seen.
    if (gone.empty()) {
        return;
    }
    for (const Member& m : room.members) {
        if (m.engine && m.engine != engine) {
            m.engine->postStreamUpdate(roomId, RtcUpdateType::Delete, gone);
        }
    }
}

const LoopbackRtcNetwork::PublishedStream* LoopbackRtcNetwork::findStream(const QString& roomId,
                                                                          const QString& streamId) const {
    const auto room = m_rooms.find(roomId);
    if (room == m_rooms.end()) {
        return nullptr;
    }
    for (const PublishedStream& s : room->second.streams) {
        // Entries whose publisher is gone are passed over, which lets callers use `publisher`
        // without a check. The returned pointer leads into the room's own list, so use it before
        // anything is published or withdrawn.
        if (s.stream.streamId == streamId && s.publisher) {
            return &s;
        }
    }
    return nullptr;
}

const LoopbackRtcNetwork::PublishedStream*
LoopbackRtcNetwork::findStreamAnywhere(const QString& streamId) const {
    // A play names only a stream id, so the search covers all rooms and not just the one the
    // player is in.
    for (const auto& [roomId, room] : m_rooms) {
        if (const PublishedStream* stream = findStream(roomId, streamId)) {
            return stream;
        }
    }
    return nullptr;
}

void LoopbackRtcNetwork::deviceStateChanged(LoopbackRtcEngine* publisher) {
    // With nothing published there is nobody to tell; a later player gets the current states from
    // startPlayingStream().
    if (!publisher->m_publishing) {
        return;
    }
    const QString streamId = *publisher->m_publishing;
    for (const QPointer<LoopbackRtcEngine>& e : std::as_const(m_engines)) {
        // Goes to the engines that play the stream, not to the whole room. The values are read
        // now, so two quick changes arrive as two events, each with its own state.
        if (e && e != publisher && e->m_playing.count(streamId) > 0) {
            e->postDeviceStates(streamId, publisher->cameraSent(), !publisher->m_microphoneMuted);
        }
    }
}

void LoopbackRtcNetwork::canvasesChanged() {
    // One timer serves all engines. It starts with the first canvas in use and stops with the
    // last, so this has to be called after every change to previews, plays or views; when the need
    // is unchanged the call does nothing.
    const bool drawing =
        std::any_of(m_engines.cbegin(), m_engines.cend(),
                    [](const QPointer<LoopbackRtcEngine>& e) { return e && e->hasCanvases(); });
    const bool ticking = m_ticker && m_ticker->isActive();
    if (drawing && !ticking) {
        // A fresh timer each time: the test that armed the last one may have replaced the Clock since.
        delete m_ticker;
        m_ticker = Clock::instance().createTimer(this);
        connect(m_ticker, &ClockTimer::timeout, this, &LoopbackRtcNetwork::tick);
        m_ticker->start(frameIntervalMs);
    } else if (!drawing && ticking) {
        m_ticker->stop();
    }
}

void LoopbackRtcNetwork::tick() {
    // Iterates over a copy, because showing a frame may run code that creates or destroys an
    // engine and so changes m_engines. The QPointers in the copy turn null for an engine destroyed
    // on the way.
    const QList<QPointer<LoopbackRtcEngine>> engines = m_engines;
    for (const QPointer<LoopbackRtcEngine>& e : engines) {
        if (e) {
            e->renderFrames();
        }
    }
}

// ---- LoopbackRtcEngine

LoopbackRtcEngine::LoopbackRtcEngine(LoopbackRtcNetwork& network, QObject* parent)
    : QObject(parent)
    , m_network(network)
    , m_cameras(SyntheticDevices::cameras())
    , m_microphones(SyntheticDevices::microphones())
    , m_speakers(SyntheticDevices::speakers()) {
    // Registers for frames and device states only; room membership comes with loginRoom(). The
    // network is held by reference and used again in the destructor, so it has to outlive the
    // engine.
    m_network.m_engines.append(this);
}

LoopbackRtcEngine::~LoopbackRtcEngine() {
    // Done first, so that the other members still receive the Delete events for this engine's
    // stream and user.
    leaveRoom();
    m_network.m_engines.removeAll(QPointer<LoopbackRtcEngine>(this));
    m_network.m_engines.removeAll(QPointer<LoopbackRtcEngine>());
    for (const QPointer<QObject>& view : std::as_const(m_views)) {
        if (view) {
            // Only scheduled: the view is deleted when control returns to the event loop.
            view->deleteLater();
        }
    }
    m_views.clear();
    m_previewViewId.reset();
    m_playing.clear();
    // Comes after this engine is off the list, where it can no longer count as drawing. If it held
    // the last canvas in use, the timer stops here.
    m_network.canvasesChanged();
}

void LoopbackRtcEngine::record(const QString& call) {
    m_calls.append(call);
}

void LoopbackRtcEngine::check(const QString& operation, bool needsEngine) {
    // An armed failure works once: it is removed before the throw, so the next call goes through.
    // It is looked up before the engine test, so it also hits an engine that has not been created.
    const auto armed = m_failNext.find(operation);
    if (armed != m_failNext.end()) {
        const int code = armed.value();
        m_failNext.erase(armed);
        throw RtcError(code, operation + QStringLiteral(" failed"));
    }
    if (needsEngine && !m_created) {
        throw RtcError(errorNotCreated, QStringLiteral("engine not created"));
    }
}

void LoopbackRtcEngine::post(std::function<void()> event) {
    // Events of one engine keep the order in which they were posted, and Qt discards them if the
    // engine is destroyed first, which is why the lambdas may capture a plain `this`.
    QMetaObject::invokeMethod(this, std::move(event), Qt::QueuedConnection);
}

void LoopbackRtcEngine::postRoomState(const QString& roomId, RtcRoomStateReason reason, int errorCode) {
    post([this, roomId, reason, errorCode] {
        // The handler is looked up on delivery, not when the event is posted, so one installed in
        // between still receives it.
        if (m_onRoomState) {
            m_onRoomState(roomId, reason, errorCode, QString());
        }
    });
}

void LoopbackRtcEngine::postUserUpdate(const QString& roomId, RtcUpdateType type,
                                       const std::vector<RtcUser>& users) {
    // The list is captured by value, since the caller's vector no longer exists when the event
    // runs.
    post([this, roomId, type, users] {
        if (m_onUserUpdate) {
            m_onUserUpdate(roomId, type, users);
        }
    });
}

void LoopbackRtcEngine::postStreamUpdate(const QString& roomId, RtcUpdateType type,
                                         const std::vector<RtcStream>& streams) {
    post([this, roomId, type, streams] {
        if (m_onStreamUpdate) {
            m_onStreamUpdate(roomId, type, streams, QString());
        }
    });
}

void LoopbackRtcEngine::postDeviceStates(const QString& streamId, bool cameraOpen, bool microphoneOpen) {
    post([this, streamId, cameraOpen, microphoneOpen] {
        // Both devices are reported each time, the camera first, even if only one of them changed.
        // A closed device shows as Disable.
        if (m_onRemoteCamera) {
            m_onRemoteCamera(streamId,
                             cameraOpen ? RtcRemoteDeviceState::Open : RtcRemoteDeviceState::Disable);
        }
        if (m_onRemoteMic) {
            m_onRemoteMic(streamId,
                          microphoneOpen ? RtcRemoteDeviceState::Open : RtcRemoteDeviceState::Disable);
        }
    });
}

QCoro::Task<> LoopbackRtcEngine::setLogConfig(RtcLogConfig config) {
    record(QStringLiteral("setLogConfig(size=%1)").arg(config.logSize));
    // Permitted before createEngine(), hence the false.
    check(QStringLiteral("setLogConfig"), false);
    co_return;
}

QCoro::Task<> LoopbackRtcEngine::createEngine(RtcEngineProfile profile) {
    record(QStringLiteral("createEngine(appId=%1, scenario=%2)")
               .arg(profile.appId)
               .arg(scenarioText(profile.scenario)));
    check(QStringLiteral("createEngine"), false);
    if (m_createDelayMs > 0) {
        QPointer self(this);
        QCoro::Task<> waiting = Clock::instance().sleep(m_createDelayMs);
        co_await std::move(waiting);
        // The engine may have been destroyed while the delay ran; nothing of it may be touched
        // then, and the call ends without an error.
        if (!self) {
            co_return;
        }
    }
    // Unlike a failure armed in check(), this one strikes after the delay. It is copied and reset
    // before the throw, so a second attempt succeeds.
    if (m_createFailure) {
        const RtcError failure = *m_createFailure;
        m_createFailure.reset();
        throw failure;
    }
    m_profile = profile;
    // Set only at the end, so an operation started during the delay still fails with
    // errorNotCreated.
    m_created = true;
    co_return;
}

void LoopbackRtcEngine::setRoomStateChangedHandler(RoomStateChanged handler) {
    // One handler is kept per event, here and in the setters below. A new one replaces the old,
    // and an empty one silences the event, because the posted lambdas test it before calling.
    m_onRoomState = std::move(handler);
}

void LoopbackRtcEngine::setRoomTokenWillExpireHandler(RoomTokenWillExpire handler) {
    m_onTokenWillExpire = std::move(handler);
}

void LoopbackRtcEngine::setRoomUserUpdateHandler(RoomUserUpdate handler) {
    m_onUserUpdate = std::move(handler);
}

void LoopbackRtcEngine::setRoomStreamUpdateHandler(RoomStreamUpdate handler) {
    m_onStreamUpdate = std::move(handler);
}

void LoopbackRtcEngine::setPublisherStateUpdateHandler(PublisherStateUpdate handler) {
    m_onPublisherState = std::move(handler);
}

void LoopbackRtcEngine::setPlayerStateUpdateHandler(PlayerStateUpdate handler) {
    m_onPlayerState = std::move(handler);
}

void LoopbackRtcEngine::setRemoteCameraStateUpdateHandler(RemoteDeviceStateUpdate handler) {
    m_onRemoteCamera = std::move(handler);
}

void LoopbackRtcEngine::setRemoteMicStateUpdateHandler(RemoteDeviceStateUpdate handler) {
    m_onRemoteMic = std::move(handler);
}

void LoopbackRtcEngine::setCapturedSoundLevelUpdateHandler(CapturedSoundLevelUpdate handler) {
    m_onCapturedLevel = std::move(handler);
}

void LoopbackRtcEngine::setRemoteSoundLevelUpdateHandler(RemoteSoundLevelUpdate handler) {
    m_onRemoteLevels = std::move(handler);
}

void LoopbackRtcEngine::setVideoObjectSegmentationStateChangedHandler(SegmentationStateChanged handler) {
    m_onSegmentation = std::move(handler);
}

QCoro::Task<> LoopbackRtcEngine::setRoomScenario(RtcScenario scenario) {
    record(QStringLiteral("setRoomScenario(%1)").arg(scenarioText(scenario)));
    check(QStringLiteral("setRoomScenario"));
    m_scenario = scenario;
    co_return;
}

QCoro::Task<RtcLoginResult> LoopbackRtcEngine::loginRoom(QString roomId, RtcUser user, RtcRoomConfig config) {
    record(QStringLiteral("loginRoom(%1, %2)").arg(roomId, user.userId));
    // Only check() makes a login throw; the refusals below come back as the code inside the
    // result.
    check(QStringLiteral("loginRoom"));
    if (m_loginDelayMs > 0) {
        QPointer self(this);
        QCoro::Task<> waiting = Clock::instance().sleep(m_loginDelayMs);
        co_await std::move(waiting);
        if (!self) {
            // The engine is gone, so the answer is built without touching any member.
            co_return RtcLoginResult{errorNotCreated, {}};
        }
    }
    // Works for one login only. The caller learns of the failure twice: from the result and from
    // the LoginFailed event.
    if (m_failLoginCode) {
        const int code = *m_failLoginCode;
        m_failLoginCode.reset();
        postRoomState(roomId, RtcRoomStateReason::LoginFailed, code);
        co_return RtcLoginResult{code, {}};
    }
    // A second login is turned down even for the same room. It posts no event and leaves the
    // current room as it is.
    if (m_roomId) {
        co_return RtcLoginResult{errorAlreadyInRoom, {}};
    }
    // Checked before anything is stored, so a refused token leaves the engine outside the room and
    // the other members unaware of the attempt.
    const int refused = m_network.checkToken(m_profile.appId, roomId, user.userId, config.token);
    if (refused != 0) {
        postRoomState(roomId, RtcRoomStateReason::LoginFailed, refused);
        co_return RtcLoginResult{refused, {}};
    }
    m_roomId = roomId;
    m_user = user;
    // Joining queues the users and streams already present before Logined is queued below, so the
    // handlers see those lists first.
    m_network.join(this, roomId, user, config.isUserStatusNotify);
    postRoomState(roomId, RtcRoomStateReason::Logined, 0);
    co_return RtcLoginResult{0, {}};
}

void LoopbackRtcEngine::leaveRoom() {
    // Callers need not test for a room themselves; the destructor, for one, calls this in any
    // state.
    if (!m_roomId) {
        return;
    }
    // Copied because the reset on the next line clears the id that the network still needs.
    const QString roomId = *m_roomId;
    m_roomId.reset();
    m_publishing.reset();
    // Plays end without a NoPlay event. No room state is posted either: the callers add the reason
    // that fits, such as Logout or KickOut. A running preview is left alone.
    m_playing.clear();
    m_network.leave(this, roomId);
    m_network.canvasesChanged();
}

QCoro::Task<> LoopbackRtcEngine::logoutRoom(QString roomId) {
    record(QStringLiteral("logoutRoom(%1)").arg(roomId));
    check(QStringLiteral("logoutRoom"));
    // Naming another room, or having none, is recorded and then ignored without an error.
    if (m_roomId == roomId) {
        leaveRoom();
        postRoomState(roomId, RtcRoomStateReason::Logout, 0);
    }
    co_return;
}

QCoro::Task<> LoopbackRtcEngine::renewToken(QString roomId, QString token) {
    record(QStringLiteral("renewToken(%1)").arg(roomId));
    check(QStringLiteral("renewToken"));
    if (m_roomId != roomId) {
        // Thrown, where loginRoom() would return a code.
        throw RtcError(errorNotInRoom, QStringLiteral("not in room ") + roomId);
    }
    const int refused = m_network.checkToken(m_profile.appId, roomId, m_user.userId, token);
    // A refused renewal leaves the engine in the room with its stream and plays unchanged.
    if (refused != 0) {
        throw RtcError(refused, QStringLiteral("token refused"));
    }
    co_return;
}

QCoro::Task<> LoopbackRtcEngine::muteMicrophone(bool muted) {
    record(QStringLiteral("muteMicrophone(%1)").arg(boolText(muted)));
    check(QStringLiteral("muteMicrophone"));
    m_microphoneMuted = muted;
    // Has to follow the assignment, because the network reads the field to build the event.
    // Setting the same value again also sends one.
    m_network.deviceStateChanged(this);
    co_return;
}

QCoro::Task<> LoopbackRtcEngine::muteSpeaker(bool muted) {
    record(QStringLiteral("muteSpeaker(%1)").arg(boolText(muted)));
    check(QStringLiteral("muteSpeaker"));
    m_speakerMuted = muted;
    co_return;
}

QCoro::Task<> LoopbackRtcEngine::enableCamera(bool enabled) {
    record(QStringLiteral("enableCamera(%1)").arg(boolText(enabled)));
    check(QStringLiteral("enableCamera"));
    // Also stops the local preview from being painted, as renderFrames() tests this field.
    m_cameraEnabled = enabled;
    m_network.deviceStateChanged(this);
    co_return;
}

QCoro::Task<> LoopbackRtcEngine::mutePublishStreamVideo(bool muted) {
    record(QStringLiteral("mutePublishStreamVideo(%1)").arg(boolText(muted)));
    check(QStringLiteral("mutePublishStreamVideo"));
    // The preview goes on while this is set; only what the players are told and shown can change.
    m_publishVideoMuted = muted;
    m_network.deviceStateChanged(this);
    co_return;
}

QCoro::Task<> LoopbackRtcEngine::useFrontCamera(bool front) {
    record(QStringLiteral("useFrontCamera(%1)").arg(boolText(front)));
    check(QStringLiteral("useFrontCamera"));
    m_frontCamera = front;
    co_return;
}

QCoro::Task<> LoopbackRtcEngine::startPreview(RtcCanvas canvas) {
    record(QStringLiteral("startPreview(view=%1)").arg(canvas.viewId));
    check(QStringLiteral("startPreview"));
    // Tested before any change, so a wrong id leaves a running preview on its old canvas. No room
    // is needed for a preview.
    if (!m_views.contains(canvas.viewId)) {
        throw RtcError(errorNoSuchView, QStringLiteral("no canvas view %1").arg(canvas.viewId));
    }
    m_previewing = true;
    m_previewViewId = canvas.viewId;
    // Draws at once, so the canvas need not wait for the first tick of the timer that the next
    // line may start.
    renderFrames();
    m_network.canvasesChanged();
    co_return;
}

QCoro::Task<> LoopbackRtcEngine::stopPreview() {
    record(QStringLiteral("stopPreview()"));
    check(QStringLiteral("stopPreview"));
    m_previewing = false;
    // Only the link to the view is dropped; the view stays until destroyCanvasView().
    m_previewViewId.reset();
    m_network.canvasesChanged();
    co_return;
}

QCoro::Task<> LoopbackRtcEngine::startPublishingStream(QString streamId) {
    record(QStringLiteral("startPublishingStream(%1)").arg(streamId));
    check(QStringLiteral("startPublishingStream"));
    if (!m_roomId) {
        throw RtcError(errorNotInRoom, QStringLiteral("not in a room"));
    }
    // An engine publishes one stream at a time. Going from a to b, the others receive Delete for a
    // and then Add for b; publishing a again sends both events for a.
    if (m_publishing) {
        m_network.unpublish(this, *m_roomId, *m_publishing);
    }
    m_publishing = streamId;
    m_network.publish(this, *m_roomId, RtcStream{streamId, m_user});
    post([this, streamId] {
        if (m_onPublisherState) {
            m_onPublisherState(streamId, RtcPublisherState::Publishing, 0);
        }
    });
    co_return;
}

QCoro::Task<> LoopbackRtcEngine::stopPublishingStream() {
    record(QStringLiteral("stopPublishingStream()"));
    check(QStringLiteral("stopPublishingStream"));
    // Stopping with nothing published is accepted and sends nothing. The engine's own
    // publisher-state handler is not called in either case.
    if (m_publishing && m_roomId) {
        m_network.unpublish(this, *m_roomId, *m_publishing);
    }
    m_publishing.reset();
    co_return;
}

QCoro::Task<> LoopbackRtcEngine::startPlayingStream(QString streamId, std::optional<RtcCanvas> canvas,
                                                    std::optional<RtcPlayerConfig> config) {
    // A play without a config counts as not low-latency.
    const bool lowLatency = config && config->resourceMode == RtcStreamResourceMode::OnlyLowLatency;
    QString call = QStringLiteral("startPlayingStream(") + streamId;
    if (canvas) {
        call += QStringLiteral(", view=%1").arg(canvas->viewId);
    }
    if (lowLatency) {
        call += QStringLiteral(", lowLatency");
    }
    // With all parts present the entry reads like "startPlayingStream(s1, view=3, lowLatency)".
    record(call + u')');
    check(QStringLiteral("startPlayingStream"));
    if (canvas && !m_views.contains(canvas->viewId)) {
        throw RtcError(errorNoSuchView, QStringLiteral("no canvas view %1").arg(canvas->viewId));
    }
    // A refusal set for this very stream wins over the one stored under QString(), which serves
    // the streams that have none of their own.
    PlayRefusal refusal = m_playRefusals.value(streamId, m_playRefusals.value(QString()));
    // After refusePlays("s1", 7, true) a low-latency play of s1 throws 7, while the same play
    // without that mode goes on. With false as the last argument both are refused.
    if (refusal.code != 0 && (lowLatency || !refusal.lowLatencyOnly)) {
        // A refused restart also ends the play that was already running, so its canvas no longer
        // counts for the timer.
        m_playing.erase(streamId);
        m_network.canvasesChanged();
        post([this, streamId, code = refusal.code] {
            if (m_onPlayerState) {
                m_onPlayerState(streamId, RtcPlayerState::NoPlay, code);
            }
        });
        // The caller gets the exception now, and the player-state handler gets NoPlay with the
        // same code on a later turn.
        throw RtcError(refusal.code, QStringLiteral("playing %1 refused").arg(streamId));
    }
    // Without a canvas the entry has no target and is never drawn. Playing the same id again
    // replaces the target, so a stream has one canvas per engine.
    m_playing[streamId] = canvas ? std::optional<int>(canvas->viewId) : std::nullopt;
    post([this, streamId] {
        if (m_onPlayerState) {
            m_onPlayerState(streamId, RtcPlayerState::Playing, 0);
        }
    });
    // The stream need not exist yet: Playing is reported regardless, and only the device states
    // are left out. Once it is published, the next drawing pass finds it by its id.
    if (const LoopbackRtcNetwork::PublishedStream* stream = m_network.findStreamAnywhere(streamId)) {
        postDeviceStates(streamId, stream->publisher->cameraSent(), !stream->publisher->m_microphoneMuted);
    }
    renderFrames();
    m_network.canvasesChanged();
    co_return;
}

QCoro::Task<> LoopbackRtcEngine::stopPlayingStream(QString streamId) {
    record(QStringLiteral("stopPlayingStream(%1)").arg(streamId));
    check(QStringLiteral("stopPlayingStream"));
    // Stopping a stream that is not playing is no error and posts no event.
    if (m_playing.erase(streamId) > 0) {
        post([this, streamId] {
            if (m_onPlayerState) {
                m_onPlayerState(streamId, RtcPlayerState::NoPlay, 0);
            }
        });
    }
    m_network.canvasesChanged();
    co_return;
}

// For settings the simulation only logs. `call` is the full text for the log, such as
// "enableAEC(true)", while `operation` is the bare "enableAEC" under which a failure is armed.
QCoro::Task<> LoopbackRtcEngine::recordOnly(QString call, QString operation) {
    record(call);
    check(operation);
    co_return;
}

QCoro::Task<> LoopbackRtcEngine::setVideoConfig(RtcVideoConfig config) {
    record(QStringLiteral("setVideoConfig(%1x%2, %3 fps, %4 kbps)")
               .arg(config.encodeWidth)
               .arg(config.encodeHeight)
               .arg(config.fps)
               .arg(config.bitrateKbps));
    check(QStringLiteral("setVideoConfig"));
    // paintSize() reads this, so both the preview and the frames that players see take the new
    // size from the next drawing pass on.
    m_videoConfig = config;
    co_return;
}

QCoro::Task<> LoopbackRtcEngine::setAudioConfig(RtcAudioConfig config) {
    record(QStringLiteral("setAudioConfig(%1 kbps, %2 ch)").arg(config.bitrateKbps).arg(config.channels));
    check(QStringLiteral("setAudioConfig"));
    m_audioConfig = config;
    co_return;
}

QCoro::Task<> LoopbackRtcEngine::enableAEC(bool enabled) {
    return recordOnly(QStringLiteral("enableAEC(%1)").arg(boolText(enabled)), QStringLiteral("enableAEC"));
}

QCoro::Task<> LoopbackRtcEngine::enableANS(bool enabled) {
    return recordOnly(QStringLiteral("enableANS(%1)").arg(boolText(enabled)), QStringLiteral("enableANS"));
}

QCoro::Task<> LoopbackRtcEngine::enableAGC(bool enabled) {
    return recordOnly(QStringLiteral("enableAGC(%1)").arg(boolText(enabled)), QStringLiteral("enableAGC"));
}

QCoro::Task<> LoopbackRtcEngine::setLowlightEnhancement(RtcLowlightEnhancementMode mode) {
    return recordOnly(QStringLiteral("setLowlightEnhancement(%1)").arg(lowlightText(mode)),
                      QStringLiteral("setLowlightEnhancement"));
}

QCoro::Task<> LoopbackRtcEngine::enableVideoObjectSegmentation(bool enabled,
                                                               RtcObjectSegmentationConfig config) {
    record(QStringLiteral("enableVideoObjectSegmentation(%1, %2)")
               .arg(boolText(enabled), blurText(config.blurLevel)));
    check(QStringLiteral("enableVideoObjectSegmentation"));
    // A set error is reported through the event and not thrown. With an error of 5, enabling gives
    // Off and 5, while disabling gives Off and 0; without an error, enabling gives On and 0.
    const int code = enabled ? m_segmentationError : 0;
    const RtcSegmentationState state =
        enabled && code == 0 ? RtcSegmentationState::On : RtcSegmentationState::Off;
    post([this, state, code] {
        if (m_onSegmentation) {
            m_onSegmentation(state, code);
        }
    });
    co_return;
}

QCoro::Task<> LoopbackRtcEngine::startEffectsEnv() {
    return recordOnly(QStringLiteral("startEffectsEnv()"), QStringLiteral("startEffectsEnv"));
}

QCoro::Task<> LoopbackRtcEngine::stopEffectsEnv() {
    return recordOnly(QStringLiteral("stopEffectsEnv()"), QStringLiteral("stopEffectsEnv"));
}

QCoro::Task<> LoopbackRtcEngine::enableEffectsBeauty(bool enabled) {
    return recordOnly(QStringLiteral("enableEffectsBeauty(%1)").arg(boolText(enabled)),
                      QStringLiteral("enableEffectsBeauty"));
}

QCoro::Task<> LoopbackRtcEngine::setEffectsBeautyParam(RtcBeautyParam param) {
    return recordOnly(QStringLiteral("setEffectsBeautyParam(whiten=%1, rosy=%2, smooth=%3, sharpen=%4)")
                          .arg(param.whitenIntensity)
                          .arg(param.rosyIntensity)
                          .arg(param.smoothIntensity)
                          .arg(param.sharpenIntensity),
                      QStringLiteral("setEffectsBeautyParam"));
}

QCoro::Task<> LoopbackRtcEngine::setCaptureVolume(int volume) {
    return recordOnly(QStringLiteral("setCaptureVolume(%1)").arg(volume), QStringLiteral("setCaptureVolume"));
}

QCoro::Task<> LoopbackRtcEngine::setAllPlayStreamVolume(int volume) {
    return recordOnly(QStringLiteral("setAllPlayStreamVolume(%1)").arg(volume),
                      QStringLiteral("setAllPlayStreamVolume"));
}

QCoro::Task<> LoopbackRtcEngine::startSoundLevelMonitor(int periodMs) {
    record(QStringLiteral("startSoundLevelMonitor(%1)").arg(periodMs));
    check(QStringLiteral("startSoundLevelMonitor"));
    // Kept at 1 or more, because 0 stands for a stopped monitor: a period of 0 is stored as 1. No
    // timer is started here; levels go out when reportSoundLevels() is called, which tests only
    // that the value is above 0.
    m_levelPeriodMs = std::max(1, periodMs);
    co_return;
}

QCoro::Task<> LoopbackRtcEngine::stopSoundLevelMonitor() {
    record(QStringLiteral("stopSoundLevelMonitor()"));
    check(QStringLiteral("stopSoundLevelMonitor"));
    m_levelPeriodMs = 0;
    co_return;
}

QCoro::Task<> LoopbackRtcEngine::useVideoDevice(QString deviceId) {
    record(QStringLiteral("useVideoDevice(%1)").arg(deviceId));
    check(QStringLiteral("useVideoDevice"));
    // The id is not checked against the camera list; drawing turns it into a camera index.
    m_videoDevice = deviceId;
    co_return;
}

QCoro::Task<> LoopbackRtcEngine::useAudioDevice(QString deviceId, RtcAudioDeviceType type) {
    return recordOnly(QStringLiteral("useAudioDevice(%1, %2)").arg(deviceId, deviceTypeText(type)),
                      QStringLiteral("useAudioDevice"));
}

QCoro::Task<> LoopbackRtcEngine::waitForDeviceList() {
    // Without a delay the list is ready in the same turn. No member is used after the sleep, so
    // the callers have to find out for themselves whether the engine still exists.
    if (m_deviceListDelayMs > 0) {
        QCoro::Task<> waiting = Clock::instance().sleep(m_deviceListDelayMs);
        co_await std::move(waiting);
    }
}

QCoro::Task<std::vector<RtcDeviceInfo>> LoopbackRtcEngine::getVideoDeviceList() {
    record(QStringLiteral("getVideoDeviceList()"));
    check(QStringLiteral("getVideoDeviceList"));
    QPointer self(this);
    QCoro::Task<> waiting = waitForDeviceList();
    co_await std::move(waiting);
    std::vector<RtcDeviceInfo> listed;
    if (self) {
        // Read after the wait, so a setDevices() made meanwhile shows in the answer. If the engine
        // is gone, the list is empty.
        listed = m_cameras;
    }
    co_return listed;
}

QCoro::Task<std::vector<RtcDeviceInfo>> LoopbackRtcEngine::getAudioDeviceList(RtcAudioDeviceType type) {
    record(QStringLiteral("getAudioDeviceList(%1)").arg(deviceTypeText(type)));
    // The key includes the type, so a failure can be armed for "getAudioDeviceList(Input)" while
    // listing the speakers still works.
    check(QStringLiteral("getAudioDeviceList(") + deviceTypeText(type) + u')');
    const bool input = type == RtcAudioDeviceType::Input;
    QPointer self(this);
    QCoro::Task<> waiting = waitForDeviceList();
    co_await std::move(waiting);
    std::vector<RtcDeviceInfo> listed;
    if (self) {
        listed = input ? m_microphones : m_speakers;
    }
    co_return listed;
}

QCoro::Task<QObject*> LoopbackRtcEngine::createCanvasView(ViewIdCallback onViewId) {
    // Runs before the call is recorded, since the entry also names the outcome; an armed failure
    // therefore leaves no entry here. The engine need not have been created.
    check(QStringLiteral("createCanvasView"), false);
    QObject* view = nullptr;
    if (m_failNextCanvas) {
        m_failNextCanvas = false;
    } else {
        view = RtcCanvasFactory::create();
    }
    // An armed failure and a factory that yields nothing end alike: a null view, no id, no
    // exception and no callback.
    if (!view) {
        record(QStringLiteral("createCanvasView() -> none"));
        co_return nullptr;
    }
    // The number only counts up, so the id of a destroyed view is not given out again and a late
    // use of it is noticed.
    const int viewId = ++m_nextViewId;
    m_views.insert(viewId, view);
    record(QStringLiteral("createCanvasView() -> %1").arg(viewId));
    // The view is returned now and its id follows through the callback: on a later turn, after the
    // set delay, or not at all. The view counts as known from the insert above in all three cases.
    if (!m_neverDeliverViewId) {
        if (m_viewIdDelayMs > 0) {
            // The timer is a child of the engine and is destroyed with it, so the callback cannot
            // run on a dead engine.
            ClockTimer* timer = Clock::instance().createTimer(this);
            timer->setSingleShot(true);
            connect(timer, &ClockTimer::timeout, this, [this, timer, viewId, onViewId] {
                // Deleted later and not at once, because this code runs inside the timer's own
                // signal.
                timer->deleteLater();
                deliverViewId(viewId, onViewId);
            });
            timer->start(m_viewIdDelayMs);
        } else {
            post([this, viewId, onViewId] { deliverViewId(viewId, onViewId); });
        }
    }
    co_return view;
}

void LoopbackRtcEngine::deliverViewId(int viewId, ViewIdCallback onViewId) {
    // A view destroyed before its id was ready never reports one.
    if (m_views.contains(viewId) && onViewId) {
        onViewId(viewId);
    }
}

QCoro::Task<> LoopbackRtcEngine::destroyCanvasView(int viewId) {
    record(QStringLiteral("destroyCanvasView(%1)").arg(viewId));
    check(QStringLiteral("destroyCanvasView"));
    const auto found = m_views.find(viewId);
    if (found == m_views.end()) {
        throw RtcError(errorNoSuchView, QStringLiteral("no canvas view %1").arg(viewId));
    }
    // Taken out before the erase, which makes `found` invalid.
    const QPointer<QObject> view = found.value();
    m_views.erase(found);
    if (m_previewViewId == viewId) {
        // m_previewing stays set, but without a view the preview is neither drawn nor counted by
        // hasCanvases().
        m_previewViewId.reset();
    }
    for (auto& [stream, target] : m_playing) {
        if (target == viewId) {
            target.reset(); // the sound plays on
        }
    }
    // The view may already have been deleted elsewhere; then only the bookkeeping is left to do.
    if (view) {
        view->deleteLater();
    }
    // Called after the targets are cleared, since it counts them to decide whether the timer is
    // still needed.
    m_network.canvasesChanged();
    co_return;
}

void LoopbackRtcEngine::tokenWillExpire(int remainSeconds) {
    // Outside a room there is no token to warn about, so nothing is posted.
    if (!m_roomId) {
        return;
    }
    const QString roomId = *m_roomId;
    post([this, roomId, remainSeconds] {
        if (m_onTokenWillExpire) {
            m_onTokenWillExpire(roomId, remainSeconds);
        }
    });
}

void LoopbackRtcEngine::interrupt() {
    if (m_roomId) {
        // Only a report: the engine stays in the room, keeps its stream and still receives events
        // until restore() decides how the interruption ends.
        postRoomState(*m_roomId, RtcRoomStateReason::Reconnecting, 0);
    }
}

void LoopbackRtcEngine::restore(bool reconnected) {
    if (!m_roomId) {
        return;
    }
    const QString roomId = *m_roomId;
    if (reconnected) {
        postRoomState(roomId, RtcRoomStateReason::Reconnected, 0);
        return;
    }
    // A failed reconnect really leaves the room, so the other members see the user and his stream
    // go. The id was copied above because it is cleared here.
    leaveRoom();
    postRoomState(roomId, RtcRoomStateReason::ReconnectFailed, errorNotInRoom);
}

void LoopbackRtcEngine::refusePlays(const QString& streamId, int code, bool lowLatencyOnly) {
    // A refusal stays in force for every matching play until it is lifted with code 0, unlike the
    // failures that work once. Streams already playing are not stopped by setting it.
    if (code == 0) {
        m_playRefusals.remove(streamId);
    } else {
        m_playRefusals.insert(streamId, PlayRefusal{code, lowLatencyOnly});
    }
}

void LoopbackRtcEngine::setDevices(std::vector<RtcDeviceInfo> cameras, std::vector<RtcDeviceInfo> microphones,
                                   std::vector<RtcDeviceInfo> speakers) {
    // No event announces the change; the next device list shows it.
    m_cameras = std::move(cameras);
    m_microphones = std::move(microphones);
    m_speakers = std::move(speakers);
}

void LoopbackRtcEngine::reportSoundLevels(double captured, const std::map<QString, double>& remote) {
    // Tested when the levels are reported, not when they are delivered, so stopping the monitor
    // does not hold back levels already queued.
    if (m_levelPeriodMs <= 0) {
        return;
    }
    post([this, captured, remote] {
        if (m_onCapturedLevel) {
            m_onCapturedLevel(captured);
        }
        if (m_onRemoteLevels) {
            m_onRemoteLevels(remote);
        }
    });
}

void LoopbackRtcEngine::kickOut() {
    if (!m_roomId) {
        return;
    }
    const QString roomId = *m_roomId;
    // Leaves before the event is posted, so a handler that reacts to KickOut finds the engine
    // outside the room and can log in again.
    leaveRoom();
    postRoomState(roomId, RtcRoomStateReason::KickOut, 0);
}

QStringList LoopbackRtcEngine::playingStreams() const {
    QStringList streams;
    for (const auto& [stream, target] : m_playing) {
        streams.append(stream);
    }
    return streams;
}

bool LoopbackRtcEngine::hasCanvases() const {
    // The camera is not considered: with it off the timer keeps running, so the picture returns
    // once the camera is on again, though enableCamera() does not call canvasesChanged().
    if (m_previewing && m_previewViewId) {
        return true;
    }
    // Plays without a canvas need no frames and do not keep the timer running.
    return std::any_of(m_playing.cbegin(), m_playing.cend(),
                       [](const auto& entry) { return entry.second.has_value(); });
}

void LoopbackRtcEngine::renderFrames() {
    // One time for the whole pass, so all canvases drawn in it show the same moment.
    const qint64 now = Clock::instance().nowMs();
    if (m_previewing && m_previewViewId && m_cameraEnabled) {
        // The picture carries the published stream's id, or "preview" while nothing is published.
        present(*m_previewViewId,
                SyntheticFramePainter::paint(m_publishing.value_or(QStringLiteral("preview")), m_user.userId,
                                             now, SyntheticDevices::cameraIndex(m_videoDevice), paintSize()));
    }
    // Playing is accepted without a room, but nothing is drawn for it until the engine has logged
    // in.
    if (!m_roomId) {
        return;
    }
    for (const auto& [streamId, target] : m_playing) {
        if (!target) {
            continue;
        }
        // Looked up anew in each pass, so a stream published after the play began, or a changed
        // camera, shows from the next frame on.
        const LoopbackRtcNetwork::PublishedStream* stream = m_network.findStreamAnywhere(streamId);
        // A stream that is gone, or sends no video, leaves its last frame on the canvas.
        if (stream && stream->publisher->cameraSent()) {
            present(*target, SyntheticFramePainter::paint(
                                 streamId, stream->stream.user.userId, now,
                                 SyntheticDevices::cameraIndex(stream->publisher->m_videoDevice),
                                 stream->publisher->paintSize()));
        }
    }
}

QSize LoopbackRtcEngine::paintSize() const {
    // After a configuration of 640x360 the frames are 640 by 360; until one is set, the painter's
    // own size applies.
    return m_videoConfig ? QSize(m_videoConfig->encodeWidth, m_videoConfig->encodeHeight)
                         : QSize(SyntheticFramePainter::width, SyntheticFramePainter::height);
}

void LoopbackRtcEngine::present(int viewId, const QImage& frame) {
    // An unknown id gives a null pointer here, and without a sink the frame is dropped.
    const QPointer<QObject> view = m_views.value(viewId);
    if (RtcFrameSink* sink = RtcCanvasFactory::sinkOf(view)) {
        sink->presentFrame(frame);
    }
}
