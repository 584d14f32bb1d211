#include "utils/html/allowed_html.h"

#include "utils/html/gumbo_library.h"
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

QString tagName(const GumboElement& element) {
    if (element.tag != GUMBO_TAG_UNKNOWN) {
        return QString::fromLatin1(gumbo_normalized_tagname(element.tag));
    }
    GumboStringPiece piece = element.original_tag;
    gumbo_tag_from_original_text(&piece);
    return QString::fromUtf8(piece.data, int(piece.length)).toLower();
}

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

void appendChildren(const GumboVector& children, const HtmlAllowList& allow, QList<HtmlNode>& out);

void appendNode(const GumboNode& node, const HtmlAllowList& allow, QList<HtmlNode>& out) {
    switch (node.type) {
    case GUMBO_NODE_TEXT:
    case GUMBO_NODE_WHITESPACE:
    case GUMBO_NODE_CDATA: {
        HtmlNode text;
        text.isText = true;
        text.text = QString::fromUtf8(node.v.text.text);
        out.append(std::move(text));
        return;
    }
    case GUMBO_NODE_ELEMENT:
    case GUMBO_NODE_TEMPLATE: {
        const GumboElement& element = node.v.element;
        if (element.tag_namespace != GUMBO_NAMESPACE_HTML) {
            return;
        }
        const QString tag = tagName(element);
        if (droppedWithContent().contains(tag) || node.type == GUMBO_NODE_TEMPLATE) {
            return;
        }
        if (!allow.elements.contains(tag)) {
            appendChildren(element.children, allow, out);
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
        appendChildren(element.children, allow, kept.children);
        out.append(std::move(kept));
        return;
    }
    default:
        return;
    }
}

void appendChildren(const GumboVector& children, const HtmlAllowList& allow, QList<HtmlNode>& out) {
    for (unsigned i = 0; i < children.length; ++i) {
        appendNode(*static_cast<const GumboNode*>(children.data[i]), allow, out);
    }
}

const GumboNode* findBody(const GumboNode* node) {
    if (node->type != GUMBO_NODE_ELEMENT) {
        return nullptr;
    }
    if (node->v.element.tag == GUMBO_TAG_BODY) {
        return node;
    }
    const GumboVector& children = node->v.element.children;
    for (unsigned i = 0; i < children.length; ++i) {
        if (const GumboNode* body = findBody(static_cast<const GumboNode*>(children.data[i]))) {
            return body;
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
        if (!logged.exchange(true)) {
            logDebug(QStringLiteral("[Html]"), error);
        }
        return nullptr;
    }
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
    const GumboOptions options = *defaults;
    const QByteArray bytes = html.toUtf8();
    GumboOutput* output = gumbo_parse_with_options(&options, bytes.constData(), size_t(bytes.size()));
    if (!output) {
        return root;
    }
    if (const GumboNode* body = findBody(output->root)) {
        appendChildren(body->v.element.children, allow, root.children);
    }
    gumbo_destroy_output(&options, output);
    return root;
}
