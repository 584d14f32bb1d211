/*
 * Turns a parsed HTML tree into a column of child widgets. The constructor runs a Builder over the
 * tree once: text is written into a current QTextDocument, and flush() turns that document into a
 * widget before a picture, rule, box or table is added, which keeps everything in reading order.
 * Boxes are filled by the same walk through a target of their own, while the limits on widgets,
 * pictures and table cells are counted across the whole tree. Afterwards the widgets lay their
 * documents out again whenever they are asked about a new width.
 */
#include "widgets/html_block_view.h"

#include "utils/html/allowed_html.h"

#include <QAbstractTextDocumentLayout>
#include <QFontDatabase>
#include <QMouseEvent>
#include <QPainter>
#include <QPointer>
#include <QRegularExpression>
#include <QScrollArea>
#include <QScrollBar>
#include <QTextBlock>
#include <QTextCursor>
#include <QTextDocument>
#include <QTextList>
#include <QTextTable>
#include <QVBoxLayout>

#include <cmath>

// Block format key under which startBlock() leaves the colour of a bottom border for
// HtmlTextBlock::paintEvent() to draw. It must stay different from the offset key below, as both
// are set on the same format.
const int HtmlBlockView::borderBottomColorProperty = QTextFormat::UserProperty + 1;

namespace {

// How far below a bordered block's last line its line is drawn: the block's bottom padding.
const int kBorderBottomOffsetProperty = QTextFormat::UserProperty + 2;

// Tags for which element() opens a new text block. A tag that is neither here nor handled by a
// branch of its own is treated as inline.
const QSet<QString>& textBlockTags() {
    static const QSet<QString> tags{QStringLiteral("p"),  QStringLiteral("h1"), QStringLiteral("h2"),
                                    QStringLiteral("h3"), QStringLiteral("h4"), QStringLiteral("h5"),
                                    QStringLiteral("h6"), QStringLiteral("li"), QStringLiteral("div")};
    return tags;
}

// Sets just what the style names, so everything else is inherited from the format passed in.
// Italic, underline and strike-out can be switched on by an inner tag but not off again.
void applyCharStyle(QTextCharFormat& format, const HtmlTagStyle& style) {
    // A size of 16 becomes 12 points.
    if (style.fontSize) {
        format.setFontPointSize(*style.fontSize * 0.75); // logical pixels to points at 96 dpi
    }
    if (style.weight) {
        format.setFontWeight(*style.weight);
    }
    if (style.italic) {
        format.setFontItalic(true);
    }
    if (style.underline) {
        format.setFontUnderline(true);
    }
    if (style.lineThrough) {
        format.setFontStrikeOut(true);
    }
    if (style.monospace) {
        format.setFontFamilies({QFontDatabase::systemFont(QFontDatabase::FixedFont).family()});
    }
    if (style.color.isValid()) {
        format.setForeground(style.color);
    }
}

// One run of text: a document laid out to the width it is given.
class HtmlTextBlock : public QWidget {
public:
    HtmlTextBlock(QTextDocument* document, std::function<void(const QString&)> onLink,
                  QWidget* parent = nullptr)
        : QWidget(parent)
        , m_document(document)
        , m_onLink(std::move(onLink)) {
        // The widget owns the document from here on, and both go together.
        m_document->setParent(this);
        // Without tracking, move events arrive only while a button is held and the cursor would
        // not change on hover.
        setMouseTracking(true);
        QSizePolicy policy(QSizePolicy::Preferred, QSizePolicy::Preferred);
        policy.setHeightForWidth(true);
        setSizePolicy(policy);
    }

