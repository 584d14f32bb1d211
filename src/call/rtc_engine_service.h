#pragma once

#include "call/call_session.h"

#include <QCoro/QCoroTask>
#include <QObject>
#include <QPointer>
#include <QString>
#include <QStringList>

#include <functional>
#include <memory>
#include <optional>

class RtcEngine;
struct RtcUser;
enum class RtcUpdateType;

// The ids of remote streams as the engine reports them added, in any room. Nobody connected means the ids
// are dropped.
class RtcStreamEvents : public QObject {
    Q_OBJECT
public:
    using QObject::QObject;

Q_SIGNALS:
    void added(const QString& streamId);
};

// The owner of the process's one media engine on the call side: creates it once, installs the four room
// handlers calls and group voice need, logs into one room at a time for a CallSession and publishes there,
// shows the local preview and one remote video in canvas views, plays sound-only streams, and tears it all
// down. Emits changed() when a canvas view comes or goes, the preview starts or stops, or everything is torn
// down. UI thread only.
class RtcEngineService : public QObject {
    Q_OBJECT
public:
    using EngineFactory = std::function<std::unique_ptr<RtcEngine>()>;

    static constexpr qint64 viewIdWaitMs = 5000;
    static constexpr qint64 previewSettleMs = 100;
    static constexpr qint64 playSettleMs = 50;
    static constexpr qint64 logSizeBytes = 5242880;

    // Created on first use, never disposed; so is the engine it creates.
    static RtcEngineService& instance();
    // Makes the engine at the next creation. The default (and what an empty factory restores) is the
    // GStreamer engine of our module; when the module cannot be loaded the factory gives none and the
    // engine's platform side counts as missing.
    static void setEngineFactory(EngineFactory factory);

    // Fails for an app id of 0 or below, also once the engine exists. A later call with another app id
    // keeps the first engine.
    QCoro::Task<> ensureEngine(qint64 appId);
    QCoro::Task<> loginAndPublish(CallSession callSession);
    QCoro::Task<> startLocalPreview(qint64 appId);
    QCoro::Task<> stopLocalPreview();
    // One remote video at a time: a new stream replaces the old canvas. Nothing without an engine.
    QCoro::Task<> startPlaying(QString streamId);
    // Plays a stream's sound only; never fails.
    QCoro::Task<> startPlayingAudio(QString streamId);
    // Never fail.
    QCoro::Task<> setMicrophoneMuted(bool muted);
    QCoro::Task<> setSpeakerMuted(bool muted);
    // Stops publishing and preview, forgets the room's token, logs out, destroys both canvases and empties
    // the remote users. Never fails.
    QCoro::Task<> hangup();
    // The end of a one-to-one call whose room is `roomId`: hangup() when the engine is in that room, logging
    // into it, or in none. While another room (a group voice room) holds the engine, only the preview the
    // call opened goes; that room and the stream published there stay as they are. Never fails.
    QCoro::Task<> hangupCall(QString roomId);
    // Installs this service's four room handlers again, after a live room had the engine.
    void restoreEventHandlers();
    RtcStreamEvents* onRemoteStreamAdded();
    int remotePeerCount() const { return int(m_remoteUserIds.size()); }

    // The engine's token renewal of a room; fails when there is no engine.
    QCoro::Task<> renewToken(QString roomId, QString token);

    bool engineCreated() const { return m_engineCreated; }
    std::optional<QString> currentRoomId() const { return m_currentRoomId; }
    std::optional<QString> publishingStreamId() const { return m_publishingStreamId; }
    QStringList remoteUserIds() const { return m_remoteUserIds; }
    // The canvas view objects (RtcCanvasView widgets) the call screen shows; nullptr when absent.
    QObject* localView() const { return m_localView; }
    QObject* remoteView() const { return m_remoteView; }
    std::optional<int> localViewId() const { return m_localViewId; }
    std::optional<int> remoteViewId() const { return m_remoteViewId; }
    bool previewing() const { return m_previewing; }
    // The engine once created, for the live room's hand-over; nullptr before.
    RtcEngine* engine() const { return m_engineCreated ? m_engine.get() : nullptr; }

    // Tests only: drops the engine and every field, as at process start.
    void resetForTests();

Q_SIGNALS:
    void changed();
    // The engine is out of the current room for good: its reconnection failed (and no token renewal could
    // bring it back) or the room's server put the user out (`kickedOut`). The room's owner ends its use.
    void roomLost(const QString& roomId, bool kickedOut);

private:
    RtcEngineService();
    ~RtcEngineService() override;

    struct CanvasRequest;

    void bindEvents();
    void onRoomUserUpdate(const QString& roomId, RtcUpdateType type, const std::vector<RtcUser>& users);
    // A reconnection refused while a renewal of the room's token runs waits for it, and one refused after a
    // renewal the engine could not use yet, logs in again with the new token; otherwise, or when that fails
    // too, the room is lost.
    QCoro::Task<> handleRoomGone(QString roomId, bool kickedOut);
    QCoro::Task<> safeStopPreview();
    QCoro::Task<> destroyLocalView();
    QCoro::Task<> destroyRemoteView();
    QCoro::Task<> destroyView(std::optional<int> viewId, QPointer<QObject> view, QString what);
    // A canvas view whose id completes the request's one-shot wait; nullptr when none could be made.
    QCoro::Task<QObject*> createCanvas(std::shared_ptr<CanvasRequest> request, QString which);
    struct CanvasWait {
        bool current = false; // the view still holds its slot; when not, its canvas was released
        std::optional<int> viewId;
    };
    // Puts `view` in `slot` and waits for its id.
    QCoro::Task<CanvasWait> adoptCanvas(QPointer<QObject> RtcEngineService::*slot, QObject* view,
                                        std::shared_ptr<CanvasRequest> request, QString destroyWhat);

    std::unique_ptr<RtcEngine> m_engine;
    bool m_engineCreated = false;
    std::optional<QString> m_currentRoomId;
    // The room a login is under way for: its user updates count as the current room's.
    std::optional<QString> m_loggingInRoomId;
    std::optional<QString> m_publishingStreamId;
    // What the current room was entered with (its token kept fresh by renewals), to enter it again.
    std::optional<CallSession> m_roomSession;
    // The engine took a renewed token of the current room since its last login.
    bool m_renewedSinceLogin = false;
    // The room whose reconnection was refused while a renewal of its token runs.
    std::optional<QString> m_recoveringRoomId;
    QStringList m_remoteUserIds; // insertion-ordered, no repeats
    QPointer<QObject> m_localView;
    QPointer<QObject> m_remoteView;
    std::optional<int> m_localViewId;
    std::optional<int> m_remoteViewId;
    bool m_previewing = false;
    RtcStreamEvents* m_streamEvents = nullptr;
};
