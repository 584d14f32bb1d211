/*
 * Sends text, link cards, red packets and media, and resends what failed. A send resolves its
 * context, lists an optimistic message under a local id and passes a JSON payload to the hub;
 * media is uploaded in between. The client message id ties the listed message, the cached payload
 * and the ack timer together. Payloads and media parameters go into the shared room controller
 * before the step that may fail, and resendMessage draws on them. The work runs in coroutines, so
 * code resuming from a wait checks that this object still exists before it touches members.
 */
#include "conversation/chat_send_message_controller.h"

#include "conversation/chat_detail_controller.h"
#include "conversation/modules/chat_room_context_module.h"
#include "conversation/room_timeline.h"
#include "l10n/app_localizations.h"
#include "l10n/conversation_texts.h"
#include "l10n/media_send_texts.h"
#include "models/upload_config.h"
#include "services/media_cache_service.h"
#include "session/common_util.h"
#include "signal/hub_invoker.h"
#include "signal/signalr_hub_client.h"
#include "signal/signalr_provider.h"
#include "state/send_message_timeline.h"
#include "uploads/link_card_util.h"
#include "uploads/storage_multipart_uploader.h"
#include "uploads/upload_send_check.h"
#include "utils/async/best_effort.h"
#include "utils/async/clock.h"
#include "utils/async/spawn_detached.h"
#include "utils/async/with_timeout.h"
#include "utils/error_text.h"
#include "utils/json/json_reader.h"
#include "utils/upload_cancel_token.h"

#include <QDateTime>
#include <QFile>
#include <QFileInfo>
#include <QMimeDatabase>
#include <QPointer>
#include <QUrl>

#include <algorithm>
#include <stdexcept>

namespace {
// Marks an id given on this side. The two functions at the end of the file tell a local entry from
// the server's copy by this prefix alone.
const QLatin1String kLocalPrefix("local_");

// The preview picture of a send is ours to delete; a failure to do so leaves only a cache file.
void removePreview(const std::optional<QString>& path) {
    if (path && !path->isEmpty()) {
        QFile::remove(*path);
    }
}

// Rethrowing is how the type behind an exception_ptr is found. The pointer must not be null, since
// rethrowing a null one is undefined; the caller asks only after its catch block has filled it.
bool isTimeout(const std::exception_ptr& failure) {
    try {
        std::rethrow_exception(failure);
    } catch (const TimeoutError&) {
        return true;
    } catch (...) {
        return false;
    }
}

// A download asked for without waiting for its path.
template <typename T> QCoro::Task<> ignoreResult(QCoro::Task<T> task) {
    // The value is dropped, but an exception still travels on to whoever awaits this task.
    co_await std::move(task);
}
} // namespace

// m_controller is taken from m_timeline because the parameter has been moved from by then. Members
// are initialized in the order of their declaration, so m_timeline has to stay declared before
// m_controller.
ChatSendMessageController::ChatSendMessageController(std::shared_ptr<RoomTimeline> timeline,
                                                     ConversationPorts ports, QObject* parent)
    : QObject(parent)
    , m_timeline(std::move(timeline))
    , m_controller(m_timeline->sharedState())
    , m_ports(ports) {}

ChatSendMessageController::~ChatSendMessageController() = default;

// A text raised after the screen has gone is dropped, so callers need no mounted check just for
// showing it.
void ChatSendMessageController::showSnack(const QString& text) const {
    if (isMounted()) {
        m_ports.screen->showTextSnack(text);
    }
}

// Collects what a send needs and decides whether it may go ahead. The checks form one chain, so
// the user sees a single reason, the first that applies, and ok stays unset on a refusal. Callers
// must test ok before they use the ids. The same pass serves text, red packets and media, which
// keeps their rules alike.
ChatSendMessageController::SendContext ChatSendMessageController::resolveSendContext() {
    SendContext context;
    const AppLocalizations& l10n = m_ports.services->localizations();
    context.localizations = &l10n;
    context.chatStore = m_ports.services->chatStore();
    context.room = m_ports.room->currentRoom();
    context.toId = ChatRoomContextModule::resolveToId(context.room);
    const ConversationSender sender = m_ports.room->sender();
    context.selfUserId = sender.userId.value_or(0);
    const bool isGroup = context.room.type == ChatType::group;
    const std::optional<QString>& groupNickname = sender.groupNickname;
    // The group nickname wins only in a group and only when it is not blank: a nickname of two
    // spaces falls back to the display name, as does a private chat.
    context.senderName =
        isGroup && groupNickname && !groupNickname->trimmed().isEmpty() ? *groupNickname : sender.displayName;
    const bool manager = sender.groupManager;
    if (context.selfUserId <= 0) {
        showSnack(l10n.chatSendNotLoggedIn());
    } else if (context.toId <= 0) {
        // A group manager passes both mute checks below, while a missing login or target stops a
        // manager too.
        showSnack(l10n.chatSendInvalidTargetId());
    } else if (isGroup && sender.groupMuted && !manager) {
        showSnack(l10n.chatSendGroupMuted());
    } else if (isGroup && sender.memberMuted && !manager) {
        showSnack(l10n.chatSendMemberMuted());
    } else if (!isGroup && !sender.privateChatAllowed) {
        showSnack(ConversationTexts::noPrivateChatRight());
    } else {
        context.ok = true;
    }
    return context;
}

