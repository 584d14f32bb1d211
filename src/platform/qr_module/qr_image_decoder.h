#pragma once

#include <QStringList>

class QImage;

// The texts of the QR codes zxing finds in `image`, in the order found; empty texts included. Safe on any
// thread; throws what zxing throws.
QStringList decodeQrImage(const QImage& image);
