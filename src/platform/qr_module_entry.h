#pragma once

// The QR module's C entry points, shared by the loader (platform/qr_codes.cpp) and the module, so both agree
// on their types.

#include <QString>
#include <QStringList>

class QImage;
class QrCameraScanner;

extern "C" {
// Appends the texts of the QR codes in `image` to `texts`; 0 on success, else the reason in `error`.
using PeloraQrDecodeFn = int (*)(const QImage* image, QStringList* texts, QString* error);
// A scanner on the machine's default camera, or null with the reason in `error` (no camera, say).
using PeloraQrCameraCreateFn = QrCameraScanner* (*)(QString* error);
}