// Turns the input into a text or link card message. Everything up to the delivery runs without a
// wait, so the message is listed and the input cleared before the connection is asked for. The
// text, the time and the client id are settled once and used for both the listed message and the
// payload, so the two agree.
QCoro::Task<>
ChatSendMessageController::sendTextMessage(std::function<void()> onInputCleared,
                                           std::optional<LinkCardStatus> draftLinkCardStatus, QString text,
                                           std::function<std::optional<QString>()> replyPrefixBuilder) {
    const std::optional<QString> prefix = replyPrefixBuilder ? replyPrefixBuilder() : std::nullopt;
    // A reply prefix rules out a card, because the final text is then more than a bare address. A
    // draft whose card already failed goes out as plain text.
    const bool isLinkCard = !prefix && draftLinkCardStatus != LinkCardStatus::failed &&
                            LinkCardUtil::isSingleHttpUrl(text.trimmed());
    if (prefix) {
        text = *prefix + text;
    }
    if (text.trimmed().isEmpty()) {
        co_return;
    }
    const SendContext context = resolveSendContext();
    if (!context.ok) {
        co_return;
    }
    const qint64 sentAtMs = Clock::instance().nowMs();
    const QString clientMessageId = CommonUtil::generateClientMessageId();
    const QString localId = buildLocalMessageId(clientMessageId);
    std::optional<LinkCardPayload> card;
    if (isLinkCard) {
        card = LinkCardUtil::pendingLinkCard(text.trimmed());
    }
    const MessageType type = isLinkCard ? MessageType::linkCard : MessageType::text;
    // The input is cleared only after the context was accepted; a refused send returns above and
    // leaves the typed text in place.
    if (onInputCleared) {
        onInputCleared();
    }
    // Plain text keeps its outer spaces and line breaks, while a card's text is trimmed to match
    // the address its pending card was built from.
    const QString messageText = isLinkCard ? text.trimmed() : text;

    ChatMessage optimistic =
        optimisticMessage(context, localId, clientMessageId, messageText, sentAtMs, type);
    optimistic.linkCard = card;
    m_ports.list->upsertMessage(optimistic);
    // The reveal is keyed by the local id, the one the message was just listed under.
    m_controller->scheduleSendingIndicatorReveal(localId);

    Json payload = basePayload(context, clientMessageId, messageText, sentAtMs, type);
    payload["media"] = nullptr;
    if (card) {
        payload["linkCard"] = card->toJson();
    }
    QCoro::Task<> delivering = deliverPayload(std::move(payload), context.room, clientMessageId, localId);
    co_await std::move(delivering);
}

// Builds the entry that stands in the list until the server's copy arrives. It carries the local
// id as its id and the client id separately, and reconcileDeliveredMessage later pairs the two
// copies by that client id. The caller adds the part that belongs to the type, such as a card, a
// red packet or media.
ChatMessage ChatSendMessageController::optimisticMessage(const SendContext& context, const QString& localId,
                                                         const QString& clientMessageId, const QString& text,
                                                         qint64 sentAtMs, MessageType type) const {
    const std::optional<QString> selfAvatar = m_ports.room->sender().avatar;
    const auto resolveAvatarUrl = m_ports.media->avatarResolvers().avatarUrl;
    ChatMessage optimistic;
    optimistic.id = localId;
    optimistic.clientMessageId = clientMessageId;
    optimistic.text = text;
    optimistic.timestamp = QDateTime::fromMSecsSinceEpoch(sentAtMs);
    optimistic.isMe = true;
    optimistic.senderId = context.selfUserId;
    optimistic.toId = context.toId;
    optimistic.senderName = context.senderName;
    // The list gets the resolved avatar address where a resolver is set; basePayload sends the
    // stored value unresolved.
    optimistic.senderAvatar = resolveAvatarUrl ? resolveAvatarUrl(selfAvatar) : selfAvatar;
    optimistic.type = type;
    return optimistic;
}

// Fills the fields that the kinds of message share; the caller adds media, linkCard or redPacket.
// The sender's avatar is read at the time of the call, whereas name and ids come from the context,
// so for media they are those from before the upload.
ChatSendMessageController::Json ChatSendMessageController::basePayload(const SendContext& context,
                                                                       const QString& clientMessageId,
                                                                       const QString& text, qint64 sentAtMs,
                                                                       MessageType type) const {
    const ConversationSender sender = m_ports.room->sender();
    const std::optional<QString>& selfAvatar = sender.avatar;
    const std::optional<AvatarMediaModel>& avatarMedia = sender.avatarMedia;
    Json payload = Json::object();
    payload["id"] = 0;
    payload["clientMessageId"] = clientMessageId.toStdString();
    payload["text"] = text.toStdString();
    payload["timestamp"] = sentAtMs;
    payload["senderId"] = context.selfUserId;
    payload["senderName"] = context.senderName.toStdString();
    // A missing avatar is written as an explicit null, so the key is present either way.
    payload["senderAvatar"] = selfAvatar ? Json(selfAvatar->toStdString()) : Json(nullptr);
    payload["senderAvatarMedia"] = avatarMedia ? avatarMedia->toJson() : Json(nullptr);
    payload["toId"] = context.toId;
    payload["type"] = messageTypeWireName(type).toStdString();
    return payload;
}

