/*
 * Turns a post's body into widgets: the constructor gets one HTML string for the post, parses it
 * against an allow list and gives the tree to an HtmlBlockView with the style table. For pictures
 * the view calls back into buildImage, which looks them up in m_mediaByPath, so that map has to be
 * filled before the view is made. The style table also decides which elements the parser keeps.
 * Without a body no view exists, and the size methods answer zero.
 */
#include "widgets/square/square_html_content.h"

#include "platform/url_opener.h"
#include "theme/app_theme.h"
#include "uploads/square_html.h"
#include "uploads/square_media_display.h"
#include "utils/html/allowed_html.h"
#include "widgets/square/square_icons.h"
#include "widgets/square/square_image_viewer.h"
#include "widgets/square/square_media_image.h"

#include <QPainter>

#include <algorithm>
#include <QUrl>
#include <QVBoxLayout>

namespace {

// The box shown in place of a picture that cannot be shown.
class BrokenPictureBox : public QWidget {
public:
    // Only the height is fixed; the layout sets the width, so the icon is centred anew at each
    // paint.
    BrokenPictureBox() { setFixedHeight(SquareMediaImage::boxHeight); }

protected:
    void paintEvent(QPaintEvent*) override {
        QPainter painter(this);
        const ThemeTokens& tokens = AppTheme::current();
        painter.fillRect(rect(), tokens.scheme.surfaceContainerHighest);
        painter.drawPixmap((width() - 32) / 2, (height() - 32) / 2,
                           SquareIcons::brokenImage(32, tokens.scheme.onSurfaceVariant, devicePixelRatioF()));
    }
};

// Whether the tree shows any text or picture; the tree is at most AllowedHtmlLimits::maxDepth deep.
bool showsSomething(const HtmlNode& node) {
    // Text of nothing but white space does not count.
    if (node.isText) {
        return !node.text.trimmed().isEmpty();
    }
    if (node.tag == QLatin1String("img")) {
        return true;
    }
    // An element without children yields false, so a body of only line breaks or rules counts as
    // showing nothing.
    return std::any_of(node.children.cbegin(), node.children.cend(), showsSomething);
}

// QMargins runs left, top, right, bottom: above and below are the second and fourth values, and
// the sides stay 0.
HtmlTagStyle headed(double size, int weight, int above, int below) {
    HtmlTagStyle s;
    s.fontSize = size;
    s.weight = weight;
    s.margin = QMargins(0, above, 0, below);
    return s;
}

} // namespace

