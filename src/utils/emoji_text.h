#pragma once

#include <QList>
#include <QStringView>

// The parts of a text a reader sees as emoji, so painters can draw them with a colour emoji font: a text
// font that happens to hold a monochrome glyph for one (a heart, a smiley) would otherwise win.
struct EmojiRange {
    qsizetype start = 0;  // in UTF-16 units
    qsizetype length = 0; // in UTF-16 units
    bool operator==(const EmojiRange&) const = default;
};

// Each run of user-perceived characters that are emoji, neighbours joined: a character asking for emoji
// presentation (U+FE0F, a keycap), one whose default presentation is emoji, and whole sequences built on
// them (skin tones, joined families, flags). Symbols whose default is text (★, ✓, a bare ❤) stay text.
QList<EmojiRange> emojiRanges(QStringView text);
