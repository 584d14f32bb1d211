/*
 * Lays out, hit-tests and paints one row of the message list. The constructor measures the row for
 * a fixed width: it walks a running y down the row and stores a rectangle in row coordinates for
 * each part it places. hitTest() and paint() work from those stored rectangles, so a click lands
 * on what was drawn, and a null rectangle stands for a part the row does not have. A row is either
 * a recall notice or a bubble whose body is a picture, media, a card or text, with an optional
 * upload panel below. Text goes through a MessageTextBlock, plain or Markdown, which is measured
 * when built and drawn later.
 */
#include "widgets/message_bubble/message_row_layout.h"

#include "l10n/app_localizations.h"
#include "l10n/conversation_view_texts.h"
#include "theme/theme_tokens.h"
#include "utils/shown_text.h"
#include "widgets/message_bubble/markdown/markdown_renderer.h"
#include "widgets/message_bubble/media/message_bubble_media_content.h"
#include "widgets/message_bubble/media/message_bubble_media_helpers.h"
#include "widgets/message_bubble/media/message_media_rows.h"
#include "widgets/square/square_icons.h"
#include "widgets/svg_icon.h"

#include <QFontMetrics>
#include <QGuiApplication>
#include <QHash>
#include <QPainter>
#include <QPainterPath>
#include <QTextLayout>

namespace {

constexpr int kRetryVeilAlpha = 89; // dims a failed picture under its white retry mark

constexpr int hPad = 12;
constexpr int vPad = 4;
constexpr int markSize = 22;
constexpr int markGap = 10;
constexpr int avatarSize = 32;
constexpr int avatarGap = 8;
// Upper limit for wide windows; below it a bubble gets three quarters of the free width. 600 px
// free gives 450, while 800 px free would give 600 and is cut to 560.
constexpr int maxBubbleWidth = 560;
constexpr int textPadH = 12;
constexpr int textPadV = 8;
constexpr int tickSize = 14;
// Shift of the second tick of a pair, so a pair takes 14 + 5 = 19 px where a single tick takes 14.
constexpr int tickOffset = 5;
constexpr int cancelSize = 20;
// How far the cancel control sticks out of the column, above and to the side. It has to stay below
// hPad: the row's side margin is what holds the part that sticks out.
constexpr int cancelOverhang = 8;
// Space between the start of a long body and its "Show all" line, which holds a divider.
constexpr int showAllGap = 9;

// Starts from the application font, so the family follows the application while size, weight and
// slant are set here.
QFont pixelFont(int px, QFont::Weight weight = QFont::Normal, bool italic = false) {
    QFont font = QGuiApplication::font();
    font.setPixelSize(px);
    font.setWeight(weight);
    font.setItalic(italic);
    return font;
}

// Made on the first call and then kept, so the application font has to be set before that; a later
// change does not reach it. The other font functions below work the same way. Measure and paint a
// text with the same function, or it will not fit its rectangle.
const QFont& bodyFont() {
    static const QFont font = pixelFont(14);
    return font;
}
const QFont& nameFont() {
    static const QFont font = pixelFont(12, QFont::Medium);
    return font;
}
const QFont& timeFont() {
    static const QFont font = pixelFont(11);
    return font;
}
const QFont& recallFont() {
    static const QFont font = pixelFont(13, QFont::Normal, true);
    return font;
}
const QFont& showAllFont() {
    static const QFont font = pixelFont(13, QFont::DemiBold);
    return font;
}
const QFont& statusFont() {
    static const QFont font = pixelFont(12);
    return font;
}

// Multiplies the alpha the colour already has and does not replace it: a colour at 0.5 asked for
// 0.5 comes out at 0.25.
QColor withAlpha(QColor color, qreal alpha) {
    color.setAlphaF(float(color.alphaF() * alpha));
    return color;
}

QColor mutedText(const ThemeTokens& theme) {
    return theme.scheme.onSurfaceVariant;
}

// Icons are drawn from SVG once per (path, size, colour) and kept.
const QPixmap& cachedIcon(const QString& path, int size, const QColor& color) {
    static QHash<QString, QPixmap> icons;
    // rgba() includes the alpha, so one icon at two opacities gets two entries. The returned
    // reference points into the hash, where a later insert may move the entries: use it before
    // asking for the next icon.
    const QString key = path + QLatin1Char('|') + QString::number(size) + QLatin1Char('|') +
                        QString::number(color.rgba(), 16);
    auto it = icons.find(key);
    if (it == icons.end()) {
        it = icons.insert(key, svgIconPixmap(path, size, color, qApp ? qApp->devicePixelRatio() : 1.0));
    }
    return *it;
}

// Runs clockwise from just after the top left corner and rounds each corner with a curve whose
// control point is the corner itself. A radius of 0 gives a square corner. The radii are not
// limited to the box, so two on one side must not add up to more than its length.
QPainterPath roundedPath(const QRectF& r, const BubbleCorners& c) {
    QPainterPath path;
    path.moveTo(r.left() + c.topLeft, r.top());
    path.lineTo(r.right() - c.topRight, r.top());
    path.quadTo(r.right(), r.top(), r.right(), r.top() + c.topRight);
    path.lineTo(r.right(), r.bottom() - c.bottomRight);
    path.quadTo(r.right(), r.bottom(), r.right() - c.bottomRight, r.bottom());
    path.lineTo(r.left() + c.bottomLeft, r.bottom());
    path.quadTo(r.left(), r.bottom(), r.left(), r.bottom() - c.bottomLeft);
    path.lineTo(r.left(), r.top() + c.topLeft);
    path.quadTo(r.left(), r.top(), r.left() + c.topLeft, r.top());
    path.closeSubpath();
    return path;
}

// The points span x 2 to 12 and y 3.5 to 11, which fits a square of tickSize at `topLeft`. The
// painter is left with the tick's pen.
void drawTick(QPainter& painter, QPointF topLeft, const QColor& color) {
    QPainterPath tick;
    tick.moveTo(topLeft + QPointF(2, 7.5));
    tick.lineTo(topLeft + QPointF(5.5, 11));
    tick.lineTo(topLeft + QPointF(12, 3.5));
    // A faint shadow of the tick's own colour under it.
    painter.setPen(QPen(withAlpha(color, 0.25), 2.6, Qt::SolidLine, Qt::RoundCap, Qt::RoundJoin));
    painter.drawPath(tick.translated(0, 0.6));
    painter.setPen(QPen(color, 1.6, Qt::SolidLine, Qt::RoundCap, Qt::RoundJoin));
    painter.drawPath(tick);
}

class PlainTextBlock final : public MessageTextBlock {
public:
    // The layout gets a copy with line separators because QTextLayout takes its text as one
    // paragraph and breaks at those, not at a newline. m_text keeps the original, so plainText()
    // returns the newlines as they came.
    PlainTextBlock(const QString& text, qreal maxWidth)
        : m_text(text)
        , m_layout(QString(text).replace(QLatin1Char('\n'), QChar::LineSeparator), bodyFont()) {
        QTextOption option;
        // Falls back to breaking inside a word, so a long link without spaces still stays within
        // maxWidth.
        option.setWrapMode(QTextOption::WrapAtWordBoundaryOrAnywhere);
        m_layout.setTextOption(option);
        m_layout.setCacheEnabled(true);
        m_layout.beginLayout();
        qreal y = 0;
        qreal widest = 0;
        for (QTextLine line = m_layout.createLine(); line.isValid(); line = m_layout.createLine()) {
            // The width comes first: the line is filled by this call, and its height and natural
            // width mean nothing before it.
            line.setLineWidth(maxWidth);
            line.setPosition(QPointF(0, y));
            y += line.height();
            widest = qMax(widest, line.naturalTextWidth());
        }
        m_layout.endLayout();
        // The size is that of the text, not maxWidth, which lets a short message have a narrow
        // bubble. Rounding up keeps the last fraction of a pixel: 100.2 becomes 101.
        m_size = QSizeF(qCeil(widest), qCeil(y));
    }

