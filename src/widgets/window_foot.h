#pragma once

class QWidget;

// Strips at the foot of a window (the no-keyring notice) that floating notices, toasts and snack bars,
// keep clear of rather than cover.
void markWindowFoot(QWidget* strip);
// How far up from the bottom of `area` the marked strips now shown in its window reach; 0 without any.
int windowFootInset(const QWidget* area);
