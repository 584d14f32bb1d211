/*
 * Builds one engine client for a test, records what its room handlers report, and wraps the
 * engine's tasks in calls that wait through runTask. A client starts in create(), then logs in,
 * then publishes or plays through its engine. The handlers append to plain vectors that nothing
 * here clears, so the heard functions answer for the client's whole life, not for its present
 * state. Tests poll them, since updates can come after the call that caused them.
 */
#pragma once

#include "call/rtc_relay_address.h"
#include "platform/rtc/gst_rtc_library.h"
#include "platform/rtc/rtc_canvas.h"
#include "platform/rtc/rtc_engine.h"
#include "platform/rtc/synthetic_frame_painter.h"
#include "support/run_task.h"
#include "ui_platform/rtc_canvas_view.h"

#include <QTest>

#include <memory>
#include <vector>

// One simulated client: a GStreamer engine of the module with synthetic devices, talking to the relay the
// configuration names, with what its four room handlers heard.
struct RtcMediaClient {
    struct RoomState {
        RtcRoomStateReason reason;
        int code;
    };

    std::unique_ptr<RtcEngine> engine;
    std::vector<RoomState> states;
    std::vector<std::pair<RtcUpdateType, QString>> streams; // stream updates, one entry per stream
    std::vector<std::pair<RtcUpdateType, QString>> users;
    std::vector<int> tokenWarnings;

    // `knobs` tune its synthetic devices; `syntheticDevices` false lists the machine's own.
    static std::unique_ptr<RtcMediaClient> create(qint64 appId, std::shared_ptr<GstSyntheticKnobs> knobs = {},
                                                  bool syntheticDevices = true) {
        // Runs for each client and replaces the canvas factory in place, so a test with its own
        // canvas class has to install its factory after this call.
        RtcCanvasView::installAsCanvasFactory();
        GstRtcOptions options;
        options.relayAddress = &RtcRelayAddress::resolve;
        options.syntheticDevices = syntheticDevices;
        options.makeCanvas = &RtcCanvasFactory::create;
        options.syntheticKnobs = std::move(knobs);
        auto client = std::make_unique<RtcMediaClient>();
        client->engine = GstRtcLibrary::createEngine(options);
        if (!client->engine) {
            return nullptr;
        }
        runTask(client->engine->createEngine(RtcEngineProfile{appId, RtcScenario::StandardVideoCall, {}, false}));
        // The handlers keep this raw address. It stays good when the unique_ptr is handed to the
        // caller, but moving the struct itself into another object would leave them writing to the
        // old one.
        RtcMediaClient* self = client.get();
        // Handlers are set before the caller can log in, so the states of the first login, a
        // refusal included, are recorded.
        client->engine->setRoomStateChangedHandler(
            [self](const QString&, RtcRoomStateReason reason, int code, const QString&) {
                self->states.push_back({reason, code});
            });
        client->engine->setRoomStreamUpdateHandler(
            [self](const QString&, RtcUpdateType type, const std::vector<RtcStream>& list, const QString&) {
                for (const RtcStream& s : list) {
                    self->streams.emplace_back(type, s.streamId);
                }
            });
        client->engine->setRoomUserUpdateHandler(
            [self](const QString&, RtcUpdateType type, const std::vector<RtcUser>& list) {
                for (const RtcUser& u : list) {
                    self->users.emplace_back(type, u.userId);
                }
            });
        client->engine->setRoomTokenWillExpireHandler(
            [self](const QString&, int remain) { self->tokenWarnings.push_back(remain); });
        return client;
    }

    int login(const QString& room, const QString& userId, const QString& token) {
        // Zero means logged in; the user id also serves as the user name.
        return runTask(engine->loginRoom(room, RtcUser{userId, userId}, RtcRoomConfig{0, true, token})).errorCode;
    }

    bool heardState(RtcRoomStateReason reason) const {
        for (const RoomState& s : states) {
            if (s.reason == reason) {
                return true;
            }
        }
        return false;
    }

    bool heardStream(RtcUpdateType type, const QString& streamId) const {
        // Type and id must match in the same entry. After an Add and a later Delete of one stream,
        // both queries are true.
        return std::find(streams.begin(), streams.end(), std::make_pair(type, streamId)) != streams.end();
    }

    RtcPlayStats stats(const QString& streamId) const { return GstRtcLibrary::playStats(engine.get(), streamId); }

    // Plays `streamId` into a new canvas view; the view.
    RtcCanvasView* play(const QString& streamId) {
        // Ids from 0 up are valid, so -1 marks that the callback has not yet delivered one.
        int viewId = -1;
        QObject* view = runTask(engine->createCanvasView([&viewId](int id) { viewId = id; }));
        if (!view || !QTest::qWaitFor([&] { return viewId >= 0; }, 5000)) {
            return nullptr;
        }
        // The canvas is named by its id, so playing has to wait until the id is known.
        runTask(engine->startPlayingStream(streamId, RtcCanvas{viewId, RtcViewMode::AspectFill}));
        return qobject_cast<RtcCanvasView*>(view);
    }
};

// The block code of the frame a canvas shows, when it carries one.
inline std::optional<SyntheticFramePainter::Code> codeShown(const RtcCanvasView* view) {
    return view ? SyntheticFramePainter::read(view->frame()) : std::nullopt;
}
