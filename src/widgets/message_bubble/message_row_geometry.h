#pragma once

#include "widgets/message_bubble/chat_message_item.h"
#include "widgets/message_bubble/media/message_bubble_cache_snapshot.h"

#include <QHash>
#include <QList>
#include <QSet>

#include <functional>
#include <memory>
#include <vector>

class MessageRowLayout;

// The rows of the message list and where they sit: each row's item, its layout (made once per state and
// width), its height and its distance from the newest end, and the index of each message id. Placing the rows
// is one pass over integers; a layout is made only for a row that has none at the width.
class MessageRowGeometry {
public:
    static constexpr int edgePadding = 8;

    struct Row {
        ChatMessageItem item;
        mutable std::shared_ptr<MessageRowLayout> layout;
        QString senderName;
        MessageBubbleCacheSnapshot snapshot;
        int bottom = 0; // distance of the row's bottom edge from the content's bottom
        QList<QMetaObject::Connection> connections;
    };
    // Makes a row's layout for a width; the view knows what a layout needs beyond the row.
    using LayoutMaker = std::function<std::shared_ptr<MessageRowLayout>(const Row& row, int width)>;

    explicit MessageRowGeometry(LayoutMaker maker);
    ~MessageRowGeometry();

    int count() const { return int(m_rows.size()); }
    Row& row(int index) { return m_rows[size_t(index)]; }
    const Row& row(int index) const { return m_rows[size_t(index)]; }
    std::vector<Row>& rows() { return m_rows; }
    const std::vector<Row>& rows() const { return m_rows; }
    int indexOf(const QString& messageId) const { return m_indexById.value(messageId, -1); }

    // Row changes. They keep the id index; the offsets wait for place(), except in appendPlaced().
    void assign(std::vector<Row> rows);
    void insert(int index, std::vector<Row> rows);
    void remove(const QSet<QString>& messageIds);
    // The row at `index` is now known by the id its item carries.
    void reindex(int index, const QString& oldId);
    // Adds a row at the oldest end, laid out and placed at once: the rows already placed do not move.
    void appendPlaced(Row row);

    // Makes the row's layout when it has none for `width`.
    void ensureLayout(const Row& row, int width) const;
    // How many layouts were made since the geometry was created.
    int layoutsMade() const { return m_layoutsMade; }

    // Lays out the rows without a layout at `width` and places every row from the newest end.
    void place(int width);
    // Whether the rows are placed for `width` (every row laid out at it).
    bool isPlacedFor(int width) const;
    int placedWidth() const { return m_width; }
    // Space at the oldest end beyond the rows (the loader row); changing it moves no placed row.
    void setOldestExtra(int px);
    // The rows, the padding at both ends and the extra space.
    int contentHeight() const { return m_contentHeight; }
    // The row's top in content coordinates (0 at the oldest end); the row must be placed.
    int rowTop(const Row& row) const;
    // The row that reaches `fromBottom` pixels above the content's bottom; -1 when none does.
    int rowIndexFromBottom(int fromBottom) const;

private:
    void reindexFrom(int index);
    void updateContentHeight();

    LayoutMaker m_maker;
    std::vector<Row> m_rows;
    QHash<QString, int> m_indexById;
    int m_width = 0;
    int m_oldestExtra = 0;
    int m_contentHeight = 0;
    mutable int m_layoutsMade = 0;
};
