/*
 * Reads, stores and applies the service's upload configuration: size limits, allowed extensions,
 * direct-upload endpoints and storage providers. A fetched configuration is taken out of its
 * envelope, parsed, written back in normalised form and saved in the settings; later calls decode
 * that stored text through one shared cache. Media paths are turned into web addresses with the
 * base address of the named provider, and UploadRuntimeConfig gives out limits just when the
 * configuration is complete enough for a multipart upload. Parsing is lenient about missing
 * fields, so the checks for completeness sit in UploadRuntimeConfig::fromConfig.
 */
#include "models/upload_config.h"

#include "settings/setting_keys.h"
#include "settings/settings_service.h"
#include "utils/api_response.h"
#include "utils/error_text.h"
#include "utils/json/json_reader.h"
#include "utils/json/json_strict.h"
#include "utils/log.h"

#include <QMutex>
#include <QRegularExpression>
#include <QUrl>

#include <nlohmann/json.hpp>

#include <memory>

namespace {

using Json = nlohmann::ordered_json;

const QString kTag = QStringLiteral("[UploadConfig]");

// The value under `key` (camelCase, then PascalCase), or nullptr.
const Json* valueOf(const Json& map, const JsonKey& key) {
    return JsonReader::find(map, key);
}

// An integer unchanged, another number cut towards zero, a text parsed as a decimal integer.
qint64 tolerantInt(const Json& map, const JsonKey& key, qint64 fallback) {
    return JsonReader::readInt64Opt(map, key).value_or(fallback);
}

// The value's text; "" when absent.
QString text(const Json& map, const JsonKey& key) {
    return JsonReader::readText(map, key);
}

// A boolean as it is, or a text whose lower-case form is "true".
bool tolerantBool(const Json& map, const JsonKey& key) {
    return JsonReader::readBool(map, key, BoolPolicy::GroupResult);
}

// A nested object only when the value is an object.
const Json* objectOf(const Json& map, const JsonKey& key) {
    const Json* v = valueOf(map, key);
    return v && v->is_object() ? v : nullptr;
}

// Anything but an array gives an empty list. Blank entries are dropped, while the others keep
// their surrounding spaces.
QStringList textList(const Json& map, const JsonKey& key) {
    QStringList list;
    const Json* v = valueOf(map, key);
    if (!v || !v->is_array()) {
        return list;
    }
    for (const Json& element : *v) {
        const QString entry = JsonReader::toText(element);
        if (!entry.trimmed().isEmpty()) {
            list << entry;
        }
    }
    return list;
}

Json textListJson(const QStringList& list) {
    Json array = Json::array();
    for (const QString& entry : list) {
        array.push_back(entry.toStdString());
    }
    return array;
}

// An absent part is written as null, which objectOf reads as absent again, so a save and load does
// not turn it into a part full of defaults.
template <typename T> Json optionalJson(const std::optional<T>& value) {
    return value ? value->toJson() : Json();
}

// A stored or fetched configuration may still be wrapped in the service's envelope once.
Json unwrapEnvelope(const Json& map) {
    // {"code": 0, "result": {...}} gives the inner object. When "result" is missing or no object,
    // the map itself is returned and read as the configuration.
    if (!map.empty() && (map.contains("code") || map.contains("success"))) {
        const auto it = map.find("result");
        if (it != map.end() && it->is_object()) {
            return *it;
        }
    }
    return map;
}

// The decoded stored configuration, kept as long as the stored text is unchanged: resolving one address
// per list row must not decode the whole configuration each time.
struct StoredCache {
    QMutex mutex;
    QString rawText;
    // Shared and const, so a caller can go on reading its copy of the pointer after another thread
    // has put in a newer configuration. Null when the text could not be decoded.
    std::shared_ptr<const UploadConfig> config;
};

StoredCache& storedCache() {
    static StoredCache cache;
    return cache;
}

// Returns the decoded configuration or null. The settings text is fetched on each call and
// compared with the cached one, so a save is noticed without an explicit reset. Decoding happens
// under the lock, so a second caller with the same text waits and takes the finished result.
std::shared_ptr<const UploadConfig> readStored() {
    SettingsService& settings = SettingsService::instance();
    const QString raw = settings.getValue<QString>(SettingKeys::uploadConfig.name(), QString());
    StoredCache& cache = storedCache();
    QMutexLocker lock(&cache.mutex);
    // An empty text is no proof of a hit, because a new cache also starts with an empty rawText.
    if (!raw.isEmpty() && raw == cache.rawText) {
        return cache.config;
    }
    std::shared_ptr<const UploadConfig> config;
    if (const std::optional<Json> stored = settings.getJsonValue(SettingKeys::uploadConfig.name())) {
        try {
            config = std::make_shared<const UploadConfig>(UploadConfig::fromJson(unwrapEnvelope(*stored)));
        } catch (const std::exception& e) {
            logDebug(kTag,
                     QStringLiteral("stored configuration unreadable: %1").arg(QString::fromUtf8(e.what())),
                     LogArea::media);
        }
    }
    // Stored after a failure too: the same unreadable text then gives null at once and is not
    // decoded and logged for every row.
    cache.rawText = raw;
    cache.config = config;
    return config;
}

bool startsWithWebScheme(const QString& text) {
    return text.startsWith(QLatin1String("http://")) || text.startsWith(QLatin1String("https://"));
}

} // namespace