    QTextDocument* document() const { return m_document; }
    bool hasHeightForWidth() const override { return true; }
    int heightForWidth(int width) const override {
        // Measuring changes the document's layout although the method is const, so the last width
        // asked for may differ from the widget's own. Painting and hit testing therefore call
        // layoutTo(width()) first.
        layoutTo(width);
        return int(std::ceil(m_document->size().height()));
    }
    QSize sizeHint() const override { return {200, heightForWidth(width() > 0 ? width() : 200)}; }
    // The width the text needs without wrapping.
    int naturalWidth() const {
        // A text width of -1 turns wrapping off. The same value is recorded as the laid-out width,
        // so the next layoutTo() with a real width lays the text out again.
        m_document->setTextWidth(-1);
        m_laidOutWidth = -1;
        return int(std::ceil(m_document->documentLayout()->documentSize().width()));
    }

protected:
    void paintEvent(QPaintEvent*) override {
        layoutTo(width());
        QPainter painter(this);
        QAbstractTextDocumentLayout::PaintContext context;
        context.palette = palette();
        m_document->documentLayout()->draw(&painter, context);
        for (QTextBlock block = m_document->begin(); block.isValid(); block = block.next()) {
            const QTextBlockFormat format = block.blockFormat();
            if (!format.hasProperty(HtmlBlockView::borderBottomColorProperty)) {
                continue;
            }
            const QRectF lines = m_document->documentLayout()->blockBoundingRect(block);
            // startBlock() made the bottom margin large enough for this offset and the line, so
            // the line falls between this block's text and the next block. It spans the whole
            // widget, whatever the block's indent.
            const qreal y = lines.bottom() + format.doubleProperty(kBorderBottomOffsetProperty);
            painter.fillRect(QRectF(0, y, width(), 1),
                             format.colorProperty(HtmlBlockView::borderBottomColorProperty));
        }
    }
    void mouseMoveEvent(QMouseEvent* event) override {
        const bool onLink = !anchorAt(event->position()).isEmpty();
        setCursor(onLink ? Qt::PointingHandCursor : Qt::ArrowCursor);
    }
    void mousePressEvent(QMouseEvent* event) override {
        m_pressedAnchor = anchorAt(event->position());
        if (m_pressedAnchor.isEmpty()) {
            event->ignore(); // a tap on plain text belongs to whatever holds the view
        }
    }
    void mouseReleaseEvent(QMouseEvent* event) override {
        const QString anchor = anchorAt(event->position());
        // A link is followed when press and release hit the same address; pressing on one link and
        // releasing on another, or on plain text, does nothing here.
        if (!anchor.isEmpty() && anchor == m_pressedAnchor && m_onLink) {
            m_onLink(anchor);
        } else {
            event->ignore();
        }
        m_pressedAnchor.clear();
    }

private:
    void layoutTo(int width) const {
        if (width != m_laidOutWidth) {
            m_document->setTextWidth(width);
            m_laidOutWidth = width;
        }
    }
    QString anchorAt(QPointF pos) const {
        layoutTo(width());
        return m_document->documentLayout()->anchorAt(pos);
    }

    QTextDocument* m_document;
    std::function<void(const QString&)> m_onLink;
    // Matches neither a real width nor the -1 of naturalWidth(), so the first layoutTo() does its
    // work.
    mutable int m_laidOutWidth = -2;
    QString m_pressedAnchor;
};

// A block with a background, padding and a left border around blocks of its own (quotes, code).
class HtmlBox : public QWidget {
public:
    HtmlBox(const HtmlTagStyle& style, QWidget* parent = nullptr)
        : QWidget(parent)
        , m_style(style) {
        layout = new QVBoxLayout(this);
        layout->setSpacing(0);
        // The content starts inside margin, border and padding: with 8, 3 and 12 on the left it
        // begins at 23, while the background begins at 8.
        const QMargins inner = style.margin + style.padding + QMargins(style.borderLeftWidth, 0, 0, 0);
        layout->setContentsMargins(inner);
        QSizePolicy policy(QSizePolicy::Preferred, QSizePolicy::Preferred);
        policy.setHeightForWidth(true);
        setSizePolicy(policy);
    }

