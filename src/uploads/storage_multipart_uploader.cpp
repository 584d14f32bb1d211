/*
 * Uploads a file or a block of bytes to storage in parts: a control service opens a session, signs
 * an address per part, and the bytes go there by PUT before the service is told to assemble them.
 * uploadFile puts uploadBody under guarded, which aborts unfinished sessions, and under
 * underTotalLimit, which caps the whole time. All of them share one Run holding the session, the
 * cancel token and the stop flags. Session first, then parts, then completion is the order the
 * code depends on, because each step sends the keys the session gave. Images and videos may also
 * get a thumbnail or poster, uploaded through a Run of its own so that its failure leaves the main
 * upload alone.
 */
#include "uploads/storage_multipart_uploader.h"

#include "configs/app_config.h"
#include "session/http_util.h"
#include "utils/async/clock.h"
#include "utils/async/with_timeout.h"
#include "utils/error_text.h"
#include "utils/image_thumbnail_service.h"
#include "utils/json/json_reader.h"
#include "utils/log.h"
#include "utils/net/http_access.h"
#include "utils/network_error.h"
#include "utils/reply_finished.h"
#include "utils/video_poster_service.h"

#include <QCoro/QCoroFuture>
#include <QFile>
#include <QFileInfo>
#include <QMimeDatabase>
#include <QPointer>
#include <QtConcurrent/QtConcurrentRun>

#include <algorithm>
#include <cmath>
#include <stdexcept>

namespace {

using Json = nlohmann::ordered_json;

// Kept as a double so that a size divides into fractional MiB; the rounding up in
// estimateTotalUploadTimeout depends on that fraction.
constexpr double kMiB = 1048576.0;

// Thrown inside an upload when its token is found set (or its time limit ran out); it never leaves the
// uploader.
class UploadCancelled : public std::exception {
public:
    const char* what() const noexcept override { return "upload cancelled"; }
};

// A PUT that got no HTTP answer, with the reason; the connection level covers socket and TLS failures, not
// a proxy's.
class UploadTransportError : public NetworkError {
public:
    UploadTransportError(bool connectionLevel, const std::string& what)
        : NetworkError(what)
        , m_connectionLevel(connectionLevel) {}
    bool connectionLevel() const { return m_connectionLevel; }

private:
    // Read by isRetryableError: true makes the failure retryable whatever its text says, false
    // leaves the decision to the words in the message.
    bool m_connectionLevel;
};

// The type behind an exception_ptr can only be found by rethrowing it, so the error is thrown and
// caught again here. `error` must not be null, since rethrowing a null pointer is undefined; both
// callers ask only once a failure is stored.
bool isCancellation(const std::exception_ptr& error) {
    try {
        std::rethrow_exception(error);
    } catch (const UploadCancelled&) {
        return true;
    } catch (...) {
        return false;
    }
}

void logFailure(const char* operation, const QString& error) {
    logLine(QStringLiteral("StorageMultipartUploader.%1 failed: %2").arg(QLatin1String(operation), error));
}

// The value under `key` unless absent or null.
const Json* field(const Json& object, const char* key) {
    // Anything but an object counts as having no fields. The returned pointer leads into `object`,
    // so it must not be used after that object is changed or destroyed.
    if (!object.is_object()) {
        return nullptr;
    }
    const auto it = object.find(key);
    return it == object.end() || it->is_null() ? nullptr : &*it;
}

// Text values of answers: their text form, trimmed; absent gives "".
QString text(const Json& object, const char* key) {
    const Json* value = field(object, key);
    if (!value) {
        return {};
    }
    // Booleans are spelled out here and do not reach JsonReader::toText.
    if (value->is_boolean()) {
        return value->get<bool>() ? QStringLiteral("true") : QStringLiteral("false");
    }
    return JsonReader::toText(*value).trimmed();
}

// An empty path becomes "/", so callers for whom empty means "no path" have to test for that
// before calling.
QString withLeadingSlash(const QString& path) {
    return path.startsWith(u'/') ? path : u'/' + path;
}

// Reads a path that may come under either of two spellings. The second key counts only when the
// first is absent or null: a first key that is present but blank gives nullopt without a look at
// the second.
std::optional<QString> optionalPath(const Json& object, const char* key, const char* pascalKey) {
    QString value = text(object, key);
    if (!field(object, key)) {
        value = text(object, pascalKey);
    }
    return value.isEmpty() ? std::nullopt : std::optional<QString>(withLeadingSlash(value));
}

// Goes by the file name alone and does not open the file. If several types match, the first is
// taken; if none does, the callers leave the type out of their request.
std::optional<QString> mimeTypeFor(const QString& fileName) {
    const QList<QMimeType> types = QMimeDatabase().mimeTypesForFileName(fileName);
    if (types.isEmpty()) {
        return std::nullopt;
    }
    return types.first().name();
}

// Carries a read from the worker thread back to the coroutine. A failure to open or seek travels
// as text in `error` and becomes an exception only on the awaiting side.
struct ChunkResult {
    QByteArray bytes;
    QString error;
};

} // namespace

// Everything of one upload (or one derived upload).
struct StorageMultipartUploader::Run {
    UploadDirectUpload config;
    // May be null, which means the upload cannot be cancelled from outside. A derived upload holds
    // the same token, so one cancel reaches both.
    std::shared_ptr<UploadCancelToken> token;
    // May be empty; the Run of a derived upload leaves it so, and its parts do not move the
    // caller's progress.
    ProgressCallback onProgress;
    // Empty until the service has opened a session. abortMultipartUpload has nothing to do before
    // that, so it must be set before the first part is sent.
    std::optional<MultipartUploadSession> session;
    bool stopped = false; // the time limit ran out: the work ends at its next step
    // Set before the abort request goes out. Both guarded and underTotalLimit may ask for an abort
    // of the same run, and this keeps it to one request.
    bool aborted = false;

