/*
 * Reads session verdicts from an answer's extras: both tests narrow raw JSON to an object, then
 * compare its error code with a fixed name.
 */
#include "utils/api_response.h"

#include "utils/async/clock.h"

std::optional<ApiResponseCommon::Json> ApiResponseCommon::parseExtrasMap(const Json& raw) {
    // JSON object keys are text already; anything that is no map carries no extras, not even JSON text.
    if (raw.is_object()) {
        return raw;
    }
    return std::nullopt;
}

bool ApiResponseCommon::hasErrorCode(const std::optional<Json>& extras, const char* code) {
    if (!extras || !extras->is_object()) {
        return false;
    }
    const Json* value = JsonStrict::field(*extras, "errorCode");
    // The second spelling counts only when the first lookup yields nothing; a first code with
    // another value already settles on false.
    if (!value) {
        value = JsonStrict::field(*extras, "ErrorCode");
    }
    if (!value) {
        return false;
    }
    // A string is taken without the quotes dump() would add, while a number such as 401 compares
    // as "401".
    const std::string text = value->is_string() ? value->get<std::string>() : value->dump();
    return text == code;
}

bool ApiResponseCommon::isLoginSessionReplaced(const std::optional<Json>& extras, const Json& rawExtras) {
    return hasErrorCode(extras ? extras : parseExtrasMap(rawExtras), "LoginSessionReplaced");
}

bool ApiResponseCommon::isLoginSessionExpired(const Json& rawExtras) {
    return hasErrorCode(parseExtrasMap(rawExtras), "LoginSessionExpired");
}

QDateTime ApiResponseCommon::now() {
    return QDateTime::fromMSecsSinceEpoch(Clock::instance().nowMs());
}

QString ApiResponseCommon::timeText(const QDateTime& time) {
    return time.toString(Qt::ISODateWithMs);
}
