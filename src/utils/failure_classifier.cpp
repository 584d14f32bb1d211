/*
 * Reduces thrown errors, HTTP statuses, HTTP replies and API codes to one FailureKind, so that
 * callers can decide on a retry without reading messages. The functions build on each other:
 * replies and API codes in the HTTP error range are passed to the status mapping, and the
 * at-most-once variant changes a single case of the API code mapping.
 */
#include "utils/failure_classifier.h"

#include "utils/async/with_timeout.h"
#include "utils/failure_error.h"
#include "utils/http_response.h"
#include "utils/json/json_format_error.h"
#include "utils/json/json_parse.h"
#include "utils/network_error.h"
#include "utils/transport_limits.h"

#include <nlohmann/json.hpp>

#include <stdexcept>
#include <string_view>

namespace FailureClassifier {

FailureKind ofException(const std::exception_ptr& error) {
    // Rethrowing a null exception_ptr is undefined behaviour, so it has to be answered before the
    // try block.
    if (!error) {
        return FailureKind::rejected;
    }
    // Each handler's return is the answer: the failure itself stays with the caller.
    try {
        std::rethrow_exception(error);
    } catch (const FailureError& e) {
        // This handler comes first so that the kind chosen at the throw wins over the handlers
        // below.
        return e.kind();
    } catch (const NetworkError&) {
        return FailureKind::network;
    } catch (const TimeoutError&) {
        return FailureKind::timeout;
    } catch (const ResponseTooLargeError&) {
        // Nothing retries it: the same reply would be refused again.
        return FailureKind::rejected;
    } catch (const RedirectRefusedError&) {
        return FailureKind::rejected;
    } catch (const JsonFormatError&) {
        return FailureKind::malformed;
    } catch (const nlohmann::json::exception&) {
        return FailureKind::malformed;
    } catch (const std::invalid_argument&) {
        return FailureKind::malformed;
    } catch (const std::out_of_range&) {
        return FailureKind::malformed;
    } catch (...) {
        return FailureKind::rejected;
    }
}

FailureKind ofStatus(int status) {
    if (status <= 0) {
        return FailureKind::network;
    }
    // 401, 408 and 429 are picked out before the general 4xx test, which would otherwise call them
    // rejected.
    if (status == 401) {
        return FailureKind::unauthorised;
    }
    if (status == 408) {
        return FailureKind::timeout;
    }
    if (status == 429 || (status >= 500 && status <= 599)) {
        return FailureKind::network;
    }
    if (status >= 400 && status <= 499) {
        return FailureKind::rejected;
    }
    // Reached by statuses such as 204, 304 or 600, which are neither missing nor in the error
    // range.
    return FailureKind::malformed;
}

std::optional<FailureKind> ofResponse(const HttpResponse& response) {
    if (response.statusCode < 200 || response.statusCode > 299) {
        return ofStatus(response.statusCode);
    }
    if (response.body.trimmed().isEmpty()) {
        return std::nullopt;
    }
    // The parsed value is only checked for being readable and then dropped; an HTML page sent with
    // status 200 ends up malformed.
    const JsonParse::Json parsed = JsonParse::parseOrDiscarded(
        std::string_view(response.body.constData(), size_t(response.body.size())));
    if (parsed.is_discarded()) {
        return FailureKind::malformed;
    }
    return std::nullopt;
}

FailureKind ofApiCode(qint64 code) {
    if (code == -2) {
        return FailureKind::network;
    }
    // The range is checked on the 64-bit value before narrowing; otherwise 4294967697 could wrap
    // to 401 and read as unauthorised.
    if (code >= 400 && code <= 599) {
        return ofStatus(int(code));
    }
    return FailureKind::rejected;
}

FailureKind ofAtMostOnceApiCode(qint64 code) {
    return code == -2 ? FailureKind::unknownOutcome : ofApiCode(code);
}

} // namespace FailureClassifier
