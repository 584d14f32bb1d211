#pragma once

#include "call/call_history_api.h"

#include <QCoro/QCoroTask>
#include <QtGlobal>

// The service's record of one-to-one calls. Every operation fails with an error whose text is fit to show.
class CallHistoryRepository {
public:
    static constexpr int pageSize = 50;

    // Page `page` (from 1) of the user's calls, newest first as the service orders them.
    static QCoro::Task<CallHistoryPage> fetchRecent(int page);
    static QCoro::Task<CallPeerDetail> fetchPeerDetail(qint64 peerUserId);
    // Deletes one of the user's own records; ids below 1 fail without a request.
    static QCoro::Task<> del(qint64 id);
};
