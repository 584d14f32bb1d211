#pragma once

#include <QCoro/QCoroTask>
#include <QString>
#include <QtGlobal>

#include <functional>
#include <optional>
#include <stdexcept>
#include <vector>

class QObject;

// A failure of the media engine: its numeric code and text, and whether the engine's platform side (its
// native plug-in) is missing altogether, which callers report differently from an ordinary failure.
class RtcError : public std::runtime_error {
public:
    RtcError(int code, const QString& text, bool platformMissing = false)
        : std::runtime_error(QStringLiteral("RtcError(%1): %2").arg(code).arg(text).toStdString())
        , m_code(code)
        , m_text(text)
        , m_platformMissing(platformMissing) {}

    int code() const { return m_code; }
    QString text() const { return m_text; }
    bool platformMissing() const { return m_platformMissing; }

private:
    int m_code;
    QString m_text;
    bool m_platformMissing;
};

enum class RtcScenario { StandardVideoCall, Broadcast };
enum class RtcViewMode { AspectFit, AspectFill, ScaleToFill };
enum class RtcUpdateType { Add, Delete };
enum class RtcRoomStateReason {
    Logining,
    Logined,
    LoginFailed,
    Reconnecting,
    Reconnected,
    ReconnectFailed,
    Logout,
    KickOut // the room's server put this user out; the engine has left the room
};

struct RtcEngineProfile {
    qint64 appId = 0;
    RtcScenario scenario = RtcScenario::StandardVideoCall;
    QString appSign;                 // the client holds none: rooms are entered with service tokens
    bool enablePlatformView = false; // views are drawn as frames into our own canvas widgets
};

struct RtcLogConfig {
    QString logPath; // empty: the engine's default place
    qint64 logSize = 0;
};

struct RtcUser {
    QString userId;
    QString userName;
};

struct RtcRoomConfig {
    int maxMemberCount = 0; // 0: no limit
    bool isUserStatusNotify = false;
    QString token;
};

struct RtcLoginResult {
    int errorCode = 0; // 0 is success
    QString extendedData;
};

struct RtcStream {
    QString streamId;
    RtcUser user;
};

// Where a stream or the preview is drawn: a canvas view the engine handed out, by its id.
struct RtcCanvas {
    int viewId = -1;
    RtcViewMode viewMode = RtcViewMode::AspectFill;
};

// The one real-time audio and video engine as the call side uses it. Every operation may fail with
// RtcError. Events arrive on the UI event loop through the four handler slots, each set or cleared on its
// own, so a live room can swap some of them while the call side keeps the others.
class RtcEngine {
public:
    using RoomStateChanged = std::function<void(const QString& roomId, RtcRoomStateReason reason,
                                                int errorCode, const QString& extendedData)>;
    using RoomTokenWillExpire = std::function<void(const QString& roomId, int remainSeconds)>;
    using RoomUserUpdate =
        std::function<void(const QString& roomId, RtcUpdateType type, const std::vector<RtcUser>& users)>;
    using RoomStreamUpdate =
        std::function<void(const QString& roomId, RtcUpdateType type, const std::vector<RtcStream>& streams,
                           const QString& extendedData)>;
    // Receives the id of a canvas view once the engine has it ready, on a later turn of the event loop.
    using ViewIdCallback = std::function<void(int viewId)>;

    virtual ~RtcEngine() = default;

    virtual QCoro::Task<> setLogConfig(RtcLogConfig config) = 0;
    virtual QCoro::Task<> createEngine(RtcEngineProfile profile) = 0;

    // An empty function clears the slot.
    virtual void setRoomStateChangedHandler(RoomStateChanged handler) = 0;
    virtual void setRoomTokenWillExpireHandler(RoomTokenWillExpire handler) = 0;
    virtual void setRoomUserUpdateHandler(RoomUserUpdate handler) = 0;
    virtual void setRoomStreamUpdateHandler(RoomStreamUpdate handler) = 0;

    // A refused login is a result, not a failure: its error code is not 0.
    virtual QCoro::Task<RtcLoginResult> loginRoom(QString roomId, RtcUser user, RtcRoomConfig config) = 0;
    virtual QCoro::Task<> logoutRoom(QString roomId) = 0;
    virtual QCoro::Task<> renewToken(QString roomId, QString token) = 0;

    virtual QCoro::Task<> muteMicrophone(bool muted) = 0;
    virtual QCoro::Task<> muteSpeaker(bool muted) = 0;
    virtual QCoro::Task<> enableCamera(bool enabled) = 0;
    // Whether the published stream leaves out the camera's video; the camera and its preview stay as they
    // are, so a room that publishes sound only keeps doing so while a preview shows the camera.
    virtual QCoro::Task<> mutePublishStreamVideo(bool muted) = 0;
    virtual QCoro::Task<> useFrontCamera(bool front) = 0;

    virtual QCoro::Task<> startPreview(RtcCanvas canvas) = 0;
    virtual QCoro::Task<> stopPreview() = 0;
    virtual QCoro::Task<> startPublishingStream(QString streamId) = 0;
    virtual QCoro::Task<> stopPublishingStream() = 0;
    // Without a canvas only the sound is played.
    virtual QCoro::Task<> startPlayingStream(QString streamId, std::optional<RtcCanvas> canvas) = 0;

    // A canvas view object (a widget of the ui layer, seen here only as a QObject), or nullptr when none
    // could be made. Its id reaches `onViewId` later; destroying the view by id releases it.
    virtual QCoro::Task<QObject*> createCanvasView(ViewIdCallback onViewId) = 0;
    virtual QCoro::Task<> destroyCanvasView(int viewId) = 0;
};
