#pragma once

#include <QString>

// Outside texts (names) shown character for character where Qt would read them as markup.

// A tooltip: Qt reads one that looks like markup as HTML, so a name such as "<img src=...>" would load a
// picture; such a text is escaped inside a paragraph, which Qt always reads as HTML. Escaping alone would show
// "&amp;" in a text that has no tag.
QString plainToolTip(const QString& text);

// A button's or check box's text: the letter after an "&" would become an Alt shortcut and the "&" vanish.
QString plainButtonText(const QString& text);