    // Cancellation is cooperative: nothing interrupts a request in flight, the steps call this
    // between their awaits. A time limit that ran out ends the work in the same way as a cancelled
    // token.
    void throwIfCancelled() const {
        if (stopped || (token && token->isCancelled())) {
            throw UploadCancelled();
        }
    }
    void progress(double fraction) const {
        if (onProgress) {
            onProgress(std::clamp(fraction, 0.0, 1.0));
        }
    }
    // Picks one address out of the optional endpoint set through a member pointer. A missing set
    // reads like a blank address, which derived uploads and the abort take as "not offered".
    QString endpoint(QString UploadDirectEndpoints::*member) const {
        return config.endpoints ? ((*config.endpoints).*member).trimmed() : QString();
    }
};

// The ETag goes back as the PUT answer gave it apart from trimming, so quotes around it are kept.
Json MultipartUploadedPart::toJson() const {
    return Json{{"partNumber", partNumber}, {"eTag", eTag.toStdString()}};
}

// ---------------------------------------------------------------------------------------------------------
// Pure rules

qint64 StorageMultipartUploader::estimateTotalUploadTimeout(qint64 sizeBytes) {
    // An empty or unknown size gets the same 45 s that small files end up with through the clamp
    // below.
    if (sizeBytes <= 0) {
        return 45;
    }
    const double mib = double(sizeBytes) / kMiB;
    // Above 100 MiB the rate drops to 1 s per MiB, starting from the 200 s that 100 MiB already had.
    const double seconds = mib <= 100.0 ? std::ceil(mib * 2.0) : std::max(200.0, std::ceil(mib));
    // The result is in seconds. 10 MiB gives 20, raised to 45; 60 MiB gives 120; 150 MiB gives
    // max(200, 150) = 200; 500 MiB gives 500; from 900 MiB on the cap of 900 holds.
    return std::clamp(qint64(seconds), qint64(45), qint64(900));
}

// Reduces an endpoint to path and query, dropping scheme, host and fragment, so the configured
// host has no say in where control calls go. A full address with path /a/b and query x=1 becomes
// "/a/b?x=1", and a bare "a/b" becomes "/a/b". Blank or unparsable input gives "/".
QString StorageMultipartUploader::normalizeApiPath(const QString& path) {
    const QString trimmed = path.trimmed();
    if (trimmed.startsWith(QStringLiteral("http://")) || trimmed.startsWith(QStringLiteral("https://"))) {
        const QUrl url(trimmed, QUrl::StrictMode);
        if (!url.isValid()) {
            return QStringLiteral("/");
        }
        QString reduced = withLeadingSlash(url.path(QUrl::FullyEncoded));
        if (url.hasQuery()) {
            reduced += u'?' + url.query(QUrl::FullyEncoded);
        }
        return reduced;
    }
    if (trimmed.isEmpty()) {
        return QStringLiteral("/");
    }
    return withLeadingSlash(trimmed);
}

// Decides whether runWithRetry may try again. UploadTransportError derives from NetworkError, so
// its handler has to stand first, or the connection level would not be looked at. Types not named
// here are final, which includes the runtime_error of a failed file read.
bool StorageMultipartUploader::isRetryableError(const std::exception_ptr& error) {
    if (!error) {
        return false;
    }
    // The message is lower-cased before the search, so the words passed in must be lower case
    // themselves. "Connection reset by peer", for example, matches "connection".
    auto mentions = [](const char* what, std::initializer_list<const char*> words) {
        const QString lower = QString::fromUtf8(what).toLower();
        return std::any_of(words.begin(), words.end(),
                           [&lower](const char* word) { return lower.contains(QLatin1String(word)); });
    };
    try {
        std::rethrow_exception(error);
    } catch (const UploadCancelled&) {
        return false;
    } catch (const TimeoutError&) {
        return true;
    } catch (const UploadTransportError& e) {
        // The connection level: refused, closed, host lookup, time-out, TLS.
        if (e.connectionLevel()) {
            return true;
        }
        return mentions(e.what(), {"socket", "timeout", "connection", "reset", "timed out", "refused"});
    } catch (const NetworkError& e) {
        return mentions(e.what(), {"socket", "timeout", "connection", "reset", "timed out", "refused"});
    } catch (...) {
        return false;
    }
}

// https passes for any host, plain http only for hosts that AppConfig::isLoopbackHost accepts.
// Other schemes, invalid addresses and addresses without a host are refused. signPartUrl asks this
// before a part's bytes are sent anywhere.
bool StorageMultipartUploader::isAllowedUploadUrl(const QUrl& url) {
    if (!url.isValid() || url.host().isEmpty()) {
        return false;
    }
    const QString scheme = url.scheme().toLower();
    if (scheme == QStringLiteral("https")) {
        return true;
    }
    if (scheme != QStringLiteral("http")) {
        return false;
    }
    const QString host = url.host().toLower();
    return AppConfig::isLoopbackHost(host);
}

// A size answered by the service wins whenever it lies between 1 and maxPartSizeBytes, even below
// the default. The configured size is only a fallback and can only raise the default, not lower
// it. The part count divides by this result, so it must stay above zero.
qint64 StorageMultipartUploader::resolvePartSize(const Json* answered, qint64 configured) {
    if (answered) {
        const std::optional<qint64> size = JsonReader::toInt64Opt(*answered);
        if (size && *size > 0 && *size <= maxPartSizeBytes) {
            return *size;
        }
    }
    return configured > defaultPartSizeBytes && configured <= maxPartSizeBytes ? configured
                                                                               : defaultPartSizeBytes;
}

