#pragma once

#include <QString>
#include <QtGlobal>

#include <optional>

// Path and size rules shared by the media content of bubbles and the viewers.
namespace MessageBubblePathUtils {

// The trimmed path without a Windows long-path prefix ("\\?\UNC\srv/share" becomes "\\srv\share",
// "\\?\C:/x" becomes "C:\x"); none for an absent or blank path.
std::optional<QString> normalizeLocalFilePath(const std::optional<QString>& path);

// "1023 B", "1.0 KB", "1.0 MB", "1.0 GB": binary units, one decimal.
QString formatFileSize(qint64 bytes);

} // namespace MessageBubblePathUtils