    // Hides QWidget::layout(). The builder adds the box's inner blocks here.
    QVBoxLayout* layout = nullptr;

protected:
    void paintEvent(QPaintEvent*) override {
        QPainter painter(this);
        // The margin stays unpainted, so background and border cover the padding and the content.
        const QRect area = rect().marginsRemoved(m_style.margin);
        if (m_style.background.isValid()) {
            painter.fillRect(area, m_style.background);
        }
        if (m_style.borderLeftWidth > 0) {
            painter.fillRect(QRect(area.left(), area.top(), m_style.borderLeftWidth, area.height()),
                             m_style.borderLeftColor);
        }
    }

private:
    HtmlTagStyle m_style;
};

// "hr": a line between margins.
class HtmlRule : public QWidget {
public:
    HtmlRule(const HtmlTagStyle& style, QWidget* parent = nullptr)
        : QWidget(parent)
        , m_style(style) {
        // One pixel for the line itself: margins of 12 above and below give a height of 25.
        setFixedHeight(m_style.margin.top() + 1 + m_style.margin.bottom());
    }

protected:
    void paintEvent(QPaintEvent*) override {
        QPainter painter(this);
        painter.fillRect(QRect(0, m_style.margin.top(), width(), 1),
                         m_style.borderColor.isValid() ? m_style.borderColor : palette().mid().color());
    }

private:
    HtmlTagStyle m_style;
};

// A table at its natural width, scrolled sideways when wider than the view.
class HtmlTableBlock : public QScrollArea {
public:
    HtmlTableBlock(HtmlTextBlock* table, const HtmlTagStyle& style, QWidget* parent = nullptr)
        : QScrollArea(parent)
        , m_table(table)
        , m_margin(style.margin) {
        setFrameShape(QFrame::NoFrame);
        setHorizontalScrollBarPolicy(Qt::ScrollBarAsNeeded);
        setVerticalScrollBarPolicy(Qt::ScrollBarAlwaysOff);
        // The scroll area leaves the table's size alone, so resizeEvent() has to set it.
        setWidgetResizable(false);
        setWidget(m_table);
        setViewportMargins(0, 0, 0, 0);
        setContentsMargins(m_margin);
        if (style.background.isValid()) {
            QPalette p = palette();
            p.setColor(QPalette::Window, style.background);
            viewport()->setPalette(p);
            viewport()->setAutoFillBackground(true);
        }
        // Measured once, which is enough because table() has filled the document before the block
        // is made.
        m_natural = m_table->naturalWidth();
        QSizePolicy policy(QSizePolicy::Preferred, QSizePolicy::Fixed);
        policy.setHeightForWidth(true);
        setSizePolicy(policy);
    }

    bool hasHeightForWidth() const override { return true; }
    int heightForWidth(int width) const override {
        const int inner = width - m_margin.left() - m_margin.right();
        // A table narrower than the view is laid out at the view's width; a wider one keeps its
        // natural width and needs room for the scroll bar. With no margins and a natural width of
        // 500, a view of 300 measures the table at 500 and adds the bar's height, and a view of
        // 600 measures it at 600 and adds nothing.
        const int tableWidth = qMax(inner, m_natural);
        const int scrollBar = m_natural > inner ? horizontalScrollBar()->sizeHint().height() : 0;
        return m_table->heightForWidth(tableWidth) + scrollBar + m_margin.top() + m_margin.bottom();
    }
    QSize sizeHint() const override { return {m_natural, heightForWidth(qMax(width(), 1))}; }

protected:
    void resizeEvent(QResizeEvent* event) override {
        // The viewport is already without the margins, so this is the same inner width that
        // heightForWidth() works out by subtraction.
        const int inner = viewport()->width();
        const int tableWidth = qMax(inner, m_natural);
        m_table->resize(tableWidth, m_table->heightForWidth(tableWidth));
        QScrollArea::resizeEvent(event);
    }

private:
    HtmlTextBlock* m_table;
    QMargins m_margin;
    int m_natural = 0;
};

} // namespace

// Walks the tree and makes the widgets. A Target says where output goes and is changed as the walk
// proceeds; a Context holds what is inherited from enclosing tags and is copied for each element,
// so changes end with that element.
struct HtmlBlockView::Builder {
    // A reference: the options must outlive the builder, though not the widgets it makes.
    const Options& options;
    std::function<void(const QString&)> onLink;
    int blocks = 0;   // widgets made so far
    int pictures = 0; // pictures asked of the builder so far
    // Grid cells of the tables made so far, empty ones in short rows included.
    int tableCells = 0;

    // Whether one more widget may be made; past the limit the rest of the document is not shown.
    bool takeBlock() {
        // A true result has already spent one widget from the limit. On false the caller must drop
        // what it was about to add, deleting any document it holds.
        if (blocks >= maxBlocks) {
            return false;
        }
        ++blocks;
        return true;
    }

