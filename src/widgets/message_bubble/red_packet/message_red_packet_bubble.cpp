/*
 * Draws a red-packet message as a rounded card: a wallet beside up to two lines of greeting, a
 * thin rule and a one-line footer. The constructor reduces the payload to a greeting, a footer and
 * a spent flag; the drawing and measuring methods read only these, so a changed payload needs a
 * new object. size() and paint() each wrap the greeting and stack the parts with the same numbers,
 * so a change to one must be made in the other.
 */
#include "widgets/message_bubble/red_packet/message_red_packet_bubble.h"

#include "l10n/red_packet_texts.h"
#include "models/message_model.h"
#include "utils/shown_text.h"
#include "widgets/message_bubble/card_text_lines.h"
#include "widgets/svg_icon.h"

#include <QFontMetrics>
#include <QPainter>

namespace {

// On the packet's red: the gold wallet (amber 200), a faint white rule, the footer in soft white.
constexpr QColor kWalletGold(0xFF, 0xE0, 0x82);
constexpr QColor kRuleOnRed(255, 255, 255, 61);
constexpr QColor kFooterOnRed(255, 255, 255, 217);

constexpr int padH = 14;
constexpr int padTop = 14;
constexpr int padBottom = 10;
constexpr int iconSize = 28;
constexpr int iconGap = 10;

QFont blessingFont() {
    QFont font;
    font.setPixelSize(15);
    font.setWeight(QFont::DemiBold);
    return font;
}

QFont footerFont() {
    QFont font;
    font.setPixelSize(12);
    return font;
}

// What the icon and the margins leave for the greeting: on a 220 px card, 220 - 2 * 14 - 28 - 10 =
// 154 px.
int textWidth(int boxWidth) {
    return boxWidth - 2 * padH - iconSize - iconGap;
}

} // namespace

MessageRedPacketBubble::MessageRedPacketBubble(const ChatMessage& message)
    : m_blessing(blessingOf(message.redPacket))
    , m_footer(footerOf(message.redPacket))
    , m_spent(isSpent(message.redPacket)) {}

QString MessageRedPacketBubble::blessingOf(const std::optional<RedPacketPayload>& payload) {
    // Two lines of it show: the start of a long greeting is all that is kept.
    const QString blessing =
        payload && payload->blessing
            ? ShownText::cut(QStringView(*payload->blessing).trimmed(), ShownText::lineChars)
            : QString();
    // A non-empty cut means payload and blessing are both set, so the dereference holds. Trimming
    // only decides whether the greeting is blank; the text kept is cut from the greeting as it was
    // sent.
    return blessing.isEmpty() ? RedPacketTexts::defaultBlessing()
                              : ShownText::cut(*payload->blessing, ShownText::lineChars);
}

bool MessageRedPacketBubble::isSpent(const std::optional<RedPacketPayload>& payload) {
    // Without a payload the packet counts as claimable.
    if (!payload) {
        return false;
    }
    return payload->claimedByMe || payload->status == u"finished" || payload->status == u"expired" ||
           payload->status == u"refunded";
}

QString MessageRedPacketBubble::footerOf(const std::optional<RedPacketPayload>& payload) {
    // A missing payload or an empty status reads as pending, which matches none of the closed
    // states below.
    const QString status = payload && !payload->status.isEmpty() ? payload->status : QStringLiteral("pending");
    // Tested before the status: a packet the user claimed that is also finished shows the claimed
    // text.
    if (payload && payload->claimedByMe) {
        return RedPacketTexts::claimed();
    }
    if (status == u"finished") {
        return RedPacketTexts::finished();
    }
    if (status == u"expired" || status == u"refunded") {
        return RedPacketTexts::expired();
    }
    // The null test must come first, since isExclusive() is called through the payload; past this
    // point payload is set.
    if (!payload || !payload->isExclusive()) {
        return RedPacketTexts::viewPacket();
    }
    const QString name = ShownText::cut(QStringView(payload->targetPlayerName.value_or(QString())).trimmed(),
                                        ShownText::nameChars);
    return name.isEmpty() ? RedPacketTexts::exclusivePacket() : RedPacketTexts::sentTo(name);
}

QString MessageRedPacketBubble::iconPath() const {
    return m_spent ? QStringLiteral(":/icons/wallet_filled.svg") : QStringLiteral(":/icons/composer_wallet.svg");
}

QSize MessageRedPacketBubble::size(int limit) const {
    // Held between 120 and 220 px: a limit of 90 gives 120, 180 stays, 400 gives 220.
    const int w = qMin(width, qMax(120, limit));
    const QFontMetrics bfm(blessingFont());
    const int lines = int(cardTextLines(m_blessing, blessingFont(), textWidth(w), 2).size());
    // At least as tall as the icon, and an empty wrap still counts as one line.
    const int rowHeight = qMax(iconSize, qMax(1, lines) * bfm.lineSpacing());
    return QSize(w, padTop + rowHeight + 12 + 1 + 8 + QFontMetrics(footerFont()).height() + padBottom);
}

void MessageRedPacketBubble::paint(QPainter& painter, const QRect& box, const ThemeTokens&) const {
    painter.save();
    painter.setRenderHint(QPainter::Antialiasing, true);
    painter.setPen(Qt::NoPen);
    painter.setBrush(m_spent ? spentColor() : claimableColor());
    painter.drawRoundedRect(QRectF(box), 10, 10);

    const QFontMetrics bfm(blessingFont());
    const QStringList lines = cardTextLines(m_blessing, blessingFont(), textWidth(box.width()), 2);
    const int rowHeight = qMax(iconSize, qMax(1, int(lines.size())) * bfm.lineSpacing());
    const int left = box.left() + padH;
    const int top = box.top() + padTop;
    // The outlined wallet while claimable, the filled one once spent.
    const QRect iconRect(left, top + (rowHeight - iconSize) / 2, iconSize, iconSize);
    // Rendered at the device's pixel ratio so that the icon stays sharp on a scaled screen.
    painter.drawPixmap(iconRect,
                       svgIconPixmap(iconPath(), iconSize, kWalletGold,
                                     painter.device() ? painter.device()->devicePixelRatioF() : 1.0));
    painter.setPen(Qt::white);
    painter.setFont(blessingFont());
    const int textLeft = left + iconSize + iconGap;
    // Centres the lines on the icon: in a 28 px row, a single 20 px line starts 4 px down.
    int y = top + (rowHeight - int(lines.size()) * bfm.lineSpacing()) / 2;
    for (const QString& line : lines) {
        painter.drawText(QRect(textLeft, y, textWidth(box.width()), bfm.lineSpacing()),
                         Qt::AlignLeft | Qt::AlignVCenter, line);
        y += bfm.lineSpacing();
    }
    // The 12, 1 and 8 px steps from here on are the ones size() adds up.
    int lineY = top + rowHeight + 12;
    painter.fillRect(QRect(left, lineY, box.width() - 2 * padH, 1), kRuleOnRed);
    painter.setFont(footerFont());
    painter.setPen(kFooterOnRed);
    const QFontMetrics ffm(footerFont());
    painter.drawText(QRect(left, lineY + 1 + 8, box.width() - 2 * padH, ffm.height()),
                     Qt::AlignLeft | Qt::AlignVCenter,
                     ffm.elidedText(m_footer, Qt::ElideRight, box.width() - 2 * padH));
    painter.restore();
}

// The footer is given whole, though paint() may elide it.
QStringList MessageRedPacketBubble::shownTexts(int w) const {
    return cardTextLines(m_blessing, blessingFont(), textWidth(w), 2) << m_footer;
}
