#pragma once

#include "models/upload_config.h"

#include <QString>
#include <QtGlobal>

#include <optional>

class AppLocalizations;

// What a media send checks before anything is uploaded: a configuration complete for multipart sending,
// then the size limit of the upload kind. Either `config` is set (go on) or `refusal` holds the text to
// show.
struct UploadSendCheck {
    std::optional<UploadRuntimeConfig> config;
    std::optional<QString> refusal;

    // A limit of 0 or less does not refuse; a size equal to the limit passes. An empty file name shows as
    // "[??]"; the limit shows in whole MiB, rounded down.
    static UploadSendCheck check(const std::optional<UploadRuntimeConfig>& config, const QString& uploadKind,
                                 const QString& fileName, qint64 sizeBytes, const AppLocalizations& l10n);
    // The same against the stored upload configuration.
    static UploadSendCheck checkCached(const QString& uploadKind, const QString& fileName, qint64 sizeBytes,
                                       const AppLocalizations& l10n);
};
