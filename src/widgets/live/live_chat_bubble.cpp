/*
 * Lays out and paints one line of chat as a rounded bubble. The constructor settles what depends
 * on the message: colours, badge, and a single text with format ranges for name, message and red
 * packet suffix. layout then breaks that text for a width and stores the size that paint uses, so
 * it has to run before paint. Showing or hiding the badge icon changes the first line's indent and
 * voids the stored layout, after which layout must be called again.
 */
#include "widgets/live/live_chat_bubble.h"

#include "live/live_wealth_registry.h"
#include "theme/emoji_font.h"
#include "utils/emoji_text.h"
#include "utils/shown_text.h"
#include "widgets/live/live_style.h"

#include <QPainter>
#include <QPainterPath>
#include <QTextOption>

#include <cmath>

namespace {

const QColor kBubbleFill(0, 0, 0, 80);
const QColor kBubbleNameBlue(0x9F, 0xD8, 0xFF);
const QColor kBubbleGiftName(0xFF, 0xB3, 0xCF);
const QColor kBubbleGiftText(0xFF, 0x8D, 0xB8);
const QColor kBubbleSystem(0xFF, 0xD6, 0x6B);
const QColor kBubbleWhite(Qt::white);
const QColor kBubbleEnterText(255, 255, 255, 178);
const QString kBubbleRedPacketSuffix = QStringLiteral("  查看 >");
const QString kBubbleChatColon = QStringLiteral("：");
constexpr qreal kBubblePadX = 8;
constexpr qreal kBubblePadY = 4;
constexpr qreal kBubbleRadius = 10;
constexpr qreal kBubbleBadgeGap = 4;

} // namespace

QColor ChatBubble::nameColourOf(LiveChatKind kind) {
    switch (kind) {
    case LiveChatKind::gift:
        return kBubbleGiftName;
    case LiveChatKind::system:
        return kBubbleSystem;
    case LiveChatKind::chat:
    case LiveChatKind::enter:
        break;
    }
    return kBubbleNameBlue;
}

QColor ChatBubble::textColourOf(const LiveChatMessage& line, const LiveWealthRegistry& levels) {
    switch (line.kind) {
    case LiveChatKind::chat: {
        // Only chat lines take a colour from the wealth level; an unknown level or an unreadable
        // colour gives white.
        const std::optional<LiveWealthLevel> level = levels.of(line.wealthLevel);
        return level ? parseHexColor(level->danmakuColor).value_or(kBubbleWhite) : kBubbleWhite;
    }
    case LiveChatKind::enter:
        return kBubbleEnterText;
    case LiveChatKind::gift:
        return kBubbleGiftText;
    case LiveChatKind::system:
        return kBubbleSystem;
    }
    return kBubbleWhite;
}

ChatBubble::ChatBubble(const LiveChatMessage& line, const QFont& base, const LiveWealthRegistry& levels)
    : m_line(line)
    , m_font(base) {
    // Size and weight are fixed whatever the base font has. This comes before the badge is
    // measured, as its width depends on this font.
    m_font.setPixelSize(textPx);
    m_font.setWeight(QFont::Normal);
    const QString name = ShownText::oneLine(line.senderName, ShownText::nameChars);
    // A system line never shows its sender, and so offers no tap on a user either.
    m_showsName = line.kind != LiveChatKind::system && !name.isEmpty();
    m_nameColour = nameColourOf(line.kind);
    m_textColour = textColourOf(line, levels);
    if (showsBadge()) {
        // Measured without the icon; room for one is made only through setBadgeIconShown.
        m_badge = LiveWealthBadgeLook::of(levels, line.wealthLevel, badgeSize, false);
        m_badgeWidth = m_badge.width(m_font, false);
    }

    QString text;
    QList<QTextLayout::FormatRange> formats;
    // Adds one part and its format. The range starts at the text's length before the part is
    // appended: for a chat line, "Ann" with its colon covers 0 to 3, and a message "hi" starts at
    // 4. An empty part adds no range.
    const auto add = [&](const QString& part, const QColor& colour, bool strong) {
        if (part.isEmpty()) {
            return;
        }
        QTextLayout::FormatRange range;
        range.start = int(text.size());
        range.length = int(part.size());
        range.format.setForeground(colour);
        if (strong) {
            range.format.setFontWeight(QFont::DemiBold);
        }
        formats.append(range);
        text += part;
    };
    if (m_showsName) {
        add(name + (line.kind == LiveChatKind::chat ? kBubbleChatColon : QStringLiteral(" ")), m_nameColour,
            true);
    }
    add(ShownText::oneLine(line.text, ShownText::messageChars), m_textColour, false);
    // An id below 1 means there is no red packet; tap uses the same test.
    if (line.redPacketId >= 1) {
        add(kBubbleRedPacketSuffix, LiveStyle::accent, true);
    }
    // Emoji in the colour emoji font, over the part's own colour and weight.
    for (const EmojiRange& emoji : emojiRanges(text)) {
        // These ranges index the finished text, so they are found only after the last part is
        // added.
        QTextLayout::FormatRange range;
        range.start = int(emoji.start);
        range.length = int(emoji.length);
        range.format.setFontFamilies(colourEmojiFamilies());
        formats.append(range);
    }
    m_layout.setText(text);
    m_layout.setFont(m_font);
    m_layout.setFormats(formats);
    QTextOption option;
    // A long word without spaces is broken anywhere instead of running out of the bubble.
    option.setWrapMode(QTextOption::WrapAtWordBoundaryOrAnywhere);
    m_layout.setTextOption(option);
    m_layout.setCacheEnabled(true);
}

