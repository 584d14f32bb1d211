#pragma once

#include "platform/qr_codes.h"

#include <QList>
#include <QObject>
#include <QPointer>
#include <QString>
#include <QStringList>
#include <QWidget>

// A camera scanner the test drives: it reports the codes and failures the test makes it report and records
// what it is asked. A QObject too, so that a test can hold it in a QPointer and see when its owner deletes
// it.
class FakeQrCameraScanner final : public QObject, public QrCameraScanner {
public:
    FakeQrCameraScanner();
    ~FakeQrCameraScanner() override;

    void setListener(Listener listener) override { m_listener = std::move(listener); }
    void start() override;
    void stop() override;
    Torch torch() const override { return m_torch; }
    void toggleTorch() override;
    Facing facing() const override { return m_cameras.at(m_camera); }
    void switchCamera() override;
    QObject* view() override { return m_view.data(); }

    // Reports `texts` as one frame's codes. Like a camera, a stopped scanner sees nothing: false then, and
    // the listener hears nothing.
    bool detect(const QStringList& texts);
    // Reports a camera failure and stops, as the camera would.
    void fail(const QString& error);

    int starts() const { return m_starts; }
    int stops() const { return m_stops; }
    bool running() const { return m_running; }
    int switches() const { return m_switches; }
    void setTorch(Torch torch) { m_torch = torch; }
    // The machine's cameras in the order switchCamera() goes through them; the first is in use.
    void setCameras(const QList<Facing>& cameras);

private:
    Listener m_listener;
    QPointer<QWidget> m_view;
    QList<Facing> m_cameras{Facing::back, Facing::front};
    qsizetype m_camera = 0;
    Torch m_torch = Torch::off;
    int m_starts = 0;
    int m_stops = 0;
    int m_switches = 0;
    bool m_running = false;
};

// Installs a maker handing out fake scanners while it lives, and removes it after. `failWith` makes the
// following creations fail with that error instead, as on a machine without a camera.
class ScopedFakeQrCameraScanners {
public:
    ScopedFakeQrCameraScanners();
    ~ScopedFakeQrCameraScanners();

    ScopedFakeQrCameraScanners(const ScopedFakeQrCameraScanners&) = delete;
    ScopedFakeQrCameraScanners& operator=(const ScopedFakeQrCameraScanners&) = delete;

    void failWith(const QString& error) { m_error = error; }
    void succeed() { m_error.clear(); }

    // Every scanner handed out, in order; null once its owner deleted it.
    const QList<QPointer<FakeQrCameraScanner>>& made() const { return m_made; }
    FakeQrCameraScanner* latest() const { return m_made.isEmpty() ? nullptr : m_made.last().data(); }

private:
    QString m_error;
    QList<QPointer<FakeQrCameraScanner>> m_made;
};