    // `layout` takes the finished widgets and `document` is the text run being written, null
    // between runs. Until flush() hands it to a widget or deletes it, that document has no other
    // owner. A table cell uses a target without a layout, which works because cellText() needs
    // just the cursor.
    struct Target {
        QVBoxLayout* layout = nullptr;
        QTextDocument* document = nullptr;
        QTextCursor cursor;
        bool fresh = true;      // the document's first block is still unused
        bool needBlock = false; // the next text starts a new block
    };

    // A tag without an entry gets a default style.
    HtmlTagStyle style(const QString& tag) const { return options.styles.value(tag); }

    QTextCharFormat baseFormat() const {
        QTextCharFormat format;
        applyCharStyle(format, style(QStringLiteral("body")));
        return format;
    }

    void ensureDocument(Target& target) {
        if (target.document) {
            return;
        }
        target.document = new QTextDocument;
        target.document->setDocumentMargin(0);
        target.document->setUndoRedoEnabled(false);
        QFont font;
        font.setPixelSize(int(style(QStringLiteral("body")).fontSize.value_or(16)));
        // The fallback for text whose character format names no size; body's size is used, or 16
        // pixels when it has none.
        target.document->setDefaultFont(font);
        target.cursor = QTextCursor(target.document);
        // A new QTextDocument already contains one empty block, which the first paragraph is to
        // use.
        target.fresh = true;
        target.needBlock = false;
    }

    // Ends the current text run and adds it to the layout. It has to run before any other widget
    // is added, or earlier text would end up below it, and once more at the end of each target, or
    // the last run would be lost. Calling it with no document does nothing.
    void flush(Target& target) {
        if (!target.document) {
            return;
        }
        QTextDocument* document = target.document;
        // The cursor still refers to the old document, but ensureDocument() replaces it before the
        // next write.
        target.document = nullptr;
        // A paragraph that only held a picture leaves an empty block behind.
        while (document->blockCount() > 1 && document->lastBlock().text().trimmed().isEmpty()) {
            // Clears the last block and then removes the break before it, joining it to the
            // previous block. If the count has not dropped, nothing more can be removed and the
            // loop has to stop instead of running forever.
            const int blocks = document->blockCount();
            QTextCursor end(document);
            end.movePosition(QTextCursor::End);
            end.movePosition(QTextCursor::StartOfBlock, QTextCursor::KeepAnchor);
            end.removeSelectedText();
            end.deletePreviousChar();
            if (document->blockCount() == blocks) {
                break;
            }
        }
        // Checked before takeBlock(), so a run of nothing but white space costs no widget.
        if (document->toPlainText().trimmed().isEmpty() && !document->rootFrame()->childFrames().size()) {
            delete document;
            return;
        }
        if (!takeBlock()) {
            delete document;
            return;
        }
        target.layout->addWidget(new HtmlTextBlock(document, onLink));
    }

    void startBlock(Target& target, const HtmlTagStyle& blockStyle, int indent,
                    const QTextCharFormat& chars) {
        ensureDocument(target);
        QTextBlockFormat format;
        // Text blocks have no box of their own: the padding joins the margin, and a bottom border sits
        // between the two.
        const int rule = blockStyle.borderBottomColor.isValid() ? 1 : 0;
        format.setTopMargin(blockStyle.margin.top() + blockStyle.padding.top());
        // The line takes one pixel between padding and margin: a padding of 4 and a margin of 8
        // give 13 with a border, drawn 4 below the text, and 12 without.
        format.setBottomMargin(blockStyle.padding.bottom() + rule + blockStyle.margin.bottom());
        format.setLeftMargin(indent + blockStyle.margin.left());
        if (rule) {
            format.setProperty(HtmlBlockView::borderBottomColorProperty, blockStyle.borderBottomColor);
            format.setProperty(kBorderBottomOffsetProperty, qreal(blockStyle.padding.bottom()));
        }
        if (blockStyle.lineHeight) {
            // The style holds a factor and Qt wants a percentage: 1.5 becomes 150.
            format.setLineHeight(*blockStyle.lineHeight * 100, QTextBlockFormat::ProportionalHeight);
        }
        if (blockStyle.centred) {
            format.setAlignment(Qt::AlignHCenter);
        }
        // Inserting a block into an unused document would leave an empty paragraph at the top, so
        // the existing one is formatted instead.
        if (target.fresh) {
            target.cursor.setBlockFormat(format);
            target.cursor.setBlockCharFormat(chars);
            target.fresh = false;
        } else {
            target.cursor.insertBlock(format, chars);
        }
        target.needBlock = false;
    }

