/*
 * Downloads one URL into a part file in rounds: run() sends a request and waits on a Completer
 * that the reply and timer callbacks complete. A round ends with Step::done once finish() has
 * fixed the outcome, or with Step::restart when the part file was dropped and the next request
 * starts from byte zero. onHead() judges the headers and opens the part file for appending or from
 * scratch, onReadyRead() moves the body into it, and onFinished() checks the length. m_ended is
 * the shared latch: once finish() sets it, later callbacks do nothing. No body byte is stored
 * until onHead() has opened the file.
 */
#include "services/media_download_attempt.h"

#include "utils/net/http_access.h"

#include "utils/async/clock.h"
#include "utils/log.h"

#include <QFileInfo>
#include <QSaveFile>

namespace {

// Upper bound of a single read, so stillWanted and the size limit are checked again after at most
// 65536 bytes.
constexpr qint64 kPieceBytes = 64 * 1024;
const QString kMediaDownloadAttemptTag = QStringLiteral("[MediaCache]");

} // namespace

MediaDownloadAttempt::MediaDownloadAttempt(Request request, QObject* parent)
    : QObject(parent)
    , m_request(std::move(request))
    , m_network(new HttpAccess(this))
    , m_totalTimer(Clock::instance().createTimer(this))
    , m_headTimer(Clock::instance().createTimer(this))
    , m_pieceTimer(Clock::instance().createTimer(this)) {
    m_totalTimer->setSingleShot(true);
    m_headTimer->setSingleShot(true);
    m_pieceTimer->setSingleShot(true);
    connect(m_totalTimer, &ClockTimer::timeout, this, [this] {
        finish(End::failed, QStringLiteral("Timeout: the download took more than 180 seconds"));
    });
    connect(m_headTimer, &ClockTimer::timeout, this,
            [this] { finish(End::failed, QStringLiteral("Timeout: no response within 20 seconds")); });
    connect(m_pieceTimer, &ClockTimer::timeout, this,
            [this] { finish(End::failed, QStringLiteral("Timeout: no data within 30 seconds")); });
}

MediaDownloadAttempt::~MediaDownloadAttempt() {
    // The signals are cut before abort(), so nothing it emits can reach an object that is being
    // destroyed.
    if (m_reply) {
        m_reply->disconnect(this);
        m_reply->abort();
    }
    closePart();
}

QCoro::Task<MediaDownloadAttempt::Outcome> MediaDownloadAttempt::run() {
    // Started once, outside the loop, so restarted rounds share the same 180 seconds.
    m_totalTimer->start(totalLimitMs);
    while (!m_ended) {
        Completer<Step> round;
        // Stored before the request goes out, so a callback that fires early already finds the
        // round it has to complete. A cancel() before run() skips the loop, and the stopped
        // outcome is returned.
        m_round = round;
        startRequest();
        QCoro::Task<Step> waiting = round.future();
        const Step step = co_await std::move(waiting);
        if (step == Step::done) {
            break;
        }
    }
    co_return m_outcome;
}

void MediaDownloadAttempt::cancel() {
    finish(End::stopped);
}

void MediaDownloadAttempt::startRequest() {
    if (m_ended) {
        return;
    }
    const QFileInfo part(m_request.partPath);
    // The part file's size is the resume offset: 1000 bytes on disk ask for "bytes=1000-", and an
    // empty or absent file asks for the whole body.
    m_existing = part.exists() ? std::max<qint64>(0, part.size()) : 0;
    m_received = 0;
    m_total.reset();
    m_headSeen = false;

    HttpRequestSpec request;
    request.url = m_request.url;
    request.headers.append({QByteArrayLiteral("Accept"), QByteArrayLiteral("*/*")});
    if (m_existing > 0) {
        request.headers.append({QByteArrayLiteral("Range"), "bytes=" + QByteArray::number(m_existing) + "-"});
        // A file changed on the server answers in full instead of appending its new bytes to the old ones.
        if (const std::optional<QByteArray> validator = readValidator()) {
            request.headers.append({QByteArrayLiteral("If-Range"), *validator});
        }
    }
    // Another host could serve anything under the provider's name: only same-origin redirects are followed.
    request.redirects = HttpRequestSpec::Redirects::sameOrigin;
    request.alwaysNetwork = true;

    HttpReply* reply = m_network->send(request);
    m_reply = reply;
    connect(reply, &HttpReply::metaDataChanged, this, [this, reply] {
        // Signals of a reply that a restart has already replaced are ignored.
        if (reply == m_reply) {
            onHead();
        }
    });
    connect(reply, &HttpReply::readyRead, this, [this, reply] {
        if (reply == m_reply) {
            onReadyRead();
        }
    });
    connect(reply, &HttpReply::finished, this, [this, reply] {
        if (reply == m_reply) {
            onFinished();
        }
    });
    // The round before may have started the piece timer just before it restarted; until headers
    // arrive only the head limit applies.
    m_pieceTimer->stop();
    m_headTimer->start(headLimitMs);
}

