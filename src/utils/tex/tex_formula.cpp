/*
 * Typesets a TeX math source into a list of paint operations and draws them. typeset() looks in a
 * shared cache and otherwise runs Parser, whose recursive methods read the source from left to
 * right and return finished boxes, with no syntax tree in between. Boxes grow from the inside out:
 * glyphs are measured with the fonts, joined by hpack() or stacked, and their operations shifted
 * into the parent's coordinates. Parsing is abandoned by exception, which typeset() turns into a
 * status. The fonts must be loaded before anything is measured. paint() replays the stored
 * operations and parses nothing.
 */
#include "utils/tex/tex_formula.h"

#include <QDir>
#include <QFont>
#include <QFontDatabase>
#include <QFontMetricsF>
#include <QHash>
#include <QMutex>
#include <QPainter>
#include <QPainterPath>

#include <cmath>
#include <utility>
#include <vector>

// One drawing step, whose `type` decides which fields count: glyphs takes `font`, `text` and
// `pos`; rule takes `rect`; stretched takes `font`, `text` and `rect`; path takes `shape` and the
// line width `pen`. Box::add() shifts all three kinds of position without looking at the type,
// since the unused ones are not read.
struct TexFormula::Op {
    enum Type { glyphs, rule, stretched, path };
    Type type = glyphs;
    QFont font;
    QString text;
    QPointF pos; // glyphs: baseline start; y grows downwards, 0 is the formula's baseline
    QRectF rect; // rule and stretched glyph: the area covered
    QPainterPath shape;
    qreal pen = 0;
};

namespace {

using Op = TexFormula::Op;

// The KaTeX fonts are read from the installed files the first time a formula is typeset.
void loadFonts() {
    // A static local is initialised once even when several threads arrive together, so later calls
    // cost next to nothing and the fonts are not registered again.
    static const bool loaded = [] {
        const QString dir =
            qEnvironmentVariable("PELORA_KATEX_FONTS_DIR", QStringLiteral("/usr/share/fonts/truetype/katex"));
        for (const char* name : {"KaTeX_Main-Regular", "KaTeX_Main-Bold", "KaTeX_Main-Italic",
                                 "KaTeX_Math-Italic", "KaTeX_AMS-Regular", "KaTeX_Size1-Regular",
                                 "KaTeX_Size2-Regular", "KaTeX_Typewriter-Regular"}) {
            const QString file = QDir(dir).filePath(QString::fromLatin1(name) + QStringLiteral(".ttf"));
            // A missing file is passed over without an error. Qt then substitutes another family
            // when makeFont() asks for this one, and the formula is set with that font's metrics.
            if (QFile::exists(file)) {
                QFontDatabase::addApplicationFont(file);
            }
        }
        return true;
    }();
    Q_UNUSED(loaded);
}

enum class FontKind { main, math, bold, bb, size1, size2 };

QFont makeFont(FontKind kind, qreal px) {
    QFont font;
    switch (kind) {
    case FontKind::main:
        font = QFont(QStringLiteral("KaTeX_Main"));
        break;
    case FontKind::math:
        font = QFont(QStringLiteral("KaTeX_Math"));
        font.setItalic(true);
        break;
    case FontKind::bold:
        font = QFont(QStringLiteral("KaTeX_Main"));
        font.setBold(true);
        break;
    case FontKind::bb:
        font = QFont(QStringLiteral("KaTeX_AMS"));
        break;
    case FontKind::size1:
        font = QFont(QStringLiteral("KaTeX_Size1"));
        break;
    case FontKind::size2:
        font = QFont(QStringLiteral("KaTeX_Size2"));
        break;
    }
    // Font sizes are whole pixels of at least 1, while the layout keeps the fraction: a script in
    // a 16 px formula has 11.2, so its font is 11 px and its gaps are still worked out from 11.2.
    font.setPixelSize(qMax(1, qRound(px)));
    font.setKerning(false);
    return font;
}

// Coordinates inside boxes: x to the right, y downwards, the box's baseline at y = 0.
struct Box {
    qreal w = 0;
    qreal a = 0; // above the baseline
    qreal d = 0; // below the baseline
    QList<Op> ops;

    // Places `b` with its origin at (dx, dy) and grows this box to enclose it. A child reaching 5
    // above and 2 below, moved up by 10 (dy = -10), reaches 15 above, and its -8 below leaves `d`
    // alone. The width becomes the furthest right edge, not a sum, so callers that want padding or
    // a smaller width set `w` afterwards. `b` must not be this box, because its list is read while
    // this one grows.
    void add(const Box& b, qreal dx, qreal dy) {
        for (Op op : b.ops) {
            op.pos += QPointF(dx, dy);
            op.rect.translate(dx, dy);
            op.shape.translate(dx, dy);
            ops.append(op);
        }
        a = qMax(a, b.a - dy);
        d = qMax(d, b.d + dy);
        w = qMax(w, dx + b.w);
    }
};

// The width is the advance, which includes the font's own side spacing, but the height is that of
// the ink, so scripts and bars can sit close to low letters. Text without ink, such as a space, is
// given a height of 0.43 of `px`.
Box glyphBox(const QString& text, const QFont& font, qreal px) {
    Box box;
    const QFontMetricsF fm(font);
    box.w = fm.horizontalAdvance(text);
    const QRectF ink = fm.tightBoundingRect(text);
    box.a = ink.isEmpty() ? 0.43 * px : qMax(0.0, -ink.top());
    box.d = ink.isEmpty() ? 0 : qMax(0.0, ink.bottom());
    Op op;
    op.type = Op::glyphs;
    op.font = font;
    op.text = text;
    box.ops.append(op);
    return box;
}

// `top` is the height of the rule's upper edge above the baseline, negative for a rule below it. A
// top of -3 with thickness 0.4 covers 3 to 3.4 below the baseline and gives `a` 0 and `d` 3.4.
Box ruleBox(qreal w, qreal top, qreal thickness) {
    Box box;
    box.w = w;
    Op op;
    op.type = Op::rule;
    op.rect = QRectF(0, -top, w, thickness);
    box.ops.append(op);
    box.a = qMax(0.0, top);
    box.d = qMax(0.0, thickness - top);
    return box;
}

// A glyph stretched vertically to cover [-top, bottom].
Box stretchedBox(const QString& glyph, qreal px, qreal top, qreal bottom) {
    // The width stays that of the normal glyph. Nothing is scaled here: paint() fits the glyph's
    // ink to `rect` when it draws.
    const QFont font = makeFont(FontKind::main, px);
    const QFontMetricsF fm(font);
    Box box;
    box.w = fm.horizontalAdvance(glyph);
    Op op;
    op.type = Op::stretched;
    op.font = font;
    op.text = glyph;
    op.rect = QRectF(0, -top, box.w, top + bottom);
    box.ops.append(op);
    box.a = top;
    box.d = bottom;
    return box;
}

// The kind of an atom, much as in TeX. It settles the space around the atom in spaceBetween() and
// whether an operator remains binary in hpack(), and has no influence on how the atom itself is
// drawn.
enum class Cls { ord, op, bin, rel, open, close, punct };

struct Atom {
    Box box;
    Cls cls = Cls::ord;
};

// Font size, nesting level and letter style at one place in the formula. It is passed down as a
// const reference and changed on a copy, so nothing has to be put back when a group ends.
struct Style {
    qreal px = 16;
    int level = 1; // 0 display, 1 text, 2 script, 3 scriptscript
    enum class Font { math, rm, bf, bb, text } font = Font::math;

