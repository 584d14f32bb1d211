/*
 * Makes video engines, either through an installed maker or through a function resolved from the
 * video module. create() asks the maker first and otherwise uses createFromModule(), which turns a
 * failed resolve into null and a reason. The module holder and the maker are function-local
 * statics, built on first use.
 */
#include "platform/video_engine.h"

#include "platform/audio_engine.h"
#include "utils/own_module.h"

#include <stdexcept>

namespace {

// A type of its own, so that createFromModule() catches just this failure and lets other
// exceptions through.
class Unavailable : public std::runtime_error {
public:
    using std::runtime_error::runtime_error;
};

OwnModule& videoModule() {
    static OwnModule m(QStringLiteral("PELORA_VIDEO_MODULE"), QStringLiteral("libpelora_video.so"),
                       "video playback", QStringLiteral("[Video]"));
    return m;
}

VideoEngines::Maker& maker() {
    static VideoEngines::Maker m;
    return m;
}

} // namespace

std::unique_ptr<VideoEngine> VideoEngines::create(VideoEngine::Kind kind, QString& error) {
    if (maker()) {
        return maker()(kind, error);
    }
    return createFromModule(kind, error);
}

std::unique_ptr<VideoEngine> VideoEngines::createFromModule(VideoEngine::Kind kind, QString& error) {
    try {
        const auto createFn = videoModule().resolve<PeloraVideoCreateFn, Unavailable>("pelora_video_create");
        return std::unique_ptr<VideoEngine>(createFn(int(kind), &error));
    } catch (const Unavailable& e) {
        error = QString::fromStdString(e.what());
        return nullptr;
    }
}

void VideoEngines::setMaker(Maker m) {
    // An empty maker sends create() back to the module.
    maker() = std::move(m);
}

void VideoEngines::setModulePath(const QString& path) {
    videoModule().setPath(path);
}

QString VideoEngines::modulePath() {
    return videoModule().path();
}

bool VideoEngines::acceptableSource(const QString& source) {
    return AudioEngine::acceptableSource(source);
}
