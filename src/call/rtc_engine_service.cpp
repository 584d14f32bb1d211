/*
 * Runs the one media engine behind calls and group voice: it creates the engine on demand, enters
 * a room and publishes, shows the local preview and remote video, and takes all of it down again.
 * loginAndPublish sets up the room state that the engine's handlers, the token renewal and hangup
 * then work from. When the connection is lost for good, handleRoomGone either enters the room
 * again with a renewed token or emits roomLost. Most methods are coroutines, so state can change
 * at each wait; they compare members with local copies afterwards to notice a hangup or a newer
 * request.
 */
#include "call/rtc_engine_service.h"

#include "call/rtc_relay_address.h"
#include "call/rtc_token_renewer.h"
#include "configs/app_config.h"
#include "platform/rtc/gst_rtc_library.h"
#include "platform/rtc/rtc_canvas.h"
#include "platform/rtc/rtc_engine.h"
#include "utils/async/best_effort.h"
#include "utils/async/clock.h"
#include "utils/async/completer.h"
#include "utils/async/spawn_detached.h"
#include "utils/async/with_timeout.h"
#include "utils/error_text.h"
#include "utils/failure_error.h"
#include "utils/log.h"

#include <stdexcept>

namespace {

const QString kRtcEngineServiceTag = QStringLiteral("[Rtc]");

const QString kPlatformMissing = QStringLiteral("音视频插件未注册，无法使用通话功能");

// The GStreamer engine of our module, loaded now; none when the module is missing.
std::unique_ptr<RtcEngine> moduleEngine() {
    GstRtcOptions options;
    options.relayAddress = &RtcRelayAddress::resolve;
    options.syntheticDevices = AppConfig::instance().syntheticRtcDevices();
    options.makeCanvas = &RtcCanvasFactory::create;
    return GstRtcLibrary::createEngine(options);
}

// The factory lives in a function-local static, so it exists from its first use on and starts out
// as moduleEngine.
RtcEngineService::EngineFactory& engineFactory() {
    static RtcEngineService::EngineFactory factory = &moduleEngine;
    return factory;
}

// The handlers do not wait for a renewal; it logs its own failures.
QCoro::Task<> awaitRenewal(QCoro::Task<bool> renewal) {
    // Drops the bool result, which turns the renewal into the plain Task<> that the handlers pass
    // to spawnDetached.
    co_await std::move(renewal);
}

} // namespace

// Links the two halves of a canvas: the engine's callback completes viewId, and adoptCanvas waits
// for it. Both hold it by shared_ptr, so an id that arrives after the timeout still finds a living
// completer.
struct RtcEngineService::CanvasRequest {
    Completer<int> viewId;
};

RtcEngineService::RtcEngineService() = default;

RtcEngineService::~RtcEngineService() = default;

RtcEngineService& RtcEngineService::instance() {
    // Never deleted, so the service lasts as long as the process.
    static RtcEngineService* service = new RtcEngineService();
    return *service;
}

// An empty factory brings moduleEngine back. ensureEngine asks the factory only while m_engine is
// null, so a new factory has no effect on an engine object that already exists.
void RtcEngineService::setEngineFactory(EngineFactory factory) {
    engineFactory() = factory ? std::move(factory) : EngineFactory(&moduleEngine);
}

