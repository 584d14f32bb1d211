#pragma once

#include "live/live_models.h"

#include <QImage>
#include <QList>
#include <QPointF>
#include <QWidget>

#include <memory>
#include <vector>

class ChatBubble;
class LiveWealthRegistry;
class PaintedPictureLoads;

// One painted list of a room's chat lines, newest at the bottom, top edge faded. It keeps to the newest
// line until the user scrolls up (wheel or drag); then new lines leave the lines in view where they are.
// Each line is laid out once per width; a paint draws only the lines in view.
class LiveChatList : public QWidget {
    Q_OBJECT
public:
    static constexpr qreal fadeShare = 0.18;
    static constexpr int lineGap = 4;

    // `levels` outlives the list.
    explicit LiveChatList(LiveWealthRegistry& levels, QWidget* parent = nullptr);
    ~LiveChatList() override;

    // Oldest first, as LiveRoomController::chat().
    void setLines(const QList<LiveChatMessage>& lines);

    int lineCount() const { return int(m_entries.size()); }
    const ChatBubble* bubble(int index) const;
    // The bubble of line `index` in this widget's coordinates (off the widget when scrolled out of view).
    QRectF bubbleRect(int index) const;
    // How far the list is scrolled up from its newest line; 0 while it keeps to the newest.
    qreal scrollOffset() const { return m_scroll; }
    qreal maxScrollOffset() const;
    // Text layouts made since construction, and lines drawn by the last paint.
    int layoutsMade() const { return m_layoutsMade; }
    int linesPainted() const { return m_linesPainted; }

Q_SIGNALS:
    void userTapped(const LiveChatMessage& line);
    void redPacketTapped(qint64 redPacketId);

protected:
    void paintEvent(QPaintEvent* event) override;
    void resizeEvent(QResizeEvent* event) override;
    void changeEvent(QEvent* event) override;
    void wheelEvent(QWheelEvent* event) override;
    void mousePressEvent(QMouseEvent* event) override;
    void mouseMoveEvent(QMouseEvent* event) override;
    void mouseReleaseEvent(QMouseEvent* event) override;

private:
    struct Entry {
        QString key;
        std::shared_ptr<ChatBubble> bubble;
        // From the bottom of the list to the bottom of this bubble.
        qreal bottomOffset = 0;
    };

    void relayout();
    void rebuildBubbles();
    std::shared_ptr<ChatBubble> newBubble(const LiveChatMessage& line);
    // A badge icon's picture arrived: the lines whose badge shows it make room for it.
    void badgeIconLoaded(const QString& url);
    void scrollTo(qreal offset);
    int indexAt(QPointF pos) const;

    LiveWealthRegistry& m_levels;
    std::vector<Entry> m_entries;
    qreal m_contentHeight = 0;
    qreal m_scroll = 0;
    int m_layoutsMade = 0;
    int m_linesPainted = 0;
    QImage m_buffer;
    std::unique_ptr<PaintedPictureLoads> m_pictures;
    QList<LiveChatMessage> m_lines;

    bool m_pressed = false;
    bool m_dragging = false;
    QPointF m_pressPos;
    qreal m_pressScroll = 0;
    int m_pressIndex = -1;
};
