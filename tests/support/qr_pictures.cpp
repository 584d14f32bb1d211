/*
 * Renders a QR matrix to an image, one filled square for each dark module on a white ground.
 */
#include "support/qr_pictures.h"

#include "platform/qr_codes.h"

#include <QPainter>

QImage qrPicture(const QrMatrix& matrix, int pixelsPerModule, int quietModules) {
    // The quiet zone counts twice, once per side: 21 modules with 4 quiet ones at 10 pixels give
    // (21 + 8) * 10 = 290.
    const int side = (matrix.size + 2 * quietModules) * pixelsPerModule;
    QImage picture(side, side, QImage::Format_RGB32);
    picture.fill(Qt::white);
    QPainter painter(&picture);
    for (int y = 0; y < matrix.size; ++y) {
        for (int x = 0; x < matrix.size; ++x) {
            if (matrix.dark(x, y)) {
                painter.fillRect((quietModules + x) * pixelsPerModule, (quietModules + y) * pixelsPerModule,
                                 pixelsPerModule, pixelsPerModule, Qt::black);
            }
        }
    }
    return picture;
}
