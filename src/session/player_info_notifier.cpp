/*
 * Stores the new user before signalling, so listeners read the current value.
 */
#include "session/player_info_notifier.h"

void PlayerInfoNotifier::setValue(std::optional<PlayerinfoModel> value) {
    if (!value && !m_value) {
        return;
    }
    m_value = std::move(value);
    Q_EMIT changed();
}