// The keys double as the list of elements allowList keeps, so a tag added here is also let through
// from posts, and one removed here is no longer kept.
HtmlStyleTable SquareHtmlContent::tagStyles(const ThemeTokens& tokens) {
    // Sizes near the text size derive from this: h5 is 16, h6, code and pre are 15. The larger
    // headings have fixed sizes.
    const double base = 16;
    const ColorScheme& c = tokens.scheme;
    HtmlStyleTable t;
    HtmlTagStyle body;
    body.fontSize = base;
    body.color = c.onSurface;
    t.insert(QStringLiteral("body"), body);
    HtmlTagStyle p;
    p.fontSize = base;
    p.margin = QMargins(0, 0, 0, 8);
    t.insert(QStringLiteral("p"), p);
    t.insert(QStringLiteral("h1"), headed(24, 700, 12, 8));
    t.insert(QStringLiteral("h2"), headed(20, 700, 12, 8));
    t.insert(QStringLiteral("h3"), headed(18, 600, 10, 6));
    t.insert(QStringLiteral("h4"), headed(16, 600, 8, 6));
    t.insert(QStringLiteral("h5"), headed(base, 600, 8, 4));
    t.insert(QStringLiteral("h6"), headed(base - 1, 600, 8, 4));
    HtmlTagStyle bold;
    bold.weight = 700;
    t.insert(QStringLiteral("strong"), bold);
    t.insert(QStringLiteral("b"), bold);
    HtmlTagStyle italic;
    italic.italic = true;
    t.insert(QStringLiteral("em"), italic);
    t.insert(QStringLiteral("i"), italic);
    HtmlTagStyle underline;
    underline.underline = true;
    t.insert(QStringLiteral("u"), underline);
    HtmlTagStyle strike;
    strike.lineThrough = true;
    t.insert(QStringLiteral("s"), strike);
    t.insert(QStringLiteral("strike"), strike);
    HtmlTagStyle quote;
    quote.margin = QMargins(0, 8, 0, 8);
    quote.padding = QMargins(12, 0, 0, 0);
    quote.borderLeftWidth = 3;
    quote.borderLeftColor = c.outline;
    quote.italic = true;
    // A theme may leave secondaryText unset, which shows as an invalid colour.
    quote.color = tokens.secondaryText.isValid() ? tokens.secondaryText : c.onSurfaceVariant;
    t.insert(QStringLiteral("blockquote"), quote);
    HtmlTagStyle ul;
    ul.margin = QMargins(8, 0, 0, 8);
    ul.padding = QMargins(16, 0, 0, 0);
    ul.listStyle = HtmlTagStyle::ListStyle::disc;
    t.insert(QStringLiteral("ul"), ul);
    // Copied once ul is complete, so both kinds of list share the same indent; a change to ul
    // below this line would not reach ol.
    HtmlTagStyle ol = ul;
    ol.listStyle = HtmlTagStyle::ListStyle::decimal;
    t.insert(QStringLiteral("ol"), ol);
    HtmlTagStyle li;
    li.margin = QMargins(0, 0, 0, 4);
    t.insert(QStringLiteral("li"), li);
    HtmlTagStyle code;
    code.monospace = true;
    code.fontSize = base - 1;
    code.padding = QMargins(4, 1, 4, 1);
    code.background = c.surfaceContainerHighest;
    t.insert(QStringLiteral("code"), code);
    HtmlTagStyle pre;
    pre.monospace = true;
    pre.fontSize = base - 1;
    pre.padding = QMargins(10, 10, 10, 10);
    pre.margin = QMargins(0, 8, 0, 8);
    // Code blocks depend on their line breaks and indentation being kept.
    pre.preserveWhiteSpace = true;
    pre.background = c.surfaceContainerHighest;
    t.insert(QStringLiteral("pre"), pre);
    HtmlTagStyle hr;
    hr.margin = QMargins(0, 12, 0, 12);
    hr.borderColor = c.outlineVariant;
    t.insert(QStringLiteral("hr"), hr);
    HtmlTagStyle table;
    table.margin = QMargins(0, 8, 0, 8);
    table.background = c.surface;
    t.insert(QStringLiteral("table"), table);
    HtmlTagStyle th;
    th.padding = QMargins(8, 8, 8, 8);
    th.weight = 700;
    th.centred = true;
    th.borderColor = c.outlineVariant;
    th.background = c.surfaceContainerHighest;
    t.insert(QStringLiteral("th"), th);
    HtmlTagStyle td;
    td.padding = QMargins(8, 8, 8, 8);
    td.borderColor = c.outlineVariant;
    t.insert(QStringLiteral("td"), td);
    HtmlTagStyle img;
    img.margin = QMargins(0, 8, 0, 8);
    t.insert(QStringLiteral("img"), img);
    HtmlTagStyle a;
    a.color = c.primary;
    a.underline = true;
    t.insert(QStringLiteral("a"), a);
    return t;
}

HtmlAllowList SquareHtmlContent::allowList() {
    // Built once, on the first call. Only the tag names are taken from the styles, so a later
    // change of theme does not make the list outdated.
    static const HtmlAllowList allow = [] {
        HtmlAllowList list;
        const HtmlStyleTable styles = tagStyles(AppTheme::current());
        for (auto it = styles.constBegin(); it != styles.constEnd(); ++it) {
            list.elements.insert(it.key());
        }
        // These have no entry in the style table, so they must be named here to be kept.
        for (const char* structural : {"br", "tr", "thead", "tbody"}) {
            list.elements.insert(QString::fromLatin1(structural));
        }
        list.attributes.insert(QStringLiteral("a"), {QStringLiteral("href")});
        list.attributes.insert(QStringLiteral("img"), {QStringLiteral("src"), QStringLiteral("alt")});
        // buildImage reads its path, provider key, file name and MIME type from attributes with
        // this prefix; an attribute it needs has to be covered here or in the line above.
        list.attributePrefixes.insert(QStringLiteral("img"), {QStringLiteral("data-square-")});
        return list;
    }();
    return allow;
}

QString SquareHtmlContent::normalizePath(const QString& path) {
    const QString trimmed = path.trimmed();
    if (trimmed.startsWith(QLatin1String("http://")) || trimmed.startsWith(QLatin1String("https://"))) {
        // Scheme, host and query fall away, so a full address and the bare path of the same
        // picture get the same key. An address that strict parsing rejects is used as it is.
        const QUrl url(trimmed, QUrl::StrictMode);
        return url.isValid() ? url.path() : trimmed;
    }
    // "a/b.png" and "/a/b.png" both become "/a/b.png". A blank path would become "/", so callers
    // test for that first.
    return trimmed.startsWith(u'/') ? trimmed : u'/' + trimmed;
}

