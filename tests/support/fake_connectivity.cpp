/*
 * Stores the new state before signalling it, and signals only real changes.
 */
#include "support/fake_connectivity.h"

void FakeConnectivity::setState(State state) {
    if (state == m_state) {
        return;
    }
    m_state = state;
    Q_EMIT stateChanged(state);
}
