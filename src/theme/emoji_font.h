#pragma once

#include <QFont>
#include <QString>
#include <QStringList>

// The colour emoji family every painted emoji names first: the composer's emoji panel and the texts painted
// by hand (the live room's chat). Without it installed the text's own fonts take over.
inline QStringList colourEmojiFamilies() {
    return {QStringLiteral("Noto Color Emoji")};
}

inline QFont colourEmojiFont(int pixelSize) {
    QFont font;
    font.setFamilies(colourEmojiFamilies());
    font.setPixelSize(pixelSize);
    return font;
}
