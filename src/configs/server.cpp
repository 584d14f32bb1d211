/*
 * Chooses one API origin by racing TCP connections to the configured hosts and caches the winner
 * for building the base URL. getBaseUrl() asks findFastestHost(), which lets callers with the same
 * host list share one run. doFindFastestHost() starts a testHostSpeed() probe per candidate, and
 * reportProbe() feeds the outcomes into a shared Selection. The first reachable host, the last
 * failure or the time limit decides it, and driveSelection() passes the result to the waiters. The
 * static members are unlocked, so the callers must stay on one thread.
 */
#include "configs/server.h"

#include "configs/app_config.h"
#include "utils/async/clock.h"
#include "utils/async/with_timeout.h"
#include "utils/log.h"
#include "utils/net/network_backend.h"
#include "utils/net/network_module.h"

#include <QCoreApplication>
#include <QPointer>
#include <QUrl>

#include <algorithm>
#include <memory>

// Holds the winning entry trimmed but otherwise as configured; getBaseUrl() normalizes it at each
// use.
std::optional<QString> Server::m_selectedHost;
QHash<QString, Completer<QString>> Server::m_inFlightTasks;
Server::Resolver Server::m_resolver;
Server::Connector Server::m_connector;

namespace {

const QString kServerTag = QStringLiteral("[Server]");
// The lookup limit lies below the selection limit, so a lookup that takes its full 3000 ms still
// leaves 2000 ms to connect. The timeout message in testHostSpeed() spells out 3000 and has to
// change with the constant.
constexpr qint64 kSelectionLimitMs = 5000;
constexpr qint64 kLookupLimitMs = 3000;

QString withScheme(const QString& trimmed) {
    if (trimmed.startsWith(QStringLiteral("http://")) || trimmed.startsWith(QStringLiteral("https://"))) {
        return trimmed;
    }
    return QStringLiteral("https://") + trimmed;
}

QString errorText(const std::exception& e) {
    return QString::fromUtf8(e.what());
}

QCoro::Task<QStringList> systemResolve(QString name) {
    // The callback gets its own copy of the completer, and the code relies on both copies sharing
    // one result: the callback settles it, this coroutine awaits it.
    Completer<QStringList> done;
    NetworkModule::require().lookupHost(
        name, [done](const QStringList& addresses, const QString& error) mutable {
            if (!error.isEmpty()) {
                done.fail(std::make_exception_ptr(std::runtime_error(error.toStdString())));
                return;
            }
            done.complete(addresses);
        });
    QCoro::Task<QStringList> resolving = done.future();
    co_return co_await std::move(resolving);
}

QCoro::Task<> systemConnect(QString address, quint16 port) {
    Completer<void> opened;
    // Dropped when this coroutine ends, opened or not.
    const std::unique_ptr<TcpAttempt> attempt =
        NetworkModule::require().connectTcp(address, port, [opened](const QString& error) mutable {
            if (error.isEmpty()) {
                opened.complete();
            } else {
                opened.fail(std::make_exception_ptr(std::runtime_error(error.toStdString())));
            }
        });
    QCoro::Task<> opening = opened.future();
    co_await std::move(opening);
}

// One running selection, shared by the probes that report into it.
struct Selection {
    Completer<QString> result;
    qsizetype candidates = 0;
    qsizetype failures = 0;
    QStringList failureLines;
    QPointer<ClockTimer> limit;

