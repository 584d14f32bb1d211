/*
 * Edits a controller's text at its cursor: each function turns the selection into a range, changes
 * a copy of the text and hands text and cursor back in one setValue call, so a listener sees both
 * change together.
 */
#include "utils/text_cursor_edits.h"

#include "utils/text_editing_controller.h"

#include <QTextBoundaryFinder>

namespace {

// The selection clamped into the text, or the end of the text when there is no valid selection.
std::pair<int, int> editRange(const TextEditingValue& value) {
    const int length = int(value.text.size());
    const TextSelection& selection = value.selection;
    if (!selection.isValid()) {
        return {length, length};
    }
    // A selection from 2 to 9 in a text of 5 units gives {2, 5}, which keeps the later replace and
    // remove in bounds.
    return {qMin(selection.start(), length), qMin(selection.end(), length)};
}

} // namespace

void insertAtCursor(TextEditingController& controller, const QString& text) {
    const TextEditingValue& value = controller.value();
    const auto [start, end] = editRange(value);
    QString next = value.text;
    next.replace(start, end - start, text);
    controller.setValue({next, TextSelection::collapsed(start + int(text.size())), TextRange{}});
}

void backspaceAtCursor(TextEditingController& controller) {
    const TextEditingValue& value = controller.value();
    auto [start, end] = editRange(value);
    if (start == end) {
        if (start == 0) {
            return;
        }
        QTextBoundaryFinder graphemes(QTextBoundaryFinder::Grapheme, value.text);
        graphemes.setPosition(end);
        const qsizetype previous = graphemes.toPreviousBoundary();
        // The finder answers -1 when it has no earlier boundary; one UTF-16 unit is removed then.
        start = previous < 0 ? end - 1 : int(previous);
    }
    QString next = value.text;
    next.remove(start, end - start);
    controller.setValue({next, TextSelection::collapsed(start), TextRange{}});
}
