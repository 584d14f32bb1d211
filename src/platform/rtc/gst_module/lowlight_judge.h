#pragma once

#include <QtGlobal>

#include <optional>

namespace gstrtc {

// Decides when automatic low-light lifting is on: after a second of pictures darker than `darkBelow`, and
// off again after a second brighter than `brightAbove`. The gap between the two keeps a picture near the
// line from flickering; times are the frames' own, so a stalled camera decides nothing.
class LowLightJudge {
public:
    static constexpr double darkBelow = 40.0; // mean luma, 0..255
    static constexpr double brightAbove = 50.0;
    static constexpr quint64 holdNs = 1'000'000'000;

    // Whether lifting is on after a frame of mean `luma` taken at `ns`.
    bool feed(double luma, quint64 ns) {
        const bool contrary = m_on ? luma > brightAbove : luma < darkBelow;
        if (!contrary) {
            m_since.reset();
        } else if (!m_since || ns < *m_since) {
            m_since = ns;
        } else if (ns - *m_since >= holdNs) {
            m_on = !m_on;
            m_since.reset();
        }
        return m_on;
    }

    void reset() {
        m_on = false;
        m_since.reset();
    }

    bool on() const { return m_on; }

private:
    bool m_on = false;
    std::optional<quint64> m_since; // when the current run of contrary frames began
};

} // namespace gstrtc
