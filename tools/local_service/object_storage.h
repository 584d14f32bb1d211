#pragma once

#include <QByteArray>
#include <QHash>
#include <QMap>
#include <QString>
#include <QStringList>
#include <QtGlobal>

#include "local_service/plain_route.h"

#include <nlohmann/json.hpp>

#include <functional>
#include <optional>

namespace localsvc {

class LocalService;

// The service's object storage and its multipart upload protocol, at the endpoint paths the upload
// configuration names (HomeEndpoints::uploadConfig):
//   "/upload/multipart/create", "/upload/multipart/sign-part", "/upload/multipart/complete",
//   "/upload/multipart/abort", "/upload/multipart/derived/create", "/upload/multipart/derived/complete"
// (sealed REST, signed-in user only, each session its creator's). A signed part address is a PUT to
// "/storage/upload/<uploadId>/<partNumber>?token=..." that answers the part's MD5 as its ETag; completed
// objects are served by GET "/media/<objectKey>", below the provider's public base address.
class ObjectStorage {
public:
    using Json = nlohmann::ordered_json;

    static constexpr const char* kProviderKey = "local";
    static constexpr qint64 kPartSizeBytes = 5 * 1024 * 1024;

    enum class State { open, completed, aborted };

    struct Session {
        qint64 ownerId = 0;
        QString uploadId;
        QString kind;
        QString objectKey;
        QString fileName;
        qint64 fileSize = 0;
        qint64 partSizeBytes = kPartSizeBytes;
        QString sourceObjectKey; // derived sessions only
        QString derivedKind;     // "imageThumb" or "videoPoster"; empty for a main upload
        State state = State::open;
        QMap<int, QByteArray> parts;
        QMap<int, QString> eTags;
        QHash<int, QString> tokens; // signed addresses handed out, by part number
    };

    explicit ObjectStorage(LocalService& service);
    void install();

    // --- Knobs
    // Answers the next `times` part PUTs (-1: all) with `status` and an empty body, storing nothing.
    void failPuts(int status, int times = -1);
    // What create answers as "partSizeBytes"; none leaves the field out. The parts are still checked
    // against the size actually used, which is this value when it is a sane number, else 5 MiB.
    void setAnsweredPartSize(std::optional<Json> value) { m_answeredPartSize = std::move(value); }
    // The origin of signed part addresses; empty means this service's own.
    void setSignedUrlOrigin(const QString& origin) { m_signedUrlOrigin = origin; }

    // The time source of putTimesMs (milliseconds); real time unless set.
    void setClock(std::function<qint64()> nowMs) { m_nowMs = std::move(nowMs); }

    // --- What happened
    int putCount() const { return m_putCount; }
    // The request headers of every part PUT, in arrival order.
    QList<QList<QPair<QByteArray, QByteArray>>> putHeaders() const { return m_putHeaders; }
    // When each part PUT arrived, answered or not.
    QList<qint64> putTimesMs() const { return m_putTimesMs; }
    // Upload ids in creation order, derived ones included.
    QStringList uploadIds() const { return m_order; }
    const Session* session(const QString& uploadId) const;
    std::optional<QByteArray> object(const QString& objectKey) const;
    // The bodies of the control calls to one endpoint path ("/upload/multipart/create", ...), in order.
    QList<Json> requests(const QString& endpointPath) const { return m_requests.value(endpointPath); }

    // The processed-media record the service keeps for an asset id (a completed upload gets one, ready);
    // tests put records of their own, such as one still processing. POST "/media/asset/batch" answers
    // the records of the known ids among a JSON array of ids.
    void setAsset(qint64 assetId, Json record) { m_assets.insert(assetId, std::move(record)); }
    // Completed uploads answer (and record) an asset still processing: process status 1, no thumbnail
    // or poster, until a test puts the ready record with setAsset.
    void setProcessingUploads(bool processing) { m_processingUploads = processing; }
    std::optional<Json> asset(qint64 assetId) const;

