/*
 * Polls for media assets whose processing or preview picture is still outstanding and folds the
 * answers into the message list. A timer tick starts refreshPending, which gathers the distinct
 * asset ids, fetches them batch by batch and hands each answer to applyMediaAssetUpdates. That
 * edits a copy of the list, puts it in place through a hook and then starts the preview downloads.
 * m_inFlight keeps rounds from overlapping, and isActive is asked again after each fetch because
 * the answer may have changed during the wait.
 */
#include "conversation/chat_detail_media_asset_refresher.h"

#include "models/chat_signalr_handlers.h"
#include "services/media_cache_service.h"
#include "uploads/media_cache_content_key.h"
#include "utils/async/clock.h"
#include "utils/async/spawn_detached.h"
#include "utils/json/json_reader.h"

#include <QPointer>
#include <QSet>

namespace {

const QString kTag = QStringLiteral("[ChatMediaAsset]");

// An id of 0 or below counts as absent. A returned value also proves that message.media is set,
// which shouldRefreshAssetForMessage relies on when it dereferences it.
std::optional<qint64> assetIdOf(const ChatMessage& message) {
    if (!message.media || !message.media->assetId || *message.media->assetId <= 0) {
        return std::nullopt;
    }
    return message.media->assetId;
}

QString trimmedOr(const std::optional<QString>& text) {
    return text ? text->trimmed() : QString();
}

std::optional<QString> noneWhenEmpty(const QString& text) {
    return text.isEmpty() ? std::nullopt : std::optional<QString>(text);
}

// The plan is taken by value, so it lives in the coroutine frame and outlasts the caller's list.
// The path result is ignored: the aim is only to fill the cache. The type is image for video
// posters too, as they are pictures.
QCoro::Task<> download(MediaCacheService* cache, ChatDetailMediaAssetRefresher::PlannedDownload planned,
                       MediaCacheScope scope) {
    QCoro::Task<MediaCacheService::PathResult> downloading = cache->ensureDownloaded(
        planned.providerKey, planned.remotePath, scope, MessageType::image, planned.highPriority);
    co_await std::move(downloading);
}

} // namespace

ChatDetailMediaAssetRefresher::ChatDetailMediaAssetRefresher(Hooks hooks, QObject* parent)
    : QObject(parent)
    , m_hooks(std::move(hooks)) {}

ChatDetailMediaAssetRefresher::~ChatDetailMediaAssetRefresher() {
    stop();
}

void ChatDetailMediaAssetRefresher::startPeriodic() {
    // Without this, a second call would leave the earlier timer ticking beside the new one.
    stop();
    m_timer = Clock::instance().createTimer(this);
    connect(m_timer, &ClockTimer::timeout, this, [this] { spawnDetached(this, refreshPending(), kTag); });
    m_timer->start(periodMs);
}

void ChatDetailMediaAssetRefresher::stop() {
    // Ends future ticks only; a round already waiting for an answer runs on until its next
    // isActive check.
    if (m_timer) {
        m_timer->stop();
        m_timer->deleteLater();
        m_timer = nullptr;
    }
}

bool ChatDetailMediaAssetRefresher::shouldRefreshAssetForMessage(const ChatMessage& message) {
    if (!assetIdOf(message)) {
        return false;
    }
    const MessageMedia& media = *message.media;
    // An unfinished asset is asked for whatever its type. A finished one is asked for again only
    // while a video lacks its poster or an image its thumbnail.
    if (!ChatSignalRHandlers::isMediaAssetReady(media.processStatus)) {
        return true;
    }
    if (message.type == MessageType::video) {
        return trimmedOr(media.posterPath).isEmpty();
    }
    if (message.type == MessageType::image) {
        return trimmedOr(media.thumbnailPath).isEmpty();
    }
    return false;
}

QString ChatDetailMediaAssetRefresher::normalizeRemotePath(const QString& path) {
    const QString trimmed = path.trimmed();
    // "a/b.jpg" becomes "/a/b.jpg", while "/a/b.jpg" and full URLs stay as they are. Empty text
    // stays empty instead of turning into "/", which callers would take for a path.
    if (trimmed.isEmpty() || trimmed.startsWith(QStringLiteral("http://")) ||
        trimmed.startsWith(QStringLiteral("https://")) || trimmed.startsWith(QLatin1Char('/'))) {
        return trimmed;
    }
    return QLatin1Char('/') + trimmed;
}

