// Fuzz target: a formula source from another user, typeset in both styles, measured and painted.

#include "fuzz_app.h"
#include "utils/tex/tex_formula.h"

#include <QGuiApplication>
#include <QImage>
#include <QPainter>

#include <cstdint>

extern "C" int LLVMFuzzerInitialize(int*, char***) {
    ensureFuzzApplication<QGuiApplication>();
    return 0;
}

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
    const QString source = QString::fromUtf8(reinterpret_cast<const char*>(data), qsizetype(size));
    for (const bool display : {false, true}) {
        const auto formula = TexFormula::typeset(source, 16, display);
        // A source refused in one style is still tried in the other, hence continue and not
        // return.
        if (formula->status() != TexFormula::Status::ok) {
            continue;
        }
        QImage image(256, 128, QImage::Format_ARGB32_Premultiplied);
        image.fill(Qt::transparent);
        QPainter painter(&image);
        // Centres the formula on row 64, the middle of the image. With ascent 20 and descent 8 the
        // baseline is at 70, so the box runs from 50 to 78.
        formula->paint(painter, QPointF(2, 64 + (formula->ascent() - formula->descent()) / 2), Qt::black);
    }
    return 0;
}
