/*
 * Supplies the fallback behaviour of the conversation's ports, so an implementer overrides only
 * what it can do better. Optional features answer with nothing: no forward targets, no preview
 * picture, no kept upload token. Retrying a media message and binding a red packet are handed on
 * to the send controller and the hub delegate.
 */
#include "conversation/session/conversation_ports.h"

#include "conversation/chat_detail_signalr_delegate.h"
#include "conversation/chat_send_message_controller.h"
#include "utils/upload_cancel_token.h"

#include <QDateTime>
#include <QTimer>

void ConversationScreenPort::afterNextFrame(QObject* context, std::function<void()> run) {
    // A zero timer fires on a later pass of the event loop, and Qt drops it if `context` is
    // destroyed first.
    QTimer::singleShot(0, context, std::move(run));
}

QCoro::Task<std::optional<MessageForwardSelection>> ConversationDialogsPort::pickForwardTargets() {
    co_return std::nullopt;
}

QString ConversationMediaPort::normalizeLocalPath(const QString& path) const {
    return path.trimmed();
}

QCoro::Task<std::optional<QString>> ConversationMediaPort::createTempLocalImageThumbnail(QString, QString) {
    co_return std::nullopt;
}

std::shared_ptr<UploadCancelToken> ConversationMediaPort::currentUploadCancelToken() const {
    return nullptr;
}

void ConversationMediaPort::setCurrentUploadCancelToken(std::shared_ptr<UploadCancelToken>) {}

QCoro::Task<> ConversationMediaPort::retryAsMedia(ChatSendMessageController& sender, PickedFile file,
                                                  MessageType type, QString messageId,
                                                  QString clientMessageId, QString text) {
    // The client message id goes before the message id here, the reverse of this method's own
    // parameters; both are QString, so a swap would still compile. The lambda holds `this`, so the
    // port must outlive the send.
    QCoro::Task<> sending = sender.sendMediaMessageInternal(
        std::move(file), type, [this](const QString& path) { return normalizeLocalPath(path); },
        std::move(clientMessageId), std::move(messageId), std::move(text));
    co_await std::move(sending);
}

void ConversationMediaPort::bindRedPacketMessage(qint64 packetId, qint64 messageId,
                                                 const QDateTime& createTime) {
    ChatDetailSignalRDelegate::bindRedPacketWithoutWaiting(packetId, messageId, createTime);
}

QString ConversationMediaPort::ackTimeoutText() const {
    // The outbox's own wording when nobody gave a translated one.
    return QStringLiteral("Send timed out");
}

QCoro::Task<> ConversationRoomPort::runAfterFirstFrame() {
    co_return;
}