// Works in two stages: the factory makes the engine object, then its createEngine starts it for
// the appId. m_engineCreated marks only the second stage, so after a failed start the object stays
// and the next call tries again with it. Once started, a later call with any positive appId
// returns at once.
QCoro::Task<> RtcEngineService::ensureEngine(qint64 appId) {
    if (appId <= 0) {
        failWith(QStringLiteral("无效的 AppId: ") + QString::number(appId));
    }
    if (m_engineCreated) {
        co_return;
    }
    // Becomes null when the service is destroyed during a wait, so it can be tested before members
    // are touched.
    QPointer self(this);
    if (!m_engine) {
        m_engine = engineFactory()();
    }
    if (!m_engine) {
        logDebug(kRtcEngineServiceTag, QStringLiteral("createEngine failed: ") + GstRtcLibrary::lastError());
        failWith(kPlatformMissing);
    }
    // Remembered to recognise, after each wait, that resetForTests has dropped the engine this
    // call was working on.
    RtcEngine* engine = m_engine.get();
    // Log settings are set before createEngine and as best effort: failing to apply them does not
    // keep the engine from starting.
    QCoro::Task<> configuring = engine->setLogConfig(RtcLogConfig{QString(), logSizeBytes});
    QCoro::Task<bool> configured =
        bestEffort(std::move(configuring), kRtcEngineServiceTag, QStringLiteral("setLogConfig skipped"));
    co_await std::move(configured);
    if (!self || m_engine.get() != engine) {
        co_return;
    }
    if (m_engineCreated) {
        co_return; // another caller created it meanwhile
    }
    // The failure is held back until the check below, so a start that no longer concerns this
    // service ends quietly instead of throwing.
    std::exception_ptr failure;
    bool platformMissing = false;
    try {
        QCoro::Task<> creating =
            engine->createEngine(RtcEngineProfile{appId, RtcScenario::StandardVideoCall, QString(), false});
        co_await std::move(creating);
    } catch (const RtcError& e) {
        failure = std::current_exception();
        platformMissing = e.platformMissing();
    } catch (...) {
        failure = std::current_exception();
    }
    if (!self || m_engine.get() != engine) {
        co_return;
    }
    if (failure) {
        logDebug(kRtcEngineServiceTag, QStringLiteral("createEngine failed: ") + errorText(failure));
        // Only a missing platform side gets the display text; other failures reach the caller
        // unchanged.
        if (platformMissing) {
            failWith(kPlatformMissing);
        }
        std::rethrow_exception(failure);
    }
    // Set only after a successful start, because the other methods take this flag as leave to use
    // m_engine without a null check.
    m_engineCreated = true;
    bindEvents();
    logDebug(kRtcEngineServiceTag, QStringLiteral("engine created appId=%1 (Texture)").arg(appId));
}

// Needs an existing m_engine. Empty handlers go in first and the service's own follow, so it can
// run again on an engine that already has handlers.
void RtcEngineService::bindEvents() {
    RtcEngine* engine = m_engine.get();
    engine->setRoomStateChangedHandler({});
    engine->setRoomTokenWillExpireHandler({});
    engine->setRoomUserUpdateHandler({});
    engine->setRoomStreamUpdateHandler({});

    // The handlers capture this pointer instead of the service itself, since the engine may call
    // them at any later time.
    QPointer self(this);
    engine->setRoomStateChangedHandler([self](const QString& roomId, RtcRoomStateReason reason, int errorCode,
                                              const QString&) {
        if (!self) {
            return;
        }
        // While the engine is still trying by itself, only the token is looked after. The room
        // counts as lost only on ReconnectFailed or KickOut.
        if (reason == RtcRoomStateReason::Reconnecting) {
            spawnDetached(self, awaitRenewal(RtcTokenRenewer::renewRoomIfStale(roomId)), kRtcEngineServiceTag);
        } else if (reason == RtcRoomStateReason::ReconnectFailed || reason == RtcRoomStateReason::KickOut) {
            const bool kickedOut = reason == RtcRoomStateReason::KickOut;
            logDebug(kRtcEngineServiceTag,
                     QStringLiteral("%1 room=%2 code=%3")
                         .arg(kickedOut ? QStringLiteral("kicked out") : QStringLiteral("reconnect failed"),
                              roomId)
                         .arg(errorCode));
            spawnDetached(self, self->handleRoomGone(roomId, kickedOut), kRtcEngineServiceTag);
        }
    });
    engine->setRoomTokenWillExpireHandler([self](const QString& roomId, int remainSeconds) {
        if (!self) {
            return;
        }
        logDebug(kRtcEngineServiceTag, QStringLiteral("token will expire room=%1 remain=%2s").arg(roomId).arg(remainSeconds));
        spawnDetached(self, awaitRenewal(RtcTokenRenewer::renewRoom(roomId)), kRtcEngineServiceTag);
    });
    engine->setRoomUserUpdateHandler(
        [self](const QString& roomId, RtcUpdateType type, const std::vector<RtcUser>& users) {
            if (self) {
                self->onRoomUserUpdate(roomId, type, users);
            }
        });
    engine->setRoomStreamUpdateHandler(
        [self](const QString&, RtcUpdateType type, const std::vector<RtcStream>& streams, const QString&) {
            // m_streamEvents exists only after the first onRemoteStreamAdded call; streams
            // reported before that are not kept for later.
            if (!self || type != RtcUpdateType::Add || !self->m_streamEvents) {
                return;
            }
            // A slot connected to added() may delete the events object, so the pointer is tested
            // again for each stream.
            const QPointer<RtcStreamEvents> events = self->m_streamEvents;
            for (const RtcStream& stream : streams) {
                if (events) {
                    Q_EMIT events->added(stream.streamId);
                }
            }
        });
}

