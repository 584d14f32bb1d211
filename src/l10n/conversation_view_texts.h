#pragma once

#include <QString>

// Texts of the open conversation's message list, in the active language.
class ConversationViewTexts {
public:
    static QString pick(const char16_t* chinese, const char16_t* english);

    static QString noMessagesYet() {
        return pick(u"暂无消息\n发送一条消息开始聊天吧", u"No messages yet\nSend a message to start chatting");
    }
};