    void insertText(Target& target, const QString& raw, const QTextCharFormat& chars, bool preserve,
                    int indent) {
        QString text = raw;
        if (!preserve) {
            static const QRegularExpression spaces(QStringLiteral("\\s+"));
            text.replace(spaces, QStringLiteral(" "));
        }
        // Judged before anything is opened, so the indentation between two block tags makes
        // neither a document nor an empty paragraph.
        const bool blank = text.trimmed().isEmpty();
        if ((!target.document || target.needBlock) && blank) {
            return; // white space between blocks
        }
        if (!target.document || target.needBlock) {
            // Text with no open block, such as words that follow a picture, gets a block with no
            // margins of its own but keeps the indent and the character format.
            startBlock(target, HtmlTagStyle{}, indent, chars);
        }
        // The character before the cursor, not the whole block's text: a block of many runs stays linear.
        const bool atStart = target.cursor.atBlockStart();
        const QChar before = atStart ? QChar() : target.document->characterAt(target.cursor.position() - 1);
        // Spaces collapse across runs as well: "a " followed by " b" gives "a b". Spaces at the
        // start of a block or right after a line break are dropped.
        if (!preserve && (atStart || before == u' ' || before == QChar::LineSeparator)) {
            while (text.startsWith(u' ')) {
                text.remove(0, 1);
            }
        }
        if (preserve) {
            // Line breaks of preformatted text stay inside one block.
            text.replace(u'\n', QChar::LineSeparator);
        }
        if (!text.isEmpty()) {
            target.cursor.insertText(text, chars);
            // Once text is in the first block, the next block must be inserted rather than reuse
            // it.
            target.fresh = false;
        }
    }

    struct Context {
        QTextCharFormat chars;
        int indent = 0;
        bool preserve = false;
        int listDepth = 0;
        // Set by the enclosing "ul" or "ol" and used when an "li" has to create the list.
        QTextListFormat::Style listStyle = QTextListFormat::ListDisc;
        // The list the next "li" joins. Guarded: a picture, rule or box inside the list hands the document it
        // lives in to a widget, or deletes it when empty, and the next item starts a list in the new one.
        QPointer<QTextList>* list = nullptr;
        // Raised by one for each element entered; children() stops the recursion by it.
        int depth = 0;
    };

    // Also returns once the widget limit is reached, as nothing further could be shown.
    void children(const HtmlNode& node, Target& target, const Context& context) {
        // The allow-listed tree is never deeper; a tree from elsewhere stops here rather than overflow.
        if (context.depth > AllowedHtmlLimits::maxDepth + 1 || blocks >= maxBlocks) {
            return;
        }
        for (const HtmlNode& child : node.children) {
            element(child, target, context);
        }
    }

