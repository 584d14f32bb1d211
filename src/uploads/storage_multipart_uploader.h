#pragma once

#include "models/upload_config.h"
#include "utils/api_response.h"
#include "utils/failure_kind.h"
#include "utils/upload_cancel_token.h"

#include <QByteArray>
#include <QCoro/QCoroTask>
#include <QList>
#include <QString>
#include <QUrl>
#include <QtGlobal>

#include <nlohmann/json.hpp>

#include <exception>
#include <functional>
#include <memory>
#include <optional>

class RetryPolicy;

// One upload session the service opened.
struct MultipartUploadSession {
    QString providerKey;
    QString kind;
    QString objectKey;
    QString path; // always with a leading "/"
    QString uploadId;
    qint64 partSizeBytes = 0;
    qint64 expiresSeconds = 0;
};

struct MultipartUploadedPart {
    int partNumber = 0; // from 1
    QString eTag;

    nlohmann::ordered_json toJson() const;
};

struct MultipartCompleteResult {
    QString path;
    std::optional<qint64> assetId;
    std::optional<qint64> processStatus;
    std::optional<QString> thumbnailPath; // with a leading "/"
    std::optional<QString> posterPath;    // with a leading "/"
};

// The result of one upload.
struct UploadedMediaRef {
    QString providerKey;
    QString path;
    std::optional<qint64> assetId;
    std::optional<qint64> processStatus;
    std::optional<QString> thumbnailPath;
    std::optional<QString> posterPath;
};

// A picked file: a local path, or its bytes in memory when it has no path.
struct UploadSource {
    QString path;
    QByteArray bytes;
};

// Uploads one file to the service's object storage by the multipart protocol: the service opens a
// session and signs one address per part, each part is PUT straight to storage and its entity tag kept,
// and the service completes the upload. A picture also gets a derived thumbnail object beside it.
//
// Control calls go through HttpUtil; only part bodies go to the signed addresses, which must be https
// (plain http only on a loopback host). The uploader keeps no state: everything of an upload lives in that
// call, and several uploads may run at once. Once a session exists, every way of not completing it
// (failure, cancellation, the time limit, a refused step) aborts it on the service. UI thread only; file
// reads and thumbnails run on workers.
class StorageMultipartUploader {
public:
    using Json = nlohmann::ordered_json;
    using ProgressCallback = std::function<void(double)>;

    struct UploadOptions {
        QString biz; // "playerAvatar", "groupAvatar", "communityAvatar", "square", "live"; chat media none
        ProgressCallback onProgress;                    // fractions 0..1
        std::shared_ptr<UploadCancelToken> cancelToken; // none: not cancellable
    };

    static constexpr int controlTimeoutSeconds = 8;
    static constexpr qint64 putResponseLimitMs = 20000;
    static constexpr qint64 putDrainLimitMs = 5000;
    static constexpr qint64 defaultPartSizeBytes = 5242880;
    // A part is held in memory while it is sent: a service answer above this is not believed.
    static constexpr qint64 maxPartSizeBytes = 100 * 1048576;
    // Control calls: three tries, 1 s and 2 s apart; part bodies: four tries, 1, 2 and 4 s apart. Both
    // after a failure of the network or a time-out only (a 5xx or 429 answer counts as the network's).
    static const RetryPolicy& controlPolicy();
    static const RetryPolicy& partPolicy();

    // One control call: POST of `path` with `body`, signed in, the service given `timeoutSeconds` (none:
    // the REST client's default), answered with the service's envelope. The request is the REST
    // repository's; the composition root installs it once per process, as this layer sits below it.
    using ControlPost = std::function<QCoro::Task<ApiResponse<Json>>(QString path, Json body,
                                                                     std::optional<int> timeoutSeconds)>;
    static void setControlPost(ControlPost post);

    // Nothing when the upload failed, was refused or was cancelled. Throws TimeoutError when the total
    // time limit (from `fileSize`) ran out, and the last error of a step that failed for good.
    [[nodiscard]] QCoro::Task<std::optional<UploadedMediaRef>> uploadFile(UploadDirectUpload directUpload,
                                                                          QString fileName, qint64 fileSize,
                                                                          QString kind, UploadSource file,
                                                                          UploadOptions options = {}) const;

    // --- The pure rules, public for tests.