    Style script() const {
        Style s = *this;
        s.level = level <= 1 ? 2 : 3;
        // From 16 px the first script has 11.2 and a script of that 11.2 * 0.5 / 0.7 = 8, half the
        // original. Deeper scripts stay at 8, so they remain readable.
        s.px = px * (level <= 1 ? 0.7 : (level == 2 ? 0.5 / 0.7 : 1.0));
        return s;
    }
    // In a display formula the parts keep the full size and just drop to text level, so a fraction
    // inside them shrinks: at 16 px the outer numerator has 16 and the numerator of a fraction
    // within it 11.2.
    Style fractionPart() const {
        if (level == 0) {
            Style s = *this;
            s.level = 1;
            return s;
        }
        return script();
    }
    // TeX's math unit, an eighteenth of the font size. Spaces between atoms and the spacing
    // commands are counted in it.
    qreal mu() const { return px / 18.0; }
    // Height above the baseline of the line on which fraction bars, big operators, stretched
    // delimiters and matrices are centred.
    qreal axis() const { return 0.25 * px; }
};

// Thrown when the source breaks the grammar or uses an unknown command; typeset() hands `text` on
// as the formula's error.
struct ParseError {
    QString text;
};
// Thrown when a limit is exceeded or a size is not finite. It carries no text, because the trouble
// is not one mistake at one place in the source.
struct Failure {};

struct Symbol {
    const char16_t* glyph;
    Cls cls;
    bool italic; // letters of the math italic font (lower-case Greek)
};

// Keyed by the command name without its backslash, so "{" stands for \{ and "|" for \|. The glyph
// pointers refer to string literals and stay valid for the whole run. The table is built on the
// first call and just read afterwards.
const QHash<QString, Symbol>& symbols() {
    static const QHash<QString, Symbol> table = [] {
        QHash<QString, Symbol> t;
        auto add = [&t](const char* name, const char16_t* glyph, Cls cls, bool italic = false) {
            t.insert(QString::fromLatin1(name), Symbol{glyph, cls, italic});
        };
        // Greek
        const char* lower[] = {"alpha", "beta",  "gamma",   "delta", "epsilon", "zeta", "eta",  "theta",
                               "iota",  "kappa", "lambda",  "mu",    "nu",      "xi",   "pi",   "rho",
                               "sigma", "tau",   "upsilon", "phi",   "chi",     "psi",  "omega"};
        const char16_t* lowerGlyphs[] = {u"α", u"β", u"γ", u"δ", u"ϵ", u"ζ", u"η", u"θ",
                                         u"ι", u"κ", u"λ", u"μ", u"ν", u"ξ", u"π", u"ρ",
                                         u"σ", u"τ", u"υ", u"ϕ", u"χ", u"ψ", u"ω"};
        // Names and glyphs are matched by index: a name inserted in one array needs its glyph at
        // the same place in the other, and the loop's length comes from the names alone.
        for (size_t i = 0; i < std::size(lower); ++i) {
            add(lower[i], lowerGlyphs[i], Cls::ord, true);
        }
        add("varepsilon", u"ε", Cls::ord, true);
        add("vartheta", u"ϑ", Cls::ord, true);
        add("varphi", u"φ", Cls::ord, true);
        add("varrho", u"ϱ", Cls::ord, true);
        add("varsigma", u"ς", Cls::ord, true);
        add("varpi", u"ϖ", Cls::ord, true);
        const char* upper[] = {"Gamma", "Delta",   "Theta", "Lambda", "Xi",   "Pi",
                               "Sigma", "Upsilon", "Phi",   "Psi",    "Omega"};
        const char16_t* upperGlyphs[] = {u"Γ", u"Δ", u"Θ", u"Λ", u"Ξ", u"Π", u"Σ", u"Υ", u"Φ", u"Ψ", u"Ω"};
        // Capital Greek gets no italic flag, so parseCommand() sets it upright from the main font.
        for (size_t i = 0; i < std::size(upper); ++i) {
            add(upper[i], upperGlyphs[i], Cls::ord);
        }
        // binary operators
        add("pm", u"±", Cls::bin);
        add("mp", u"∓", Cls::bin);
        add("times", u"×", Cls::bin);
        add("div", u"÷", Cls::bin);
        add("cdot", u"⋅", Cls::bin);
        add("ast", u"∗", Cls::bin);
        add("star", u"⋆", Cls::bin);
        add("circ", u"∘", Cls::bin);
        add("bullet", u"∙", Cls::bin);
        add("cap", u"∩", Cls::bin);
        add("cup", u"∪", Cls::bin);
        add("wedge", u"∧", Cls::bin);
        add("land", u"∧", Cls::bin);
        add("vee", u"∨", Cls::bin);
        add("lor", u"∨", Cls::bin);
        add("oplus", u"⊕", Cls::bin);
        add("otimes", u"⊗", Cls::bin);
        add("setminus", u"∖", Cls::bin);
        // relations and arrows
        add("leq", u"≤", Cls::rel);
        add("le", u"≤", Cls::rel);
        add("geq", u"≥", Cls::rel);
        add("ge", u"≥", Cls::rel);
        add("neq", u"≠", Cls::rel);
        add("ne", u"≠", Cls::rel);
        add("approx", u"≈", Cls::rel);
        add("equiv", u"≡", Cls::rel);
        add("sim", u"∼", Cls::rel);
        add("simeq", u"≃", Cls::rel);
        add("cong", u"≅", Cls::rel);
        add("propto", u"∝", Cls::rel);
        add("ll", u"≪", Cls::rel);
        add("gg", u"≫", Cls::rel);
        add("in", u"∈", Cls::rel);
        add("notin", u"∉", Cls::rel);
        add("ni", u"∋", Cls::rel);
        add("subset", u"⊂", Cls::rel);
        add("supset", u"⊃", Cls::rel);
        add("subseteq", u"⊆", Cls::rel);
        add("supseteq", u"⊇", Cls::rel);
        add("perp", u"⊥", Cls::rel);
        add("parallel", u"∥", Cls::rel);
        add("mid", u"∣", Cls::rel);
        add("models", u"⊨", Cls::rel);
        add("vdash", u"⊢", Cls::rel);
        add("to", u"→", Cls::rel);
        add("rightarrow", u"→", Cls::rel);
        add("leftarrow", u"←", Cls::rel);
        add("gets", u"←", Cls::rel);
        add("leftrightarrow", u"↔", Cls::rel);
        add("Rightarrow", u"⇒", Cls::rel);
        add("Leftarrow", u"⇐", Cls::rel);
        add("Leftrightarrow", u"⇔", Cls::rel);
        add("implies", u"⟹", Cls::rel);
        add("iff", u"⟺", Cls::rel);
        add("longrightarrow", u"⟶", Cls::rel);
        add("longleftarrow", u"⟵", Cls::rel);
        add("mapsto", u"↦", Cls::rel);
        add("uparrow", u"↑", Cls::rel);
        add("downarrow", u"↓", Cls::rel);
        // ordinary symbols
        add("infty", u"∞", Cls::ord);
        add("partial", u"∂", Cls::ord);
        add("nabla", u"∇", Cls::ord);
        add("forall", u"∀", Cls::ord);
        add("exists", u"∃", Cls::ord);
        add("emptyset", u"∅", Cls::ord);
        add("varnothing", u"∅", Cls::ord);
        add("neg", u"¬", Cls::ord);
        add("lnot", u"¬", Cls::ord);
        add("angle", u"∠", Cls::ord);
        add("triangle", u"△", Cls::ord);
        add("ell", u"ℓ", Cls::ord);
        add("hbar", u"ℏ", Cls::ord);
        add("prime", u"′", Cls::ord);
        add("ldots", u"…", Cls::ord);
        add("dots", u"…", Cls::ord);
        add("cdots", u"⋯", Cls::ord);
        add("vdots", u"⋮", Cls::ord);
        add("ddots", u"⋱", Cls::ord);
        add("aleph", u"ℵ", Cls::ord);
        add("Re", u"ℜ", Cls::ord);
        add("Im", u"ℑ", Cls::ord);
        add("degree", u"°", Cls::ord);
        add("vert", u"|", Cls::ord);
        add("Vert", u"‖", Cls::ord);
        add("|", u"‖", Cls::ord);
        // delimiters
        add("langle", u"⟨", Cls::open);
        add("rangle", u"⟩", Cls::close);
        add("lbrace", u"{", Cls::open);
        add("rbrace", u"}", Cls::close);
        add("{", u"{", Cls::open);
        add("}", u"}", Cls::close);
        add("lfloor", u"⌊", Cls::open);
        add("rfloor", u"⌋", Cls::close);
        add("lceil", u"⌈", Cls::open);
        add("rceil", u"⌉", Cls::close);
        add("lvert", u"|", Cls::open);
        add("rvert", u"|", Cls::close);
        // escaped characters
        add("%", u"%", Cls::ord);
        add("$", u"$", Cls::ord);
        add("&", u"&", Cls::ord);
        add("#", u"#", Cls::ord);
        add("_", u"_", Cls::ord);
        return t;
    }();
    return table;
}

// parseCommand() looks for "int" in these names to tell integrals, whose limits stand beside the
// sign, from the others, whose limits go above and below in display. A new entry is therefore
// sorted by its spelling.
const QHash<QString, QString>& bigOperators() {
    static const QHash<QString, QString> table{
        {QStringLiteral("sum"), QStringLiteral("∑")},      {QStringLiteral("prod"), QStringLiteral("∏")},
        {QStringLiteral("coprod"), QStringLiteral("∐")},   {QStringLiteral("int"), QStringLiteral("∫")},
        {QStringLiteral("iint"), QStringLiteral("∬")},     {QStringLiteral("oint"), QStringLiteral("∮")},
        {QStringLiteral("bigcup"), QStringLiteral("⋃")},   {QStringLiteral("bigcap"), QStringLiteral("⋂")},
        {QStringLiteral("bigoplus"), QStringLiteral("⨁")}, {QStringLiteral("bigotimes"), QStringLiteral("⨂")},
    };
    return table;
}

// `limits` is written on each call and becomes false for an unknown name. It separates names whose
// scripts go above and below in display (\lim, \max) from those that keep them beside (\sin,
// \log).
bool isFunctionName(const QString& name, bool* limits) {
    static const QSet<QString> withLimits{
        QStringLiteral("lim"), QStringLiteral("liminf"), QStringLiteral("limsup"), QStringLiteral("max"),
        QStringLiteral("min"), QStringLiteral("sup"),    QStringLiteral("inf"),    QStringLiteral("det"),
        QStringLiteral("gcd"), QStringLiteral("Pr")};
    static const QSet<QString> plain{
        QStringLiteral("sin"),    QStringLiteral("cos"),  QStringLiteral("tan"),    QStringLiteral("cot"),
        QStringLiteral("sec"),    QStringLiteral("csc"),  QStringLiteral("arcsin"), QStringLiteral("arccos"),
        QStringLiteral("arctan"), QStringLiteral("sinh"), QStringLiteral("cosh"),   QStringLiteral("tanh"),
        QStringLiteral("log"),    QStringLiteral("ln"),   QStringLiteral("lg"),     QStringLiteral("exp"),
        QStringLiteral("arg"),    QStringLiteral("deg"),  QStringLiteral("dim"),    QStringLiteral("hom"),
        QStringLiteral("ker"),    QStringLiteral("mod")};
    *limits = withLimits.contains(name);
    return *limits || plain.contains(name);
}

// Space between two neighbours, chosen by their classes. In an 18 px font one unit is one pixel:
// the plus in a+b gets 4 on both sides, the equals sign in a=b gets 5, and a comma gets none
// before it and 3 after it when a letter follows.
qreal spaceBetween(Cls left, Cls right, const Style& style) {
    // In scripts the spacing falls away except between an operator and an ordinary symbol, as in a
    // small \sin x.
    if (style.level >= 2) {
        return (left == Cls::op && right == Cls::ord) || (left == Cls::ord && right == Cls::op)
                   ? 3 * style.mu()
                   : 0;
    }
    // hpack() has already turned operators without operands into ordinary symbols, so one that is
    // still binary has something to bind on its left.
    if (left == Cls::bin || right == Cls::bin) {
        return 4 * style.mu();
    }
    if (left == Cls::rel || right == Cls::rel) {
        // Two relations in a row stay together, so a typed <= is not pulled apart, and a relation
        // gets no space against the inside of a bracket or before a comma.
        if ((left == Cls::rel && right == Cls::rel) || left == Cls::open || right == Cls::close ||
            right == Cls::punct) {
            return 0;
        }
        return 5 * style.mu();
    }
    if (left == Cls::punct) {
        return 3 * style.mu();
    }
    if ((left == Cls::op && (right == Cls::ord || right == Cls::op || right == Cls::open)) ||
        (right == Cls::op && (left == Cls::ord || left == Cls::close))) {
        return 3 * style.mu();
    }
    return 0;
}

Box hpack(std::vector<Atom> atoms, const Style& style) {
    // A binary operator with nothing to bind is an ordinary symbol.
    for (size_t i = 0; i < atoms.size(); ++i) {
        if (atoms[i].cls != Cls::bin) {
            continue;
        }
        // The loop runs from left to right and sees the classes it has already changed. In a+-b
        // the plus stays binary, and the minus, with a binary operator before it, becomes a sign.
        // In a=-b the minus follows a relation and becomes a sign too.
        const bool leftOk = i > 0 && (atoms[i - 1].cls == Cls::ord || atoms[i - 1].cls == Cls::close);
        const bool rightOk = i + 1 < atoms.size() && atoms[i + 1].cls != Cls::rel &&
                             atoms[i + 1].cls != Cls::close && atoms[i + 1].cls != Cls::punct;
        if (!leftOk || !rightOk) {
            atoms[i].cls = Cls::ord;
        }
    }
    Box out;
    qreal x = 0;
    for (size_t i = 0; i < atoms.size(); ++i) {
        if (i > 0) {
            x += spaceBetween(atoms[i - 1].cls, atoms[i].cls, style);
        }
        out.add(atoms[i].box, x, 0);
        x += atoms[i].box.w;
        // Set again because add() can only widen. After a letter 9 wide, \! in an 18 px font has
        // width -3: add() leaves 9, while the next atom has to start at 6, and the box must end
        // there as well.
        out.w = x;
    }
    return out;
}

// Recursive descent over one source. Each parsing method starts at `m_pos` and leaves it behind
// what it has read, except parseList(), which stops in front of its end token. A failed parse
// throws and leaves the object half advanced, so a parser is used for one parse and dropped.
class Parser {
public:
    explicit Parser(const QString& source)
        : m_src(source) {}

