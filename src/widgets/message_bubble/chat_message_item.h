#pragma once

#include "models/message_model.h"
#include "models/message_upload_state.h"
#include "utils/observable_value.h"
#include "widgets/message_bubble/message_bubble.h"

#include <QString>

#include <functional>
#include <optional>

class AppLocalizations;
class QWidget;

// One row of the open conversation: the message, its three observable states (owned by the conversation)
// and the actions the conversation allows for it. A plain value: the list paints rows from it and follows
// the observables, so a change of one redraws only that row.
struct ChatMessageItem {
    ChatMessage message;
    ObservableValuePtr<MessageUploadState> uploadState;
    ObservableValuePtr<MessageAckStatus> ackStatus;
    ObservableValuePtr<bool> recalled;
    bool showSendingIndicator = false;
    bool isGroup = false;
    MessageAction onResend;
    std::function<void(const QString& messageId)> onCancelUpload;
    MessageAction onReply, onDelete, onRecall, onForward, onEnterSelection, onToggleMute, onRemoveMember,
        onAvatarTap;
    bool isSenderMuted = false;
    bool selectionMode = false;
    bool isSelected = false;
    bool canSelect = false;
    std::function<void()> onSelectionTap;
    // A tap on a red-packet card, with the list as context; unset, the card does nothing.
    std::function<void(QWidget* context, const ChatMessage&)> onRedPacketTap;
    // Opens a link card's address (title, address); unset, the list's own opener (http and https only).
    std::function<void(QWidget* context, const QString& title, const QString& url)> onOpenLink;

    // What the row's upload panel shows.
    struct UploadPanel {
        QString statusLine; // "Sending..." or the error itself
        bool isError = false;
        bool showResend = false;
        std::optional<double> progress; // 0..1, only without an error and with a real upload state
        int percent = 0;                // the progress as a whole percentage, 0..100
    };

    // The recall notice replaces the bubble while the recalled flag is set.
    bool showsRecallNotice() const { return recalled && recalled->value(); }
    // The notice's text: the message's own text when not blank, else who recalled it.
    static QString recallNoticeText(const ChatMessage& message, const AppLocalizations& l10n, bool isGroup);
    // The panel under the bubble, or none when the bubble stands alone.
    std::optional<UploadPanel> uploadPanel(const AppLocalizations& l10n) const;
    // The bubble this row draws: in multi-select mode it takes no actions and opens no menu.
    MessageBubble bubble() const;
};