    QSizeF size() const override { return m_size; }
    void draw(QPainter& painter, QPointF origin, const QColor& color) const override {
        painter.setPen(color);
        m_layout.draw(&painter, origin);
    }
    QString plainText() const override { return m_text; }

private:
    QString m_text;
    QTextLayout m_layout;
    QSizeF m_size;
};

// Up to `maxLines` lines of `text` wrapped at `width`, the last one cut with an ellipsis when more follow.
QStringList wrapLines(const QString& text, const QFont& font, int width, int maxLines) {
    QTextLayout layout(text, font);
    QTextOption option;
    option.setWrapMode(QTextOption::WrapAtWordBoundaryOrAnywhere);
    layout.setTextOption(option);
    layout.beginLayout();
    QStringList lines;
    int lastStart = 0;
    for (QTextLine line = layout.createLine(); line.isValid(); line = layout.createLine()) {
        line.setLineWidth(width);
        // One line short of the limit, the next line serves just to tell where the remaining text
        // starts. With maxLines 2, the first line is kept as wrapped and everything from the
        // second on is handed to the elision below.
        if (lines.size() == maxLines - 1) {
            lastStart = line.textStart();
            break;
        }
        lines.append(text.mid(line.textStart(), line.textLength()).trimmed());
        // When the text ends before the limit this reaches text.size(), and the step after the
        // loop then adds nothing.
        lastStart = line.textStart() + line.textLength();
    }
    layout.endLayout();
    if (lines.size() < maxLines && lastStart < text.size()) {
        // The rest is joined into one line before the cut, so line breaks in it turn into spaces.
        // elidedText() returns it unchanged when it fits.
        const QString rest = text.mid(lastStart).simplified();
        lines.append(QFontMetrics(font).elidedText(rest, Qt::ElideRight, width));
    }
    return lines;
}

} // namespace

