#pragma once

#include "platform/media_permissions.h"
#include "platform/wake_lock.h"

#include <QHash>
#include <QStringList>

// Permissions as a test scripts them: a status per device and the answer a request gives; every request
// is written down ("request microphone").
class ScriptedMediaPermissions final : public MediaPermissions {
public:
    Status status(Device device) const override { return m_status.value(device, Status::granted); }
    QCoro::Task<Status> request(Device device) override;

    void setStatus(Device device, Status status) { m_status[device] = status; }
    // What a request answers (the status then becomes it); granted unless set.
    void setAnswer(Device device, Status answer) { m_answer[device] = answer; }
    QStringList requests;

private:
    QHash<Device, Status> m_status;
    QHash<Device, Status> m_answer;
};

// A wake lock that only writes down what it was asked: "on", "off"; failNext makes the next call throw.
class RecordingWakeLock final : public WakeLock {
public:
    QCoro::Task<> enable() override;
    QCoro::Task<> disable() override;
    bool enabled() const override { return m_enabled; }

    QStringList calls;
    bool failNext = false;

private:
    bool m_enabled = false;
};