// Shared last step of text and red packet sends. The parameters are taken by value because the
// coroutine suspends and would otherwise refer to the caller's variables. A failure does not leave
// this method: it ends as a reject notice or as an error on the listed message.
QCoro::Task<> ChatSendMessageController::deliverPayload(Json payload, ChatRoom room, QString clientMessageId,
                                                        QString localId) {
    QPointer self(this);
    std::exception_ptr failure;
    try {
        // Cached before the payload is moved into the send, so a failed message can be sent again
        // with the same client id.
        m_controller->cachePayload(clientMessageId, localId, payload);
        QCoro::Task<> sending = sendPayloadToServer(std::move(payload), std::move(room));
        co_await std::move(sending);
    } catch (...) {
        failure = std::current_exception();
    }
    // The order matters: self has to be tested before m_controller, which is a member of an object
    // that may be gone.
    if (!self || m_controller->isDisposed()) {
        co_return;
    }
    if (!failure) {
        // A rejection can be recorded while the send is still waiting. An ack timer started after
        // it would wait for a message that has already been turned into a notice.
        if (m_controller->wasSendRejected(clientMessageId)) {
            co_return;
        }
        // The finished call alone does not count as delivery, so the wait for the ack starts here.
        m_controller->scheduleMessageAckTimeout(clientMessageId, localId);
        co_return;
    }
    SendMessageTimeline::discard(clientMessageId);
    m_controller->cancelAckTimer(clientMessageId);
    const AppLocalizations& l10n = m_ports.services->localizations();
    // The error's text form, as a raised exception shows itself.
    const QString error = QStringLiteral("Exception: ") + errorText(failure);
    // Tried before the general error, because a rejected message becomes a notice and should not
    // get an upload error as well.
    if (tryApplySensitiveRejectTip(clientMessageId, error, l10n, localId)) {
        co_return;
    }
    const QString failed = ConversationTexts::sendFailed(l10n, error);
    m_controller->setUploadError(localId, failed);
    showSnack(failed);
}

// --- media, red packets and resending ---

std::optional<UploadRuntimeConfig> ChatSendMessageController::getUploadRuntimeConfig() {
    return UploadRuntimeConfig::fromCached();
}

// Image, video and audio use their wire name as the upload kind; other types are uploaded as
// "file". The result picks the rules in the send check and is passed on to the uploader.
QString ChatSendMessageController::uploadKindOf(MessageType type) {
    const bool ownKind =
        type == MessageType::image || type == MessageType::video || type == MessageType::audio;
    return ownKind ? messageTypeWireName(type) : QStringLiteral("file");
}

// Gives media a text when the user wrote none. A file named a.pdf becomes "[FILE] a.pdf", while an
// image becomes "[IMAGE]" without its name.
QString ChatSendMessageController::placeholderTextOf(MessageType type, const QString& fileName) {
    switch (type) {
    case MessageType::image:
        return QStringLiteral("[IMAGE]");
    case MessageType::video:
        return QStringLiteral("[VIDEO]");
    case MessageType::audio:
        return QStringLiteral("[AUDIO]");
    case MessageType::file:
        return QStringLiteral("[FILE] ") + fileName;
    default:
        return fileName;
    }
}

// Writes the media part of a payload. Without media the whole value is null; with media each key
// is present and an absent value is null, so a reader can tell the shape without testing for keys.
ChatSendMessageController::Json
ChatSendMessageController::buildMediaPayload(const std::optional<MessageMedia>& media) {
    if (!media) {
        return nullptr;
    }
    auto text = [](const std::optional<QString>& value) {
        return value ? Json(value->toStdString()) : Json(nullptr);
    };
    Json out = Json::object();
    out["path"] = media->path.toStdString();
    out["thumbnailPath"] = text(media->thumbnailPath);
    out["posterPath"] = text(media->posterPath);
    out["providerKey"] = text(media->providerKey);
    out["assetId"] = media->assetId ? Json(*media->assetId) : Json(nullptr);
    Json status = nullptr;
    // The status goes out as text: a string is taken as it is and another JSON value is dumped, so
    // the number 2 becomes "2". An absent status and a JSON null both end as null.
    if (media->processStatus && !media->processStatus->is_null()) {
        status =
            media->processStatus->is_string() ? *media->processStatus : Json(media->processStatus->dump());
    }
    out["processStatus"] = status;
    out["fileName"] = text(media->fileName);
    out["fileSize"] = media->fileSize ? Json(*media->fileSize) : Json(nullptr);
    out["mimeType"] = text(media->mimeType);
    out["aspectRatio"] = media->aspectRatio ? Json(*media->aspectRatio) : Json(nullptr);
    out["duration"] = media->duration ? Json(qint64(media->duration->count())) : Json(nullptr);
    if (media->bytes) {
        Json bytes = Json::array();
        // The step through quint8 keeps bytes in the range 0 to 255. Where char is signed, the
        // byte 0xFF would otherwise be written as -1.
        for (const char byte : *media->bytes) {
            bytes.push_back(int(quint8(byte)));
        }
        out["bytes"] = std::move(bytes);
    } else {
        out["bytes"] = nullptr;
    }
    return out;
}