    // Seconds for a whole upload: 2 s per MiB up to 100 MiB, then 1 s per MiB but never less than at
    // 100 MiB, so a bigger file never gets less time; 0 or less counts as 45; always 45..900.
    static qint64 estimateTotalUploadTimeout(qint64 sizeBytes);
    // Full addresses are reduced to their path and query (the call goes to the REST base); a relative path
    // gets a leading "/"; blank or unparsable gives "/".
    static QString normalizeApiPath(const QString& path);
    // https, or http to a loopback host (the local stand-in service).
    [[nodiscard]] static bool isAllowedUploadUrl(const QUrl& url);
    // The part size: the service's when it is a readable number in 1..maxPartSizeBytes, else the
    // configured one when above 5 MiB and not above the maximum, else 5 MiB.
    static qint64 resolvePartSize(const Json* answered, qint64 configured);
    // A session from a create answer; none unless provider key, object key, upload id and path are set.
    [[nodiscard]] static std::optional<MultipartUploadSession>
    readSession(const Json& result, const QString& kind, const UploadDirectUpload& config);
    static MultipartCompleteResult readCompletion(const Json& result, const MultipartUploadSession& session);

private:
    struct Run;
    struct PutOutcome {
        int status = 0;
        std::optional<QString> eTag;
    };
    using PartList = QList<MultipartUploadedPart>;
    using ChunkReader = std::function<QCoro::Task<QByteArray>(qint64 offset, qint64 size)>;

    [[nodiscard]] static QCoro::Task<std::optional<UploadedMediaRef>>
    guarded(std::shared_ptr<Run> run, QString fileName, QString kind, UploadSource file, QString biz);
    [[nodiscard]] static QCoro::Task<std::optional<UploadedMediaRef>>
    uploadBody(std::shared_ptr<Run> run, QString fileName, QString kind, UploadSource file, QString biz);

    [[nodiscard]] static QCoro::Task<std::optional<MultipartUploadSession>>
    createMultipartUpload(std::shared_ptr<Run> run, QString fileName, qint64 fileSize, QString kind,
                          QString biz);
    [[nodiscard]] static QCoro::Task<std::optional<QUrl>>
    signPartUrl(std::shared_ptr<Run> run, MultipartUploadSession session, int partNumber);
    static QCoro::Task<PutOutcome> putPartBytes(QUrl url, QByteArray bytes);
    [[nodiscard]] static QCoro::Task<std::optional<MultipartCompleteResult>>
    completeMultipartUpload(std::shared_ptr<Run> run, MultipartUploadSession session, QString fileName,
                            qint64 fileSize, PartList parts);
    static QCoro::Task<> abortMultipartUpload(std::shared_ptr<Run> run);
    static QCoro::Task<std::optional<MultipartCompleteResult>>
    uploadBytes(std::shared_ptr<Run> run, QByteArray bytes, QString fileName, qint64 partCount);
    [[nodiscard]] static QCoro::Task<bool> uploadDerivedBytes(std::shared_ptr<Run> main, QByteArray bytes,
                                                              QString derivedKind);
    [[nodiscard]] static QCoro::Task<bool> uploadDerivedGuarded(std::shared_ptr<Run> derived,
                                                                QByteArray bytes, QString derivedKind,
                                                                QString providerKey, QString sourceObjectKey);
    [[nodiscard]] static QCoro::Task<std::optional<MultipartUploadSession>>
    createDerivedMultipartUpload(std::shared_ptr<Run> run, QString providerKey, QString sourceObjectKey,
                                 QString derivedKind, qint64 fileSize);
    [[nodiscard]] static QCoro::Task<bool>
    completeDerivedMultipartUpload(std::shared_ptr<Run> run, MultipartUploadSession session, PartList parts);

    // Signs and puts every part that `read` yields; none when an address or a tag is missing.
    [[nodiscard]] static QCoro::Task<std::optional<PartList>> uploadParts(std::shared_ptr<Run> run,
                                                                          qint64 length, qint64 partCount,
                                                                          ChunkReader read,
                                                                          bool reportProgress);
    // Runs `work` under the total limit for `sizeBytes`; on running out the run stops, its session is
    // aborted and TimeoutError is thrown.
    template <typename T>
    static QCoro::Task<T> underTotalLimit(std::shared_ptr<Run> run, qint64 sizeBytes, QCoro::Task<T> work);
    // Tries `attempt` as `policy` says; `failureOf`, when given, names the kind of a result that failed
    // (none: the result stands).
    template <typename T>
    static QCoro::Task<T> runWithRetry(std::shared_ptr<Run> run, std::function<QCoro::Task<T>()> attempt,
                                       const RetryPolicy& policy,
                                       std::function<std::optional<FailureKind>(const T&)> failureOf);
    // The result map of a successful control call whose "ok" is true; none otherwise.
    [[nodiscard]] static QCoro::Task<std::optional<Json>> control(QString endpoint, Json body,
                                                                  std::optional<int> timeout);
};