void MediaDownloadAttempt::onHead() {
    // Reached from metaDataChanged, onReadyRead() and onFinished(); m_headSeen lets one answer be
    // judged only once per round.
    if (m_ended || m_headSeen || !m_reply) {
        return;
    }
    const int status = m_reply->statusCode();
    if (status == 0) {
        return;
    }
    if (status >= 300 && status < 400) {
        // A refused redirect: finished() reports it.
        return;
    }
    m_headSeen = true;
    m_headTimer->stop();
    m_pieceTimer->start(pieceLimitMs);

    // A partial answer must continue exactly where the part file ends, or the bytes would not fit.
    const bool misplacedRange = status == 206 && m_existing > 0 &&
                                !m_reply->rawHeader("Content-Range")
                                     .trimmed()
                                     .startsWith("bytes " + QByteArray::number(m_existing) + '-');
    // With 1000 bytes on disk, a 206 whose Content-Range starts with "bytes 0-" is misplaced and a
    // 416 means the offset is unusable; both discard the part file and ask again. Without existing
    // bytes a 416 falls through to the failure below, so a request without a range does not
    // restart.
    if ((status == 416 || misplacedRange) && m_existing > 0) {
        HttpReply* reply = m_reply;
        m_reply = nullptr;
        reply->disconnect(this);
        reply->abort();
        reply->deleteLater();
        dropPart();
        // Only the round ends here, not the attempt: m_ended stays false, so the loop in run()
        // sends the next request.
        finishOnce(Step::restart);
        return;
    }
    if (status < 200 || status > 299) {
        finish(End::failed, QStringLiteral("HTTP %1").arg(status));
        return;
    }
    if (m_existing > 0 && status != 206) {
        // The server ignored the range (or the validator no longer matched): the old bytes are worthless.
        dropPart();
        m_existing = 0;
    }
    if (const std::optional<qint64> declared = m_reply->contentLength(); declared && *declared > 0) {
        // A 206 declares only the remainder: 1000 bytes on disk plus 4000 declared give 5000.
        // Without a positive length m_total stays empty, which turns off progress and the length
        // checks.
        m_total = *declared + m_existing;
    }
    if (m_request.maxBytes > 0 && m_total && *m_total > m_request.maxBytes) {
        refuseTooLarge(QStringLiteral("announced"));
        return;
    }
    m_part.setFileName(m_request.partPath);
    const QIODevice::OpenMode mode = m_existing > 0 ? QIODevice::WriteOnly | QIODevice::Append
                                                    : QIODevice::WriteOnly | QIODevice::Truncate;
    if (!m_part.open(mode)) {
        finish(End::failed,
               QStringLiteral("Cannot write %1: %2").arg(m_part.fileName(), m_part.errorString()));
        return;
    }
    // Written only for a file begun from zero; a resumed file keeps the validator it was started
    // with.
    if (m_existing == 0 && !writeValidator(m_reply)) {
        finish(End::failed, QStringLiteral("Cannot write the download's validator"));
        return;
    }
    if (m_request.onProgress && m_total) {
        m_request.onProgress(std::clamp(double(m_existing) / double(*m_total), 0.0, 1.0));
    }
}

void MediaDownloadAttempt::onReadyRead() {
    if (!m_headSeen) {
        onHead();
    }
    if (m_ended || !m_reply || !m_part.isOpen()) {
        return;
    }
    m_pieceTimer->start(pieceLimitMs);
    // The conditions are checked on every turn because onProgress may call cancel(), which clears
    // m_reply and closes the part file.
    while (!m_ended && m_reply && m_reply->bytesAvailable() > 0) {
        if (m_request.stillWanted && !m_request.stillWanted()) {
            finish(End::stopped);
            return;
        }
        const QByteArray piece = m_reply->read(kPieceBytes);
        if (piece.isEmpty()) {
            break;
        }
        if (m_part.write(piece) != piece.size()) {
            finish(End::failed,
                   QStringLiteral("Cannot write %1: %2").arg(m_part.fileName(), m_part.errorString()));
            return;
        }
        m_received += piece.size();
        // Catches a body that grows past the limit when no length was announced.
        if (m_request.maxBytes > 0 && m_existing + m_received > m_request.maxBytes) {
            refuseTooLarge(QStringLiteral("received"));
            return;
        }
        // More than the answer announced: whatever it is, it is not the file that was described.
        if (m_total && m_existing + m_received > *m_total) {
            logDebug(kMediaDownloadAttemptTag, QStringLiteral("body runs past its announced %1 bytes; refused").arg(*m_total));
            dropPart();
            finish(End::failed, QStringLiteral("Download longer than announced"));
            return;
        }
        if (m_request.onProgress && m_total) {
            m_request.onProgress(std::clamp(double(m_existing + m_received) / double(*m_total), 0.0, 1.0));
        }
    }
}