    // Text is written straight away. Tags with a widget of their own flush the current run first,
    // lists and text blocks mark where new blocks start, and what is left is inline and merely
    // changes the format its children are written in.
    void element(const HtmlNode& node, Target& target, const Context& context) {
        if (node.isText) {
            insertText(target, node.text, context.chars, context.preserve, context.indent);
            return;
        }
        const QString& tag = node.tag;
        const HtmlTagStyle tagStyle = style(tag);
        Context inner = context;
        ++inner.depth;
        applyCharStyle(inner.chars, tagStyle);
        if (tagStyle.background.isValid() && !tagStyle.monospace) {
            inner.chars.setBackground(tagStyle.background);
        }
        // Once on, this stays on for everything inside.
        inner.preserve = context.preserve || tagStyle.preserveWhiteSpace;

        if (tag == u"br") {
            // A break is a separator within the block, so it adds no paragraph margin and no list
            // marker. If a block is due, it is opened first, so the break does not join the
            // paragraph before.
            ensureDocument(target);
            if (target.needBlock) {
                startBlock(target, HtmlTagStyle{}, context.indent, context.chars);
            }
            target.cursor.insertText(QString(QChar::LineSeparator), context.chars);
            target.fresh = false;
            return;
        }
        if (tag == u"img") {
            flush(target);
            // The picture limit is tested first, so a picture beyond it takes nothing from the
            // widget limit. One that is within it counts even if the image builder gives no
            // widget.
            if (pictures >= maxPictures || !takeBlock()) {
                return;
            }
            ++pictures;
            if (QWidget* picture = options.imageBuilder ? options.imageBuilder(node.attributes) : nullptr) {
                // The holder carries the tag's margins, leaving the picture's own layout as it is.
                auto* holder = new QWidget;
                auto* column = new QVBoxLayout(holder);
                column->setContentsMargins(tagStyle.margin);
                column->addWidget(picture);
                target.layout->addWidget(holder);
            }
            return;
        }
        if (tag == u"hr") {
            flush(target);
            if (takeBlock()) {
                target.layout->addWidget(new HtmlRule(tagStyle));
            }
            return;
        }
        if (tag == u"table") {
            flush(target);
            // Passes `inner`, so the cells inherit the text style of the table tag.
            table(node, target, inner);
            return;
        }
        if (tag == u"blockquote" || tag == u"pre") {
            flush(target);
            // The box is counted before its content, which then draws on the same limit.
            if (!takeBlock()) {
                return;
            }
            auto* box = new HtmlBox(tagStyle);
            Target boxed{box->layout};
            Context boxContext = inner;
            // The box's own margins inset the content; the surrounding indent must not be added
            // inside it.
            boxContext.indent = 0;
            if (tagStyle.background.isValid()) {
                // The box paints this background itself, so the text must not paint it a second
                // time.
                boxContext.chars.clearBackground();
            }
            children(node, boxed, boxContext);
            // Text after the last nested widget is still in the boxed target's document and has to
            // be added before that target goes out of scope.
            flush(boxed);
            target.layout->addWidget(box);
            target.needBlock = true;
            return;
        }
        if (tag == u"ul" || tag == u"ol") {
            // Lives for just this call, which is long enough because the pointer to it is used
            // while the children are walked. Each nested list has its own, so inner items do not
            // join the outer list.
            QPointer<QTextList> list;
            inner.list = &list;
            inner.listDepth = context.listDepth + 1;
            inner.listStyle = tagStyle.listStyle == HtmlTagStyle::ListStyle::decimal
                                  ? QTextListFormat::ListDecimal
                                  : QTextListFormat::ListDisc;
            // Insets add up with nesting: with a margin of 0 and a padding of 24, items sit at 24
            // and those of a list inside at 48.
            inner.indent = context.indent + tagStyle.margin.left() + tagStyle.padding.left();
            // Set before and after the items, so text on either side of the list stays out of its
            // first and last item.
            target.needBlock = true;
            children(node, target, inner);
            target.needBlock = true;
            return;
        }
        if (textBlockTags().contains(tag)) {
            HtmlTagStyle blockStyle = tagStyle;
            if (tag == u"li") {
                // The item's inset is the indent collected by the enclosing lists, not a margin of
                // its own.
                blockStyle.margin.setLeft(0);
            }
            startBlock(target, blockStyle, context.indent, inner.chars);
            if (tag == u"li" && context.list) {
                // The first item creates the list. So does the first one after the document has
                // changed, since a block can join a list only within its own document.
                if (!*context.list || (*context.list)->document() != target.document) {
                    QTextListFormat format;
                    format.setStyle(context.listStyle);
                    // With the list's own indent at 0, the block's left margin alone decides the
                    // inset.
                    format.setIndent(0);
                    *context.list = target.cursor.createList(format);
                    QTextBlockFormat block = target.cursor.blockFormat();
                    block.setLeftMargin(context.indent);
                    target.cursor.setBlockFormat(block);
                } else {
                    (*context.list)->add(target.cursor.block());
                }
            }
            Context blockContext = inner;
            // The content of a block joins no outer list: an "li" further down needs a "ul" or
            // "ol" of its own to get a marker.
            blockContext.list = nullptr;
            children(node, target, blockContext);
            // Text after the closing tag starts afresh: "a<p>b</p>c" makes three blocks.
            target.needBlock = true;
            return;
        }
        if (tag == u"a") {
            const QString href = node.attribute(QStringLiteral("href")).trimmed();
            // An "a" without an address keeps its style but is no link, so a tap on it goes to
            // whatever holds the view.
            if (!href.isEmpty()) {
                inner.chars.setAnchor(true);
                inner.chars.setAnchorHref(href);
            }
        }
        children(node, target, inner);
    }

