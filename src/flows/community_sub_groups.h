#pragma once

#include "utils/api_response.h"

#include <QCoro/QCoroTask>
#include <QList>

class SignalRProvider;

namespace CommunitySubGroups {

// Links `groupIds` to the community; once the service agreed, the hub hears of each group in turn (the first
// failure ends the round), whether or not the page that asked is still open. The service's answer.
QCoro::Task<ApiResponse<qint64>> link(SignalRProvider* hub, qint64 communityId, QList<qint64> groupIds);

} // namespace CommunitySubGroups
