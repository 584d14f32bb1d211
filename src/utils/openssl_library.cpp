#include "utils/openssl_library.h"

#include "utils/lazy_library.h"

#include <stdexcept>

#ifndef PELORA_CRYPTO_SONAME
#define PELORA_CRYPTO_SONAME "libcrypto.so"
#endif

LazyLibrary& OpenSslLibrary::library() {
    static LazyLibrary& crypto =
        LazyLibrary::make({QStringLiteral(PELORA_CRYPTO_SONAME)}, QStringLiteral("OpenSSL"));
    return crypto;
}

void OpenSslLibrary::require() {
    QString error;
    if (!library().ensureLoaded(&error)) {
        throw std::runtime_error(error.toStdString());
    }
}
