/*
 * Serves pictures to paint code without blocking it: pictureFor() answers from the shared cache or
 * starts a detached download and returns a null image. When a download succeeds, finished() calls
 * the owner back, and the repaint that follows finds the picture in the cache. m_asked ties these
 * together by holding the addresses that are loading or have failed.
 */
#include "widgets/painted_picture_loads.h"

#include "utils/async/page_wait.h"
#include "utils/async/spawn_detached.h"
#include "utils/network_image_cache.h"

#include <QCoro/QCoroTask>
#include <QUrl>

namespace {

QCoro::Task<> load(QPointer<QObject> owner, PaintedPictureLoads* loads, QString url,
                   std::function<void(PaintedPictureLoads*, const QString&, bool)> finished) {
    PageWait<std::optional<QImage>> loading = whilePageLives(owner, NetworkImageCache::instance().load(url));
    // The owner may be destroyed during this wait, and `loads` is a raw pointer, so it is used
    // only after the check below.
    const std::optional<QImage> image = co_await std::move(loading);
    // The loads live inside their owner: gone with it.
    if (owner) {
        finished(loads, url, image.has_value());
    }
}

} // namespace

PaintedPictureLoads::PaintedPictureLoads(QObject* owner, QString logTag, std::function<void(const QString&)> loaded)
    : m_owner(owner)
    , m_logTag(std::move(logTag))
    , m_loaded(std::move(loaded)) {}

QImage PaintedPictureLoads::pictureFor(const QString& url) {
    const QString scheme = QUrl(url).scheme().toLower();
    if (scheme != u"http" && scheme != u"https") {
        return {};
    }
    if (const std::optional<QImage> cached = NetworkImageCache::instance().cached(url)) {
        return *cached;
    }
    if (m_owner && !m_asked.contains(url)) {
        // Marked before the load starts, so that repeated paints do not start a second one.
        m_asked.insert(url);
        spawnDetached(m_owner, load(m_owner, this, url,
                                    [](PaintedPictureLoads* loads, const QString& done, bool ok) {
                                        loads->finished(done, ok);
                                    }),
                      m_logTag);
    }
    return {};
}

void PaintedPictureLoads::finished(const QString& url, bool ok) {
    // The address stays in m_asked, which is what keeps a failed picture from being requested at
    // every paint.
    if (!ok) {
        return;
    }
    // Loaded pictures are the cache's to keep; should it drop one, the next paint asks again.
    m_asked.remove(url);
    if (m_loaded) {
        m_loaded(url);
    }
}