void RtcEngineService::onRoomUserUpdate(const QString& roomId, RtcUpdateType type,
                                        const std::vector<RtcUser>& users) {
    // Only the room this service is in (or logging into) counts: a user of another room must not make a
    // call believe its peer has joined.
    if (roomId != m_currentRoomId && roomId != m_loggingInRoomId) {
        return;
    }
    // Keeps m_remoteUserIds free of duplicates: with [A] present, adding A and B gives [A, B], and
    // removing A then leaves [B]. Removing an unknown user changes nothing.
    for (const RtcUser& user : users) {
        if (type == RtcUpdateType::Add) {
            if (!m_remoteUserIds.contains(user.userId)) {
                m_remoteUserIds.append(user.userId);
            }
        } else {
            m_remoteUserIds.removeAll(user.userId);
        }
    }
}

// Decides between entering again and giving up. A kick-out goes straight to roomLost. After a
// failed reconnect, entering again is tried only if the token was renewed since the login, or if a
// renewal running now succeeds; with the old token another login is not attempted. roomId is taken
// by value because the task outlives the handler's reference.
QCoro::Task<> RtcEngineService::handleRoomGone(QString roomId, bool kickedOut) {
    if (m_currentRoomId != roomId) {
        co_return; // left already, or another room's news
    }
    QPointer self(this);
    if (!kickedOut && m_roomSession) {
        // A token renewed since the login may have come too late for the engine's own tries.
        bool renewed = m_renewedSinceLogin;
        if (RtcTokenRenewer::isRunning(roomId)) {
            logDebug(kRtcEngineServiceTag, QStringLiteral("waiting for the token renewal of room ") + roomId);
            m_recoveringRoomId = roomId;
            // Joins the running renewal; its token reaches renewToken, which keeps it for the next login.
            QCoro::Task<bool> renewing = RtcTokenRenewer::renew(roomId, {}, QStringLiteral("Rtc"));
            renewed = co_await std::move(renewing);
            if (!self) {
                co_return;
            }
            // hangup clears m_recoveringRoomId, so this is false even when the user hung up and
            // entered the same room again during the wait, where m_currentRoomId alone would look
            // unchanged.
            const bool stillHere = m_recoveringRoomId == roomId && m_currentRoomId == roomId && m_roomSession;
            m_recoveringRoomId.reset();
            if (!stillHere) {
                co_return; // hung up meanwhile
            }
        }
        if (renewed) {
            // The engine left the room when it gave up: nothing is published there any more.
            m_publishingStreamId.reset();
            try {
                // The stored session already holds the new token, put there by renewToken. A
                // successful login sets m_renewedSinceLogin back to false, so a further loss needs
                // a further renewal and the two cannot repeat endlessly on one token.
                QCoro::Task<> entering = loginAndPublish(*m_roomSession);
                co_await std::move(entering);
                if (!self) {
                    co_return;
                }
                logDebug(kRtcEngineServiceTag, QStringLiteral("room entered again with a renewed token: ") + roomId);
                co_return;
            } catch (...) {
                logDebug(kRtcEngineServiceTag,
                         QStringLiteral("entering again failed: ") + errorText(std::current_exception()));
            }
            // A failed login leaves m_currentRoomId as it was, so a difference here means the room
            // was left meanwhile and its loss is no longer news.
            if (!self || m_currentRoomId != roomId) {
                co_return;
            }
        }
    }
    // m_currentRoomId and m_roomSession are still set when the signal goes out; clearing them is
    // left to hangup.
    Q_EMIT roomLost(roomId, kickedOut);
}

// The first call also switches stream reporting on, as the stream handler drops everything while
// this object is missing. Later calls return the same object.
RtcStreamEvents* RtcEngineService::onRemoteStreamAdded() {
    if (!m_streamEvents) {
        m_streamEvents = new RtcStreamEvents(this);
    }
    return m_streamEvents;
}

