#pragma once

#include <QString>

class TextEditingController;

// Replaces the selection (the end of the text when there is none) with `text` and puts a collapsed cursor
// right after it; any composition is dropped.
void insertAtCursor(TextEditingController& controller, const QString& text);

// Deletes the selection, or the one user-perceived character (a whole emoji sequence included) before a
// collapsed cursor; nothing at the start of the text. The cursor ends where the deleted text began and any
// composition is dropped.
void backspaceAtCursor(TextEditingController& controller);