    Box parseAll(const Style& style) {
        std::vector<Atom> atoms = parseList(style, End::eof);
        return hpack(std::move(atoms), style);
    }

private:
    // What the caller of parseList() is waiting for: the end of the source, a closing brace,
    // \right, or the end of a table cell. The same token ends one kind of list and is an error in
    // another.
    enum class End { eof, brace, right, cell };

    const QString m_src;
    int m_pos = 0;
    int m_depth = 0;

    // Counts nested calls and throws before deep input can exhaust the stack. Lists and atoms both
    // count, so a pair of braces uses two levels: "x" alone reaches depth 2 and "{x}" depth 4.
    struct DepthGuard {
        int& depth;
        explicit DepthGuard(int& d)
            : depth(d) {
            if (++depth > TexFormula::maxDepth) {
                throw Failure{};
            }
        }
        ~DepthGuard() { --depth; }
    };

    bool atEnd() const { return m_pos >= m_src.size(); }
    // Answers a null character at the end, so callers can compare the result without testing for
    // the end first.
    QChar peek() const { return atEnd() ? QChar() : m_src[m_pos]; }
    void skipSpaces() {
        while (!atEnd() && m_src[m_pos].isSpace()) {
            ++m_pos;
        }
    }

    // Reads the command at the current position without moving: a backslash with all the letters
    // after it, or with one other character, so "\,x" gives "\,". A backslash that ends the source
    // comes back alone, and the result is empty when there is no backslash here.
    QString peekCommand() const {
        if (peek() != QLatin1Char('\\')) {
            return {};
        }
        int p = m_pos + 1;
        if (p >= m_src.size()) {
            return QStringLiteral("\\");
        }
        if (!m_src[p].isLetter()) {
            return QStringLiteral("\\") + m_src[p];
        }
        while (p < m_src.size() && m_src[p].isLetter()) {
            ++p;
        }
        return m_src.mid(m_pos, p - m_pos);
    }
    // Moves past the command and returns its name without the backslash: "frac" for \frac, and a
    // single backslash for a line break. Away from a backslash it returns an empty name and does
    // not move.
    QString takeCommand() {
        const QString cmd = peekCommand();
        m_pos += int(cmd.size());
        return cmd.mid(1);
    }

