/*
 * Turns HTML text into a tree of HtmlNode that holds only what the caller's allow list names.
 * parseAllowedHtml shortens the UTF-8 bytes to HtmlParseBound's limit, has gumbo parse them, finds
 * the body and lets Walk copy it into the result. Walk's children and node call each other down
 * the parsed tree and share their counters and one cut flag, which ends the walk at every level.
 * defaultOptions has to succeed before a gumbo function is called, because it is what loads the
 * library.
 */
#include "utils/html/allowed_html.h"

#include "utils/html/gumbo_library.h"
#include "utils/html/html_parse_bound.h"
#include "utils/lazy_library.h"
#include "utils/log.h"

#include <gumbo.h>

#include <atomic>

namespace {

// Dropped with everything inside: code, styles, embedded documents, forms and foreign content.
const QSet<QString>& droppedWithContent() {
    static const QSet<QString> tags{
        QStringLiteral("script"),   QStringLiteral("style"),    QStringLiteral("iframe"),
        QStringLiteral("frame"),    QStringLiteral("frameset"), QStringLiteral("object"),
        QStringLiteral("embed"),    QStringLiteral("applet"),   QStringLiteral("form"),
        QStringLiteral("input"),    QStringLiteral("button"),   QStringLiteral("select"),
        QStringLiteral("textarea"), QStringLiteral("svg"),      QStringLiteral("math"),
        QStringLiteral("noscript"), QStringLiteral("template"), QStringLiteral("head"),
        QStringLiteral("title"),    QStringLiteral("meta"),     QStringLiteral("link"),
        QStringLiteral("base"),     QStringLiteral("audio"),    QStringLiteral("video"),
        QStringLiteral("canvas"),   QStringLiteral("noembed"),  QStringLiteral("noframes")};
    return tags;
}

// The names compared with the allow list and the dropped set are lower case, so both branches must
// give lower case.
QString tagName(const GumboElement& element) {
    if (element.tag != GUMBO_TAG_UNKNOWN) {
        return QString::fromLatin1(gumbo_normalized_tagname(element.tag));
    }
    // An unknown tag has no name in gumbo's enum, so the name comes from the source text. The call
    // below narrows the piece in place from the whole tag to its name, which is why it works on a
    // copy.
    GumboStringPiece piece = element.original_tag;
    gumbo_tag_from_original_text(&piece);
    return QString::fromUtf8(piece.data, int(piece.length)).toLower();
}

// The comparison is case-sensitive, so name must already be lower case. A tag that is no key in
// either table gets an empty list and so keeps no attributes.
bool attributeAllowed(const HtmlAllowList& allow, const QString& tag, const QString& name) {
    if (allow.attributes.value(tag).contains(name)) {
        return true;
    }
    for (const QString& prefix : allow.attributePrefixes.value(tag)) {
        if (name.startsWith(prefix)) {
            return true;
        }
    }
    return false;
}

// One walk over gumbo's tree into ours, counting what it keeps: past a limit the rest is cut.
struct Walk {
    // A reference: the allow list must outlive the walk.
    const HtmlAllowList& allow;
    int elements = 0;
    qsizetype textLength = 0;
    bool cut = false;

    // parsedDepth grows with every element entered, keptDepth only with those kept. An allowed
    // element straight inside an unwrapped one at the top of the body is met at parsedDepth 1 and
    // keptDepth 0.
    void children(const GumboVector& list, int parsedDepth, int keptDepth, QList<HtmlNode>& out) {
        // The input bound keeps gumbo's tree far shallower; this only keeps the walk's stack bounded.
        if (parsedDepth > kMaxParsedDepth) {
            cut = true;
            return;
        }
        for (unsigned i = 0; i < list.length && !cut; ++i) {
            node(*static_cast<const GumboNode*>(list.data[i]), parsedDepth, keptDepth, out);
        }
    }

