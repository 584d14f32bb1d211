/*
 * Supplies the texts of the post page and the composer. Paired texts go through pick, counts test
 * isChinese and build the phrase, with countedNoun for the English, and a few texts are a Chinese
 * literal alone. The language is asked for at each call and not stored, so a page has to fetch its
 * texts again after a language change.
 */
#pragma once

#include "l10n/counted_noun.h"

#include <QString>

// The texts of the square's post detail and composer in the active language (AppLocalizations::current()).
// Texts shown in Chinese whatever the language are plain constants here too, marked as such.
class SquareTexts {
public:
    // Chinese when the active set is the Chinese one, else English.
    static QString pick(const char16_t* chinese, const char16_t* english);
    // Serves texts that can't be a plain pair because a number has to be built in, as in views.
    static bool isChinese();

    // Post detail.
    static QString postTitle() { return pick(u"瞬间详情", u"Post"); }
    static QString postNotFound() { return pick(u"内容不存在", u"Post not found"); }
    static QString chat() { return pick(u"私聊", u"Chat"); }
    // Chinese has no plural here, so the number just gets a suffix: 12 gives "12 次浏览". English
    // passes both "view" and "views" to countedNoun.
    static QString views(qint64 count) {
        return isChinese() ? QString::number(count) + QStringLiteral(" 次浏览")
                           : countedNoun(count, QStringLiteral("view"), QStringLiteral("views"));
    }
    // In Chinese the number stands between two parts, 5 giving "共 5 条评论".
    static QString commentHeader(qint64 count) {
        return isChinese() ? QStringLiteral("共 ") + QString::number(count) + QStringLiteral(" 条评论")
                           : countedNoun(count, QStringLiteral("comment"), QStringLiteral("comments"));
    }
    static QString noComments() { return pick(u"暂无评论", u"No comments yet"); }
    static QString reply() { return pick(u"回复", u"Reply"); }
    // The Chinese is the same as for reply; the English has a form of its own that expects a word
    // after it.
    static QString replyTo() { return pick(u"回复", u"Reply to"); }
    static QString saySomething() { return pick(u"说点什么…", u"Say something…"); }
    static QString addComment() { return pick(u"添加留言", u"Add comment"); }
    static QString commentPosted() { return pick(u"评论成功", u"Comment posted"); }
    static QString deleteTitle() { return pick(u"删除瞬间", u"Delete post"); }
    static QString deleteQuestion() {
        return pick(u"确定要删除这条内容吗？删除后不可恢复。", u"Delete this post? This cannot be undone.");
    }
    static QString cancel() { return pick(u"取消", u"Cancel"); }
    static QString confirm() { return pick(u"确认", u"Confirm"); }
    static QString edit() { return pick(u"编辑", u"Edit"); }
    static QString remove() { return pick(u"删除", u"Delete"); }
    static QString refresh() { return pick(u"刷新", u"Refresh"); }
    static QString back() { return pick(u"返回", u"Back"); }
    static QString send() { return pick(u"发送", u"Send"); }
    // Chinese only.
    static QString commentFailed() { return QStringLiteral("评论失败"); }
    static QString deleteFailed() { return QStringLiteral("删除失败"); }

    // Compose and edit.
    static QString composeTitle() { return pick(u"发布瞬间", u"Post"); }
    static QString editTitle() { return pick(u"编辑瞬间", u"Edit post"); }
    static QString publish() { return pick(u"发布", u"Publish"); }
    static QString tagHeading() { return pick(u"内容标签", u"Tag"); }
    static QString composeHint() { return pick(u"分享此刻的想法…", u"Share what's on your mind…"); }
    static QString addImage() { return pick(u"添加图片", u"Add image"); }
    static QString removeImage() { return pick(u"移除图片", u"Remove image"); }
    // The 9 is part of the literals, so another limit has to be written into both languages.
    static QString maxImages() { return pick(u"最多添加 9 张图片", u"Up to 9 images"); }
    static QString selectTag() { return pick(u"请选择内容标签", u"Please select a tag"); }
    // Text or one image is enough by this wording, so it fits only a post that has neither.
    static QString emptyPost() { return pick(u"请填写文字或添加图片", u"Add text or at least one image"); }
    static QString published() { return pick(u"发布成功", u"Published"); }
    static QString updated() { return pick(u"修改成功", u"Updated"); }
    // Exists in both languages, unlike commentFailed and deleteFailed.
    static QString publishFailed() { return pick(u"发布失败", u"Publish failed"); }
    // Chinese only.
    static QString uploadConfigLoadFailed() { return QStringLiteral("上传配置加载失败"); }
    static QString uploadConfigUnavailable() { return QStringLiteral("上传配置不可用"); }
};
