// The video module: both video engines, behind one C entry point, loaded the first time a video opens so
// that neither Qt Multimedia nor libmpv's renderer loads at start.
#include "platform/video_module/mpv_video_engine.h"
#include "platform/video_module/qt_video_engine.h"

#include <exception>

extern "C" __attribute__((visibility("default"))) VideoEngine* pelora_video_create(int kind, QString* error) {
    try {
        if (kind == int(VideoEngine::Kind::system)) {
            return new QtVideoEngine();
        }
        if (kind == int(VideoEngine::Kind::mpv)) {
            return new MpvVideoEngine();
        }
        *error = QStringLiteral("unknown engine");
    } catch (const std::exception& e) {
        *error = QString::fromUtf8(e.what());
    }
    return nullptr;
}