// Enters the room first, then sets sound and camera, and publishes last. Errors of the login, the
// camera calls and the publishing reach the caller. The session is taken by value, so
// handleRoomGone can pass *m_roomSession although that member is overwritten or cleared during the
// run.
QCoro::Task<> RtcEngineService::loginAndPublish(CallSession callSession) {
    QPointer self(this);
    QCoro::Task<> ensuring = ensureEngine(callSession.appId);
    co_await std::move(ensuring);
    if (!self) {
        co_return;
    }
    RtcEngine* engine = m_engine.get();
    // The list is emptied and the room noted before loginRoom starts, because the engine may
    // report users while the login is still running; onRoomUserUpdate accepts them through
    // m_loggingInRoomId.
    m_remoteUserIds.clear();
    m_loggingInRoomId = callSession.roomId;
    const RtcUser user{callSession.rtcUserId, callSession.rtcUserId};
    const RtcRoomConfig config{0, true, callSession.token};
    std::exception_ptr failure;
    RtcLoginResult result;
    try {
        QCoro::Task<RtcLoginResult> logging = engine->loginRoom(callSession.roomId, user, config);
        result = co_await std::move(logging);
    } catch (...) {
        failure = std::current_exception();
    }
    if (!self) {
        co_return;
    }
    // Cleared before either kind of failure is raised, so hangupCall does not take a failed login
    // for a room being entered.
    m_loggingInRoomId.reset();
    if (failure) {
        std::rethrow_exception(failure);
    }
    // A login can also fail without an exception, by its result code; code 7, for instance,
    // becomes the text "进房失败: 7".
    if (result.errorCode != 0) {
        // The token's length only: the token itself never reaches a log.
        logDebug(kRtcEngineServiceTag, QStringLiteral("loginRoom failed code=%1 room=%2 user=%3 appId=%4 tokenLen=%5")
                           .arg(result.errorCode)
                           .arg(callSession.roomId, callSession.rtcUserId)
                           .arg(callSession.appId)
                           .arg(callSession.token.size()));
        failWith(QStringLiteral("进房失败: ") + QString::number(result.errorCode));
    }
    // Recorded only now, after success. From here on hangup leaves this room, handleRoomGone
    // reacts to its loss, and renewToken keeps new tokens in the session.
    m_currentRoomId = callSession.roomId;
    m_roomSession = callSession;
    m_renewedSinceLogin = false;

    // Both calls are best effort, so a sound device that refuses does not stop the entry.
    QCoro::Task<> unmuting = setMicrophoneMuted(false);
    co_await std::move(unmuting);
    QCoro::Task<> speaking = setSpeakerMuted(false);
    co_await std::move(speaking);
    if (!self) {
        co_return;
    }
    if (callSession.mediaType == CallMediaType::video) {
        QCoro::Task<> enabling = engine->enableCamera(true);
        co_await std::move(enabling);
        if (!self) {
            co_return;
        }
        // A preview started before the login, such as while the call was ringing, keeps running
        // with its canvas.
        if (!m_previewing) {
            QCoro::Task<> previewing = startLocalPreview(callSession.appId);
            co_await std::move(previewing);
        }
    } else {
        // A preview may still run from before; it is stopped before the camera is switched off.
        QCoro::Task<> stopping = stopLocalPreview();
        co_await std::move(stopping);
        if (!self) {
            co_return;
        }
        QCoro::Task<> disabling = engine->enableCamera(false);
        co_await std::move(disabling);
    }
    if (!self) {
        co_return;
    }
    // A sound-only room never sends the camera, also while a ringing call's preview has it on.
    QCoro::Task<> videoMuting = engine->mutePublishStreamVideo(callSession.mediaType == CallMediaType::audio);
    co_await std::move(videoMuting);
    if (!self) {
        co_return;
    }
    // User "42" in call "c7" publishes as "s_42_c7".
    const QString streamId =
        QStringLiteral("s_") + callSession.rtcUserId + QStringLiteral("_") + callSession.callId;
    // Recorded first, so a hangup stops it even when publishing fails.
    m_publishingStreamId = streamId;
    QCoro::Task<> publishing = engine->startPublishingStream(streamId);
    co_await std::move(publishing);
}