// Takes a picked file from check to delivery: it tests size and kind, waits for the connection,
// lists a local copy, uploads, swaps in the uploaded media and sends the payload. A first send
// gets new ids, while a resend passes its old ones in. Failures inside the try block end in one
// place at the bottom and show as an error on the message, so the caller sees a normal return.
// After each wait self is checked before members are used.
QCoro::Task<> ChatSendMessageController::sendMediaMessageInternal(
    PickedFile file, MessageType type, PathNormalizer normalizePath,
    std::optional<QString> resendClientMessageId, std::optional<QString> resendMessageId,
    std::optional<QString> resendMessageText) {
    QPointer self(this);
    // The room controller outlives the screen while an upload runs, so its upload state is dropped even
    // when this controller is gone by then.
    const std::shared_ptr<ChatDetailController> controller = m_controller;
    // A caller's normalizer takes the place of the plain trim; a path that ends up empty stops the
    // send without a message to the user.
    const QString path = normalizePath ? normalizePath(file.path) : file.path.trimmed();
    if (path.isEmpty()) {
        co_return;
    }
    const QFileInfo info(path);
    const QString fileName = info.fileName();
    const qint64 fileSize = info.size();
    // A resend keeps the text its message already had; a blank or missing one falls back to the
    // placeholder.
    const QString carried = resendMessageText.value_or(QString()).trimmed();
    const QString messageText = carried.isEmpty() ? placeholderTextOf(type, fileName) : carried;

    const SendContext context = resolveSendContext();
    if (!context.ok) {
        co_return;
    }
    const AppLocalizations& l10n = *context.localizations;
    const qint64 sentAtMs = Clock::instance().nowMs();
    const QString resendClientId = resendClientMessageId.value_or(QString()).trimmed();
    // Reusing the client id lets a late server copy of the first attempt still be matched by
    // reconcileDelivered. A fresh id would make the retry look like a different message.
    const QString clientMessageId =
        resendClientId.isEmpty() ? CommonUtil::generateClientMessageId() : resendClientId;
    const QString resendId = resendMessageId.value_or(QString()).trimmed();
    // The listed message's own id is kept on a resend, so the same entry is updated instead of a
    // second one appearing.
    const QString localId = resendId.isEmpty() ? buildLocalMessageId(clientMessageId) : resendId;

    const QString kind = uploadKindOf(type);
    const UploadSendCheck check =
        UploadSendCheck::check(getUploadRuntimeConfig(), kind, fileName, fileSize, l10n);
    // No config means refused, and the reason is shown before anything is listed, cached or
    // uploaded.
    if (!check.config) {
        showSnack(check.refusal.value_or(QString()));
        co_return;
    }
    const UploadRuntimeConfig config = *check.config;

    std::optional<QString> previewPath;
    std::exception_ptr failure;
    try {
        // The connection is awaited before the upload, so a large file is not transferred for a
        // message that could not be sent afterwards. Nothing has been listed or registered yet, so
        // leaving here needs no cleanup.
        QCoro::Task<bool> ensuring = m_ports.room->ensureReady(QStringLiteral("send_media_before_upload"));
        const bool ready = co_await std::move(ensuring);
        if (!self || !ready) {
            co_return;
        }

        // One upload runs at a time through this port: starting another cancels the one before.
        // The earlier coroutine finds its token cancelled when its upload returns and then removes
        // its own message.
        if (const auto running = m_ports.media->currentUploadCancelToken();
            running && !running->isCancelled()) {
            running->cancel();
        }
        const auto token = std::make_shared<UploadCancelToken>();
        m_ports.media->setCurrentUploadCancelToken(token);
        // The token is also filed under the local id, so this one message can be cancelled by its
        // id.
        controller->registerUploadCancelToken(localId, token);

        // The type is judged by the file name's extension alone; the content is not opened for it.
        const QMimeType mime = QMimeDatabase().mimeTypeForFile(fileName, QMimeDatabase::MatchExtension);
        const QString mimeType = mime.name();

        // Only an image above the threshold gets a preview file. For others previewPath stays
        // empty, and removePreview then does nothing.
        if (type == MessageType::image && fileSize > localPreviewThresholdBytes) {
            QCoro::Task<std::optional<QString>> previewing =
                m_ports.media->createTempLocalImageThumbnail(path, clientMessageId);
            previewPath = co_await std::move(previewing);
            // No message refers to the preview yet, so with this object gone nobody else would
            // delete it.
            if (!self) {
                removePreview(previewPath);
                co_return;
            }
        }

        ChatMessage optimistic =
            optimisticMessage(context, localId, clientMessageId, messageText, sentAtMs, type);
        MessageMedia local;
        local.path = path;
        local.thumbnailPath = previewPath;
        local.fileName = fileName;
        local.fileSize = fileSize;
        local.mimeType = mimeType;
        optimistic.media = local;
        // The entry first, so the message's first frame already shows its progress and its cancel.
        controller->setUploadProgress(localId, 0);
        m_ports.list->upsertMessage(optimistic);

        Json params = Json::object();
        params["type"] = int(type);
        params["fileName"] = fileName.toStdString();
        params["fileSize"] = fileSize;
        params["filePath"] = path.toStdString();
        // Held as JSON binary rather than as a number array; resendMessage accepts the bytes only
        // in that form.
        if (file.bytes) {
            params["bytes"] = Json::binary(std::vector<std::uint8_t>(file.bytes->begin(), file.bytes->end()));
        }
        // The file dialogs hand out paths only; no picker identifier exists here.
        params["identifier"] = nullptr;
        params["clientMessageId"] = clientMessageId.toStdString();
        params["messageId"] = localId.toStdString();
        params["messageText"] = messageText.toStdString();
        // Stored before the first step that throws on purpose, so a refused configuration or a
        // broken upload can be retried without picking the file again.
        controller->cacheRawMediaParams(localId, params);

        // Thrown rather than returned: the message is already listed, and the handling at the
        // bottom is what puts the error on it.
        if (!config.directUpload.enabled ||
            config.directUpload.mode.trimmed() != QStringLiteral("multipart")) {
            throw std::runtime_error("服务端未下发可用的 multipart 上传配置");
        }
        StorageMultipartUploader::UploadOptions options;
        // The callback holds the controller weakly, so a running upload's progress does not extend
        // its life. The token check drops fractions that arrive after a cancel.
        const std::weak_ptr<ChatDetailController> weakController = controller;
        options.onProgress = [weakController, localId, token](double fraction) {
            if (const auto c = weakController.lock(); c && !token->isCancelled()) {
                c->setUploadProgress(localId, fraction);
            }
        };
        options.cancelToken = token;
        const StorageMultipartUploader uploader;
        QCoro::Task<std::optional<UploadedMediaRef>> uploading =
            uploader.uploadFile(config.directUpload, fileName, fileSize, kind,
                                UploadSource{path, file.bytes.value_or(QByteArray())}, options);
        const std::optional<UploadedMediaRef> uploaded = co_await std::move(uploading);

        // A cancelled upload and a closed screen end alike, without an error text. The upload
        // state is dropped through the local shared pointer, since m_controller may not be read
        // once self is null; the list is touched only when both object and screen are still there.
        if (!self || !isMounted() || token->isCancelled()) {
            controller->disposeUploadNotifier(localId);
            // Nothing shows the preview once the message is gone.
            removePreview(previewPath);
            if (self && isMounted()) {
                m_ports.list->removeMessageById(localId, true);
            }
            co_return;
        }
        // An upload that returns no reference or an empty path counts as failed, because the
        // payload would have no file to point at.
        if (!uploaded || uploaded->path.isEmpty()) {
            throw std::runtime_error("上传失败");
        }

        controller->disposeUploadNotifier(localId);
        const bool isGroup = context.room.type == ChatType::group;
        const MediaCacheScope scope = isGroup ? MediaCacheScope::group : MediaCacheScope::direct;
        // A blank key is turned into no key, so the cache, the list and the payload agree on its
        // absence.
        const QString providerKeyText = uploaded->providerKey.trimmed();
        const std::optional<QString> providerKey =
            providerKeyText.isEmpty() ? std::nullopt : std::optional<QString>(providerKeyText);
        MediaCacheService* cache = m_ports.services->mediaCacheService();
        if (cache) {
            // The upload went through: a copy that could not be kept costs a download later, not the send.
            QCoro::Task<> registering =
                cache->registerLocalCopy(path, providerKey, uploaded->path, scope, type);
            QCoro::Task<bool> keeping = bestEffort(std::move(registering), QStringLiteral("[ChatSend]"),
                                                   QStringLiteral("registerLocalCopy failed"));
            co_await std::move(keeping);
            if (!self) {
                co_return;
            }
        }

        // From here the message describes the uploaded file. The local path and the preview stay
        // out of this object, since other devices could not open them.
        MessageMedia sent;
        sent.path = uploaded->path;
        sent.thumbnailPath = uploaded->thumbnailPath;
        sent.posterPath = uploaded->posterPath;
        sent.providerKey = providerKey;
        sent.assetId = uploaded->assetId;
        if (uploaded->processStatus) {
            sent.processStatus = Json(*uploaded->processStatus);
        }
        sent.fileName = fileName;
        sent.fileSize = fileSize;
        sent.mimeType = mimeType;
        // Fetched again because the wait above may have outlasted the earlier pointer.
        cache = m_ports.services->mediaCacheService();
        if (cache) {
            // Runs beside the send, so fetching a thumbnail or poster does not hold back the
            // message. Blank paths are skipped.
            for (const std::optional<QString>& picture : {sent.thumbnailPath, sent.posterPath}) {
                if (picture && !picture->trimmed().isEmpty()) {
                    spawnDetached(cache,
                                  ignoreResult(cache->ensureDownloaded(providerKey, *picture, scope,
                                                                       MessageType::image, true)),
                                  QStringLiteral("[ChatSend]"));
                }
            }
        }
        optimistic.media = sent;
        // Same id as the first upsert, now with the uploaded media in place of the local file.
        m_ports.list->upsertMessage(optimistic);

        Json payload = basePayload(context, clientMessageId, messageText, sentAtMs, type);
        payload["media"] = buildMediaPayload(sent);
        // From now on a resend finds this payload first and sends it without a second upload.
        controller->cachePayload(clientMessageId, localId, payload);
        QCoro::Task<> sending = sendPayloadToServer(std::move(payload), context.room);
        co_await std::move(sending);
        // The listed message uses the uploaded media by now, so the preview can go, even when this
        // object no longer exists.
        removePreview(previewPath);
        if (!self) {
            co_return;
        }
        // As in deliverPayload, a rejected message gets no ack timer.
        if (!controller->wasSendRejected(clientMessageId)) {
            m_controller->scheduleMessageAckTimeout(clientMessageId, localId);
        }
        co_return;
    } catch (...) {
        failure = std::current_exception();
    }
    // With this object gone there is no one to show an error to; only the upload state in the
    // surviving controller has to be cleared.
    if (!self) {
        controller->disposeUploadNotifier(localId);
        co_return;
    }
    m_controller->cancelAckTimer(clientMessageId);
    if (!isMounted()) {
        controller->disposeUploadNotifier(localId);
        co_return;
    }
    const QString error = QStringLiteral("Exception: ") + errorText(failure);
    if (tryApplySensitiveRejectTip(clientMessageId, error, l10n, localId)) {
        co_return;
    }
    // A timeout has a text of its own; other failures carry the error's text.
    const QString failed = isTimeout(failure) ? MediaSendTexts::uploadTimedOut(l10n)
                                              : ConversationTexts::sendFailed(l10n, error);
    controller->setUploadError(localId, failed);
    showSnack(failed);
}

