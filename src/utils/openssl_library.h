#pragma once

class LazyLibrary;

// OpenSSL's libcrypto, which seals and opens every envelope, wraps the session keys and draws random bytes.
// The client does not link it: it loads the first time one of those runs (utils/openssl_stubs.cpp).
namespace OpenSslLibrary {

LazyLibrary& library();

// Loads libcrypto when needed; throws std::runtime_error("OpenSSL is not available: <reason>") when it
// cannot. Every entry that calls OpenSSL asks this first, so a missing library fails that call, never the
// process.
void require();

} // namespace OpenSslLibrary
