/*
 * Fetches the recent calls and one peer's calls over HTTP, deletes a record, and turns the JSON
 * answers into plain values. The three requests share one shape: build the path, await HttpUtil,
 * then throw a std::runtime_error holding text for the user or hand the result on. Parsing is
 * lenient where requests are strict: a missing or odd field becomes a default instead of an error.
 * Avatars go through resolveCallPeerAvatar while a record is parsed, which may consult the cached
 * upload config to turn a relative path into an address.
 */
#include "call/call_history_api.h"

#include "call/hub_json.h"
#include "models/avatar_media_model.h"
#include "models/upload_config.h"
#include "session/http_util.h"
#include "utils/json/json_reader.h"
#include "utils/rest_path.h"


#include <nlohmann/json.hpp>

#include <stdexcept>

namespace {

using Json = nlohmann::ordered_json;

// Texts for the user when the service gives no reason. The last one is thrown for an unusable
// record id, before a request goes out.
const QString kRecentFailure = QStringLiteral("加载通话记录失败");
const QString kDetailFailure = QStringLiteral("加载通话详情失败");
const QString kDeleteFailure = QStringLiteral("删除失败");
const QString kInvalidRecord = QStringLiteral("无效的通话记录");

// A message of blanks counts as none: "  " yields the fallback, while "busy " is thrown as it
// came, untrimmed. The exception text is UTF-8, so a catcher has to decode it as such.
[[noreturn]] void fail(const QString& message, const QString& fallback) {
    const QString text = message.trimmed().isEmpty() ? fallback : message;
    throw std::runtime_error(text.toStdString());
}

// A refusal carries its reason; a success without a usable result carries only "success", which is no
// reason to show.
template <typename T> [[noreturn]] void failWith(const ApiResponse<T>& response, const QString& fallback) {
    fail(response.success ? QString() : response.message, fallback);
}

using HubJson::integerOf;
using HubJson::presentTextOf;

// True only for the JSON boolean true under either spelling; "true" and 1 are not.
bool strictTrue(const Json& map, const char* camel, const char* pascal) {
    // A false under the first key does not end the search: {"hasMore": false, "HasMore": true}
    // gives true.
    for (const char* key : {camel, pascal}) {
        const auto it = map.find(key);
        if (it != map.end() && it->is_boolean() && it->get<bool>()) {
            return true;
        }
    }
    return false;
}

// The address is settled at parse time, so a record already held does not follow a later change of
// the upload config.
QString peerAvatarOf(const Json& map) {
    std::optional<AvatarMediaModel> media;
    if (const Json* value = JsonReader::find(map, "peerAvatarMedia")) {
        media = AvatarMediaModel::fromDynamic(*value);
    }
    return resolveCallPeerAvatar(presentTextOf(map, "peerAvatar").value_or(QString()), media).value_or(QString());
}

// The match is case-sensitive and starts at the first character, so callers trim the text
// beforehand.
bool hasScheme(const QString& text, bool includeLocal) {
    static const char* const web[] = {"http://", "https://"};
    static const char* const local[] = {"file://", "content://"};
    for (const char* scheme : web) {
        if (text.startsWith(QLatin1String(scheme))) {
            return true;
        }
    }
    if (includeLocal) {
        for (const char* scheme : local) {
            if (text.startsWith(QLatin1String(scheme))) {
                return true;
            }
        }
    }
    return false;
}

// A non-empty address, else none.
std::optional<QString> nonEmpty(const QString& text) {
    return text.trimmed().isEmpty() ? std::nullopt : std::optional<QString>(text);
}

// A null pointer or a non-array gives an empty list, and elements that are not objects are
// skipped: [{...}, null, 5] yields one record. The list can therefore be shorter than the page the
// service sent.
QList<CallHistoryItem> recordsOf(const Json* list) {
    QList<CallHistoryItem> items;
    if (!list || !list->is_array()) {
        return items;
    }
    for (const Json& element : *list) {
        if (element.is_object()) {
            items.append(CallHistoryItem::fromJson(element));
        }
    }
    return items;
}

// An array or a text given as the result becomes {}, so the lookups that follow find nothing and
// yield an empty page or peer instead of throwing.
Json mapOrEmpty(const Json& value) {
    return value.is_object() ? value : Json::object();
}

} // namespace

