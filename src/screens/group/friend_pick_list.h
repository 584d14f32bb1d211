#pragma once

#include "widgets/painted_picture_loads.h"
#include "widgets/painted_row_list.h"

#include <QString>

#include <vector>

// The friend picker's rows: a round selection mark at the leading end, the avatar and the name on one line.
// While more pages exist a last row holds a spinner.
class FriendPickList : public PaintedRowList {
    Q_OBJECT
public:
    static constexpr int rowHeight = 56;
    static constexpr int sideMargin = 16;
    static constexpr int markSize = 24;
    static constexpr int markGap = 12;
    static constexpr double avatarRadius = 20;
    static constexpr int nameGap = 8;

    struct Row {
        qint64 id = 0;
        QString name;
        QString avatarUrl; // empty when the friend has none
        bool selected = false;
    };

    explicit FriendPickList(QWidget* parent = nullptr);

    void setRows(std::vector<Row> rows, bool moreToCome);
    const std::vector<Row>& rows() const { return m_rows; }

protected:
    void paintRow(QPainter& painter, int index, const QRect& rect) override;

private:
    std::vector<Row> m_rows;
    PaintedPictureLoads m_avatars{this, QStringLiteral("[FriendPickList]"),
                                  [this](const QString&) { viewport()->update(); }};
};