    // A list of atoms up to the end the caller expects; the end token itself is left for the caller.
    std::vector<Atom> parseList(const Style& style, End end) {
        DepthGuard guard(m_depth);
        std::vector<Atom> atoms;
        for (;;) {
            if (style.font != Style::Font::text) {
                skipSpaces();
            }
            if (atEnd()) {
                if (end == End::brace) {
                    throw ParseError{QStringLiteral("Expected '}'")};
                }
                if (end == End::right) {
                    throw ParseError{QStringLiteral("Missing \\right")};
                }
                // Reached for a cell too: environment() sees the end of the source itself and can
                // name the missing \end in its message.
                return atoms;
            }
            const QChar c = peek();
            if (c == QLatin1Char('}')) {
                // A brace also stops a cell, but environment() then finds neither a separator nor
                // \end and reports the error.
                if (end != End::brace && end != End::cell) {
                    throw ParseError{QStringLiteral("Unexpected '}'")};
                }
                return atoms;
            }
            const QString cmd = peekCommand();
            // The whole command is compared, so \rightarrow is not taken for \right.
            if (cmd == u"\\right") {
                if (end != End::right) {
                    throw ParseError{QStringLiteral("Unexpected \\right")};
                }
                return atoms;
            }
            if (c == QLatin1Char('&') || cmd == u"\\\\" || cmd == u"\\end") {
                // Between \left and \right a line break is refused like '&' and \end, because the
                // delimiters are sized around a single row.
                if (end != End::cell) {
                    if (cmd == u"\\\\" && end != End::right) {
                        // A line break outside an environment: ignored, as in inline math.
                        m_pos += 2;
                        continue;
                    }
                    throw ParseError{c == QLatin1Char('&') ? QStringLiteral("Unexpected '&'")
                                                           : QStringLiteral("Unexpected ") + cmd};
                }
                return atoms;
            }
            if (c == QLatin1Char('^') || c == QLatin1Char('_')) {
                // A script with no base attaches to an empty one.
                Atom empty;
                attachScripts(empty, style);
                atoms.push_back(std::move(empty));
                continue;
            }
            // Commands that draw nothing give no atom. The loop goes on without looking for
            // scripts, so a '^' right after one is set on an empty base.
            std::optional<Atom> atom = parseAtom(style);
            if (!atom) {
                continue;
            }
            attachScripts(*atom, style);
            atoms.push_back(std::move(*atom));
        }
    }

    // Reads the argument of a command or a script: a braced group or else a single atom. So
    // \frac12 is one half, and x^23 raises just the 2. An atom that is itself a command takes its
    // own arguments with it.
    Box parseGroupBox(const Style& style) {
        skipSpaces();
        if (atEnd()) {
            throw ParseError{QStringLiteral("Expected group after command")};
        }
        if (peek() == QLatin1Char('{')) {
            ++m_pos;
            std::vector<Atom> atoms = parseList(style, End::brace);
            // parseList() returns from a brace list only in front of the '}', so stepping over one
            // character is enough.
            ++m_pos; // the '}'
            return hpack(std::move(atoms), style);
        }
        if (peek() == QLatin1Char('}')) {
            throw ParseError{QStringLiteral("Expected group after command")};
        }
        std::optional<Atom> atom = parseAtom(style);
        return atom ? atom->box : Box{};
    }

    // Returns the characters between the braces as typed, with spaces, for names and plain text.
    // Inner pairs are counted and kept: {a {b} c} gives "a {b} c". The loop starts on the opening
    // brace itself, which brings the depth to 1.
    QString parseRawGroup() {
        skipSpaces();
        if (peek() != QLatin1Char('{')) {
            throw ParseError{QStringLiteral("Expected '{'")};
        }
        int depth = 0;
        const int start = m_pos + 1;
        for (; m_pos < m_src.size(); ++m_pos) {
            if (m_src[m_pos] == QLatin1Char('{')) {
                ++depth;
            } else if (m_src[m_pos] == QLatin1Char('}') && --depth == 0) {
                const QString text = m_src.mid(start, m_pos - start);
                ++m_pos;
                return text;
            }
        }
        throw ParseError{QStringLiteral("Expected '}'")};
    }

    // Reads the scripts that follow `base`, in either order, and replaces its box by one that
    // includes them. The class stays, so a summation sign with limits is still spaced as an
    // operator.
    void attachScripts(Atom& base, const Style& style) {
        // Taken before the scripts are read: atoms inside them must not see the operator's flags.
        const bool limits = std::exchange(m_limitsNext, false);
        const bool integral = std::exchange(m_integralNext, false);
        std::optional<Box> sup;
        std::optional<Box> sub;
        for (;;) {
            skipSpaces();
            const QChar c = peek();
            if (c == QLatin1Char('^') || c == QLatin1Char('_')) {
                ++m_pos;
                std::optional<Box>& slot = c == QLatin1Char('^') ? sup : sub;
                if (slot) {
                    throw ParseError{c == QLatin1Char('^') ? QStringLiteral("Double superscript")
                                                           : QStringLiteral("Double subscript")};
                }
                slot = parseGroupBox(style.script());
            } else if (c == QLatin1Char('\'')) {
                ++m_pos;
                Style s = style.script();
                Box prime = glyphBox(QStringLiteral("′"), makeFont(FontKind::main, s.px), s.px);
                // A prime joins the superscript already there: x'' puts the second mark right of
                // the first, and x^2' puts the mark after the 2.
                if (sup) {
                    sup->add(prime, sup->w, 0);
                } else {
                    sup = prime;
                }
            } else {
                break;
            }
        }
        if (!sup && !sub) {
            return;
        }
        // Limits go above and below in display only; in running text they would push the lines
        // apart, so there they are set like ordinary scripts.
        if (limits && style.level == 0) {
            base.box = limitsBox(base.box, sup, sub, style);
            return;
        }
        const qreal s = style.px;
        Box out = base.box;
        const qreal x = base.box.w;
        // `u` is how far the superscript's baseline is raised and `v` how far the subscript's is
        // lowered, both counted as positive.
        qreal u = 0;
        qreal v = 0;
        if (sup) {
            // A tall base carries its superscript up: with a font size of 10 and a base 20 high,
            // `u` is 17.5, against 3.6 for a low letter in text.
            u = qMax(style.level == 0 ? 0.41 * s : 0.36 * s, base.box.a - 0.25 * s);
            // Keeps the lowest point of the superscript at least a quarter of the font size above
            // the baseline, so a deep one, such as a fraction, does not sink into the line.
            u = qMax(u, sup->d + 0.25 * s);
        }
        if (sub) {
            v = qMax(0.15 * s, base.box.d + 0.05 * s);
            // Lowers a tall subscript until its top is no more than 0.344 of the font size above
            // the baseline.
            v = qMax(v, sub->a - 0.8 * 0.43 * s);
        }
        if (sup && sub) {
            // The free height between the two scripts. At size 10 with `u` 3.6, a superscript
            // without depth and a subscript 4.6 high at `v` 1.5, the gap is 3.6 - 3.1 = 0.5. That
            // is below 1, so `v` becomes 2. Only the subscript moves.
            const qreal gap = (u - sup->d) - (sub->a - v);
            if (gap < 0.1 * s) {
                v += 0.1 * s - gap;
            }
        }
        if (sup) {
            // An integral's slant leaves its upper limit further right.
            out.add(*sup, x + (integral ? 0.3 : 0.05) * s, -u);
        }
        if (sub) {
            out.add(*sub, x, v);
        }
        // A little room, so that the next atom does not touch the scripts.
        out.w += 0.05 * s;
        base.box = out;
    }

    // Stacks the limits over and under an operator whose baseline stays at 0. The widest of the
    // three sets the width and the others are centred on it. At size 10, an operator 9 high and an
    // upper limit 1 deep put that limit's baseline 9 + 1.2 + 1 = 11.2 up, leaving 1.2 free between
    // them.
    static Box limitsBox(const Box& op, const std::optional<Box>& sup, const std::optional<Box>& sub,
                         const Style& style) {
        const qreal s = style.px;
        qreal w = op.w;
        if (sup) {
            w = qMax(w, sup->w);
        }
        if (sub) {
            w = qMax(w, sub->w);
        }
        Box out;
        out.add(op, (w - op.w) / 2, 0);
        if (sup) {
            out.add(*sup, (w - sup->w) / 2, -(op.a + 0.12 * s + sup->d));
        }
        if (sub) {
            out.add(*sub, (w - sub->w) / 2, op.d + 0.12 * s + sub->a);
        }
        out.w = w;
        return out;
    }

