#pragma once

#include <QCoro/QCoroTask>
#include <QObject>
#include <QtGlobal>

#include <memory>

class ReachabilityWatch;

// Whether the machine has a network connection. An unknown state counts as connected: a machine whose
// network cannot be observed must not be treated as offline.
class Connectivity : public QObject {
    Q_OBJECT

public:
    enum class State { unknown, disconnected, connected };
    Q_ENUM(State)

    virtual State state() const = 0;
    bool isConnected() const { return state() != State::disconnected; }

    // True as soon as the state counts as connected (at once when it already does); false when
    // `timeoutMs` of Clock time pass first.
    QCoro::Task<bool> waitForConnected(qint64 timeoutMs);

    // The process-wide source: the system's network information, created on first use.
    static Connectivity& instance();
    // Tests only: installs `connectivity` (not owned); nullptr goes back to the system source.
    static void setInstance(Connectivity* connectivity);

Q_SIGNALS:
    void stateChanged(Connectivity::State state);

protected:
    explicit Connectivity(QObject* parent = nullptr)
        : QObject(parent) {}
};

// The system's network information, through the network module. Without a usable backend the state stays
// unknown.
class SystemConnectivity final : public Connectivity {
    Q_OBJECT

public:
    explicit SystemConnectivity(QObject* parent = nullptr);
    ~SystemConnectivity() override;
    State state() const override { return m_state; }

private:
    void setState(State state);

    State m_state = State::unknown;
    std::unique_ptr<ReachabilityWatch> m_watch;
};
