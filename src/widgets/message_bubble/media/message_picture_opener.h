#pragma once

#include "platform/exif_reader.h"
#include "utils/media_cache_scope.h"
#include "widgets/message_bubble/media/message_bubble_media_content.h"

#include <QCoro/QCoroTask>
#include <QPointer>
#include <QWidget>

#include <functional>

class MediaCacheService;

// A tap on a picture bubble: reads the picture's EXIF map (off the UI thread) and opens the viewer over
// `window`, unless the bubble went away meanwhile. Every tap opens its own page.
namespace MessagePictureOpener {

// The bytes the EXIF map is read from: the carried bytes; else the full cached picture; else the cached
// thumbnail; else the user's own unsent picture file. Files are read on a worker; empty when there is none.
QCoro::Task<QByteArray> exifBytes(MessagePictureContent content, std::optional<QByteArray> mediaBytes);

QCoro::Task<> open(QPointer<QWidget> window, MessagePictureContent content, std::optional<QByteArray> mediaBytes,
                   MediaCacheScope scope, QPointer<MediaCacheService> mediaCache,
                   std::function<bool()> stillShown);

} // namespace MessagePictureOpener
