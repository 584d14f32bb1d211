// The people of the demo's live room: its admins, a muted viewer and the members its messaging lists.

#include "local_service/live_desk.h"
#include "local_service/local_service.h"
#include "local_service/room_messaging_server.h"

namespace localsvc {

void LiveDesk::seedPeopleDemo() {
    constexpr qint64 aliceRoom = 1024;
    constexpr qint64 bob = 10002;
    constexpr qint64 frank = 10006;
    constexpr qint64 grace = 10007;
    Room& room = m_rooms[aliceRoom];
    room.admins.insert(bob);
    room.admins.insert(frank);
    room.muted.insert(grace);
    RoomMessagingServer& messaging = m_service.roomMessaging();
    const QString roomNo = room.roomNo;
    constexpr qint64 erin = 10005;
    for (const qint64 member : {frank, grace, erin}) {
        messaging.seatQuietMembers(roomNo, 1, member);
    }
    // The guest's id is no number: members' records are theirs to write.
    messaging.seatQuietMember(roomNo, QStringLiteral("guest-7"), QStringLiteral("guest-7"));
}

} // namespace localsvc
