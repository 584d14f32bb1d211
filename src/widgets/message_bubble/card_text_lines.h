#pragma once

#include <QFont>
#include <QString>
#include <QStringList>

// `text` broken into lines of at most `width` pixels, at most `maxLines` of them; the last one shown ends in
// an ellipsis when text remains. For the painted cards (red packets, link cards).
QStringList cardTextLines(const QString& text, const QFont& font, int width, int maxLines);
