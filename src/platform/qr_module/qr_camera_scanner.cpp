/*
 * Runs a camera into a sink and hands each frame to the live view and to the background decoder.
 * Texts and camera errors go out through the listener, which is looked up at the moment of each
 * report, so it can be replaced while the camera runs.
 */
#include "platform/qr_module/qr_camera_scanner.h"

#include "platform/qr_module/qr_camera_view.h"
#include "platform/qr_module/qr_image_decoder.h"

#include <QCameraDevice>
#include <QMediaDevices>
#include <QVideoFrame>

#include <exception>

namespace {

// A frame zxing cannot read is a frame without a code; the next one is tried.
QStringList decodeFrame(const QImage& frame) {
    // An exception let through here would be stored in the future and thrown again on the owner's
    // thread when the result is read.
    try {
        return decodeQrImage(frame);
    } catch (const std::exception&) {
        return {};
    }
}

} // namespace

QtQrCameraScanner::QtQrCameraScanner(const QCameraDevice& device)
    : m_camera(device)
    , m_view(new QrCameraView)
    , m_decoder(&decodeFrame, [this](const QStringList& texts) {
        if (m_listener.detected) {
            m_listener.detected(texts);
        }
    }) {
    m_session.setCamera(&m_camera);
    m_session.setVideoSink(&m_sink);
    // The sink may report from the camera's streaming thread; the context queues each frame to this thread.
    QObject::connect(&m_sink, &QVideoSink::videoFrameChanged, &m_sink,
                     [this](const QVideoFrame& frame) { takeFrame(frame); });
    QObject::connect(&m_camera, &QCamera::errorOccurred, &m_camera,
                     [this](QCamera::Error, const QString& text) {
                         if (m_listener.failed) {
                             m_listener.failed(text.isEmpty() ? QStringLiteral("camera error") : text);
                         }
                     });
}

QtQrCameraScanner::~QtQrCameraScanner() {
    // The listener is cleared first, so that stopping the camera can't call back into an owner
    // that is tearing down. The view may already be gone with its widget parent; the pointer is
    // then null and the delete does nothing.
    m_listener = {};
    m_camera.stop();
    delete m_view.data();
}

void QtQrCameraScanner::takeFrame(const QVideoFrame& frame) {
    const QImage image = frame.toImage();
    if (image.isNull()) {
        return;
    }
    // The view gets each valid frame, including those the busy decoder drops, and decoding goes on
    // after the view is deleted.
    if (m_view) {
        m_view->setFrame(image);
    }
    m_decoder.offer(image);
}

QrCameraScanner::Torch QtQrCameraScanner::torch() const {
    if (!m_camera.isTorchModeSupported(QCamera::TorchOn)) {
        return Torch::unavailable;
    }
    // Any mode other than on counts as off, so toggling from it turns the torch on.
    return m_camera.torchMode() == QCamera::TorchOn ? Torch::on : Torch::off;
}

void QtQrCameraScanner::toggleTorch() {
    const Torch now = torch();
    if (now == Torch::unavailable) {
        return;
    }
    m_camera.setTorchMode(now == Torch::on ? QCamera::TorchOff : QCamera::TorchOn);
}

QrCameraScanner::Facing QtQrCameraScanner::facing() const {
    switch (m_camera.cameraDevice().position()) {
    case QCameraDevice::FrontFace:
        return Facing::front;
    case QCameraDevice::BackFace:
        return Facing::back;
    case QCameraDevice::UnspecifiedPosition:
        break;
    }
    return Facing::other;
}

void QtQrCameraScanner::switchCamera() {
    const QList<QCameraDevice> devices = QMediaDevices::videoInputs();
    if (devices.size() < 2) {
        return;
    }
    const qsizetype at = devices.indexOf(m_camera.cameraDevice());
    // Wraps around: with three cameras, index 2 leads to 0. A current camera that is no longer
    // listed gives -1, which also leads to 0.
    const QCameraDevice next = devices.at((at + 1) % devices.size());
    // Read before the stop, which would clear it; a stopped scanner changes camera without
    // starting.
    const bool active = m_camera.isActive();
    m_camera.stop();
    m_camera.setCameraDevice(next);
    if (active) {
        m_camera.start();
    }
}

QObject* QtQrCameraScanner::view() {
    return m_view.data();
}
