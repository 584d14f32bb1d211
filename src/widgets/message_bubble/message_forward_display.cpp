/*
 * Recognises text that starts with a forwarding marker on its own line and splits off the body
 * below it. extractBody() does the matching and the other functions build on its result, so they
 * agree on what counts as forwarded.
 */
#include "widgets/message_bubble/message_forward_display.h"

#include "l10n/app_localizations.h"
#include "models/message_model.h"

#include <QRegularExpression>
#include <QStringList>

// "[Forwarded]\nhello" gives "hello"; a marker with nothing below it, or one that does not open
// the trimmed text, gives no value.
std::optional<QString> ForwardMessageDisplay::extractBody(const QString& text) {
    // "\z": the very end of the text, not before a last line break.
    static const QRegularExpression pattern(QStringLiteral("^\\[(?:转发|Forwarded)\\]\\r?\\n(.+)\\z"),
                                            QRegularExpression::DotMatchesEverythingOption);
    const QRegularExpressionMatch match = pattern.match(text.trimmed());
    if (!match.hasMatch()) {
        return std::nullopt;
    }
    const QString body = match.captured(1).trimmed();
    return body.isEmpty() ? std::nullopt : std::optional<QString>(body);
}

std::optional<ForwardMessageInfo> ForwardMessageDisplay::tryParse(const QString& text,
                                                                  const AppLocalizations& localizations) {
    const std::optional<QString> body = extractBody(text);
    if (!body) {
        return std::nullopt;
    }
    // The placeholder test compares the whole body, so a longer text that merely contains a
    // placeholder stays ordinary text.
    return ForwardMessageInfo{*body, localizations.forwardedMediaPlaceholders().contains(*body)};
}

std::optional<ForwardMessageInfo> ForwardMessageDisplay::fromMessage(const ChatMessage& message,
                                                                     const AppLocalizations& localizations) {
    return tryParse(message.text, localizations);
}

// Joins marker and body on one line, "[Forwarded]\nhi" becoming "[Forwarded] hi". Other text comes
// back untouched, not even trimmed.
QString ForwardMessageDisplay::formatListPreview(const QString& text) {
    const QString trimmed = text.trimmed();
    const std::optional<QString> body = extractBody(trimmed);
    if (!body) {
        return text;
    }
    const QString marker = trimmed.startsWith(QLatin1String("[Forwarded]")) ? QStringLiteral("[Forwarded]")
                                                                            : QStringLiteral("[转发]");
    return marker + u' ' + *body;
}
