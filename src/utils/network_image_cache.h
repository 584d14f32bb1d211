#pragma once

#include "utils/async/completer.h"
#include "utils/net/http_access.h"

#include <QCache>
#include <QCoro/QCoroTask>
#include <QHash>
#include <QImage>
#include <QObject>
#include <QString>

#include <optional>

// Pictures loaded from addresses, kept in memory by address so a picture shown again draws at once.
// One download per address at a time; later askers join it. Failures are not kept: the next ask tries
// again.
class NetworkImageCache : public QObject {
    Q_OBJECT
public:
    static NetworkImageCache& instance();

    // What a picture is for, which sets how many bytes its download may take (utils/transport_limits.h):
    // a picture shown on its own (a profile picture, a post's picture, a viewer) or a small preview beside
    // text (a link card, a picture in Markdown).
    enum class Use { picture, preview };

    std::optional<QImage> cached(const QString& url) const;
    // The decoded picture, or none when the address is unusable, the download fails or passes the use's
    // size limit, or the data is no picture. A later asker of a running address joins its download.
    QCoro::Task<std::optional<QImage>> load(QString url, Use use = Use::picture);
    static qint64 maxBytesFor(Use use);

    void clear();

Q_SIGNALS:
    // Bytes of a running download of `url`; `total` is what the reply announced (-1 or 0 when unknown).
    void progress(const QString& url, qint64 received, qint64 total);

private:
    NetworkImageCache();

    HttpAccess m_network;
    QCache<QString, QImage> m_images;
    QHash<QString, Completer<std::optional<QImage>>> m_running;
};