// ---- Readers and writers ----

UploadLimits UploadLimits::fromJson(const Json& map) {
    UploadLimits limits;
    limits.imageMaxSize = tolerantInt(map, "imageMaxSize", 0);
    limits.videoMaxSize = tolerantInt(map, "videoMaxSize", 0);
    // Audio and file sizes fall back to the video size, so that one must be read first. With
    // imageMaxSize 1000 and videoMaxSize 5000 alone, both become 5000; an explicit 0 stays 0.
    limits.audioMaxSize = tolerantInt(map, "audioMaxSize", limits.videoMaxSize);
    limits.fileMaxSize = tolerantInt(map, "fileMaxSize", limits.videoMaxSize);
    return limits;
}

Json UploadLimits::toJson() const {
    Json json = Json::object();
    json["imageMaxSize"] = imageMaxSize;
    json["videoMaxSize"] = videoMaxSize;
    json["audioMaxSize"] = audioMaxSize;
    json["fileMaxSize"] = fileMaxSize;
    return json;
}

UploadAllow UploadAllow::fromJson(const Json& map) {
    UploadAllow allow;
    allow.imageExt = textList(map, "imageExt");
    allow.chunkedExt = textList(map, "chunkedExt");
    return allow;
}

Json UploadAllow::toJson() const {
    Json json = Json::object();
    json["imageExt"] = textListJson(imageExt);
    json["chunkedExt"] = textListJson(chunkedExt);
    return json;
}

UploadDirectEndpoints UploadDirectEndpoints::fromJson(const Json& map) {
    UploadDirectEndpoints e;
    e.createUpload = text(map, "createUpload");
    e.completeUpload = text(map, "completeUpload");
    e.createMultipartUpload = text(map, "createMultipartUpload");
    e.createDerivedMultipartUpload = text(map, "createDerivedMultipartUpload");
    e.signMultipartPart = text(map, "signMultipartPart");
    e.completeMultipartUpload = text(map, "completeMultipartUpload");
    e.completeDerivedMultipartUpload = text(map, "completeDerivedMultipartUpload");
    e.abortMultipartUpload = text(map, "abortMultipartUpload");
    return e;
}