// A red packet wins over the sender, so a line with both opens the packet.
ChatBubble::Tap ChatBubble::tap() const {
    if (m_line.redPacketId >= 1) {
        return Tap::redPacket;
    }
    return m_showsName ? Tap::user : Tap::none;
}

void ChatBubble::setBadgeIconShown(bool shown) {
    // Without a badge, an icon address or an actual change, the present layout stays valid.
    if (!showsBadge() || !m_badge.iconUrl || shown == m_badgeIconShown) {
        return;
    }
    m_badgeIconShown = shown;
    m_badgeWidth = m_badge.width(m_font, shown);
    // No real width equals -1, so the next call to layout breaks the lines afresh.
    m_laidOutFor = -1;
}

QSizeF ChatBubble::layout(qreal maxWidth) {
    // Asking again with the same width costs nothing; only a new width or a voided layout does the
    // work.
    if (maxWidth == m_laidOutFor) {
        return m_size;
    }
    m_laidOutFor = maxWidth;
    ++m_layoutsMade;
    const qreal content = std::max<qreal>(1, maxWidth - 2 * kBubblePadX);
    // Only the first line makes room for the badge. At a maximum width of 200 the content is 184;
    // with a badge 30 wide, the first line starts at 34 and has 150, and later lines start at 0
    // with all 184.
    const qreal indent = showsBadge() ? m_badgeWidth + kBubbleBadgeGap : 0;
    qreal y = 0;
    // Starting from the indent keeps the box wide enough for the badge when the text is shorter.
    qreal right = indent;
    bool first = true;
    m_layout.beginLayout();
    for (QTextLine line = m_layout.createLine(); line.isValid(); line = m_layout.createLine()) {
        // Leaves the first line a width of at least 1 when the badge fills the content.
        const qreal x = first ? std::min(indent, content - 1) : 0;
        line.setLineWidth(content - x);
        line.setPosition(QPointF(x, y));
        y += line.height();
        right = std::max(right, x + line.naturalTextWidth());
        first = false;
    }
    m_layout.endLayout();
    const qreal height = std::max(y, showsBadge() ? badgeSize : 0);
    // Shrinks to the widest line: text ending at 60.3 gives 76.3, rounded up to 77, but never more
    // than maxWidth.
    m_size =
        QSizeF(std::min(maxWidth, std::ceil(right + 2 * kBubblePadX)), std::ceil(height + 2 * kBubblePadY));
    return m_size;
}

void ChatBubble::paint(QPainter& p, QPointF topLeft, const QImage& badgeIcon) const {
    QPainterPath box;
    box.addRoundedRect(QRectF(topLeft, m_size), kBubbleRadius, kBubbleRadius);
    p.fillPath(box, kBubbleFill);
    const QPointF content = topLeft + QPointF(kBubblePadX, kBubblePadY);
    if (showsBadge()) {
        // Set in the middle of the first line.
        const qreal lineHeight = m_layout.lineCount() > 0 ? m_layout.lineAt(0).height() : badgeSize;
        // Only a picture the layout made room for is drawn.
        m_badge.paint(p, content + QPointF(0, (lineHeight - badgeSize) / 2), m_badgeWidth, m_font,
                      m_badgeIconShown ? badgeIcon : QImage());
    }
    p.setPen(kBubbleWhite);
    m_layout.draw(&p, content);
}
