/*
 * Opens the viewer page from a coroutine, guarded by a flag the caller supplies. The flag is set
 * before the wait for the next event loop turn, and cleared when the page is destroyed or making
 * it fails.
 */
#include "widgets/message_bubble/media/message_bubble_video_launcher.h"

#include "utils/async/completer.h"
#include "utils/async/page_wait.h"
#include "widgets/media/video_viewer_page.h"

#include <QMetaObject>
#include <QWidget>

#include <stdexcept>

QCoro::Task<> MessageBubbleVideoLauncher::openViewer(QPointer<QWidget> window, QString videoPath, double aspectRatio,
                                                     std::optional<QByteArray> thumbnailBytes,
                                                     std::function<bool()> stillShown, Flag opening,
                                                     PageMaker makePage) {
    if (opening.get() || (stillShown && !stillShown())) {
        co_return;
    }
    opening.set(true);
    Completer<void> nextTurn;
    QObject turn;
    // `turn` lives in the coroutine frame, so a frame destroyed while waiting takes the queued
    // call with it.
    QMetaObject::invokeMethod(&turn, [nextTurn]() mutable { nextTurn.complete(); }, Qt::QueuedConnection);
    PageWait<> waiting = whilePageLives(window, nextTurn.future());
    co_await std::move(waiting);
    try {
        // The window may have been destroyed during the wait; the QPointer is null then.
        if (!window) {
            throw std::runtime_error("the window is gone");
        }
        QWidget* page = makePage ? makePage(window, videoPath, std::move(thumbnailBytes), aspectRatio)
                                 : new VideoViewerPage(window, videoPath, std::move(thumbnailBytes), aspectRatio);
        if (!page) {
            throw std::runtime_error("the video page could not be made");
        }
        // The lambda holds its own copy of the setter, because the page outlives this coroutine.
        QObject::connect(page, &QObject::destroyed, [clear = opening.set] { clear(false); });
    } catch (...) {
        opening.set(false);
        throw;
    }
}
