/*
 * Chooses between the service's trimmed message and the fixed text; code -1 or a blank message
 * gives the fixed one.
 */
#include "flows/auth_error_text.h"

#include "l10n/auth_texts.h"

QString resolveApiErrorMessage(qint64 code, const QString& message) {
    const QString text = message.trimmed();
    if (code >= 0 && !text.isEmpty() && text != u"network_error" && text != u"server_error") {
        return text;
    }
    return AuthTexts::serverError();
}
