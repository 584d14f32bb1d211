#pragma once

#include <QHash>
#include <QList>
#include <QSet>
#include <QString>
#include <QStringList>

// Outside HTML reduced to an allow-listed tree. The HTML5 parser copes with any input; elements off the
// list are unwrapped (their children stay), except the ones that carry code, styles, embedded documents or
// forms, which go with all their content. Only listed attributes survive; comments are dropped.
struct HtmlNode {
    bool isText = false;
    QString tag; // lower case; "body" for the root
    QString text;
    QHash<QString, QString> attributes;
    QList<HtmlNode> children;

    QString attribute(const QString& name) const { return attributes.value(name); }
};

struct HtmlAllowList {
    QSet<QString> elements;
    // Attribute names kept per element, and name prefixes ("data-square-") kept per element.
    QHash<QString, QStringList> attributes;
    QHash<QString, QStringList> attributePrefixes;
};

// What one document keeps: elements nested deeper than maxDepth keep only their text, and past maxElements
// elements or maxTextLength characters of text the rest of the document is cut (HtmlParseBound cuts the
// text before the parser sees it).
struct AllowedHtmlLimits {
    static constexpr int maxDepth = 32;
    static constexpr int maxElements = 5000;
    static constexpr qsizetype maxTextLength = 200000;
};

// The children of the document's body, under a root of tag "body".
HtmlNode parseAllowedHtml(const QString& html, const HtmlAllowList& allow);