bool CallHistoryItem::isOutgoing() const {
    // Case does not matter, but any other text, the empty one included, counts as not outgoing.
    return direction.toLower() == u"outgoing";
}

bool CallHistoryItem::isVideo() const {
    return mediaType.toLower() == u"video";
}

QDateTime CallHistoryItem::asDate(const Json* value) {
    // The epoch stands for "no usable time", so a caller still gets a valid QDateTime to sort or
    // format.
    const QDateTime epoch = QDateTime::fromMSecsSinceEpoch(0, Qt::UTC).toLocalTime();
    if (!value || value->is_null()) {
        return epoch;
    }
    // The wire's other time form: whole milliseconds since the epoch name that instant.
    if (value->is_number()) {
        const std::optional<qint64> ms = JsonReader::toInt64Opt(*value);
        return ms ? QDateTime::fromMSecsSinceEpoch(*ms, Qt::UTC).toLocalTime() : epoch;
    }
    // Other JSON kinds are dumped to text first: true becomes "true", fails both date formats
    // below and ends as the epoch.
    const QString text =
        (value->is_string() ? QString::fromStdString(value->get<std::string>()) : QString::fromStdString(value->dump()))
            .trimmed();
    if (text.isEmpty()) {
        return epoch;
    }
    // A text without an offset is read as local time; one ending in Z is UTC and is shifted, so
    // 08:00Z shows as 16:00 on a machine at UTC+8.
    QDateTime parsed = QDateTime::fromString(text, Qt::ISODateWithMs);
    if (!parsed.isValid()) {
        parsed = QDateTime::fromString(text, Qt::ISODate);
    }
    return parsed.isValid() ? parsed.toLocalTime() : epoch;
}

CallHistoryItem CallHistoryItem::fromJson(const Json& map) {
    CallHistoryItem item;
    if (!map.is_object()) {
        return item;
    }
    item.id = integerOf(map, "id");
    item.peerUserId = integerOf(map, "peerUserId");
    item.peerName = presentTextOf(map, "peerName").value_or(QString());
    item.peerAvatar = peerAvatarOf(map);
    // Falling back to the member's own default keeps "audio" here and "outgoing" below, so
    // isOutgoing() is true for a record that names no direction.
    item.mediaType = presentTextOf(map, "mediaType").value_or(item.mediaType);
    item.direction = presentTextOf(map, "direction").value_or(item.direction);
    item.status = presentTextOf(map, "status").value_or(QString());
    item.startedAt = asDate(JsonReader::find(map, "startedAt"));
    item.durationSeconds = integerOf(map, "durationSeconds");
    item.isMissedStyle = strictTrue(map, "isMissedStyle", "IsMissedStyle");
    return item;
}

CallPeerDetail CallPeerDetail::fromJson(const Json& map) {
    CallPeerDetail detail;
    if (!map.is_object()) {
        return detail;
    }
    detail.peerUserId = integerOf(map, "peerUserId");
    detail.peerName = presentTextOf(map, "peerName").value_or(QString());
    detail.peerAvatar = peerAvatarOf(map);
    detail.peerAccount = presentTextOf(map, "peerAccount").value_or(QString());
    // Absence is kept here, unlike the other texts, which turn into an empty string.
    detail.about = presentTextOf(map, "about");
    detail.calls = recordsOf(JsonReader::find(map, "calls"));
    return detail;
}

QCoro::Task<CallHistoryPage> CallHistoryApi::fetchRecent(int page) {
    const QString path = QStringLiteral("/call/recent?page=%1&pageSize=%2").arg(page).arg(pageSize);
    QCoro::Task<ApiResponse<Json>> fetching = HttpUtil::get(path, &mapOrEmpty);
    const ApiResponse<Json> response = co_await std::move(fetching);
    // A success without a result is refused too, as there would be nothing to dereference below.
    if (!response.success || !response.result) {
        failWith(response, kRecentFailure);
    }
    CallHistoryPage result;
    result.items = recordsOf(JsonReader::find(*response.result, "items"));
    result.hasMore = strictTrue(*response.result, "hasMore", "HasMore");
    co_return result;
}

