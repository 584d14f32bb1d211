#pragma once

#include "widgets/message_bubble/message_row_layout.h"

#include <QColor>
#include <QString>

#include <optional>

struct ChatMessage;
struct RedPacketPayload;

// The red card a red-packet message is drawn as, painted inside its row. What it shows follows from the
// message alone; a tap and a long press are the row's (the list hands them to the tap flow and the menu).
class MessageRedPacketBubble final : public MessageRowContent {
public:
    static constexpr int width = 220;
    static constexpr QColor kClaimableColor{0xE1, 0x54, 0x45};
    static constexpr QColor kSpentColor{0xB8, 0x5A, 0x4A};
    static QColor claimableColor() { return kClaimableColor; }
    static QColor spentColor() { return kSpentColor; }

    explicit MessageRedPacketBubble(const ChatMessage& message);

    // The payload's blessing when not blank, else the default one.
    static QString blessingOf(const std::optional<RedPacketPayload>& payload);
    // Claimed by the user, or finished, expired or refunded.
    static bool isSpent(const std::optional<RedPacketPayload>& payload);
    // The line under the rule; the first matching state wins.
    static QString footerOf(const std::optional<RedPacketPayload>& payload);

    const QString& blessing() const { return m_blessing; }
    const QString& footer() const { return m_footer; }
    bool spent() const { return m_spent; }
    // The wallet glyph: outlined while claimable, filled once spent.
    QString iconPath() const;

    QSize size(int limit) const override;
    void paint(QPainter& painter, const QRect& box, const ThemeTokens& theme) const override;
    QStringList shownTexts(int width) const override;

private:
    QString m_blessing;
    QString m_footer;
    bool m_spent = false;
};