    // Has to run before the result is settled, so that the limit cannot fire for a decided
    // selection. The timeout handler calls it from inside the timer's own signal, hence
    // deleteLater() instead of delete. Deleting the timer also releases the Selection that its
    // handler holds.
    void settle() {
        if (limit) {
            limit->stop();
            limit->deleteLater();
        }
    }
};

QCoro::Task<> reportProbe(std::shared_ptr<Selection> selection, QString host, QCoro::Task<bool> probe) {
    bool reachable = false;
    std::optional<QString> error;
    // doFindFastestHost() discards this coroutine's task, so an exception leaving it would reach
    // nobody; a failure is turned into text and counted instead.
    try {
        reachable = co_await std::move(probe);
    } catch (const std::exception& e) {
        error = errorText(e);
    } catch (...) {
        // Reported with the probe's result below.
        error = QStringLiteral("unknown error");
    }
    // Decided already (another host won, all failed or the limit passed): the probe only ran on.
    if (selection->result.isCompleted()) {
        co_return;
    }
    if (reachable) {
        logDebug(kServerTag, QStringLiteral("host probe success: host=") + host);
        selection->settle();
        selection->result.complete(host);
        co_return;
    }
    if (error) {
        const QString line =
            QStringLiteral("[Server] host probe failed: host=%1, error=%2").arg(host, *error);
        logLine(line);
        selection->failureLines << line;
    } else {
        selection->failureLines << QStringLiteral("[Server] host probe unreachable: host=") + host;
    }
    // With three candidates the first two failures just add lines; the third makes 3 >= 3 and ends
    // the selection without waiting for the limit.
    if (++selection->failures >= selection->candidates) {
        logLine(QStringLiteral("[Server] host detection failed for all candidates:\n") +
                selection->failureLines.join(u'\n'));
        selection->settle();
        selection->result.fail(
            std::make_exception_ptr(HostSelectionException(QStringLiteral("No reachable host available"))));
    }
}

// Settles the shared waiters of one selection and drops its map entry first, so a waiter that asks again
// starts a fresh selection.
QCoro::Task<> driveSelection(QHash<QString, Completer<QString>>* inFlight, QString key,
                             Completer<QString> completer, QCoro::Task<QString> selection) {
    std::optional<QString> winner;
    std::exception_ptr error;
    // The outcome is stored first, so the map entry goes away on failure as well as on success.
    // inFlight points to a static member, which outlives this coroutine's waits.
    try {
        winner = co_await std::move(selection);
    } catch (...) {
        error = std::current_exception();
    }
    inFlight->remove(key);
    if (error) {
        completer.fail(error);
    } else {
        completer.complete(*winner);
    }
}

} // namespace

QCoro::Task<QString> Server::getBaseUrl() {
    if (m_selectedHost) {
        co_return normalizeHost(*m_selectedHost) + QStringLiteral("/chatapi");
    }
    QCoro::Task<QString> finding = findFastestHost(AppConfig::instance().apiHosts());
    const QString winner = co_await std::move(finding);
    const QString base = normalizeHost(winner) + QStringLiteral("/chatapi");
    // Callers that shared one selection store the same winner; say so once.
    if (m_selectedHost != winner) {
        m_selectedHost = winner;
        logLine(QStringLiteral("🚩base url: ") + base);
    }
    co_return base;
}

void Server::resetBaseUrl() {
    // A selection still running is not cancelled: callers that wait for it store its winner when
    // it ends.
    m_selectedHost.reset();
}

void Server::setResolver(Resolver resolver) {
    m_resolver = std::move(resolver);
}

void Server::setConnector(Connector connector) {
    m_connector = std::move(connector);
}

QString Server::normalizeHost(const QString& host) {
    QString normalized = withScheme(host.trimmed());
    if (normalized.endsWith(u'/')) {
        normalized.chop(1);
    }
    return normalized;
}

// This is a plain function, not a coroutine, so the reference to hosts is read before it returns;
// doFindFastestHost() suspends and therefore needs its list by value. The key depends on order:
// the same hosts in another order start a separate run.
QCoro::Task<QString> Server::findFastestHost(const QStringList& hosts) {
    const QString key = hosts.join(u',');
    if (auto it = m_inFlightTasks.constFind(key); it != m_inFlightTasks.constEnd()) {
        return it->future();
    }
    Completer<QString> completer;
    // The entry has to be in the map before driveSelection() starts. QCoro tasks run at once up to
    // their first suspension, and an empty host list fails without suspending; inserting
    // afterwards would leave a finished entry behind.
    m_inFlightTasks.insert(key, completer);
    driveSelection(&m_inFlightTasks, key, completer, doFindFastestHost(hosts));
    return completer.future();
}