std::optional<MultipartUploadSession>
StorageMultipartUploader::readSession(const Json& result, const QString& kind,
                                      const UploadDirectUpload& config) {
    MultipartUploadSession session;
    session.kind = kind;
    session.providerKey = text(result, "providerKey");
    session.objectKey = text(result, "objectKey");
    session.uploadId = text(result, "uploadId");
    // "fileUrl" stands in only when "path" is absent or null. A "path" that is present but blank
    // is not replaced and makes the session unusable in the check below.
    session.path = field(result, "path") ? text(result, "path") : text(result, "fileUrl");
    // The later calls send the three keys back, and the path is the fallback for the final
    // address, so a session lacking one of them is treated as not created.
    if (session.providerKey.isEmpty() || session.objectKey.isEmpty() || session.uploadId.isEmpty() ||
        session.path.isEmpty()) {
        return std::nullopt;
    }
    session.path = withLeadingSlash(session.path);
    session.partSizeBytes = resolvePartSize(field(result, "partSizeBytes"), config.partSizeBytes);
    const Json* expires = field(result, "expiresSeconds");
    // An absent or unreadable lifetime falls back to the configured one; signPartUrl sends the
    // value with each signing request.
    session.expiresSeconds =
        (expires ? JsonReader::toInt64Opt(*expires) : std::nullopt).value_or(config.expiresSeconds);
    return session;
}

MultipartCompleteResult StorageMultipartUploader::readCompletion(const Json& result,
                                                                 const MultipartUploadSession& session) {
    MultipartCompleteResult out;
    const QString path = field(result, "path") ? text(result, "path") : text(result, "url");
    const bool remote =
        path.startsWith(QStringLiteral("http://")) || path.startsWith(QStringLiteral("https://"));
    // Only a relative path from the completion replaces the one known since the session was
    // created. "a/b.jpg" becomes "/a/b.jpg", while a full http address or a missing path keeps
    // session.path, which readSession has already checked to be non-empty.
    out.path = !path.isEmpty() && !remote ? withLeadingSlash(path) : session.path;
    out.thumbnailPath = optionalPath(result, "thumbnailPath", "ThumbnailPath");
    out.posterPath = optionalPath(result, "posterPath", "PosterPath");
    bool ok = false;
    // Read through its text form, so a numeric string is accepted like a number. Text that is no
    // whole number leaves assetId unset instead of giving 0.
    const qint64 assetId = text(result, "assetId").toLongLong(&ok);
    if (ok) {
        out.assetId = assetId;
    }
    if (const Json* status = field(result, "processStatus")) {
        out.processStatus = JsonReader::toInt64Opt(*status);
    }
    return out;
}

// ---------------------------------------------------------------------------------------------------------
// Retry and limits

template <typename T>
QCoro::Task<T> StorageMultipartUploader::runWithRetry(std::shared_ptr<Run> run,
                                                      std::function<QCoro::Task<T>()> attempt, int retries,
                                                      std::function<bool(const T&)> shouldRetryResult) {
    // `retries` counts the attempts after the first. With 3 there are up to four attempts, with
    // pauses of 1, 2 and 4 s between them; further pauses would stay at 4 s.
    for (int done = 0;; ++done) {
        // Checked at the top of each round, so a cancel during the pause stops the loop before
        // another request is sent.
        run->throwIfCancelled();
        const bool last = done >= retries;
        std::exception_ptr failure;
        std::optional<T> value;
        try {
            QCoro::Task<T> running = attempt();
            T answer = co_await std::move(running);
            value.emplace(std::move(answer));
        } catch (...) {
            // co_await is not allowed inside a catch block, so the failure is stored and judged
            // below, where the pause can be awaited.
            failure = std::current_exception();
        }
        if (value) {
            // On the last attempt even a result that asks for a retry is handed back. A PUT still
            // answered with 503 then reaches uploadParts as an outcome without an ETag rather than
            // as an exception.
            if (last || !shouldRetryResult || !shouldRetryResult(*value)) {
                co_return std::move(*value);
            }
        } else if (isCancellation(failure) || last || !isRetryableError(failure)) {
            // Rethrowing the stored pointer keeps the original exception type, which the callers
            // up the chain tell apart.
            std::rethrow_exception(failure);
        }
        const qint64 waitMs = done == 0 ? 1000 : done == 1 ? 2000 : 4000;
        QCoro::Task<> pausing = Clock::instance().sleep(waitMs);
        co_await std::move(pausing);
    }
}

// Runs `work` against a limit worked out from its size. If the limit runs out, the run is stopped,
// its session aborted and a TimeoutError thrown; other results and errors pass through unchanged.
template <typename T>
QCoro::Task<T> StorageMultipartUploader::underTotalLimit(std::shared_ptr<Run> run, qint64 sizeBytes,
                                                         QCoro::Task<T> work) {
    const qint64 seconds = estimateTotalUploadTimeout(sizeBytes);
    // This text is also the mark by which the limit's own time-out is told from one thrown inside
    // the work, so the message given to withTimeout and the one compared below have to be the same
    // string.
    const std::string limitText = "upload timed out after " + std::to_string(seconds) + " s";
    bool timedOut = false;
    try {
        QCoro::Task<T> limited = withTimeout(std::move(work), seconds * 1000, limitText);
        co_return co_await std::move(limited);
    } catch (const TimeoutError& e) {
        // Only the limit's own time-out; a PUT that timed out for good comes through as its error.
        if (std::string(e.what()) != limitText) {
            throw;
        }
        // Only noted here, because the abort has to be awaited and that cannot be done inside the
        // handler.
        timedOut = true;
    }
    Q_ASSERT(timedOut);
    // Set before the abort is awaited: work that is still going then throws at its next
    // throwIfCancelled instead of sending parts to a session being given up.
    run->stopped = true;
    QCoro::Task<> aborting = abortMultipartUpload(run);
    co_await std::move(aborting);
    throw TimeoutError(limitText);
}

// ---------------------------------------------------------------------------------------------------------
// The upload