// Runs the same path as a text message, without a wait before delivery. The message text is the
// trimmed blessing or, when that is blank, the default one, while the packet itself goes into the
// list and the payload as it was given.
QCoro::Task<> ChatSendMessageController::sendRedPacketMessage(RedPacketPayload packet) {
    const SendContext context = resolveSendContext();
    if (!context.ok) {
        co_return;
    }
    const qint64 sentAtMs = Clock::instance().nowMs();
    const QString clientMessageId = CommonUtil::generateClientMessageId();
    const QString localId = buildLocalMessageId(clientMessageId);
    const QString blessing = packet.blessing.value_or(QString()).trimmed();
    const QString text = blessing.isEmpty() ? MediaSendTexts::defaultRedPacketBlessing() : blessing;

    ChatMessage optimistic =
        optimisticMessage(context, localId, clientMessageId, text, sentAtMs, MessageType::redPacket);
    optimistic.redPacket = packet;
    m_ports.list->upsertMessage(optimistic);
    m_controller->scheduleSendingIndicatorReveal(localId);

    Json payload = basePayload(context, clientMessageId, text, sentAtMs, MessageType::redPacket);
    payload["media"] = nullptr;
    payload["redPacket"] = packet.toJson();
    QCoro::Task<> delivering = deliverPayload(std::move(payload), context.room, clientMessageId, localId);
    co_await std::move(delivering);
}

