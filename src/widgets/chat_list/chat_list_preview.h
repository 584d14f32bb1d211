#pragma once

#include <QString>

// The one line a room shows under its name for its last message. The service's list hands some messages
// over as their bare wire type in brackets ("[red_packet]"), which reads as the placeholder the chat store
// gives such a message itself; a text written in Markdown reads as its words, without the marks that only
// the bubble's rendering turns into formatting.
namespace ChatListPreview {

QString of(const QString& lastMessage);

} // namespace ChatListPreview