// Returns the view, while its id comes separately through the callback. complete() is true only
// for the id that settles the request, so a repeated callback logs nothing. The caller must have
// made sure that the engine exists.
QCoro::Task<QObject*> RtcEngineService::createCanvas(std::shared_ptr<CanvasRequest> request, QString which) {
    QCoro::Task<QObject*> creating = m_engine->createCanvasView([request, which](int viewId) {
        if (request->viewId.complete(viewId)) {
            logDebug(kRtcEngineServiceTag, QStringLiteral("%1 canvas created viewId=%2").arg(which).arg(viewId));
        }
    });
    QObject* view = co_await std::move(creating);
    co_return view;
}

// Shared by the local and the remote canvas; slot names the member that holds the view. The view
// is stored and changed() emitted before the wait, so listeners can show it while its id is
// pending. In the result, current tells whether the slot still holds this view, and viewId is
// empty after a timeout.
QCoro::Task<RtcEngineService::CanvasWait>
RtcEngineService::adoptCanvas(QPointer<QObject> RtcEngineService::*slot, QObject* view,
                              std::shared_ptr<CanvasRequest> request, QString destroyWhat) {
    QPointer self(this);
    this->*slot = view;
    Q_EMIT changed();
    std::optional<int> viewId;
    try {
        QCoro::Task<int> waiting = withTimeout(request->viewId.future(), viewIdWaitMs);
        viewId = co_await std::move(waiting);
    } catch (const TimeoutError&) {
        // Not lost: no view id is the caller's answer for a canvas that did not come in time.
        viewId.reset();
    }
    if (!self) {
        co_return CanvasWait{false, viewId};
    }
    // Whoever emptied the slot had no id yet, so destroyView could only release the widget. The id
    // known by now is handed to the engine here, with no view, so the widget is not released
    // twice. Without an id this does nothing.
    if (this->*slot != view) {
        QCoro::Task<> releasing = destroyView(viewId, QPointer<QObject>(), destroyWhat);
        co_await std::move(releasing);
        co_return CanvasWait{false, viewId};
    }
    co_return CanvasWait{true, viewId};
}

// Leads from engine to camera, canvas, view id and finally startPreview. A missing canvas or id
// fails with a display text, while a preview stopped during a wait ends quietly.
QCoro::Task<> RtcEngineService::startLocalPreview(qint64 appId) {
    QPointer self(this);
    QCoro::Task<> ensuring = ensureEngine(appId);
    co_await std::move(ensuring);
    if (!self) {
        co_return;
    }
    // Already running with view and id in place: listeners are told again and nothing is rebuilt.
    if (m_previewing && m_localView && m_localViewId) {
        Q_EMIT changed();
        co_return;
    }
    // Anything less than a complete preview is taken down first, so a half-built one leaves no
    // canvas behind.
    QCoro::Task<> stopping = safeStopPreview();
    co_await std::move(stopping);
    QCoro::Task<> destroying = destroyLocalView();
    co_await std::move(destroying);
    if (!self) {
        co_return;
    }
    RtcEngine* engine = m_engine.get();
    QCoro::Task<> enabling = engine->enableCamera(true);
    co_await std::move(enabling);
    // Best effort: a device that cannot select a front camera still gets its preview.
    QCoro::Task<> fronting = engine->useFrontCamera(true);
    QCoro::Task<bool> fronted =
        bestEffort(std::move(fronting), kRtcEngineServiceTag, QStringLiteral("useFrontCamera skipped"));
    co_await std::move(fronted);
    if (!self) {
        co_return;
    }
    auto request = std::make_shared<CanvasRequest>();
    QCoro::Task<QObject*> creating = createCanvas(request, QStringLiteral("local"));
    QObject* view = co_await std::move(creating);
    if (!self) {
        co_return;
    }
    if (!view) {
        failWith(QStringLiteral("创建本地预览画布失败"));
    }
    QCoro::Task<CanvasWait> adopting =
        adoptCanvas(&RtcEngineService::m_localView, view, request, QStringLiteral("destroyLocalView"));
    const CanvasWait wait = co_await std::move(adopting);
    // Stopped or hung up while waiting: the canvas is no longer this preview's.
    if (!self || !wait.current) {
        co_return;
    }
    const std::optional<int> viewId = wait.viewId;
    // The view stays in m_localView without an id; the next destroyLocalView releases it as a
    // widget.
    if (!viewId) {
        failWith(QStringLiteral("本地预览画布超时"));
    }
    // Stored before the pause, so a stop during it can name the canvas to the engine. That stop
    // also clears the member, which the comparison after the pause notices.
    m_localViewId = viewId;
    QCoro::Task<> settling = Clock::instance().sleep(previewSettleMs);
    co_await std::move(settling);
    if (!self || m_localViewId != viewId) {
        co_return;
    }
    QCoro::Task<> starting = engine->startPreview(RtcCanvas{*viewId, RtcViewMode::AspectFill});
    co_await std::move(starting);
    if (!self) {
        co_return;
    }
    // Set only once startPreview has ended without an error, so a failed start does not count as a
    // running preview.
    m_previewing = true;
    Q_EMIT changed();
    logDebug(kRtcEngineServiceTag, QStringLiteral("local preview started"));
}

