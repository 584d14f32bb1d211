#pragma once

#include <QAbstractScrollArea>

class ProgressRing;

// A scrolling list whose rows are painted, only those in view, each the same height; a tap on a row reports
// its index. An optional footer below the last row stays blank or shows a spinner (a next page on its way).
// Subclasses hold the rows and paint one.
class PaintedRowList : public QAbstractScrollArea {
    Q_OBJECT
public:
    struct Geometry {
        int rowHeight = 56;
        int rowGap = 0;
        int sideMargin = 0; // rows stand this far in from both sides
        int topMargin = 0;
        int bottomMargin = 0;
        int footerHeight = 48;
    };
    enum class Footer { none, blank, spinner };

    explicit PaintedRowList(Geometry geometry, QWidget* parent = nullptr);

    Footer footer() const { return m_footer; }
    // Row `index` in viewport coordinates.
    QRect rowRect(int index) const;

Q_SIGNALS:
    void rowClicked(int index);

protected:
    // After the rows changed: lays the list out again and repaints it.
    void setRowCount(int count, Footer footer);
    virtual void paintRow(QPainter& painter, int index, const QRect& rect) = 0;

    void paintEvent(QPaintEvent* event) override;
    void resizeEvent(QResizeEvent* event) override;
    void mouseReleaseEvent(QMouseEvent* event) override;
    void scrollContentsBy(int dx, int dy) override;

private:
    // Where the last row ends (the footer starts), in content coordinates.
    int rowsBottom() const;
    int contentHeight() const;
    void updateScrollRange();
    void placeSpinner();

    const Geometry m_geometry;
    int m_count = 0;
    Footer m_footer = Footer::none;
    ProgressRing* m_spinner;
};