// Sends a failed message again from what the controller kept. A cached payload is preferred, since
// it needs no new upload; otherwise the raw media parameters go back through retryAsMedia. Both
// ways first check whether the server's copy is already listed, and both put the material back
// before trying, so a further failure can be retried. An automatic retry stays quiet, leaving only
// the error on the message.
QCoro::Task<> ChatSendMessageController::resendMessage(QString messageId, bool isAutoRetry,
                                                       RetryAsMedia retryAsMedia) {
    QPointer self(this);
    if (isDisposed() || !isMounted()) {
        co_return;
    }
    const std::shared_ptr<ChatDetailController> controller = m_controller;
    const AppLocalizations& l10n = m_ports.services->localizations();
    // The right is checked before the resend material is taken out of the cache, so a refusal keeps it for
    // a later attempt.
    const ChatRoom room = m_ports.room->currentRoom();
    if (room.type != ChatType::group && !m_ports.room->sender().privateChatAllowed) {
        showSnack(ConversationTexts::noPrivateChatRight());
        co_return;
    }

    QString clientMessageId;
    std::exception_ptr failure;
    if (std::optional<Json> payload = controller->takePayloadForMessageId(messageId)) {
        clientMessageId = JsonReader::readText(*payload, "clientMessageId").trimmed();
        // The earlier attempt may have arrived although its ack did not. Sending again would then
        // be needless, so the local entry is cleared up and the retry ends here.
        if (!clientMessageId.isEmpty() && reconcileDelivered(messageId, clientMessageId)) {
            co_return;
        }
        controller->setUploadProgress(messageId, 0);
        // Taking the payload removed it from the cache, so it has to be stored again before it is
        // moved into the send.
        controller->cachePayload(clientMessageId, messageId, *payload);
        controller->scheduleSendingIndicatorReveal(messageId);
        if (!clientMessageId.isEmpty()) {
            // The previous attempt's timer would otherwise run on into this one; a new timer
            // starts once the send has gone through.
            m_controller->cancelAckTimer(clientMessageId);
        }
        try {
            QCoro::Task<> sending = sendPayloadToServer(std::move(*payload), room);
            co_await std::move(sending);
        } catch (...) {
            failure = std::current_exception();
        }
        if (!self) {
            co_return;
        }
        if (!failure) {
            if (!clientMessageId.isEmpty()) {
                m_controller->scheduleMessageAckTimeout(clientMessageId, messageId);
            }
            co_return;
        }
    } else {
        std::optional<Json> params = controller->takeRawMediaParams(messageId);
        if (!params) {
            if (!isAutoRetry) {
                // With neither a payload nor a file to work from, the only way on is to choose the
                // file again, which a retry by the user is told.
                showSnack(l10n.chatSendResendImpossibleRechoose());
            }
            co_return;
        }
        // The stored number is limited before the cast, so it stays within 0 to 6: 9 becomes 6 and
        // -1 becomes 0.
        const int position = int(std::clamp<qint64>(JsonReader::readInt64(*params, "type"), 0, 6));
        const MessageType type = MessageType(position);
        clientMessageId = JsonReader::readText(*params, "clientMessageId").trimmed();
        if (!clientMessageId.isEmpty() && reconcileDelivered(messageId, clientMessageId)) {
            co_return;
        }
        PickedFile file;
        const QString name = JsonReader::readText(*params, "fileName");
        file.name = name.trimmed().isEmpty() ? QStringLiteral("file") : name;
        file.size = JsonReader::readInt64(*params, "fileSize");
        file.path = JsonReader::readText(*params, "filePath").trimmed();
        // Bytes are optional. When they are missing or not stored as binary, the file is known by
        // its path alone.
        if (const auto bytes = params->find("bytes"); bytes != params->end() && bytes->is_binary()) {
            const auto& raw = bytes->get_binary();
            file.bytes = QByteArray(reinterpret_cast<const char*>(raw.data()), qsizetype(raw.size()));
        }
        const QString text = JsonReader::readText(*params, "messageText");
        controller->setUploadProgress(messageId, 0);
        (*params)["messageId"] = messageId.toStdString();
        (*params)["clientMessageId"] = clientMessageId.toStdString();
        (*params)["messageText"] = text.toStdString();
        // Put back under the message's id for a further attempt, with the client id in its trimmed
        // form.
        controller->cacheRawMediaParams(messageId, *params);
        try {
            QCoro::Task<> retrying = retryAsMedia(std::move(file), type, messageId, clientMessageId, text);
            co_await std::move(retrying);
        } catch (...) {
            failure = std::current_exception();
        }
        if (!self || !failure) {
            co_return;
        }
    }
    // Reached only after a failure, from either branch. The timer is stopped so that it does not
    // report on a message that already shows an error.
    if (!clientMessageId.isEmpty()) {
        m_controller->cancelAckTimer(clientMessageId);
    }
    if (isDisposed() || !isMounted()) {
        co_return;
    }
    const QString failed =
        l10n.chatSendResendFailedWithError(QStringLiteral("Exception: ") + errorText(failure));
    controller->setUploadError(messageId, failed);
    // The error stays on the message in both cases; only a retry asked for by the user also raises
    // a snack.
    if (!isAutoRetry) {
        showSnack(failed);
    }
}