// The preview stops before its canvas is destroyed, so the engine is not left drawing into a
// removed view. Harmless when nothing runs, apart from the changed() it still emits.
QCoro::Task<> RtcEngineService::stopLocalPreview() {
    QPointer self(this);
    QCoro::Task<> stopping = safeStopPreview();
    co_await std::move(stopping);
    QCoro::Task<> destroying = destroyLocalView();
    co_await std::move(destroying);
    if (!self) {
        co_return;
    }
    m_previewing = false;
    Q_EMIT changed();
}

// The flag is cleared even if the engine reports an error, so a failed stop is not repeated by the
// next caller.
QCoro::Task<> RtcEngineService::safeStopPreview() {
    if (!m_engineCreated || !m_previewing) {
        co_return;
    }
    QPointer self(this);
    QCoro::Task<> stopping = m_engine->stopPreview();
    QCoro::Task<bool> stopped = bestEffort(std::move(stopping), kRtcEngineServiceTag, QStringLiteral("stopPreview"));
    co_await std::move(stopped);
    if (self) {
        m_previewing = false;
    }
}

// The members are copied and emptied before the wait: a second call finds nothing to destroy, and
// a canvas stored during the wait is not wiped by this one.
QCoro::Task<> RtcEngineService::destroyLocalView() {
    const std::optional<int> viewId = m_localViewId;
    const QPointer<QObject> view = m_localView;
    m_localViewId.reset();
    m_localView.clear();
    QCoro::Task<> destroying = destroyView(viewId, view, QStringLiteral("destroyLocalView"));
    co_await std::move(destroying);
}

// Follows the same order as destroyLocalView; the emptied slot also tells a waiting adoptCanvas
// that its canvas is no longer current.
QCoro::Task<> RtcEngineService::destroyRemoteView() {
    const std::optional<int> viewId = m_remoteViewId;
    const QPointer<QObject> view = m_remoteView;
    m_remoteViewId.reset();
    m_remoteView.clear();
    QCoro::Task<> destroying = destroyView(viewId, view, QStringLiteral("destroyRemoteView"));
    co_await std::move(destroying);
}

// With an id and a running engine, the engine is asked to remove the canvas and the widget is not
// touched here. With neither id nor view nothing happens, so callers need not check first.
QCoro::Task<> RtcEngineService::destroyView(std::optional<int> viewId, QPointer<QObject> view, QString what) {
    if (viewId && m_engineCreated) {
        QCoro::Task<> destroying = m_engine->destroyCanvasView(*viewId);
        QCoro::Task<bool> destroyed = bestEffort(std::move(destroying), kRtcEngineServiceTag, what);
        co_await std::move(destroyed);
    } else if (view) {
        // A view whose id never came cannot be named to the engine: release the widget here.
        view->deleteLater();
    }
}

