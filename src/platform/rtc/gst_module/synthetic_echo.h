#pragma once

#include <QMutex>
#include <QtGlobal>

#include <algorithm>
#include <cmath>
#include <deque>
#include <utility>

namespace gstrtc {

// The way back from the null speaker to the synthetic microphone: what is played (48 kHz, 16-bit), folded to
// one channel, waits here until the microphone mixes it into what it hears. Like sound through a room the
// echo is a steady `delayFrames` behind what was played, by the running time both pipelines share (see
// shareClock), not by when their threads happen to run: the microphone's sample at time t hears the sample
// played at t - delay, so a busy machine that runs the two late by different amounts does not move the echo.
// A played buffer's moment is its running time plus the speaker's latency, measured once when the sound
// starts (or starts again after a jump), as a device's output latency is fixed. Where nothing was played
// for that moment (the speaker fell behind) the microphone hears no echo.
class SyntheticEcho {
public:
    static constexpr qint64 rate = 48000;
    static constexpr qint64 delayFrames = rate / 25; // 40 ms
    static constexpr qint64 maxFrames = rate / 2;

    // `samples` of running time `atNs` on, handed to the speaker at running time `nowNs`.
    void played(const qint16* samples, qsizetype frames, int channels, qint64 atNs, qint64 nowNs) {
        if (channels <= 0) {
            return;
        }
        QMutexLocker lock(&m_mutex);
        qint64 at = frameOf(atNs);
        // Stamps are rounded to whole frames: one off is still the same run of sound.
        if (m_stamped && std::abs(at - m_nextStamp) <= 1) {
            at = m_nextStamp;
        }
        if (!m_stamped || at != m_nextStamp) {
            if (m_stamped) {
                ++m_breaks; // the speaker skipped or repeated: the played sound jumped
            }
            m_stamped = true;
            m_latency = std::max<qint64>(0, frameOf(nowNs) - at);
            m_line.clear();
            m_lineStart = at + m_latency;
        }
        m_nextStamp = at + frames;
        // Handed over after its moment: the speaker (and the echo canceller's reference) runs behind.
        m_lateFrames = std::max(m_lateFrames, frameOf(nowNs) - (at + m_latency));
        for (qsizetype f = 0; f < frames; ++f) {
            int sum = 0;
            for (int c = 0; c < channels; ++c) {
                sum += samples[f * channels + c];
            }
            m_line.push_back(qint16(sum / channels));
        }
        if (qint64(m_line.size()) > maxFrames) {
            const qint64 excess = qint64(m_line.size()) - maxFrames;
            m_line.erase(m_line.begin(), m_line.begin() + excess);
            m_lineStart += excess;
        }
    }

    // Adds what was played `delayFrames` before each sample, times `gain`, to every channel of `samples`,
    // which the microphone took from running time `atNs` on.
    void mixInto(qint16* samples, qsizetype frames, int channels, double gain, qint64 atNs) {
        QMutexLocker lock(&m_mutex);
        const qint64 from = frameOf(atNs) - delayFrames;
        qsizetype heardFrames = 0;
        for (qsizetype f = 0; f < frames; ++f) {
            const qint64 index = from + f - m_lineStart;
            if (index < 0 || index >= qint64(m_line.size())) {
                continue;
            }
            ++heardFrames;
            const double heard = gain * m_line[size_t(index)];
            for (int c = 0; c < channels; ++c) {
                qint16& s = samples[f * channels + c];
                s = qint16(std::clamp(std::lround(s + heard), -32768L, 32767L));
            }
        }
        // What was heard is gone from the room.
        const qint64 used = std::clamp<qint64>(from + frames - m_lineStart, 0, qint64(m_line.size()));
        m_line.erase(m_line.begin(), m_line.begin() + used);
        m_lineStart += used;
        if (m_heard && heardFrames < frames) {
            ++m_breaks; // the echo stopped part of the way: nothing was played in time for it
        }
        m_heard = heardFrames == frames;
    }

    // The most the speaker ran behind since the last call, in ms.
    int takePlayedLateMs() {
        QMutexLocker lock(&m_mutex);
        return int(std::exchange(m_lateFrames, 0) * 1000 / rate);
    }

    // How often the echo broke off or jumped: the speaker fell behind, skipped or repeated. An echo canceller
    // learns the path anew after each.
    int breaks() {
        QMutexLocker lock(&m_mutex);
        return m_breaks;
    }

private:
    static qint64 frameOf(qint64 ns) { return qint64(std::llround(double(ns) * double(rate) / 1e9)); }

    QMutex m_mutex;
    std::deque<qint16> m_line;
    qint64 m_lineStart = 0; // the running time m_line's first frame was played at, in frames
    bool m_stamped = false;
    qint64 m_nextStamp = 0; // the running time of the next played buffer when the sound runs on
    qint64 m_latency = 0;   // from a buffer's running time to its playing
    qint64 m_lateFrames = 0;
    bool m_heard = false;
    int m_breaks = 0;
};

} // namespace gstrtc
