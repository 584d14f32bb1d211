/*
 * Keeps the whole text in m_full and hands QLabel only the part that fits. New text, a new line
 * limit, a resize and a font change all end in elide(), which works out the shown text from m_full
 * again, so a cut never builds on an earlier cut. With one line it measures with font metrics
 * alone; with more, wrappedLines() does the wrapping for both elide() and heightForWidth(), so the
 * text and the height agree.
 */
#include "widgets/elided_label.h"

#include <QEvent>
#include <QFontMetrics>
#include <QTextLayout>

ElidedLabel::ElidedLabel(QWidget* parent)
    : QLabel(parent) {
    setTextFormat(Qt::PlainText);
    setWordWrap(false);
    // The layout may give it less than the text needs; the text then ends in "…".
    setSizePolicy(QSizePolicy::Ignored, QSizePolicy::Preferred);
    setMinimumWidth(0);
}

// keptTail is clamped to 0..text.size(), so elide() can chop that many characters without a check.
// It takes effect only in one-line mode.
void ElidedLabel::setFullText(const QString& text, qsizetype keptTail) {
    m_full = text;
    m_keptTail = qBound(qsizetype(0), keptTail, text.size());
    elide();
}

// A limit below 1 counts as 1. The geometry is updated even if the shown text stays the same,
// because the size hints are worked out differently above one line.
void ElidedLabel::setMaxLines(int lines) {
    const int kept = qMax(1, lines);
    if (kept == m_maxLines) {
        return;
    }
    m_maxLines = kept;
    if (m_maxLines > 1) {
        QSizePolicy policy(QSizePolicy::Ignored, QSizePolicy::Preferred);
        policy.setHeightForWidth(true);
        setSizePolicy(policy);
    }
    elide();
    updateGeometry();
}

QSize ElidedLabel::minimumSizeHint() const {
    if (m_maxLines > 1) {
        return {0, heightForWidth(width())};
    }
    return {0, QLabel::minimumSizeHint().height()};
}

QSize ElidedLabel::sizeHint() const {
    if (m_maxLines > 1) {
        return {QLabel::sizeHint().width(), heightForWidth(width())};
    }
    return QLabel::sizeHint();
}

int ElidedLabel::heightForWidth(int width) const {
    if (m_maxLines <= 1) {
        return QLabel::heightForWidth(width);
    }
    const QMargins m = contentsMargins();
    const int room = width - m.left() - m.right() - 2 * margin();
    const qsizetype lines = qMax<qsizetype>(1, wrappedLines(room).size());
    // With a line spacing of 20 and no margins, two shown lines give 40, even if five are allowed.
    return int(lines) * fontMetrics().lineSpacing() + m.top() + m.bottom() + 2 * margin();
}

QStringList ElidedLabel::wrappedLines(int width) const {
    if (width <= 0 || m_full.isEmpty()) {
        // Still one entry, so callers have a line to count before the label has a width.
        return {m_full.left(1000)};
    }
    // No line holds more than 4 characters a pixel of its width: the rest of a long text is never laid out.
    QString head = m_full.left(qsizetype(m_maxLines) * 4 * width);
    // QTextLayout breaks at a line separator, not at '\n'. One character replaces one, so
    // positions in head still match m_full.
    head.replace(u'\n', QChar::LineSeparator);
    QTextLayout layout(head, font());
    QTextOption option;
    option.setWrapMode(QTextOption::WrapAtWordBoundaryOrAnywhere);
    layout.setTextOption(option);
    const QFontMetrics metrics(font());
    QStringList lines;
    layout.beginLayout();
    for (QTextLine line = layout.createLine(); line.isValid(); line = layout.createLine()) {
        line.setLineWidth(width);
        const qsizetype start = line.textStart();
        if (int(lines.size()) == m_maxLines - 1) {
            // The last line allowed takes the rest, elided; only a screenful of it is measured.
            const QString rest = head.mid(start, 4 * width).simplified();
            // At width 100 a last line starting at 50 is measured up to 450; a text of 1000
            // characters then has more. simplified() can shrink the measured part until it fits,
            // so the "…" may have to be added by hand.
            const bool more = start + 4 * width < m_full.size();
            QString shown = metrics.elidedText(rest, Qt::ElideRight, width);
            if (more && !shown.endsWith(QChar(0x2026))) {
                shown = metrics.elidedText(rest + QChar(0x2026), Qt::ElideRight, width);
            }
            lines.append(shown);
            break;
        }
        // Trimming also drops the separator that ended the line, which join() in elide() would
        // otherwise double.
        lines.append(head.mid(start, line.textLength()).trimmed());
    }
    layout.endLayout();
    return lines;
}

void ElidedLabel::resizeEvent(QResizeEvent* event) {
    QLabel::resizeEvent(event);
    elide();
}

void ElidedLabel::changeEvent(QEvent* event) {
    QLabel::changeEvent(event);
    if (event->type() == QEvent::FontChange) {
        elide();
    }
}

void ElidedLabel::elide() {
    const int room = contentsRect().width() - 2 * margin();
    if (m_maxLines > 1) {
        const QString shown = wrappedLines(room).join(u'\n');
        // Setting only a changed text lets the round of resize, elide and updateGeometry() come to
        // rest.
        if (shown != text()) {
            QLabel::setText(shown);
            updateGeometry();
        }
        return;
    }
    QString shown = m_full;
    if (room > 0) {
        const QFontMetrics metrics = fontMetrics();
        const QString tail = m_full.right(m_keptTail);
        const int tailWidth = metrics.horizontalAdvance(tail);
        // With 100 pixels of room, a text of 150 and a tail of 20, the front is elided to 80 and
        // the tail follows whole. A tail that fills the room by itself is cut like the rest.
        if (m_keptTail > 0 && metrics.horizontalAdvance(m_full) > room && tailWidth < room) {
            shown = metrics.elidedText(m_full.chopped(m_keptTail), Qt::ElideRight, room - tailWidth) + tail;
        } else {
            shown = metrics.elidedText(m_full, Qt::ElideRight, room);
        }
    }
    if (shown != text()) {
        QLabel::setText(shown);
    }
}
