#pragma once

#include "platform/qr_codes.h"
#include "platform/qr_frame_decoder.h"

#include <QCamera>
#include <QMediaCaptureSession>
#include <QPointer>
#include <QVideoSink>

class QCameraDevice;
class QVideoFrame;
class QrCameraView;

// The machine's camera through Qt Multimedia: its frames go to the view and, one at a time, to the decoder.
class QtQrCameraScanner final : public QrCameraScanner {
public:
    explicit QtQrCameraScanner(const QCameraDevice& device);
    ~QtQrCameraScanner() override;

    void setListener(Listener listener) override { m_listener = std::move(listener); }
    void start() override { m_camera.start(); }
    void stop() override { m_camera.stop(); }
    Torch torch() const override;
    void toggleTorch() override;
    Facing facing() const override;
    void switchCamera() override;
    QObject* view() override;

private:
    void takeFrame(const QVideoFrame& frame);

    Listener m_listener;
    QCamera m_camera;
    QVideoSink m_sink;
    // After the camera and the sink, so that it lets go of both first.
    QMediaCaptureSession m_session;
    QPointer<QrCameraView> m_view;
    // Last, so that no decode reports to a half-destroyed scanner.
    QrFrameDecoder m_decoder;
};
