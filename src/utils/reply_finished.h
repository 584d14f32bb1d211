#pragma once

#include <QCoro/QCoroTask>
#include <QtGlobal>

#include <memory>

class QNetworkReply;

// Waits until `reply` finishes and resumes the caller exactly once. Qt can emit finished() a second time for
// a reply aborted while it was failing; an awaiter that resumes on every emission would then resume a
// coroutine that already ran on (or ended). Gives false when the reply was destroyed before it finished:
// the caller must not touch it then.
QCoro::Task<bool> replyFinished(QNetworkReply* reply);

// Aborts `reply` as soon as its body (announced or received) passes `maxBytes`, dropping what it holds; the
// flag tells, once it finished, whether that is why it ended.
std::shared_ptr<bool> limitReplySize(QNetworkReply* reply, qint64 maxBytes);
