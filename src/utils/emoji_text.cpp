/*
 * Finds the stretches of a text to be drawn as emoji. The text is cut into grapheme clusters, each
 * cluster is tested code point by code point, and touching hits are merged into one range.
 * Positions stay in UTF-16 units throughout, so a range can be applied to the original string
 * directly.
 */
#include "utils/emoji_text.h"

#include <QString>
#include <QTextBoundaryFinder>

#include <algorithm>
#include <array>
#include <utility>

namespace {

// Code points below the supplementary pictographs whose default presentation is emoji.
constexpr std::array<std::pair<char32_t, char32_t>, 36> kBmpEmojiPresentation{{
    {0x231A, 0x231B}, {0x23E9, 0x23EC}, {0x23F0, 0x23F0}, {0x23F3, 0x23F3}, {0x25FD, 0x25FE},
    {0x2614, 0x2615}, {0x2648, 0x2653}, {0x267F, 0x267F}, {0x2693, 0x2693}, {0x26A1, 0x26A1},
    {0x26AA, 0x26AB}, {0x26BD, 0x26BE}, {0x26C4, 0x26C5}, {0x26CE, 0x26CE}, {0x26D4, 0x26D4},
    {0x26EA, 0x26EA}, {0x26F2, 0x26F3}, {0x26F5, 0x26F5}, {0x26FA, 0x26FA}, {0x26FD, 0x26FD},
    {0x2705, 0x2705}, {0x270A, 0x270B}, {0x2728, 0x2728}, {0x274C, 0x274C}, {0x274E, 0x274E},
    {0x2753, 0x2755}, {0x2757, 0x2757}, {0x2795, 0x2797}, {0x27B0, 0x27B0}, {0x27BF, 0x27BF},
    {0x2B1B, 0x2B1C}, {0x2B50, 0x2B50}, {0x2B55, 0x2B55}, {0x3030, 0x3030}, {0x303D, 0x303D},
    {0x3297, 0x3299},
}};

// This mark and the keycap follow a base character inside its cluster, so they turn a text symbol
// into emoji: U+2764 alone matches nothing here, U+2764 U+FE0F does.
constexpr char32_t kEmojiVariation = 0xFE0F;
constexpr char32_t kKeycap = 0x20E3;

bool presentsAsEmoji(char32_t c) {
    if (c == kEmojiVariation || c == kKeycap) {
        return true;
    }
    // Mahjong tiles to the symbols and pictographs extended-A (flags, skin tones and pictographs among them).
    if (c >= 0x1F000 && c <= 0x1FAFF) {
        return true;
    }
    // Both ends of a pair count as inside, which is why a single code point is listed as a pair of
    // equal values.
    return std::any_of(kBmpEmojiPresentation.begin(), kBmpEmojiPresentation.end(),
                       [c](const auto& range) { return c >= range.first && c <= range.second; });
}

} // namespace

QList<EmojiRange> emojiRanges(QStringView text) {
    QList<EmojiRange> ranges;
    if (text.isEmpty()) {
        return ranges;
    }
    QTextBoundaryFinder graphemes(QTextBoundaryFinder::Grapheme, text.data(), text.size());
    qsizetype start = 0;
    for (qsizetype end = graphemes.toNextBoundary(); end > 0; end = graphemes.toNextBoundary()) {
        const QStringView cluster = text.mid(start, end - start);
        const QList<uint> codePoints = cluster.toUcs4();
        // One matching code point claims the whole cluster, so the digit of a keycap sequence and
        // the joiners of a family are covered too.
        if (std::any_of(codePoints.begin(), codePoints.end(),
                        [](uint c) { return presentsAsEmoji(char32_t(c)); })) {
            // In "a😀😀b" the first emoji gives start 1, length 2; the second begins at 3, where
            // that range ends, and extends it to length 4.
            if (!ranges.isEmpty() && ranges.last().start + ranges.last().length == start) {
                ranges.last().length += end - start;
            } else {
                ranges.append(EmojiRange{start, end - start});
            }
        }
        start = end;
    }
    return ranges;
}
