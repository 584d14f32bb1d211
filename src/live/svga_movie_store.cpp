/*
 * Loads animated gift movies by address and keeps the decoded ones in a list ordered by use, with
 * a hash of list iterators for lookup. A load first looks for a kept movie, then for a running
 * load of that address, and only then fetches, decodes on a worker thread and inserts. The list,
 * the index and the byte total describe the same set, so they change together. Code that resumes
 * after a wait checks a weak handle before it touches a member.
 */
#include "live/svga_movie_store.h"

#include "platform/svga_decoder.h"
#include "platform/svga_movie.h"
#include "services/media_cache_service.h"
#include "utils/log.h"
#include "utils/reply_body.h"
#include "utils/reply_finished.h"

#include <QCoro/QCoroFuture>
#include <QUrl>
#include <QtConcurrent/QtConcurrentRun>

namespace {

const QString kSvgaStoreTag = QStringLiteral("[LiveGift]");
constexpr int kSvgaTransferTimeoutMs = 30'000;

// A negative size counts as 0, so adding a movie can never lower the kept total.
qint64 svgaWeightOf(const SvgaMovie& movie) {
    return std::max<qint64>(0, movie.bytes);
}

} // namespace

SvgaMovieStore::SvgaMovieStore(QObject* parent)
    : QObject(parent) {}

SvgaMovieStore::~SvgaMovieStore() {
    m_alive.reset();
}

std::shared_ptr<const SvgaMovie> SvgaMovieStore::cached(const QString& address) {
    const auto it = m_index.constFind(address);
    if (it == m_index.constEnd()) {
        return nullptr;
    }
    // Splicing moves the node without copying it or invalidating iterators, so the index entry
    // stays right.
    m_order.splice(m_order.begin(), m_order, *it);
    return m_order.front().movie;
}

void SvgaMovieStore::insert(const QString& address, std::shared_ptr<const SvgaMovie> movie) {
    // The old entry goes first, so a repeated address is not counted twice; it goes even when the
    // new movie is null or too large.
    forget(address);
    if (!movie || svgaWeightOf(*movie) > budgetBytes) {
        return;
    }
    m_keptBytes += svgaWeightOf(*movie);
    m_order.push_front(Kept{address, std::move(movie)});
    m_index.insert(address, m_order.begin());
    // With 100 MiB kept, adding 40 MiB gives 140, over the budget of 128, so movies leave from the
    // back. The new one is at the front and fits alone, so it stays.
    while (m_keptBytes > budgetBytes && !m_order.empty()) {
        forget(m_order.back().address);
    }
}

void SvgaMovieStore::forget(const QString& address) {
    const auto it = m_index.find(address);
    if (it == m_index.end()) {
        return;
    }
    // The weight is read while the movie is still in the list. The eviction loop passes the
    // address stored in the node itself, so after the list erase only the iterator is used, not
    // `address`.
    m_keptBytes -= svgaWeightOf(*(*it)->movie);
    m_order.erase(*it);
    m_index.erase(it);
}

void SvgaMovieStore::clear() {
    m_order.clear();
    m_index.clear();
    m_keptBytes = 0;
}

