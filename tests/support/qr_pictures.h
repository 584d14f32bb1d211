#pragma once

#include <QImage>

struct QrMatrix;

// `matrix` drawn black on white as a scanner sees it: `pixelsPerModule` square pixels a module, inside a
// white quiet zone of `quietModules` modules on every side.
QImage qrPicture(const QrMatrix& matrix, int pixelsPerModule, int quietModules = 4);
