#pragma once

#include <QCoro/QCoroTask>
#include <QtGlobal>

#include <memory>

class HttpReply;

// Waits until `reply` finishes and resumes the caller exactly once. Gives false when the reply was destroyed before it finished:
// the caller must not touch it then.
QCoro::Task<bool> replyFinished(HttpReply* reply);

// Aborts `reply` as soon as its body (announced or received) passes `maxBytes`, dropping what it holds; the
// flag tells, once it finished, whether that is why it ended.
std::shared_ptr<bool> limitReplySize(HttpReply* reply, qint64 maxBytes);
