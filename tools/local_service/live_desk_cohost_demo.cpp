// Co-host records put in place by hand, and the demo of the host's co-host sheet and of the share texts.

#include "local_service/live_desk.h"
#include "local_service/local_service.h"

#include <algorithm>

namespace localsvc {

qint64 LiveDesk::addCoHost(qint64 roomId, qint64 playerId, bool onMic, qint64 coHostId) {
    const qint64 id = coHostId > 0 ? coHostId : m_nextId++;
    m_nextId = std::max(m_nextId, id + 1);
    CoHost coHost{id, roomId, playerId, onMic ? 2 : 1, QString()};
    if (onMic) {
        coHost.streamId = QStringLiteral("live_%1_co_%2").arg(roomId).arg(playerId);
    }
    m_coHosts.push_back(coHost);
    return id;
}

void LiveDesk::seedCoHostDemo() {
    constexpr qint64 aliceRoom = 1024;
    constexpr qint64 dave = 10004;
    constexpr qint64 frank = 10006;
    constexpr qint64 nobodysRoom = 4096;
    constexpr qint64 nobody = 40'960; // a host without an account: no name
    m_service.state().setPermission(frank, QStringLiteral("1,2,5,6,8"));
    // Ids past the seeded ones first, so the guest's record never takes id 7 itself.
    m_nextId = std::max<qint64>(m_nextId, 8);
    addCoHost(aliceRoom, 7, true);
    addCoHost(aliceRoom, dave, false, 7);
    addRoom(nobody, nobodysRoom, QString());
}

} // namespace localsvc
