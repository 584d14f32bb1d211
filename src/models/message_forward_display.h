#pragma once

#include <QString>
#include <QStringView>

#include <optional>

class AppLocalizations;
struct ChatMessage;

// The body of a forwarded message.
struct ForwardMessageInfo {
    QString body;
    bool isMediaPlaceholder = false; // the body is only a media message's placeholder

    bool operator==(const ForwardMessageInfo&) const = default;
};

// Forwarded texts: a first line "[转发]" or "[Forwarded]", a line break, then the body.
class ForwardMessageDisplay {
public:
    // None when the text is not forwarded or its body is blank. The body counts as a placeholder only
    // against the active language's four media placeholders.
    static std::optional<ForwardMessageInfo> tryParse(const QString& text,
                                                      const AppLocalizations& localizations);
    static std::optional<ForwardMessageInfo> fromMessage(const ChatMessage& message,
                                                         const AppLocalizations& localizations);
    // One line for the chat list: the marker, a space and the body; any other text unchanged. A text over
    // ShownText::lineChars is cut there first.
    static QString formatListPreview(const QString& text);
    // The body of a forwarded text as a view into `text` (nothing is copied), or none; tryParse's body.
    static std::optional<QStringView> forwardedBody(QStringView text);
};
