#pragma once

#include <QCoro/QCoroTask>

class QWidget;

// The purposes for which a permission may be explained before it is asked for.
enum class PermissionRationaleType {
    camera1v1,
    microphone1v1,
    microphoneGroupVoice,
    galleryReadImagePicker,
    cameraScanner,
};

// The hook before a system permission request. The desktop shows no explanation: callers go on as if the
// user had agreed.
class PermissionRationale {
public:
    static QCoro::Task<bool> request(QWidget* context, PermissionRationaleType type);
};
