#pragma once

// A live viewer's world for a benchmark: the loopback engine behind the engine service, a fresh token
// renewer, and the benchmark's own room messaging as the composition root installs the application's.
#include "app/app_composition.h"
#include "call/rtc_engine_service.h"
#include "call/rtc_token_renewer.h"
#include "live/live_im_service.h"
#include "support/loopback_rtc_engine.h"
#include "platform/rtc/rtc_canvas.h"

#include <memory>
#include <utility>

// Engines on `network`, canvas views from `makeView`.
template <typename MakeView>
void installLiveLoopbackWorld(LoopbackRtcNetwork& network, LiveImService& im, MakeView makeView) {
    RtcCanvasFactory::install(std::move(makeView));
    RtcEngineService::instance().resetForTests();
    RtcTokenRenewer::resetForTests();
    RtcEngineService::setEngineFactory(
        [&network] { return std::unique_ptr<RtcEngine>(std::make_unique<LoopbackRtcEngine>(network)); });
    AppComposition::installLiveIm(im);
}

// Undoes installLiveLoopbackWorld once the rooms have been left.
inline void removeLiveLoopbackWorld(LiveImService& im) {
    im.resetForTests();
    RtcEngineService::instance().resetForTests();
    RtcEngineService::setEngineFactory({});
    RtcCanvasFactory::install({});
}
