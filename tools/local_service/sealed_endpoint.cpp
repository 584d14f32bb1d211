#include "local_service/sealed_endpoint.h"

namespace localsvc {

QByteArray SealedRequest::header(const QByteArray& name) const {
    for (const auto& [key, value] : headers) {
        if (key.compare(name, Qt::CaseInsensitive) == 0) {
            return value;
        }
    }
    return {};
}

} // namespace localsvc