// Lets a MarkdownRenderer stand where a plain block can. The block owns the renderer; the pointer
// from markdown() is good for as long as the block lives.
class MarkdownTextBlock final : public MessageTextBlock {
public:
    MarkdownTextBlock(const QString& text, qreal maxWidth, const MarkdownRenderer::Env& env)
        : m_renderer(std::make_unique<MarkdownRenderer>(text, maxWidth, env)) {}

    QSizeF size() const override { return m_renderer->size(); }
    void draw(QPainter& painter, QPointF origin, const QColor& color) const override {
        m_renderer->paint(painter, origin, color);
    }
    QString plainText() const override { return m_renderer->plainText(); }
    MarkdownRenderer* markdown() const override { return m_renderer.get(); }

private:
    std::unique_ptr<MarkdownRenderer> m_renderer;
};

// maxWidth is the room for the text alone, with the bubble's padding already taken off. From the
// row's environment only the theme and the name lookup are passed on to the renderer.
std::unique_ptr<MessageTextBlock> MessageTextBlock::build(const QString& text, bool markdown, qreal maxWidth,
                                                          const MessageRowEnv& env) {
    if (!markdown) {
        return std::make_unique<PlainTextBlock>(text, maxWidth);
    }
    MarkdownRenderer::Env renderEnv;
    renderEnv.theme = env.theme;
    renderEnv.knownName = env.knownName;
    return std::make_unique<MarkdownTextBlock>(text, maxWidth, renderEnv);
}

// Fixes the whole geometry for one item state and one width; a change of either needs a new
// layout. env.l10n is dereferenced at once and must not be null. Colours are read from the theme
// at paint time, so the theme has to stay valid as long as the row is painted.
MessageRowLayout::MessageRowLayout(const ChatMessageItem& item, int width, const MessageRowEnv& env)
    : m_theme(env.theme)
    , m_width(width)
    , m_isMe(item.message.isMe)
    , m_selectionMode(item.selectionMode)
    , m_selected(item.isSelected)
    , m_canSelect(item.canSelect) {
    const AppLocalizations& l10n = *env.l10n;
    int left = hPad;
    const int right = width - hPad;
    int y = vPad;
    if (m_selectionMode) {
        // The top is a placeholder until the row's height is known at the end. The mark moves
        // everything else right by 22 + 10 = 32 px.
        m_markRect = QRect(left, 0, markSize, markSize);
        left += markSize + markGap;
    }
    m_recall = item.showsRecallNotice();
    if (m_recall) {
        m_recallText = ChatMessageItem::recallNoticeText(item.message, l10n, item.isGroup);
        const QFontMetrics fm(recallFont());
        // The 48 px keep the box, which adds 24 px around the text, clear of the row's sides. In a
        // 400 px row without a mark, left is 12 and right 388, leaving 328 px for the text; a
        // longer notice is cut with an ellipsis.
        const int available = qMax(40, right - left - 48);
        int textWidth = fm.horizontalAdvance(m_recallText) + 2;
        if (textWidth > available) {
            m_recallText = fm.elidedText(m_recallText, Qt::ElideRight, available);
            textWidth = available;
        }
        const int boxWidth = textWidth + 24;
        const int boxHeight = fm.height() + 12;
        m_recallRect = QRect(left + (right - left - boxWidth) / 2, y + 4, boxWidth, boxHeight);
        // QRect::bottom() is the last row inside the rectangle, so + 1 gives the first free one;
        // the same + 1 recurs throughout the layout. The 4 matches the gap above the box.
        y = m_recallRect.bottom() + 1 + 4;
    } else {
        const MessageBubble bubble = item.bubble();
        // Received messages carry no status, and without one the layout reserves no room for
        // ticks.
        m_ack = m_isMe ? std::optional<MessageAckStatus>(bubble.effectiveAck()) : std::nullopt;
        m_panel = item.uploadPanel(l10n);
        if (m_panel) {
            y += cancelOverhang; // room for the cancel control above the column
        }
        m_name = ShownText::cut(env.senderName, ShownText::nameChars);
        m_avatar = env.avatar;
        m_time = MessageBubble::formatTime(item.message.timestamp, env.nowMs, l10n);
        // Has to run before the panel is laid out: the panel's column is taken from the bubble and
        // time rectangles set here, and y comes back below them.
        layoutBubble(item, l10n, env, left, right, y);
        if (m_panel) {
            // Seven tenths of the window, held between 220 and 340: a 300 px window gives 220, 400
            // gives 280 and 600 gives 340.
            const int blockWidth = qBound(220, env.windowWidth * 7 / 10, 340);
            int columnLeft = qMin(m_bubbleRect.left(), m_timeRect.left());
            int columnRight = qMax(m_bubbleRect.right(), m_timeRect.right());
            if (columnRight - columnLeft + 1 < blockWidth) {
                // A column narrower than the panel grows away from the side it is aligned to, and
                // no further than the row's padding. An own message ending at 388 with a 280 px
                // panel gets its left edge at 388 - 280 + 1 = 109.
                if (m_isMe) {
                    columnLeft = qMax(left, columnRight - blockWidth + 1);
                } else {
                    columnRight = qMin(right, columnLeft + blockWidth - 1);
                }
            }
            m_resendLabel = l10n.messageResend();
            if (m_panel->progress) {
                m_percentText = l10n.messageUploading(m_panel->percent);
            }
            layoutPanel(columnLeft, columnRight, y);
        }
    }
    // In selection mode a row is at least 22 + 8 = 30 px high, so the mark fits even beside a very
    // low body.
    m_height = qMax(y + vPad, m_selectionMode ? markSize + 2 * vPad : 0);
    if (m_selectionMode) {
        m_markRect.moveTop((m_height - markSize) / 2);
    }
}

