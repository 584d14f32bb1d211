/*
 * Turns text into QR modules and pictures or camera frames into text, through two libraries that
 * load on first use. Encoding goes through the `qrencode` functions, while decoding and the camera
 * share one module object and look up C entry points in it. Missing libraries come back as empty
 * results, with the reason logged, or for the camera as null with the reason handed to the caller.
 */
#include "platform/qr_codes.h"

#include "platform/qr_module_entry.h"
#include "platform/qrencode_library.h"
#include "utils/async/offload.h"
#include "utils/lazy_library.h"
#include "utils/log.h"
#include "utils/own_module.h"

#include <QImage>
#include <QImageReader>

#include <qrencode.h>

#include <cerrno>
#include <cstring>
#include <memory>
#include <stdexcept>

namespace {

const QString kQrCodesTag = QStringLiteral("[QrCodes]");

class QrModuleUnavailable : public std::runtime_error {
public:
    using std::runtime_error::runtime_error;
};

// Built on the first call; C++ makes that initialisation thread-safe, which matters because
// `decode` also runs on workers.
OwnModule& qrModule() {
    static OwnModule m(QStringLiteral("PELORA_QR_MODULE"), QStringLiteral("libpelora_qr.so"),
                       "QR code reading", kQrCodesTag);
    return m;
}

QrCameraScanners::Maker& scannerMaker() {
    static QrCameraScanners::Maker m;
    return m;
}

} // namespace

namespace {

// `high` leaves the switch and shares the final return, so a value outside the enum also gets the
// strongest correction.
QRecLevel qrencodeLevel(QrCodes::Level level) {
    switch (level) {
    case QrCodes::Level::low:
        return QR_ECLEVEL_L;
    case QrCodes::Level::medium:
        return QR_ECLEVEL_M;
    case QrCodes::Level::quartile:
        return QR_ECLEVEL_Q;
    case QrCodes::Level::high:
        break;
    }
    return QR_ECLEVEL_H;
}

} // namespace

std::optional<QrMatrix> QrCodes::encode(const QString& text, Level level) {
    if (text.isEmpty()) {
        return std::nullopt;
    }
    QString failure;
    // This has to succeed before any `QRcode_` call, since those are forwarded into the loaded
    // library.
    if (!qrencodeLibrary().ensureLoaded(&failure)) {
        logDebug(kQrCodesTag, failure);
        return std::nullopt;
    }
    const QByteArray utf8 = text.toUtf8();
    // Version 0 lets the library pick the smallest code that fits, and the last argument keeps
    // letter case. The deleter returns the code to the library that allocated it, on every path
    // out.
    const std::unique_ptr<QRcode, void (*)(QRcode*)> code(
        QRcode_encodeString(utf8.constData(), 0, qrencodeLevel(level), QR_MODE_8, 1), &QRcode_free);
    if (!code) {
        // ERANGE: more than the largest code holds at that level.
        logDebug(kQrCodesTag,
                 QStringLiteral("encoding failed: %1").arg(QString::fromLocal8Bit(strerror(errno))));
        return std::nullopt;
    }
    QrMatrix matrix;
    matrix.size = code->width;
    const std::size_t count = std::size_t(code->width) * std::size_t(code->width);
    matrix.modules.resize(count);
    for (std::size_t i = 0; i < count; ++i) {
        // Only the lowest bit holds the colour; the others describe the module's role. At width 21
        // there are 441 entries, and x = 2, y = 1 is entry 23.
        matrix.modules[i] = (code->data[i] & 1) != 0;
    }
    return matrix;
}

QStringList QrCodes::decode(const QImage& image) {
    if (image.isNull()) {
        return {};
    }
    const auto decodeFn = qrModule().tryResolve<PeloraQrDecodeFn>("pelora_qr_decode");
    if (!decodeFn) {
        logDebug(kQrCodesTag, QStringLiteral("decoding skipped: %1").arg(qrModule().failure()));
        return {};
    }
    QStringList texts;
    QString error;
    if (decodeFn(&image, &texts, &error) != 0) {
        logDebug(kQrCodesTag, QStringLiteral("decoding failed: %1").arg(error));
        return {};
    }
    return texts;
}

QCoro::Task<QStringList> QrCodes::decodeFile(QString path) {
    // Shared with the worker's lambda, so the list it writes to stays alive even if this coroutine
    // is destroyed first.
    auto texts = std::make_shared<QStringList>();
    QCoro::Task<> decoding = runOnWorker([path, texts] {
        QImageReader reader(path);
        // Applies the orientation stored in the file's metadata, such as a phone photo's rotation.
        reader.setAutoTransform(true);
        const QImage image = reader.read();
        if (image.isNull()) {
            logDebug(kQrCodesTag, QStringLiteral("no picture to decode: %1").arg(reader.errorString()));
            return;
        }
        *texts = decode(image);
    });
    co_await std::move(decoding);
    co_return *texts;
}

std::unique_ptr<QrCameraScanner> QrCameraScanners::create(QString& error) {
    // An installed maker wins before the module is touched, so tests need neither module nor
    // camera.
    if (scannerMaker()) {
        return scannerMaker()(error);
    }
    try {
        const auto createFn =
            qrModule().resolve<PeloraQrCameraCreateFn, QrModuleUnavailable>("pelora_qr_camera_create");
        // The caller owns the scanner; a null from the module passes through with `error` already
        // filled.
        return std::unique_ptr<QrCameraScanner>(createFn(&error));
    } catch (const QrModuleUnavailable& e) {
        error = QString::fromStdString(e.what());
        return nullptr;
    }
}

void QrCameraScanners::setMaker(Maker m) {
    scannerMaker() = std::move(m);
}