QCoro::Task<std::optional<UploadedMediaRef>>
StorageMultipartUploader::uploadFile(UploadDirectUpload directUpload, QString fileName, qint64 fileSize,
                                     QString kind, UploadSource file, UploadOptions options) const {
    // Shared between the work and the limit around it, so the limit can abort a session that the
    // work opened and the work can see that it was stopped.
    auto run = std::make_shared<Run>();
    run->config = std::move(directUpload);
    run->token = options.cancelToken;
    run->onProgress = std::move(options.onProgress);
    QCoro::Task<std::optional<UploadedMediaRef>> work =
        guarded(run, std::move(fileName), std::move(kind), std::move(file), std::move(options.biz));
    // `fileSize` only sets the time limit. The size told to the service is measured again in
    // uploadBody, from the file or the bytes.
    QCoro::Task<std::optional<UploadedMediaRef>> limited = underTotalLimit(run, fileSize, std::move(work));
    co_return co_await std::move(limited);
}

QCoro::Task<std::optional<UploadedMediaRef>> StorageMultipartUploader::guarded(std::shared_ptr<Run> run,
                                                                               QString fileName, QString kind,
                                                                               UploadSource file,
                                                                               QString biz) {
    // The body can end with a result, without one, or with an exception. The last two are brought
    // together here so that a single abort covers both.
    std::optional<UploadedMediaRef> result;
    std::exception_ptr failure;
    try {
        QCoro::Task<std::optional<UploadedMediaRef>> body =
            uploadBody(run, std::move(fileName), std::move(kind), std::move(file), std::move(biz));
        result = co_await std::move(body);
    } catch (...) {
        failure = std::current_exception();
    }
    // Whatever did not end in a completed upload leaves no session open on the service.
    if (!result) {
        QCoro::Task<> aborting = abortMultipartUpload(run);
        co_await std::move(aborting);
    }
    // A cancellation ends as an empty result, not as an exception. Other failures are passed on,
    // but only after the abort has been awaited.
    if (failure && !isCancellation(failure)) {
        std::rethrow_exception(failure);
    }
    co_return result;
}

QCoro::Task<std::optional<UploadedMediaRef>>
StorageMultipartUploader::uploadBody(std::shared_ptr<Run> run, QString fileName, QString kind,
                                     UploadSource file, QString biz) {
    // The normalized kind only decides about the derived picture; the service gets `kind` as the
    // caller wrote it. " Video " therefore still counts as a video here.
    const QString normalizedKind = kind.trimmed().toLower();
    // Both derived endpoints are required, because a derived session that could be opened but not
    // completed would be of no use.
    const bool derivedAllowed =
        (normalizedKind == QStringLiteral("image") || normalizedKind == QStringLiteral("video")) &&
        !run->endpoint(&UploadDirectEndpoints::createDerivedMultipartUpload).isEmpty() &&
        !run->endpoint(&UploadDirectEndpoints::completeDerivedMultipartUpload).isEmpty();
    const QString derivedKind = normalizedKind == QStringLiteral("video") ? QStringLiteral("videoPoster")
                                                                          : QStringLiteral("imageThumb");

    // A path takes precedence over bytes: when both are given, the bytes are not looked at, even
    // if the file turns out to be missing.
    const QString path = file.path.trimmed();
    if (!path.isEmpty()) {
        const QFileInfo info(path);
        // A missing file, a directory or an empty file ends the upload here, before the service is
        // asked for anything.
        if (!info.exists() || !info.isFile() || info.size() < 1) {
            co_return std::nullopt;
        }
        run->throwIfCancelled();
        const qint64 length = info.size();
        QCoro::Task<std::optional<MultipartUploadSession>> creating =
            createMultipartUpload(run, fileName, length, kind, biz);
        const std::optional<MultipartUploadSession> session = co_await std::move(creating);
        if (!session) {
            co_return std::nullopt;
        }
        // Stored before any part goes up, since abortMultipartUpload finds the session only
        // through the run.
        run->session = session;
        // Division rounded up: a length of 10 with parts of 4 gives (10 + 3) / 4 = 3. The count
        // serves the progress only; the loop in uploadParts goes by bytes.
        const qint64 partCount = (length + session->partSizeBytes - 1) / session->partSizeBytes;

        // The derived picture is made on a worker while the parts go up.
        QFuture<QByteArray> derived;
        if (derivedAllowed) {
            derived =
                normalizedKind == QStringLiteral("video")
                    ? QtConcurrent::run([path] { return VideoPosterService::tryGeneratePosterBytes(path); })
                    : QtConcurrent::run(
                          [path] { return ImageThumbnailService::tryGenerateThumbnailBytes(path); });
        }

        // Opens the file anew for each chunk, so the QFile lives and dies on the worker thread and
        // no handle stays open while a part is being sent.
        const ChunkReader read = [path](qint64 offset, qint64 size) -> QCoro::Task<QByteArray> {
            QFuture<ChunkResult> reading = QtConcurrent::run([path, offset, size]() -> ChunkResult {
                QFile in(path);
                if (!in.open(QIODevice::ReadOnly) || !in.seek(offset)) {
                    return {{}, in.errorString()};
                }
                return {in.read(size), {}};
            });
            const ChunkResult chunk = co_await std::move(reading);
            if (!chunk.error.isEmpty()) {
                throw std::runtime_error("cannot read the file: " + chunk.error.toStdString());
            }
            co_return chunk.bytes;
        };
        QCoro::Task<std::optional<PartList>> putting = uploadParts(run, length, partCount, read, true);
        const std::optional<PartList> parts = co_await std::move(putting);
        if (!parts || parts->isEmpty()) {
            co_return std::nullopt;
        }
        run->throwIfCancelled();

        if (derivedAllowed) {
            // Waits for the worker if the parts were faster; this time counts against the limit of
            // the main upload. Empty bytes mean no picture could be made, and the upload goes on
            // without one.
            const QByteArray derivedBytes = co_await std::move(derived);
            if (!derivedBytes.isEmpty()) {
                QCoro::Task<bool> uploading = uploadDerivedBytes(run, derivedBytes, derivedKind);
                // The returned bool is not looked at: a missing thumbnail or poster does not stop
                // the main upload. Only a cancellation gets out as an exception.
                co_await std::move(uploading);
            }
        }

        QCoro::Task<std::optional<MultipartCompleteResult>> completing =
            completeMultipartUpload(run, *session, fileName, length, *parts);
        const std::optional<MultipartCompleteResult> completion = co_await std::move(completing);
        if (!completion || completion->path.isEmpty()) {
            co_return std::nullopt;
        }
        // The last part has normally reported 1.0 already, as the share counts parts. This repeats
        // it once the completion is confirmed, so a callback must cope with the same value twice.
        run->progress(1.0);
        co_return UploadedMediaRef{session->providerKey,      completion->path,
                                   completion->assetId,       completion->processStatus,
                                   completion->thumbnailPath, completion->posterPath};
    }

    // From here on the source is the bytes in memory. Empty ones end the upload without a call to
    // the service.
    if (file.bytes.isEmpty()) {
        co_return std::nullopt;
    }
    run->throwIfCancelled();
    QFuture<QByteArray> thumbnail;
    // Only images get a derived picture from memory; the video poster is made from a file path and
    // so belongs to the branch above.
    const bool withThumbnail = derivedAllowed && normalizedKind == QStringLiteral("image");
    if (withThumbnail) {
        // The worker holds its own QByteArray. It shares the data through Qt's implicit sharing,
        // so the picture is not copied.
        const QByteArray source = file.bytes;
        thumbnail = QtConcurrent::run(
            [source] { return ImageThumbnailService::generateThumbnailBytesFromData(source); });
    }
    QCoro::Task<std::optional<MultipartUploadSession>> creating =
        createMultipartUpload(run, fileName, file.bytes.size(), kind, biz);
    const std::optional<MultipartUploadSession> session = co_await std::move(creating);
    if (!session) {
        co_return std::nullopt;
    }
    run->session = session;
    const qint64 partCount =
        std::max<qint64>(1, (file.bytes.size() + session->partSizeBytes - 1) / session->partSizeBytes);
    QCoro::Task<std::optional<MultipartCompleteResult>> uploading =
        uploadBytes(run, file.bytes, fileName, partCount);
    const std::optional<MultipartCompleteResult> completion = co_await std::move(uploading);
    if (!completion || completion->path.isEmpty()) {
        co_return std::nullopt;
    }
    if (withThumbnail) {
        // Unlike in the path branch, the thumbnail goes up after the main upload is completed,
        // because uploadBytes does parts and completion in one go.
        const QByteArray thumbBytes = co_await std::move(thumbnail);
        if (!thumbBytes.isEmpty()) {
            QCoro::Task<bool> derivedUpload =
                uploadDerivedBytes(run, thumbBytes, QStringLiteral("imageThumb"));
            co_await std::move(derivedUpload);
        }
    }
    co_return UploadedMediaRef{session->providerKey,      completion->path,          completion->assetId,
                               completion->processStatus, completion->thumbnailPath, completion->posterPath};
}

