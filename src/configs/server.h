#pragma once

#include "utils/async/completer.h"
#include "utils/failure_error.h"

#include <QCoro/QCoroTask>
#include <QHash>
#include <QList>
#include <QString>
#include <QStringList>

#include <functional>
#include <optional>
#include <stdexcept>

// Why no API origin could be selected: "No hosts configured", "No reachable host available" or
// "Host detection timed out".
class HostSelectionException : public FailureError {
public:
    // No origin answers: to the caller, no network.
    explicit HostSelectionException(const QString& message)
        : FailureError(FailureKind::network, message.toStdString())
        , m_message(message) {}

    const QString& message() const { return m_message; }

private:
    QString m_message;
};

// Picks the API origin that answers first and hands out the REST base address built from it. The choice
// holds until resetBaseUrl(); the next caller then selects again.
class Server {
public:
    // Name resolution: the addresses of a name as text ("10.0.0.1", "::1"), in the resolver's order; fails
    // when the name cannot be resolved.
    using Resolver = std::function<QCoro::Task<QStringList>(const QString& name)>;
    // One TCP connection attempt: completes when it opened (and is closed again), fails with the error text.
    using Connector = std::function<QCoro::Task<>(const QString& address, quint16 port)>;

    Server() = delete;

    // The selected origin followed by "/chatapi"; selects one first when none is selected.
    // Throws HostSelectionException.
    static QCoro::Task<QString> getBaseUrl();
    static void resetBaseUrl();

    // Tests replace the network facilities; an empty function restores the system one.
    static void setResolver(Resolver resolver);
    static void setConnector(Connector connector);

private:
    static QString normalizeHost(const QString& host);
    static QCoro::Task<QString> findFastestHost(const QStringList& hosts);
    static QCoro::Task<QString> doFindFastestHost(QStringList hosts);
    // true: reachable, false: unreachable; throws std::runtime_error "host=<entry>, error=<why>".
    static QCoro::Task<bool> testHostSpeed(QString host);

    static std::optional<QString> m_selectedHost;
    // Keyed by the configured list joined with ","; an entry lives only while its selection runs.
    static QHash<QString, Completer<QString>> m_inFlightTasks;
    static Resolver m_resolver;
    static Connector m_connector;
};
