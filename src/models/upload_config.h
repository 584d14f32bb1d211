#pragma once

#include "models/avatar_media_model.h"

#include <QCoro/QCoroTask>
#include <QList>
#include <QPair>
#include <QString>
#include <QStringList>
#include <QtGlobal>

#include <nlohmann/json_fwd.hpp>

#include <optional>

template <typename T> class ApiResponse;

// The service's description of where media is stored and how it is uploaded, kept in the setting
// "upload_config" so it is there offline and across restarts. Every nested type has the tolerant reader
// fromJson and the normalised writer toJson; reading the written form back gives the same values.

// Maximum sizes in bytes. Audio and files default to the video limit.
struct UploadLimits {
    using Json = nlohmann::ordered_json;

    qint64 imageMaxSize = 0;
    qint64 videoMaxSize = 0;
    qint64 audioMaxSize = 0;
    qint64 fileMaxSize = 0;

    static UploadLimits fromJson(const Json& map);
    Json toJson() const;
    bool operator==(const UploadLimits&) const = default;
};

// Allowed extensions; blank entries are dropped, the kept ones are not trimmed.
struct UploadAllow {
    using Json = nlohmann::ordered_json;

    QStringList imageExt;
    QStringList chunkedExt;

    static UploadAllow fromJson(const Json& map);
    Json toJson() const;
    bool operator==(const UploadAllow&) const = default;
};

// The paths of direct (multipart) upload.
struct UploadDirectEndpoints {
    using Json = nlohmann::ordered_json;

    QString createUpload;
    QString completeUpload;
    QString createMultipartUpload;
    QString createDerivedMultipartUpload;
    QString signMultipartPart;
    QString completeMultipartUpload;
    QString completeDerivedMultipartUpload;
    QString abortMultipartUpload;

    static UploadDirectEndpoints fromJson(const Json& map);
    Json toJson() const;
    bool operator==(const UploadDirectEndpoints&) const = default;
};

struct UploadDirectUpload {
    using Json = nlohmann::ordered_json;

    bool enabled = false; // only the JSON boolean true enables it
    QString mode;         // "multipart" is the mode the sender uses
    qint64 expiresSeconds = 600;
    qint64 partSizeBytes = 5242880;
    std::optional<UploadDirectEndpoints> endpoints;

    static UploadDirectUpload fromJson(const Json& map);
    Json toJson() const;
    bool operator==(const UploadDirectUpload&) const = default;

    // Enabled in "multipart" mode (blanks around the mode do not matter).
    bool isMultipart() const;
};

struct UploadProviderCapabilities {
    using Json = nlohmann::ordered_json;

    bool list = false;
    bool directUpload = false;

    static UploadProviderCapabilities fromJson(const Json& map);
    Json toJson() const;
    bool operator==(const UploadProviderCapabilities&) const = default;
};

struct UploadProvider {
    using Json = nlohmann::ordered_json;

    QString key;
    QString type;
    bool enabled = false;
    QString publicBaseUrl;
    std::optional<UploadProviderCapabilities> capabilities;

    static UploadProvider fromJson(const Json& map);
    Json toJson() const;
    bool operator==(const UploadProvider&) const = default;
};

struct UploadConfig {
    using Json = nlohmann::ordered_json;

    qint64 chunkSizeBytes = 0;
    // Media kind ("image", "video", "audio", "file") to provider key, in the order the service sent them.
    QList<QPair<QString, QString>> route;
    std::optional<UploadLimits> limits;
    std::optional<UploadAllow> allow;
    std::optional<UploadDirectUpload> directUpload;
    QList<UploadProvider> providers;

    // Throws JsonFormatError when `map` is no object; everything inside is read tolerantly.
    static UploadConfig fromJson(const Json& map);
    Json toJson() const;
    bool operator==(const UploadConfig&) const = default;

    // The provider key the route gives for a media kind, none when the route does not name it.
    std::optional<QString> providerForKind(const QString& kind) const;

    // --- Stored configuration ---

    // Stores `map` as the JSON text of "upload_config" (the settings listeners are told).
    static QCoro::Task<> saveRawResult(const Json& map);
    // The stored configuration; none when absent, undecodable or unreadable. A stored envelope with
    // "code" or "success" and an object under "result" is unwrapped once.
    static std::optional<UploadConfig> loadCached();
    // Stores the result of a fetched "/home/uploadConfig" response: unwraps one inner envelope, normalises
    // it and stores it. True when a configuration was stored; on any failure the stored one stays. The
    // REST client's refresh (UploadConfigRepository) feeds its response here.
    static QCoro::Task<bool> applyFetched(const ApiResponse<Json>& response);

    // --- Address resolution ---

    // The full address of a stored media path. Full http(s) addresses come back unchanged; a relative
    // path in one of the media folders is resolved against the public base address of `providerKey`'s
    // provider. Local file references ("file://", "content://", absolute local paths, drive paths) give
    // "" - they are never media addresses. Anything else that cannot be resolved comes back trimmed.
    static QString resolveMediaUrl(const QString& path, const QString& providerKey = QString());
    // The http(s) address of a media reference, or none. Never a relative path or a local file.
    static std::optional<QString> resolveAvatarUrl(const std::optional<AvatarMediaModel>& avatarMedia);
    // The trimmed public base address of the provider with that key (enabled or not); none when there is
    // no such provider, no stored configuration or an empty address.
    static std::optional<QString> tryGetProviderPublicBaseUrl(const QString& providerKey);
    // An address the service returned, trimmed of surrounding white space.
    static QString normalizeClientUrl(const QString& url);

    // True for texts that name a local file rather than a media address.
    static bool isLocalFileReference(const QString& text);
    // True for "http://..." and "https://..." addresses that have a host.
    static bool isWebAddress(const QString& text);
    // The first path segments that name a provider's media folder (case-sensitive).
    static const QStringList& mediaFolders();
};

// The limits a sender applies to one upload, made only from a configuration complete for multipart
// sending.
struct UploadRuntimeConfig {
    qint64 imageMaxSize = 0;
    qint64 videoMaxSize = 0;
    qint64 audioMaxSize = 0;
    qint64 fileMaxSize = 0;
    UploadDirectUpload directUpload;

    // Complete means: chunkSizeBytes from 65536 to 8388608, all four limits above 0, direct upload
    // enabled in "multipart" mode (trimmed), and the create, sign and complete multipart paths not blank.
    static std::optional<UploadRuntimeConfig> fromConfig(const UploadConfig& config);
    // The same from the stored configuration.
    static std::optional<UploadRuntimeConfig> fromCached();

    // "image", "audio" and "file" (trimmed, any case) give their limit; any other kind the video limit.
    qint64 resolveMaxSize(const QString& kind) const;
};
