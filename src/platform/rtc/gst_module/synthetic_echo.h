#pragma once

#include <QMutex>
#include <QtGlobal>

#include <algorithm>
#include <cmath>
#include <deque>

namespace gstrtc {

// The way back from the null speaker to the synthetic microphone: what is played (48 kHz, 16-bit) waits
// here, folded to one channel, until the microphone mixes it into what it hears. Like sound through a
// room the line is continuous and a steady `delayFrames` long: it starts once that much is played, and
// the microphone takes every sample in turn, none dropped or repeated, so the echo never jumps.
class SyntheticEcho {
public:
    static constexpr size_t delayFrames = 48000 / 25; // 40 ms
    static constexpr size_t maxFrames = 48000 / 2;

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
        if (m_line.size() > maxFrames) {
            // The microphone stopped taking: start over at the steady length.
            m_line.erase(m_line.begin(), m_line.end() - qsizetype(delayFrames));
        }
    }

    // Adds what is due, times `gain`, to every channel of `samples`.
    void mixInto(qint16* samples, qsizetype frames, int channels, double gain) {
        QMutexLocker lock(&m_mutex);
        if (!m_flowing) {
            if (m_line.size() < delayFrames) {
                return;
            }
            m_flowing = true;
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
        if (available < frames) {
            m_flowing = false; // nothing played for a while: wait for the line to fill again
        }
    }

private:
    QMutex m_mutex;
    std::deque<qint16> m_line;
    bool m_flowing = false;
};

} // namespace gstrtc
