#pragma once

#include "utils/failure_kind.h"

#include <QtGlobal>

#include <exception>
#include <optional>

struct HttpResponse;

// The one place that says what kind a failure is. Exceptions are read by their type (a FailureError
// carries its kind from where it was thrown); answers by their HTTP status or ApiResponse code and, for a
// success status, by whether the body reads as JSON. Never by a message's text.
namespace FailureClassifier {

// A thrown failure: FailureError by its kind; NetworkError network, TimeoutError timeout, a reply too large
// or a refused redirect rejected; JsonFormatError, a JSON parse or type error and the standard library's
// "value cannot be read" errors malformed; anything else rejected (not known to be temporary, so nothing
// retries it). A null pointer is rejected too.
FailureKind ofException(const std::exception_ptr& error);

// An HTTP status that is no success: 401 unauthorised, 408 a timeout, 429 and 5xx network (the service
// cannot serve now), other 4xx rejected, no status at all network, anything else malformed.
FailureKind ofStatus(int status);

// An HTTP answer: none for a 2xx whose body is empty or JSON; a 2xx with another body is malformed;
// any other status as ofStatus.
std::optional<FailureKind> ofResponse(const HttpResponse& response);

// An ApiResponse that did not succeed, by its code: the REST client's own -2 (no answer) is network, an
// HTTP status as ofStatus, the service's business codes and the client's -1 rejected.
FailureKind ofApiCode(qint64 code);

// The same, for a request sent at most once (one that moves money or claims something): no answer at all
// (-2) leaves its outcome unknown, since the service may have acted on it.
FailureKind ofAtMostOnceApiCode(qint64 code);

} // namespace FailureClassifier
