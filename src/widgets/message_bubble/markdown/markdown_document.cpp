#include "widgets/message_bubble/markdown/markdown_document.h"

#include "utils/app_resources.h"
#include "utils/log.h"
#include "widgets/message_bubble/markdown/cmark_library.h"

#include <cmark-gfm-core-extensions.h>
#include <cmark-gfm-extension_api.h>
#include <cmark-gfm.h>

#include <QFile>
#include <QHash>
#include <QMutex>

#include <atomic>
#include <cstring>

// The inline parser hands extensions its chunk only as an opaque pointer; this is its layout in
// cmark-gfm 0.29 (data, length, allocation), which the library's own extensions rely on too.
struct cmark_chunk {
    unsigned char* data;
    int32_t len;
    int32_t alloc;
};

namespace {

cmark_node_type g_mentionType = CMARK_NODE_NONE;
cmark_node_type g_inlineFormulaType = CMARK_NODE_NONE;
cmark_node_type g_blockFormulaType = CMARK_NODE_NONE;

// The lookup of the parse running on this thread; the extensions are process-wide and have no context.
thread_local const MarkdownDocument::KnownName* t_knownName = nullptr;
// A table cell takes only the library's own inline kinds: a formula or mention there would be dropped, so
// in a cell it is a code span (which, unlike text, the library never merges with its neighbours) that the
// parse running on this thread remembers as what it stands for.
thread_local QHash<cmark_node*, cmark_node_type>* t_cellStandIns = nullptr;

const QHash<QString, QString>& shortCodes() {
    static const QHash<QString, QString> table = [] {
        QHash<QString, QString> codes;
        initAppResources();
        QFile file(QStringLiteral(":/markdown/emoji_short_codes.txt"));
        if (file.open(QIODevice::ReadOnly)) {
            const QStringList lines = QString::fromUtf8(file.readAll()).split(QLatin1Char('\n'));
            for (const QString& line : lines) {
                if (line.isEmpty() || line.startsWith(QLatin1Char('#'))) {
                    continue;
                }
                const qsizetype space = line.indexOf(QLatin1Char(' '));
                if (space > 0) {
                    codes.insert(line.left(space), line.mid(space + 1).trimmed());
                }
            }
        }
        return codes;
    }();
    return table;
}

bool isNameChar(unsigned char c) {
    return (c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z') || (c >= '0' && c <= '9') || c == '_';
}
bool isSpace(unsigned char c) {
    return c == ' ' || c == '\t' || c == '\n' || c == '\r' || c == '\f' || c == '\v';
}

cmark_node* newNode(cmark_node_type type, const QByteArray& content) {
    cmark_node* node = cmark_node_new_with_mem(type, cmark_get_default_mem_allocator());
    if (type == CMARK_NODE_TEXT || type == CMARK_NODE_CODE) {
        cmark_node_set_literal(node, content.constData());
    } else {
        cmark_node_set_string_content(node, content.constData());
    }
    return node;
}

bool isType(cmark_node* node, const char* name) {
    const char* type = cmark_node_get_type_string(node);
    return type && std::strcmp(type, name) == 0;
}

// One of our inline nodes of `type` under `parent`; in a table cell a remembered code span in its place.
cmark_node* inlineNode(cmark_node* parent, cmark_node_type type, const QByteArray& content) {
    if (t_cellStandIns && parent && isType(parent, "table_cell")) {
        cmark_node* node = newNode(CMARK_NODE_CODE, content);
        t_cellStandIns->insert(node, type);
        return node;
    }
    return newNode(type, content);
}

// "@" and a name followed by white space or the end of a line. The characters are consumed whether or not
// the name is known; an unknown name stays as typed text.
// Every extension is asked at every special character (and at the start of text), so each checks its own.
cmark_node* matchMention(cmark_syntax_extension*, cmark_parser*, cmark_node* parent, unsigned char character,
                         cmark_inline_parser* inline_parser) {
    if (character != '@') {
        return nullptr;
    }
    const cmark_chunk* chunk = cmark_inline_parser_get_chunk(inline_parser);
    const int at = cmark_inline_parser_get_offset(inline_parser);
    // Letters before the "@" are an e-mail address, which the address syntax links from its first letter.
    if (at > 0) {
        const unsigned char before = chunk->data[at - 1];
        if (isNameChar(before) || before == '.' || before == '-' || before == '+') {
            return nullptr;
        }
    }
    int end = at + 1;
    while (end < chunk->len && isNameChar(chunk->data[end])) {
        ++end;
    }
    if (end == at + 1 || (end < chunk->len && !isSpace(chunk->data[end]))) {
        return nullptr;
    }
    const QByteArray name(reinterpret_cast<const char*>(chunk->data) + at + 1, end - at - 1);
    cmark_inline_parser_set_offset(inline_parser, end);
    const bool known = t_knownName && *t_knownName && (*t_knownName)(QString::fromLatin1(name));
    return known ? inlineNode(parent, g_mentionType, name) : newNode(CMARK_NODE_TEXT, "@" + name);
}

// ":name:" with a name the short-code table knows; anything else is left as typed.
cmark_node* matchShortCode(cmark_syntax_extension*, cmark_parser*, cmark_node*, unsigned char character,
                           cmark_inline_parser* inline_parser) {
    if (character != ':') {
        return nullptr;
    }
    const cmark_chunk* chunk = cmark_inline_parser_get_chunk(inline_parser);
    const int at = cmark_inline_parser_get_offset(inline_parser);
    int end = at + 1;
    while (end < chunk->len) {
        const unsigned char c = chunk->data[end];
        if (!((c >= 'a' && c <= 'z') || (c >= '0' && c <= '9') || c == '_' || c == '+' || c == '-')) {
            break;
        }
        ++end;
    }
    if (end == at + 1 || end >= chunk->len || chunk->data[end] != ':') {
        return nullptr;
    }
    const QString name =
        QString::fromLatin1(reinterpret_cast<const char*>(chunk->data) + at + 1, end - at - 1);
    const auto found = shortCodes().constFind(name);
    if (found == shortCodes().constEnd()) {
        return nullptr;
    }
    cmark_inline_parser_set_offset(inline_parser, end + 1);
    return newNode(CMARK_NODE_TEXT, found->toUtf8());
}

// "$$" the shortest run of anything "$$" (a block formula), or "$" the shortest run without "$" and line
// breaks "$" (an inline one).
cmark_node* matchFormula(cmark_syntax_extension*, cmark_parser*, cmark_node* parent, unsigned char character,
                         cmark_inline_parser* inline_parser) {
    if (character != '$') {
        return nullptr;
    }
    const cmark_chunk* chunk = cmark_inline_parser_get_chunk(inline_parser);
    const int at = cmark_inline_parser_get_offset(inline_parser);
    const unsigned char* data = chunk->data;
    if (at + 1 < chunk->len && data[at + 1] == '$') {
        for (int i = at + 3; i + 1 < chunk->len; ++i) {
            if (data[i] == '$' && data[i + 1] == '$') {
                cmark_inline_parser_set_offset(inline_parser, i + 2);
                return inlineNode(parent, g_blockFormulaType,
                                  QByteArray(reinterpret_cast<const char*>(data) + at + 2, i - at - 2));
            }
        }
        return nullptr;
    }
    for (int i = at + 1; i < chunk->len; ++i) {
        if (data[i] == '\n') {
            return nullptr;
        }
        if (data[i] == '$') {
            if (i == at + 1) {
                return nullptr;
            }
            cmark_inline_parser_set_offset(inline_parser, i + 1);
            return inlineNode(parent, g_inlineFormulaType,
                              QByteArray(reinterpret_cast<const char*>(data) + at + 1, i - at - 1));
        }
    }
    return nullptr;
}

const char* typeName(cmark_syntax_extension*, cmark_node* node) {
    const cmark_node_type type = cmark_node_get_type(node);
    if (type == g_mentionType) {
        return "mention";
    }
    return "latex";
}

cmark_syntax_extension* makeExtension(const char* name, char special, cmark_match_inline_func match) {
    cmark_syntax_extension* ext = cmark_syntax_extension_new(name);
    cmark_llist* chars = cmark_llist_append(cmark_get_default_mem_allocator(), nullptr,
                                            reinterpret_cast<void*>(static_cast<uintptr_t>(special)));
    cmark_syntax_extension_set_special_inline_chars(ext, chars);
    cmark_syntax_extension_set_match_inline_func(ext, match);
    cmark_syntax_extension_set_get_type_string_func(ext, typeName);
    return ext;
}

// The library's extensions and ours, set up once per process. Ours come first so they run before the
// extended inline syntaxes, as mentions and short codes must.
struct Extensions {
    std::vector<cmark_syntax_extension*> list;
    cmark_syntax_extension* autolink = nullptr;
    Extensions() {
        cmark_gfm_core_extensions_ensure_registered();
        g_mentionType = cmark_syntax_extension_add_node(1);
        g_inlineFormulaType = cmark_syntax_extension_add_node(1);
        g_blockFormulaType = cmark_syntax_extension_add_node(1);
        list.push_back(makeExtension("pelora_mention", '@', matchMention));
        list.push_back(makeExtension("pelora_short_code", ':', matchShortCode));
        for (const char* name : {"table", "strikethrough", "autolink", "tasklist"}) {
            if (cmark_syntax_extension* ext = cmark_find_syntax_extension(name)) {
                list.push_back(ext);
                autolink = std::strcmp(name, "autolink") == 0 ? ext : autolink;
            }
        }
        list.push_back(makeExtension("pelora_formula", '$', matchFormula));
    }
};

const Extensions& extensions() {
    static const Extensions e;
    return e;
}

// A paragraph of `text`'s lines as they stand, joined by line breaks.
MdBlock linesAsText(const QString& text) {
    MdBlock paragraph;
    const QStringList lines = text.split(QLatin1Char('\n'));
    for (qsizetype i = 0; i < lines.size(); ++i) {
        if (i > 0) {
            MdInline br;
            br.kind = MdInline::Kind::lineBreak;
            paragraph.inlines.append(br);
        }
        if (!lines[i].isEmpty()) {
            MdInline piece;
            piece.text = lines[i];
            paragraph.inlines.append(piece);
        }
    }
    return paragraph;
}

QString literal(cmark_node* node) {
    const char* text = cmark_node_get_literal(node);
    return text ? QString::fromUtf8(text) : QString();
}

// The text our own nodes carry (a cell's stand-in keeps it as its literal).
QString content(cmark_node* node) {
    if (cmark_node_get_type(node) == CMARK_NODE_CODE) {
        return literal(node);
    }
    const char* text = cmark_node_get_string_content(node);
    return text ? QString::fromUtf8(text) : QString();
}

// What `node` is to us: a cell's stand-in counts as the node it stands for.
cmark_node_type kindOf(cmark_node* node) {
    const cmark_node_type type = cmark_node_get_type(node);
    if (type == CMARK_NODE_CODE && t_cellStandIns) {
        return t_cellStandIns->value(node, type);
    }
    return type;
}

// The text of `node`'s inlines, without markup: a picture's alternative text. Pictures nest in
// alternative texts without bound, so this walks with the library's iterator, never recursing.
QString flatText(cmark_node* node) {
    QString out;
    cmark_iter* iter = cmark_iter_new(node);
    for (cmark_event_type event = cmark_iter_next(iter); event != CMARK_EVENT_DONE;
         event = cmark_iter_next(iter)) {
        cmark_node* child = cmark_iter_get_node(iter);
        if (event != CMARK_EVENT_ENTER || child == node) {
            continue;
        }
        switch (cmark_node_get_type(child)) {
        case CMARK_NODE_TEXT:
        case CMARK_NODE_CODE:
        case CMARK_NODE_HTML_INLINE:
            out += literal(child);
            break;
        case CMARK_NODE_SOFTBREAK:
        case CMARK_NODE_LINEBREAK:
            out += QLatin1Char(' ');
            break;
        default:
            break;
        }
    }
    cmark_iter_free(iter);
    return out;
}

bool isBlank(char c) {
    return c == ' ' || c == '\t';
}

// Where the list or quote marker at `at` ends (the character after it), or -1 when none starts there;
// `escape` is the character a backslash turns into text. The line ends at `end`.
qsizetype markerEnd(const char* data, qsizetype at, qsizetype end, qsizetype* escape) {
    const char c = data[at];
    *escape = at;
    if (c == '>') {
        return at + 1;
    }
    const bool spaced = at + 1 == end || isBlank(data[at + 1]);
    if (c == '-' || c == '*' || c == '+') {
        return spaced ? at + 1 : -1;
    }
    qsizetype i = at;
    while (i < end && i - at < 9 && data[i] >= '0' && data[i] <= '9') {
        ++i;
    }
    if (i == at || i >= end || (data[i] != '.' && data[i] != ')') ||
        !(i + 1 == end || isBlank(data[i + 1]))) {
        return -1;
    }
    *escape = i; // "1\." is the text "1."
    return i + 1;
}

// A line of one of "-", "*", "_" and blanks: a rule, which a backslash must not break.
bool isRuleLine(const char* data, qsizetype from, qsizetype end) {
    char mark = 0;
    int count = 0;
    for (qsizetype i = from; i < end; ++i) {
        const char c = data[i];
        if (isBlank(c) || c == '\r') {
            continue;
        }
        if ((c != '-' && c != '*' && c != '_') || (mark && c != mark)) {
            return false;
        }
        mark = c;
        ++count;
    }
    return count >= 3;
}

// A table's delimiter row ("|---|:-:|") of more than `maxTableColumns` cells.
bool isWideDelimiterRow(const char* data, qsizetype from, qsizetype end) {
    qsizetype cells = 0;
    bool dash = false; // every cell of a delimiter row has one
    for (qsizetype i = from; i < end; ++i) {
        const char c = data[i];
        if (c == '|') {
            cells += dash ? 1 : 0;
            dash = false;
        } else if (c == '-') {
            dash = true;
        } else if (c != ':' && !isBlank(c) && c != '\r') {
            return false;
        }
    }
    return cells + (dash ? 1 : 0) > MarkdownDocument::maxTableColumns;
}

// cmark-gfm 0.29 pays for every open list and quote on every later line, and for every column of a
// table on every row, so a few kilobytes of markers cost seconds or gigabytes. Before the parse, the
// list or quote marker past `maxDepth` on a line, and a delimiter row of too many columns, get a
// backslash in front: they stay as the text they are and open nothing.
QByteArray boundedSource(const QByteArray& utf8) {
    const char* data = utf8.constData();
    const qsizetype size = utf8.size();
    QByteArray out;
    out.reserve(size + 16);
    qsizetype start = 0;
    while (start < size) {
        qsizetype end = utf8.indexOf('\n', start);
        end = end < 0 ? size : end;
        qsizetype at = start;
        qsizetype escapeAt = -1;
        int markers = 0;
        while (at < end) {
            if (isBlank(data[at])) {
                ++at;
                continue;
            }
            qsizetype escape = -1;
            const qsizetype next = markerEnd(data, at, end, &escape);
            if (next < 0) {
                break;
            }
            if (++markers > MarkdownDocument::maxDepth) {
                if (!isRuleLine(data, start, end)) {
                    escapeAt = escape;
                }
                break;
            }
            at = next;
        }
        if (escapeAt < 0 && at < end && (data[at] == '|' || data[at] == ':' || data[at] == '-') &&
            isWideDelimiterRow(data, at, end)) {
            escapeAt = at;
        }
        const qsizetype lineEnd = end < size ? end + 1 : end;
        if (escapeAt < 0) {
            out.append(data + start, lineEnd - start);
        } else {
            out.append(data + start, escapeAt - start);
            out.append('\\');
            out.append(data + escapeAt, lineEnd - escapeAt);
        }
        start = lineEnd;
    }
    return out;
}

class Builder {
public:
    // The blocks under `parent`, which stands `depth` lists or quotes deep.
    std::vector<MdBlock> blocks(cmark_node* parent, int depth) {
        std::vector<MdBlock> out;
        for (cmark_node* node = cmark_node_first_child(parent); node; node = cmark_node_next(node)) {
            block(node, out, depth);
        }
        return out;
    }

    std::vector<MdBlock> footnotes;
    bool cut = false; // rows of a table were left out

private:
    struct Style {
        bool bold = false;
        bool italic = false;
        bool strike = false;
        QString link;
        QString linkTitle;
    };

    // Inline content; pictures and block formulas stand as blocks of their own, so a paragraph that holds
    // one is split around it. Emphasis and links nest without bound in the library's tree, so this walks
    // it with the library's iterator; past `maxDepth` styled levels the look stops changing.
    void inlines(cmark_node* parent, std::vector<MdBlock>& out, MdBlock& current) {
        struct Open {
            cmark_node* node;
            Style style;
        };
        std::vector<Open> open;
        const Style plain;
        cmark_iter* iter = cmark_iter_new(parent);
        for (cmark_event_type event = cmark_iter_next(iter); event != CMARK_EVENT_DONE;
             event = cmark_iter_next(iter)) {
            cmark_node* node = cmark_iter_get_node(iter);
            if (node == parent) {
                continue;
            }
            if (event == CMARK_EVENT_EXIT) {
                if (!open.empty() && open.back().node == node) {
                    open.pop_back();
                }
                continue;
            }
            const Style& style = open.empty() ? plain : open.back().style;
            const cmark_node_type type = kindOf(node);
            MdInline piece;
            piece.bold = style.bold;
            piece.italic = style.italic;
            piece.strike = style.strike;
            piece.link = style.link;
            piece.linkTitle = style.linkTitle;
            if (type == CMARK_NODE_TEXT || type == CMARK_NODE_HTML_INLINE) {
                piece.text = literal(node);
                current.inlines.append(piece);
            } else if (type == CMARK_NODE_CODE) {
                piece.kind = MdInline::Kind::code;
                piece.text = literal(node);
                current.inlines.append(piece);
            } else if (type == CMARK_NODE_SOFTBREAK || type == CMARK_NODE_LINEBREAK) {
                piece.kind = MdInline::Kind::lineBreak;
                current.inlines.append(piece);
            } else if (type == CMARK_NODE_EMPH || type == CMARK_NODE_STRONG ||
                       isType(node, "strikethrough") || type == CMARK_NODE_LINK) {
                if (open.size() < size_t(MarkdownDocument::maxDepth)) {
                    Style inner = style;
                    inner.italic |= type == CMARK_NODE_EMPH;
                    inner.bold |= type == CMARK_NODE_STRONG;
                    inner.strike |= isType(node, "strikethrough");
                    if (type == CMARK_NODE_LINK) {
                        inner.link = QString::fromUtf8(cmark_node_get_url(node));
                        inner.linkTitle = QString::fromUtf8(cmark_node_get_title(node));
                    }
                    open.push_back({node, std::move(inner)});
                }
            } else if (type == CMARK_NODE_IMAGE) {
                MdBlock image;
                image.kind = MdBlock::Kind::image;
                image.url = QString::fromUtf8(cmark_node_get_url(node));
                image.title = QString::fromUtf8(cmark_node_get_title(node));
                image.text = flatText(node);
                split(out, current, std::move(image));
                cmark_iter_reset(iter, node, CMARK_EVENT_EXIT); // its alternative text is taken
            } else if (type == CMARK_NODE_FOOTNOTE_REFERENCE) {
                piece.kind = MdInline::Kind::footnoteRef;
                piece.text = QString::number(footnoteNumber(literal(node)));
                current.inlines.append(piece);
            } else if (type == g_mentionType) {
                piece.kind = MdInline::Kind::mention;
                piece.text = content(node);
                current.inlines.append(piece);
            } else if (type == g_inlineFormulaType) {
                piece.kind = MdInline::Kind::formula;
                piece.text = content(node);
                current.inlines.append(piece);
            } else if (type == g_blockFormulaType) {
                MdBlock formula;
                formula.kind = MdBlock::Kind::formula;
                formula.text = content(node);
                split(out, current, std::move(formula));
            }
            // Anything else: its children in place, in the look around it.
        }
        cmark_iter_free(iter);
    }

    static void trimBreaks(QList<MdInline>& pieces) {
        qsizetype leading = 0;
        while (leading < pieces.size() && pieces[leading].kind == MdInline::Kind::lineBreak) {
            ++leading;
        }
        pieces.remove(0, leading);
        while (!pieces.isEmpty() && pieces.last().kind == MdInline::Kind::lineBreak) {
            pieces.removeLast();
        }
    }

    static void split(std::vector<MdBlock>& out, MdBlock& current, MdBlock&& standalone) {
        trimBreaks(current.inlines);
        if (!current.inlines.isEmpty()) {
            out.push_back(current);
        }
        current.inlines.clear();
        out.push_back(std::move(standalone));
    }

    void textBlock(cmark_node* node, MdBlock::Kind kind, int level, std::vector<MdBlock>& out) {
        MdBlock current;
        current.kind = kind;
        current.level = level;
        inlines(node, out, current);
        trimBreaks(current.inlines);
        if (!current.inlines.isEmpty()) {
            out.push_back(std::move(current));
        }
    }

    QList<MdInline> cellInlines(cmark_node* cell) {
        std::vector<MdBlock> standing;
        MdBlock current;
        inlines(cell, standing, current);
        if (standing.empty()) {
            return current.inlines;
        }
        // Pictures and block formulas cannot stand in a cell; their text stays, in its place.
        QList<MdInline> pieces;
        for (const MdBlock& b : standing) {
            if (b.kind == MdBlock::Kind::paragraph) {
                pieces += b.inlines;
            } else {
                MdInline piece;
                piece.text = b.text;
                pieces.append(piece);
            }
        }
        return pieces + current.inlines;
    }

    int footnoteNumber(const QString& label) {
        bool numeric = false;
        const int n = label.toInt(&numeric);
        if (numeric && !m_footnoteLabels.contains(label)) {
            return n;
        }
        auto it = m_footnoteLabels.find(label);
        if (it == m_footnoteLabels.end()) {
            it = m_footnoteLabels.insert(label, int(m_footnoteLabels.size()) + 1);
        }
        return *it;
    }

    // What stands deeper than `maxDepth` lists and quotes: its paragraphs, code, tables and rules in
    // order, flat at this level. The library's iterator walks it, never recursing.
    void flatten(cmark_node* parent, std::vector<MdBlock>& out, int depth) {
        cmark_iter* iter = cmark_iter_new(parent);
        for (cmark_event_type event = cmark_iter_next(iter); event != CMARK_EVENT_DONE;
             event = cmark_iter_next(iter)) {
            cmark_node* node = cmark_iter_get_node(iter);
            if (event != CMARK_EVENT_ENTER || node == parent) {
                continue;
            }
            switch (cmark_node_get_type(node)) {
            case CMARK_NODE_PARAGRAPH:
            case CMARK_NODE_HEADING:
            case CMARK_NODE_CODE_BLOCK:
            case CMARK_NODE_HTML_BLOCK:
            case CMARK_NODE_THEMATIC_BREAK:
                break;
            default:
                if (!isType(node, "table")) {
                    continue; // a container: into it
                }
            }
            block(node, out, depth);
            cmark_iter_reset(iter, node, CMARK_EVENT_EXIT);
        }
        cmark_iter_free(iter);
    }

    void block(cmark_node* node, std::vector<MdBlock>& out, int depth) {
        const cmark_node_type type = cmark_node_get_type(node);
        if ((type == CMARK_NODE_BLOCK_QUOTE || type == CMARK_NODE_LIST) &&
            depth >= MarkdownDocument::maxDepth) {
            flatten(node, out, depth);
            return;
        }
        switch (type) {
        case CMARK_NODE_PARAGRAPH:
            textBlock(node, MdBlock::Kind::paragraph, 0, out);
            return;
        case CMARK_NODE_HEADING:
            textBlock(node, MdBlock::Kind::heading, cmark_node_get_heading_level(node), out);
            return;
        case CMARK_NODE_CODE_BLOCK: {
            MdBlock code;
            code.kind = MdBlock::Kind::code;
            code.text = literal(node);
            if (code.text.endsWith(QLatin1Char('\n'))) {
                code.text.chop(1);
            }
            const QString info = QString::fromUtf8(cmark_node_get_fence_info(node)).trimmed();
            code.language = info.section(QLatin1Char(' '), 0, 0);
            out.push_back(std::move(code));
            return;
        }
        case CMARK_NODE_HTML_BLOCK: {
            // Raw HTML is shown as the text it is.
            QString raw = literal(node);
            while (raw.endsWith(QLatin1Char('\n'))) {
                raw.chop(1);
            }
            out.push_back(linesAsText(raw));
            return;
        }
        case CMARK_NODE_BLOCK_QUOTE: {
            MdBlock quote;
            quote.kind = MdBlock::Kind::quote;
            quote.children = blocks(node, depth + 1);
            out.push_back(std::move(quote));
            return;
        }
        case CMARK_NODE_LIST: {
            MdBlock list;
            list.kind = MdBlock::Kind::list;
            list.level = cmark_node_get_list_type(node) == CMARK_ORDERED_LIST
                             ? qMax(0, cmark_node_get_list_start(node))
                             : -1;
            for (cmark_node* item = cmark_node_first_child(node); item; item = cmark_node_next(item)) {
                MdBlock entry;
                entry.kind = MdBlock::Kind::listItem;
                entry.task = isType(item, "tasklist");
                entry.checked = entry.task && cmark_gfm_extensions_get_tasklist_item_checked(item);
                entry.children = blocks(item, depth + 1);
                list.children.push_back(std::move(entry));
            }
            out.push_back(std::move(list));
            return;
        }
        case CMARK_NODE_THEMATIC_BREAK: {
            MdBlock rule;
            rule.kind = MdBlock::Kind::rule;
            out.push_back(std::move(rule));
            return;
        }
        case CMARK_NODE_FOOTNOTE_DEFINITION: {
            MdBlock entry;
            entry.kind = MdBlock::Kind::listItem;
            entry.children = blocks(node, depth + 1);
            footnotes.push_back(std::move(entry));
            return;
        }
        default:
            break;
        }
        if (isType(node, "table")) {
            MdBlock table;
            table.kind = MdBlock::Kind::table;
            const uint16_t columns = cmark_gfm_extensions_get_table_columns(node);
            const uint8_t* align = cmark_gfm_extensions_get_table_alignments(node);
            for (int c = 0; c < columns; ++c) {
                const uint8_t a = align ? align[c] : 0;
                table.alignments.append(a == 'l' ? 1 : a == 'c' ? 2 : a == 'r' ? 3 : 0);
            }
            // The head and as many rows as `maxTableCells` allows.
            const size_t rows =
                qMax(size_t(1), size_t(MarkdownDocument::maxTableCells) / qMax<size_t>(columns, 1));
            for (cmark_node* row = cmark_node_first_child(node); row; row = cmark_node_next(row)) {
                if (table.rows.size() == rows) {
                    cut = true;
                    break;
                }
                std::vector<QList<MdInline>> cells;
                for (cmark_node* cell = cmark_node_first_child(row); cell; cell = cmark_node_next(cell)) {
                    cells.push_back(cellInlines(cell));
                }
                cells.resize(columns);
                table.rows.push_back(std::move(cells));
            }
            out.push_back(std::move(table));
            return;
        }
        // Anything else: its children in place, counted as a level.
        if (depth >= MarkdownDocument::maxDepth) {
            flatten(node, out, depth);
            return;
        }
        std::vector<MdBlock> inner = blocks(node, depth + 1);
        for (MdBlock& b : inner) {
            out.push_back(std::move(b));
        }
    }

    QHash<QString, int> m_footnoteLabels;
};

void appendPlain(const QList<MdInline>& pieces, QString& out) {
    for (const MdInline& piece : pieces) {
        switch (piece.kind) {
        case MdInline::Kind::lineBreak:
            out += QLatin1Char('\n');
            break;
        case MdInline::Kind::mention:
            out += QLatin1Char('@') + piece.text;
            break;
        case MdInline::Kind::formula:
            out += QLatin1Char('$') + piece.text + QLatin1Char('$');
            break;
        case MdInline::Kind::footnoteRef:
            out += QLatin1String("[") + piece.text + QLatin1String("]");
            break;
        default:
            out += piece.text;
        }
    }
}

void appendPlain(const std::vector<MdBlock>& blocks, QString& out) {
    for (const MdBlock& block : blocks) {
        if (!out.isEmpty() && !out.endsWith(QLatin1Char('\n'))) {
            out += QLatin1Char('\n');
        }
        switch (block.kind) {
        case MdBlock::Kind::code:
            out += block.text;
            break;
        case MdBlock::Kind::formula:
            out += QLatin1String("$$") + block.text + QLatin1String("$$");
            break;
        case MdBlock::Kind::image:
            out += block.text;
            break;
        case MdBlock::Kind::table:
            for (const auto& row : block.rows) {
                QStringList cells;
                for (const QList<MdInline>& cell : row) {
                    QString text;
                    appendPlain(cell, text);
                    cells << text;
                }
                out += cells.join(QLatin1Char('\t')) + QLatin1Char('\n');
            }
            break;
        default:
            appendPlain(block.inlines, out);
            appendPlain(block.children, out);
        }
    }
}

// Whether cmark-gfm and its extensions are loaded; the first failure is logged, later ones are not.
bool cmarkAvailable() {
    QString error;
    if (ensureCmarkLoaded(&error)) {
        return true;
    }
    static std::atomic_bool logged = false;
    if (!logged.exchange(true)) {
        logDebug(QStringLiteral("[Markdown]"), error);
    }
    return false;
}

// The text as typed, without markup: one paragraph of its lines, which the renderer lays out as text.
std::vector<MdBlock> typedText(const QString& source) {
    if (source.isEmpty()) {
        return {};
    }
    std::vector<MdBlock> blocks;
    blocks.push_back(linesAsText(source));
    return blocks;
}

} // namespace

MarkdownDocument MarkdownDocument::parse(const QString& source, const KnownName& knownName) {
    MarkdownDocument document;
    QStringView shown = source;
    if (shown.size() > maxSourceChars) {
        qsizetype end = maxSourceChars;
        if (shown[end - 1].isHighSurrogate()) {
            --end;
        }
        shown = shown.first(end);
        document.m_cut = true;
    }
    if (!cmarkAvailable()) {
        document.m_blocks = typedText(shown.toString());
        return document;
    }
    const Extensions& ext = extensions();
    const QByteArray utf8 = boundedSource(shown.toUtf8());
    // The library links each bare e-mail address at a cost that grows faster than their number; a text of
    // hundreds of "@" keeps only the links written as links.
    const bool bareLinks = utf8.count('@') <= maxAddressSigns;
    cmark_parser* parser =
        cmark_parser_new(CMARK_OPT_FOOTNOTES | CMARK_OPT_HARDBREAKS | CMARK_OPT_VALIDATE_UTF8);
    for (cmark_syntax_extension* e : ext.list) {
        if (e != ext.autolink || bareLinks) {
            cmark_parser_attach_syntax_extension(parser, e);
        }
    }
    QHash<cmark_node*, cmark_node_type> standIns;
    t_knownName = &knownName;
    t_cellStandIns = &standIns;
    cmark_parser_feed(parser, utf8.constData(), size_t(utf8.size()));
    cmark_node* root = cmark_parser_finish(parser);
    t_knownName = nullptr;
    Builder builder;
    document.m_blocks = builder.blocks(root, 0);
    t_cellStandIns = nullptr;
    document.m_cut = document.m_cut || builder.cut;
    if (!builder.footnotes.empty()) {
        MdBlock notes;
        notes.kind = MdBlock::Kind::footnotes;
        notes.children = std::move(builder.footnotes);
        document.m_blocks.push_back(std::move(notes));
    }
    cmark_node_free(root);
    cmark_parser_free(parser);
    return document;
}

QString MarkdownDocument::plainText() const {
    QString out;
    appendPlain(m_blocks, out);
    return out;
}
