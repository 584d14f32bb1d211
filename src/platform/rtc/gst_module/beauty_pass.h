#pragma once

#include "platform/rtc/rtc_engine.h"

#include <algorithm>
#include <cstdint>
#include <vector>

namespace gstrtc {

// The camera's beauty filters in one pass over a packed BGRx frame, in integers: smoothing mixes each
// pixel's luma toward its 5 × 5 mean, sharpening adds the difference from that mean (an unsharp mask; one
// mean for both, as each mean costs a pass over the frame), whitening lifts brightness and pales colours,
// rosiness moves the colour toward pink. Luma changes are added to all three channels, which leaves the
// chroma as it was. Each parameter is 0..100 of the strongest; all at 0 touches nothing.
class BeautyPass {
public:
    // The strongest of each, in 1/256: the whole way to the mean; the whole difference once more; +38 of 255
    // brightness with 0.8 of the colour kept; 0.3 of the way to pink, so the block code stays readable.
    static constexpr int kMaxSmooth = 256;
    static constexpr int kMaxSharpen = 256;
    static constexpr int kMaxBrighten = 38;
    static constexpr int kMaxDesaturate = 51;
    static constexpr int kMaxRosy = 77;
    static constexpr int kRadius = 2;
    // The pink, as R, G, B.
    static constexpr int kPink[3] = {255, 160, 190};

    BeautyPass() { set(RtcBeautyParam{}); }

    void set(const RtcBeautyParam& p) {
        const auto scaled = [](int intensity, int max) { return std::clamp(intensity, 0, 100) * max / 100; };
        m_toMean = scaled(p.smoothIntensity, kMaxSmooth) - scaled(p.sharpenIntensity, kMaxSharpen);
        m_brighten = scaled(p.whitenIntensity, kMaxBrighten);
        m_keep = 256 - scaled(p.whitenIntensity, kMaxDesaturate);
        const int rosy = scaled(p.rosyIntensity, kMaxRosy);
        // Brightness, the clamp to 0..255 and the pink in one table per channel (B, G, R as in memory).
        for (int c = 0; c < 3; ++c) {
            const int pink = kPink[2 - c];
            for (int i = 0; i < kTableSize; ++i) {
                const int v = std::clamp(i - kTableOffset + m_brighten, 0, 255);
                m_finish[c][i] = uint8_t(v + (((pink - v) * rosy) >> 8));
            }
        }
        m_idle = m_toMean == 0 && m_brighten == 0 && m_keep == 256 && rosy == 0;
    }

    bool idle() const { return m_idle; }

    // `stride` is the bytes from one row to the next (at least 4 × width).
    void apply(uint8_t* bgrx, int width, int height, int stride) {
        if (m_idle || width <= 0 || height <= 0) {
            return;
        }
        const bool blur = m_toMean != 0;
        if (blur) {
            rowSums(bgrx, width, height, stride);
            m_columnSums.assign(size_t(width), 0);
            for (int k = -kRadius; k <= kRadius; ++k) {
                const uint16_t* r = m_rowSums.data() + size_t(std::clamp(k, 0, height - 1)) * width;
                for (int x = 0; x < width; ++x) {
                    m_columnSums[x] += r[x];
                }
            }
        }
        m_mean.resize(size_t(width));
        constexpr uint32_t kSquare = (2 * kRadius + 1) * (2 * kRadius + 1);
        constexpr uint32_t kReciprocal = (65536u + kSquare / 2) / kSquare;
        for (int y = 0; y < height; ++y) {
            uint8_t* p = bgrx + size_t(y) * stride;
            if (blur) {
                uint32_t* columns = m_columnSums.data();
                const uint16_t* in = m_rowSums.data() + size_t(std::min(y + kRadius + 1, height - 1)) * width;
                const uint16_t* leaving = m_rowSums.data() + size_t(std::max(y - kRadius, 0)) * width;
                for (int x = 0; x < width; ++x) {
                    m_mean[x] = int16_t((columns[x] * kReciprocal + 32768u) >> 16);
                    columns[x] += uint32_t(in[x]) - uint32_t(leaving[x]);
                }
            }
            finishRow(p, width, blur);
        }
    }

private:
    // Values before the finishing tables stay within -255..510 (a change of luma is at most 255 either way,
    // and paling moves a channel toward its grey).
    static constexpr int kTableOffset = 384;
    static constexpr int kTableSize = 1152;

    static int lumaOf(const uint8_t* p) { return (29 * p[0] + 150 * p[1] + 77 * p[2] + 128) >> 8; }

    // Each row's sums of luma over 2 × kRadius + 1 neighbours, edges repeated outward.
    void rowSums(const uint8_t* bgrx, int width, int height, int stride) {
        m_rowSums.resize(size_t(width) * size_t(height));
        m_luma.resize(size_t(width) + 2 * kRadius);
        for (int y = 0; y < height; ++y) {
            const uint8_t* p = bgrx + size_t(y) * stride;
            uint8_t* l = m_luma.data() + kRadius;
            for (int x = 0; x < width; ++x) {
                l[x] = uint8_t(lumaOf(p + 4 * x));
            }
            for (int k = 1; k <= kRadius; ++k) {
                l[-k] = l[0];
                l[width - 1 + k] = l[width - 1];
            }
            uint16_t* out = m_rowSums.data() + size_t(y) * width;
            for (int x = 0; x < width; ++x) {
                unsigned sum = 0;
                for (int k = -kRadius; k <= kRadius; ++k) {
                    sum += l[x + k];
                }
                out[x] = uint16_t(sum);
            }
        }
    }

    void finishRow(uint8_t* p, int width, bool blur) const {
        const uint8_t* finishB = m_finish[0] + kTableOffset;
        const uint8_t* finishG = m_finish[1] + kTableOffset;
        const uint8_t* finishR = m_finish[2] + kTableOffset;
        for (int x = 0; x < width; ++x, p += 4) {
            int b = p[0];
            int g = p[1];
            int r = p[2];
            const int luma = lumaOf(p);
            // Rounded to nearest, also below 0.
            const int change = blur ? ((m_mean[x] - luma) * m_toMean + 128) >> 8 : 0;
            const int grey = luma + change;
            b = grey + (((b + change - grey) * m_keep) >> 8);
            g = grey + (((g + change - grey) * m_keep) >> 8);
            r = grey + (((r + change - grey) * m_keep) >> 8);
            p[0] = finishB[b];
            p[1] = finishG[g];
            p[2] = finishR[r];
        }
    }

    int m_toMean = 0; // 1/256 of the way to the mean; below 0 away from it
    int m_brighten = 0;
    int m_keep = 256;
    bool m_idle = true;
    uint8_t m_finish[3][kTableSize] = {};
    // Scratch, kept from frame to frame.
    std::vector<uint8_t> m_luma;
    std::vector<int16_t> m_mean;
    std::vector<uint16_t> m_rowSums;
    std::vector<uint32_t> m_columnSums;
};

} // namespace gstrtc
