// The red packets' demo and the knobs that shape the red packet endpoints' answers.

#include "local_service/live_desk.h"
#include "local_service/live_desk_wire.h"
#include "local_service/local_service.h"

#include <algorithm>

namespace localsvc {

using namespace livewire;

QList<qint64> LiveDesk::redPacketDelays() const {
    if (!m_redPacketDelays) {
        return {0, 60, 180, 300};
    }
    return QList<qint64>(m_redPacketDelays->begin(), m_redPacketDelays->end());
}

void LiveDesk::setRedPacketDelays(std::optional<std::vector<qint64>> delays) {
    m_redPacketDelays = std::move(delays);
}

void LiveDesk::refuseGrabsWith(QString code, QString message) {
    m_grabRefusalCode = std::move(code);
    m_grabRefusalMessage = std::move(message);
}

void LiveDesk::seedRedPacketDemo() {
    constexpr qint64 alice = 10001;
    constexpr qint64 bob = 10002;
    constexpr qint64 carol = 10003;
    constexpr qint64 erin = 10005;
    Room& aliceRoom = existingRoom(1024);
    if (!aliceRoom.living) {
        // Living without a host's heartbeats until alice starts it herself, which resumes this session.
        aliceRoom.living = true;
        aliceRoom.sessionId = m_nextId++;
        aliceRoom.startMs = nowMs();
        aliceRoom.lastBeatMs = nowMs();
    }
    setCoinCents(bob, 100 * 100);
    setCoinCents(carol, 9950);

    // Taken to the last share a while ago: bob's is the best, carol's has no time on the service.
    Packet finished;
    finished.id = redPacketDemoFinishedId;
    finished.roomId = aliceRoom.id;
    finished.senderId = alice;
    finished.totalCents = 1000;
    finished.count = 3;
    finished.blessing = QStringLiteral("周五快乐");
    finished.status = 2;
    finished.openAtMs = nowMs() - 20 * 60 * 1000;
    finished.expireAtMs = finished.openAtMs + 10 * 60 * 1000;
    finished.claims = {{bob, 500}, {carol, 300}, {erin, 200}};
    finished.claimTimes = {Json(isoTime(finished.openAtMs + 2000)), Json(), Json("2024-05-06T05:05:09Z")};
    m_packets[finished.id] = finished;
    m_nextId = std::max(m_nextId, finished.id + 1);
}

} // namespace localsvc
