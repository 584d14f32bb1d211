/*
 * Turns a row's state into what is drawn: the recall notice, the upload panel and the bubble.
 * Nothing is cached here, so each call reads the observables' current values, and selection mode
 * strips the actions from the results.
 */
#include "widgets/message_bubble/chat_message_item.h"

#include "l10n/app_localizations.h"
#include "l10n/conversation_texts.h"
#include "utils/shown_text.h"

#include <QtMath>

QString ChatMessageItem::recallNoticeText(const ChatMessage& message, const AppLocalizations& l10n,
                                          bool isGroup) {
    // One line shows: only the start of a long text is read.
    const QString own = ShownText::oneLine(QStringView(message.text).trimmed(), ShownText::lineChars);
    if (!own.isEmpty()) {
        return own;
    }
    return ConversationTexts::recallTip(l10n, message.isMe, isGroup, message.senderName.value_or(QString()));
}

std::optional<ChatMessageItem::UploadPanel> ChatMessageItem::uploadPanel(const AppLocalizations& l10n) const {
    if (!showSendingIndicator && !uploadState) {
        return std::nullopt;
    }
    // The sending indicator may be on without an upload state; a default state then stands in, and
    // its progress is ignored below.
    const MessageUploadState state = uploadState ? uploadState->value() : MessageUploadState{};
    // A blank error counts as no error, so it neither marks the panel nor offers a resend.
    const std::optional<QString> error =
        state.error && !state.error->trimmed().isEmpty() ? state.error : std::optional<QString>();
    std::optional<double> progress;
    if (!error && uploadState) {
        progress = state.progress;
    }
    // An upload state with neither error nor progress is not enough for a panel.
    if (!showSendingIndicator && !error && !progress) {
        return std::nullopt;
    }
    UploadPanel panel;
    panel.isError = error.has_value();
    panel.statusLine = error ? ShownText::cut(*error, ShownText::messageChars) : l10n.messageSending();
    panel.showResend = error.has_value() && onResend && !selectionMode;
    panel.progress = progress;
    if (progress) {
        // 0.426 becomes 43 and 1.2 becomes 100; only the percentage is bounded, while the panel's
        // progress keeps the raw value.
        panel.percent = int(qRound(qBound(0.0, *progress * 100.0, 100.0)));
    }
    return panel;
}

MessageBubble ChatMessageItem::bubble() const {
    MessageBubble bubble;
    bubble.message = message;
    bubble.isGroup = isGroup;
    bubble.isSenderMuted = isSenderMuted;
    bubble.interactive = !selectionMode;
    if (ackStatus) {
        bubble.ackStatus = ackStatus->value();
    }
    // Returning before the callbacks are copied leaves them unset, while the message, group, mute
    // and status values are already filled in.
    if (selectionMode) {
        return bubble;
    }
    bubble.onReply = onReply;
    bubble.onDelete = onDelete;
    bubble.onRecall = onRecall;
    bubble.onResend = onResend;
    bubble.onForward = onForward;
    bubble.onEnterSelection = onEnterSelection;
    bubble.onToggleMute = onToggleMute;
    bubble.onRemoveMember = onRemoveMember;
    if (!message.isMe && onAvatarTap) {
        // The tap and the message are captured by value, so the callback does not depend on this
        // item staying alive.
        bubble.onAvatarTap = [tap = onAvatarTap, m = message] { tap(m); };
    }
    return bubble;
}