    Atom textAtom(const QString& text, FontKind kind, const Style& style, Cls cls) {
        Atom atom;
        atom.box = glyphBox(text, makeFont(kind, style.px), style.px);
        atom.cls = cls;
        return atom;
    }

    // Applies to Latin letters only; digits and signs choose their font in parseAtom(). The
    // remaining styles fall through to the upright main font.
    FontKind letterFont(const Style& style) const {
        switch (style.font) {
        case Style::Font::math:
            return FontKind::math;
        case Style::Font::bf:
            return FontKind::bold;
        case Style::Font::bb:
            return FontKind::bb;
        default:
            return FontKind::main;
        }
    }

    // Reads one atom without its scripts, which the caller attaches. It must not be called at the
    // end of the source or on a '}'. The result is empty just when parseCommand() has read a
    // command that draws nothing.
    std::optional<Atom> parseAtom(const Style& style) {
        DepthGuard guard(m_depth);
        const QChar c = peek();
        if (style.font == Style::Font::text) {
            ++m_pos;
            return textAtom(QString(c), FontKind::main, style, Cls::ord);
        }
        if (c == QLatin1Char('{')) {
            ++m_pos;
            std::vector<Atom> atoms = parseList(style, End::brace);
            ++m_pos;
            // A braced group becomes one ordinary atom whatever it holds, so a{=}b has no space
            // around the sign.
            Atom atom;
            atom.box = hpack(std::move(atoms), style);
            return atom;
        }
        if (c == QLatin1Char('\\')) {
            return parseCommand(style);
        }
        ++m_pos;
        if (c == QLatin1Char('~')) {
            Atom space;
            // A space has width but no paint operation and no height.
            space.box.w = 0.25 * style.px;
            return space;
        }
        if (c.isLetter() && c.unicode() < 128) {
            return textAtom(QString(c), letterFont(style), style, Cls::ord);
        }
        if (c.isDigit() || c == QLatin1Char('.') || c == QLatin1Char('/') || c == QLatin1Char('|') ||
            c == QLatin1Char('@') || c == QLatin1Char('"')) {
            return textAtom(QString(c), style.font == Style::Font::bf ? FontKind::bold : FontKind::main,
                            style, Cls::ord);
        }
        switch (c.unicode()) {
        case '+':
            return textAtom(QStringLiteral("+"), FontKind::main, style, Cls::bin);
        case '-':
            // The typed hyphen is drawn as the longer minus sign, and the asterisk below likewise
            // as the operator glyph.
            return textAtom(QStringLiteral("−"), FontKind::main, style, Cls::bin);
        case '*':
            return textAtom(QStringLiteral("∗"), FontKind::main, style, Cls::bin);
        case '=':
        case '<':
        case '>':
        case ':':
            return textAtom(QString(c), FontKind::main, style, Cls::rel);
        case ',':
        case ';':
            return textAtom(QString(c), FontKind::main, style, Cls::punct);
        case '(':
        case '[':
            return textAtom(QString(c), FontKind::main, style, Cls::open);
        case ')':
        case ']':
        // These two count as closing marks, so the plus in n!+1 has a left operand and stays
        // binary.
        case '!':
        case '?':
            return textAtom(QString(c), FontKind::main, style, Cls::close);
        default:
            break;
        }
        // Anything else (letters of other scripts, symbols typed directly) in the main font.
        return textAtom(QString(c), FontKind::main, style, Cls::ord);
    }

    // Reads the delimiter after \left or \right, typed directly or as a command, and returns the
    // glyph to draw. Anything not listed is an error, because the glyph may have to be stretched
    // to the height of the content.
    QString parseDelimiter() {
        skipSpaces();
        if (atEnd()) {
            throw ParseError{QStringLiteral("Missing delimiter")};
        }
        if (peek() == QLatin1Char('\\')) {
            const QString name = takeCommand();
            static const QHash<QString, QString> named{{QStringLiteral("{"), QStringLiteral("{")},
                                                       {QStringLiteral("}"), QStringLiteral("}")},
                                                       {QStringLiteral("lbrace"), QStringLiteral("{")},
                                                       {QStringLiteral("rbrace"), QStringLiteral("}")},
                                                       {QStringLiteral("langle"), QStringLiteral("⟨")},
                                                       {QStringLiteral("rangle"), QStringLiteral("⟩")},
                                                       {QStringLiteral("lfloor"), QStringLiteral("⌊")},
                                                       {QStringLiteral("rfloor"), QStringLiteral("⌋")},
                                                       {QStringLiteral("lceil"), QStringLiteral("⌈")},
                                                       {QStringLiteral("rceil"), QStringLiteral("⌉")},
                                                       {QStringLiteral("vert"), QStringLiteral("|")},
                                                       {QStringLiteral("Vert"), QStringLiteral("‖")},
                                                       {QStringLiteral("|"), QStringLiteral("‖")},
                                                       {QStringLiteral("lvert"), QStringLiteral("|")},
                                                       {QStringLiteral("rvert"), QStringLiteral("|")}};
            const auto it = named.constFind(name);
            if (it == named.constEnd()) {
                throw ParseError{QStringLiteral("Invalid delimiter: \\") + name};
            }
            return *it;
        }
        const QChar c = m_src[m_pos++];
        static const QString allowed = QStringLiteral("()[]|./");
        if (!allowed.contains(c)) {
            throw ParseError{QStringLiteral("Invalid delimiter: ") + c};
        }
        // A dot stands for no delimiter, as in \left. with a closing bar: the empty string makes
        // delimiterBox() leave just a narrow gap.
        return c == QLatin1Char('.') ? QString() : QString(c);
    }

    // A delimiter tall enough for [-top, bottom] around the axis.
    static Box delimiterBox(const QString& glyph, qreal top, qreal bottom, const Style& style) {
        if (glyph.isEmpty()) {
            Box null;
            null.w = 0.12 * style.px;
            return null;
        }
        const qreal axis = style.axis();
        // The longer reach from the axis is used on both sides, so the delimiter stays symmetrical
        // about it. At size 10 the axis is at 2.5: content 12 above and 5 below gives max(9.5,
        // 7.5) = 9.5, and the glyph is stretched from 12 above to 7 below.
        const qreal half = qMax(top - axis, bottom + axis);
        // Up to 1.2 times the font size the normal glyph is used as it is, so brackets around
        // single letters keep their shape.
        if (half * 2 <= 1.2 * style.px) {
            return glyphBox(glyph, makeFont(FontKind::main, style.px), style.px);
        }
        return stretchedBox(glyph, style.px, axis + half, half - axis);
    }

    // Stacks numerator and denominator around the axis, with `gap` between each and the rule. At
    // size 10 in text the rule covers 2.3 to 2.7 above the baseline. A numerator without depth
    // stands at 3.7, and the top of the denominator lies at 1.3. Without a rule its thickness is 0
    // and the gaps remain.
    Box fraction(const Box& num, const Box& den, const Style& style, bool rule = true) {
        const qreal s = style.px;
        const qreal t = rule ? 0.04 * s : 0;
        const qreal gap = (style.level == 0 ? 0.15 : 0.1) * s;
        const qreal w = qMax(num.w, den.w) + 0.2 * s;
        const qreal axis = style.axis();
        Box out;
        out.add(num, (w - num.w) / 2, -(axis + t / 2 + gap + num.d));
        out.add(den, (w - den.w) / 2, -(axis - t / 2 - gap - den.a));
        if (rule) {
            // The rule is shorter than the box by 0.05 of the size at both ends, so two fractions
            // side by side do not run into one bar.
            out.add(ruleBox(w - 0.1 * s, axis + t / 2, t), 0.05 * s, 0);
        }
        out.w = w;
        return out;
    }

