#pragma once

class QPushButton;

// An outlined button: the label in the primary colour inside a thin rounded border, no fill, so that it stays
// lighter than the filled button of the same place.
void makeOutlined(QPushButton* button);

// The outlined look's measures, shared with OutlinedButton, which draws it without a style sheet.
namespace outlined {
constexpr int radius = 16;
constexpr int padX = 16;
constexpr int padY = 6;
constexpr int border = 1;
} // namespace outlined
