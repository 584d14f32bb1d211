/*
 * Shows a list of pictures as square cells, each holding an image and a remove button. There is no
 * layout object: `setMedia` rebuilds the cells, and `placeCells` positions them from the current
 * width, there and on every resize. The size hints use the same cell arithmetic, so the height a
 * parent grants matches what is placed. The grid never removes a picture itself; it emits the
 * index, and the owner answers by calling `setMedia` with the new list.
 */
#include "widgets/square/square_media_grid.h"

#include "l10n/square_texts.h"
#include "widgets/square/square_icons.h"
#include "widgets/square/square_media_image.h"

#include <QToolButton>

namespace {

// A dark disc on the picture, with a white cross.
const QString kRemoveBackground = QStringLiteral("rgba(0, 0, 0, 150)");

constexpr int kRemoveSize = 24;

// At width 300 the two gaps take 16, and 284 / 3 gives cells of 94; the 2 pixels left over stay
// empty at the right. Widths smaller than the gaps give 0 instead of a negative size.
int cellSize(int width) {
    return qMax(0,
                (width - SquareMediaGrid::gap * (SquareMediaGrid::columns - 1)) / SquareMediaGrid::columns);
}

} // namespace

SquareMediaGrid::SquareMediaGrid(QWidget* parent)
    : QWidget(parent) {
    QSizePolicy policy(QSizePolicy::Preferred, QSizePolicy::Preferred);
    policy.setHeightForWidth(true);
    setSizePolicy(policy);
}

void SquareMediaGrid::setMedia(const QList<AvatarMediaModel>& media) {
    // A cell's own remove button may be the caller: old cells go once the click is over.
    for (QWidget* cell : std::as_const(m_cells)) {
        // Deletion waits for the event loop, so the old cells are hidden now or they would still
        // show among the new ones.
        cell->hide();
        cell->deleteLater();
    }
    m_cells.clear();
    for (int i = 0; i < media.size(); ++i) {
        auto* cell = new QWidget(this);
        cell->setObjectName(QStringLiteral("mediaCell"));
        auto* image = new SquareMediaImage(media[i], SquareMediaImage::Fit::cover, cell);
        image->setCornerRadius(8);
        auto* remove = new QToolButton(cell);
        remove->setObjectName(QStringLiteral("removeMedia"));
        remove->setToolTip(SquareTexts::removeImage());
        remove->setCursor(Qt::PointingHandCursor);
        remove->setFocusPolicy(Qt::NoFocus);
        remove->setFixedSize(kRemoveSize, kRemoveSize);
        remove->setIcon(QIcon(SquareIcons::close(14, Qt::white, devicePixelRatioF())));
        remove->setIconSize(QSize(14, 14));
        remove->setStyleSheet(QStringLiteral("QToolButton { background: %1; border: none;"
                                             " border-radius: %2px; }")
                                  .arg(kRemoveBackground)
                                  .arg(kRemoveSize / 2));
        // The index is the picture's position in this very list. It is captured by value and goes
        // stale when the list changes, which is why each change rebuilds all cells.
        connect(remove, &QToolButton::clicked, this, [this, i] { Q_EMIT removeRequested(i); });
        // A child added to a parent that is already visible stays hidden until it is shown.
        cell->show();
        m_cells.append(cell);
    }
    // The row count may differ now, so the parent layout is told to ask for the height again. The
    // cells are also placed directly, since no resize event comes when the grid's size stays the
    // same.
    updateGeometry();
    placeCells();
}

QList<QToolButton*> SquareMediaGrid::removeButtons() const {
    QList<QToolButton*> out;
    for (QWidget* cell : m_cells) {
        out.append(cell->findChild<QToolButton*>());
    }
    return out;
}

QList<SquareMediaImage*> SquareMediaGrid::images() const {
    QList<SquareMediaImage*> out;
    for (QWidget* cell : m_cells) {
        out.append(cell->findChild<SquareMediaImage*>());
    }
    return out;
}

int SquareMediaGrid::heightForWidth(int width) const {
    // Rounds up to whole rows: 4 pictures give (4 + 2) / 3 = 2 rows, at width 300 a height of 2 *
    // 94 + 8 = 196. An empty grid takes no height, where the formula alone would give minus one
    // gap.
    const int rows = (int(m_cells.size()) + columns - 1) / columns;
    return rows == 0 ? 0 : rows * cellSize(width) + (rows - 1) * gap;
}

QSize SquareMediaGrid::sizeHint() const {
    const int w = qMax(width(), 300);
    return {w, heightForWidth(w)};
}

QSize SquareMediaGrid::minimumSizeHint() const {
    return {0, heightForWidth(qMax(width(), 300))};
}

void SquareMediaGrid::resizeEvent(QResizeEvent* event) {
    QWidget::resizeEvent(event);
    placeCells();
}

void SquareMediaGrid::placeCells() {
    const int size = cellSize(width());
    for (int i = 0; i < m_cells.size(); ++i) {
        QWidget* cell = m_cells[i];
        // Cells fill row by row. With cells of 94, index 4 is column 1 of row 1 and lands at (102,
        // 102).
        cell->setGeometry((i % columns) * (size + gap), (i / columns) * (size + gap), size, size);
        if (auto* image = cell->findChild<SquareMediaImage*>()) {
            image->setGeometry(0, 0, size, size);
        }
        if (auto* remove = cell->findChild<QToolButton*>()) {
            // Keeps the button 4 pixels from the top and right edges, at x 66 in a cell of 94, and
            // above the image, which covers the whole cell.
            remove->move(size - kRemoveSize - 4, 4);
            remove->raise();
        }
    }
}
