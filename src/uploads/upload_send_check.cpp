/*
 * Decides whether a picked file may be uploaded, giving back either the configuration to go on
 * with or a localized refusal; the cached variant feeds the stored configuration through the same
 * rules.
 */
#include "uploads/upload_send_check.h"

#include "l10n/app_localizations.h"

UploadSendCheck UploadSendCheck::check(const std::optional<UploadRuntimeConfig>& config,
                                       const QString& uploadKind, const QString& fileName, qint64 sizeBytes,
                                       const AppLocalizations& l10n) {
    if (!config) {
        return {std::nullopt, l10n.chatUploadMissingConfig()};
    }
    const qint64 limit = config->resolveMaxSize(uploadKind);
    // With a limit of 5767168 bytes, a file of 5767169 is refused and the text names 5, as 5.5 MiB
    // is cut down.
    if (limit > 0 && sizeBytes > limit) {
        const QString shown = fileName.isEmpty() ? QStringLiteral("[??]") : fileName;
        return {std::nullopt, l10n.chatUploadFileTooLarge(shown, limit / 1048576)};
    }
    return {config, std::nullopt};
}

UploadSendCheck UploadSendCheck::checkCached(const QString& uploadKind, const QString& fileName,
                                             qint64 sizeBytes, const AppLocalizations& l10n) {
    return check(UploadRuntimeConfig::fromCached(), uploadKind, fileName, sizeBytes, l10n);
}
