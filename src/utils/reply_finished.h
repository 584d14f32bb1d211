#pragma once

#include <QCoro/QCoroTask>

class QNetworkReply;

// Waits until `reply` finishes and resumes the caller exactly once. Qt can emit finished() a second time for
// a reply aborted while it was failing; an awaiter that resumes on every emission would then resume a
// coroutine that already ran on (or ended). Gives false when the reply was destroyed before it finished:
// the caller must not touch it then.
QCoro::Task<bool> replyFinished(QNetworkReply* reply);