QCoro::Task<SvgaMovieStore::Result> SvgaMovieStore::load(QString address) {
    if (std::shared_ptr<const SvgaMovie> hit = cached(address)) {
        co_return Result{std::move(hit), QString()};
    }
    // The future is taken before suspending, because other loads may change the hash and
    // invalidate the iterator.
    if (const auto it = m_running.constFind(address); it != m_running.constEnd()) {
        QCoro::Task<Result> joined = it->future();
        co_return co_await std::move(joined);
    }
    Completer<Result> done;
    // Registered before the first wait, so a second asker finds this load instead of starting
    // another.
    m_running.insert(address, done);
    const std::weak_ptr<const bool> self = m_alive;

    Result result;
    QCoro::Task<Fetched> fetching = fetch(QUrl(address, QUrl::StrictMode));
    const Fetched fetched = co_await std::move(fetching);
    if (!fetched.error.isEmpty()) {
        result.error = fetched.error;
    } else {
        const QByteArray bytes = fetched.bytes;
        // Remote bytes: decoded with the decoder's bounds, off the UI thread.
        QFuture<SvgaDecoder::Result> decoding =
            QtConcurrent::run([bytes] { return SvgaDecoder::decode(bytes); });
        const SvgaDecoder::Result decoded = co_await std::move(decoding);
        result.movie = decoded.movie;
        result.error = decoded.movie ? QString() : decoded.error;
        if (!self.expired() && result.movie) {
            insert(address, result.movie);
        }
    }
    // Removed before completing: an asker resumed by the completion then finds the kept movie or
    // starts a fresh load, not this finished one.
    if (!self.expired()) {
        m_running.remove(address);
    }
    done.complete(result);
    co_return result;
}

QCoro::Task<SvgaMovieStore::Fetched> SvgaMovieStore::fetch(QUrl url) {
    const std::weak_ptr<const bool> self = m_alive;
    for (int hop = 0;; ++hop) {
        if (!MediaCacheService::isProviderAddress(url)) {
            logDebug(kSvgaStoreTag,
                     hop == 0 ? QStringLiteral("svga address refused")
                              : QStringLiteral("svga redirect refused"),
                     LogArea::media);
            co_return Fetched{
                {}, hop == 0 ? QStringLiteral("address refused") : QStringLiteral("redirect refused")};
        }
        HttpRequestSpec request;
        request.url = url;
        request.transferTimeoutMs = kSvgaTransferTimeoutMs;
        // Each hop is checked above by the provider rule, which Qt's own policies do not know.
        request.redirects = HttpRequestSpec::Redirects::none;
        HttpReply* reply = m_network.send(request);
        const std::shared_ptr<ReplyBody> body = ReplyBody::collect(reply, maxFileBytes);
        QCoro::Task<bool> waiting = replyFinished(reply);
        const bool finished = co_await std::move(waiting);
        // Comes before any use of the reply or the network member, since both may be gone along
        // with the store.
        if (!finished || self.expired()) {
            co_return Fetched{{}, QStringLiteral("download stopped")};
        }
        reply->deleteLater();
        // Tested before the general error, so that a transfer cut off for its size is reported as
        // too large.
        if (body->tooLarge()) {
            logDebug(kSvgaStoreTag, QStringLiteral("svga above %1 bytes refused").arg(maxFileBytes),
                     LogArea::media);
            // The aborted connection may still be pooled, mid-body.
            m_network.clearConnectionCache();
            co_return Fetched{{}, QStringLiteral("file larger than %1 bytes").arg(maxFileBytes)};
        }
        const int status = reply->statusCode();
        if (reply->error() != HttpExchange::Error::none) {
            const QString name = reply->errorName();
            co_return Fetched{{},
                              status > 0 ? QStringLiteral("download failed: status %1").arg(status)
                                         : QStringLiteral("download failed: %1").arg(name)};
        }
        if (status >= 300 && status < 400) {
            // Hops 0 to 4 may each follow a redirect, which makes six requests at most; a redirect
            // answered at hop 5 ends the load.
            if (hop >= maxRedirects) {
                co_return Fetched{{}, QStringLiteral("too many redirects")};
            }
            const QUrl location = QUrl::fromEncoded(reply->rawHeader("Location"), QUrl::StrictMode);
            if (!location.isValid() || location.isEmpty()) {
                co_return Fetched{{}, QStringLiteral("redirect without a valid location")};
            }
            // A relative location is resolved against the current address: "y.svga" from
            // "/a/x.svga" gives "/a/y.svga". The next turn checks the result before requesting it.
            url = url.resolved(location);
            continue;
        }
        if (status < 200 || status >= 300) {
            co_return Fetched{{}, QStringLiteral("download failed: status %1").arg(status)};
        }
        co_return Fetched{body->take(), QString()};
    }
}