MessageRowLayout::~MessageRowLayout() = default;

// `y` comes in as the top of the content and goes out as the first free pixel below the time line
// or the avatar, whichever reaches lower. `right` is the last usable pixel, hence the + 1 in the
// widths.
void MessageRowLayout::layoutBubble(const ChatMessageItem& item, const AppLocalizations& l10n,
                                    const MessageRowEnv& env, int left, int right, int& y) {
    const int top = y;
    int contentLeft = left;
    if (!m_isMe) {
        m_avatarRect = QRect(left, top, avatarSize, avatarSize);
        contentLeft = left + avatarSize + avatarGap;
    }
    // A received message in a 400 px row starts at 12 + 32 + 8 = 52, which leaves 337 px and a
    // bubble of at most 252. The lower limits of 60 keep the widths positive in a very narrow row.
    const int available = qMax(60, right - contentLeft + 1);
    const int maxWidth = qMin(maxBubbleWidth, qMax(60, available * 3 / 4));
    int cy = top;
    if (!m_isMe && !m_name.trimmed().isEmpty()) {
        const QFontMetrics fm(nameFont());
        m_name = fm.elidedText(m_name.trimmed(), Qt::ElideRight, maxWidth);
        m_nameRect = QRect(contentLeft, cy, fm.horizontalAdvance(m_name), fm.height());
        cy += fm.height() + 2;
    } else {
        // paint() draws the name whenever the string is not empty, so it is cleared here where no
        // rectangle is made for it.
        m_name.clear();
    }
    int bubbleWidth = 0;
    int bubbleHeight = 0;
    // The first source present wins: picture, media, card, then text. Exactly one of m_picture,
    // m_media, m_card and m_text is set, which paint() and hitTest() rely on.
    if (env.picture) {
        m_picture = env.picture;
        QSize box = MessagePictureContent::boxSize(m_picture->naturalSize, m_picture->aspectRatio);
        if (box.width() > maxWidth) {
            // Shrinks the height by the same ratio: a 320 by 240 box at 252 px becomes 252 by 189.
            // A very wide picture still keeps 48 px of height.
            box = QSize(maxWidth, qMax(48, box.height() * maxWidth / box.width()));
        }
        bubbleWidth = box.width();
        bubbleHeight = box.height();
    } else if (env.media) {
        m_media = env.media;
        const QSize box = m_media->size(maxWidth);
        bubbleWidth = box.width();
        bubbleHeight = box.height();
    } else if (env.content) {
        m_card = env.content;
        const QSize box = m_card->size(maxWidth);
        bubbleWidth = box.width();
        bubbleHeight = box.height();
    } else {
        const MessageBubble bubble = item.bubble();
        const QStringView body = bubble.bodyView(l10n);
        const bool longBody = MessageBubble::isLongBody(body);
        const qreal textWidth = maxWidth - 2 * textPadH;
        // A body too long to render is never parsed or laid out whole: its plain start stands for it.
        if (longBody) {
            m_text = std::make_unique<PlainTextBlock>(MessageBubble::bubbleTextOf(body), textWidth);
        } else {
            m_text = MessageTextBlock::build(bubble.bodyText(l10n), env.markdown, textWidth, env);
        }
        const QSizeF textSize = m_text->size();
        // Adds the padding and keeps room for one body line even when the text is empty. A text of
        // 100 by 34 makes a bubble of 124 by 50.
        bubbleWidth = qMax(40, int(textSize.width()) + 2 * textPadH);
        bubbleHeight = qMax(int(QFontMetrics(bodyFont()).height()), int(textSize.height())) + 2 * textPadV;
        // Rendered Markdown that had to leave something out (a long code block, lines past its budget)
        // offers the whole text the same way.
        if (longBody || (m_text->markdown() && m_text->markdown()->isCut())) {
            m_showAllText = ConversationViewTexts::showAll();
            const QFontMetrics fm(showAllFont());
            // Only the size is known yet; the line is moved into place once the bubble has its
            // final rectangle.
            m_showAllRect = QRect(0, 0, fm.horizontalAdvance(m_showAllText), fm.height());
            bubbleWidth = qMax(bubbleWidth, m_showAllRect.width() + 2 * textPadH);
            bubbleHeight += showAllGap + m_showAllRect.height();
        }
    }
    // Own bubbles are set from the right edge: with right at 388, a 124 px bubble starts at 265
    // and its last pixel is 388.
    const int bubbleLeft = m_isMe ? right - bubbleWidth + 1 : contentLeft;
    m_bubbleRect = QRect(bubbleLeft, cy, bubbleWidth, bubbleHeight);
    if (!m_showAllRect.isNull()) {
        // Placed up from the bubble's bottom padding, so it stays on the last line even when the
        // minimum text height made the bubble taller than its text.
        m_showAllRect.moveTopLeft(
            QPoint(bubbleLeft + textPadH, m_bubbleRect.bottom() + 1 - textPadV - m_showAllRect.height()));
    }
    cy = m_bubbleRect.bottom() + 1 + 3;

    const QFontMetrics tfm(timeFont());
    const int timeWidth = tfm.horizontalAdvance(m_time);
    // Zero means no ticks, and then the 4 px gap before them is left out too, so the time itself
    // ends the line.
    const int ticksWidth = m_ack ? (*m_ack == MessageAckStatus::sent ? tickSize : tickSize + tickOffset) : 0;
    const int lineWidth = timeWidth + (ticksWidth ? 4 + ticksWidth : 0);
    const int lineLeft = m_isMe ? right - lineWidth + 1 : contentLeft;
    const int lineHeight = qMax(tfm.height(), ticksWidth ? tickSize : 0);
    m_timeRect = QRect(lineLeft, cy, timeWidth, lineHeight);
    if (ticksWidth) {
        m_ticksRect = QRect(lineLeft + timeWidth + 4, cy + (lineHeight - tickSize) / 2, ticksWidth, tickSize);
    }
    cy += lineHeight;
    // A one-line message can be lower than its avatar; taking the larger bottom keeps the next
    // part off the picture.
    y = qMax(cy, m_avatarRect.isNull() ? cy : m_avatarRect.bottom() + 1);
}

