#pragma once

#include <QImage>
#include <QStringList>

#include <functional>

template <typename T> class QFutureWatcher;

// Decodes a stream of frames (a camera's) on a worker, one at a time: a frame offered while one is being
// decoded is dropped, so a slow decode never queues stale frames. A frame whose codes hold at least one
// non-empty text is reported on the thread that owns the decoder. Built into the QR module as well, which
// runs it over the camera; nothing here needs the module.
class QrFrameDecoder {
public:
    // `decode` runs on a worker thread and must be safe there; `detected` runs on the owner's thread with the
    // non-empty texts of one frame.
    QrFrameDecoder(std::function<QStringList(const QImage&)> decode,
                   std::function<void(const QStringList&)> detected);
    // A decode still running finishes on its worker; its result is dropped.
    ~QrFrameDecoder();

    QrFrameDecoder(const QrFrameDecoder&) = delete;
    QrFrameDecoder& operator=(const QrFrameDecoder&) = delete;

    // Starts decoding `frame` unless one is being decoded; true when taken, false when dropped.
    bool offer(const QImage& frame);
    bool busy() const;

private:
    std::function<QStringList(const QImage&)> m_decode;
    std::function<void(const QStringList&)> m_detected;
    // The decode in progress, on the owner's thread: its finished signal brings the result back there, and
    // deleting it with the decoder drops a result still to come.
    QFutureWatcher<QStringList>* m_running = nullptr;
};
