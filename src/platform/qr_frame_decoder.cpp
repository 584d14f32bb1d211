#include "platform/qr_frame_decoder.h"

#include <QFutureWatcher>
#include <QtConcurrent/QtConcurrentRun>

QrFrameDecoder::QrFrameDecoder(std::function<QStringList(const QImage&)> decode,
                               std::function<void(const QStringList&)> detected)
    : m_decode(std::move(decode))
    , m_detected(std::move(detected)) {}

QrFrameDecoder::~QrFrameDecoder() {
    delete m_running;
}

bool QrFrameDecoder::busy() const {
    return m_running != nullptr;
}

bool QrFrameDecoder::offer(const QImage& frame) {
    if (m_running || frame.isNull()) {
        return false;
    }
    auto* watcher = new QFutureWatcher<QStringList>;
    m_running = watcher;
    QObject::connect(watcher, &QFutureWatcher<QStringList>::finished, watcher, [this, watcher] {
        QStringList texts = watcher->result();
        texts.removeAll(QString());
        // Free before reporting, so the listener may offer the next frame or delete this decoder. The
        // watcher goes later, since this runs inside its signal.
        m_running = nullptr;
        watcher->deleteLater();
        if (!texts.isEmpty() && m_detected) {
            const auto detected = m_detected;
            detected(texts);
        }
    });
    watcher->setFuture(QtConcurrent::run(m_decode, frame));
    return true;
}
