/*
 * Simulates a QR camera whose frames, failures, torch and camera list are set by the test. The
 * scoped installer's maker passes ownership of each scanner to the caller and keeps only a
 * QPointer to it.
 */
#include "support/fake_qr_camera_scanner.h"

FakeQrCameraScanner::FakeQrCameraScanner()
    : m_view(new QWidget) {
    m_view->setObjectName(QStringLiteral("fakeQrCameraView"));
}

FakeQrCameraScanner::~FakeQrCameraScanner() {
    delete m_view.data();
}

void FakeQrCameraScanner::start() {
    ++m_starts;
    m_running = true;
}

void FakeQrCameraScanner::stop() {
    ++m_stops;
    m_running = false;
}

void FakeQrCameraScanner::toggleTorch() {
    if (m_torch != Torch::unavailable) {
        m_torch = m_torch == Torch::on ? Torch::off : Torch::on;
    }
}

void FakeQrCameraScanner::switchCamera() {
    ++m_switches;
    // Wraps around: with two cameras the index goes 0, 1, 0. The list must not be empty, or the
    // modulo divides by zero.
    m_camera = (m_camera + 1) % m_cameras.size();
}

void FakeQrCameraScanner::setCameras(const QList<Facing>& cameras) {
    Q_ASSERT(!cameras.isEmpty());
    m_cameras = cameras;
    // The old index could lie past the end of a shorter list.
    m_camera = 0;
}

bool FakeQrCameraScanner::detect(const QStringList& texts) {
    if (!m_running) {
        return false;
    }
    if (m_listener.detected) {
        m_listener.detected(texts);
    }
    return true;
}

void FakeQrCameraScanner::fail(const QString& error) {
    // Cleared before the callback, so a listener that calls start() again leaves the scanner
    // running.
    m_running = false;
    if (m_listener.failed) {
        m_listener.failed(error);
    }
}

ScopedFakeQrCameraScanners::ScopedFakeQrCameraScanners() {
    QrCameraScanners::setMaker([this](QString& error) -> std::unique_ptr<QrCameraScanner> {
        // Checked at each creation; an empty error means success.
        if (!m_error.isEmpty()) {
            error = m_error;
            return nullptr;
        }
        auto scanner = std::make_unique<FakeQrCameraScanner>();
        m_made.append(scanner.get());
        return scanner;
    });
}

ScopedFakeQrCameraScanners::~ScopedFakeQrCameraScanners() {
    QrCameraScanners::setMaker({});
}