Json UploadDirectEndpoints::toJson() const {
    Json json = Json::object();
    json["createUpload"] = createUpload.toStdString();
    json["completeUpload"] = completeUpload.toStdString();
    json["createMultipartUpload"] = createMultipartUpload.toStdString();
    json["createDerivedMultipartUpload"] = createDerivedMultipartUpload.toStdString();
    json["signMultipartPart"] = signMultipartPart.toStdString();
    json["completeMultipartUpload"] = completeMultipartUpload.toStdString();
    json["completeDerivedMultipartUpload"] = completeDerivedMultipartUpload.toStdString();
    json["abortMultipartUpload"] = abortMultipartUpload.toStdString();
    return json;
}

// Spaces around the mode are ignored but case is not: " multipart " passes, "Multipart" does not.
bool UploadDirectUpload::isMultipart() const {
    return enabled && mode.trimmed() == QLatin1String("multipart");
}

UploadDirectUpload UploadDirectUpload::fromJson(const Json& map) {
    UploadDirectUpload d;
    // Read under a stricter policy than the provider flags, which also take the text "true".
    d.enabled = JsonReader::readBool(map, "enabled", BoolPolicy::BooleanOnly);
    d.mode = text(map, "mode");
    // Without a usable value expiresSeconds is 600 and the part size 5 × 1024 × 1024 = 5242880
    // bytes.
    d.expiresSeconds = tolerantInt(map, "expiresSeconds", 600);
    d.partSizeBytes = tolerantInt(map, "partSizeBytes", 5242880);
    if (const Json* endpoints = objectOf(map, "endpoints")) {
        d.endpoints = UploadDirectEndpoints::fromJson(*endpoints);
    }
    return d;
}

Json UploadDirectUpload::toJson() const {
    Json json = Json::object();
    json["enabled"] = enabled;
    json["mode"] = mode.toStdString();
    json["expiresSeconds"] = expiresSeconds;
    json["partSizeBytes"] = partSizeBytes;
    json["endpoints"] = optionalJson(endpoints);
    return json;
}

UploadProviderCapabilities UploadProviderCapabilities::fromJson(const Json& map) {
    UploadProviderCapabilities c;
    c.list = tolerantBool(map, "list");
    c.directUpload = tolerantBool(map, "directUpload");
    return c;
}

Json UploadProviderCapabilities::toJson() const {
    Json json = Json::object();
    json["list"] = list;
    json["directUpload"] = directUpload;
    return json;
}

UploadProvider UploadProvider::fromJson(const Json& map) {
    UploadProvider p;
    p.key = text(map, "key");
    p.type = text(map, "type");
    p.enabled = tolerantBool(map, "enabled");
    p.publicBaseUrl = text(map, "publicBaseUrl");
    // Left empty when the service sends no object, which keeps "not stated" apart from
    // capabilities that are all false.
    if (const Json* capabilities = objectOf(map, "capabilities")) {
        p.capabilities = UploadProviderCapabilities::fromJson(*capabilities);
    }
    return p;
}

Json UploadProvider::toJson() const {
    Json json = Json::object();
    json["key"] = key.toStdString();
    json["type"] = type.toStdString();
    json["enabled"] = enabled;
    json["publicBaseUrl"] = publicBaseUrl.toStdString();
    json["capabilities"] = optionalJson(capabilities);
    return json;
}

UploadConfig UploadConfig::fromJson(const Json& map) {
    JsonStrict::requireObject(map, "the upload configuration");
    UploadConfig config;
    // Only an integer or a text of one: the service's fractional numbers are not sizes we trust.
    if (const Json* chunk = valueOf(map, "chunkSizeBytes"); chunk && !chunk->is_number_float()) {
        config.chunkSizeBytes = JsonReader::toInt64(*chunk, 0);
    }
    if (const Json* route = objectOf(map, "route")) {
        for (auto it = route->begin(); it != route->end(); ++it) {
            config.route.append({QString::fromStdString(it.key()), JsonReader::toText(it.value())});
        }
    }
    if (const Json* limits = objectOf(map, "limits")) {
        config.limits = UploadLimits::fromJson(*limits);
    }
    if (const Json* allow = objectOf(map, "allow")) {
        config.allow = UploadAllow::fromJson(*allow);
    }
    if (const Json* direct = objectOf(map, "directUpload")) {
        config.directUpload = UploadDirectUpload::fromJson(*direct);
    }
    if (const Json* providers = valueOf(map, "providers"); providers && providers->is_array()) {
        for (const Json& element : *providers) {
            if (element.is_object()) {
                config.providers.append(UploadProvider::fromJson(element));
            }
        }
    }
    return config;
}

