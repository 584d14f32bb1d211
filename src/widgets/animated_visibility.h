#pragma once

class QWidget;

// Shows or hides a widget with a short transition instead of at once. The widget counts as shown from the
// call that shows it until the call that hides it; hidden widgets are hidden for real once the transition
// ends, so they take no room and no input. A later call turns a running transition around.

// Fades the widget's opacity in or out over `durationMs`.
void setVisibleFaded(QWidget* widget, bool visible, int durationMs);

// Grows the widget's height from 0 to its size hint, or shrinks it to 0, over `durationMs`.
void setVisibleSized(QWidget* widget, bool visible, int durationMs);
