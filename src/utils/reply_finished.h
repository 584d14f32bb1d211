#pragma once

#include <QCoro/QCoroTask>
#include <QtGlobal>

class HttpReply;

// Waits until `reply` finishes and resumes the caller exactly once. Gives false when the reply was destroyed before it finished:
// the caller must not touch it then.
QCoro::Task<bool> replyFinished(HttpReply* reply);
