/*
 * Marks the value disposed once, then cuts every connection to its `changed` signal.
 */
#include "utils/observable_value.h"

void ObservableValueBase::dispose() {
    if (m_disposed)
        return;
    m_disposed = true;
    disconnect(this, &ObservableValueBase::changed, nullptr, nullptr);
}
