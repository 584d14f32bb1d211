/*
 * Keeps a copy of at most one message as the reply target and turns it into a quoted line of text.
 * beginReply and cancelReply both go through setTarget, which ignores the change while the screen
 * is inactive and otherwise applies it, inside the rebuild hook when one is bound. The prefix is
 * built anew from the stored copy at each request.
 */
#include "conversation/modules/chat_reply_module.h"

ChatReplyModule::ChatReplyModule(Hooks hooks)
    : m_hooks(std::move(hooks)) {}

void ChatReplyModule::setTarget(std::optional<ChatMessage> target) {
    if (m_hooks.isActive && !m_hooks.isActive()) {
        return;
    }
    // The lambda refers to the parameter, so the rebuild hook has to run it before setTarget
    // returns and must not keep it.
    const auto change = [this, &target] { m_target = std::move(target); };
    if (m_hooks.rebuild) {
        m_hooks.rebuild(change);
    } else {
        change();
    }
}

void ChatReplyModule::beginReply(const ChatMessage& message) {
    setTarget(message);
}

void ChatReplyModule::cancelReply() {
    setTarget(std::nullopt);
}

std::optional<QString> ChatReplyModule::replyPrefixBuilder() const {
    if (!m_target) {
        return std::nullopt;
    }
    return buildReplyPrefix(*m_target);
}

QString ChatReplyModule::buildReplyPrefix(const ChatMessage& message) {
    const QString name = message.senderName.value_or(QString()).trimmed();
    // A name that is missing or all blanks gives way to the numeric sender id.
    const QString sender = name.isEmpty() ? QString::number(message.senderId) : name;
    QString quote;
    switch (message.type) {
    case MessageType::text:
    case MessageType::linkCard: {
        // Only the start is quoted: twice the quoted length still leaves more than it once "\r\n" pairs
        // became one space each, so reading no further gives the same quote.
        QString text = QStringView(message.text).trimmed().left(2 * maxQuotedLength + 2).toString();
        // Pairs go first, or each would turn into two spaces. Even 162 units made only of pairs
        // leave 81 spaces, enough to trigger the cut below.
        text.replace(QStringLiteral("\r\n"), QStringLiteral(" "));
        text.replace(u'\n', u' ');
        text.replace(u'\r', u' ');
        // Sizes count UTF-16 units: 80 are quoted whole, 81 are cut to 80 plus the dots, or to 79
        // if the 80th opens a surrogate pair.
        if (text.size() > maxQuotedLength) {
            // Never half a surrogate pair: the JSON writer cannot encode a lone one.
            const qsizetype cut =
                text.at(maxQuotedLength - 1).isHighSurrogate() ? maxQuotedLength - 1 : maxQuotedLength;
            text = text.left(cut) + QStringLiteral("...");
        }
        quote = text;
        break;
    }
    case MessageType::image:
        quote = QStringLiteral("[图片]");
        break;
    case MessageType::video:
        quote = QStringLiteral("[视频]");
        break;
    case MessageType::audio:
        quote = QStringLiteral("[音频]");
        break;
    case MessageType::redPacket:
        quote = QStringLiteral("[红包]");
        break;
    case MessageType::file:
        quote = QStringLiteral("[文件]");
        break;
    }
    return QStringLiteral("> ") + sender + u':' + quote + QStringLiteral("\n\n");
}

void ChatReplyModule::clearInputAndCancelReply(const std::function<void()>& clearInput) {
    if (clearInput) {
        clearInput();
    }
    cancelReply();
}