QCoro::Task<std::optional<StorageMultipartUploader::PartList>>
StorageMultipartUploader::uploadParts(std::shared_ptr<Run> run, qint64 length, qint64 partCount,
                                      ChunkReader read, bool reportProgress) {
    const MultipartUploadSession session = *run->session;
    PartList parts;
    qint64 uploaded = 0;
    // Part numbers start at 1 and the offset moves by what was really read. A length of 10 with
    // parts of 4 gives chunks of 4, 4 and 2 at offsets 0, 4 and 8.
    for (int partNumber = 1; uploaded < length; ++partNumber) {
        run->throwIfCancelled();
        QCoro::Task<QByteArray> reading = read(uploaded, std::min(session.partSizeBytes, length - uploaded));
        const QByteArray chunk = co_await std::move(reading);
        if (chunk.isEmpty()) {
            break;
        }
        // Asked again because reading the chunk may have taken a while; a cancel in that time
        // saves the signing call and the PUT.
        run->throwIfCancelled();
        // Each address is signed just before its part is sent, so its lifetime does not have to
        // cover the parts before it. The retries of one part share the same address.
        QCoro::Task<std::optional<QUrl>> signing = signPartUrl(run, session, partNumber);
        const std::optional<QUrl> url = co_await std::move(signing);
        if (!url) {
            co_return std::nullopt;
        }
        const QUrl target = *url;
        // Captured by value because the function may run several times: each retry sends the same
        // bytes again under the same part number.
        const std::function<QCoro::Task<PutOutcome>()> attempt = [target, chunk] {
            return putPartBytes(target, chunk);
        };
        // Only answers of 500 and above are tried again. A 403, for instance, is handed back at
        // once and, having no ETag, ends the upload.
        const std::function<bool(const PutOutcome&)> serverError = [](const PutOutcome& outcome) {
            return outcome.status >= 500;
        };
        QCoro::Task<PutOutcome> putting = runWithRetry<PutOutcome>(run, attempt, putRetries, serverError);
        const PutOutcome outcome = co_await std::move(putting);
        // The completion lists an ETag for each part, so a part without one cannot be used and the
        // remaining parts are not sent.
        if (!outcome.eTag || outcome.eTag->isEmpty()) {
            co_return std::nullopt;
        }
        parts.append(MultipartUploadedPart{partNumber, *outcome.eTag});
        uploaded += chunk.size();
        if (reportProgress) {
            // Progress counts finished parts, not bytes: the first of four parts reports 0.25,
            // even if the last one is much shorter.
            run->progress(double(parts.size()) / double(std::max<qint64>(partCount, 1)));
        }
    }
    co_return parts;
}