QCoro::Task<QString> Server::doFindFastestHost(QStringList hosts) {
    QStringList candidates;
    for (const QString& entry : hosts) {
        const QString trimmed = entry.trimmed();
        if (!trimmed.isEmpty() && !candidates.contains(trimmed)) {
            candidates << trimmed;
        }
    }
    if (candidates.isEmpty()) {
        throw HostSelectionException(QStringLiteral("No hosts configured"));
    }

    auto selection = std::make_shared<Selection>();
    // The count and the timer must be in place before the first probe starts, because a probe can
    // finish without suspending: with the count still 0, one failure would end the whole
    // selection.
    selection->candidates = candidates.size();
    // Probes still running at the limit go on; their results find the selection decided and are dropped.
    selection->limit = Clock::instance().createTimer();
    selection->limit->setSingleShot(true);
    QObject::connect(selection->limit, &ClockTimer::timeout, selection->limit, [selection]() {
        selection->settle();
        selection->result.fail(
            std::make_exception_ptr(HostSelectionException(QStringLiteral("Host detection timed out"))));
    });
    selection->limit->start(kSelectionLimitMs);

    // All at once: the first host that answers wins, however slow the others are.
    for (const QString& candidate : candidates) {
        reportProbe(selection, candidate, testHostSpeed(candidate));
    }
    QCoro::Task<QString> deciding = selection->result.future();
    co_return co_await std::move(deciding);
}

QCoro::Task<bool> Server::testHostSpeed(QString host) {
    try {
        const QUrl url(withScheme(host.trimmed()));
        if (!url.isValid()) {
            throw std::runtime_error(url.errorString().toStdString());
        }
        const QString name = url.host().isEmpty() ? url.path() : url.host();
        if (name.isEmpty()) {
            throw std::runtime_error("no host name");
        }
        const int explicitPort = url.port();
        const quint16 port =
            explicitPort >= 0 ? quint16(explicitPort) : (url.scheme() == QLatin1String("https") ? 443 : 80);

        // The local copy keeps the function object, and the captures a coroutine lambda reads from
        // it, alive across the await even if setResolver() replaces the member meanwhile. The same
        // holds for the connector below.
        const Resolver resolve = m_resolver ? m_resolver : Resolver(&systemResolve);
        QCoro::Task<QStringList> resolving =
            withTimeout(resolve(name), kLookupLimitMs, "host lookup timed out after 3000 ms");
        QStringList addresses = co_await std::move(resolving);
        // An empty answer gives false, which reportProbe() counts as a failure without an error
        // text.
        if (addresses.isEmpty()) {
            co_return false;
        }
        // IPv4 first; only IPv6 addresses hold a colon.
        std::stable_partition(addresses.begin(), addresses.end(),
                              [](const QString& a) { return !a.contains(QLatin1Char(':')); });

        const Connector connect = m_connector ? m_connector : Connector(&systemConnect);
        QString lastError;
        for (const QString& address : addresses) {
            try {
                QCoro::Task<> connecting = connect(address, port);
                co_await std::move(connecting);
                co_return true;
            } catch (const std::exception& e) {
                lastError = errorText(e);
            }
        }
        throw std::runtime_error(lastError.toStdString());
    } catch (const std::exception& e) {
        // Errors thrown inside the try block, the last connection error included, get the host put
        // in front here. One arg() call fills both markers at once, so a "%2" inside the host text
        // stays as it is.
        throw std::runtime_error(QStringLiteral("host=%1, error=%2").arg(host, errorText(e)).toStdString());
    }
}