    // Gathers rows in tree order, looking into the row groups but not into cells, so the rows of a
    // nested table are left out. The pointers lead into the node tree and are valid only as long
    // as it is.
    void collectRows(const HtmlNode& node, QList<const HtmlNode*>& rows, int depth = 0) const {
        if (depth > AllowedHtmlLimits::maxDepth + 1) {
            return;
        }
        for (const HtmlNode& child : node.children) {
            if (child.isText) {
                continue;
            }
            if (child.tag == u"tr") {
                rows.append(&child);
            } else if (child.tag == u"thead" || child.tag == u"tbody" || child.tag == u"tfoot") {
                collectRows(child, rows, depth + 1);
            }
        }
    }

    // Works in two passes, since QTextTable wants its size up front: the first finds the widest
    // row, the second fills the cells. A shorter row leaves its remaining cells empty.
    void table(const HtmlNode& node, Target& target, const Context& context) {
        QList<const HtmlNode*> rows;
        collectRows(node, rows);
        int columns = 0;
        for (const HtmlNode* row : rows) {
            int cells = 0;
            for (const HtmlNode& cell : row->children) {
                cells += (!cell.isText && (cell.tag == u"td" || cell.tag == u"th")) ? 1 : 0;
            }
            columns = qMax(columns, cells);
        }
        // The grid is rows times the widest row: cells past maxTableColumns, and rows past what is left of
        // maxTableCells, are not shown.
        columns = qMin(columns, maxTableColumns);
        // Whole rows only: with 10 cells left and 4 columns, 2 rows fit. The test for 0 columns
        // also prevents a division by zero.
        const int rowsLeft = columns > 0 ? (maxTableCells - tableCells) / columns : 0;
        if (rows.size() > rowsLeft) {
            rows.resize(rowsLeft);
        }
        // takeBlock() comes last, so a table with nothing to show costs no widget.
        if (rows.isEmpty() || columns == 0 || !takeBlock()) {
            return;
        }
        tableCells += int(rows.size()) * columns;
        const HtmlTagStyle tableStyle = style(QStringLiteral("table"));
        // Padding and border belong to the whole grid in QTextTable, so they come from "td" even
        // for header cells; the left padding serves for all sides.
        const HtmlTagStyle cellStyle = style(QStringLiteral("td"));
        auto* document = new QTextDocument;
        document->setDocumentMargin(0);
        document->setUndoRedoEnabled(false);
        QFont font;
        font.setPixelSize(int(style(QStringLiteral("body")).fontSize.value_or(16)));
        document->setDefaultFont(font);
        QTextCursor cursor(document);
        QTextTableFormat format;
        format.setCellPadding(cellStyle.padding.left());
        format.setCellSpacing(0);
        format.setBorder(cellStyle.borderColor.isValid() ? 1 : 0);
        format.setBorderBrush(cellStyle.borderColor);
        format.setBorderStyle(QTextFrameFormat::BorderStyle_Solid);
        format.setBorderCollapse(true);
        if (tableStyle.background.isValid()) {
            format.setBackground(tableStyle.background);
        }
        QTextTable* grid = cursor.insertTable(int(rows.size()), columns, format);
        for (int r = 0; r < rows.size(); ++r) {
            int c = 0;
            for (const HtmlNode& cell : rows[r]->children) {
                if (cell.isText || (cell.tag != u"td" && cell.tag != u"th")) {
                    continue;
                }
                if (c == columns) {
                    break;
                }
                // Text style, background and alignment are taken per cell, so "th" can differ from
                // "td".
                const HtmlTagStyle own = style(cell.tag);
                QTextTableCell tableCell = grid->cellAt(r, c++);
                QTextCharFormat chars = context.chars;
                applyCharStyle(chars, own);
                if (own.background.isValid()) {
                    QTextCharFormat cellFormat = tableCell.format();
                    cellFormat.setBackground(own.background);
                    tableCell.setFormat(cellFormat);
                }
                // The cursor starts in the cell's own first block; with `fresh` and `needBlock`
                // off it counts as already open.
                Target inCell{nullptr, document, tableCell.firstCursorPosition(), false, false};
                QTextBlockFormat block = inCell.cursor.blockFormat();
                if (own.centred) {
                    block.setAlignment(Qt::AlignHCenter);
                }
                inCell.cursor.setBlockFormat(block);
                cellText(cell, inCell, chars);
            }
        }
        // Ownership passes along: the text block takes the document, and the scroll area takes the
        // text block.
        auto* text = new HtmlTextBlock(document, onLink);
        target.layout->addWidget(new HtmlTableBlock(text, tableStyle));
    }

