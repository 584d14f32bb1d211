#pragma once

#include "utils/log_area.h"

#include <QCoro/QCoroTask>
#include <QObject>
#include <QString>

// Starts `task` without a waiter. A failure is logged with `tag` in the caller's log area (never swallowed
// silently). `context` is the owner on whose behalf the work runs; when it is gone by the time the work
// fails, the log says so.
void spawnDetached(QObject* context, QCoro::Task<> task, const QString& tag, LogArea area = kFileLogArea);
