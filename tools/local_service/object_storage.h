#pragma once

#include <QByteArray>
#include <QHash>
#include <QMap>
#include <QString>
#include <QStringList>
#include <QtGlobal>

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
    std::optional<Json> asset(qint64 assetId) const;

    // Drops every session, object, asset and knob.
    void clear();

private:
    Session* ownSession(const Json& body, qint64 userId);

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
};

} // namespace localsvc