    // --- Media files served below "/media/"
    // GET answers Content-Length and a strong ETag; "Range: bytes=N-" (or N-M) gives 206 with Content-Range,
    // a range starting at or past the end 416; "If-Range" with another tag gives the whole file (200). A
    // missing "<stem>_thumb.jpg" or "<stem>_poster.jpg" is served as a small picture when an object
    // "<stem>.<ext>" exists. A missing object is 404.
    // Puts (or replaces: a changed file gets a new ETag) an object as if uploaded.
    void putObject(const QString& objectKey, QByteArray bytes) {
        m_objects.insert(objectKey, std::move(bytes));
    }
    // The object answers 200 with the whole file to ranged requests, as a server without range support.
    void setIgnoreRange(const QString& objectKey, bool ignore);
    // Ranged requests get a 206 that starts at byte 0 whatever was asked, as a confused server would.
    void setMisplaceRange(const QString& objectKey, bool misplace) {
        m_misplaceRange.insert(objectKey, misplace);
    }
    // The object's reply stops after `bytes` body bytes and the connection stays open; -1 ends that.
    void setStallAfter(const QString& objectKey, qint64 bytes);
    // The object answers 302 with this Location.
    void setRedirect(const QString& objectKey, const QString& location) {
        m_redirects.insert(objectKey, location);
    }
    // A whole answer to a request that accepts gzip goes out gzip-compressed with "Content-Encoding: gzip";
    // Content-Length is then the compressed length.
    void setGzipEncoded(const QString& objectKey, bool gzip) { m_gzipEncoded.insert(objectKey, gzip); }
    // The object answers `status` with no body.
    void failMedia(const QString& objectKey, int status) { m_mediaFailures.insert(objectKey, status); }
    // The object is served again.
    void clearMediaFailure(const QString& objectKey) { m_mediaFailures.remove(objectKey); }
    // GET requests for media files, by object key, and the headers of the last one.
    int mediaGetCount(const QString& objectKey) const { return m_mediaGets.value(objectKey); }
    QList<QPair<QByteArray, QByteArray>> lastMediaHeaders(const QString& objectKey) const {
        return m_lastMediaHeaders.value(objectKey);
    }
    // The small picture served for missing "_thumb.jpg" and "_poster.jpg" variants.
    static QByteArray variantBytes(const QString& objectKey);

    // Drops every session, object, asset and knob.
    void clear();

private:
    Session* ownSession(const Json& body, qint64 userId);
    PlainReply serveMedia(const PlainRequest& request);

    LocalService& m_service;
    QHash<QString, Session> m_sessions;
    QStringList m_order;
    QHash<QString, QByteArray> m_objects;
    // Derived object paths by source object key and derived kind.
    QHash<QString, QHash<QString, QString>> m_derived;
    QHash<QString, QList<Json>> m_requests;
    int m_putCount = 0;
    QList<qint64> m_putTimesMs;
    std::function<qint64()> m_nowMs;
    int m_failPutStatus = 0;
    int m_failPutTimes = 0;
    std::optional<Json> m_answeredPartSize = Json(kPartSizeBytes);
    QString m_signedUrlOrigin;
    qint64 m_nextAssetId = 1001;
    QHash<qint64, Json> m_assets;
    bool m_processingUploads = false;
    QHash<QString, bool> m_ignoreRange;
    QHash<QString, qint64> m_stallAfter;
    QHash<QString, int> m_mediaFailures;
    QHash<QString, QString> m_redirects;
    QHash<QString, bool> m_misplaceRange;
    QHash<QString, bool> m_gzipEncoded;
    QList<QList<QPair<QByteArray, QByteArray>>> m_putHeaders;
    QHash<QString, int> m_mediaGets;
    QHash<QString, QList<QPair<QByteArray, QByteArray>>> m_lastMediaHeaders;
};

} // namespace localsvc
