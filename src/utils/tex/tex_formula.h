#pragma once

#include <QColor>
#include <QList>
#include <QString>

#include <memory>

class QPainter;
class QPointF;

// A TeX formula of the common subset typeset with the KaTeX fonts: groups, scripts, fractions, roots,
// Greek, big operators with limits, \left/\right, operators, relations, arrows, accents, font commands,
// named functions, spacing and the matrix environments. Made once, painted many times.
class TexFormula {
public:
    enum class Status {
        ok,
        parseError, // the formula does not parse: `error()` is the typesetter's text
        failed,     // too long or too deep to typeset: show the source instead
    };

    // Guards against stalls: longer or deeper formulas are not typeset. Parsing and layout are linear in the
    // length times the depth (each level copies what it holds once), so 2,000 characters make at most a few
    // thousand painted pieces; a formula of more than maxPaintOps is not typeset either.
    static constexpr int maxLength = 2000;
    static constexpr int maxDepth = 32;
    static constexpr int maxPaintOps = 4000;
    // Typeset formulas are kept for reuse: at most this many, holding about this many bytes of sources and
    // painted pieces; past either the cache starts over.
    static constexpr int maxCachedFormulas = 2000;
    static constexpr qsizetype maxCacheBytes = 16 * 1024 * 1024;

    // `pixelSize` is the size of the surrounding text; `display` typesets in display style.
    static std::shared_ptr<const TexFormula> typeset(const QString& source, qreal pixelSize, bool display);
    // The height of the formula fonts' lower-case letters per pixel of size: a size that makes a formula's
    // letters as tall as the surrounding text's is that text's x-height divided by this.
    static qreal xHeightPerPixel();

    Status status() const { return m_status; }
    QString error() const { return m_error; }
    qreal width() const { return m_width; }
    qreal ascent() const { return m_ascent; }
    qreal descent() const { return m_descent; }

    // Paints with the baseline's left end at `baseline`.
    void paint(QPainter& painter, const QPointF& baseline, const QColor& color) const;

    struct Op;
    ~TexFormula();
    TexFormula();

private:
    Status m_status = Status::ok;
    QString m_error;
    qreal m_width = 0;
    qreal m_ascent = 0;
    qreal m_descent = 0;
    QList<Op>* m_ops = nullptr;
};