QCoro::Task<std::optional<MultipartCompleteResult>>
StorageMultipartUploader::uploadBytes(std::shared_ptr<Run> run, QByteArray bytes, QString fileName,
                                      qint64 partCount) {
    // The lambda takes its values as parameters instead of captures. Parameters are copied into
    // the coroutine's own frame, while captures live in the closure, which is gone once
    // uploadBytes returns.
    auto body = [](std::shared_ptr<Run> run, QByteArray bytes, QString fileName,
                   qint64 partCount) -> QCoro::Task<std::optional<MultipartCompleteResult>> {
        const ChunkReader read = [bytes](qint64 offset, qint64 size) -> QCoro::Task<QByteArray> {
            co_return bytes.mid(offset, size);
        };
        QCoro::Task<std::optional<PartList>> putting = uploadParts(run, bytes.size(), partCount, read, true);
        const std::optional<PartList> parts = co_await std::move(putting);
        if (!parts || parts->isEmpty()) {
            co_return std::nullopt;
        }
        QCoro::Task<std::optional<MultipartCompleteResult>> completing =
            completeMultipartUpload(run, *run->session, fileName, bytes.size(), *parts);
        std::optional<MultipartCompleteResult> completion = co_await std::move(completing);
        if (completion && !completion->path.isEmpty()) {
            run->progress(1.0);
        }
        co_return completion;
    };
    // Read before `bytes` is moved into the work, which would leave nothing to measure for the
    // limit below.
    const qint64 size = bytes.size();
    QCoro::Task<std::optional<MultipartCompleteResult>> work =
        body(run, std::move(bytes), fileName, partCount);
    // A second limit inside the one set by uploadFile, on the same run. If both come to the same
    // number of seconds, this one's time-out matches the outer text too; the outer handler then
    // finds run->aborted set and sends no second abort.
    QCoro::Task<std::optional<MultipartCompleteResult>> limited = underTotalLimit(run, size, std::move(work));
    co_return co_await std::move(limited);
}

QCoro::Task<bool> StorageMultipartUploader::uploadDerivedBytes(std::shared_ptr<Run> main, QByteArray bytes,
                                                               QString derivedKind) {
    // A derived picture never fails the main upload, except by the cancellation.
    auto derived = std::make_shared<Run>();
    // A Run of its own keeps session, stopped and aborted apart, so a derived upload that times
    // out is aborted without touching the main session.
    derived->config = main->config;
    derived->token = main->token;
    const qint64 size = bytes.size();
    try {
        // The keys of the main session tell the service which object the picture belongs to, so
        // main->session must be set by now; both calls in uploadBody come after that.
        QCoro::Task<bool> work = uploadDerivedGuarded(derived, std::move(bytes), derivedKind,
                                                      main->session->providerKey, main->session->objectKey);
        QCoro::Task<bool> limited = underTotalLimit(derived, size, std::move(work));
        co_return co_await std::move(limited);
    } catch (const UploadCancelled&) {
        throw;
    } catch (...) {
        logFailure("uploadDerivedBytes", errorText(std::current_exception()));
    }
    // The main upload may have been cancelled while the derived one ran.
    main->throwIfCancelled();
    co_return false;
}

QCoro::Task<bool> StorageMultipartUploader::uploadDerivedGuarded(std::shared_ptr<Run> derived,
                                                                 QByteArray bytes, QString derivedKind,
                                                                 QString providerKey,
                                                                 QString sourceObjectKey) {
    // Works like guarded, but passes a cancellation on as well, so that uploadDerivedBytes can let
    // it through to the main upload.
    bool stored = false;
    std::exception_ptr failure;
    try {
        derived->throwIfCancelled();
        QCoro::Task<std::optional<MultipartUploadSession>> creating =
            createDerivedMultipartUpload(derived, providerKey, sourceObjectKey, derivedKind, bytes.size());
        const std::optional<MultipartUploadSession> session = co_await std::move(creating);
        if (session) {
            derived->session = session;
            const qint64 partCount = (bytes.size() + session->partSizeBytes - 1) / session->partSizeBytes;
            const ChunkReader read = [bytes](qint64 offset, qint64 size) -> QCoro::Task<QByteArray> {
                co_return bytes.mid(offset, size);
            };
            QCoro::Task<std::optional<PartList>> putting =
                uploadParts(derived, bytes.size(), partCount, read, false);
            const std::optional<PartList> parts = co_await std::move(putting);
            if (parts && !parts->isEmpty()) {
                QCoro::Task<bool> completing = completeDerivedMultipartUpload(derived, *session, *parts);
                stored = co_await std::move(completing);
            }
        }
    } catch (...) {
        failure = std::current_exception();
    }
    // Covers an exception, failed parts and a completion that was not confirmed. If no session was
    // opened, the abort returns at once.
    if (!stored) {
        QCoro::Task<> aborting = abortMultipartUpload(derived);
        co_await std::move(aborting);
    }
    if (failure) {
        std::rethrow_exception(failure);
    }
    co_return stored;
}

// ---------------------------------------------------------------------------------------------------------
// Protocol steps

QCoro::Task<std::optional<Json>> StorageMultipartUploader::control(QString endpoint, Json body,
                                                                   std::optional<int> timeout) {
    HttpUtil::PostOptions options;
    options.requireLogin = true;
    options.timeoutSeconds = timeout;
    QCoro::Task<ApiResponse<Json>> posting =
        HttpUtil::post(normalizeApiPath(endpoint), std::move(body), &HttpUtil::keepJson, options);
    const ApiResponse<Json> response = co_await std::move(posting);
    if (!response.success || !response.result || !response.result->is_object()) {
        co_return std::nullopt;
    }
    // The service has to answer with a real boolean true: the string "true", a 1 or a missing
    // field counts as a refusal. Callers see every kind of refusal as nullopt, while exceptions
    // pass through and can be retried.
    const Json* ok = field(*response.result, "ok");
    if (!ok || !ok->is_boolean() || !ok->get<bool>()) {
        co_return std::nullopt;
    }
    co_return *response.result;
}

