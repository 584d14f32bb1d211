#include "models/message_forward_display.h"

#include "l10n/app_localizations.h"
#include "models/message_model.h"
#include "utils/shown_text.h"

#include <QStringList>

std::optional<QStringView> ForwardMessageDisplay::forwardedBody(QStringView text) {
    // The marker line, a line break, then a body that is not blank. Read by hand rather than by a pattern
    // over the whole text: a body may be megabytes long.
    QStringView rest = text.trimmed();
    if (rest.startsWith(u"[转发]")) {
        rest = rest.mid(4);
    } else if (rest.startsWith(u"[Forwarded]")) {
        rest = rest.mid(11);
    } else {
        return std::nullopt;
    }
    if (rest.startsWith(u"\r\n")) {
        rest = rest.mid(2);
    } else if (rest.startsWith(u'\n')) {
        rest = rest.mid(1);
    } else {
        return std::nullopt;
    }
    const QStringView body = rest.trimmed();
    return body.isEmpty() ? std::nullopt : std::optional<QStringView>(body);
}

std::optional<ForwardMessageInfo> ForwardMessageDisplay::tryParse(const QString& text,
                                                                  const AppLocalizations& localizations) {
    const std::optional<QStringView> body = forwardedBody(text);
    if (!body) {
        return std::nullopt;
    }
    const QString copy = body->toString();
    return ForwardMessageInfo{copy, localizations.forwardedMediaPlaceholders().contains(copy)};
}

std::optional<ForwardMessageInfo> ForwardMessageDisplay::fromMessage(const ChatMessage& message,
                                                                     const AppLocalizations& localizations) {
    return tryParse(message.text, localizations);
}

QString ForwardMessageDisplay::formatListPreview(const QString& text) {
    // One line shows: only the start of a long text is read.
    const QString shown = ShownText::cut(text, ShownText::lineChars);
    const QString trimmed = shown.trimmed();
    const std::optional<QStringView> body = forwardedBody(trimmed);
    if (!body) {
        return shown;
    }
    const QString marker = trimmed.startsWith(QLatin1String("[Forwarded]")) ? QStringLiteral("[Forwarded]")
                                                                            : QStringLiteral("[转发]");
    return marker + u' ' + body->toString();
}
