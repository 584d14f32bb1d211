/*
 * Holds one lazily made handle for each of the two cmark-gfm libraries, the same object on every
 * call, and loads both on request.
 */
#include "widgets/message_bubble/markdown/cmark_library.h"

#include "utils/lazy_library.h"

// The sonames of the libraries the build found (src/CMakeLists.txt).
LazyLibrary& cmarkLibrary() {
    static LazyLibrary& library =
        LazyLibrary::make({QStringLiteral(PELORA_CMARK_SONAME)}, QStringLiteral("Markdown parsing"));
    return library;
}

LazyLibrary& cmarkExtensionsLibrary() {
    static LazyLibrary& library = LazyLibrary::make({QStringLiteral(PELORA_CMARK_EXTENSIONS_SONAME)},
                                                    QStringLiteral("Markdown parsing"));
    return library;
}

bool ensureCmarkLoaded(QString* error) {
    // A failed core load ends the expression, so `error` keeps that reason.
    return cmarkLibrary().ensureLoaded(error) && cmarkExtensionsLibrary().ensureLoaded(error);
}
