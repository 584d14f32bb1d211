/*
 * Plays the part of an RTC service inside one process: a network object keeps rooms, members and
 * published streams, and engines that join it hear of each other through queued events. Calls on
 * an engine change its own state and the network's at once, while handlers run later from the
 * event loop. Pictures are not transported: one shared ticker has each engine paint what its
 * canvases should show, reading the publisher's switches directly. None of this state is locked,
 * so the network and its engines belong on one thread.
 */
#include "platform/rtc/loopback_rtc_engine.h"

#include "platform/rtc/rtc_canvas.h"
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
    // Reached only by a value outside the enumerators above.
    return QStringLiteral("?");
}

} // namespace

// ---- LoopbackRtcNetwork

LoopbackRtcNetwork::LoopbackRtcNetwork(QObject* parent)
    : QObject(parent) {}

LoopbackRtcNetwork::~LoopbackRtcNetwork() = default;

// Allocated once and not deleted, so an engine destroyed late during exit still has a network to
// leave.
LoopbackRtcNetwork& LoopbackRtcNetwork::shared() {
    static LoopbackRtcNetwork* network = new LoopbackRtcNetwork();
    return *network;
}

QStringList LoopbackRtcNetwork::usersIn(const QString& roomId) const {
    QStringList users;
    // Looked up with find, not the subscript operator, so that asking about an unknown room does
    // not create it.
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
    // 0 accepts the token, and so does having no check installed. Any other value is a refusal,
    // and loginRoom and renewToken pass it on as their error code.
    return m_tokenCheck ? m_tokenCheck(appId, roomId, userId, token) : 0;
}

// Each member's notify flag decides whether it hears of users; streams are announced regardless.
// If A is in the room with notify on and B joins with it off, A is told of B, while B gets no user
// list but does get the streams already published.
void LoopbackRtcNetwork::join(LoopbackRtcEngine* engine, const QString& roomId, const RtcUser& user,
                              bool notify) {
    Room& room = m_rooms[roomId];
    std::vector<RtcUser> present;
    for (const Member& m : room.members) {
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
    if (!streams.empty()) {
        engine->postStreamUpdate(roomId, RtcUpdateType::Add, streams);
    }
    // Added last, so the loops above see only those who were there before and the newcomer is not
    // told of itself.
    room.members.push_back({engine, user, notify});
}

// Removes the engine's streams and its membership first and tells the remaining members
// afterwards, so nobody is told of their own leaving. Remaining members get the stream deletion
// before the user deletion.
void LoopbackRtcNetwork::leave(LoopbackRtcEngine* engine, const QString& roomId) {
    const auto found = m_rooms.find(roomId);
    if (found == m_rooms.end()) {
        return;
    }
    Room& room = found->second;
    std::vector<RtcStream> gone;
    // Stays empty when the engine was not a member, and then no user deletion is sent.
    std::optional<RtcUser> user;
    std::erase_if(room.streams, [&](const PublishedStream& s) {
        if (s.publisher != engine) {
            return false;
        }
        gone.push_back(s.stream);
        return true;
    });
    std::erase_if(room.members, [&](const Member& m) {
        if (m.engine != engine) {
            return !m.engine; // members whose engine is gone leave too
        }
        user = m.user;
        return true;
    });
    // The engine pointers need no null test here: the erase above has just dropped members whose
    // engine is gone.
    for (const Member& m : room.members) {
        if (!gone.empty()) {
            m.engine->postStreamUpdate(roomId, RtcUpdateType::Delete, gone);
        }
        if (user && m.notify) {
            m.engine->postUserUpdate(roomId, RtcUpdateType::Delete, {*user});
        }
    }
    if (room.members.empty()) {
        // Ends the life of the object that room refers to, so nothing may use that reference after
        // this.
        m_rooms.erase(found);
    }
}

// Adds the stream to the room's list, where later joiners find it, and announces it to the other
// members. The publisher gets no event for its own stream. An id already in the list is not
// replaced; startPublishingStream withdraws the engine's earlier stream before it calls this.
void LoopbackRtcNetwork::publish(LoopbackRtcEngine* engine, const QString& roomId, const RtcStream& stream) {
    Room& room = m_rooms[roomId];
    room.streams.push_back({stream, engine});
    for (const Member& m : room.members) {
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
        // Both must match: an engine can withdraw only its own stream, even if another one
        // publishes under the same id.
        if (s.publisher != engine || s.stream.streamId != streamId) {
            return false;
        }
        gone.push_back(s.stream);
        return true;
    });
    // Nothing was withdrawn, so the others must not get an empty deletion.
    if (gone.empty()) {
        return;
    }
    for (const Member& m : room.members) {
        if (m.engine && m.engine != engine) {
            m.engine->postStreamUpdate(roomId, RtcUpdateType::Delete, gone);
        }
    }
}