QCoro::Task<std::optional<MultipartUploadSession>>
StorageMultipartUploader::createMultipartUpload(std::shared_ptr<Run> run, QString fileName, qint64 fileSize,
                                                QString kind, QString biz) {
    Json body = Json::object();
    body["kind"] = kind.toStdString();
    if (!biz.trimmed().isEmpty()) {
        body["biz"] = biz.trimmed().toStdString();
    }
    body["fileName"] = fileName.toStdString();
    body["fileSize"] = fileSize;
    // For an unknown extension the field is left out rather than sent empty.
    if (const std::optional<QString> type = mimeTypeFor(fileName)) {
        body["contentType"] = type->toStdString();
    }
    const QString endpoint = run->endpoint(&UploadDirectEndpoints::createMultipartUpload);
    const std::function<QCoro::Task<std::optional<Json>>()> attempt = [endpoint, body] {
        return control(endpoint, body, controlTimeoutSeconds);
    };
    // With no result check given, only thrown failures are tried again. A refusal comes back as
    // nullopt, which counts as an answer and ends the loop.
    QCoro::Task<std::optional<Json>> calling =
        runWithRetry<std::optional<Json>>(run, attempt, controlRetries, {});
    const std::optional<Json> result = co_await std::move(calling);
    if (!result) {
        co_return std::nullopt;
    }
    co_return readSession(*result, kind, run->config);
}

QCoro::Task<std::optional<QUrl>> StorageMultipartUploader::signPartUrl(std::shared_ptr<Run> run,
                                                                       MultipartUploadSession session,
                                                                       int partNumber) {
    const Json body{{"providerKey", session.providerKey.toStdString()},
                    {"objectKey", session.objectKey.toStdString()},
                    {"uploadId", session.uploadId.toStdString()},
                    {"partNumber", partNumber},
                    {"expiresSeconds", session.expiresSeconds}};
    const QString endpoint = run->endpoint(&UploadDirectEndpoints::signMultipartPart);
    const std::function<QCoro::Task<std::optional<Json>>()> attempt = [endpoint, body] {
        return control(endpoint, body, controlTimeoutSeconds);
    };
    QCoro::Task<std::optional<Json>> calling =
        runWithRetry<std::optional<Json>>(run, attempt, controlRetries, {});
    const std::optional<Json> result = co_await std::move(calling);
    if (!result) {
        co_return std::nullopt;
    }
    const QString address = UploadConfig::normalizeClientUrl(text(*result, "uploadUrl"));
    if (address.isEmpty()) {
        co_return std::nullopt;
    }
    // Strict parsing makes a malformed address invalid instead of repairing it, and
    // isAllowedUploadUrl then refuses it.
    const QUrl url(address, QUrl::StrictMode);
    if (!isAllowedUploadUrl(url)) {
        // Part bodies are the user's file: never over plain http to another machine.
        logFailure("signPartUrl", QStringLiteral("refused a part address that is not https"));
        co_return std::nullopt;
    }
    co_return url;
}

QCoro::Task<StorageMultipartUploader::PutOutcome> StorageMultipartUploader::putPartBytes(QUrl url,
                                                                                         QByteArray bytes) {
    // A client of its own per part, released once the part is done.
    HttpAccess* client = new HttpAccess();
    // Releases the client on each way out, including the throws below. deleteLater leaves the
    // deletion to the event loop, so the client does not disappear under a signal handler that is
    // still running.
    struct Release {
        HttpAccess* client;
        ~Release() { client->deleteLater(); }
    } release{client};

    HttpRequestSpec request;
    request.method = QByteArrayLiteral("PUT");
    request.url = url;
    // Without a type a form type would go out for the raw bytes.
    request.headers.append({QByteArrayLiteral("Content-Type"), QByteArrayLiteral("application/octet-stream")});
    request.body = std::move(bytes);
    HttpReply* reply = client->send(request);

    // 20 s for the answer to begin, then 5 s to drain its body.
    auto timedOut = std::make_shared<bool>(false);
    ClockTimer* timer = Clock::instance().createTimer(reply);
    timer->setSingleShot(true);
    // The flag is set before the abort, because aborting may end the reply right away and the code
    // after the await must already find the reason. It sits in a shared_ptr so that the handler
    // does not depend on the coroutine's locals.
    QObject::connect(timer, &ClockTimer::timeout, reply, [reply, timedOut] {
        *timedOut = true;
        reply->abort();
    });
    auto headersSeen = std::make_shared<bool>(false);
    // Only the first header event switches the timer to the shorter drain limit. Without the flag
    // each further event would start it again and push the end back.
    QObject::connect(reply, &HttpReply::metaDataChanged, timer, [timer, headersSeen] {
        if (!*headersSeen) {
            *headersSeen = true;
            timer->start(putDrainLimitMs);
        }
    });
    timer->start(putResponseLimitMs);
    // Only the status and the ETag count: the body is dropped as it comes, so the reply's small read
    // buffer never fills and holds up the transfer.
    QObject::connect(reply, &HttpReply::readyRead, reply, [reply] {
        // The empty read ends the loop too, so a reply that claims bytes but delivers none cannot
        // keep it spinning.
        while (reply->bytesAvailable() > 0 && !reply->read(64 * 1024).isEmpty()) {
        }
    });

    QCoro::Task<bool> waiting = replyFinished(reply);
    const bool finished = co_await std::move(waiting);
    if (!finished) {
        // Marked as connection level, so isRetryableError lets the part be sent again whatever the
        // message says.
        throw UploadTransportError(true, "the part upload was dropped");
    }
    timer->stop();
    // Looked at before the status, since the timer's own abort would otherwise be reported as a
    // transport failure. The message tells whether the headers had arrived.
    if (*timedOut) {
        throw TimeoutError(*headersSeen ? "part answer not drained in time" : "part upload timed out");
    }
    const int status = reply->statusCode();
    if (status == 0 || reply->failedInTransport()) {
        const HttpExchange::Error error = reply->error();
        // These three errors are retried without a look at their text. For the others
        // isRetryableError searches the error string for words such as "timeout" or "reset".
        const bool connectionLevel = error == HttpExchange::Error::transport ||
                                     error == HttpExchange::Error::canceled ||
                                     error == HttpExchange::Error::insecureRedirect;
        throw UploadTransportError(connectionLevel, reply->errorString().toStdString());
    }
    PutOutcome outcome;
    outcome.status = status;
    // The ETag is read from successful answers only, so a rejected part and one answered without
    // an ETag look the same to uploadParts.
    if (outcome.status >= 200 && outcome.status <= 299) {
        outcome.eTag = QString::fromUtf8(reply->rawHeader("etag")).trimmed();
    }
    co_return outcome;
}