// Waits for the connection and makes the hub call that fits the room. Failure is reported by
// throwing, which the senders above catch and turn into an error on the message. A normal return
// means the call was completed, not that the ack has come.
QCoro::Task<> ChatSendMessageController::sendPayloadToServer(Json payload, ChatRoom room) {
    QPointer self(this);
    QCoro::Task<bool> ensuring = m_ports.room->ensureReady(QStringLiteral("send_payload"));
    const bool ready = co_await std::move(ensuring);
    if (!ready) {
        throw std::runtime_error("SignalR 未连接，消息发送已取消");
    }
    // Tested before the ports are used again, because the wait may have outlived this object.
    if (!self) {
        throw std::runtime_error("the conversation closed");
    }
    HubInvoker* hub = m_ports.services->signalRProvider();
    if (!hub) {
        throw std::runtime_error("SignalR 未连接，消息发送已取消");
    }
    // The client is a local of the coroutine, so it stays alive until the call below has finished.
    SignalRHubClient client(*hub);
    QCoro::Task<> invoking = room.type == ChatType::group ? client.sendGroupMessage(std::move(payload))
                                                          : client.sendPrivateMessage(std::move(payload));
    co_await std::move(invoking);
}

// Recognizes a content rejection by marker words in the error text, compared with case. When one
// is found, the listed message is replaced by a recalled notice under the same local id, and true
// tells the caller not to show the general error. Without a marker nothing is changed.
bool ChatSendMessageController::tryApplySensitiveRejectTip(const QString& clientMessageId,
                                                           const QString& error, const AppLocalizations& l10n,
                                                           const QString& localId) {
    if (!error.contains(QStringLiteral("违规词汇")) && !error.contains(QStringLiteral("sensitive_word")) &&
        !error.contains(QStringLiteral("SensitiveWord"))) {
        return false;
    }
    // Recorded first, as deliverPayload and the media send ask for this mark before they start an
    // ack timer.
    m_controller->markSendRejected(clientMessageId);
    m_controller->cancelSendingIndicatorReveal(localId);
    m_controller->disposeUploadNotifier(localId);
    m_controller->markRecalled(localId);
    ChatMessage notice;
    notice.id = localId;
    notice.clientMessageId = clientMessageId;
    notice.text = l10n.chatSensitiveWordRejectedTip();
    notice.timestamp = QDateTime::fromMSecsSinceEpoch(Clock::instance().nowMs());
    notice.isMe = true;
    notice.senderId = m_ports.room->selfUserId().value_or(0);
    notice.toId = ChatRoomContextModule::resolveToId(m_ports.room->currentRoom());
    notice.type = MessageType::text;
    notice.isRecalled = true;
    m_ports.list->upsertMessage(notice);
    return true;
}

