#pragma once

class LazyLibrary;

// gumbo, loaded the first time outside HTML is parsed; gumbo_stubs.cpp forwards the program's calls to it.
// Its errors read "HTML parsing is not available: <reason>".
LazyLibrary& gumboLibrary();
