/*
 * Breaks text into lines with Qt's text layout, one at a time, until the text or the allowed
 * number of lines runs out, and squeezes what remains into the last line.
 */
#include "widgets/message_bubble/card_text_lines.h"

#include "utils/shown_text.h"

#include <QFontMetrics>
#include <QTextLayout>

QStringList cardTextLines(const QString& whole, const QFont& font, int width, int maxLines) {
    QStringList lines;
    if (whole.isEmpty() || width <= 0 || maxLines <= 0) {
        return lines;
    }
    const QFontMetrics fm(font);
    // No card line holds more than ShownText::lineChars: a longer text is never laid out whole.
    const QString text = ShownText::cut(whole, maxLines * ShownText::lineChars);
    QTextLayout layout(text, font);
    layout.beginLayout();
    while (lines.size() < maxLines) {
        QTextLine line = layout.createLine();
        if (!line.isValid()) {
            break;
        }
        // The width decides where the line breaks, so it must be set before the length is read.
        line.setLineWidth(width);
        const int end = line.textStart() + line.textLength();
        if (lines.size() + 1 == maxLines && end < text.size()) {
            // The whole remainder is elided, since this line's own text already fits and would get
            // no ellipsis.
            QString rest = text.mid(line.textStart());
            rest.replace(QLatin1Char('\n'), QLatin1Char(' '));
            lines.append(fm.elidedText(rest, Qt::ElideRight, width));
        } else {
            lines.append(text.mid(line.textStart(), line.textLength()).trimmed());
        }
    }
    layout.endLayout();
    return lines;
}
