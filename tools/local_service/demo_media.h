#pragma once

#include <QByteArray>
#include <QList>
#include <QString>

namespace localsvc {

class LocalService;

// A mono 16-bit PCM WAV of a sine tone.
QByteArray demoWav(int milliseconds, int frequencyHz = 440, int sampleRate = 22050);

// A short MP4 clip (test pattern and a tone) made with the ffmpeg command line; empty when ffmpeg is missing
// or fails.
QByteArray demoClip(int seconds, int width, int height);

// Video, audio and file messages of the demo seed between its first two users: a clip with a poster (also
// under the media host's "/video/" path), a clip without poster, a tone, a text file, a file whose download
// always fails (500) and one whose download stalls after 64 KB. Returns the object keys, clips first.
QList<QString> seedDemoMediaMessages(LocalService& service);

} // namespace localsvc
