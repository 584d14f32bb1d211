/*
 * Drives a task nobody awaits inside a wrapper coroutine, which turns whatever the task throws
 * into a debug log line.
 */
#include "utils/async/spawn_detached.h"

#include "utils/log.h"

#include <QPointer>

#include <exception>

namespace {

QCoro::Task<> runDetached(QPointer<QObject> context, bool hadContext, QCoro::Task<> task, QString tag,
                          LogArea area) {
    try {
        co_await std::move(task);
    } catch (const std::exception& e) {
        // A QPointer reads null both when the owner was destroyed and when none was given;
        // hadContext keeps the second case from being logged as a lost owner.
        const QString owner = hadContext && !context ? QStringLiteral(" (owner gone)") : QString();
        logDebug(tag, QStringLiteral("detached task failed%1: %2").arg(owner, QString::fromUtf8(e.what())),
                 area);
    } catch (...) {
        logDebug(tag, QStringLiteral("detached task failed with an unknown error"), area);
    }
}

} // namespace

void spawnDetached(QObject* context, QCoro::Task<> task, const QString& tag, LogArea area) {
    runDetached(QPointer<QObject>(context), context != nullptr, std::move(task), tag, area);
}
