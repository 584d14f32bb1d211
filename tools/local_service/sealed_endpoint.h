#pragma once

#include "local_service/login_session_table.h"
#include "local_service/service_reply.h"

#include <QByteArray>
#include <QList>
#include <QMap>
#include <QPair>
#include <QString>
#include <QUrlQuery>

#include <nlohmann/json.hpp>

#include <functional>
#include <optional>

namespace localsvc {

enum class HttpMethod { Get, Post, Put, Delete };

// One request to a sealed REST endpoint, already opened: handlers never see envelopes.
struct SealedRequest {
    HttpMethod method = HttpMethod::Get;
    QString path; // below "/chatapi", without the query: "/players/info/0"
    QUrlQuery query;
    QMap<QString, QString> pathParams; // "{name}" segments of the endpoint's pattern
    QList<QPair<QByteArray, QByteArray>> headers;
    nlohmann::ordered_json body; // the opened JSON body; null when the request had none
    bool sealed = false;         // it came in an envelope (false only with encryption switched off)
    QString sessionId;           // the REST session it was sealed under
    QString bearerToken;         // from "Authorization: Bearer ...", empty when none
    TokenStatus tokenStatus = TokenStatus::Absent; // what that token is worth now
    std::optional<qint64> actingUserId; // the user of a valid bearer token; the only acting user there is

    // First header of that name, compared without regard to case; empty when absent.
    QByteArray header(const QByteArray& name) const;
    // The refusal of a request without a valid token: the session verdict for an expired or replaced one,
    // a plain 401 otherwise.
    ServiceReply unauthorized() const;
};

using SealedHandler = std::function<ServiceReply(const SealedRequest&)>;

} // namespace localsvc
