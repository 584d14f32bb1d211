#pragma once

class QPlainTextEdit;

// Keeps `edit` as tall as its text (wrapped lines counted) between `minLines` and `maxLines`; beyond that
// it scrolls.
void keepLinesBetween(QPlainTextEdit* edit, int minLines, int maxLines);
