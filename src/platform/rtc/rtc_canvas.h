#pragma once

#include <QObject>

#include <functional>

class QImage;

// What an engine draws into: the latest frame of one canvas view. The ui layer's RtcCanvasView implements
// it; engines reach it through qobject_cast on the view object, so the core never sees a widget type.
class RtcFrameSink {
public:
    virtual ~RtcFrameSink() = default;
    virtual void presentFrame(const QImage& frame) = 0;
};

#define RtcFrameSink_iid "pelora.RtcFrameSink/1"
Q_DECLARE_INTERFACE(RtcFrameSink, RtcFrameSink_iid)

// Makes the view objects engines hand out as canvases. The ui layer installs its widget maker at start;
// until then (and in a process without widgets) no canvas can be made.
namespace RtcCanvasFactory {

// Returns a new parentless QObject that implements RtcFrameSink, or nullptr.
using Maker = std::function<QObject*()>;

void install(Maker maker);
QObject* create();
RtcFrameSink* sinkOf(QObject* view);

} // namespace RtcCanvasFactory
