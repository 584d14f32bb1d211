#pragma once

#include "models/chat_room.h"

#include <QString>

#include <optional>

class QWidget;

// Addresses of the chat tab's rooms. A room opens at "/chat/<id>?type=direct|group": user 12 and group 12
// share the id, so the kind travels with it.
namespace ChatRoomRoute {

QString location(const ChatRoom& room);
// The room open beside the list: the rest of a path below "/chat/" when it is not empty and holds no
// "/" (so a profile below "/chat/user/" selects nothing); none otherwise. A query is ignored.
std::optional<QString> selectedChatRoomIdFromPath(const QString& path);
// The kind named by the location's "type" query; none when absent or unknown.
std::optional<ChatType> typeFromLocation(const QString& location);
// True when the window holding `context` is at least as wide as the two-pane layout needs.
bool isWideWindow(const QWidget* context);
// Replaces the location (`replace`) or pushes it, through the application's router.
void open(QWidget* context, const QString& location, bool replace);

} // namespace ChatRoomRoute
