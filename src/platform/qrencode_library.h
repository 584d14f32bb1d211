#pragma once

class LazyLibrary;

// libqrencode, loaded the first time a QR code is drawn; qrencode_stubs.cpp forwards the program's calls to
// it. Its errors read "QR encoding is not available: <reason>".
LazyLibrary& qrencodeLibrary();
