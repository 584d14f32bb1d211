/*
 * Looks up a request's headers and picks the refusal that fits its token status.
 */
#include "local_service/sealed_endpoint.h"

namespace localsvc {

QByteArray SealedRequest::header(const QByteArray& name) const {
    // With repeated headers the earliest in the list wins.
    for (const auto& [key, value] : headers) {
        if (key.compare(name, Qt::CaseInsensitive) == 0) {
            return value;
        }
    }
    return {};
}

ServiceReply SealedRequest::unauthorized() const {
    switch (tokenStatus) {
    case TokenStatus::Expired:
        return ServiceReply::loginSessionExpired();
    case TokenStatus::Replaced:
        return ServiceReply::loginSessionReplaced();
    // Absent lands here too, as does any status without its own case.
    default:
        return ServiceReply::unauthorized();
    }
}

} // namespace localsvc
