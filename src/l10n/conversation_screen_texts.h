#pragma once

#include <QString>

// Texts of the conversation screen's frame: its bars, banners, locked strip, red-packet entry and call
// starts. Some exist in Chinese only and read the same in every language.
class ConversationScreenTexts {
public:
    static QString pick(const char16_t* chinese, const char16_t* english);

    // "已选择 2 条" / "2 selected".
    static QString selectedCount(int count);
    static QString groupChat() { return pick(u"群聊", u"Group Chat"); }
    static QString temporaryChat() { return pick(u"临时会话（非好友）", u"Temporary chat (not friends)"); }
    static QString forward() { return pick(u"转发", u"Forward"); }
    static QString memberSearchHint() { return pick(u"搜索账号或昵称...", u"Search account or nickname..."); }

    // Selection feedback by code; empty for a code it does not know.
    static QString selectFeedback(const QString& code);

    // Chinese only.
    static QString broadcastChannel() { return QStringLiteral("信息广播频道"); }
    static QString luckyPacket() { return QStringLiteral("拼手气红包"); }
    static QString normalPacket() { return QStringLiteral("普通红包"); }
    static QString exclusivePacket() { return QStringLiteral("专属红包"); }
    static QString pickExclusiveReceiver() { return QStringLiteral("选择专属领取人"); }
    static QString noMatchingMember() { return QStringLiteral("无匹配成员"); }
    static QString noGroupMembers() { return QStringLiteral("暂无群成员"); }
    static QString loadMembersFailed() { return QStringLiteral("加载成员失败"); }
    static QString packetPayloadMissing() { return QStringLiteral("红包创建成功，但载荷缺失"); }
    static QString invalidCallPeer() { return QStringLiteral("无法发起通话：对方无效"); }
    static QString invalidVoiceGroup() { return QStringLiteral("无法发起群语音：群无效"); }

    // Group voice banner, Chinese only.
    static QString voiceHostFallback() { return QStringLiteral("群成员"); }
    static QString voiceInRoom(int count);
    static QString voiceInvite(const QString& host, int count);
    // What follows the host's name in voiceInvite.
    static QString voiceInviteTail(int count);
};
