// Formulas from other people: whatever the source, typesetting and painting take bounded stack, time and
// memory. Too long or too deep fails (the caller shows the source); what fits typesets to a finite box.

#include "main/test_registry.h"
#include "utils/tex/tex_formula.h"

#include <QImage>
#include <QPainter>
#include <QTest>

#include <cmath>

namespace {

// The length is times x (open + close) + middle: 100,000 levels of "\frac{" and "}{2}" around "1"
// make 1,000,001 characters.
QString nested(const QString& open, const QString& middle, const QString& close, int times) {
    return open.repeated(times) + middle + close.repeated(times);
}

// The deepest nesting of a shape that still fits the length limit.
QString deepest(const QString& open, const QString& middle, const QString& close) {
    // Integer division rounds down, so the result stays within the limit. With a limit of 2,000,
    // "\frac{" (6) and "}{2}" (4) around "1" give 1999 / 10 = 199 levels and 1,991 characters.
    const int times = int((TexFormula::maxLength - middle.size()) / (open.size() + close.size()));
    return nested(open, middle, close, times);
}

// Draws on a clear 400 by 200 picture and looks for one pixel with any alpha. A formula larger
// than the picture is clipped, which does no harm here, as a single painted pixel inside it
// answers the question.
bool paintsSomething(const TexFormula& formula) {
    QImage image(400, 200, QImage::Format_ARGB32_Premultiplied);
    image.fill(Qt::transparent);
    QPainter painter(&image);
    formula.paint(painter, QPointF(4, 100), Qt::black);
    // The painter is ended before the pixels are read, so all its drawing has reached the image.
    painter.end();
    for (int y = 0; y < image.height(); ++y) {
        // The scan lines hold premultiplied QRgb values; premultiplying changes the colour
        // channels but not alpha, so qAlpha reads it directly.
        const auto* line = reinterpret_cast<const QRgb*>(image.constScanLine(y));
        for (int x = 0; x < image.width(); ++x) {
            if (qAlpha(line[x]) != 0) {
                return true;
            }
        }
    }
    return false;
}

} // namespace

class TexFormulaLimitsTest : public QObject {
    Q_OBJECT
private Q_SLOTS:
    void tooLongOrDeepFails_data();
    void tooLongOrDeepFails();
    void largeButShallowTypesets_data();
    void largeButShallowTypesets();
};

// The first three rows are far over the length limit. The others go through deepest(), so they fit
// it and their length cannot be what fails them.
void TexFormulaLimitsTest::tooLongOrDeepFails_data() {
    QTest::addColumn<QString>("source");
    QTest::addColumn<bool>("display");
    QTest::newRow("frac nested 100,000 deep")
        << nested(QStringLiteral("\\frac{"), QStringLiteral("1"), QStringLiteral("}{2}"), 100000) << true;
    QTest::newRow("braces nested 100,000 deep")
        << nested(QStringLiteral("{"), QStringLiteral("x"), QStringLiteral("}"), 100000) << false;
    QTest::newRow("ten million characters") << QString(10000000, QLatin1Char('x')) << false;
    QTest::newRow("frac as deep as fits")
        << deepest(QStringLiteral("\\frac{"), QStringLiteral("1"), QStringLiteral("}{2}")) << true;
    QTest::newRow("braces as deep as fit")
        << deepest(QStringLiteral("{"), QStringLiteral("x"), QStringLiteral("}")) << false;
    // Three characters open a level and one closes it: a limit of 2,000 gives 1999 / 4 = 499
    // levels of superscript.
    QTest::newRow("superscript tower")
        << deepest(QStringLiteral("x^{"), QStringLiteral("x"), QStringLiteral("}")) << false;
    QTest::newRow("subscripts of subscripts")
        << deepest(QStringLiteral("a_{b"), QStringLiteral("c"), QStringLiteral("}")) << true;
    QTest::newRow("root in root") << deepest(QStringLiteral("\\sqrt{"), QStringLiteral("x"),
                                             QStringLiteral("}"))
                                  << true;
    QTest::newRow("left right") << deepest(QStringLiteral("\\left("), QStringLiteral("x"),
                                           QStringLiteral("\\right)"))
                                << true;
    QTest::newRow("matrix in matrix")
        << deepest(QStringLiteral("\\begin{pmatrix}"), QStringLiteral("x"), QStringLiteral("\\end{pmatrix}"))
        << true;
    QTest::newRow("accents") << deepest(QStringLiteral("\\hat{"), QStringLiteral("x"), QStringLiteral("}"))
                             << false;
    QTest::newRow("binomials") << deepest(QStringLiteral("\\binom{"), QStringLiteral("n"),
                                          QStringLiteral("}{k}"))
                               << true;
}

