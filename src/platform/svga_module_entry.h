#pragma once

// The SVGA module's C entry point, shared by the loader (platform/svga_decoder.cpp) and the module, so both
// agree on its type.

#include <QtGlobal>

class QString;
struct SvgaMovie;

extern "C" {
// Decodes `size` bytes of a movie file into `movie`; 0 on success, else the reason in `error`.
using PeloraSvgaDecodeFn = int (*)(const char* data, qint64 size, SvgaMovie* movie, QString* error);
}
