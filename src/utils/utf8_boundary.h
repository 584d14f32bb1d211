#pragma once

#include <cstddef>
#include <string_view>

namespace Utf8 {

// The longest head of `bytes` of at most `maxBytes` that ends between characters: a cut at `maxBytes` moves
// back to the first byte of the character it falls in.
inline std::size_t headLength(std::string_view bytes, std::size_t maxBytes) {
    if (bytes.size() <= maxBytes) {
        return bytes.size();
    }
    std::size_t end = maxBytes;
    while (end > 0 && (static_cast<unsigned char>(bytes[end]) & 0xC0) == 0x80) {
        --end;
    }
    return end;
}

} // namespace Utf8
