#pragma once

#include <QString>

// A tooltip that shows `text` character for character. Qt reads a tooltip that looks like markup as HTML, so
// a name such as "<img src=...>" would load a picture; such a text is escaped inside a paragraph, which Qt
// always reads as HTML. Escaping alone would show "&amp;" in a text that has no tag.
QString plainToolTip(const QString& text);
