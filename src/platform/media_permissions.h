#pragma once

#include <QCoro/QCoroTask>

// The system's permissions for the microphone and the camera. A desktop without such permissions reports
// both granted; tests install a scripted one.
class MediaPermissions {
public:
    enum class Device { microphone, camera };
    enum class Status { granted, limited, denied, permanentlyDenied };

    virtual ~MediaPermissions() = default;

    virtual Status status(Device device) const = 0;
    // Asks the system; the answer is the status afterwards.
    virtual QCoro::Task<Status> request(Device device) = 0;

    static bool allows(Status status) { return status == Status::granted || status == Status::limited; }

    static MediaPermissions& instance();
    // Tests only: installs `permissions` (not owned); nullptr goes back to the system's.
    static void setInstance(MediaPermissions* permissions);
};

// This platform has no per-application media permissions: everything is granted.
class GrantedMediaPermissions final : public MediaPermissions {
public:
    Status status(Device) const override { return Status::granted; }
    QCoro::Task<Status> request(Device) override;
};