Json UploadConfig::toJson() const {
    Json json = Json::object();
    json["chunkSizeBytes"] = chunkSizeBytes;
    Json routeJson = Json::object();
    for (const auto& [kind, provider] : route) {
        routeJson[kind.toStdString()] = provider.toStdString();
    }
    json["route"] = routeJson;
    json["limits"] = optionalJson(limits);
    json["allow"] = optionalJson(allow);
    json["directUpload"] = optionalJson(directUpload);
    Json providerList = Json::array();
    for (const UploadProvider& provider : providers) {
        providerList.push_back(provider.toJson());
    }
    json["providers"] = providerList;
    return json;
}

// Compares the kind exactly, without the trimming and lower-casing that resolveMaxSize does;
// "Image" does not find "image".
std::optional<QString> UploadConfig::providerForKind(const QString& kind) const {
    for (const auto& [routeKind, provider] : route) {
        if (routeKind == kind) {
            return provider;
        }
    }
    return std::nullopt;
}

// ---- Stored configuration ----

QCoro::Task<> UploadConfig::saveRawResult(const Json& map) {
    // The key is named: the settings store takes it by reference and may wait for its first load.
    const QString key = SettingKeys::uploadConfig.name();
    QCoro::Task<> storing = SettingsService::instance().setJsonValue(key, map);
    co_await std::move(storing);
}

// Hands out a full copy, so changes to it do not reach the shared cache. Code that needs a single
// value goes through readStored to avoid that copy.
std::optional<UploadConfig> UploadConfig::loadCached() {
    const std::shared_ptr<const UploadConfig> stored = readStored();
    return stored ? std::optional<UploadConfig>(*stored) : std::nullopt;
}

// Returns false, with the stored configuration untouched, for a failed response, a result that is
// no object or one that cannot be parsed.
QCoro::Task<bool> UploadConfig::applyFetched(const ApiResponse<Json>& response) {
    if (!response.success || !response.result) {
        co_return false;
    }
    if (!response.result->is_object()) {
        logDebug(kTag, QStringLiteral("fetched configuration is not an object"), LogArea::media);
        co_return false;
    }
    // Lives in the coroutine's frame, so it outlasts the wait in saveRawResult, which takes it by
    // reference. After that wait, `response` is not touched again; its owner may be gone by then.
    Json normalised;
    try {
        // Parsing and writing again drops the envelope and unknown keys and fills in the
        // fallbacks, so what is stored has one fixed shape.
        normalised = fromJson(unwrapEnvelope(*response.result)).toJson();
    } catch (const std::exception& e) {
        logDebug(kTag,
                 QStringLiteral("fetched configuration unreadable: %1").arg(QString::fromUtf8(e.what())),
                 LogArea::media);
        co_return false;
    }
    QCoro::Task<> saving = saveRawResult(normalised);
    co_await std::move(saving);
    co_return true;
}

// ---- Address resolution ----

const QStringList& UploadConfig::mediaFolders() {
    // The comparison is case-sensitive and on the whole first segment: "image/a.png" matches,
    // "images/a.png" and "Image/a.png" do not. A name added here also makes "/name/x" a service
    // path where isLocalFileReference took it for a local file.
    static const QStringList folders{
        QStringLiteral("image"),       QStringLiteral("video"),   QStringLiteral("audio"),
        QStringLiteral("imageEditor"), QStringLiteral("HeadImg"), QStringLiteral("temp"),
        QStringLiteral("player"),      QStringLiteral("square"),  QStringLiteral("files"),
        QStringLiteral("live"),
    };
    return folders;
}

