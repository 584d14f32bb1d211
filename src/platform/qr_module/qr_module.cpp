// The QR module: zxing's decoder and the camera (Qt Multimedia), behind C entry points, loaded the first time
// a picture is decoded or the camera opens, so that neither loads at start.
#include "platform/qr_module/qr_camera_scanner.h"
#include "platform/qr_module/qr_image_decoder.h"
#include "platform/qr_module_entry.h"

#include <QImage>
#include <QMediaDevices>

#include <exception>

extern "C" __attribute__((visibility("default"))) int pelora_qr_decode(const QImage* image,
                                                                       QStringList* texts, QString* error) {
    try {
        texts->append(decodeQrImage(*image));
        return 0;
    } catch (const std::exception& e) {
        *error = QString::fromUtf8(e.what());
    }
    return 1;
}

extern "C" __attribute__((visibility("default"))) QrCameraScanner* pelora_qr_camera_create(QString* error) {
    try {
        const QList<QCameraDevice> devices = QMediaDevices::videoInputs();
        if (devices.isEmpty()) {
            *error = QStringLiteral("no camera");
            return nullptr;
        }
        const QCameraDevice preferred = QMediaDevices::defaultVideoInput();
        return new QtQrCameraScanner(preferred.isNull() ? devices.first() : preferred);
    } catch (const std::exception& e) {
        *error = QString::fromUtf8(e.what());
    }
    return nullptr;
}

// The entry points match the loader's types.
[[maybe_unused]] static const PeloraQrDecodeFn kDecodeEntry = &pelora_qr_decode;
[[maybe_unused]] static const PeloraQrCameraCreateFn kCreateEntry = &pelora_qr_camera_create;
