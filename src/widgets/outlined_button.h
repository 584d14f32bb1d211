#pragma once

#include <QPushButton>

// The outlined button of makeOutlined() drawn by itself: the label in the primary colour inside a thin
// rounded border, no fill. For rows built as a list scrolls, where a style sheet per button costs a style of
// its own.
class OutlinedButton : public QPushButton {
public:
    explicit OutlinedButton(const QString& text, QWidget* parent = nullptr);

    QSize sizeHint() const override;
    QSize minimumSizeHint() const override;

protected:
    void paintEvent(QPaintEvent* event) override;
};