// Stacks the status, the resend button and the progress bar with its percentage below `y`, and
// moves `y` past them. It reads the name and bubble rectangles, so layoutBubble() must have run.
void MessageRowLayout::layoutPanel(int columnLeft, int columnRight, int& y) {
    const ChatMessageItem::UploadPanel& panel = *m_panel;
    const int columnTop =
        qMin(m_nameRect.isNull() ? m_bubbleRect.top() : m_nameRect.top(), m_bubbleRect.top());
    // The column can be as wide as the widest bubble, but the panel stops at 340 and is centred:
    // in a 400 px column it starts 30 px in.
    const int blockWidth = qMin(columnRight - columnLeft + 1, 340);
    const int blockLeft = columnLeft + (columnRight - columnLeft + 1 - blockWidth) / 2;
    int cy = y + 6;
    const QFontMetrics sfm(statusFont());
    m_statusLines = wrapLines(panel.statusLine, statusFont(), blockWidth, 2);
    m_statusRect = QRect(blockLeft, cy, blockWidth, sfm.height() * int(m_statusLines.size()));
    cy = m_statusRect.bottom() + 1;
    if (panel.showResend) {
        // Adds up to the label plus 36 px: 8 before the icon, 16 for it, 4 between and 8 after.
        // paint() uses the same offsets, with the label at 28, so change them together.
        const int w = 16 + 4 + sfm.horizontalAdvance(m_resendLabel) + 16;
        m_resendRect = QRect(blockLeft + (blockWidth - w) / 2, cy + 4, w, 26);
        cy = m_resendRect.bottom() + 1;
    }
    if (panel.progress) {
        m_progressRect = QRect(blockLeft, cy + 6, blockWidth, 6);
        cy = m_progressRect.bottom() + 1;
        const QFontMetrics tfm(timeFont());
        m_percentRect = QRect(blockLeft, cy + 4, blockWidth, tfm.height());
        cy = m_percentRect.bottom() + 1;
    }
    y = cy + 2;
    m_columnRect = QRect(QPoint(columnLeft, columnTop), QPoint(columnRight, cy));
    // The control sits on the column's outer upper corner, right for own messages and left for
    // others. With columnRight at 388 it covers 377 to 396, still inside a 400 px row, as
    // hitTest() drops points outside the row.
    const int cancelLeft =
        m_isMe ? columnRight + cancelOverhang - cancelSize + 1 : columnLeft - cancelOverhang;
    m_cancelRect = QRect(cancelLeft, columnTop - cancelOverhang, cancelSize, cancelSize);
}

// Empty for recall notices, pictures, media and cards, which have no text block; markdown()
// returns null for them in the same way.
QString MessageRowLayout::bodyText() const {
    return m_text ? m_text->plainText() : QString();
}

MarkdownRenderer* MessageRowLayout::markdown() const {
    return m_text ? m_text->markdown() : nullptr;
}

// The point at which paint() draws the text. hitTest() subtracts it to turn a row position into
// one the Markdown renderer understands, so the two must agree.
QPoint MessageRowLayout::textOrigin() const {
    return QPoint(m_bubbleRect.left() + textPadH, m_bubbleRect.top() + textPadV);
}

