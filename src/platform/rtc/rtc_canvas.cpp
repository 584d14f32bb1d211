/*
 * Holds one process-wide maker function in a function-local static and calls it for new views;
 * sinkOf() finds a view's drawing side.
 */
#include "platform/rtc/rtc_canvas.h"

namespace {

RtcCanvasFactory::Maker& maker() {
    static RtcCanvasFactory::Maker m;
    return m;
}

} // namespace

void RtcCanvasFactory::install(Maker m) {
    maker() = std::move(m);
}

QObject* RtcCanvasFactory::create() {
    return maker() ? maker()() : nullptr;
}

RtcFrameSink* RtcCanvasFactory::sinkOf(QObject* view) {
    return qobject_cast<RtcFrameSink*>(view);
}
