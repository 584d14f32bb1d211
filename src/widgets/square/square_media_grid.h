#pragma once

#include "models/avatar_media_model.h"

#include <QList>
#include <QWidget>

class QToolButton;
class SquareMediaImage;

// The composer's pictures: square cells, three to a row, each with a small round remove button in its
// top-right corner. Takes its height from its width; it does not scroll by itself.
class SquareMediaGrid : public QWidget {
    Q_OBJECT
public:
    static constexpr int columns = 3;
    static constexpr int gap = 8;

    explicit SquareMediaGrid(QWidget* parent = nullptr);

    void setMedia(const QList<AvatarMediaModel>& media);
    int count() const { return int(m_cells.size()); }
    QList<QToolButton*> removeButtons() const;
    QList<SquareMediaImage*> images() const;

    bool hasHeightForWidth() const override { return true; }
    int heightForWidth(int width) const override;
    QSize sizeHint() const override;
    QSize minimumSizeHint() const override;

Q_SIGNALS:
    void removeRequested(int index);

protected:
    void resizeEvent(QResizeEvent* event) override;

private:
    void placeCells();

    QList<QWidget*> m_cells;
};
