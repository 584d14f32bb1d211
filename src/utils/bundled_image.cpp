/*
 * Reads pictures by path, using a result decoded ahead of time when there is one. A prefetch parks
 * a future per path under a mutex; the next read removes it and waits, or decodes on the spot.
 */
#include "utils/bundled_image.h"

#include <QFileInfo>
#include <QHash>
#include <QImageReader>
#include <QMutex>

#include <future>

namespace {

QImage decode(const QString& path) {
    if (!QFileInfo::exists(path)) {
        return QImage();
    }
    QImageReader reader(path, QFileInfo(path).suffix().toLower().toLatin1());
    reader.setAutoDetectImageFormat(false);
    return reader.read();
}

struct Prefetches {
    QMutex mutex;
    QHash<QString, std::shared_future<QImage>> pending;
};

Prefetches& prefetches() {
    static Prefetches instance;
    return instance;
}

} // namespace

QImage readBundledImage(const QString& path) {
    std::shared_future<QImage> prefetched;
    {
        Prefetches& p = prefetches();
        QMutexLocker lock(&p.mutex);
        // take() removes the entry, so one prefetch serves one read; without an entry the future
        // is not valid.
        prefetched = p.pending.take(path);
    }
    if (prefetched.valid()) {
        // Waited for outside the lock, so calls for other paths are not held up.
        return prefetched.get();
    }
    return decode(path);
}

void prefetchBundledImage(const QString& path) {
    Prefetches& p = prefetches();
    QMutexLocker lock(&p.mutex);
    if (!p.pending.contains(path)) {
        p.pending.insert(path, std::async(std::launch::async, decode, path).share());
    }
}
