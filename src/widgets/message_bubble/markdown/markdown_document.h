#pragma once

#include <QList>
#include <QString>

#include <functional>
#include <memory>
#include <vector>

// A message text parsed into our own block tree: what the renderer lays out and paints. Nothing here is
// HTML; raw HTML in the source is kept as literal text.

struct MdInline {
    enum class Kind {
        text,
        code,        // an inline code span
        lineBreak,   // a single line break stays a line break
        mention,     // a known person: `text` is the name without "@"
        formula,     // an inline formula: `text` is the source without delimiters
        footnoteRef, // `text` is the footnote's number
    };
    Kind kind = Kind::text;
    QString text;
    bool bold = false;
    bool italic = false;
    bool strike = false;
    QString link; // the address of the link this piece belongs to, if any
    QString linkTitle;
};

struct MdBlock {
    enum class Kind {
        paragraph,
        heading,
        code,     // `text` is the code, `language` the fence's language (may be empty)
        formula,  // a block formula: `text` is the source without "$$"
        image,    // `url`, `title`, `text` is the alternative text
        quote,    // `children`
        list,     // `children` are the items, each of kind listItem
        listItem, // `children`; `task` and `checked` for check boxes
        table,    // `rows`, first row the head
        rule,
        footnotes, // `children` are the definitions (listItem), in number order
    };
    Kind kind = Kind::paragraph;
    int level = 0; // heading level; for lists the start number (0: bullets)
    QList<MdInline> inlines;
    QString text;
    QString language;
    QString url;
    QString title;
    bool task = false;
    bool checked = false;
    std::vector<MdBlock> children;
    std::vector<std::vector<QList<MdInline>>> rows;
    QList<int> alignments; // per table column: 0 none, 1 left, 2 centre, 3 right
};

class MarkdownDocument {
public:
    // Whether a name after "@" belongs to a known person (only those become chips).
    using KnownName = std::function<bool(const QString& name)>;

    // Bounds that hold whatever a stranger sends. Lists and quotes nest at most `maxDepth` levels: what lies
    // deeper stands flat, as the paragraphs and code of the last level; so does emphasis or a link nested
    // deeper. A table of more than `maxTableColumns` columns stays text; of a longer one only the rows that
    // fit in `maxTableCells` cells (at least its head) are kept. Of a source longer than
    // `maxSourceChars` only that much is parsed and shown. A text with more than `maxAddressSigns` "@"
    // links no bare addresses (e-mail, "www.", "https://"), only what is written as a link.
    static constexpr int maxDepth = 32;
    static constexpr int maxTableColumns = 64;
    static constexpr int maxTableCells = 200;
    static constexpr qsizetype maxSourceChars = 64 * 1024;
    static constexpr int maxAddressSigns = 256;

    static MarkdownDocument parse(const QString& source, const KnownName& knownName);

    const std::vector<MdBlock>& blocks() const { return m_blocks; }
    // The text as a reader would copy it (no markup).
    QString plainText() const;
    // Whether part of the source was left out: its end (past `maxSourceChars` characters) or rows of a table.
    bool isCut() const { return m_cut; }

private:
    std::vector<MdBlock> m_blocks;
    bool m_cut = false;
};
