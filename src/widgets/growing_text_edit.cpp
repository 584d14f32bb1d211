/*
 * Counts the laid-out lines of a plain text edit and fixes its height to match, once at the start
 * and again on each textChanged.
 */
#include "widgets/growing_text_edit.h"

#include <QPlainTextEdit>
#include <QTextBlock>
#include <QTextDocument>
#include <QTextLayout>

#include <algorithm>

namespace {

void fit(QPlainTextEdit* edit, int minLines, int maxLines) {
    int lines = 0;
    for (QTextBlock block = edit->document()->begin(); block.isValid(); block = block.next()) {
        // A block that has not been laid out yet still counts as one line.
        lines += std::max(1, block.layout() ? block.layout()->lineCount() : 1);
    }
    lines = std::clamp(lines, minLines, maxLines);
    // Frame and document margin take room above and below the text.
    const int frame = 2 * (edit->frameWidth() + int(edit->document()->documentMargin()));
    edit->setFixedHeight(lines * QFontMetrics(edit->font()).lineSpacing() + frame);
}

} // namespace

void keepLinesBetween(QPlainTextEdit* edit, int minLines, int maxLines) {
    QObject::connect(edit, &QPlainTextEdit::textChanged, edit,
                     [edit, minLines, maxLines] { fit(edit, minLines, maxLines); });
    fit(edit, minLines, maxLines);
}