QCoro::Task<std::optional<MultipartCompleteResult>>
StorageMultipartUploader::completeMultipartUpload(std::shared_ptr<Run> run, MultipartUploadSession session,
                                                  QString fileName, qint64 fileSize, PartList parts) {
    Json body = Json::object();
    body["kind"] = session.kind.toStdString();
    body["providerKey"] = session.providerKey.toStdString();
    body["objectKey"] = session.objectKey.toStdString();
    body["uploadId"] = session.uploadId.toStdString();
    body["fileName"] = fileName.toStdString();
    body["fileSize"] = fileSize;
    // The same lookup as in createMultipartUpload, but the field is called "mimeType" here and
    // "contentType" there.
    if (const std::optional<QString> type = mimeTypeFor(fileName)) {
        body["mimeType"] = type->toStdString();
    }
    Json list = Json::array();
    // uploadParts appends in sending order, so the list goes out with ascending part numbers.
    for (const MultipartUploadedPart& part : parts) {
        list.push_back(part.toJson());
    }
    body["parts"] = list;
    const QString endpoint = run->endpoint(&UploadDirectEndpoints::completeMultipartUpload);
    const std::function<QCoro::Task<std::optional<Json>>()> attempt = [endpoint, body] {
        return control(endpoint, body, controlTimeoutSeconds);
    };
    QCoro::Task<std::optional<Json>> calling =
        runWithRetry<std::optional<Json>>(run, attempt, controlRetries, {});
    const std::optional<Json> result = co_await std::move(calling);
    if (!result) {
        co_return std::nullopt;
    }
    co_return readCompletion(*result, session);
}

// Tells the service to drop the session of this run. It calls neither throwIfCancelled nor
// runWithRetry, because it has to go out precisely when the run is cancelled or stopped. Without a
// session, without an endpoint or after an earlier abort it does nothing.
QCoro::Task<> StorageMultipartUploader::abortMultipartUpload(std::shared_ptr<Run> run) {
    const QString endpoint = run->endpoint(&UploadDirectEndpoints::abortMultipartUpload);
    if (!run->session || run->aborted || endpoint.isEmpty()) {
        co_return;
    }
    // Set before the await, so a second caller arriving while the request is under way turns back
    // at the check above.
    run->aborted = true;
    const MultipartUploadSession session = *run->session;
    const Json body{{"providerKey", session.providerKey.toStdString()},
                    {"objectKey", session.objectKey.toStdString()},
                    {"uploadId", session.uploadId.toStdString()}};
    // Its outcome changes nothing for the caller.
    QCoro::Task<std::optional<Json>> calling = control(endpoint, body, std::nullopt);
    const std::optional<Json> result = co_await std::move(calling);
    if (!result) {
        logFailure("abortMultipartUpload", QStringLiteral("the service did not confirm the abort"));
    }
}

QCoro::Task<std::optional<MultipartUploadSession>>
StorageMultipartUploader::createDerivedMultipartUpload(std::shared_ptr<Run> run, QString providerKey,
                                                       QString sourceObjectKey, QString derivedKind,
                                                       qint64 fileSize) {
    const Json body{{"providerKey", providerKey.toStdString()},
                    {"sourceObjectKey", sourceObjectKey.toStdString()},
                    {"derivedKind", derivedKind.toStdString()},
                    {"fileSize", fileSize}};
    // Sent once, without runWithRetry; a failure here costs only the thumbnail or poster.
    QCoro::Task<std::optional<Json>> calling = control(
        run->endpoint(&UploadDirectEndpoints::createDerivedMultipartUpload), body, controlTimeoutSeconds);
    const std::optional<Json> result = co_await std::move(calling);
    if (!result) {
        co_return std::nullopt;
    }
    // The kind comes from the answer, not from `derivedKind`, and may be empty: readSession does
    // not insist on it and the derived completion does not send it.
    co_return readSession(*result, text(*result, "kind"), run->config);
}

QCoro::Task<bool> StorageMultipartUploader::completeDerivedMultipartUpload(std::shared_ptr<Run> run,
                                                                           MultipartUploadSession session,
                                                                           PartList parts) {
    Json list = Json::array();
    for (const MultipartUploadedPart& part : parts) {
        list.push_back(part.toJson());
    }
    const Json body{{"providerKey", session.providerKey.toStdString()},
                    {"objectKey", session.objectKey.toStdString()},
                    {"uploadId", session.uploadId.toStdString()},
                    {"parts", list}};
    QCoro::Task<std::optional<Json>> calling = control(
        run->endpoint(&UploadDirectEndpoints::completeDerivedMultipartUpload), body, controlTimeoutSeconds);
    const std::optional<Json> result = co_await std::move(calling);
    // control has already checked the "ok" field, so having a result at all is the confirmation.
    co_return result.has_value();
}
