/*
 * Coroutine fakes for device permissions and the wake lock. They finish without ever suspending,
 * so state and call lists are already updated when the awaiting test goes on.
 */
#include "support/media_fakes.h"

#include <stdexcept>

QCoro::Task<MediaPermissions::Status> ScriptedMediaPermissions::request(Device device) {
    requests.append(device == Device::camera ? QStringLiteral("request camera")
                                             : QStringLiteral("request microphone"));
    const Status answer = m_answer.value(device, Status::granted);
    m_status[device] = answer;
    co_return answer;
}

QCoro::Task<> RecordingWakeLock::enable() {
    if (failNext) {
        // Disarmed before the throw, so one call fails and the next succeeds; the refused call
        // changes neither calls nor m_enabled.
        failNext = false;
        throw std::runtime_error("inhibit refused");
    }
    calls.append(QStringLiteral("on"));
    m_enabled = true;
    co_return;
}

QCoro::Task<> RecordingWakeLock::disable() {
    if (failNext) {
        failNext = false;
        throw std::runtime_error("uninhibit refused");
    }
    calls.append(QStringLiteral("off"));
    m_enabled = false;
    co_return;
}