namespace {

// The text before the first "/" of a path without its leading "/".
QString firstSegment(const QString& rel) {
    const qsizetype slash = rel.indexOf(u'/');
    return slash < 0 ? rel : rel.left(slash);
}

} // namespace

// Tells paths on the device from service paths and web addresses by the form of the text alone;
// the file system is not asked. Blank text is not local.
bool UploadConfig::isLocalFileReference(const QString& value) {
    const QString text = value.trimmed();
    if (text.isEmpty()) {
        return false;
    }
    if (text.startsWith(QLatin1String("file:"), Qt::CaseInsensitive) ||
        text.startsWith(QLatin1String("content:"), Qt::CaseInsensitive)) {
        return true;
    }
    // "C:\x.png", "c:/x", "\\server\share", "~/x".
    static const QRegularExpression drive(QStringLiteral("^[A-Za-z]:"));
    // One letter before the colon is a drive; "http:" has four and does not match.
    if (drive.match(text).hasMatch() || text.startsWith(u'\\') || text.startsWith(u'~')) {
        return true;
    }
    // "./x", "../x": relative to wherever the process runs.
    const QString head = firstSegment(text);
    if (head == QLatin1String(".") || head == QLatin1String("..")) {
        return true;
    }
    // The service writes its media paths with or without one leading "/"; any other absolute path
    // ("/home/x.png", "/", "//host/x") is a local one.
    if (text.startsWith(u'/')) {
        // "/image/a.png" belongs to the service. "//host/x" leaves "/host/x", whose first segment
        // is empty, and so counts as local.
        return !mediaFolders().contains(firstSegment(text.mid(1)));
    }
    return false;
}

bool UploadConfig::isWebAddress(const QString& value) {
    const QString text = value.trimmed();
    if (!startsWithWebScheme(text)) {
        return false;
    }
    const QUrl url(text);
    return url.isValid() && !url.host().isEmpty();
}

std::optional<QString> UploadConfig::tryGetProviderPublicBaseUrl(const QString& providerKey) {
    const QString key = providerKey.trimmed();
    if (key.isEmpty()) {
        return std::nullopt;
    }
    const std::shared_ptr<const UploadConfig> config = readStored();
    if (!config) {
        return std::nullopt;
    }
    for (const UploadProvider& provider : config->providers) {
        if (provider.key.trimmed() == key) {
            const QString base = provider.publicBaseUrl.trimmed();
            // The first provider with this key decides; when its base is blank, later ones with
            // the same key are not tried.
            return base.isEmpty() ? std::nullopt : std::optional<QString>(base);
        }
    }
    return std::nullopt;
}

// Returns "" for blank text and local files, a full address when the path can be resolved, and
// otherwise the trimmed input. A non-empty result is therefore not proof of a web address;
// resolveAvatarUrl checks it again with isWebAddress.
QString UploadConfig::resolveMediaUrl(const QString& path, const QString& providerKey) {
    const QString trimmed = path.trimmed();
    if (trimmed.isEmpty()) {
        return trimmed;
    }
    if (isLocalFileReference(trimmed)) {
        return QString();
    }
    if (startsWithWebScheme(trimmed)) {
        return trimmed;
    }
    const QString rel = trimmed.startsWith(u'/') ? trimmed.mid(1) : trimmed;
    if (rel.isEmpty() || !mediaFolders().contains(firstSegment(rel))) {
        return trimmed;
    }
    const std::optional<QString> base = tryGetProviderPublicBaseUrl(providerKey);
    if (!base) {
        return trimmed;
    }
    const QUrl baseUrl(*base, QUrl::StrictMode);
    // Only a web base: a provider address naming a local file or another scheme resolves nothing.
    const QString scheme = baseUrl.scheme();
    if (!baseUrl.isValid() || baseUrl.hasFragment() ||
        (scheme != QLatin1String("http") && scheme != QLatin1String("https")) || baseUrl.host().isEmpty()) {
        return trimmed;
    }
    // Standard relative resolution replaces whatever follows the last "/" of the base path: with
    // base path "/media/", "image/a.png" becomes "/media/image/a.png", with "/media" it becomes
    // "/image/a.png". This is also why the leading "/" was cut from rel: it would discard the base
    // path.
    return baseUrl.resolved(QUrl(rel)).toString(QUrl::FullyEncoded);
}

