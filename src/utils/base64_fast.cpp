/*
 * Converts between bytes and Base64 text through raw pointers into an output buffer sized
 * beforehand. Both directions handle whole groups of three bytes and four characters in a loop and
 * treat the incomplete last group separately. Decoding looks characters up in a table built at
 * compile time from the same alphabet that encoding indexes.
 */
#include "utils/base64_fast.h"

#include <array>
#include <cstdint>

namespace {

constexpr char kAlphabet[] = "ABCDEFGHIJKLMNOPQRSTUVWXYZabcdefghijklmnopqrstuvwxyz0123456789+/";
constexpr uint8_t kInvalid = 0xFF;

constexpr std::array<uint8_t, 256> decodeTable() {
    std::array<uint8_t, 256> table{};
    for (auto& v : table) {
        v = kInvalid;
    }
    for (int i = 0; i < 64; ++i) {
        table[uint8_t(kAlphabet[i])] = uint8_t(i);
    }
    return table;
}

constexpr std::array<uint8_t, 256> kDecode = decodeTable();

} // namespace

namespace Base64Fast {

void appendEncoded(QByteArray& out, QByteArrayView data) {
    const qsizetype n = data.size();
    const qsizetype start = out.size();
    // Rounds up to whole groups, so 4 bytes take 8 characters; text already in the buffer stays in
    // front.
    out.resize(start + (n + 2) / 3 * 4);
    auto* dst = reinterpret_cast<uint8_t*>(out.data()) + start;
    const auto* src = reinterpret_cast<const uint8_t*>(data.data());
    qsizetype i = 0;
    for (; i + 3 <= n; i += 3) {
        const uint32_t v = uint32_t(src[i]) << 16 | uint32_t(src[i + 1]) << 8 | src[i + 2];
        dst[0] = kAlphabet[v >> 18];
        dst[1] = kAlphabet[(v >> 12) & 63];
        dst[2] = kAlphabet[(v >> 6) & 63];
        dst[3] = kAlphabet[v & 63];
        dst += 4;
    }
    // One or two bytes remain. The single byte 77 gives v = 0x4D0000, indexes 19 and 16, and so
    // "TQ==".
    if (i < n) {
        const uint32_t v = uint32_t(src[i]) << 16 | (i + 1 < n ? uint32_t(src[i + 1]) << 8 : 0);
        dst[0] = kAlphabet[v >> 18];
        dst[1] = kAlphabet[(v >> 12) & 63];
        dst[2] = i + 1 < n ? kAlphabet[(v >> 6) & 63] : '=';
        dst[3] = '=';
    }
}

bool decodeCanonical(QByteArrayView text, QByteArray& out) {
    const qsizetype n = text.size();
    if (n % 4 != 0) {
        return false;
    }
    if (n == 0) {
        out.clear();
        return true;
    }
    const auto* src = reinterpret_cast<const uint8_t*>(text.data());
    // The length is at least 4 here, so looking back two characters stays inside the text.
    const int padding = src[n - 1] == '=' ? (src[n - 2] == '=' ? 2 : 1) : 0;
    out.resize(n / 4 * 3 - padding);
    auto* dst = reinterpret_cast<uint8_t*>(out.data());
    // The padded group is kept out of the loop because "=" has no table entry and would count as
    // invalid.
    const qsizetype full = padding ? n - 4 : n;
    uint8_t bad = 0;
    for (qsizetype i = 0; i < full; i += 4) {
        const uint8_t a = kDecode[src[i]], b = kDecode[src[i + 1]], c = kDecode[src[i + 2]],
                      d = kDecode[src[i + 3]];
        // Invalid entries have the top bit set; checked once at the end to keep the loop branch-free.
        bad |= a | b | c | d;
        const uint32_t v = uint32_t(a) << 18 | uint32_t(b) << 12 | uint32_t(c) << 6 | d;
        dst[0] = uint8_t(v >> 16);
        dst[1] = uint8_t(v >> 8);
        dst[2] = uint8_t(v);
        dst += 3;
    }
    if (bad & 0x80) {
        return false;
    }
    if (padding) {
        const uint8_t a = kDecode[src[n - 4]], b = kDecode[src[n - 3]];
        const uint8_t c = padding == 2 ? 0 : kDecode[src[n - 2]];
        if ((a | b | c) & 0x80) {
            return false;
        }
        // "TWE=" gives 19, 22 and 4, so v is 0x4D6100 and the two bytes are 0x4D and 0x61.
        const uint32_t v = uint32_t(a) << 18 | uint32_t(b) << 12 | uint32_t(c) << 6;
        dst[0] = uint8_t(v >> 16);
        if (padding == 1) {
            dst[1] = uint8_t(v >> 8);
        }
    }
    return true;
}

} // namespace Base64Fast
