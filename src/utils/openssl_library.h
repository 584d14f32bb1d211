#pragma once

class LazyLibrary;

// OpenSSL's libcrypto, which seals and opens every envelope, wraps the session keys and draws random bytes.
// The client does not link it: it loads the first time one of those runs (utils/openssl_stubs.cpp).
namespace OpenSslLibrary {

LazyLibrary& library();

// Every entry that calls OpenSSL asks library().require() first, so a missing library fails that call with
// "OpenSSL is not available: <reason>", never the process.

} // namespace OpenSslLibrary