    // Cells hold text only: pictures, tables and blocks inside a cell are read as their text.
    void cellText(const HtmlNode& node, Target& target, const QTextCharFormat& chars, int depth = 0) const {
        if (depth > AllowedHtmlLimits::maxDepth + 1) {
            return;
        }
        for (const HtmlNode& child : node.children) {
            if (child.isText) {
                QString text = child.text;
                static const QRegularExpression spaces(QStringLiteral("\\s+"));
                text.replace(spaces, QStringLiteral(" "));
                if (target.cursor.atBlockStart()) {
                    text = text.trimmed();
                }
                target.cursor.insertText(text, chars);
            } else if (child.tag == u"br") {
                // A separator keeps the cell's text in one block.
                target.cursor.insertText(QString(QChar::LineSeparator), chars);
            } else {
                QTextCharFormat inner = chars;
                // Other tags add their character style and pass their text on, so a paragraph in a
                // cell starts no new block.
                applyCharStyle(inner, style(child.tag));
                if (child.tag == u"a" && !child.attribute(QStringLiteral("href")).trimmed().isEmpty()) {
                    inner.setAnchor(true);
                    inner.setAnchorHref(child.attribute(QStringLiteral("href")).trimmed());
                }
                cellText(child, target, inner, depth + 1);
            }
        }
    }
};

HtmlBlockView::HtmlBlockView(const HtmlNode& root, Options options, QWidget* parent)
    : QWidget(parent) {
    m_layout = new QVBoxLayout(this);
    m_layout->setContentsMargins(0, 0, 0, 0);
    m_layout->setSpacing(0);
    QSizePolicy policy(QSizePolicy::Preferred, QSizePolicy::Preferred);
    policy.setHeightForWidth(true);
    setSizePolicy(policy);

    // Copied because the text blocks call it long after the options are gone. The wrapper around
    // it lets an empty handler be called without harm.
    const auto onLink = options.onLink;
    Builder builder{options, [onLink](const QString& href) {
                        if (onLink) {
                            onLink(href);
                        }
                    }};
    Builder::Target target{m_layout};
    Builder::Context context;
    // Body's text style is the base that every tag's style is laid over.
    context.chars = builder.baseFormat();
    builder.children(root, target, context);
    // Adds the text that follows the last widget, or all of it when the tree holds nothing but
    // text.
    builder.flush(target);
}

HtmlBlockView::~HtmlBlockView() = default;

int HtmlBlockView::heightForWidth(int width) const {
    return m_layout->heightForWidth(width);
}

QSize HtmlBlockView::sizeHint() const {
    const int w = width() > 0 ? width() : 360;
    return {w, heightForWidth(w)};
}

QString HtmlBlockView::plainText() const {
    QStringList parts;
    const QList<QWidget*> all = findChildren<QWidget*>();
    // The search goes through all levels, so text in boxes and tables is included. HtmlTextBlock
    // has no Q_OBJECT, hence the dynamic_cast instead of a typed findChildren().
    for (QWidget* w : all) {
        if (auto* text = dynamic_cast<HtmlTextBlock*>(w)) {
            parts.append(text->document()->toPlainText());
        }
    }
    return parts.join(u'\n');
}
