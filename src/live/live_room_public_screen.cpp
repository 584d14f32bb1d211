#include "live/live_room_public_screen.h"

LiveRoomPublicScreen::LiveRoomPublicScreen(Room& room, QObject* parent)
    : QObject(parent)
    , m_room(room) {}

LiveRoomPublicScreen::~LiveRoomPublicScreen() = default;
