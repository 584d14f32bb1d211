/*
 * Builds the frame texts that need a language choice, a number or a name. The language is read
 * from AppLocalizations::current() on each call, so a string already handed out keeps its wording
 * after a switch. The voice texts skip that choice, and voiceInvite joins a name to
 * voiceInviteTail.
 */
#include "l10n/conversation_screen_texts.h"

#include "l10n/app_localizations.h"

QString ConversationScreenTexts::pick(const char16_t* chinese, const char16_t* english) {
    return QString::fromUtf16(AppLocalizations::current().isChinese() ? chinese : english);
}

QString ConversationScreenTexts::selectedCount(int count) {
    // The number comes after a word in Chinese and first in English, so the parts are joined per
    // language.
    if (AppLocalizations::current().isChinese()) {
        return QStringLiteral("已选择 ") + QString::number(count) + QStringLiteral(" 条");
    }
    return QString::number(count) + QStringLiteral(" selected");
}

QString ConversationScreenTexts::selectFeedback(const QString& code) {
    // The 50 is written into both wordings, so a changed limit means editing both.
    if (code == u"max") {
        return pick(u"最多选择 50 条消息", u"You can select up to 50 messages");
    }
    if (code == u"empty") {
        return pick(u"请先选择消息", u"Select messages first");
    }
    if (code == u"unsupported") {
        return pick(u"该消息不支持转发", u"This message cannot be forwarded");
    }
    return {};
}

QString ConversationScreenTexts::voiceInRoom(int count) {
    return QStringLiteral("群语音进行中 · ") + QString::number(count) + QStringLiteral(" 人 · 点击返回");
}

QString ConversationScreenTexts::voiceInvite(const QString& host, int count) {
    // A name of only spaces counts as missing; any other is used untrimmed.
    const QString name = host.trimmed().isEmpty() ? voiceHostFallback() : host;
    return name + voiceInviteTail(count);
}

QString ConversationScreenTexts::voiceInviteTail(int count) {
    return QStringLiteral(" 发起了语音通话 · ") + QString::number(count) + QStringLiteral(" 人 · 点击加入");
}
