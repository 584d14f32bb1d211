#pragma once

#include <QString>

class NetworkBackend;

// Our network module (libpelora_net.so), loaded the first time something goes over the network or to the
// keyring.
namespace NetworkModule {

// The backend, loading the module when needed; null when the module cannot be loaded, with the reason
// ("Networking is not available: ...") in `error`. Safe on any thread; what it makes belongs to the
// thread that made it.
NetworkBackend* backend(QString* error = nullptr);

// The backend; throws std::runtime_error with the reason when the module cannot be loaded.
NetworkBackend& require();

// Tests hand in a backend of their own; null gives the module's back.
void setBackend(NetworkBackend* backend);

// Where the module is looked for: PELORA_NET_MODULE, else beside the executable.
void setPath(const QString& path);

} // namespace NetworkModule
