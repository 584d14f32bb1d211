#pragma once

#include <functional>

class ChatScrollController;
struct ChatMessage;

// When the open conversation follows a message to the newest end: always for the user's own message just
// sent, otherwise only while the view rests within 200 px of that end (the user reading older messages is
// left alone). Short lists animate there, long ones jump.
class ChatMessageScrollModule {
public:
    struct Hooks {
        std::function<bool()> isActive;
        // Whether acknowledgements wait for messages not yet listed, and the flush that applies them.
        std::function<bool()> hasPendingAcks;
        std::function<void()> flushPendingAcks;
        std::function<int()> itemCount;
        // Runs the callback once after the next frame; unbound, a queued call does.
        std::function<void(std::function<void()>)> afterNextFrame;
    };

    static constexpr double nearBottomPx = 200;
    static constexpr int animationMs = 300;
    static constexpr int animationLimit = 100;
    static constexpr double keyboardNearBottomPx = 120;

    ChatMessageScrollModule(ChatScrollController* controller, Hooks hooks);

    void onAfterMessageUpsert(const ChatMessage& message);
    void scrollToBottom(bool force);
    bool isNearBottomForKeyboardReadIndex() const;

private:
    void afterNextFrame(std::function<void()> run) const;

    ChatScrollController* m_controller;
    Hooks m_hooks;
};
