#pragma once

#include <QMetaObject>

#include <functional>
#include <optional>

class MediaCacheService;

// Which of two downloads started first, seen as the cache reports each change: once the first is done the
// other may rightly start, before a test that polls would look again.
class DownloadStartOrder {
public:
    DownloadStartOrder(MediaCacheService* cache, std::function<bool()> firstStarted,
                       std::function<bool()> otherStarted);
    ~DownloadStartOrder();
    DownloadStartOrder(const DownloadStartOrder&) = delete;
    DownloadStartOrder& operator=(const DownloadStartOrder&) = delete;

    // Set once the first has started: whether the other had started by then.
    std::optional<bool> otherStartedBefore() const { return m_otherStartedBefore; }

private:
    QMetaObject::Connection m_watch;
    std::optional<bool> m_otherStartedBefore;
};
