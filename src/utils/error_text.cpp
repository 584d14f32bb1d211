#include "utils/error_text.h"

QString errorText(const std::exception_ptr& error) {
    try {
        std::rethrow_exception(error);
    } catch (const std::exception& e) {
        return QString::fromUtf8(e.what());
    } catch (...) {
        // A failure that is no std::exception has no text of its own.
        return QStringLiteral("unknown error");
    }
}

QString withoutExceptionPrefix(const QString& text) {
    static const QString prefix = QStringLiteral("Exception: ");
    return text.startsWith(prefix) ? text.mid(prefix.size()) : text;
}

QString shownFailureText(const std::exception_ptr& error) {
    return withoutExceptionPrefix(errorText(error));
}
