#pragma once

#include "local_service/sealed_endpoint.h"

#include <QByteArray>
#include <QList>
#include <QPair>
#include <QString>
#include <QUrlQuery>

#include <functional>
#include <optional>

namespace localsvc {

// A request outside the REST API (object storage, media files): raw bytes in, raw bytes out, no envelope.
struct PlainRequest {
    std::optional<HttpMethod> method;
    QString path; // from the origin, without the query
    QUrlQuery query;
    QList<QPair<QByteArray, QByteArray>> headers;
    QByteArray body;
};

struct PlainReply {
    int status = 200;
    QList<QPair<QByteArray, QByteArray>> headers;
    QByteArray body;
    // 0 or more: the head (with the whole body's length) and only this many body bytes go out, then the
    // connection stays open and silent, as a stalled transfer does.
    qint64 holdAfterBytes = -1;
};

using PlainHandler = std::function<PlainReply(const PlainRequest&)>;

} // namespace localsvc
