#pragma once

#include <QDateTime>
#include <QString>

class AppLocalizations;

// Routines the lists share: message ids, display names, list times and diagnostic output.
class CommonUtil {
public:
    // A random version-4 UUID from the system's secure random source, lower-case, 8-4-4-4-12.
    // Throws std::runtime_error when the source fails: there is no weaker fallback.
    static QString generateClientMessageId();

    // The first of remark, groupNick, nickName, account and fallback that is not blank, trimmed; "" when
    // all are blank.
    static QString resolveDisplayName(const QString& account, const QString& remark, const QString& nickName,
                                      const QString& groupNick = QString(),
                                      const QString& fallback = QString());

    // The time of a list entry in the local time zone: "HH:mm" today, "昨天"/"Yesterday" yesterday, the
    // abbreviated weekday 2 to 6 days back, else "MM/dd" (later dates too). `texts` gives the language;
    // without it "昨天" is used and the weekday follows the active language.
    static QString formatChatListTime(const QDateTime& time, const AppLocalizations* texts = nullptr);

    // Logs `label` and the text as indented JSON (or raw, when it is no JSON), in pieces of 800 characters.
    // Diagnostic only: never pass texts that carry tokens, passwords or message content.
    static void logResponse(const QString& label, const QString& text);

private:
    static void printLong(const QString& text);
};
