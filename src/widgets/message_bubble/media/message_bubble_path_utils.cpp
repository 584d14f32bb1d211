/*
 * Cleans local paths and formats byte counts for display, without any state of its own.
 */
#include "widgets/message_bubble/media/message_bubble_path_utils.h"

#include "services/media_cache_service.h"

namespace MessageBubblePathUtils {

std::optional<QString> normalizeLocalFilePath(const std::optional<QString>& path) {
    if (!path || path->trimmed().isEmpty()) {
        return std::nullopt;
    }
    return MediaCacheService::normalizePath(*path);
}

QString formatFileSize(qint64 bytes) {
    constexpr qint64 kib = 1024;
    constexpr qint64 mib = kib * 1024;
    constexpr qint64 gib = mib * 1024;
    // Negative counts also end here and print as they are, such as "-5 B".
    if (bytes < kib) {
        return QStringLiteral("%1 B").arg(bytes);
    }
    if (bytes < mib) {
        // Rounding follows the choice of unit, so 1048575 bytes read "1024.0 KB".
        return QStringLiteral("%1 KB").arg(double(bytes) / kib, 0, 'f', 1);
    }
    if (bytes >= gib) {
        return QStringLiteral("%1 GB").arg(double(bytes) / gib, 0, 'f', 1);
    }
    return QStringLiteral("%1 MB").arg(double(bytes) / mib, 0, 'f', 1);
}

} // namespace MessageBubblePathUtils
