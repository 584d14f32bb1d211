#pragma once

#include <QString>

class QWidget;

// The one way to show a short message: in the snack-bar host of `context` (else of the root navigator),
// or as a toast in the centre of the window where there is none. A text of blanks shows nothing.
void showAppFeedback(const QWidget* context, const QString& text);
// The same, shown for `forMs` when it lands in a snack-bar host.
void showAppFeedback(const QWidget* context, const QString& text, qint64 forMs);
