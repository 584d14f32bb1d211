#pragma once

#include "utils/media_cache_scope.h"

#include <QCoro/QCoroTask>
#include <QString>

#include <functional>
#include <optional>

class MediaCacheService;
class QWidget;
struct ChatMessage;

// Copy and Save As of one message. `context` is the view the message is shown in: feedback appears only
// while it exists and `stillShown` (when given) says the message is still on screen.
class MessageActions {
public:
    using StillShown = std::function<bool()>;

    // The trimmed text; without text the media's full address. Copies nothing when there is nothing.
    static QCoro::Task<> copyMessage(QWidget* context, ChatMessage message, StillShown stillShown = {});
    // Finds (or downloads) the media file and saves it where the user picks.
    static QCoro::Task<> saveMessageMedia(QWidget* context, ChatMessage message,
                                          MediaCacheService* mediaCache, MediaCacheScope scope,
                                          StillShown stillShown = {});
    // Saves the local file `sourcePath` under a name and folder the user picks, suggesting `fileName`.
    static QCoro::Task<> saveAs(QWidget* context, QString sourcePath, QString fileName,
                                StillShown stillShown = {});

    // The media source a message may use: a remote storage path, or a local file only for the user's own
    // message not yet sent ("local_..."); none otherwise.
    static std::optional<QString> usableSource(const ChatMessage& message);
    // A bare file name safe to offer: no folders, "..", control or direction-override characters;
    // "download" when nothing is left.
    static QString safeBaseName(const QString& name);
};