QColor MessageRowLayout::statusColor() const {
    return m_panel && m_panel->isError ? m_theme->scheme.error : mutedText(*m_theme);
}

// Being selected is checked first, so a selected row shows the full accent colour even if it
// cannot be selected now.
QColor MessageRowLayout::markColor() const {
    if (m_selected) {
        return m_theme->scheme.primary;
    }
    return m_canSelect ? mutedText(*m_theme) : withAlpha(mutedText(*m_theme), 0.35);
}

// `p` is in row coordinates. The order of the tests decides where parts overlap: small controls
// come before the bubble they lie on, and the plain bubble comes last. In selection mode the whole
// row answers as one strip and its controls are out of reach.
MessageRowLayout::Hit MessageRowLayout::hitTest(QPoint p) const {
    if (p.y() < 0 || p.y() >= m_height || p.x() < 0 || p.x() >= m_width) {
        return Hit::none;
    }
    if (m_selectionMode) {
        return Hit::strip;
    }
    if (!m_cancelRect.isNull() && m_cancelRect.contains(p)) {
        return Hit::cancel;
    }
    if (!m_resendRect.isNull() && m_resendRect.contains(p)) {
        return Hit::resend;
    }
    if (!m_avatarRect.isNull() && m_avatarRect.contains(p)) {
        return Hit::avatar;
    }
    if (!m_recall && m_picture && m_bubbleRect.contains(p)) {
        return m_picture->content.showRetryVeil ? Hit::pictureRetry : Hit::picture;
    }
    if (!m_recall && m_media && m_bubbleRect.contains(p)) {
        return m_media->retryAt() ? Hit::mediaRetry : Hit::media;
    }
    if (!m_recall && m_card && m_bubbleRect.contains(p)) {
        return Hit::card;
    }
    // Takes clicks up to 6 px around the label, since the line is small. It comes before the
    // Markdown and bubble tests because the label lies inside the bubble.
    if (!m_recall && !m_showAllRect.isNull() && m_showAllRect.adjusted(-6, -6, 6, 6).contains(p)) {
        return Hit::showAll;
    }
    if (!m_recall && m_text && m_text->markdown() && m_bubbleRect.contains(p) &&
        m_text->markdown()->hitAt(QPointF(p - textOrigin())).kind != MarkdownRenderer::Hit::Kind::none) {
        return Hit::content;
    }
    if (!m_recall) {
        // The bounding box of name, bubble and time, so the small gaps between them count as the
        // bubble too.
        const QRect whole =
            m_bubbleRect.united(m_timeRect).united(m_nameRect.isNull() ? m_bubbleRect : m_nameRect);
        if (whole.contains(p)) {
            return Hit::bubble;
        }
    }
    return Hit::none;
}