std::optional<QString> UploadConfig::resolveAvatarUrl(const std::optional<AvatarMediaModel>& avatarMedia) {
    const QString path = avatarMedia ? avatarMedia->path.trimmed() : QString();
    if (path.isEmpty()) {
        return std::nullopt;
    }
    const QString providerKey = avatarMedia->providerKey.value_or(QString()).trimmed();
    // Without a provider key there is no base to look up, so the path must itself be a full web
    // address to pass the check below.
    const QString resolved = providerKey.isEmpty() ? path : resolveMediaUrl(path, providerKey);
    // Unresolved relative paths and local files are no display address.
    if (!isWebAddress(resolved)) {
        return std::nullopt;
    }
    return resolved;
}

QString UploadConfig::normalizeClientUrl(const QString& url) {
    return url.trimmed();
}

// ---- Runtime limits ----

std::optional<UploadRuntimeConfig> UploadRuntimeConfig::fromConfig(const UploadConfig& config) {
    // Both bounds are allowed: 65536 bytes (64 KiB) and 8388608 bytes (8 MiB) pass, 65535 does
    // not.
    if (config.chunkSizeBytes < 65536 || config.chunkSizeBytes > 8388608) {
        return std::nullopt;
    }
    // UploadLimits::fromJson turns a missing size into 0 (or the video size), so a limit that was
    // not sent stops here rather than becoming a limit of 0 bytes.
    if (!config.limits || config.limits->imageMaxSize <= 0 || config.limits->videoMaxSize <= 0 ||
        config.limits->audioMaxSize <= 0 || config.limits->fileMaxSize <= 0) {
        return std::nullopt;
    }
    const std::optional<UploadDirectUpload>& direct = config.directUpload;
    if (!direct || !direct->isMultipart() || !direct->endpoints) {
        return std::nullopt;
    }
    const UploadDirectEndpoints& endpoints = *direct->endpoints;
    // These three calls are required; blank addresses for the other steps, such as
    // abortMultipartUpload, do not refuse the configuration.
    if (endpoints.createMultipartUpload.trimmed().isEmpty() ||
        endpoints.signMultipartPart.trimmed().isEmpty() ||
        endpoints.completeMultipartUpload.trimmed().isEmpty()) {
        return std::nullopt;
    }
    UploadRuntimeConfig runtime;
    runtime.imageMaxSize = config.limits->imageMaxSize;
    runtime.videoMaxSize = config.limits->videoMaxSize;
    runtime.audioMaxSize = config.limits->audioMaxSize;
    runtime.fileMaxSize = config.limits->fileMaxSize;
    // Copied, so the runtime limits stay valid after the configuration they came from is gone.
    // fromCached relies on this.
    runtime.directUpload = *direct;
    return runtime;
}

std::optional<UploadRuntimeConfig> UploadRuntimeConfig::fromCached() {
    const std::shared_ptr<const UploadConfig> stored = readStored();
    return stored ? fromConfig(*stored) : std::nullopt;
}

qint64 UploadRuntimeConfig::resolveMaxSize(const QString& kind) const {
    // " Image " is read as "image". Any kind not named here, "video" and the empty text included,
    // gets the video limit.
    const QString k = kind.trimmed().toLower();
    if (k == QLatin1String("image")) {
        return imageMaxSize;
    }
    if (k == QLatin1String("audio")) {
        return audioMaxSize;
    }
    if (k == QLatin1String("file")) {
        return fileMaxSize;
    }
    return videoMaxSize;
}
