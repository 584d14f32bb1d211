#pragma once

#include <QString>

#include <functional>
#include <memory>
#include <optional>

class QObject;

// One video player with a picture surface. Two kinds exist: the system player and libmpv, both inside our
// video module (loaded on first use). The interface carries no Qt signals, since it crosses the module's
// boundary: the owner sets a listener and hears from it on the thread that owns the engine.
class VideoEngine {
public:
    enum class Kind { system, mpv };
    enum class State { idle, loading, playing, paused, ended, failed };

    struct Listener {
        std::function<void(State)> stateChanged;
        std::function<void(const QString&)> error;
        // Position and duration in milliseconds (duration 0 while unknown).
        std::function<void(qint64, qint64)> progress;
    };

    virtual ~VideoEngine() = default;

    virtual Kind kind() const = 0;
    virtual void setListener(Listener listener) = 0;
    // Opens an http(s) address or an existing local file and starts playing; anything else fails.
    virtual void open(const QString& source) = 0;
    virtual void play() = 0;
    virtual void pause() = 0;
    virtual void seek(qint64 positionMs) = 0;
    // 0..100.
    virtual void setVolume(int volume) = 0;
    virtual State state() const = 0;
    virtual qint64 position() const = 0;
    virtual qint64 duration() const = 0;
    // The picture's ratio: none follows the video's own.
    virtual void setAspectRatio(std::optional<double> ratio) = 0;
    // The picture, owned by the engine until someone reparents it; deleted with the engine in any case. It is
    // a widget of the module, handed through here as a plain object that the ui side casts back.
    virtual QObject* surface() = 0;
};

// Makes engines: from our video module, or from a maker tests install. `create` gives null and the reason
// in `error` when the engine cannot be made.
class VideoEngines {
public:
    using Maker = std::function<std::unique_ptr<VideoEngine>(VideoEngine::Kind, QString& error)>;

    static std::unique_ptr<VideoEngine> create(VideoEngine::Kind kind, QString& error);
    static void setMaker(Maker maker);
    // An engine of the module itself, whatever maker is installed.
    static std::unique_ptr<VideoEngine> createFromModule(VideoEngine::Kind kind, QString& error);

    // Where the module is looked for: PELORA_VIDEO_MODULE, else beside the executable.
    static void setModulePath(const QString& path);
    static QString modulePath();

    // An http(s) address with a host, or an existing local file: the only sources an engine is handed.
    static bool acceptableSource(const QString& source);
};

// The module's entry point.
extern "C" {
using PeloraVideoCreateFn = VideoEngine* (*)(int kind, QString* error);
}
