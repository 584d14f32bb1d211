/*
 * Reports a connectivity state held in memory, connected unless the constructor is told otherwise,
 * and signals listeners when setState() changes it.
 */
#pragma once

#include "platform/connectivity.h"

// A state set by the test.
class FakeConnectivity final : public Connectivity {
    Q_OBJECT

public:
    explicit FakeConnectivity(State state = State::connected, QObject* parent = nullptr)
        : Connectivity(parent)
        , m_state(state) {}

    State state() const override { return m_state; }
    void setState(State state);

private:
    State m_state;
};
