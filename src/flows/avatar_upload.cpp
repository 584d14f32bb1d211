/*
 * Uploads a cut avatar in two waits: first for the upload configuration, then for the multipart
 * transfer itself. Between them the pick is checked against the configured image limit and the
 * configuration against the protocol, so a refusal costs no transfer. The stored path and provider
 * key come back as the avatar's media reference.
 */
#include "flows/avatar_upload.h"

#include "models/upload_config.h"
#include "repositories/upload_config_repository.h"
#include "uploads/storage_multipart_uploader.h"
#include "utils/async/page_wait.h"

#include <QCoreApplication>

namespace {

constexpr qint64 kMiB = 1048576;

} // namespace

QCoro::Task<AvatarUploadResult> uploadSquaredAvatar(QString biz, SquaredAvatarPick pick) {
    // Both waits are bound to the application object, not to the page that asked.
    PageWait<std::optional<UploadConfig>> loading =
        whilePageLives(QCoreApplication::instance(), UploadConfigRepository::loadCachedOrRefresh());
    const std::optional<UploadConfig> config = co_await std::move(loading);
    if (!config) {
        co_return AvatarUploadResult::fail(AvatarUploadFailReason::configLoadFailed);
    }
    // A configuration without limits counts as 0 and is refused just below, so a missing limit
    // never means unlimited.
    const qint64 limit = config->limits ? config->limits->imageMaxSize : 0;
    if (limit < 1) {
        co_return AvatarUploadResult::fail(AvatarUploadFailReason::configMissingMaxSize);
    }
    const qint64 size = pick.bytes.size();
    if (size > limit) {
        // A file of exactly the limit passes. The limit is reported in whole MiB, rounded down:
        // 5767168 bytes (5.5 MiB) is reported as 5.
        co_return AvatarUploadResult::fail(AvatarUploadFailReason::fileTooLarge, limit / kMiB);
    }
    const std::optional<UploadDirectUpload>& direct = config->directUpload;
    if (!direct || !direct->isMultipart()) {
        co_return AvatarUploadResult::fail(AvatarUploadFailReason::multipartMissing);
    }

    // Kept in the coroutine's frame, so the uploader still exists while its member coroutine is
    // awaited.
    const StorageMultipartUploader uploader;
    StorageMultipartUploader::UploadOptions options;
    options.biz = biz;
    PageWait<std::optional<UploadedMediaRef>> uploading =
        whilePageLives(QCoreApplication::instance(), uploader.uploadFile(*direct, pick.fileName, size, QStringLiteral("image"),
                            UploadSource{pick.localPath.value_or(QString()), pick.bytes}, options));
    const std::optional<UploadedMediaRef> uploaded = co_await std::move(uploading);
    // An answer with a blank path is useless as a reference and counts as a failed upload.
    if (!uploaded || uploaded->path.trimmed().isEmpty()) {
        co_return AvatarUploadResult::fail(AvatarUploadFailReason::uploadFailed);
    }
    AvatarMediaModel media;
    media.path = uploaded->path.trimmed();
    const QString providerKey = uploaded->providerKey.trimmed();
    // A blank key leaves the field unset instead of storing an empty string.
    if (!providerKey.isEmpty()) {
        media.providerKey = providerKey;
    }
    media.fileName = pick.fileName;
    media.fileSize = size;
    co_return AvatarUploadResult::ok(media);
}