// Binds the free function below to this room's controller and list. The callbacks are called
// before it returns, so the list pointer they hold is not kept beyond the call.
bool ChatSendMessageController::reconcileDelivered(const QString& localId, const QString& clientMessageId) {
    const std::shared_ptr<ChatDetailController> controller = m_controller;
    ConversationListPort* list = m_ports.list;
    return reconcileDeliveredMessage(
        [controller](const QString& id) { controller->cancelAckTimer(id); },
        [controller](const QString& id) { controller->clearUploadState(id); }, clientMessageId,
        *m_timeline->items(), localId, [controller](const QString& id) { controller->markAckDelivered(id); },
        [list](const QString& id, bool syncLocal) { list->removeMessageById(id, syncLocal); });
}

// Looks for a server copy of the user's own message and, if one is listed, closes the local
// attempt. Suppose local_a and 42 both carry the client id c1: 42 is marked delivered, the ack
// timer of c1 is cancelled and local_a is removed. With only local_a listed the result is false
// and nothing is touched. A blank client id also gives false, since it could match unrelated
// messages.
bool reconcileDeliveredMessage(
    const std::function<void(const QString&)>& cancelAckTimer,
    const std::function<void(const QString&)>& clearUploadState, const QString& clientMessageIdIn,
    const std::vector<ChatMessage>& messages, const QString& localIdIn,
    const std::function<void(const QString&)>& markAckDelivered,
    const std::function<void(const QString& id, bool syncLocal)>& removeMessageById) {
    const QString clientMessageId = clientMessageIdIn.trimmed();
    const QString localId = localIdIn.trimmed();
    if (clientMessageId.isEmpty()) {
        return false;
    }
    const ChatMessage* twin = nullptr;
    const ChatMessage* serverCopy = nullptr;
    for (const ChatMessage& message : messages) {
        if (!message.isMe || message.clientMessageId != clientMessageId) {
            continue;
        }
        if (message.id.startsWith(kLocalPrefix)) {
            if (!twin) {
                twin = &message;
            }
        } else {
            serverCopy = &message;
        }
    }
    if (!serverCopy) {
        return false;
    }
    // The ids are copied out before the callbacks run, because removing a message may replace the
    // list these pointers lead into.
    const QString serverId = serverCopy->id;
    QString toRemove;
    if (twin && twin->id != serverId) {
        toRemove = twin->id;
    } else if (localId.startsWith(kLocalPrefix) && localId != serverId) {
        // No local entry was found by client id, yet the caller's own id is a local one, so that
        // entry is removed instead. A resend started on an entry with a server id removes nothing
        // here.
        toRemove = localId;
    }
    cancelAckTimer(clientMessageId);
    markAckDelivered(serverId);
    clearUploadState(localId);
    if (!toRemove.isEmpty()) {
        removeMessageById(toRemove, true);
    }
    return true;
}

// Tells whether a sent message still waits for its ack. The first own message that matches by id
// or by a non-empty client id decides: a local id is pending, and a server id is pending until its
// state says acknowledged. A message no longer listed is not pending, so a removed one gives
// false.
bool isAckStillPending(const std::vector<ChatMessage>& messages, const QString& localId,
                       const QString& clientMessageId, const ChatDetailController& controller) {
    for (const ChatMessage& message : messages) {
        if (!message.isMe) {
            continue;
        }
        if (message.id != localId &&
            (clientMessageId.isEmpty() || message.clientMessageId != clientMessageId)) {
            continue;
        }
        if (message.id.startsWith(kLocalPrefix)) {
            return true;
        }
        const auto state = controller.messageAckState(message.id);
        // A missing state counts as not acknowledged.
        return !state || !state->value().isAcknowledged();
    }
    return false;
}