// Moves the painter to the row's corner, after which the stored rectangles are used as they are.
// Each save() needs its restore(), also on the early return for a recall notice.
void MessageRowLayout::paint(QPainter& painter, QPoint origin) const {
    const ThemeTokens& theme = *m_theme;
    const ColorScheme& scheme = theme.scheme;
    painter.save();
    painter.translate(origin);
    painter.setRenderHint(QPainter::Antialiasing, true);
    if (m_selectionMode) {
        if (m_selected) {
            painter.fillRect(QRect(0, 0, m_width, m_height), withAlpha(scheme.primary, 0.08));
        }
        const QColor color = markColor();
        const QRectF mark = QRectF(m_markRect).adjusted(1, 1, -1, -1);
        if (m_selected) {
            painter.setPen(Qt::NoPen);
            painter.setBrush(color);
            painter.drawEllipse(mark);
            // The disc is 22 - 2 = 20 px wide and the tick 14, so 3 px on each side centre it.
            drawTick(painter, mark.topLeft() + QPointF(3, 3), scheme.onPrimary);
        } else {
            painter.setBrush(Qt::NoBrush);
            painter.setPen(QPen(color, 1.8));
            // Inset one more pixel, so the outer half of the 1.8 px pen stays inside the size of
            // the filled disc.
            painter.drawEllipse(mark.adjusted(1, 1, -1, -1));
        }
    }
    if (m_recall) {
        painter.setPen(Qt::NoPen);
        painter.setBrush(withAlpha(scheme.surfaceContainerHighest, 0.55));
        painter.drawRoundedRect(m_recallRect, 12, 12);
        painter.setFont(recallFont());
        painter.setPen(mutedText(theme));
        painter.drawText(m_recallRect, Qt::AlignCenter, m_recallText);
        painter.restore();
        // A recall notice has no text block, and going on would reach the text branch, which draws
        // m_text without a null test.
        return;
    }
    if (!m_avatarRect.isNull()) {
        painter.setPen(Qt::NoPen);
        painter.setBrush(scheme.primaryContainer);
        painter.drawEllipse(m_avatarRect);
        if (!m_avatar.isNull()) {
            QPainterPath clip;
            clip.addEllipse(QRectF(m_avatarRect));
            // The round clip is kept to the avatar by this save and restore; otherwise the name
            // and bubble would be cut by it as well.
            painter.save();
            painter.setClipPath(clip);
            painter.drawImage(QRectF(m_avatarRect), m_avatar);
            painter.restore();
        } else {
            const QPixmap& icon =
                cachedIcon(QStringLiteral(":/icons/person.svg"), 20, scheme.onPrimaryContainer);
            painter.drawPixmap(m_avatarRect.left() + 6, m_avatarRect.top() + 6, 20, 20, icon);
        }
    }
    if (!m_name.isEmpty()) {
        painter.setFont(nameFont());
        painter.setPen(mutedText(theme));
        painter.drawText(m_nameRect, Qt::AlignLeft | Qt::AlignVCenter, m_name);
    }
    if (m_picture) {
        paintPicture(painter);
    } else if (m_media) {
        m_media->paint(painter, m_bubbleRect, theme);
    } else if (m_card) {
        m_card->paint(painter, m_bubbleRect, theme);
    } else {
        painter.setPen(Qt::NoPen);
        painter.setBrush(m_isMe ? scheme.primaryContainer
                                : MessageBubbleMediaHelpers::incomingBubbleColor(theme));
        painter.drawPath(roundedPath(QRectF(m_bubbleRect), ForwardMessageBubble::bubbleBorderRadius(m_isMe)));
        const QColor textColor = m_isMe ? scheme.onPrimaryContainer : scheme.onSurface;
        // Glyphs may reach past their line (a stack of combining marks): they stay inside the bubble, off
        // the sender's name and the time.
        painter.save();
        // Intersecting keeps a clip that is already set, so a partly repainted row does not draw
        // outside it.
        painter.setClipRect(m_bubbleRect, Qt::IntersectClip);
        m_text->draw(painter, QPointF(m_bubbleRect.left() + textPadH, m_bubbleRect.top() + textPadV),
                     textColor);
        painter.restore();
        if (!m_showAllRect.isNull()) {
            // Half of the 9 px gap rounded up, which is 5 px above the label and the middle row of
            // the gap. The + 0.5 below centres the 1 px pen on that row, so it stays sharp.
            const int dividerY = m_showAllRect.top() - (showAllGap + 1) / 2;
            painter.setPen(QPen(withAlpha(textColor, 0.15), 1));
            painter.drawLine(QPointF(m_bubbleRect.left() + textPadH, dividerY + 0.5),
                             QPointF(m_bubbleRect.right() + 1 - textPadH, dividerY + 0.5));
            painter.setFont(showAllFont());
            painter.setPen(scheme.primary);
            painter.drawText(m_showAllRect, Qt::AlignLeft | Qt::AlignVCenter, m_showAllText);
        }
    }
    painter.setFont(timeFont());
    painter.setPen(mutedText(theme));
    painter.drawText(m_timeRect, Qt::AlignLeft | Qt::AlignVCenter, m_time);
    if (m_ack) {
        const QPointF at = m_ticksRect.topLeft();
        // One faded tick for sent; any other status gets two ticks, in the read colour when read
        // and muted otherwise.
        if (*m_ack == MessageAckStatus::sent) {
            drawTick(painter, at, withAlpha(mutedText(theme), 0.75));
        } else {
            const QColor color =
                *m_ack == MessageAckStatus::read ? MessageBubble::readTickColor() : mutedText(theme);
            drawTick(painter, at, color);
            drawTick(painter, at + QPointF(tickOffset, 0), color);
        }
    }
    if (m_panel) {
        painter.setFont(statusFont());
        painter.setPen(statusColor());
        const int lineHeight = QFontMetrics(statusFont()).height();
        for (int i = 0; i < m_statusLines.size(); ++i) {
            // Lines are drawn one by one because they were already wrapped; the line height comes
            // from the same font metrics that sized m_statusRect.
            painter.drawText(QRect(m_statusRect.left(), m_statusRect.top() + i * lineHeight,
                                   m_statusRect.width(), lineHeight),
                             Qt::AlignCenter, m_statusLines[i]);
        }
        if (!m_resendRect.isNull()) {
            const QPixmap& icon = cachedIcon(QStringLiteral(":/icons/msg_refresh.svg"), 16, scheme.primary);
            painter.drawPixmap(m_resendRect.left() + 8, m_resendRect.top() + 5, 16, 16, icon);
            painter.setPen(scheme.primary);
            painter.drawText(m_resendRect.adjusted(28, 0, 0, 0), Qt::AlignLeft | Qt::AlignVCenter,
                             m_resendLabel);
        }
        if (m_panel->progress) {
            painter.setPen(Qt::NoPen);
            painter.setBrush(withAlpha(scheme.primary, 0.18));
            painter.drawRoundedRect(m_progressRect, 3, 3);
            const qreal fraction = qBound(0.0, *m_panel->progress, 1.0);
            if (fraction > 0) {
                QRectF done = m_progressRect;
                // At least 6 px, twice the corner radius, so a small value still shows a whole
                // round end: 1% of 280 px is 2.8 and is drawn as 6. At 0 the filled part is left
                // out.
                done.setWidth(qMax(6.0, done.width() * fraction));
                painter.setBrush(scheme.primary);
                painter.drawRoundedRect(done, 3, 3);
            }
            painter.setFont(timeFont());
            painter.setPen(mutedText(theme));
            painter.drawText(m_percentRect, Qt::AlignCenter, m_percentText);
        }
        painter.setPen(Qt::NoPen);
        painter.setBrush(scheme.surfaceContainerHighest);
        // Painted last, so it lies over the corner of the name or bubble, which matches hitTest()
        // trying it first.
        painter.drawEllipse(m_cancelRect);
        const QPixmap& close = cachedIcon(QStringLiteral(":/icons/close.svg"), 14, scheme.onSurface);
        painter.drawPixmap(m_cancelRect.left() + 3, m_cancelRect.top() + 3, 14, 14, close);
    }
    painter.restore();
}