SquareHtmlContent::SquareHtmlContent(std::optional<QString> contentHtml, std::optional<QString> content,
                                     QList<AvatarMediaModel> media, QWidget* parent)
    : QWidget(parent) {
    auto* column = new QVBoxLayout(this);
    column->setContentsMargins(0, 0, 0, 0);
    QSizePolicy policy(QSizePolicy::Preferred, QSizePolicy::Preferred);
    // Lets a parent layout ask heightForWidth, as wrapped text grows taller when the width
    // shrinks.
    policy.setHeightForWidth(true);
    setSizePolicy(policy);

    // Text comes before HTML here, the reverse of the constructor's own order. Both have the same
    // type, so the compiler would not notice a swap.
    const QString html = buildSquareDisplayHtml(content, contentHtml, media);
    if (html.trimmed().isEmpty()) {
        // m_view stays null, which is what isEmpty reports.
        return;
    }
    for (const AvatarMediaModel& m : media) {
        if (!m.path.trimmed().isEmpty()) {
            // If two pictures share a normalized path, the later one replaces the earlier.
            m_mediaByPath.insert(normalizePath(m.path), m);
        }
    }
    HtmlBlockView::Options options;
    options.styles = tagStyles(AppTheme::current());
    options.imageBuilder = [this](const QHash<QString, QString>& attributes) {
        return buildImage(attributes);
    };
    options.onLink = [](const QString& href) {
        // A link that does not parse strictly, or that UrlOpener cannot open, does nothing when
        // clicked.
        const QUrl url(href, QUrl::StrictMode);
        if (url.isValid() && UrlOpener::canOpen(url)) {
            UrlOpener::instance().open(url);
        }
    };
    HtmlNode tree = parseAllowedHtml(html, allowList());
    // HTML cut at a limit before anything it shows (a nesting past the parser's bound) falls back to the
    // post's plain text, not an empty body.
    if (!showsSomething(tree) && contentHtml && !contentHtml->trimmed().isEmpty() && content &&
        !content->trimmed().isEmpty()) {
        tree = parseAllowedHtml(buildSquareDisplayHtml(content, std::nullopt, media), allowList());
    }
    // Made even if the tree shows nothing after the fallback, so isEmpty tells only whether the
    // HTML string was blank.
    m_view = new HtmlBlockView(std::move(tree), std::move(options), this);
    column->addWidget(m_view);
}

// Prefers data-square-path to src and returns null if both are blank. A picture listed in the
// post's media uses that full model; any other is put together from the tag's attributes.
QWidget* SquareHtmlContent::buildImage(const QHash<QString, QString>& attributes) {
    QString path = attributes.value(QStringLiteral("data-square-path")).trimmed();
    if (path.isEmpty()) {
        path = attributes.value(QStringLiteral("src")).trimmed();
    }
    if (path.isEmpty()) {
        return nullptr;
    }
    const QString key = attributes.value(QStringLiteral("data-square-provider-key")).trimmed();
    AvatarMediaModel picture;
    // Keys come from normalizePath on both sides, so a tag with a full address still finds media
    // stored under a bare path.
    if (const auto it = m_mediaByPath.constFind(normalizePath(path)); it != m_mediaByPath.constEnd()) {
        picture = *it;
    } else {
        // A full address is kept whole because its host is needed to load it; only bare paths are
        // normalized.
        picture.path = path.startsWith(QLatin1String("http")) ? path : normalizePath(path);
        picture.providerKey = key.isEmpty() ? QStringLiteral("local") : key;
        if (attributes.contains(QStringLiteral("data-square-file-name"))) {
            picture.fileName = attributes.value(QStringLiteral("data-square-file-name"));
        }
        if (attributes.contains(QStringLiteral("data-square-mime-type"))) {
            picture.mimeType = attributes.value(QStringLiteral("data-square-mime-type"));
        }
    }
    const QString address = SquareMediaDisplay(picture).displayUrl();
    // Only network pictures load: "file://" and "content://" sources would read the viewer's machine.
    if (!address.startsWith(QLatin1String("http://")) && !address.startsWith(QLatin1String("https://"))) {
        // This box has no tap handler, so a refused address cannot reach the viewer either.
        return new BrokenPictureBox;
    }
    auto* image = new SquareMediaImage(picture, SquareMediaImage::Fit::contain);
    image->setCornerRadius(8);
    image->setCursor(Qt::PointingHandCursor);
    // Captures the address checked above, so the viewer opens the one that passed the test.
    connect(image, &SquareMediaImage::tapped, this, [this, address] { openImage(address); });
    return image;
}

void SquareHtmlContent::openImage(const QString& url) {
    Q_EMIT imageOpened(url);
    // Opened on the top-level window rather than on this widget, which may be a small part of it.
    SquareImageViewer::open(window(), url);
}

// Zero without a view, so a post without a body takes up no height.
int SquareHtmlContent::heightForWidth(int width) const {
    return m_view ? m_view->heightForWidth(width) : 0;
}

QSize SquareHtmlContent::sizeHint() const {
    return m_view ? m_view->sizeHint() : QSize(0, 0);
}
