#pragma once

#include "live/live_models.h"
#include "widgets/live/live_wealth_badge.h"

#include <QColor>
#include <QFont>
#include <QSizeF>
#include <QTextLayout>

class QPainter;

// One chat line as LiveChatList paints it: the level badge, the name and the text in the colours of the
// line's kind, wrapped in a translucent rounded box. The text is laid out once per width and kept.
class ChatBubble {
public:
    static constexpr qreal badgeSize = 15;
    static constexpr int textPx = 13;

    enum class Tap { none, user, redPacket };

    ChatBubble(const LiveChatMessage& line, const QFont& base, const LiveWealthRegistry& levels);

    const LiveChatMessage& line() const { return m_line; }
    bool showsName() const { return m_showsName; }
    bool showsBadge() const { return m_showsName && m_line.wealthLevel > 0; }
    QColor nameColour() const { return m_nameColour; }
    QColor textColour() const { return m_textColour; }
    const LiveWealthBadgeLook& badge() const { return m_badge; }
    // What the bubble reads, as one text: name, separator, text and the red packet's "查看" suffix.
    QString text() const { return m_layout.text(); }
    // What a tap on the bubble does: a red packet opens only the packet; a line with a name opens its user.
    Tap tap() const;

    // Whether the badge's icon picture is there to draw; without it the badge keeps no room for one.
    void setBadgeIconShown(bool shown);

    // Lays the text out for bubbles at most `maxWidth` wide (again only when the width changed) and gives
    // the bubble's size.
    QSizeF layout(qreal maxWidth);
    QSizeF size() const { return m_size; }
    // Layouts made so far: one per width asked.
    int layoutsMade() const { return m_layoutsMade; }

    void paint(QPainter& p, QPointF topLeft, const QImage& badgeIcon) const;

    static QColor nameColourOf(LiveChatKind kind);
    // The text colour of a line; a chat line takes its sender's level chat colour, white without one.
    static QColor textColourOf(const LiveChatMessage& line, const LiveWealthRegistry& levels);

private:
    LiveChatMessage m_line;
    QFont m_font;
    bool m_showsName = false;
    QColor m_nameColour;
    QColor m_textColour;
    LiveWealthBadgeLook m_badge;
    qreal m_badgeWidth = 0;
    bool m_badgeIconShown = false;
    QTextLayout m_layout;
    qreal m_laidOutFor = -1;
    QSizeF m_size;
    int m_layoutsMade = 0;
};
