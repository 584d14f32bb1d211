#pragma once

#include "models/message_model.h"

#include <QColor>
#include <QList>
#include <QString>
#include <QStringView>

#include <functional>
#include <optional>

class AppLocalizations;
class ChatStore;
class QDateTime;

using MessageAction = std::function<void(const ChatMessage&)>;

// One entry of the message menu: what it does, its icon and label, whether it is drawn in the error colour
// (it destroys or removes something) and whether it takes taps.
struct MessageMenuAction {
    enum class Kind { copy, reply, forward, select, mute, remove, saveAs, resend, recall, deleteMessage };
    Kind kind;
    QString iconPath;
    QString label;
    bool destructive = false;
    bool enabled = true;
};

// An entry of the avatar's moderation sheet.
struct AvatarModerationAction {
    enum class Kind { toggleMute, removeMember };
    Kind kind;
    QString iconPath;
    QString label;
    bool destructive = false;
};

// Corner radii of a text bubble: 18 px, except 4 px at the top corner on the sender's side.
struct BubbleCorners {
    qreal topLeft = 18;
    qreal topRight = 18;
    qreal bottomLeft = 18;
    qreal bottomRight = 18;
};

namespace ForwardMessageBubble {
BubbleCorners bubbleBorderRadius(bool isMe);
}

// What a bubble shows of one message and which of its actions the conversation allows. The list paints it
// (no widget per message); these are its rules.
struct MessageBubble {
    ChatMessage message;
    bool isGroup = false;
    MessageAction onReply, onDelete, onRecall, onResend, onForward, onEnterSelection, onToggleMute,
        onRemoveMember;
    std::function<void()> onAvatarTap;
    bool isSenderMuted = false;
    bool interactive = true; // false in multi-select mode: no menu
    std::optional<MessageAckStatus> ackStatus;

    bool isRecalled() const { return message.isRecalled.value_or(false); }
    MessageAckStatus effectiveAck() const { return ackStatus.value_or(MessageAckStatus::sent); }

    // The menu's actions in order, each shown only where its rule allows.
    QList<MessageMenuAction> buildMenuActions(const AppLocalizations& l10n) const;
    // Mute or unmute, then remove; empty for an own message, in a direct chat, or without either action.
    QList<AvatarModerationAction> avatarModerationActions(const AppLocalizations& l10n) const;
    // The body the text bubble stands for, whole: a forwarded message's body alone unless it is a media
    // placeholder. bodyView() is the same as a view into the message's text, so a long body is not copied.
    QStringView bodyView(const AppLocalizations& l10n) const;
    QString bodyText(const AppLocalizations& l10n) const;
    // Whether a body is too long to render in its bubble (over ShownText::bodyChars): the bubble then shows
    // its start as plain text and offers the whole in a viewer.
    static bool isLongBody(QStringView body);
    // The text the text bubble shows: the body, or the start of a long one.
    QString bubbleText(const AppLocalizations& l10n) const;
    static QString bubbleTextOf(QStringView body);

    // The name line; empty for an own message. `store` may be null (then only the message's own name).
    static QString resolveSenderName(const ChatMessage& message, bool isGroup, const ChatStore* store);
    // "HH:mm" today, "Yesterday HH:mm", the short weekday within the week, else month and day; calendar days
    // in local time against `nowMs`.
    static QString formatTime(const QDateTime& timestamp, qint64 nowMs, const AppLocalizations& l10n);
    // Hue 140, saturation 0.70, lightness 0.36.
    static QColor readTickColor();
};
