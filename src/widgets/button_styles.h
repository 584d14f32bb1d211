#pragma once

class QPushButton;

// An outlined button: the label in the primary colour inside a thin rounded border, no fill, so that it stays
// lighter than the filled button of the same place.
void makeOutlined(QPushButton* button);
