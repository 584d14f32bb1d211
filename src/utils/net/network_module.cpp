/*
 * Gives access to the process's network backend, from the override if one is set and otherwise
 * from the module's entry function. backend() reports failure as null plus a reason, and require()
 * turns that into an exception.
 */
#include "utils/net/network_module.h"

#include "utils/net/network_backend.h"
#include "utils/own_module.h"

#include <stdexcept>

namespace {

OwnModule& networkModule() {
    // Built on the first call, so backend() and setPath() share one instance.
    static OwnModule m(QStringLiteral("PELORA_NET_MODULE"), QStringLiteral("libpelora_net.so"), "Networking",
                       QStringLiteral("[Network]"));
    return m;
}

NetworkBackend* g_override = nullptr;

} // namespace

NetworkBackend* NetworkModule::backend(QString* error) {
    // Checked first, so with an override in place the module is not loaded.
    if (g_override) {
        return g_override;
    }
    const auto entry = networkModule().tryResolve<PeloraNetworkBackendFn>("pelora_network_backend");
    if (!entry) {
        if (error) {
            *error = networkModule().failure();
        }
        return nullptr;
    }
    return entry();
}

NetworkBackend& NetworkModule::require() {
    QString failure;
    NetworkBackend* found = backend(&failure);
    if (!found) {
        throw std::runtime_error(failure.toStdString());
    }
    return *found;
}

void NetworkModule::setBackend(NetworkBackend* backend) {
    g_override = backend;
}

void NetworkModule::setPath(const QString& path) {
    networkModule().setPath(path);
}
