#include "utils/openssl_library.h"

#include "utils/lazy_library.h"

// The soname of the library the build found (src/CMakeLists.txt).
LazyLibrary& OpenSslLibrary::library() {
    static LazyLibrary& crypto =
        LazyLibrary::make({QStringLiteral(PELORA_CRYPTO_SONAME)}, QStringLiteral("OpenSSL"));
    return crypto;
}
