/*
 * Turns a room's last message into the single plain line shown under its name. A message that is
 * nothing but a bracketed type key becomes its placeholder at once; other text goes through the
 * forward-message formatter and is then read line by line, where fences and rules are dropped,
 * code is kept as written and the remaining lines lose first their line marks, then their inline
 * marks. What is left is joined with single spaces.
 */
#include "widgets/chat_list/chat_list_preview.h"

#include "models/message_forward_display.h"

#include <QHash>
#include <QRegularExpression>
#include <QStringList>

namespace {

// The placeholders of media messages are Chinese in every language, as the chat store writes them.
QString placeholderForTypeKey(const QString& text) {
    static const QHash<QString, QString> placeholders{
        {QStringLiteral("[image]"), QStringLiteral("[图片]")},
        {QStringLiteral("[video]"), QStringLiteral("[视频]")},
        {QStringLiteral("[audio]"), QStringLiteral("[语音]")},
        {QStringLiteral("[file]"), QStringLiteral("[文件]")},
        {QStringLiteral("[red_packet]"), QStringLiteral("[红包]")},
        {QStringLiteral("[link_card]"), QStringLiteral("[链接]")},
        {QStringLiteral("[recalled]"), QStringLiteral("[消息已撤回]")},
    };
    return placeholders.value(text.trimmed().toLower());
}

// The patterns are anchored to the line start, so each removal sees what the one before left: "> -
// [x] done" loses the quote mark, then the bullet, then the box, and ends as "done".
QString withoutLineMarks(QString line) {
    static const QRegularExpression heading(QStringLiteral("^\\s{0,3}#{1,6}\\s+"));
    static const QRegularExpression headingClose(QStringLiteral("\\s+#+\\s*$"));
    static const QRegularExpression quote(QStringLiteral("^\\s{0,3}(>\\s?)+"));
    static const QRegularExpression item(QStringLiteral("^\\s*([-*+]|\\d{1,9}[.)])\\s+"));
    static const QRegularExpression task(QStringLiteral("^\\[[ xX]\\]\\s+"));
    static const QRegularExpression tableRule(
        QStringLiteral("^\\s*\\|?(\\s*:?-{2,}:?\\s*\\|)+\\s*(:?-{2,}:?)?\\s*$"));
    if (tableRule.match(line).hasMatch()) {
        return QString();
    }
    // Closing hashes go only with an opening mark: "## Title ##" gives "Title", while other lines
    // keep their trailing "#".
    if (line.contains(heading)) {
        line.remove(heading).remove(headingClose);
    }
    line.remove(quote);
    line.remove(item);
    line.remove(task);
    if (line.trimmed().startsWith(u'|')) {
        line.replace(u'|', u' ');
    }
    return line;
}

QString withoutInlineMarks(QString text) {
    static const QRegularExpression image(QStringLiteral("!\\[([^\\]]*)\\]\\([^)]*\\)"));
    static const QRegularExpression link(QStringLiteral("\\[([^\\]]+)\\]\\([^)]*\\)"));
    static const QRegularExpression strong(QStringLiteral("(\\*\\*|__|~~)(?=\\S)(.+?)(?<=\\S)\\1"));
    static const QRegularExpression emphasis(QStringLiteral(
        "(?<![\\w*])\\*(?=\\S)([^*]+?)(?<=\\S)\\*(?![\\w*])|(?<![\\w_])_(?=\\S)([^_]+?)(?<=\\S)_(?![\\w_])"));
    static const QRegularExpression code(QStringLiteral("`+([^`]+)`+"));
    // Images go before links, or the link pattern would match inside "![alt](url)" and leave
    // "!alt". Strong goes before emphasis, so "***a***" becomes "*a*" and then "a".
    text.replace(image, QStringLiteral("\\1"));
    text.replace(link, QStringLiteral("\\1"));
    text.replace(code, QStringLiteral("\\1"));
    text.replace(strong, QStringLiteral("\\2"));
    text.replace(emphasis, QStringLiteral("\\1\\2"));
    return text;
}

bool isRule(const QString& line) {
    // The back reference asks for the same character at least three times: "- - -" matches, "-*-"
    // does not.
    static const QRegularExpression rule(QStringLiteral("^\\s{0,3}([-*_])(\\s*\\1){2,}\\s*$"));
    return rule.match(line).hasMatch();
}

bool isFence(const QString& line) {
    const QString trimmed = line.trimmed();
    return trimmed.startsWith(QLatin1String("```")) || trimmed.startsWith(QLatin1String("~~~"));
}

} // namespace

QString ChatListPreview::of(const QString& lastMessage) {
    if (const QString placeholder = placeholderForTypeKey(lastMessage); !placeholder.isEmpty()) {
        return placeholder;
    }
    const QString text = ForwardMessageDisplay::formatListPreview(lastMessage);
    QStringList words;
    bool inCode = false;
    for (const QString& line : text.split(u'\n')) {
        if (isFence(line)) {
            inCode = !inCode;
            continue;
        }
        if (inCode) {
            words << line.simplified();
            continue;
        }
        // Tested before the marks are stripped, since "* * *" would otherwise lose its first star
        // as a list item.
        if (isRule(line)) {
            continue;
        }
        words << withoutInlineMarks(withoutLineMarks(line)).simplified();
    }
    words.removeAll(QString());
    const QString joined = words.join(u' ');
    // Nothing left (a message of marks only): show it as it was written.
    return joined.isEmpty() ? text.simplified() : joined;
}
