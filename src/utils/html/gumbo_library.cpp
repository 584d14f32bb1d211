#include "utils/html/gumbo_library.h"

#include "utils/lazy_library.h"

// The soname of the library the build found (src/CMakeLists.txt).
LazyLibrary& gumboLibrary() {
    static LazyLibrary& library =
        LazyLibrary::make({QStringLiteral(PELORA_GUMBO_SONAME)}, QStringLiteral("HTML parsing"));
    return library;
}