void MediaDownloadAttempt::onFinished() {
    if (m_ended || !m_reply) {
        return;
    }
    const int status = m_reply->statusCode();
    if (status >= 300 && status < 400) {
        finish(End::failed, QStringLiteral("HTTP %1").arg(status));
        return;
    }
    if (!m_headSeen && status != 0) {
        // Judging the headers before looking at error() lets a 404 be reported as "HTTP 404" and
        // not by the reply's error text.
        onHead();
    }
    if (m_ended) {
        return;
    }
    if (m_reply && m_reply->error() != HttpExchange::Error::none) {
        finish(End::failed, m_reply->errorString());
        return;
    }
    // Takes in whatever is still buffered in the reply before the length is compared.
    onReadyRead();
    if (m_ended) {
        return;
    }
    if (!m_part.isOpen()) {
        finish(End::failed, QStringLiteral("No response"));
        return;
    }
    // The short part file stays on disk, so a later attempt can resume from it.
    if (m_total && m_existing + m_received != *m_total) {
        finish(End::failed, QStringLiteral("Incomplete download"));
        return;
    }
    // Writes are buffered, so a full disk may show only now; closePart() would ignore that error.
    if (!m_part.flush()) {
        finish(End::failed,
               QStringLiteral("Cannot write %1: %2").arg(m_part.fileName(), m_part.errorString()));
        return;
    }
    finish(End::completed);
}

// The first caller decides the outcome and later calls are ignored. The waiter is completed last,
// because run() may then return to a caller that renames the part file, which must be closed by
// that time. The validator is removed only on completion; after a stop or failure it stays to
// guard a resume, unless dropPart() has already deleted it.
void MediaDownloadAttempt::finish(End end, const QString& error) {
    if (m_ended) {
        return;
    }
    m_ended = true;
    m_outcome = Outcome{end, error};
    m_totalTimer->stop();
    m_headTimer->stop();
    m_pieceTimer->stop();
    if (m_reply) {
        HttpReply* reply = m_reply;
        m_reply = nullptr;
        reply->disconnect(this);
        if (reply->isRunning()) {
            reply->abort();
        }
        reply->deleteLater();
    }
    closePart();
    if (end == End::completed) {
        QFile::remove(metaPathFor(m_request.partPath));
    }
    finishOnce(Step::done);
}

void MediaDownloadAttempt::refuseTooLarge(const QString& how) {
    logDebug(kMediaDownloadAttemptTag, QStringLiteral("file above %1 bytes (%2) refused").arg(m_request.maxBytes).arg(how));
    dropPart();
    finish(End::failed, QStringLiteral("File too large"));
}

void MediaDownloadAttempt::finishOnce(Step step) {
    if (m_round) {
        // Taken out of m_round first: completing may resume run(), which stores a new round there.
        Completer<Step> round = *m_round;
        m_round.reset();
        round.complete(step);
    }
}

void MediaDownloadAttempt::closePart() {
    if (m_part.isOpen()) {
        m_part.flush();
        m_part.close();
    }
}

// Both files go together, so no validator outlives the bytes it describes. The file is closed
// first because Windows does not remove an open one.
void MediaDownloadAttempt::dropPart() {
    closePart();
    QFile::remove(m_request.partPath);
    QFile::remove(metaPathFor(m_request.partPath));
}

// Prefers a strong ETag and falls back to Last-Modified, so W/"abc" is passed over for the date.
// With neither, an old validator file is removed and the result is still true; false means the
// file could not be written.
bool MediaDownloadAttempt::writeValidator(HttpReply* reply) {
    const QString metaPath = metaPathFor(m_request.partPath);
    QByteArray validator = reply->rawHeader("ETag").trimmed();
    // A weak tag may not guard a range.
    if (validator.startsWith("W/")) {
        validator.clear();
    }
    if (validator.isEmpty()) {
        validator = reply->rawHeader("Last-Modified").trimmed();
    }
    if (validator.isEmpty()) {
        QFile::remove(metaPath);
        return true;
    }
    QSaveFile meta(metaPath);
    if (!meta.open(QIODevice::WriteOnly)) {
        return false;
    }
    meta.write(validator);
    // QSaveFile reports an earlier failed write here and replaces the old file only on success.
    return meta.commit();
}

std::optional<QByteArray> MediaDownloadAttempt::readValidator() const {
    QFile meta(metaPathFor(m_request.partPath));
    if (!meta.open(QIODevice::ReadOnly)) {
        return std::nullopt;
    }
    const QByteArray validator = meta.read(1024).trimmed();
    if (validator.isEmpty() || validator.contains('\n') || validator.contains('\r')) {
        return std::nullopt;
    }
    return validator;
}