// The result points into the room's list and is good only until that list changes; renderFrames
// uses it at once and does not keep it. Streams whose publisher is gone are passed over, so the
// publisher of a found stream can be dereferenced.
const LoopbackRtcNetwork::PublishedStream* LoopbackRtcNetwork::findStream(const QString& roomId,
                                                                          const QString& streamId) const {
    const auto room = m_rooms.find(roomId);
    if (room == m_rooms.end()) {
        return nullptr;
    }
    for (const PublishedStream& s : room->second.streams) {
        if (s.stream.streamId == streamId && s.publisher) {
            return &s;
        }
    }
    return nullptr;
}

// Runs the shared ticker exactly while some engine has a canvas to draw on. It has to be called
// after every change that can alter hasCanvases(), or the ticker would idle on or pictures would
// stand still. Repeated calls are harmless, since it acts only when the wanted and the actual
// state differ.
void LoopbackRtcNetwork::canvasesChanged() {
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
    // Iterates over a copy, as showing a frame may create or destroy engines and so change the
    // list. An engine destroyed meanwhile reads as null and is skipped.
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
    , m_network(network) {
    m_network.m_engines.append(this);
}

LoopbackRtcEngine::~LoopbackRtcEngine() {
    // Has to happen in this destructor, before the QObject base is destroyed: the network
    // recognises this engine's membership and streams by guarded pointers, which the base clears.
    leaveRoom();
    m_network.m_engines.removeAll(QPointer<LoopbackRtcEngine>(this));
    m_network.m_engines.removeAll(QPointer<LoopbackRtcEngine>());
    for (const QPointer<QObject>& view : std::as_const(m_views)) {
        if (view) {
            view->deleteLater();
        }
    }
    m_views.clear();
    m_previewViewId.reset();
    m_playing.clear();
    // Comes last, when this engine is off the list, so the ticker stops if no other engine draws.
    m_network.canvasesChanged();
}

// Operations that also call check() record first, so a call that is made to fail still shows in
// the list. createCanvasView is the exception: its entry contains the outcome, so it is written
// afterwards.
void LoopbackRtcEngine::record(const QString& call) {
    m_calls.append(call);
}

// Throws if a failure is armed for this operation, or if the engine has not been created and the
// operation needs it. The armed failure is tested first and so wins over errorNotCreated. The
// callers are coroutines, so the exception reaches whoever awaits their task.
void LoopbackRtcEngine::check(const QString& operation, bool needsEngine) {
    const auto armed = m_failNext.find(operation);
    if (armed != m_failNext.end()) {
        const int code = armed.value();
        // Disarmed before throwing, so only one call fails and the next one goes through. The code
        // was copied out because erasing invalidates the iterator.
        m_failNext.erase(armed);
        throw RtcError(code, operation + QStringLiteral(" failed"));
    }
    if (needsEngine && !m_created) {
        throw RtcError(errorNotCreated, QStringLiteral("engine not created"));
    }
}

// Queues the event on this engine, so a handler does not run inside the call that caused it.
// Events arrive in the order they were posted, and those still waiting when the engine is
// destroyed are dropped.
void LoopbackRtcEngine::post(std::function<void()> event) {
    QMetaObject::invokeMethod(this, std::move(event), Qt::QueuedConnection);
}

void LoopbackRtcEngine::postRoomState(const QString& roomId, RtcRoomStateReason reason, int errorCode) {
    post([this, roomId, reason, errorCode] {
        // Tested on delivery, not when posting: a handler set in between still gets the event, and
        // one that was cleared does not.
        if (m_onRoomState) {
            m_onRoomState(roomId, reason, errorCode, QString());
        }
    });
}

void LoopbackRtcEngine::postUserUpdate(const QString& roomId, RtcUpdateType type,
                                       const std::vector<RtcUser>& users) {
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

QCoro::Task<> LoopbackRtcEngine::setLogConfig(RtcLogConfig config) {
    record(QStringLiteral("setLogConfig(size=%1)").arg(config.logSize));
    check(QStringLiteral("setLogConfig"), false);
    co_return;
}

QCoro::Task<> LoopbackRtcEngine::createEngine(RtcEngineProfile profile) {
    record(QStringLiteral("createEngine(appId=%1, scenario=%2)")
               .arg(profile.appId)
               .arg(scenarioText(profile.scenario)));
    check(QStringLiteral("createEngine"), false);
    if (m_createFailure) {
        // Copied out before the reset, which makes this failure strike once as well. Unlike one
        // armed by name, it brings its own code and message. m_created is not touched, so a later
        // attempt can succeed.
        const RtcError failure = *m_createFailure;
        m_createFailure.reset();
        throw failure;
    }
    m_profile = profile;
    m_created = true;
    co_return;
}

void LoopbackRtcEngine::setRoomStateChangedHandler(RoomStateChanged handler) {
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

// Refusals come back as a result code; only check() throws. A login made to fail or a refused
// token also posts LoginFailed with the same code. Success posts Logined with code 0.
QCoro::Task<RtcLoginResult> LoopbackRtcEngine::loginRoom(QString roomId, RtcUser user, RtcRoomConfig config) {
    record(QStringLiteral("loginRoom(%1, %2)").arg(roomId, user.userId));
    check(QStringLiteral("loginRoom"));
    if (m_failLoginCode) {
        const int code = *m_failLoginCode;
        m_failLoginCode.reset();
        postRoomState(roomId, RtcRoomStateReason::LoginFailed, code);
        co_return RtcLoginResult{code, {}};
    }
    if (m_roomId) {
        // The current room is kept and no room state is posted: the engine is still logged in
        // where it was.
        co_return RtcLoginResult{errorAlreadyInRoom, {}};
    }
    const int refused = m_network.checkToken(m_profile.appId, roomId, user.userId, config.token);
    if (refused != 0) {
        postRoomState(roomId, RtcRoomStateReason::LoginFailed, refused);
        co_return RtcLoginResult{refused, {}};
    }
    m_roomId = roomId;
    m_user = user;
    // Joining queues the lists of users and streams already present, so those reach the handlers
    // before the Logined event posted next.
    m_network.join(this, roomId, user, config.isUserStatusNotify);
    postRoomState(roomId, RtcRoomStateReason::Logined, 0);
    co_return RtcLoginResult{0, {}};
}

// The common way out of a room for logout, kick-out, a failed reconnect and the destructor. It
// posts no room state itself, because the reason differs by caller. Publishing and playing end
// with the room, but a preview goes on. Outside a room it does nothing, so calling it twice is
// harmless.
void LoopbackRtcEngine::leaveRoom() {
    if (!m_roomId) {
        return;
    }
    // Copied because the member is reset before the network is told.
    const QString roomId = *m_roomId;
    m_roomId.reset();
    m_publishing.reset();
    m_playing.clear();
    m_network.leave(this, roomId);
    m_network.canvasesChanged();
}

QCoro::Task<> LoopbackRtcEngine::logoutRoom(QString roomId) {
    record(QStringLiteral("logoutRoom(%1)").arg(roomId));
    check(QStringLiteral("logoutRoom"));
    // An engine in another room, or in none, does not match: the call then succeeds without
    // leaving anything or posting an event.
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
        throw RtcError(errorNotInRoom, QStringLiteral("not in room ") + roomId);
    }
    // Runs the same check as the login. A refused token makes the call throw but leaves the engine
    // in its room. The token itself is not stored.
    const int refused = m_network.checkToken(m_profile.appId, roomId, m_user.userId, token);
    if (refused != 0) {
        throw RtcError(refused, QStringLiteral("token refused"));
    }
    co_return;
}

QCoro::Task<> LoopbackRtcEngine::muteMicrophone(bool muted) {
    record(QStringLiteral("muteMicrophone(%1)").arg(boolText(muted)));
    check(QStringLiteral("muteMicrophone"));
    m_microphoneMuted = muted;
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
    // Read at the next painting: turning the camera off stops both this engine's preview and the
    // pictures of its stream at the players, and the last frame stays on their canvases.
    m_cameraEnabled = enabled;
    co_return;
}

QCoro::Task<> LoopbackRtcEngine::mutePublishStreamVideo(bool muted) {
    record(QStringLiteral("mutePublishStreamVideo(%1)").arg(boolText(muted)));
    check(QStringLiteral("mutePublishStreamVideo"));
    // Affects only those who play the stream; the engine's own preview does not look at it.
    m_publishVideoMuted = muted;
    co_return;
}

QCoro::Task<> LoopbackRtcEngine::useFrontCamera(bool front) {
    record(QStringLiteral("useFrontCamera(%1)").arg(boolText(front)));
    check(QStringLiteral("useFrontCamera"));
    m_frontCamera = front;
    co_return;
}

// Works outside a room too. With the camera off the call still succeeds, and pictures appear once
// the camera is enabled, because the ticker already runs.
QCoro::Task<> LoopbackRtcEngine::startPreview(RtcCanvas canvas) {
    record(QStringLiteral("startPreview(view=%1)").arg(canvas.viewId));
    check(QStringLiteral("startPreview"));
    if (!m_views.contains(canvas.viewId)) {
        throw RtcError(errorNoSuchView, QStringLiteral("no canvas view %1").arg(canvas.viewId));
    }
    m_previewing = true;
    m_previewViewId = canvas.viewId;
    // Paints at once, since a newly started ticker fires only after a full interval. This repaints
    // the engine's other canvases too.
    renderFrames();
    m_network.canvasesChanged();
    co_return;
}

QCoro::Task<> LoopbackRtcEngine::stopPreview() {
    record(QStringLiteral("stopPreview()"));
    check(QStringLiteral("stopPreview"));
    m_previewing = false;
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
    // An engine publishes one stream at a time. The old one is withdrawn first, so the others get
    // its deletion before the new addition, even when the id is the same.
    if (m_publishing) {
        m_network.unpublish(this, *m_roomId, *m_publishing);
    }
    m_publishing = streamId;
    m_network.publish(this, *m_roomId, RtcStream{streamId, m_user});
    co_return;
}

QCoro::Task<> LoopbackRtcEngine::stopPublishingStream() {
    record(QStringLiteral("stopPublishingStream()"));
    check(QStringLiteral("stopPublishingStream"));
    if (m_publishing && m_roomId) {
        m_network.unpublish(this, *m_roomId, *m_publishing);
    }
    m_publishing.reset();
    co_return;
}

QCoro::Task<> LoopbackRtcEngine::startPlayingStream(QString streamId, std::optional<RtcCanvas> canvas) {
    record(canvas ? QStringLiteral("startPlayingStream(%1, view=%2)").arg(streamId).arg(canvas->viewId)
                  : QStringLiteral("startPlayingStream(%1)").arg(streamId));
    check(QStringLiteral("startPlayingStream"));
    if (canvas && !m_views.contains(canvas->viewId)) {
        throw RtcError(errorNoSuchView, QStringLiteral("no canvas view %1").arg(canvas->viewId));
    }
    // Playing a stream again replaces its canvas, or takes it away when none is given. The stream
    // need not exist yet: each painting looks it up anew, so pictures begin once somebody in the
    // room publishes it.
    m_playing[streamId] = canvas ? std::optional<int>(canvas->viewId) : std::nullopt;
    renderFrames();
    m_network.canvasesChanged();
    co_return;
}

// Returns the view first and reports its id later through the callback: from the event loop, after
// a set delay, or not at all. Without a view it returns null and the callback is not called. It
// works before createEngine.
QCoro::Task<QObject*> LoopbackRtcEngine::createCanvasView(ViewIdCallback onViewId) {
    check(QStringLiteral("createCanvasView"), false);
    QObject* view = nullptr;
    if (m_failNextCanvas) {
        m_failNextCanvas = false;
    } else {
        view = RtcCanvasFactory::create();
    }
    if (!view) {
        record(QStringLiteral("createCanvasView() -> none"));
        co_return nullptr;
    }
    // Ids only go up and are not reused, so a late callback for a destroyed view cannot be
    // mistaken for a newer one.
    const int viewId = ++m_nextViewId;
    m_views.insert(viewId, view);
    record(QStringLiteral("createCanvasView() -> %1").arg(viewId));
    if (!m_neverDeliverViewId) {
        if (m_viewIdDelayMs > 0) {
            // Comes from Clock, like the ticker, so the delay follows whichever clock is
            // installed. The timer is a child of the engine and goes with it if that dies first.
            ClockTimer* timer = Clock::instance().createTimer(this);
            timer->setSingleShot(true);
            connect(timer, &ClockTimer::timeout, this, [this, timer, viewId, onViewId] {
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

// Forgets the view everywhere before it is deleted, so no later painting aims at its id. The
// deletion itself waits for the event loop.
QCoro::Task<> LoopbackRtcEngine::destroyCanvasView(int viewId) {
    record(QStringLiteral("destroyCanvasView(%1)").arg(viewId));
    check(QStringLiteral("destroyCanvasView"));
    const auto found = m_views.find(viewId);
    if (found == m_views.end()) {
        throw RtcError(errorNoSuchView, QStringLiteral("no canvas view %1").arg(viewId));
    }
    const QPointer<QObject> view = found.value();
    m_views.erase(found);
    if (m_previewViewId == viewId) {
        // m_previewing stays set, but hasCanvases() and renderFrames() need a view id as well, so
        // drawing stops until startPreview names another view.
        m_previewViewId.reset();
    }
    for (auto& [stream, target] : m_playing) {
        if (target == viewId) {
            target.reset(); // the sound plays on
        }
    }
    if (view) {
        view->deleteLater();
    }
    m_network.canvasesChanged();
    co_return;
}

// Only announces the expiry: the engine stays in the room whether or not renewToken follows.
void LoopbackRtcEngine::tokenWillExpire(int remainSeconds) {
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

// Reports a lost connection without touching the membership, so the other members notice nothing
// and streams stay published until restore(false) or a leave.
void LoopbackRtcEngine::interrupt() {
    if (m_roomId) {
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
    // Leaves before posting, so by the time the handler hears of the failure the engine is out of
    // the room and may log in again. kickOut() keeps the same order.
    leaveRoom();
    postRoomState(roomId, RtcRoomStateReason::ReconnectFailed, errorNotInRoom);
}

void LoopbackRtcEngine::kickOut() {
    if (!m_roomId) {
        return;
    }
    const QString roomId = *m_roomId;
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

// Tells canvasesChanged() whether this engine needs the ticker. It looks only at targets, not at
// whether a picture is available: a canvas waiting for a stream or a disabled camera still counts,
// so pictures can start without another call.
bool LoopbackRtcEngine::hasCanvases() const {
    if (m_previewing && m_previewViewId) {
        return true;
    }
    return std::any_of(m_playing.cbegin(), m_playing.cend(),
                       [](const auto& entry) { return entry.second.has_value(); });
}

// Paints one frame for the preview and for each played stream that has a canvas, all with the same
// time. The preview needs no room, while played streams do. Until something is published the
// preview is painted under the id "preview".
void LoopbackRtcEngine::renderFrames() {
    const qint64 now = Clock::instance().nowMs();
    if (m_previewing && m_previewViewId && m_cameraEnabled) {
        present(*m_previewViewId, SyntheticFramePainter::paint(
                                      m_publishing.value_or(QStringLiteral("preview")), m_user.userId, now));
    }
    if (!m_roomId) {
        return;
    }
    for (const auto& [streamId, target] : m_playing) {
        // Played without a canvas, as sound only.
        if (!target) {
            continue;
        }
        const LoopbackRtcNetwork::PublishedStream* stream = m_network.findStream(*m_roomId, streamId);
        // A stream that is gone, or sends no video, leaves its last frame on the canvas.
        if (stream && stream->publisher->m_cameraEnabled && !stream->publisher->m_publishVideoMuted) {
            present(*target, SyntheticFramePainter::paint(streamId, stream->stream.user.userId, now));
        }
    }
}

void LoopbackRtcEngine::present(int viewId, const QImage& frame) {
    // An id that is no longer in m_views yields a null pointer here rather than a new entry.
    const QPointer<QObject> view = m_views.value(viewId);
    if (RtcFrameSink* sink = RtcCanvasFactory::sinkOf(view)) {
        sink->presentFrame(frame);
    }
}
