/*
 * Derives what a message bubble shows from its message: menu actions, body text, sender name, time
 * label, corner radii and tick colour. The menu builders read the callbacks set on the bubble, so
 * an action appears only when its handler exists, and they add further conditions from the
 * message's state. Body text passes through bodyView first, which decides whether a forwarded
 * message shows its inner body or its whole text; bodyText copies that result in full, while
 * bubbleText may cut it. The functions here compute their results afresh and store nothing on the
 * bubble.
 */
#include "widgets/message_bubble/message_bubble.h"

#include "l10n/app_localizations.h"
#include "models/message_forward_display.h"
#include "state/chat_store.h"
#include "utils/shown_text.h"

#include <QDateTime>
#include <QLocale>

#include <algorithm>

constexpr double kReadTickHue = 140.0 / 360.0; // the read ticks are green in every theme

namespace ForwardMessageBubble {
// Just one top corner is set to 4, the right one for own messages and the left one for others; the
// remaining corners keep the defaults of BubbleCorners.
BubbleCorners bubbleBorderRadius(bool isMe) {
    BubbleCorners corners;
    if (isMe) {
        corners.topRight = 4;
    } else {
        corners.topLeft = 4;
    }
    return corners;
}
} // namespace ForwardMessageBubble

// Append order is the order of the returned list. A recalled message loses forward, select, mute
// and remove entirely, while resend, recall and delete stay listed with their last flag false.
QList<MessageMenuAction> MessageBubble::buildMenuActions(const AppLocalizations& l10n) const {
    using Kind = MessageMenuAction::Kind;
    const bool recalled = isRecalled();
    // An id with this prefix turns off the last flag of recall and delete, but leaves the other
    // actions as they are.
    const bool local = message.id.startsWith(QLatin1String("local_"));
    QList<MessageMenuAction> actions;
    actions.append({Kind::copy, QStringLiteral(":/icons/msg_copy.svg"), l10n.messageMenuCopy(), false, true});
    if (onReply) {
        actions.append(
            {Kind::reply, QStringLiteral(":/icons/msg_reply.svg"), l10n.messageMenuReply(), false, true});
    }
    if (onForward && !recalled) {
        actions.append({Kind::forward, QStringLiteral(":/icons/msg_forward.svg"), l10n.messageMenuForward(),
                        false, true});
    }
    if (onEnterSelection && !recalled) {
        actions.append({Kind::select, QStringLiteral(":/icons/msg_checklist.svg"), l10n.messageMenuSelect(),
                        false, true});
    }
    if (onToggleMute && !recalled) {
        actions.append({Kind::mute,
                        isSenderMuted ? QStringLiteral(":/icons/msg_volume_up.svg")
                                      : QStringLiteral(":/icons/msg_volume_off.svg"),
                        isSenderMuted ? l10n.messageMenuUnmute() : l10n.messageMenuMute(), false, true});
    }
    if (onRemoveMember && !recalled) {
        actions.append({Kind::remove, QStringLiteral(":/icons/msg_person_remove.svg"),
                        l10n.messageMenuRemove(), true, true});
    }
    // The entry is listed for every type but text and link cards, even before media is present;
    // the last flag then turns false.
    if (message.type != MessageType::text && message.type != MessageType::linkCard) {
        actions.append({Kind::saveAs, QStringLiteral(":/icons/msg_save.svg"), l10n.messageMenuSaveAs(), false,
                        message.media.has_value()});
    }
    if (onResend && message.isMe) {
        actions.append({Kind::resend, QStringLiteral(":/icons/msg_refresh.svg"), l10n.messageResend(), false,
                        !recalled});
    }
    if (onRecall) {
        actions.append({Kind::recall, QStringLiteral(":/icons/msg_undo.svg"), l10n.messageMenuRecall(), false,
                        !local && !recalled});
    }
    if (onDelete && message.isMe) {
        actions.append({Kind::deleteMessage, QStringLiteral(":/icons/msg_delete.svg"),
                        l10n.messageMenuDelete(), true, !local && !recalled});
    }
    return actions;
}

// Empty outside groups and for own messages. Unlike the message menu, this doesn't look at whether
// the message was recalled.
QList<AvatarModerationAction> MessageBubble::avatarModerationActions(const AppLocalizations& l10n) const {
    QList<AvatarModerationAction> actions;
    if (!isGroup || message.isMe) {
        return actions;
    }
    if (onToggleMute) {
        actions.append({AvatarModerationAction::Kind::toggleMute,
                        QStringLiteral(":/icons/msg_volume_off.svg"),
                        isSenderMuted ? l10n.messageMenuUnmute() : l10n.messageMenuMute(), false});
    }
    if (onRemoveMember) {
        actions.append({AvatarModerationAction::Kind::removeMember,
                        QStringLiteral(":/icons/msg_person_remove.svg"), l10n.messageMenuRemove(), true});
    }
    return actions;
}

