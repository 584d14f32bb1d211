/*
 * Drives the engine's effects calls in a fixed order: start the environment once, switch beauty,
 * then send the strengths if it is on. m_started links the two coroutines: apply sets it, and
 * dispose acts only while it is set. Exceptions end in a debug log line, so awaiting either task
 * tells the caller nothing of a failure.
 */
#include "live/basic_beauty.h"

#include "live/live_push_config.h"
#include "utils/error_text.h"
#include "utils/log.h"

namespace {

const QString kLiveBeautyTag = QStringLiteral("[LiveBeauty]");

} // namespace

QCoro::Task<> BasicBeauty::apply(LiveBeautyParams params) {
    RtcEngine* engine = m_engine;
    try {
        if (!m_started) {
            QCoro::Task<> starting = engine->startEffectsEnv();
            co_await std::move(starting);
            // Set only after the start has succeeded, so a failed start is tried again by the next
            // apply.
            m_started = true;
        }
        QCoro::Task<> enabling = engine->enableEffectsBeauty(params.enabled);
        co_await std::move(enabling);
        if (params.enabled) {
            QCoro::Task<> setting = engine->setEffectsBeautyParam(
                RtcBeautyParam{params.whiten, params.rosy, params.smooth, params.sharpen});
            co_await std::move(setting);
        }
    } catch (...) {
        logDebug(kLiveBeautyTag, QStringLiteral("apply failed: ") + errorText(std::current_exception()));
    }
}

QCoro::Task<> BasicBeauty::dispose() {
    if (!m_started) {
        co_return;
    }
    // Cleared before the first suspension, so a second dispose returns at once instead of stopping
    // the environment twice.
    m_started = false;
    RtcEngine* engine = m_engine;
    try {
        QCoro::Task<> disabling = engine->enableEffectsBeauty(false);
        co_await std::move(disabling);
        QCoro::Task<> stopping = engine->stopEffectsEnv();
        co_await std::move(stopping);
    } catch (...) {
        logDebug(kLiveBeautyTag, QStringLiteral("dispose failed: ") + errorText(std::current_exception()));
    }
}
