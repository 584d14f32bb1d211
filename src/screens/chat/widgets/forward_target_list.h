#pragma once

#include "widgets/painted_picture_loads.h"
#include "widgets/painted_row_list.h"

#include <QString>

#include <optional>
#include <vector>

// The rows of one tab of the forward page: avatar, one-line title and a choice mark in a rounded box.
// An optional footer row below the last one shows a spinner or stays blank (the friend list's next page).
class ForwardTargetList : public PaintedRowList {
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

    explicit ForwardTargetList(QWidget* parent = nullptr);

    void setRows(std::vector<Row> rows, Footer footer);
    const std::vector<Row>& rows() const { return m_rows; }

protected:
    void paintRow(QPainter& painter, int index, const QRect& rect) override;

private:
    std::vector<Row> m_rows;
    PaintedPictureLoads m_avatars{this, QStringLiteral("[ForwardTargetList]"),
                                  [this](const QString&) { viewport()->update(); }};
};
