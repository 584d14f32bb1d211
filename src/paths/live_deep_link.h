#pragma once

#include <QtGlobal>

#include <optional>

// Opens a live room asked for from outside once the main screen is present. Nothing queues a room id yet,
// so attaching mostly sets the mark.
class LiveDeepLink {
public:
    // Marks the main screen as present and opens a waiting room on the router, unless it is on screen.
    static void attach();
    // Clears the mark; nothing waiting opens until the next attach.
    static void detach();

    static bool isAttached();
    static std::optional<qint64> pendingRoomId();
    // Tests: forget the mark and any waiting room.
    static void resetForTests();

private:
    static bool& attached();
    static std::optional<qint64>& pending();
};
