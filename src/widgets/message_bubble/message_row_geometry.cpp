/*
 * Keeps the rows newest first, with an index by message id, and stacks their cached layouts upward
 * from the newest end. Assigning, inserting and removing update only the rows and the index;
 * place() must follow to set the bottoms and the content height. Hit-testing and row tops rely on
 * those values and on each row having a layout.
 */
#include "widgets/message_bubble/message_row_geometry.h"

#include "widgets/message_bubble/message_row_layout.h"

MessageRowGeometry::MessageRowGeometry(LayoutMaker maker)
    : m_maker(std::move(maker)) {}

MessageRowGeometry::~MessageRowGeometry() = default;

void MessageRowGeometry::assign(std::vector<Row> rows) {
    m_rows = std::move(rows);
    m_indexById.clear();
    reindexFrom(0);
}

void MessageRowGeometry::insert(int index, std::vector<Row> rows) {
    m_rows.insert(m_rows.begin() + index, std::make_move_iterator(rows.begin()),
                  std::make_move_iterator(rows.end()));
    reindexFrom(index);
}

// Indexes are looked up before anything is erased, and only rows from the lowest removed one on
// are renumbered: removing 1 and 3 of five rows turns 2 and 4 into 1 and 2.
void MessageRowGeometry::remove(const QSet<QString>& messageIds) {
    int first = count();
    for (const QString& id : messageIds) {
        const int index = indexOf(id);
        if (index >= 0) {
            first = qMin(first, index);
            m_indexById.remove(id);
        }
    }
    std::erase_if(m_rows, [&](const Row& row) { return messageIds.contains(row.item.message.id); });
    reindexFrom(first);
}

// The old id goes first, so a row that kept its id is put back by the insert.
void MessageRowGeometry::reindex(int index, const QString& oldId) {
    m_indexById.remove(oldId);
    m_indexById.insert(m_rows[size_t(index)].item.message.id, index);
}

// Uses the width of the last place() and stacks on the oldest row, which must already have its
// layout: bottom 72 and height 60 put the new row at 132.
void MessageRowGeometry::appendPlaced(Row row) {
    ensureLayout(row, m_width);
    row.bottom = m_rows.empty() ? edgePadding : m_rows.back().bottom + m_rows.back().layout->height();
    m_indexById.insert(row.item.message.id, count());
    m_rows.push_back(std::move(row));
    updateContentHeight();
}

void MessageRowGeometry::reindexFrom(int index) {
    for (int i = index; i < count(); ++i) {
        m_indexById.insert(m_rows[size_t(i)].item.message.id, i);
    }
}

// A layout of the right width is reused even if the item changed, so a changed row must drop its
// layout first.
void MessageRowGeometry::ensureLayout(const Row& row, int width) const {
    if (row.layout && row.layout->width() == width) {
        return;
    }
    row.layout = m_maker(row, width);
    ++m_layoutsMade;
}

void MessageRowGeometry::place(int width) {
    int bottom = edgePadding;
    for (Row& row : m_rows) {
        ensureLayout(row, width);
        row.bottom = bottom;
        bottom += row.layout->height();
    }
    m_width = width;
    updateContentHeight();
}

bool MessageRowGeometry::isPlacedFor(int width) const {
    return m_width == width && (m_rows.empty() || m_rows.back().layout);
}

void MessageRowGeometry::setOldestExtra(int px) {
    m_oldestExtra = px;
    updateContentHeight();
}

void MessageRowGeometry::updateContentHeight() {
    // Rows are placed from the newest end, so what changes at the oldest end (new rows, the loader row) moves
    // none of the rows already placed.
    const int bottom = m_rows.empty() || !m_rows.back().layout
                           ? edgePadding
                           : m_rows.back().bottom + m_rows.back().layout->height();
    m_contentHeight = bottom + edgePadding + m_oldestExtra;
}

// Turns a distance from the newest end into one from the top: content 1000, bottom 100 and height
// 60 give 840.
int MessageRowGeometry::rowTop(const Row& row) const {
    return m_contentHeight - row.bottom - row.layout->height();
}

// A row covers the distances above its bottom up to and including bottom plus height. With bottoms
// 10 and 50 and heights 40 and 30, 50 finds row 0 and 51 finds row 1; 10 or 81 gives -1.
int MessageRowGeometry::rowIndexFromBottom(int fromBottom) const {
    // Rows are stored newest first, so their bottoms grow with the index: search by distance from the end.
    int lo = 0;
    int hi = count() - 1;
    while (lo <= hi) {
        const int mid = (lo + hi) / 2;
        const Row& row = m_rows[size_t(mid)];
        if (fromBottom <= row.bottom) {
            hi = mid - 1;
        } else if (fromBottom > row.bottom + row.layout->height()) {
            lo = mid + 1;
        } else {
            return mid;
        }
    }
    return -1;
}
