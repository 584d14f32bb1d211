/*
 * Estimates how deep and how costly an HTML text would be to parse, without building a tree, and
 * gives the number of bytes worth handing over. Scan::run moves forward from one "<" to the next,
 * reads a tag's name and attributes and passes the name to startTag or endTag. These keep two
 * stacks, the open elements and the unclosed formatting elements, whose sizes together are the
 * depth that run adds up as work and checks against the limits. keptLength applies the byte
 * ceiling to whatever the scan returns.
 */
#include "utils/html/html_parse_bound.h"

#include "utils/utf8_boundary.h"

#include <string>
#include <string_view>
#include <unordered_map>
#include <vector>

namespace {

// Bits that are combined for one name: "table" is special, a scope, a table edge and a table part,
// and it closes an open "p".
enum Kind : unsigned {
    isVoid = 1u << 0,
    isFormatting = 1u << 1,
    isSpecial = 1u << 2,
    isScope = 1u << 3,   // a search for an element to close stops here
    isMarker = 1u << 4,  // closing it forgets the formatting elements opened inside
    isRawText = 1u << 5, // its content is text up to its own end tag
    closesP = 1u << 7,   // a start tag that closes an open "p"
    isHeading = 1u << 8,
    isTableEdge = 1u << 9,   // rows and cells never close anything outside it
    passedByItem = 1u << 10, // a new list item closes the open one through these
    isTablePart = 1u << 11,
};

// The name must be lower case. A name in none of the lists gets 0 and is still followed as an open
// element, just without special rules.
unsigned kindOf(std::string_view name) {
    static const std::unordered_map<std::string_view, unsigned> kinds = [] {
        std::unordered_map<std::string_view, unsigned> k;
        auto add = [&k](std::initializer_list<std::string_view> names, unsigned kind) {
            for (std::string_view n : names) {
                // A new key starts at 0 and each list adds its bit, so "li" ends up with isSpecial
                // and closesP.
                k[n] |= kind;
            }
        };
        add({"area",  "base",     "br",      "col",   "embed", "hr",      "img",
             "input", "keygen",   "link",    "meta",  "param", "source",  "track",
             "wbr",   "basefont", "bgsound", "frame", "image", "menuitem"},
            isVoid);
        add({"a", "b", "big", "code", "em", "font", "i", "nobr", "s", "small", "strike", "strong", "tt", "u"},
            isFormatting);
        add({"address",
             "applet",
             "area",
             "article",
             "aside",
             "base",
             "basefont",
             "bgsound",
             "blockquote",
             "body",
             "br",
             "button",
             "caption",
             "center",
             "col",
             "colgroup",
             "dd",
             "details",
             "dir",
             "div",
             "dl",
             "dt",
             "embed",
             "fieldset",
             "figcaption",
             "figure",
             "footer",
             "form",
             "frame",
             "frameset",
             "h1",
             "h2",
             "h3",
             "h4",
             "h5",
             "h6",
             "head",
             "header",
             "hgroup",
             "hr",
             "html",
             "iframe",
             "img",
             "input",
             "keygen",
             "li",
             "link",
             "listing",
             "main",
             "marquee",
             "menu",
             "meta",
             "nav",
             "noembed",
             "noframes",
             "noscript",
             "object",
             "ol",
             "p",
             "param",
             "plaintext",
             "pre",
             "script",
             "section",
             "select",
             "source",
             "style",
             "summary",
             "table",
             "tbody",
             "td",
             "template",
             "textarea",
             "tfoot",
             "th",
             "thead",
             "title",
             "tr",
             "track",
             "ul",
             "wbr",
             "xmp",
             "svg",
             "math",
             "foreignobject",
             "desc",
             "mi",
             "mo",
             "mn",
             "ms",
             "mtext",
             "annotation-xml"},
            isSpecial);
        // Wider than any scope of the parser's: a search that stops early leaves more open, never less.
        add({"applet",         "caption", "html",     "table",  "td",    "th",
             "marquee",        "object",  "template", "svg",    "math",  "foreignobject",
             "desc",           "mi",      "mo",       "mn",     "ms",    "mtext",
             "annotation-xml", "ol",      "ul",       "button", "select"},
            isScope);
        add({"td", "th", "caption", "applet", "object", "marquee", "template"}, isMarker);
        add({"script", "style", "xmp", "iframe", "noembed", "noframes", "textarea", "title"}, isRawText);
        add({"address", "article", "aside",    "blockquote", "center", "details", "dialog",    "dir",
             "div",     "dl",      "fieldset", "figcaption", "figure", "footer",  "header",    "hgroup",
             "main",    "menu",    "nav",      "ol",         "p",      "section", "summary",   "ul",
             "h1",      "h2",      "h3",       "h4",         "h5",     "h6",      "pre",       "listing",
             "form",    "table",   "hr",       "li",         "dd",     "dt",      "plaintext", "xmp"},
            closesP);
        add({"h1", "h2", "h3", "h4", "h5", "h6"}, isHeading);
        add({"table", "template", "html"}, isTableEdge);
        add({"address", "div", "p"}, passedByItem);
        add({"table", "caption", "colgroup", "tbody", "thead", "tfoot", "tr", "td", "th"}, isTablePart);
        return k;
    }();
    const auto it = kinds.find(name);
    return it == kinds.end() ? 0u : it->second;
}

bool isSpace(char c) {
    return c == ' ' || c == '\t' || c == '\n' || c == '\r' || c == '\f';
}

bool isLetter(char c) {
    return (c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z');
}

// Folds ASCII letters only and ignores the locale; the bytes of longer UTF-8 characters pass
// through unchanged.
char lower(char c) {
    return (c >= 'A' && c <= 'Z') ? char(c - 'A' + 'a') : c;
}

struct Open {
    std::string name;
    unsigned kind = 0;
    size_t formattingMark = 0; // formatting elements opened before it
};

// Good for one run: the stacks and counters are not reset. It only views the text, so the caller's
// bytes must outlive it.
class Scan {
public:
    explicit Scan(std::string_view text)
        : m_text(text) {}

    // Returns the size of the text, or the offset of the "<" of the tag that passes a limit. A cut
    // there leaves that tag out whole and cannot split a UTF-8 character.
    qsizetype run() {
        const size_t end = m_text.size();
        size_t i = 0;
        while (i < end) {
            const size_t lt = m_text.find('<', i);
            if (lt == std::string_view::npos) {
                break;
            }
            const size_t tagStart = lt;
            // Also keeps the scan from following tags beyond the byte ceiling. The offset returned
            // may lie past maxBytes; keptLength brings it down.
            if (tagStart >= size_t(HtmlParseBound::maxBytes)) {
                return qsizetype(tagStart);
            }
            // At the end of the text the zero is no letter, so a last lone "<" counts as text.
            const char next = lt + 1 < end ? m_text[lt + 1] : '\0';
            if (next == '!' || next == '?' || (next == '/' && !(lt + 2 < end && isLetter(m_text[lt + 2])))) {
                // Comments, doctypes and bogus comments end at a ">" no earlier than the first one.
                const size_t gt = m_text.find('>', lt + 1);
                if (gt == std::string_view::npos) {
                    return qsizetype(end);
                }
                i = gt + 1;
                continue;
            }
            if (!isLetter(next) && next != '/') {
                i = lt + 1; // a "<" in text
                continue;
            }
            // A "/" that gets here has a letter after it, because the other cases were taken
            // above.
            const bool closing = next == '/';
            size_t p = lt + (closing ? 2 : 1);
            std::string name;
            // The name also ends at "/", so "BR/" is read as "br".
            while (p < end && !isSpace(m_text[p]) && m_text[p] != '/' && m_text[p] != '>') {
                name.push_back(lower(m_text[p]));
                ++p;
            }
            int attributes = 0;
            p = skipAttributes(p, &attributes);
            if (attributes > HtmlParseBound::maxAttributes || ++m_tags > HtmlParseBound::maxTags) {
                return qsizetype(tagStart);
            }
            // Added before the tag takes effect, with 1 extra so that tags at depth 0 cost
            // something too. At a steady depth of 50 each tag costs 51, so the limit of 1000000
            // cuts before tag 19608, earlier than maxTags would.
            m_work += qint64(depth()) + 1;
            if (m_work > HtmlParseBound::maxWork) {
                return qsizetype(tagStart);
            }
            const unsigned kind = kindOf(name);
            if (closing) {
                endTag(name, kind);
            } else {
                startTag(name, kind);
                // Only a start tag can make the stacks grow, so end tags need no check. The tag is
                // applied first and measured afterwards, because it may close other elements
                // before it opens its own.
                if (depth() > HtmlParseBound::maxDepth) {
                    return qsizetype(tagStart);
                }
                if (kind & isRawText) {
                    // What looks like a tag in there is text and must not reach the stacks. The
                    // scan goes on at the element's own end tag, which the next round reads like
                    // any other and which closes the element.
                    p = rawTextEnd(p, name);
                }
            }
            i = p;
        }
        return qsizetype(end);
    }

private:
    // The two lists do not overlap: startTag puts a formatting element in m_formatting and not in
    // m_open, so it counts once.
    size_t depth() const { return m_open.size() + m_formatting.size(); }

    // From just after a tag's name to just after its ">", counting attributes the way the tokenizer reads
    // them (a quoted value may hold ">" and "<").
    size_t skipAttributes(size_t p, int* count) const {
        const size_t end = m_text.size();
        while (p < end) {
            const char c = m_text[p];
            if (c == '>') {
                return p + 1;
            }
            if (isSpace(c) || c == '/') {
                ++p;
                continue;
            }
            // Counts one attribute with or without a value: a=1 b c="x>y" gives 3, and the ">"
            // between the quotes does not end the tag.
            ++*count;
            ++p; // a name may begin with "="
            while (p < end && !isSpace(m_text[p]) && m_text[p] != '/' && m_text[p] != '>' &&
                   m_text[p] != '=') {
                ++p;
            }
            while (p < end && isSpace(m_text[p])) {
                ++p;
            }
            if (p >= end || m_text[p] != '=') {
                continue;
            }
            ++p;
            while (p < end && isSpace(m_text[p])) {
                ++p;
            }
            if (p < end && (m_text[p] == '"' || m_text[p] == '\'')) {
                const size_t close = m_text.find(m_text[p], p + 1);
                // Without a closing quote the value takes the rest of the text, and so the tag
                // does too.
                p = close == std::string_view::npos ? end : close + 1;
            } else {
                // A "/" belongs to an unquoted value, as in a path, though it would end a name.
                while (p < end && !isSpace(m_text[p]) && m_text[p] != '>') {
                    ++p;
                }
            }
        }
        return end;
    }

    // Where the end tag of a raw text element starts, or the end of the text.
    size_t rawTextEnd(size_t p, const std::string& name) const {
        const size_t end = m_text.size();
        for (size_t at = m_text.find("</", p); at != std::string_view::npos; at = m_text.find("</", at + 2)) {
            size_t q = at + 2;
            size_t k = 0;
            while (k < name.size() && q < end && lower(m_text[q]) == name[k]) {
                ++k;
                ++q;
            }
            // The name must end here as well: an end tag "scripts" does not close "script".
            if (k == name.size() &&
                (q >= end || isSpace(m_text[q]) || m_text[q] == '/' || m_text[q] == '>')) {
                return at;
            }
        }
        return end;
    }

    // Pops down to and including the nearest open element named in names, looking no further than an
    // element of a stopping kind (unless of a passed kind). Nothing changes when none is found.
    void closeNearest(std::initializer_list<std::string_view> names, unsigned stops, unsigned passes = 0) {
        // k is tested before it is lowered, so index 0 is visited and an empty stack ends the loop
        // at once. The name is compared before the stopping kind because the element looked for
        // may be of that kind itself, as "li" is special.
        for (size_t k = m_open.size(); k-- > 0;) {
            for (std::string_view n : names) {
                if (m_open[k].name == n) {
                    popTo(k);
                    return;
                }
            }
            if ((m_open[k].kind & stops) && !(m_open[k].kind & passes)) {
                return;
            }
        }
    }

    // Closing a marker also forgets the formatting opened inside it. If "b" was open before a "td"
    // and "i" was opened in the cell, the cell's mark is 1, and closing it drops "i" and keeps
    // "b". Elements that are no markers leave the formatting list alone.
    void popTo(size_t index) {
        while (m_open.size() > index) {
            if (m_open.back().kind & isMarker) {
                // The min keeps resize from lengthening the list with empty names.
                m_formatting.resize(std::min(m_formatting.size(), m_open.back().formattingMark));
            }
            m_open.pop_back();
        }
    }

    // The order matters: first the elements that this tag closes by implication are popped, then
    // the element is recorded, so its mark and the depth describe the state after those closings.
    void startTag(const std::string& name, unsigned kind) {
        if (kind & closesP) {
            closeNearest({"p"}, isScope);
        }
        if (name == "li") {
            // With "li" and "div" open, a new "li" passes the "div" and closes both. With "li" and
            // "ul" open it stops at the "ul", so a nested list stays inside its item.
            closeNearest({"li"}, isSpecial, passedByItem);
        } else if (name == "dd" || name == "dt") {
            closeNearest({"dd", "dt"}, isSpecial, passedByItem);
        } else if (name == "tr") {
            // The search goes through open cells and their content, so a new row closes the whole
            // previous row, but not one of a table further out.
            closeNearest({"tr"}, isTableEdge);
            impliedTableParts(false);
        } else if (name == "td" || name == "th") {
            closeNearest({"td", "th"}, isTableEdge);
            impliedTableParts(true);
        } else if (name == "tbody" || name == "thead" || name == "tfoot") {
            closeNearest({"tbody", "thead", "tfoot"}, isTableEdge);
        } else if (name == "option" || name == "optgroup") {
            if (!m_open.empty() && m_open.back().name == "option") {
                popTo(m_open.size() - 1);
            }
        } else if ((kind & isHeading) && !m_open.empty() && (m_open.back().kind & isHeading)) {
            popTo(m_open.size() - 1);
        }
        if (kind & isFormatting) {
            // Links do not nest, so a new "a" replaces the open one. Other names pile up: ten
            // unclosed "b" count as ten.
            if (name == "a") {
                removeLastFormatting("a");
            }
            m_formatting.push_back(name);
            return;
        }
        // Void elements have no content and are not pushed, but the closing rules above have
        // already run for them: "hr" still closes an open "p".
        if (kind & isVoid) {
            return;
        }
        // An element that is not void is opened even when its tag ends in "/>", because run does
        // not look at that slash.
        m_open.push_back({name, kind, m_formatting.size()});
    }

    // A row straight in a table gets a body, a cell straight in a table or body gets a row, as the parser
    // adds them.
    void impliedTableParts(bool cell) {
        if (!m_open.empty() && m_open.back().name == "table") {
            m_open.push_back({"tbody", kindOf("tbody"), m_formatting.size()});
        }
        if (cell && !m_open.empty() &&
            (m_open.back().name == "tbody" || m_open.back().name == "thead" ||
             m_open.back().name == "tfoot")) {
            m_open.push_back({"tr", kindOf("tr"), m_formatting.size()});
        }
    }

    void endTag(const std::string& name, unsigned kind) {
        if (kind & isFormatting) {
            removeLastFormatting(name);
            return;
        }
        // An end tag "div" in a cell stops at the "td" and closes nothing outside it, while an end
        // tag "tr" passes the "td" and closes the cell with the row. Without a match the tag
        // changes nothing.
        if (kind & isSpecial) {
            // Table parts close within their table, what is inside a cell included; the rest within a scope.
            const unsigned stops = (kind & isTablePart) ? unsigned(isTableEdge) : unsigned(isScope);
            for (size_t k = m_open.size(); k-- > 0;) {
                if (m_open[k].name == name) {
                    popTo(k);
                    return;
                }
                if (m_open[k].kind & stops) {
                    return;
                }
            }
            return;
        }
        // Other elements, such as "span", are closed only within the nearest special element: an
        // end tag "span" inside a "div" does not reach a "span" opened around that "div".
        for (size_t k = m_open.size(); k-- > 0;) {
            if (m_open[k].name == name) {
                popTo(k);
                return;
            }
            if (m_open[k].kind & isSpecial) {
                return;
            }
        }
    }

    // Looks back only as far as the innermost open marker, so an end tag "b" in a table cell
    // leaves a "b" opened before the cell in place.
    void removeLastFormatting(std::string_view name) {
        const size_t mark = lastMarkerMark();
        for (size_t k = m_formatting.size(); k-- > mark;) {
            if (m_formatting[k] == name) {
                m_formatting.erase(m_formatting.begin() + std::ptrdiff_t(k));
                return;
            }
        }
    }

    size_t lastMarkerMark() const {
        for (size_t k = m_open.size(); k-- > 0;) {
            if (m_open[k].kind & isMarker) {
                return std::min(m_open[k].formattingMark, m_formatting.size());
            }
        }
        // With no marker open, the whole formatting list is within reach.
        return 0;
    }

    std::string_view m_text;
    std::vector<Open> m_open;
    std::vector<std::string> m_formatting;
    int m_tags = 0;
    qint64 m_work = 0;
};

} // namespace

qsizetype HtmlParseBound::keptLength(const QByteArray& html) {
    qsizetype kept = Scan(std::string_view(html.constData(), size_t(html.size()))).run();
    // The scan looks only at tags, so 2 MiB of plain text comes back at full length and is
    // shortened here.
    if (kept > maxBytes) {
        kept = qsizetype(Utf8::headLength(std::string_view(html.constData(), size_t(html.size())), maxBytes));
    }
    return kept;
}