    // Draws the root sign as a line fitted to `body`, so it suits any height without a set of
    // larger glyphs. Low content is treated as at least half the font size high, which keeps the
    // sign of a single small letter in proportion.
    Box sqrtBox(const Box& body, const std::optional<Box>& index, const Style& style) {
        const qreal s = style.px;
        const qreal t = 0.04 * s;
        const qreal clearance = (style.level == 0 ? 0.2 : 0.1) * s;
        const qreal top = qMax(body.a, 0.5 * s) + clearance + t;
        const qreal bottom = qMax(body.d, 0.1 * s) + 0.05 * s;
        const qreal signWidth = 0.55 * s;
        // An index may overlap the first 30 percent of the sign; a wider one pushes the sign
        // right. At size 10 the sign is 5.5 wide, so an index of width 4 shifts it by 4 - 1.65 =
        // 2.35.
        const qreal indexShift = index ? qMax(0.0, index->w - 0.3 * signWidth) : 0;
        const qreal height = top + bottom;
        QPainterPath path;
        const qreal x0 = indexShift;
        path.moveTo(x0, bottom - 0.45 * height);
        path.lineTo(x0 + 0.18 * signWidth, bottom - 0.52 * height);
        path.lineTo(x0 + 0.45 * signWidth, bottom);
        // A pen draws half its width on either side of the path, so the line is lowered by t / 2
        // to put its upper edge exactly at `top`.
        path.lineTo(x0 + signWidth, -top + t / 2);
        path.lineTo(x0 + signWidth + body.w + 0.1 * s, -top + t / 2);
        Box out;
        Op op;
        op.type = Op::path;
        op.shape = path;
        op.pen = t;
        // The path comes without a box of its own, so its extent is entered by hand before add()
        // takes in the body and the index.
        out.ops.append(op);
        out.a = top;
        out.d = bottom;
        out.add(body, x0 + signWidth + 0.05 * s, 0);
        if (index) {
            // The index ends 0.55 of the sign's height above its lowest point, just over the small
            // hook on the left.
            out.add(*index, 0, bottom - 0.55 * height - index->d);
        }
        out.w = x0 + signWidth + body.w + 0.1 * s;
        return out;
    }

    // Puts an accent or a line on `body`, whose own position does not change. Accents treat low
    // content as at least 0.43 of the size high, about the height of an x.
    Box accentBox(const QString& name, const Box& body, const Style& style) {
        const qreal s = style.px;
        Box out = body;
        if (name == u"bar" || name == u"overline") {
            const qreal t = 0.04 * s;
            const qreal y = qMax(body.a, 0.43 * s) + 0.1 * s;
            out.add(ruleBox(body.w, y + t, t), 0, 0);
            return out;
        }
        if (name == u"underline") {
            const qreal t = 0.04 * s;
            // The negative height puts the rule under the deepest point of the body.
            out.add(ruleBox(body.w, -(body.d + 0.1 * s), t), 0, 0);
            return out;
        }
        static const QHash<QString, QString> glyphs{{QStringLiteral("hat"), QStringLiteral("ˆ")},
                                                    {QStringLiteral("widehat"), QStringLiteral("ˆ")},
                                                    {QStringLiteral("tilde"), QStringLiteral("˜")},
                                                    {QStringLiteral("widetilde"), QStringLiteral("˜")},
                                                    {QStringLiteral("vec"), QStringLiteral("⃗")},
                                                    {QStringLiteral("dot"), QStringLiteral("˙")},
                                                    {QStringLiteral("ddot"), QStringLiteral("¨")},
                                                    {QStringLiteral("check"), QStringLiteral("ˇ")},
                                                    {QStringLiteral("breve"), QStringLiteral("˘")},
                                                    {QStringLiteral("acute"), QStringLiteral("ˊ")},
                                                    {QStringLiteral("grave"), QStringLiteral("ˋ")}};
        QString glyph = glyphs.value(name);
        if (name == u"vec") {
            // The arrow, small, above the body.
            Box arrow = glyphBox(QStringLiteral("→"), makeFont(FontKind::main, s * 0.7), s * 0.7);
            const qreal y = qMax(body.a, 0.43 * s) + 0.05 * s + arrow.d;
            out.add(arrow, (body.w - arrow.w) / 2 + 0.05 * s, -y);
            out.w = qMax(body.w, arrow.w);
            return out;
        }
        Box accent = glyphBox(glyph, makeFont(FontKind::main, s), s);
        // The font draws accents at the right height for a low letter, so they are raised just by
        // what the body has beyond 0.43 of the size: at size 10, a body 7 high lifts the accent by
        // 2.7.
        const qreal y = qMax(body.a, 0.43 * s) - 0.43 * s;
        // A single italic letter leans to the right, so its accent is moved a little that way; a
        // longer body is centred plainly.
        const qreal x =
            (body.w - accent.w) / 2 + (body.ops.size() == 1 && body.ops[0].font.italic() ? 0.08 * s : 0);
        // The wide accents keep their normal glyph until the body is more than one and a half
        // times its width. Then the glyph is stretched sideways only: `rect` has the ink's own
        // height, so paint() scales the height by 1.
        if (name.startsWith(u"wide") && body.w > accent.w * 1.5) {
            Box wide = accent;
            Op& op = wide.ops[0];
            op.type = Op::stretched;
            const QRectF ink = QFontMetricsF(op.font).tightBoundingRect(glyph);
            op.rect = QRectF(0, ink.top(), body.w, ink.height());
            wide.w = body.w;
            out.add(wide, 0, -y);
            return out;
        }
        out.add(accent, x, -y);
        out.w = qMax(body.w, x + accent.w);
        return out;
    }

    // Reads the cells after \begin{name} up to and including its \end, then lays them out as a
    // grid. All cells have to be read first, since a column's width depends on its widest cell in
    // the last row as much as in the first.
    Box environment(const QString& name, const Style& outer) {
        Style style = outer;
        // Cells of a display formula are set at text level, so fractions in them shrink and limits
        // stand beside their operators.
        if (style.level == 0) {
            style.level = 1;
        }
        const bool cases = name == u"cases";
        std::vector<std::vector<Box>> rows(1);
        for (;;) {
            std::vector<Atom> atoms = parseList(style, End::cell);
            rows.back().push_back(hpack(std::move(atoms), style));
            if (atEnd()) {
                throw ParseError{QStringLiteral("Missing \\end{") + name + QStringLiteral("}")};
            }
            if (peek() == QLatin1Char('&')) {
                ++m_pos;
                continue;
            }
            const QString cmd = takeCommand();
            if (cmd == u"\\") {
                rows.emplace_back();
                continue;
            }
            if (cmd == u"end") {
                const QString ended = parseRawGroup().trimmed();
                // A nested environment consumes its own \end in the recursive call, so a different
                // name here is a real mismatch.
                if (ended != name) {
                    throw ParseError{QStringLiteral("Mismatched environment: ") + ended};
                }
                break;
            }
            throw ParseError{QStringLiteral("Unexpected \\") + cmd};
        }
        // A trailing "\\" leaves an empty last row.
        if (rows.size() > 1 && rows.back().size() == 1 && rows.back()[0].ops.isEmpty()) {
            rows.pop_back();
        }
        const qreal s = style.px;
        size_t columns = 0;
        for (const auto& row : rows) {
            // Rows may differ in length; a short one leaves the rest of its columns blank.
            columns = qMax(columns, row.size());
        }
        std::vector<qreal> widths(columns, 0);
        for (const auto& row : rows) {
            for (size_t c = 0; c < row.size(); ++c) {
                widths[c] = qMax(widths[c], row[c].w);
            }
        }
        const qreal gap = cases ? s : 0.9 * s;
        Box grid;
        qreal y = 0;
        for (size_t r = 0; r < rows.size(); ++r) {
            // Each row counts as at least 0.7 of the size above and 0.3 below its baseline, so
            // rows of low letters are spaced evenly with the others.
            qreal a = 0.7 * s;
            qreal d = 0.3 * s;
            for (const Box& cell : rows[r]) {
                a = qMax(a, cell.a);
                d = qMax(d, cell.d);
            }
            if (r > 0) {
                // Together with the depth added after the previous row this gives the distance
                // between baselines: for plain rows at size 10, 3 + 7 + 2 = 12. The first row
                // stays at 0.
                y += a + 0.2 * s;
            }
            qreal x = 0;
            for (size_t c = 0; c < rows[r].size(); ++c) {
                const Box& cell = rows[r][c];
                // The branches of `cases` are aligned to the left, matrix entries centred in their
                // column.
                const qreal dx = cases ? 0 : (widths[c] - cell.w) / 2;
                grid.add(cell, x + dx, y);
                x += widths[c] + gap;
            }
            y += d;
        }
        qreal total = 0;
        for (size_t c = 0; c < columns; ++c) {
            total += widths[c] + (c > 0 ? gap : 0);
        }
        grid.w = total;
        // Centre the grid on the axis.
        Box centred;
        // For a grid reaching 5 above and 12 below at size 10, the middle lies 3.5 below the
        // baseline. It moves up by 3.5 + 2.5 = 6 and then reaches 11 above and 6 below, which puts
        // its middle on the axis at 2.5.
        centred.add(grid, 0, -((grid.d - grid.a) / 2 + style.axis()));
        // An empty string means no delimiter at all: plain `matrix` has neither, and `cases` has
        // just the opening brace.
        QString open;
        QString close;
        if (name == u"pmatrix") {
            open = QStringLiteral("(");
            close = QStringLiteral(")");
        } else if (name == u"bmatrix") {
            open = QStringLiteral("[");
            close = QStringLiteral("]");
        } else if (name == u"vmatrix") {
            open = close = QStringLiteral("|");
        } else if (cases) {
            open = QStringLiteral("{");
        }
        Box out;
        qreal x = 0;
        if (!open.isEmpty()) {
            Box d = delimiterBox(open, centred.a, centred.d, style);
            out.add(d, 0, 0);
            x += d.w + 0.15 * s;
        }
        out.add(centred, x, 0);
        x += centred.w;
        if (!close.isEmpty()) {
            x += 0.15 * s;
            Box d = delimiterBox(close, centred.a, centred.d, style);
            out.add(d, x, 0);
            x += d.w;
        }
        out.w = x;
        return out;
    }

