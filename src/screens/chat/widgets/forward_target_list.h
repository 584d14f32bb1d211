#pragma once

#include "widgets/painted_picture_loads.h"

#include <QAbstractScrollArea>
#include <QSet>
#include <QString>

#include <optional>
#include <vector>

class ProgressRing;

// The rows of one tab of the forward page: avatar, one-line title and a choice mark in a rounded box.
// Rows are painted, only those in view; a tap on a row reports its index. An optional footer row below the
// last one shows a spinner or stays blank (the friend list's next page).
class ForwardTargetList : public QAbstractScrollArea {
    Q_OBJECT
public:
    static constexpr int rowHeight = 60;
    static constexpr int rowGap = 6;
    static constexpr int sideMargin = 12;
    static constexpr int topMargin = 8;
    static constexpr int bottomMargin = 16;
    static constexpr int footerHeight = 48;
    static constexpr double avatarRadius = 22;

    struct Row {
        qint64 id = 0;
        QString title;
        std::optional<QString> avatarUrl;
        QString icon;
        bool chosen = false;
    };
    enum class Footer { none, blank, spinner };

    explicit ForwardTargetList(QWidget* parent = nullptr);

    void setRows(std::vector<Row> rows, Footer footer);
    const std::vector<Row>& rows() const { return m_rows; }
    Footer footer() const { return m_footer; }
    // Row `index` in viewport coordinates.
    QRect rowRect(int index) const;

Q_SIGNALS:
    void rowClicked(int index);

protected:
    void paintEvent(QPaintEvent* event) override;
    void resizeEvent(QResizeEvent* event) override;
    void mouseReleaseEvent(QMouseEvent* event) override;
    void scrollContentsBy(int dx, int dy) override;

private:
    int contentHeight() const;
    void updateScrollRange();
    void placeSpinner();
    void paintRow(QPainter& painter, const Row& row, const QRect& rect);

    std::vector<Row> m_rows;
    Footer m_footer = Footer::none;
    ProgressRing* m_spinner;
    PaintedPictureLoads m_avatars{this, QStringLiteral("[ForwardTargetList]"),
                                  [this](const QString&) { viewport()->update(); }};
};
