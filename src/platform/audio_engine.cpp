/*
 * Picks the engine implementation and decides which sources one may be given.
 */
#include "platform/audio_engine.h"

#include "platform/mpv_audio_engine.h"

#include <QFileInfo>
#include <QUrl>

namespace {
// Starts empty, and an empty function tests false, so create then builds the libmpv engine.
AudioEngine::Maker& maker() {
    static AudioEngine::Maker m;
    return m;
}
} // namespace

std::unique_ptr<AudioEngine> AudioEngine::create() {
    if (maker()) {
        return maker()();
    }
    return std::make_unique<MpvAudioEngine>(qEnvironmentVariable("PELORA_AUDIO_OUTPUT"));
}

void AudioEngine::setMaker(Maker m) {
    maker() = std::move(m);
}

bool AudioEngine::acceptableSource(const QString& source) {
    const QString trimmed = source.trimmed();
    if (trimmed.isEmpty()) {
        return false;
    }
    const QUrl url(trimmed, QUrl::StrictMode);
    const QString scheme = url.scheme().toLower();
    if (scheme == u"http" || scheme == u"https") {
        return url.isValid() && !url.host().isEmpty();
    }
    const QFileInfo file(trimmed);
    return file.isAbsolute() && file.isFile();
}