    // Reads a command with its arguments and builds its atom. Commands with their own syntax are
    // tried first, then the tables of symbols, big operators, function names and accents. A name
    // found nowhere is an error.
    std::optional<Atom> parseCommand(const Style& style) {
        const QString name = takeCommand();
        const qreal mu = style.mu();
        Atom atom;
        static const QHash<QString, qreal> spaces{
            {QStringLiteral(","), 3},     {QStringLiteral(":"), 4},      {QStringLiteral(">"), 4},
            {QStringLiteral(";"), 5},     {QStringLiteral("!"), -3},     {QStringLiteral(" "), 6},
            {QStringLiteral("quad"), 18}, {QStringLiteral("qquad"), 36}, {QStringLiteral("thinspace"), 3}};
        if (const auto it = spaces.constFind(name); it != spaces.constEnd()) {
            // Widths are in math units, 18 to the font size, so \quad is as wide as the font is
            // high. \! is negative and draws its neighbours together.
            atom.box.w = *it * mu;
            return atom;
        }
        if (name == u"frac" || name == u"dfrac" || name == u"tfrac" || name == u"binom") {
            Style inner = style.fractionPart();
            if (name == u"dfrac") {
                // The parts of \dfrac keep the surrounding font size even in text, where those of
                // \frac would shrink to 0.7 of it.
                inner = style;
                inner.level = qMin(style.level, 1);
            }
            // Both calls move the position, so the numerator has to be read before the
            // denominator.
            const Box num = parseGroupBox(inner);
            const Box den = parseGroupBox(inner);
            atom.box = fraction(num, den, style, name != u"binom");
            if (name == u"binom") {
                // A binomial is a fraction without a rule between parentheses, which are sized
                // from the finished stack.
                Box wrapped;
                Box open = delimiterBox(QStringLiteral("("), atom.box.a, atom.box.d, style);
                Box close = delimiterBox(QStringLiteral(")"), atom.box.a, atom.box.d, style);
                wrapped.add(open, 0, 0);
                wrapped.add(atom.box, open.w, 0);
                wrapped.add(close, open.w + atom.box.w, 0);
                atom.box = wrapped;
            }
            return atom;
        }
        if (name == u"sqrt") {
            std::optional<Box> index;
            skipSpaces();
            if (peek() == QLatin1Char('[')) {
                // The index runs to the first ']' in the source, whether or not it stands inside
                // braces.
                const int close = m_src.indexOf(QLatin1Char(']'), m_pos);
                if (close < 0) {
                    throw ParseError{QStringLiteral("Expected ']'")};
                }
                Style s = style.script().script();
                s.level = 3;
                Parser inner(m_src.mid(m_pos + 1, close - m_pos - 1));
                // The index has a parser of its own, so it ends where its text ends. Handing over
                // the depth makes nesting inside it count towards the same limit.
                inner.m_depth = m_depth;
                index = inner.parseAll(s);
                m_pos = close + 1;
            }
            const Box body = parseGroupBox(style);
            atom.box = sqrtBox(body, index, style);
            return atom;
        }
        if (name == u"left") {
            const QString open = parseDelimiter();
            std::vector<Atom> atoms = parseList(style, End::right);
            // parseList() has stopped in front of \right, so this is the command it takes. The
            // delimiters can be built only after the content has been measured.
            takeCommand(); // "\right"
            const QString close = parseDelimiter();
            const Box inner = hpack(std::move(atoms), style);
            const Box l = delimiterBox(open, inner.a, inner.d, style);
            const Box r = delimiterBox(close, inner.a, inner.d, style);
            atom.box.add(l, 0, 0);
            atom.box.add(inner, l.w, 0);
            atom.box.add(r, l.w + inner.w, 0);
            atom.cls = Cls::ord;
            return atom;
        }
        if (name == u"begin") {
            const QString env = parseRawGroup().trimmed();
            // The names accepted here and the delimiters chosen in environment() belong together:
            // a new name added to this set alone would be laid out like `matrix`.
            static const QSet<QString> known{QStringLiteral("matrix"), QStringLiteral("pmatrix"),
                                             QStringLiteral("bmatrix"), QStringLiteral("vmatrix"),
                                             QStringLiteral("cases")};
            if (!known.contains(env)) {
                throw ParseError{QStringLiteral("No such environment: ") + env};
            }
            atom.box = environment(env, style);
            return atom;
        }
        if (name == u"text" || name == u"mathrm" || name == u"mathbf" || name == u"mathbb" ||
            name == u"operatorname" || name == u"textbf" || name == u"mathit" || name == u"textrm") {
            Style inner = style;
            if (name == u"text" || name == u"textrm") {
                inner.font = Style::Font::text;
            } else if (name == u"mathbf" || name == u"textbf") {
                inner.font = Style::Font::bf;
            } else if (name == u"mathbb") {
                inner.font = Style::Font::bb;
            } else if (name == u"mathit") {
                inner.font = Style::Font::math;
            } else {
                inner.font = Style::Font::rm;
            }
            // These take their text as typed, with spaces and without reading commands in it. The
            // other styles are parsed as math, so \mathrm{a b} loses its space while \text{a b}
            // keeps it.
            if (inner.font == Style::Font::text || name == u"textbf") {
                const QString raw = parseRawGroup();
                atom.box = glyphBox(
                    raw, makeFont(name == u"textbf" ? FontKind::bold : FontKind::main, style.px), style.px);
            } else {
                atom.box = parseGroupBox(inner);
            }
            // Gives a name set with this command the same spacing as \sin. The limits flag is not
            // set, so its scripts stand beside it.
            if (name == u"operatorname") {
                atom.cls = Cls::op;
            }
            return atom;
        }
        if (const auto it = symbols().constFind(name); it != symbols().constEnd()) {
            // The italic flag counts only in the default letter style: \alpha is italic there,
            // bold inside \mathbf and upright in the remaining styles.
            const FontKind kind = it->italic && style.font == Style::Font::math ? FontKind::math
                                  : style.font == Style::Font::bf               ? FontKind::bold
                                                                                : FontKind::main;
            return textAtom(QString::fromUtf16(it->glyph), kind, style, it->cls);
        }
        if (const auto it = bigOperators().constFind(name); it != bigOperators().constEnd()) {
            const bool display = style.level == 0;
            const qreal px = style.px;
            Box op = glyphBox(*it, makeFont(display ? FontKind::size2 : FontKind::size1, px), px);
            // Centred on the axis.
            const qreal shift = (op.a - op.d) / 2 - style.axis();
            // At size 10 a sign 10 high without depth is lowered by 5 - 2.5 = 2.5 and then reaches
            // 7.5 above and 2.5 below, with its middle on the axis.
            Box centred;
            centred.add(op, 0, shift);
            centred.w = op.w;
            atom.box = centred;
            atom.cls = Cls::op;
            // The flags tell attachScripts() how to place the scripts of this atom. They are set
            // before skipLimitsCommands(), so that an explicit \limits or \nolimits has the last
            // word.
            m_limitsNext = !name.contains(u"int");
            m_integralNext = name.contains(u"int");
            skipLimitsCommands();
            return atom;
        }
        bool limits = false;
        if (isFunctionName(name, &limits)) {
            atom.box = glyphBox(name, makeFont(FontKind::main, style.px), style.px);
            atom.cls = Cls::op;
            m_limitsNext = limits;
            skipLimitsCommands();
            return atom;
        }
        static const QSet<QString> accents{
            QStringLiteral("hat"),       QStringLiteral("widehat"), QStringLiteral("bar"),
            QStringLiteral("overline"),  QStringLiteral("vec"),     QStringLiteral("dot"),
            QStringLiteral("ddot"),      QStringLiteral("tilde"),   QStringLiteral("widetilde"),
            QStringLiteral("underline"), QStringLiteral("check"),   QStringLiteral("breve"),
            QStringLiteral("acute"),     QStringLiteral("grave")};
        if (accents.contains(name)) {
            const Box body = parseGroupBox(style);
            atom.box = accentBox(name, body, style);
            return atom;
        }
        // Accepted and drawn as nothing, so a source that uses them is still shown. \limits and
        // \nolimits get here when they do not directly follow an operator.
        if (name == u"displaystyle" || name == u"textstyle" || name == u"limits" || name == u"nolimits") {
            return std::nullopt;
        }
        throw ParseError{QStringLiteral("Undefined control sequence: \\") + name};
    }

