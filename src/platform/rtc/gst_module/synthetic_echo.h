#pragma once

#include <QMutex>
#include <QtGlobal>

#include <algorithm>
#include <cmath>
#include <deque>

namespace gstrtc {

// The way back from the null speaker to the synthetic microphone: what is played (48 kHz, 16-bit) waits
// here, folded to one channel, until the microphone mixes it into what it hears. The microphone hears it
// a steady `delayFrames` late, as through a room; anything older is dropped, so the echo never drifts.
class SyntheticEcho {
public:
    static constexpr size_t maxFrames = 48000 / 5;
    static constexpr size_t delayFrames = 48000 / 25; // 40 ms

    void played(const qint16* samples, qsizetype frames, int channels) {
        if (channels <= 0) {
            return;
        }
        QMutexLocker lock(&m_mutex);
        for (qsizetype f = 0; f < frames; ++f) {
            int sum = 0;
            for (int c = 0; c < channels; ++c) {
                sum += samples[f * channels + c];
            }
            m_line.push_back(qint16(sum / channels));
        }
        while (m_line.size() > maxFrames) {
            m_line.pop_front();
        }
    }

    // Adds what waits, times `gain`, to every channel of `samples`.
    void mixInto(qint16* samples, qsizetype frames, int channels, double gain) {
        QMutexLocker lock(&m_mutex);
        while (m_line.size() > size_t(frames) + delayFrames) {
            m_line.pop_front();
        }
        const qsizetype available = std::min<qsizetype>(frames, qsizetype(m_line.size()));
        for (qsizetype f = 0; f < available; ++f) {
            const double heard = gain * m_line.front();
            m_line.pop_front();
            for (int c = 0; c < channels; ++c) {
                qint16& s = samples[f * channels + c];
                s = qint16(std::clamp(std::lround(s + heard), -32768L, 32767L));
            }
        }
    }

private:
    QMutex m_mutex;
    std::deque<qint16> m_line;
};

} // namespace gstrtc