    void node(const GumboNode& node, int parsedDepth, int keptDepth, QList<HtmlNode>& out) {
        switch (node.type) {
        case GUMBO_NODE_TEXT:
        case GUMBO_NODE_WHITESPACE:
        case GUMBO_NODE_CDATA: {
            HtmlNode text;
            text.isText = true;
            text.text = QString::fromUtf8(node.v.text.text);
            // The text that crosses the limit is shortened, not dropped: with 199990 characters
            // already counted, a text of 25 keeps its first 10 and sets cut.
            if (textLength + text.text.size() > AllowedHtmlLimits::maxTextLength) {
                text.text.truncate(AllowedHtmlLimits::maxTextLength - textLength);
                cut = true;
            }
            textLength += text.text.size();
            out.append(std::move(text));
            return;
        }
        case GUMBO_NODE_ELEMENT:
        case GUMBO_NODE_TEMPLATE: {
            const GumboElement& element = node.v.element;
            // Foreign elements go by namespace, not by name, since one inside SVG can have the
            // same name as an allowed HTML element.
            if (element.tag_namespace != GUMBO_NAMESPACE_HTML) {
                return;
            }
            const QString tag = tagName(element);
            // This comes before the allow list is asked, so listing one of these tags there does
            // not bring it back.
            if (droppedWithContent().contains(tag) || node.type == GUMBO_NODE_TEMPLATE) {
                return;
            }
            // Elements deeper than the limit keep only their text.
            if (!allow.elements.contains(tag) || keptDepth >= AllowedHtmlLimits::maxDepth) {
                // The children go straight into the list the unwrapped element would have joined,
                // so their order in the document is kept and keptDepth stays as it is.
                children(element.children, parsedDepth + 1, keptDepth, out);
                return;
            }
            if (++elements > AllowedHtmlLimits::maxElements) {
                cut = true;
                return;
            }
            HtmlNode kept;
            kept.tag = tag;
            for (unsigned i = 0; i < element.attributes.length; ++i) {
                const auto* attribute = static_cast<const GumboAttribute*>(element.attributes.data[i]);
                const QString name = QString::fromUtf8(attribute->name).toLower();
                if (attributeAllowed(allow, tag, name)) {
                    kept.attributes.insert(name, QString::fromUtf8(attribute->value));
                }
            }
            // If a limit is hit in here, the element is still appended with the children it has so
            // far. The elements around it do the same as the calls return, so what was kept before
            // the cut stays in the tree.
            children(element.children, parsedDepth + 1, keptDepth + 1, kept.children);
            out.append(std::move(kept));
            return;
        }
        default:
            return;
        }
    }

    static constexpr int kMaxParsedDepth = 1024;
};

// The parser always puts "body" among the children of the root "html".
const GumboNode* findBody(const GumboNode* root) {
    if (root->type != GUMBO_NODE_ELEMENT) {
        return nullptr;
    }
    const GumboVector& children = root->v.element.children;
    for (unsigned i = 0; i < children.length; ++i) {
        const auto* child = static_cast<const GumboNode*>(children.data[i]);
        if (child->type == GUMBO_NODE_ELEMENT && child->v.element.tag == GUMBO_TAG_BODY) {
            return child;
        }
    }
    return nullptr;
}

// gumbo's default options, or null when the library cannot be loaded (logged the first time only). They are
// data, which no stub can forward, so their address comes from the library itself.
const GumboOptions* defaultOptions() {
    QString error;
    if (!gumboLibrary().ensureLoaded(&error)) {
        static std::atomic_bool logged = false;
        // exchange returns the old value, so exactly one caller logs even when several threads
        // fail together.
        if (!logged.exchange(true)) {
            logDebug(QStringLiteral("[Html]"), error);
        }
        return nullptr;
    }
    // Initialised only once the library is loaded. A failed load returns above, so the next call
    // asks for the library again.
    static const auto* options =
        static_cast<const GumboOptions*>(gumboLibrary().function("kGumboDefaultOptions"));
    return options;
}

} // namespace

HtmlNode parseAllowedHtml(const QString& html, const HtmlAllowList& allow) {
    HtmlNode root;
    root.tag = QStringLiteral("body");
    const GumboOptions* defaults = defaultOptions();
    // Without the parser the text cannot be told from its markup, so none of it is given: the same empty body
    // as a parse that gave no tree.
    if (!defaults) {
        return root;
    }
    // Parsing and destroying must get the same options, because they carry the allocator functions
    // that gumbo allocates and frees with.
    const GumboOptions options = *defaults;
    // This buffer must stay alive and unchanged until the walk is over: gumbo's original_tag
    // points into it, and tagName reads it for unknown tags.
    QByteArray bytes = html.toUtf8();
    const qsizetype kept = HtmlParseBound::keptLength(bytes);
    if (kept < bytes.size()) {
        logDebug(
            QStringLiteral("[Html]"),
            QStringLiteral("parsing %1 of %2 bytes: the rest passes a limit").arg(kept).arg(bytes.size()));
        bytes.truncate(kept);
    }
    GumboOutput* output = gumbo_parse_with_options(&options, bytes.constData(), size_t(bytes.size()));
    if (!output) {
        return root;
    }
    if (const GumboNode* body = findBody(output->root)) {
        Walk walk{allow};
        walk.children(body->v.element.children, 0, 0, root.children);
        if (walk.cut) {
            logDebug(QStringLiteral("[Html]"),
                     QStringLiteral("the rest of the document passes a limit: not shown"));
        }
    }
    gumbo_destroy_output(&options, output);
    return root;
}
