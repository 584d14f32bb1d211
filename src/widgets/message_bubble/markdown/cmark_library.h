#pragma once

class LazyLibrary;
class QString;

// cmark-gfm and its extensions library, loaded the first time a message text is parsed; cmark_stubs.cpp
// forwards the program's calls to them.
LazyLibrary& cmarkLibrary();
LazyLibrary& cmarkExtensionsLibrary();

// Loads both, the core one first since the extensions library needs it. On failure `error` is
// "Markdown parsing is not available: <reason>".
bool ensureCmarkLoaded(QString* error);
