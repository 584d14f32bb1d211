#pragma once

#include <QString>

// Texts of the open conversation's message list, in the active language.
class ConversationViewTexts {
public:
    static QString pick(const char16_t* chinese, const char16_t* english);

    static QString noMessagesYet() {
        return pick(u"暂无消息\n发送一条消息开始聊天吧", u"No messages yet\nSend a message to start chatting");
    }
    // In place of the list when its first page could not be loaded; the reason follows on its own line.
    static QString loadFailed() { return pick(u"消息加载失败", u"Messages could not be loaded"); }
    static QString retry() { return pick(u"重试", u"Retry"); }
    // Under the start of a message too long for its bubble; opens the whole text.
    static QString showAll() { return pick(u"显示全部", u"Show all"); }
    // The title of the page showing a long message whole.
    static QString fullTextTitle() { return pick(u"消息全文", u"Full message"); }
    static QString back() { return pick(u"返回", u"Back"); }
};
