#pragma once

#include <QColor>
#include <QWidget>

class QVariantAnimation;

// A turning arc that shows work in progress; it turns only while visible.
class ProgressRing : public QWidget {
    Q_OBJECT
public:
    explicit ProgressRing(int diameter = 20, qreal strokeWidth = 2, QWidget* parent = nullptr);

    void setColor(const QColor& color);

protected:
    void paintEvent(QPaintEvent* event) override;
    void showEvent(QShowEvent* event) override;
    void hideEvent(QHideEvent* event) override;

private:
    qreal m_stroke;
    QColor m_color;
    int m_angle = 0;
    QVariantAnimation* m_spin;
};