// Shows one remote stream at a time, since there is a single remote slot. Without an engine, a
// canvas or an id it ends without an error, unlike the local preview, which fails with a text.
QCoro::Task<> RtcEngineService::startPlaying(QString streamId) {
    if (!m_engineCreated) {
        co_return;
    }
    QPointer self(this);
    QCoro::Task<> destroying = destroyRemoteView();
    co_await std::move(destroying);
    if (!self) {
        co_return;
    }
    auto request = std::make_shared<CanvasRequest>();
    QCoro::Task<QObject*> creating = createCanvas(request, QStringLiteral("remote"));
    QObject* view = co_await std::move(creating);
    if (!self) {
        co_return;
    }
    if (!view) {
        logDebug(kRtcEngineServiceTag, QStringLiteral("remote canvas create failed"));
        co_return;
    }
    QCoro::Task<CanvasWait> adopting =
        adoptCanvas(&RtcEngineService::m_remoteView, view, request, QStringLiteral("destroyRemoteView"));
    const CanvasWait wait = co_await std::move(adopting);
    // A newer stream or a hangup took the remote canvas's place meanwhile.
    if (!self || !wait.current) {
        co_return;
    }
    const std::optional<int> viewId = wait.viewId;
    // No id in time: nothing plays; the view stays until the next startPlaying or hangup.
    if (!viewId || *viewId < 0) {
        co_return;
    }
    // As with the preview, the id is stored before the pause, so a hangup or newer stream can
    // clear it and thereby stop this start.
    m_remoteViewId = viewId;
    QCoro::Task<> settling = Clock::instance().sleep(playSettleMs);
    co_await std::move(settling);
    if (!self || m_remoteViewId != viewId) {
        co_return;
    }
    // Not best effort: an error from the engine reaches the caller.
    QCoro::Task<> playing =
        m_engine->startPlayingStream(streamId, RtcCanvas{*viewId, RtcViewMode::AspectFill});
    co_await std::move(playing);
    if (self) {
        Q_EMIT changed();
    }
}

// Passes no canvas, so the stream is only heard and the remote slot keeps its video. Errors are
// absorbed by bestEffort, and success is logged only when the engine call went through.
QCoro::Task<> RtcEngineService::startPlayingAudio(QString streamId) {
    if (!m_engineCreated) {
        co_return;
    }
    QCoro::Task<> playing = m_engine->startPlayingStream(streamId, std::nullopt);
    QCoro::Task<bool> played =
        bestEffort(std::move(playing), kRtcEngineServiceTag, QStringLiteral("startPlayingAudio failed"));
    const bool ok = co_await std::move(played);
    if (ok) {
        logDebug(kRtcEngineServiceTag, QStringLiteral("playing audio stream=") + streamId);
    }
}

// The wish is not stored: without an engine it is dropped, and loginAndPublish unmutes later in
// any case.
QCoro::Task<> RtcEngineService::setMicrophoneMuted(bool muted) {
    if (!m_engineCreated) {
        co_return;
    }
    QCoro::Task<> muting = m_engine->muteMicrophone(muted);
    QCoro::Task<bool> done = bestEffort(std::move(muting), kRtcEngineServiceTag, QStringLiteral("muteMicrophone"));
    co_await std::move(done);
}

// Concerns what the user hears; a call without an engine is dropped here too.
QCoro::Task<> RtcEngineService::setSpeakerMuted(bool muted) {
    if (!m_engineCreated) {
        co_return;
    }
    QCoro::Task<> muting = m_engine->muteSpeaker(muted);
    QCoro::Task<bool> done = bestEffort(std::move(muting), kRtcEngineServiceTag, QStringLiteral("muteSpeaker"));
    co_await std::move(done);
}

// Ends everything in order: publishing, preview, room, then both canvases. The engine calls are
// best effort, so one failing step does not keep the later ones from running. It may be called
// with no room or engine; changed() is emitted then as well.
QCoro::Task<> RtcEngineService::hangup() {
    QPointer self(this);
    if (m_engineCreated) {
        RtcEngine* engine = m_engine.get();
        std::exception_ptr failure;
        try {
            if (m_publishingStreamId) {
                QCoro::Task<> stopping = engine->stopPublishingStream();
                QCoro::Task<bool> stopped =
                    bestEffort(std::move(stopping), kRtcEngineServiceTag, QStringLiteral("stopPublishingStream"));
                co_await std::move(stopped);
                if (!self) {
                    co_return;
                }
                m_publishingStreamId.reset();
            }
            QCoro::Task<> previewStopping = safeStopPreview();
            co_await std::move(previewStopping);
            if (!self) {
                co_return;
            }
            if (m_currentRoomId) {
                // A copy, because m_currentRoomId can change while the logout is awaited.
                const QString roomId = *m_currentRoomId;
                // The renewer drops the room before the logout, as its token is no longer needed.
                RtcTokenRenewer::forget(roomId);
                QCoro::Task<> leaving = engine->logoutRoom(roomId);
                QCoro::Task<bool> left = bestEffort(std::move(leaving), kRtcEngineServiceTag, QStringLiteral("logoutRoom"));
                co_await std::move(left);
                if (!self) {
                    co_return;
                }
                m_currentRoomId.reset();
            }
        } catch (...) {
            failure = std::current_exception();
        }
        if (!self) {
            co_return;
        }
        // An unexpected error is only logged, so the canvases and the remaining state are still
        // cleared.
        if (failure) {
            logDebug(kRtcEngineServiceTag, QStringLiteral("hangup error: ") + errorText(failure));
        }
        QCoro::Task<> localGone = destroyLocalView();
        co_await std::move(localGone);
        QCoro::Task<> remoteGone = destroyRemoteView();
        co_await std::move(remoteGone);
        if (!self) {
            co_return;
        }
        m_previewing = false;
    } else {
        // Without a started engine there is nothing to stop, so only the records are emptied.
        m_localView.clear();
        m_remoteView.clear();
        m_localViewId.reset();
        m_remoteViewId.reset();
        m_previewing = false;
        m_publishingStreamId.reset();
        m_currentRoomId.reset();
    }
    // Emptying the session and m_recoveringRoomId is also the sign by which a handleRoomGone
    // waiting for a token learns that the user hung up.
    m_roomSession.reset();
    m_renewedSinceLogin = false;
    m_recoveringRoomId.reset();
    m_remoteUserIds.clear();
    Q_EMIT changed();
}

