#pragma once

#include "models/square_model.h"

#include <QList>
#include <QWidget>

#include <optional>

class QPushButton;

// The topic tags as choice chips in rows that wrap; at most one selected. Choosing a chip reports its tag;
// choosing the selected chip again reports nothing, so a selection is never cleared by a tap.
class SquareChoiceChips : public QWidget {
    Q_OBJECT
public:
    explicit SquareChoiceChips(QWidget* parent = nullptr);

    void setTags(const QList<SquareTag>& tags, std::optional<qint64> selectedTagId);
    void setSelected(std::optional<qint64> tagId);
    QList<QPushButton*> chips() const { return m_chips; }
    // The selected chip's tag id; none when no chip is selected.
    std::optional<qint64> selectedChip() const;

    bool hasHeightForWidth() const override { return true; }
    int heightForWidth(int width) const override;
    QSize sizeHint() const override;
    QSize minimumSizeHint() const override;

Q_SIGNALS:
    void chosen(qint64 tagId);

protected:
    void resizeEvent(QResizeEvent* event) override;

private:
    // Places the chips for `width` (when `apply`) and gives the height they take.
    int layoutChips(int width, bool apply) const;

    QList<SquareTag> m_tags;
    QList<QPushButton*> m_chips;
};