// The result is a view, not a copy, so it must not be used after the message text changes or the
// bubble is gone.
QStringView MessageBubble::bodyView(const AppLocalizations& l10n) const {
    const std::optional<QStringView> forwarded = ForwardMessageDisplay::forwardedBody(message.text);
    if (!forwarded) {
        return message.text;
    }
    const QStringList placeholders = l10n.forwardedMediaPlaceholders();
    const bool placeholder = std::any_of(placeholders.cbegin(), placeholders.cend(),
                                         [&forwarded](const QString& p) { return *forwarded == p; });
    // A forwarded body that exactly equals a media placeholder gives the whole text instead, so
    // the forwarding part isn't lost; a placeholder with extra words around it counts as an
    // ordinary body.
    return placeholder ? QStringView(message.text) : *forwarded;
}

QString MessageBubble::bodyText(const AppLocalizations& l10n) const {
    const QStringView body = bodyView(l10n);
    // The whole text shares the message's copy.
    return body.size() == message.text.size() ? message.text : body.toString();
}

// The limit itself still counts as short, and size is in UTF-16 units, so an emoji may count as
// two or more.
bool MessageBubble::isLongBody(QStringView body) {
    return body.size() > ShownText::bodyChars;
}

QString MessageBubble::bubbleText(const AppLocalizations& l10n) const {
    return bubbleTextOf(bodyView(l10n));
}

// Length alone decides whether to cut: a body within bodyChars is returned whole however many
// lines it has. Beyond that, both the character and the line limit are handed to cutLines.
QString MessageBubble::bubbleTextOf(QStringView body) {
    if (!isLongBody(body)) {
        return body.toString();
    }
    return ShownText::cutLines(body, ShownText::bodyStartChars, ShownText::bodyStartLines);
}

// Own messages give an empty name. Without a store the name carried by the message is used,
// trimmed; otherwise the store resolves it, helped by the friend entry whose id matches the
// sender.
QString MessageBubble::resolveSenderName(const ChatMessage& message, bool isGroup, const ChatStore* store) {
    if (message.isMe) {
        return {};
    }
    const QString senderName = message.senderName.value_or(QString());
    if (!store) {
        return senderName.trimmed();
    }
    const PlayerinfoModel* friendModel = nullptr;
    // Held until the function returns, because friendModel points into this vector.
    const std::shared_ptr<const std::vector<PlayerinfoModel>> friends = store->friends();
    if (friends) {
        for (const PlayerinfoModel& candidate : *friends) {
            if (candidate.id == message.senderId) {
                friendModel = &candidate;
                break;
            }
        }
    }
    const QString account = friendModel ? friendModel->account : QString();
    if (isGroup) {
        // In a group the friend's nickname is not passed on, and the message's sender name also
        // goes in as the last argument.
        return store->resolvePeerDisplayName(account, QString(), message.senderId, senderName, senderName);
    }
    const QString nickName = friendModel ? friendModel->nickName : senderName;
    return store->resolvePeerDisplayName(account, nickName, message.senderId, senderName, QString());
}

QString MessageBubble::formatTime(const QDateTime& timestamp, qint64 nowMs, const AppLocalizations& l10n) {
    const QDateTime local = timestamp.toLocalTime();
    // Both dates are taken in local time, so the label follows calendar days, not elapsed hours: a
    // message from 23:59 read at 00:01 is already yesterday's.
    const QDate today = QDateTime::fromMSecsSinceEpoch(nowMs).toLocalTime().date();
    const QDate day = local.date();
    const QString time = local.toString(QStringLiteral("HH:mm"));
    if (day == today) {
        return time;
    }
    if (day == today.addDays(-1)) {
        return l10n.chatListYesterday() + QLatin1Char(' ') + time;
    }
    const QLocale locale(l10n.isChinese() ? QLocale::Chinese : QLocale::English,
                         l10n.isChinese() ? QLocale::China : QLocale::UnitedStates);
    // Weekday names cover two to six days back. On the 10th, the 4th gives 6 and shows its
    // weekday, while the 3rd gives 7 and shows a date, as its weekday would equal today's. Future
    // days give a negative count, so they need their own test to get a date.
    if (day.daysTo(today) >= 7 || day > today) {
        const QString pattern = l10n.isChinese() ? QStringLiteral("M月d日") : QStringLiteral("MMM d");
        return locale.toString(day, pattern) + QLatin1Char(' ') + time;
    }
    return locale.dayName(day.dayOfWeek(), QLocale::ShortFormat) + QLatin1Char(' ') + time;
}

QColor MessageBubble::readTickColor() {
    // fromHslF takes the hue as a fraction of the full circle, which is why the constant is
    // degrees divided by 360.
    return QColor::fromHslF(kReadTickHue, 0.70f, 0.36f);
}