std::optional<ChatDetailMediaAssetRefresher::Merge>
ChatDetailMediaAssetRefresher::mergeAssetIntoMessage(const ChatMessage& message, const Json& asset) {
    if (!message.media) {
        return std::nullopt;
    }
    const MessageMedia& media = *message.media;
    const QString thumbnail = JsonReader::readText(asset, "thumbnailPath");
    const QString poster = JsonReader::readText(asset, "posterPath");
    const QString objectKey = JsonReader::readText(asset, "objectKey");
    const QString url = JsonReader::readText(asset, "url");
    const QString assetProviderKey = JsonReader::readText(asset, "providerKey").trimmed();
    const Json* statusField = JsonReader::find(asset, "processStatus");
    const std::optional<Json> processStatus = statusField ? std::optional<Json>(*statusField) : std::nullopt;

    const QString oldPath = media.path.trimmed();
    QString newPath = oldPath;
    // A path that already looks remote is kept. Otherwise the object key is preferred and the url
    // is the fallback; only the key may need a leading slash.
    if (!MediaCacheContentKey::isLikelyRemotePath(oldPath)) {
        if (!objectKey.trimmed().isEmpty()) {
            newPath = normalizeRemotePath(objectKey);
        } else if (!url.trimmed().isEmpty()) {
            newPath = url.trimmed();
        }
    }
    const QString oldThumbnail = trimmedOr(media.thumbnailPath);
    const QString oldPoster = trimmedOr(media.posterPath);
    // An empty field in the answer does not erase a picture path the message already has.
    const QString newThumbnail =
        thumbnail.trimmed().isEmpty() ? oldThumbnail : normalizeRemotePath(thumbnail);
    const QString newPoster = poster.trimmed().isEmpty() ? oldPoster : normalizeRemotePath(poster);
    const std::optional<QString> providerKey =
        assetProviderKey.isEmpty() ? media.providerKey : std::optional<QString>(assetProviderKey);

    const bool changed = newPath != oldPath || newThumbnail != oldThumbnail || newPoster != oldPoster ||
                         processStatus != media.processStatus || providerKey != media.providerKey;
    // Nothing new means no merge, which spares the caller a list replacement and downloads on
    // every poll of an unfinished asset.
    if (!changed) {
        return std::nullopt;
    }
    MessageMedia merged = media;
    merged.path = newPath;
    merged.thumbnailPath = noneWhenEmpty(newThumbnail);
    merged.posterPath = noneWhenEmpty(newPoster);
    merged.providerKey = providerKey;
    merged.processStatus = processStatus;

    Merge result;
    result.message = message;
    result.message.media = merged;
    // Planned for each known picture once anything has changed, so a status change alone also
    // queues a thumbnail that was there before.
    if (!newThumbnail.isEmpty()) {
        result.downloads.append(PlannedDownload{false, providerKey, newThumbnail});
    }
    if (!newPoster.isEmpty()) {
        result.downloads.append(PlannedDownload{true, providerKey, newPoster});
    }
    return result;
}

QCoro::Task<> ChatDetailMediaAssetRefresher::refreshPending() {
    // A tick that comes while a slow round is still waiting is skipped, not queued.
    if (!isActive() || m_inFlight) {
        co_return;
    }
    QList<qint64> ids;
    QSet<qint64> seen;
    if (const Items items = m_hooks.items()) {
        for (const ChatMessage& message : *items) {
            const std::optional<qint64> id = assetIdOf(message);
            // Several messages can refer to one asset; it is requested once, in the order of its
            // first appearance.
            if (id && shouldRefreshAssetForMessage(message) && !seen.contains(*id)) {
                seen.insert(*id);
                ids.append(*id);
            }
        }
    }
    if (ids.isEmpty()) {
        co_return;
    }
    // The object can be destroyed while the coroutine is suspended. After each wait this pointer
    // is tested before any member is touched.
    QPointer self(this);
    m_inFlight = true;
    std::exception_ptr failure;
    try {
        // mid shortens the last slice by itself: if batchSize were 20, 45 ids would go out as 20,
        // 20 and 5.
        for (qsizetype start = 0; start < ids.size(); start += batchSize) {
            if (!isActive()) {
                break;
            }
            QCoro::Task<QMap<qint64, Json>> fetching = m_hooks.fetchAssets(ids.mid(start, batchSize));
            const QMap<qint64, Json> answer = co_await std::move(fetching);
            if (!self) {
                co_return;
            }
            // Breaks instead of returning, so that m_inFlight is still reset below.
            if (!isActive()) {
                break;
            }
            if (!answer.isEmpty()) {
                applyMediaAssetUpdates(answer);
            }
        }
    } catch (...) {
        // Kept until the flag is reset, then thrown on to whoever runs the task. Without the
        // reset, one failed fetch would block all later rounds.
        failure = std::current_exception();
    }
    if (self) {
        m_inFlight = false;
    }
    if (failure) {
        std::rethrow_exception(failure);
    }
}

void ChatDetailMediaAssetRefresher::applyMediaAssetUpdates(const QMap<qint64, Json>& assets) {
    if (!isActive()) {
        return;
    }
    QList<PlannedDownload> downloads;
    bool changed = false;
    // The hook has to run this callback before it returns: it captures locals by reference, and
    // changed is read right after. If the callback is not run, no downloads start.
    m_hooks.setStateSafely([&] {
        const Items items = m_hooks.items();
        if (!items) {
            return;
        }
        // The items are read anew because the list may have changed during the fetch. Editing a
        // copy leaves the current list untouched for others who hold it.
        std::vector<ChatMessage> list = *items;
        for (ChatMessage& message : list) {
            const std::optional<qint64> id = assetIdOf(message);
            // A message without a usable id gets the end iterator, so it is skipped just like one
            // whose asset is not in the answer.
            const auto asset = id ? assets.constFind(*id) : assets.constEnd();
            if (asset == assets.constEnd()) {
                continue;
            }
            if (std::optional<Merge> merged = mergeAssetIntoMessage(message, *asset)) {
                message = std::move(merged->message);
                downloads.append(merged->downloads);
                changed = true;
            }
        }
        if (changed) {
            m_hooks.replaceItems(std::move(list));
        }
    });
    MediaCacheService* cache = m_hooks.mediaCache ? m_hooks.mediaCache() : nullptr;
    // Without a cache the merged messages still stand; only the downloading ahead is left out.
    if (!changed || !cache) {
        return;
    }
    // A missing chat type hook counts as a direct chat.
    const MediaCacheScope scope = m_hooks.boundChatType && m_hooks.boundChatType() == ChatType::group
                                      ? MediaCacheScope::group
                                      : MediaCacheScope::direct;
    for (const PlannedDownload& planned : std::as_const(downloads)) {
        spawnDetached(cache, download(cache, planned, scope), kTag);
    }
}
