/*
 * Rewrites HTML in a single pass over its comments and tags. Text between two matches is copied
 * with its angle brackets escaped, while a tag is dropped alone, dropped with its content, or
 * rebuilt from its lower-cased name and a checked style attribute. No tag is copied as it came, so
 * the markup in the result has only names from the kept list. The one state carried from tag to
 * tag is the name of the element being skipped.
 */
#include "widgets/html_sanitizer.h"

#include <QRegularExpression>
#include <QSet>

namespace {

const QSet<QString>& keptElements() {
    static const QSet<QString> names{
        QStringLiteral("p"),     QStringLiteral("div"), QStringLiteral("span"),      QStringLiteral("strong"),
        QStringLiteral("b"),     QStringLiteral("em"),  QStringLiteral("i"),         QStringLiteral("u"),
        QStringLiteral("br"),    QStringLiteral("ul"),  QStringLiteral("ol"),        QStringLiteral("li"),
        QStringLiteral("h1"),    QStringLiteral("h2"),  QStringLiteral("h3"),        QStringLiteral("h4"),
        QStringLiteral("h5"),    QStringLiteral("h6"),  QStringLiteral("sub"),       QStringLiteral("sup"),
        QStringLiteral("small"), QStringLiteral("hr"),  QStringLiteral("blockquote")};
    return names;
}

// Dropped together with everything up to their closing tag.
const QSet<QString>& droppedWithContent() {
    static const QSet<QString> names{
        QStringLiteral("script"),   QStringLiteral("style"),    QStringLiteral("title"),
        QStringLiteral("head"),     QStringLiteral("iframe"),   QStringLiteral("frame"),
        QStringLiteral("frameset"), QStringLiteral("object"),   QStringLiteral("embed"),
        QStringLiteral("applet"),   QStringLiteral("noscript"), QStringLiteral("template"),
        QStringLiteral("svg"),      QStringLiteral("math"),     QStringLiteral("textarea"),
        QStringLiteral("select"),   QStringLiteral("form"),     QStringLiteral("audio"),
        QStringLiteral("video")};
    return names;
}

// Ampersands are left alone, so an entity already in the text is not escaped a second time.
QString escapeLoose(QString text) {
    text.replace(u'<', QStringLiteral("&lt;"));
    text.replace(u'>', QStringLiteral("&gt;"));
    return text;
}

// The style attribute, kept only when nothing in it can name a resource.
QString safeStyle(const QString& attributes) {
    // The name must open the attributes or follow white space, so "data-style" does not match. An
    // unquoted value does not match either and is dropped.
    static const QRegularExpression style(QStringLiteral("(?:^|\\s)style\\s*=\\s*(?:\"([^\"]*)\"|'([^']*)')"),
                                          QRegularExpression::CaseInsensitiveOption);
    const QRegularExpressionMatch match = style.match(attributes);
    if (!match.hasMatch()) {
        return {};
    }
    // Group 1 is null when the single-quoted form matched; group 2 then holds the value.
    QString value = match.captured(1).isNull() ? match.captured(2) : match.captured(1);
    const QString lower = value.toLower();
    // One hit anywhere drops the whole attribute: "color: red; background: url(x)" loses its
    // colour too. Backslash and ampersand are refused because an escape or entity could spell a
    // word this search would not see.
    for (const char* risky : {"url", "image", "expression", "import", "\\", "&"}) {
        if (lower.contains(QLatin1String(risky))) {
            return {};
        }
    }
    // A single-quoted value may hold double quotes, which would end the attribute early in the
    // double quotes written below.
    value.replace(u'"', QStringLiteral("&quot;"));
    value.replace(u'<', QStringLiteral("&lt;"));
    return QStringLiteral(" style=\"%1\"").arg(value);
}

} // namespace

QString HtmlSanitizer::sanitize(const QString& html) {
    // Quoted values are matched whole, so a ">" inside one does not end the tag. A comment that is
    // never closed swallows what follows it.
    static const QRegularExpression token(
        QStringLiteral("<!--.*?(?:-->|$)|<(/?)([a-zA-Z][a-zA-Z0-9]*)((?:[^>\"']|\"[^\"]*\"|'[^']*')*)>"),
        QRegularExpression::DotMatchesEverythingOption);
    QString out;
    out.reserve(html.size());
    QString skipping; // the element whose content is being dropped
    qsizetype position = 0;
    QRegularExpressionMatchIterator it = token.globalMatch(html);
    while (it.hasNext()) {
        const QRegularExpressionMatch match = it.next();
        if (skipping.isEmpty()) {
            out += escapeLoose(html.mid(position, match.capturedStart() - position));
        }
        position = match.capturedEnd();
        if (match.captured(2).isEmpty()) {
            continue; // a comment
        }
        const bool closing = !match.captured(1).isEmpty();
        QString name = match.captured(2).toLower();
        const QString attributes = match.captured(3);
        if (!skipping.isEmpty()) {
            if (closing && name == skipping) {
                skipping.clear();
            }
            continue;
        }
        if (droppedWithContent().contains(name)) {
            // A stray closing tag, or one ending in a slash, starts no skip; only the tag itself
            // goes.
            if (!closing && !attributes.trimmed().endsWith(u'/')) {
                skipping = name;
            }
            continue;
        }
        // Opening and closing tags are both renamed, so the pair stays balanced around the link's
        // text.
        if (name == u"a") {
            name = QStringLiteral("span");
        }
        // Only the tag goes here; the text inside an unlisted element is still copied.
        if (!keptElements().contains(name)) {
            continue;
        }
        // Both values go in with one call to arg, so a "%1" inside the style is not taken for a
        // placeholder.
        out += closing ? QStringLiteral("</%1>").arg(name)
                       : QStringLiteral("<%1%2>").arg(name, safeStyle(attributes));
    }
    // An element still being skipped at the end takes the remaining text with it.
    if (skipping.isEmpty()) {
        out += escapeLoose(html.mid(position));
    }
    return out;
}
