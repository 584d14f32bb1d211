#pragma once

#include "models/message_model.h"

#include <QString>

#include <functional>
#include <optional>

// The message the user is replying to, and the quoted prefix sent in front of the reply's text.
class ChatReplyModule {
public:
    struct Hooks {
        // The screen is mounted and not disposed.
        std::function<bool()> isActive;
        // Applies a change inside a rebuild of the screen; unbound applies it directly.
        std::function<void(const std::function<void()>& change)> rebuild;
    };

    static constexpr int maxQuotedLength = 80;

    explicit ChatReplyModule(Hooks hooks = {});

    const std::optional<ChatMessage>& replyTarget() const { return m_target; }

    void beginReply(const ChatMessage& message);
    void cancelReply();
    // The target's prefix, or nothing without a target.
    std::optional<QString> replyPrefixBuilder() const;
    // "> " sender ":" quote, then two line breaks. Placeholders are Chinese in every locale.
    static QString buildReplyPrefix(const ChatMessage& message);
    // Clears the input (the callback), then the target.
    void clearInputAndCancelReply(const std::function<void()>& clearInput);

private:
    void setTarget(std::optional<ChatMessage> target);

    Hooks m_hooks;
    std::optional<ChatMessage> m_target;
};