// Keeps the end of one call from closing another room. A login in progress counts before the
// current room: with room A held, ending a call of room B stops only the preview, while ending A,
// or any call when no room is held, hangs up fully.
QCoro::Task<> RtcEngineService::hangupCall(QString roomId) {
    const std::optional<QString> held = m_loggingInRoomId ? m_loggingInRoomId : m_currentRoomId;
    if (!held || *held == roomId) {
        QCoro::Task<> hangingUp = hangup();
        co_await std::move(hangingUp);
        co_return;
    }
    logDebug(
        kRtcEngineServiceTag,
        QStringLiteral("call of room %1 ends beside room %2: only its preview stops").arg(roomId, *held));
    QPointer self(this);
    QCoro::Task<> stopping = stopLocalPreview();
    co_await std::move(stopping);
    if (!self || !m_engineCreated) {
        co_return;
    }
    // The preview switched the camera on; a sound-only room had it off.
    if (m_roomSession && m_roomSession->mediaType == CallMediaType::audio) {
        QCoro::Task<> disabling = m_engine->enableCamera(false);
        QCoro::Task<bool> disabled = bestEffort(std::move(disabling), kRtcEngineServiceTag, QStringLiteral("enableCamera"));
        co_await std::move(disabled);
    }
}

// For use after other code has put its own handlers on the engine. Before the engine is started it
// does nothing, as ensureEngine binds them then.
void RtcEngineService::restoreEventHandlers() {
    if (m_engineCreated) {
        bindEvents();
    }
}

// Has two ways to use a token: during a recovery it is only stored for the next login, otherwise
// it goes to the engine and, on success, into the session. An engine error reaches the caller and
// leaves session and flag unchanged.
QCoro::Task<> RtcEngineService::renewToken(QString roomId, QString token) {
    if (!m_engineCreated) {
        failWith(QStringLiteral("the media engine does not exist"));
    }
    if (m_recoveringRoomId == roomId && m_roomSession && m_roomSession->roomId == roomId) {
        // The engine is out of the room: the token is for entering it again.
        m_roomSession->token = token;
        co_return;
    }
    QPointer self(this);
    QCoro::Task<> renewing = m_engine->renewToken(roomId, token);
    co_await std::move(renewing);
    // Checked again after the wait, since a hangup may have cleared the session or another room
    // may have taken its place.
    if (self && m_roomSession && m_roomSession->roomId == roomId) {
        m_roomSession->token = token;
        // Tells handleRoomGone that entering again is worth a try if the engine gives up later.
        m_renewedSinceLogin = true;
    }
}

// Drops the engine without leaving a room or emitting changed(). The factory set by
// setEngineFactory and the stream events object stay, so the next ensureEngine makes a fresh
// engine from that same factory.
void RtcEngineService::resetForTests() {
    m_engine.reset();
    m_engineCreated = false;
    m_currentRoomId.reset();
    m_loggingInRoomId.reset();
    m_publishingStreamId.reset();
    m_roomSession.reset();
    m_renewedSinceLogin = false;
    m_recoveringRoomId.reset();
    m_remoteUserIds.clear();
    m_localView.clear();
    m_remoteView.clear();
    m_localViewId.reset();
    m_remoteViewId.reset();
    m_previewing = false;
}
