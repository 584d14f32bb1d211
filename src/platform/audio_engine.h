#pragma once

#include <QObject>
#include <QString>

#include <functional>
#include <memory>

// One audio player: opens a source (a local file or an http(s) address), plays and pauses, seeks, and
// reports whether it plays, where it is, how long the source is and how much of it is buffered (all in
// milliseconds). Reports arrive on the thread that owns the object.
class AudioEngine : public QObject {
    Q_OBJECT
public:
    using QObject::QObject;

    // Opens `source`; playback starts only when `play` is set. A source that is neither an http(s) address
    // nor an existing local file is refused with failed().
    virtual void open(const QString& source, bool play) = 0;
    // Plays when paused, pauses when playing; after the end it starts again from the beginning.
    virtual void togglePlay() = 0;
    virtual void seek(qint64 positionMs) = 0;

    // Makes the process-wide kind of engine (libmpv without video). Tests replace the maker; null goes
    // back to the real one. `create` throws when the engine cannot be made.
    using Maker = std::function<std::unique_ptr<AudioEngine>()>;
    static std::unique_ptr<AudioEngine> create();
    static void setMaker(Maker maker);

    // Whether an engine may be handed `source`: an http(s) address with a host, or an existing local file.
    static bool acceptableSource(const QString& source);

Q_SIGNALS:
    void playingChanged(bool playing);
    void positionChanged(qint64 ms);
    void durationChanged(qint64 ms);
    void bufferChanged(qint64 ms);
    void failed(const QString& error);
};
