// Fuzz target: a post's HTML from another user, reduced to the allow-listed tree and laid out by
// HtmlBlockView at a width, measured and painted.

#include "fuzz_app.h"
#include "utils/html/allowed_html.h"
#include "widgets/html_block_view.h"

#include <QApplication>
#include <QImage>
#include <QPainter>

#include <cstdint>

namespace {

// The elements and attributes posts keep.
const HtmlAllowList& allowList() {
    // The lambda fills the list once, on the first call, and every later input reads that same
    // object, so the returned reference stays valid between runs.
    static const HtmlAllowList allow = [] {
        HtmlAllowList a;
        for (const char* tag :
             {"p",     "br",         "b",   "strong", "i",    "em",  "u",     "s",     "a",
              "img",   "h1",         "h2",  "h3",     "h4",   "h5",  "h6",    "ul",    "ol",
              "li",    "blockquote", "pre", "code",   "span", "div", "table", "thead", "tbody",
              "tfoot", "tr",         "td",  "th",     "hr",   "sub", "sup"}) {
            a.elements.insert(QString::fromLatin1(tag));
        }
        a.attributes.insert(QStringLiteral("a"), {QStringLiteral("href"), QStringLiteral("title")});
        a.attributes.insert(QStringLiteral("img"), {QStringLiteral("src"), QStringLiteral("alt")});
        a.attributePrefixes.insert(QStringLiteral("img"), {QStringLiteral("data-square-")});
        return a;
    }();
    return allow;
}

// Every kind of block the view makes: boxes, preformatted text, lists, cells with borders, rules.
HtmlBlockView::Options options() {
    HtmlBlockView::Options o;
    HtmlTagStyle body;
    body.fontSize = 16;
    body.color = Qt::black;
    o.styles.insert(QStringLiteral("body"), body);
    HtmlTagStyle quote;
    quote.background = QColor(240, 240, 240);
    quote.borderLeftWidth = 3;
    quote.borderLeftColor = Qt::gray;
    quote.margin = QMargins(4, 4, 4, 4);
    quote.padding = QMargins(8, 4, 8, 4);
    o.styles.insert(QStringLiteral("blockquote"), quote);
    // Starts as a copy of the quote style, so pre keeps its background, left border, margins and
    // padding. A change to quote above this line reaches pre too.
    HtmlTagStyle pre = quote;
    pre.monospace = true;
    pre.preserveWhiteSpace = true;
    o.styles.insert(QStringLiteral("pre"), pre);
    HtmlTagStyle list;
    list.margin = QMargins(16, 0, 0, 8);
    list.listStyle = HtmlTagStyle::ListStyle::disc;
    o.styles.insert(QStringLiteral("ul"), list);
    // The same object is changed and entered again, so ol keeps the 16 pixel left margin of ul and
    // differs in its marker alone.
    list.listStyle = HtmlTagStyle::ListStyle::decimal;
    o.styles.insert(QStringLiteral("ol"), list);
    HtmlTagStyle cell;
    cell.padding = QMargins(4, 4, 4, 4);
    cell.borderColor = Qt::gray;
    o.styles.insert(QStringLiteral("td"), cell);
    // Set after td was entered, so these two apply to th, which also keeps the padding and border
    // of td.
    cell.weight = 700;
    cell.centred = true;
    o.styles.insert(QStringLiteral("th"), cell);
    HtmlTagStyle heading;
    heading.fontSize = 24;
    heading.weight = 700;
    o.styles.insert(QStringLiteral("h1"), heading);
    HtmlTagStyle rule;
    rule.margin = QMargins(0, 8, 0, 8);
    o.styles.insert(QStringLiteral("hr"), rule);
    // The attributes are ignored, so no image source is ever loaded: each picture is a blank
    // widget 40 pixels high, made without a parent and handed to the caller.
    o.imageBuilder = [](const QHash<QString, QString>&) {
        auto* picture = new QWidget;
        picture->setFixedHeight(40);
        return picture;
    };
    return o;
}

} // namespace

extern "C" int LLVMFuzzerInitialize(int*, char***) {
    // Widgets need a QApplication before the first one is built; libFuzzer calls this once, ahead
    // of any input.
    ensureFuzzApplication<QApplication>();
    return 0;
}

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
    const QString html = QString::fromUtf8(reinterpret_cast<const char*>(data), qsizetype(size));
    HtmlBlockView view(parseAllowedHtml(html, allowList()), options());
    const int height = view.heightForWidth(360);
    // The width must match the one measured above, or the height would belong to another layout.
    // The clamp turns a height of 0 into 1 and 9000 into 4096.
    view.resize(360, qBound(1, height, 4096));
    QImage image(360, 256, QImage::Format_ARGB32_Premultiplied);
    // A new QImage holds uninitialised pixels, so it is filled before anything is blended onto it.
    image.fill(Qt::white);
    // The image is 256 rows high, so of a view 4096 high just the top 256 rows land in it.
    view.render(&image);
    (void)view.plainText();
    return 0;
}
