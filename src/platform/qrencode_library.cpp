#include "platform/qrencode_library.h"

#include "utils/lazy_library.h"

// The soname of the library the build found (src/CMakeLists.txt).
LazyLibrary& qrencodeLibrary() {
    static LazyLibrary& library =
        LazyLibrary::make({QStringLiteral(PELORA_QRENCODE_SONAME)}, QStringLiteral("QR encoding"));
    return library;
}