QCoro::Task<CallPeerDetail> CallHistoryApi::fetchPeerDetail(qint64 peerUserId) {
    // 0 goes to the service as the route gave it; only a negative id cannot name anyone.
    const std::optional<QString> path =
        RestPath::withId(u"/call/peer/", peerUserId, RestPath::IdRule::selfOrPositive);
    if (!path) {
        // Thrown inside the coroutine, so the caller meets it when awaiting, just like a refused
        // request.
        fail(QString(), kDetailFailure);
    }
    QCoro::Task<ApiResponse<Json>> fetching = HttpUtil::get(*path, &mapOrEmpty);
    const ApiResponse<Json> response = co_await std::move(fetching);
    if (!response.success || !response.result) {
        failWith(response, kDetailFailure);
    }
    co_return CallPeerDetail::fromJson(*response.result);
}

QCoro::Task<> CallHistoryApi::del(qint64 id) {
    const std::optional<QString> path = RestPath::withId(u"/call/", id);
    if (!path) {
        fail(QString(), kInvalidRecord);
    }
    // Only the JSON boolean true counts as deleted; 1 or "true" reads as false.
    QCoro::Task<ApiResponse<bool>> deleting =
        HttpUtil::del(*path, [](const Json& value) { return value.is_boolean() && value.get<bool>(); });
    const ApiResponse<bool> response = co_await std::move(deleting);
    // A success whose result is false ends here as well: failWith drops its message and the user
    // sees kDeleteFailure.
    if (!response.success || !response.result || !*response.result) {
        failWith(response, kDeleteFailure);
    }
}

std::optional<QString> firstCallAvatarProviderKey() {
    const std::optional<UploadConfig> config = UploadConfig::loadCached();
    if (!config) {
        return std::nullopt;
    }
    // List order decides. With "a" lacking a public address and "b" having one, the answer is "b".
    for (const UploadProvider& provider : config->providers) {
        const QString key = provider.key.trimmed();
        if (!key.isEmpty() && !provider.publicBaseUrl.trimmed().isEmpty()) {
            return key;
        }
    }
    return std::nullopt;
}

// The media reference goes first and the stored text second. A full web address is normalized,
// while a relative path needs a provider key: the media's own, else the first usable cached one.
std::optional<QString> resolveCallPeerAvatar(const QString& avatar, const std::optional<AvatarMediaModel>& media) {
    // Empty means that the media names no provider, which both branches below test for.
    const QString mediaKey = media && media->providerKey ? media->providerKey->trimmed() : QString();
    const std::optional<QString> own = UploadConfig::resolveAvatarUrl(media);
    if (own && !own->trimmed().isEmpty()) {
        const QString text = own->trimmed();
        if (hasScheme(text, true)) {
            // A local path from remote data names a file on this machine, never the peer's picture.
            return hasScheme(text, false) ? nonEmpty(UploadConfig::normalizeClientUrl(text)) : std::nullopt;
        }
        if (!mediaKey.isEmpty()) {
            return nonEmpty(UploadConfig::resolveMediaUrl(text, mediaKey));
        }
        // Without any key a relative media path cannot be completed, so control falls through to
        // the stored text, which may still hold a full web address.
        if (const std::optional<QString> key = firstCallAvatarProviderKey()) {
            return nonEmpty(UploadConfig::resolveMediaUrl(text, *key));
        }
    }
    const QString text = avatar.trimmed();
    if (text.isEmpty()) {
        return std::nullopt;
    }
    if (hasScheme(text, true)) {
        return hasScheme(text, false) ? nonEmpty(UploadConfig::normalizeClientUrl(text)) : std::nullopt;
    }
    // The media's key is preferred even though the path now comes from the stored text.
    const std::optional<QString> key = !mediaKey.isEmpty() ? std::optional<QString>(mediaKey)
                                                            : firstCallAvatarProviderKey();
    if (!key) {
        return std::nullopt;
    }
    return nonEmpty(UploadConfig::resolveMediaUrl(text, *key));
}