void TexFormulaLimitsTest::tooLongOrDeepFails() {
    QFETCH(QString, source);
    QFETCH(bool, display);
    const auto formula = TexFormula::typeset(source, 16, display);
    QCOMPARE(formula->status(), TexFormula::Status::failed);
    QCOMPARE(formula->width(), 0.0);
    // The first formula is still held while the second is asked for, so equal addresses mean one
    // shared object, not a new one in a reused place.
    QCOMPARE(TexFormula::typeset(source, 16, display).get(),
             formula.get()); // the same answer, not typeset again
    // A failed formula can still be painted, and must leave the picture empty.
    QVERIFY(!paintsSomething(*formula));
}

// Wide, tall or many-pieced within the limits: typeset to a finite box and painted.
void TexFormulaLimitsTest::largeButShallowTypesets_data() {
    // The rows run near the limit in length, apart from the nested fractions, whose 81 characters
    // test depth instead. The fraction chain is 11 x 180 = 1,980 characters, the spaces 8 x 250 =
    // 2,000.
    QTest::addColumn<QString>("source");
    QTest::addColumn<bool>("display");
    QTest::newRow("fraction chain") << QStringLiteral("\\frac{1}{2}").repeated(180) << true;
    QTest::newRow("scripts in a row") << QStringLiteral("x^{2}_{i}").repeated(220) << false;
    QTest::newRow("nested fractions within the depth")
        << nested(QStringLiteral("\\frac{"), QStringLiteral("1"), QStringLiteral("}{2}"), 8) << true;
    QTest::newRow("matrix rows") << QStringLiteral("\\begin{pmatrix}") +
                                        QStringLiteral("a\\\\").repeated(650) +
                                        QStringLiteral("\\end{pmatrix}")
                                 << true;
    // 980 cells ended by "&" and one last "b" make a single row of 981 columns, in 15 + 1,960 + 14
    // = 1,989 characters.
    QTest::newRow("matrix columns") << QStringLiteral("\\begin{bmatrix}") +
                                           QStringLiteral("a&").repeated(980) +
                                           QStringLiteral("b\\end{bmatrix}")
                                    << true;
    QTest::newRow("primes") << QStringLiteral("x") + QString(1999, QLatin1Char('\'')) << false;
    QTest::newRow("spaces") << QStringLiteral("x\\qquad ").repeated(250) << false;
    QTest::newRow("roots with indices") << QStringLiteral("\\sqrt[3]{x^2}").repeated(150) << true;
    QTest::newRow("long text") << QStringLiteral("\\text{") + QString(1990, QLatin1Char('w')) +
                                      QStringLiteral("}")
                               << false;
    QTest::newRow("big operators") << QStringLiteral("\\sum_{i}^{n}").repeated(160) << true;
    QTest::newRow("tall delimiters") << QStringLiteral("\\left(\\begin{matrix}") +
                                            QStringLiteral("a\\\\").repeated(600) +
                                            QStringLiteral("\\end{matrix}\\right)")
                                     << true;
}

void TexFormulaLimitsTest::largeButShallowTypesets() {
    QFETCH(QString, source);
    QFETCH(bool, display);
    // Guards the table itself: a row over the length limit would be refused for its size and say
    // nothing about its shape.
    QVERIFY(source.size() <= TexFormula::maxLength);
    const auto formula = TexFormula::typeset(source, 16, display);
    QCOMPARE(formula->status(), TexFormula::Status::ok);
    // A zero width is what a failed formula reports, so a typeset one must be wider.
    QVERIFY(std::isfinite(formula->width()) && formula->width() > 0);
    QVERIFY(std::isfinite(formula->ascent()) && std::isfinite(formula->descent()));
    // 2,000 characters stay within a few screens' worth of formula at 16 pixels.
    QVERIFY2(
        formula->width() < 100000 && formula->ascent() + formula->descent() < 100000,
        qPrintable(
            QStringLiteral("%1 x %2").arg(formula->width()).arg(formula->ascent() + formula->descent())));
    QVERIFY(paintsSomething(*formula));
}

// The moc output is included at the end because the Q_OBJECT class is declared in this source file
// and not in a header.
PELORA_TEST_MAIN(TexFormulaLimitsTest)
#include "tex_formula_limits_test.moc"
