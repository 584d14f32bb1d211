#pragma once

#include "models/message_model.h"

#include <QCoro/QCoroTask>

#include <functional>

class QWidget;

// The tap on a red-packet card: the user's own packet and one that can no longer be claimed go to the claim
// list and are then refreshed from the service; any other opens the "開" sheet. `updated` receives the
// message with its new payload (only while `context` still exists).
QCoro::Task<> handleRedPacketBubbleTap(QWidget* context, ChatMessage message,
                                       std::function<void(const ChatMessage&)> updated);

// The update callback of a card inside an open conversation: upserts into the session of the nearest
// conversation scope above `view`; nothing outside a conversation.
std::function<void(const ChatMessage&)> upsertIntoConversation(QWidget* view);

// The message with `payload` and, as its text, the payload's blessing (the old text without one).
ChatMessage withRedPacket(const ChatMessage& message, const RedPacketPayload& payload);
