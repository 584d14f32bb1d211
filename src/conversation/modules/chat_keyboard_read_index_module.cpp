/*
 * Compares each inset reading taken while active with the one before it and fires the callback on
 * a large jump near the newest end.
 */
#include "conversation/modules/chat_keyboard_read_index_module.h"

#include <cmath>

ChatKeyboardReadIndexModule::ChatKeyboardReadIndexModule(Hooks hooks)
    : m_hooks(std::move(hooks))
    , m_lastInset(m_hooks.keyboardInset ? m_hooks.keyboardInset() : 0) {}

void ChatKeyboardReadIndexModule::handleMetricsChanged() {
    if (!m_hooks.isActive || !m_hooks.isActive()) {
        return;
    }
    const double current = m_hooks.keyboardInset ? m_hooks.keyboardInset() : 0;
    const double previous = m_lastInset;
    // Stored even when nothing fires, so small steps do not add up: 0, 50, 100 stays quiet at a
    // threshold of 80.
    m_lastInset = current;
    if (isSignificantKeyboardChange(current, previous) && m_hooks.isNearBottom && m_hooks.isNearBottom() &&
        m_hooks.onSignificantChange) {
        m_hooks.onSignificantChange();
    }
}

bool ChatKeyboardReadIndexModule::isSignificantKeyboardChange(double current, double previous) {
    return std::abs(current - previous) >= threshold;
}
