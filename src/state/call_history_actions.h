#pragma once

#include "call/call_history_api.h"

#include <QCoro/QCoroTask>
#include <QtGlobal>

// What the call history pages ask of the service, so they need no repository header. Each call is the one
// request the call history repository makes; failures are thrown on as it throws them.
namespace CallHistoryActions {

QCoro::Task<CallHistoryPage> fetchRecent(int page);
QCoro::Task<CallPeerDetail> fetchPeerDetail(qint64 peerUserId);
QCoro::Task<> deleteRecord(qint64 id);

} // namespace CallHistoryActions