// Null when there is no picture or no progress to show, which paintPicture() takes as no bar. The
// bar keeps 8 px from the sides and bottom: a 252 px wide picture gets one of 236.
QRect MessageRowLayout::pictureProgressRect() const {
    if (!m_picture || !m_picture->content.showProgress) {
        return {};
    }
    return QRect(m_bubbleRect.left() + 8, m_bubbleRect.bottom() + 1 - 8 - 4, m_bubbleRect.width() - 16, 4);
}

// Needs m_picture. The rounded clip holds for everything drawn here, including the progress bar
// and the retry veil, until the restore at the end.
void MessageRowLayout::paintPicture(QPainter& painter) const {
    const ColorScheme& scheme = m_theme->scheme;
    const MessagePictureRow& picture = *m_picture;
    const QRectF box(m_bubbleRect);
    painter.save();
    painter.setClipPath(roundedPath(box, MessageBubbleMediaHelpers::mediaClipRadius(picture.forwarded)));
    const QColor bubbleColor =
        m_isMe ? scheme.primaryContainer : MessageBubbleMediaHelpers::incomingBubbleColor(*m_theme);
    // The order matters: a broken picture shows its mark whatever else is set, and a held host is
    // shown in place of an image even if there is one.
    if (picture.showsBroken()) {
        painter.fillRect(box, bubbleColor);
        const QPixmap icon =
            SquareIcons::brokenImage(32, scheme.onSurfaceVariant, painter.device()->devicePixelRatioF());
        painter.drawPixmap(QPointF(box.center().x() - 16, box.center().y() - 16), icon);
    } else if (!picture.heldHost.isEmpty()) {
        painter.fillRect(box, withAlpha(bubbleColor, 0.6));
        painter.setPen(scheme.onSurfaceVariant);
        painter.drawText(box.adjusted(8, 8, -8, -8), Qt::AlignCenter | Qt::TextWrapAnywhere, picture.heldHost);
    } else if (!picture.image.isNull()) {
        // Fitted to cover the box: the middle of the picture, cut to the box's shape.
        const QSizeF source = picture.image.size();
        // The larger ratio makes the picture cover the box. A 1000 by 500 image in a 200 by 200
        // box scales by 0.4, so a 500 by 500 piece starting at x 250 is drawn. The null test above
        // keeps the divisors from being zero.
        const qreal scale = qMax(box.width() / source.width(), box.height() / source.height());
        const QSizeF cut(box.width() / scale, box.height() / scale);
        const QRectF from(QPointF((source.width() - cut.width()) / 2, (source.height() - cut.height()) / 2),
                          cut);
        painter.setRenderHint(QPainter::SmoothPixmapTransform);
        painter.drawImage(box, picture.image, from);
    } else {
        // No picture (yet): the box keeps its place in a faint bubble colour.
        painter.fillRect(box, withAlpha(bubbleColor, 0.6));
    }
    if (const QRect bar = pictureProgressRect(); !bar.isNull()) {
        painter.setPen(Qt::NoPen);
        painter.setBrush(withAlpha(scheme.primary, 0.25));
        painter.drawRoundedRect(bar, 2, 2);
        if (picture.content.progress > 0) {
            QRectF done(bar);
            // At least 4 px, twice the radius of the bar's ends, so the first bit of progress is
            // still visible as a full dot.
            done.setWidth(qMax(4.0, done.width() * picture.content.progress));
            painter.setBrush(scheme.primary);
            painter.drawRoundedRect(done, 2, 2);
        }
    }
    // Comes after the picture and the bar, so it dims both. The same flag makes hitTest() answer a
    // click anywhere on the picture with pictureRetry.
    if (picture.content.showRetryVeil) {
        painter.fillRect(box, m_theme->scrimAt(kRetryVeilAlpha));
        const QPixmap& icon = cachedIcon(QStringLiteral(":/icons/refresh.svg"), 32, Qt::white);
        painter.drawPixmap(QPointF(box.center().x() - 16, box.center().y() - 16), icon);
    }
    painter.restore();
}
