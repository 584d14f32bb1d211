#pragma once

#include "models/square_model.h"

#include <QList>
#include <QScrollArea>

#include <functional>

class QHBoxLayout;

// The topic chips over a feed: "All" first, then the service's tags in order; one is selected.
class SquareTagRow : public QScrollArea {
    Q_OBJECT
public:
    static constexpr int rowHeight = 44;

    explicit SquareTagRow(QWidget* parent = nullptr);

    void setTags(const QList<SquareTag>& tags, qint64 selectedTagId);
    void setSelected(qint64 tagId);
    // Chips in order, "All" first, by tag id (0 for "All").
    QList<QPair<qint64, QString>> chips() const;
    void tapChip(qint64 tagId);

Q_SIGNALS:
    void tagTapped(qint64 tagId);

private:
    QWidget* m_strip = nullptr;
    QHBoxLayout* m_row = nullptr;
};