    // Reads one \limits or \nolimits right after an operator and overrides the default for its
    // name. \int\limits thus stacks its limits in display, where attachScripts() returns before it
    // looks at the integral flag.
    void skipLimitsCommands() {
        skipSpaces();
        if (peekCommand() == u"\\limits") {
            takeCommand();
            m_limitsNext = true;
        } else if (peekCommand() == u"\\nolimits") {
            takeCommand();
            m_limitsNext = false;
        }
    }

    // Passed from parseCommand() to attachScripts(), which clears both as it reads them.
    bool m_limitsNext = false;
    bool m_integralNext = false;
};

// The letter ends the number, so a digit at the start of the source cannot be read as part of the
// size. QString::number() writes six significant digits, and sizes equal to that precision share
// an entry.
QString cacheKey(const QString& source, qreal px, bool display) {
    return QString::number(px) + (display ? QLatin1Char('D') : QLatin1Char('T')) + source;
}

} // namespace

// The list is owned through a plain pointer: created here, filled by typeset() and deleted in the
// destructor.
TexFormula::TexFormula()
    : m_ops(new QList<Op>) {}

TexFormula::~TexFormula() {
    delete m_ops;
}

// Measured once at 100 px, where rounding to whole pixels matters little, then reused for all
// sizes. The fonts have to be loaded first, or the ratio of a substitute font would be kept for
// the whole run.
qreal TexFormula::xHeightPerPixel() {
    static const qreal ratio = [] {
        loadFonts();
        constexpr qreal size = 100;
        const qreal x = QFontMetricsF(makeFont(FontKind::math, size)).xHeight() / size;
        // A font without the metric answers 0 or nonsense: the fonts' designed 0.431 em.
        return x > 0.2 && x < 0.8 ? x : 0.431;
    }();
    return ratio;
}

// Returns the formula for a source, from the cache or newly set. The pointer is not null even on
// failure: the status tells the outcome, and a failed formula has no paint operations. Sources
// that fail are cached too, so a faulty one is not parsed again at each call.
std::shared_ptr<const TexFormula> TexFormula::typeset(const QString& source, qreal pixelSize, bool display) {
    // Refused before anything is copied: an over-long source never becomes a cache key.
    if (source.size() > maxLength) {
        // One shared object serves all over-long sources.
        static const std::shared_ptr<const TexFormula> tooLong = [] {
            auto formula = std::make_shared<TexFormula>();
            formula->m_status = Status::failed;
            return formula;
        }();
        return tooLong;
    }
    static QMutex mutex;
    static QHash<QString, std::shared_ptr<const TexFormula>> cache;
    static qsizetype cacheCost = 0;
    const QString key = cacheKey(source, pixelSize, display);
    {
        // The lock is held for the lookup and again for the insertion, not while typesetting, so a
        // slow formula does not hold up other threads. Two threads that miss the same key both set
        // it, and the later insertion replaces the earlier entry.
        QMutexLocker lock(&mutex);
        if (const auto it = cache.constFind(key); it != cache.constEnd()) {
            return *it;
        }
    }
    loadFonts();
    auto formula = std::make_shared<TexFormula>();
    try {
        Style style;
        style.px = pixelSize;
        style.level = display ? 0 : 1;
        Parser parser(source);
        Box box = parser.parseAll(style);
        // Caught a few lines below like a failure from inside the parser. The check covers a pixel
        // size that is infinite or not a number, and sources whose many operations would make each
        // repaint slow.
        if (box.ops.size() > maxPaintOps || !std::isfinite(box.w) || !std::isfinite(box.a) ||
            !std::isfinite(box.d)) {
            throw Failure{};
        }
        // The results are stored only once the whole source has been parsed and checked, so an
        // exception leaves no partial drawing.
        formula->m_width = box.w;
        formula->m_ascent = box.a;
        formula->m_descent = box.d;
        *formula->m_ops = std::move(box.ops);
    } catch (const ParseError& e) {
        // Kept in the formula's status and error; the source is shown instead.
        formula->m_status = Status::parseError;
        formula->m_error = e.text;
    } catch (const Failure&) {
        // Kept in the formula's status; the source is shown instead.
        formula->m_status = Status::failed;
    }
    // Bounded by what the entries hold, not only by their number.
    const qsizetype cost =
        key.size() * qsizetype(sizeof(QChar)) + formula->m_ops->size() * qsizetype(sizeof(Op));
    QMutexLocker lock(&mutex);
    // At either limit the cache is emptied as a whole, which needs no record of use. Formulas
    // still in use survive, because their holders share ownership. The new one is inserted in any
    // case, even if it alone exceeds the byte limit.
    if (cache.size() >= maxCachedFormulas || cacheCost + cost > maxCacheBytes) {
        cache.clear();
        cacheCost = 0;
    }
    cache.insert(key, formula);
    cacheCost += cost;
    return formula;
}

// Draws the operations in stored order with the formula's baseline starting at `baseline`, and
// leaves the painter as it was. For a formula that failed there is nothing to draw.
void TexFormula::paint(QPainter& painter, const QPointF& baseline, const QColor& color) const {
    painter.save();
    painter.translate(baseline);
    painter.setPen(color);
    for (const Op& op : *m_ops) {
        switch (op.type) {
        case Op::glyphs:
            painter.setFont(op.font);
            painter.drawText(op.pos, op.text);
            break;
        case Op::rule:
            painter.fillRect(op.rect, color);
            break;
        case Op::stretched: {
            const QFontMetricsF fm(op.font);
            const QRectF ink = fm.tightBoundingRect(op.text);
            // Avoids a division by zero for a glyph without ink. It leaves the switch before the
            // inner save(), so the calls to save() and restore() still match.
            if (ink.height() <= 0 || ink.width() <= 0) {
                break;
            }
            painter.save();
            painter.setFont(op.font);
            painter.translate(op.rect.left(), op.rect.top());
            // Width is scaled by the advance and height by the ink: a parenthesis with 10 of ink
            // in a rectangle 19 high and as wide as its advance is stretched 1.9 times upwards and
            // not sideways.
            painter.scale(op.rect.width() / fm.horizontalAdvance(op.text), op.rect.height() / ink.height());
            // Moves the top of the ink to the origin, which the translation has put at the
            // rectangle's upper left corner.
            painter.drawText(QPointF(0, -ink.top()), op.text);
            painter.restore();
            break;
        }
        case Op::path:
            // Without this a brush left set on the painter would fill the area under the root
            // sign.
            painter.setBrush(Qt::NoBrush);
            // Mitred joins and square ends keep the corners of the root sign sharp.
            painter.setPen(QPen(color, op.pen, Qt::SolidLine, Qt::SquareCap, Qt::MiterJoin));
            painter.drawPath(op.shape);
            // Text is drawn with the pen too, so the plain one is put back for the operations that
            // follow.
            painter.setPen(color);
            break;
        }
    }
    painter.restore();
}
