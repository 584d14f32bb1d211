/*
 * Lays a parsed markdown message out at one fixed width and paints it, and keeps track of which of
 * its pictures may be shown. The constructor parses the text and runs a Layouter over the blocks,
 * which fills flat lists of items, sideways-scrolling regions and link areas; painting, hit
 * testing and the listing of pieces then only read those lists. Item order is drawing order, so
 * backgrounds have to stand before what lies on them. A Budget shared by the whole message limits
 * lines, formulas, chips and pictures. MarkdownImages is one object for all messages: laying a
 * picture out asks it for the state, and that question can start the download.
 */
#include "widgets/message_bubble/markdown/markdown_renderer.h"

#include "platform/url_opener.h"
#include "services/media_cache_service.h"
#include "theme/theme_tokens.h"
#include "utils/async/page_wait.h"
#include "utils/async/spawn_detached.h"
#include "utils/network_image_cache.h"
#include "utils/tex/tex_formula.h"
#include "widgets/message_bubble/markdown/code_highlighter.h"
#include "widgets/square/square_icons.h"
#include "widgets/svg_icon.h"

#include <QFontMetricsF>
#include <QGuiApplication>
#include <QPainter>
#include <QPainterPath>
#include <QTextLayout>
#include <QPointer>
#include <QUrl>

// The code block's header strip, beside the highlighter's own code colours.
constexpr QColor kCodeHeaderDark(0, 0, 0, 77);
// Opaque, while the dark value is black at alpha 77 of 255, about 30%, and so only darkens the
// code background under it. The header has to be painted after that background.
constexpr QColor kCodeHeaderLight(0xEE, 0xEE, 0xEE);

// ---- pictures

namespace {

// Both arguments are taken by value so that they live in the coroutine's own frame while it is
// suspended; a reference to the caller's string could dangle by the time the load ends.
QCoro::Task<> loadPicture(QPointer<MarkdownImages> images, QString url) {
    PageWait<std::optional<QImage>> loading =
        whilePageLives(images, NetworkImageCache::instance().load(url, NetworkImageCache::Use::preview));
    const std::optional<QImage> image = co_await std::move(loading);
    // The object may be gone by the time the wait ends; the QPointer is then null and the result
    // is dropped.
    if (images) {
        // A load that returns a value holding a null image counts as failed, just like one that
        // returns nothing.
        images->finish(url, image.has_value() && !image->isNull());
    }
}

} // namespace

// Built on the first call and shared by every renderer, so a url that failed or was allowed in one
// message has the same state in the others.
MarkdownImages& MarkdownImages::instance() {
    static MarkdownImages images;
    return images;
}

// Asking has side effects: it can record a refusal and start a load. The order of the checks
// matters, since the first that matches decides: failed, not openable, cached, held, loading.
MarkdownImages::State MarkdownImages::state(const QString& url) {
    // Because this comes first, a url once recorded as failed is not requested again on each new
    // layout.
    if (m_failed.contains(url)) {
        return State::failed;
    }
    if (!UrlOpener::canOpen(QUrl(url))) {
        // Never a local file or any other scheme.
        m_failed.insert(url);
        return State::failed;
    }
    // Asked before the fetch permission, so a picture already in the cache is shown even where
    // automatic downloads are held back.
    if (NetworkImageCache::instance().cached(url)) {
        return State::ready;
    }
    // A held url is not recorded anywhere, so the permission is asked afresh on the next call and
    // a changed setting takes effect then. A url passed to allow() skips the question.
    if (!m_allowed.contains(url) &&
        !MediaCacheService::mayFetch(QUrl(url), MediaCacheService::FetchOrigin::automatic)) {
        return State::held;
    }
    if (!m_loading.contains(url)) {
        // Entered before the task starts, so that a load which ends at once still finds its url
        // here for finish() to remove. While it stands here, further calls start no second
        // download.
        m_loading.insert(url);
        spawnDetached(this, loadPicture(QPointer<MarkdownImages>(this), url), QStringLiteral("[Markdown]"));
    }
    return State::loading;
}

// Starts no load itself. The next state() call for the url gets past the held check and does that;
// the signal tells listeners to ask again. Allowing a url twice sends one signal.
void MarkdownImages::allow(const QString& url) {
    if (!m_allowed.contains(url)) {
        m_allowed.insert(url);
        Q_EMIT changed(url);
    }
}

// Both sets are updated before the signal goes out, so a listener that calls state() from its slot
// already gets the outcome and not `loading`.
void MarkdownImages::finish(const QString& url, bool loaded) {
    m_loading.remove(url);
    if (!loaded) {
        m_failed.insert(url);
    }
    Q_EMIT changed(url);
}

// Returns a null image when the cache does not hold the url; paint() then draws the placeholder
// box.
QImage MarkdownImages::image(const QString& url) const {
    const std::optional<QImage> cached = NetworkImageCache::instance().cached(url);
    return cached ? *cached : QImage();
}

// ---- layout

struct MarkdownRenderer::Item {
    // One struct serves every type, so which fields count depends on this value, and some fields
    // change their meaning with it.
    enum class Type { fill, text, chip, formula, image, copyButton, checkbox, label };
    enum class Color { text, quoteBg, quoteBar, codeBg, codeHeader, outline, imageBox, muted, error, none };
    Type type = Type::fill;
    Color color = Color::text;
    // In the renderer's own coordinates, before paint() moves to its origin. Text layouts, labels
    // and formulas are drawn at `pos` instead.
    QRectF rect;
    // Above 0 rounds a filled rectangle, 0 fills a plain one, and below 0 strokes an outline whose
    // corners have the absolute value: -8 gives a 1 px outline with 8 px corners.
    qreal radius = 0;
    bool topCorners = false; // rounded top corners only
    std::shared_ptr<QTextLayout> layout;
    // The top left corner for a text layout, but the left end of the baseline for a label or a
    // formula.
    QPointF pos;
    QString text;  // chip name, image url, code of a copy button, label text
    QString extra; // image alternative text or title
    std::shared_ptr<const TexFormula> formula;
    QFont font;
    // An index into State::regions, with -1 for an item that stays put. Regions are only ever
    // appended during layout, so an index stays valid.
    int region = -1; // the sideways-scrolling region the item sits in
    // code bodies: what the highlighter is asked for
    QString language;
    bool code = false;
    // Ticked for a checkbox, centred in the column for a block formula, and ready to show for a
    // picture.
    bool checked = false;
    MarkdownImages::State imageState = MarkdownImages::State::loading;
    // The highlighting the code's layout holds: set once when it arrives (and again for the other
    // palette), since drawing thousands of spans as selections costs each line every span.
    mutable std::shared_ptr<const QList<CodeHighlighter::Span>> shownSpans;
    // Mutable like the spans above, because paint() is const and fills both in. They are compared
    // on each paint to decide whether the layout needs new formats.
    mutable bool shownDark = false;
};

namespace {

using Item = MarkdownRenderer::Item;

// Lays a code layout out one line per code line, without wrapping; returns the height and the widest line.
std::pair<qreal, qreal> layOutCode(QTextLayout& layout) {
    // Used once when the block is laid out and again by paint() after new formats are set, since
    // formats take effect only when the lines are made anew. Three lines of 18 px land at 0, 18
    // and 36, and the returned height is 54.
    layout.beginLayout();
    qreal lineY = 0;
    qreal widest = 0;
    for (QTextLine line = layout.createLine(); line.isValid(); line = layout.createLine()) {
        // Wide enough to be no limit in practice; the width reported below is therefore the
        // natural text width and not this one.
        line.setLineWidth(1e6);
        line.setPosition(QPointF(0, lineY));
        lineY += line.height();
        widest = qMax(widest, line.naturalTextWidth());
    }
    layout.endLayout();
    return {lineY, widest};
}

// The gap between blocks at the top level and in quotes; list items pass 6 instead to hold their
// blocks closer together.
constexpr qreal blockSpacing = 12;
constexpr qreal listIndent = 24;
constexpr qreal chipHeight = 24;
constexpr qreal headerHeight = 32;
// Lists and quotes indent only while the column inside stays this wide.
constexpr qreal minNestedWidth = 96;

// Starts from the application's font to keep its family. The size is rounded because Qt takes
// pixel sizes as whole numbers.
QFont appFont(qreal px, QFont::Weight weight = QFont::Normal) {
    QFont font = QGuiApplication::font();
    font.setPixelSize(qRound(px));
    font.setWeight(weight);
    return font;
}

// Code is measured, highlighted and drawn with this one font; a different font in any of those
// places would shift glyphs against the measured widths. The style hint lets Qt pick another
// fixed-width family where the named one is missing.
const QFont& monoFont() {
    static const QFont font = [] {
        QFont f(QStringLiteral("monospace"));
        f.setStyleHint(QFont::Monospace);
        f.setFixedPitch(true);
        f.setPixelSize(14);
        return f;
    }();
    return font;
}

// Level 5 has the 14 px of paragraph text and stands out by its weight alone.
QFont headingFont(int level) {
    switch (level) {
    case 1:
        return appFont(28, QFont::Bold);
    case 2:
        return appFont(24, QFont::Bold);
    case 3:
        return appFont(22, QFont::Bold);
    case 4:
        return appFont(16, QFont::DemiBold);
    case 5:
        return appFont(14, QFont::DemiBold);
    default:
        return appFont(16, QFont::DemiBold);
    }
}

// Shared by measure() and paint(), so the name drawn in a chip takes up the width that was
// reserved for it.
const QFont& chipFont() {
    static const QFont font = appFont(13, QFont::Medium);
    return font;
}

// Multiplies the alpha the colour already has instead of replacing it: 0.5 scaled by 0.8 gives
// 0.4.
QColor withAlpha(QColor color, qreal alpha) {
    color.setAlphaF(float(color.alphaF() * alpha));
    return color;
}

// Tab stops lie every 8 columns, counted in QChars from the start of the line. In "ab", tab, "c"
// the tab is met at column 2 and becomes 6 spaces, putting "c" at column 8.
QString expandTabs(const QString& code) {
    if (!code.contains(QLatin1Char('\t'))) {
        return code;
    }
    QString out;
    int column = 0;
    for (const QChar c : code) {
        if (c == QLatin1Char('\t')) {
            // Between 1 and 8: a tab that already stands on a stop, such as column 8, moves a full
            // 8 columns on.
            const int spaces = 8 - column % 8;
            out += QString(spaces, QLatin1Char(' '));
            column += spaces;
        } else {
            out += c;
            column = c == QLatin1Char('\n') ? 0 : column + 1;
        }
    }
    return out;
}

// The viewport stays where it is and the content moves left under it by `offset`, which runs from
// 0 to contentWidth minus the viewport's width. Regions exist only for content wider than the
// viewport, so that range is not empty.
struct Region {
    QRectF viewport;
    qreal contentWidth = 0;
    qreal offset = 0;
};

// One area covers one line of a link, so a link wrapped over three lines has three of them with
// the same url.
struct LinkArea {
    QRectF rect;
    QString url;
    QString title;
};

// An object standing in a line: a chip or an inline formula.
struct InlineObject {
    // Index in the layout's text of the letter that stands in for the object.
    int position = 0;
    qreal width = 0;
    qreal ascent = 0;
    qreal descent = 0;
    MdInline piece;
    std::shared_ptr<const TexFormula> formula;
    QString shown; // what a formula that cannot be typeset shows
    // True when the typed source is shown between dollar signs in the code font; false when an
    // error message is shown in the text font.
    bool sourceShown = false;
};

// What one message may cost, shared by every layouter of it: lines laid out, formulas typeset (each source
// once), and whether anything was left out.
struct Budget {
    int linesLeft = MarkdownRenderer::maxLines;
    int formulasLeft = MarkdownRenderer::maxFormulas;
    int chipsLeft = MarkdownRenderer::maxChips;
    int picturesLeft = MarkdownRenderer::maxPictures;
    // The key joins size, display mode and source. Entries made while a table is only measured are
    // used again when it is really laid out.
    QHash<QString, std::shared_ptr<const TexFormula>> formulas;
    bool cut = false;
};

// A run of characters without a break opportunity longer than this gets an invisible one: wrapping one
// endless word costs the text layout time that grows with its square.
constexpr int maxUnbrokenRun = 200;

// Appends `piece` to `text`, with a zero-width space after every `maxUnbrokenRun` characters that have no
// blank between them; `run` carries the length of the current run from piece to piece.
void appendBreakable(QString& text, const QString& piece, int& run) {
    // The inserted spaces make `text` grow by more than the piece's length, so callers must take
    // positions from text.size() and not from the piece. With 450 letters and no blank, one goes
    // in before the 201st letter and one before the 401st.
    for (const QChar c : piece) {
        if (c.isSpace()) {
            run = 0;
        } else if (++run > maxUnbrokenRun && !c.isLowSurrogate()) {
            // A low surrogate is passed over so that no pair is torn apart; the break then goes in
            // before the character after it. The run restarts at 1 because that character already
            // belongs to it.
            text += QChar(0x200B);
            run = 1;
        }
        text += c;
    }
}

// Works top down: each layout method takes the top `y`, appends its items, raises `used` to its
// width and returns the bottom. Quotes and lists come back to blocks() for their children. The
// object holds references only, so the lists, the budget and the Env must outlive it.
class Layouter {
public:
    // `measuring`: a layout only measured (a table's natural column widths), which spends no line budget.
    Layouter(const MarkdownRenderer::Env& env, std::vector<Item>& items, std::vector<Region>& regions,
             std::vector<LinkArea>& links, Budget& budget, bool measuring = false)
        : m_env(env)
        , m_items(items)
        , m_regions(regions)
        , m_links(links)
        , m_budget(budget)
        , m_measuring(measuring) {}

    // Lays the blocks out from `y` down; returns the bottom. `used` grows to the widest content. Once the
    // message's lines are spent, the rest is left out.
    qreal blocks(const std::vector<MdBlock>& blocks, qreal x, qreal y, qreal width, qreal& used,
                 qreal* firstBaseline = nullptr, qreal spacing = blockSpacing) {
        bool first = true;
        for (const MdBlock& block : blocks) {
            // Asked before each block, so `cut` is set only when there really is a block left
            // over. A message that spends its last line on its last block is not marked here.
            if (m_budget.linesLeft <= 0) {
                m_budget.cut = true;
                break;
            }
            if (!first) {
                y += spacing;
            }
            // A value below 0 means that the block has no baseline of its own, as with a picture,
            // a table or a rule; list() checks for that.
            qreal baseline = -1;
            // Written with `this->` because the loop variable hides the method of the same name.
            y = this->block(block, x, y, width, used, &baseline);
            if (!m_measuring && (block.kind == MdBlock::Kind::rule || block.kind == MdBlock::Kind::image ||
                                 block.kind == MdBlock::Kind::formula)) {
                --m_budget.linesLeft; // a block without text lines still counts as one
            }
            // Only the first block counts, since a list marker has to line up with the first line
            // beside it.
            if (first && firstBaseline) {
                *firstBaseline = baseline;
            }
            first = false;
        }
        return y;
    }

private:
    const MarkdownRenderer::Env& m_env;
    std::vector<Item>& m_items;
    std::vector<Region>& m_regions;
    std::vector<LinkArea>& m_links;
    Budget& m_budget;
    bool m_measuring = false;

    bool dark() const { return m_env.theme && m_env.theme->isDark(); }

    void fill(const QRectF& rect, Item::Color color, qreal radius = 0, bool topCorners = false, int region = -1) {
        Item item;
        item.type = Item::Type::fill;
        item.rect = rect;
        item.color = color;
        item.radius = radius;
        item.topCorners = topCorners;
        item.region = region;
        m_items.push_back(std::move(item));
    }

    // Blocks without text lines may leave `baseline` untouched, so the caller sets it to -1
    // beforehand.
    qreal block(const MdBlock& block, qreal x, qreal y, qreal width, qreal& used, qreal* baseline) {
        switch (block.kind) {
        case MdBlock::Kind::paragraph:
            return flow(block.inlines, appFont(14), x, y, width, used, baseline);
        case MdBlock::Kind::heading:
            return flow(block.inlines, headingFont(block.level), x, y, width, used, baseline);
        case MdBlock::Kind::code:
            return codeBlock(block, x, y, width, used, baseline);
        case MdBlock::Kind::formula:
            return blockFormula(block.text, x, y, width, used, baseline);
        case MdBlock::Kind::image:
            if (!spend(m_budget.picturesLeft)) {
                // Past the message's pictures: nothing is downloaded, the alternative text links to it.
                MdInline piece;
                // Without an alternative text the address itself is shown, since an empty piece
                // would leave nothing to click.
                piece.text = block.text.isEmpty() ? block.url : block.text;
                piece.link = block.url;
                piece.linkTitle = block.title;
                return flow({piece}, appFont(14), x, y, width, used, baseline);
            }
            return image(block, x, y, width, used);
        case MdBlock::Kind::quote: {
            // The background's height is known only after the children are laid out, yet it must
            // be painted under them. Their first index is kept here and the background and bar are
            // inserted at it afterwards, the bar second so that it lies on top.
            const size_t at = m_items.size();
            qreal inner = 0;
            // Deep nesting stops moving in once the column gets narrow.
            const qreal inset = width - 4 - 18 >= minNestedWidth ? 4 + 18 : 0;
            // At width 118 the inset is 22, which leaves exactly 96: the children start 14 px in,
            // after the 4 px bar and a 10 px gap, with 8 px free at the right. At 117 only 95
            // would be left, so the inset becomes 0.
            const qreal bottom =
                blocks(block.children, x + (inset > 0 ? 4 + 10 : 0), y + 6, width - inset, inner, baseline) +
                6;
            used = qMax(used, inner + inset);
            Item bg;
            bg.type = Item::Type::fill;
            bg.color = Item::Color::quoteBg;
            // At least 40 px wide, so that a quote with little or nothing in it still shows as a
            // box.
            bg.rect = QRectF(x, y, qMax(inner + inset, 40.0), bottom - y);
            Item bar = bg;
            bar.color = Item::Color::quoteBar;
            bar.rect.setWidth(4);
            m_items.insert(m_items.begin() + qsizetype(at), {bg, bar});
            return bottom;
        }
        case MdBlock::Kind::list:
        case MdBlock::Kind::footnotes:
            return list(block, x, y, width, used, baseline);
        case MdBlock::Kind::listItem:
            return blocks(block.children, x, y, width, used, baseline);
        case MdBlock::Kind::table:
            return table(block, x, y, width, used);
        case MdBlock::Kind::rule:
            fill(QRectF(x, y + 4, qMax(width, 1.0), 1), Item::Color::outline);
            // The line is drawn across the column but claims at most 120 px, so a rule does not
            // stretch a message of short text to the full width.
            used = qMax(used, qMin(width, 120.0));
            return y + 9;
        }
        return y;
    }

    // Footnotes use the same code as lists, with a short line above them and numbers from 1.
    qreal list(const MdBlock& block, qreal x, qreal y, qreal width, qreal& used, qreal* baseline) {
        const bool footnotes = block.kind == MdBlock::Kind::footnotes;
        if (footnotes) {
            fill(QRectF(x, y, qMin(width, 120.0), 1), Item::Color::outline);
            y += 8;
        }
        // For a list, `level` holds the first number, so one that starts at 3 counts 3, 4, 5; a
        // negative level stands for bullets.
        int number = footnotes ? 1 : block.level;
        bool first = true;
        const QFont markerFont = appFont(14, QFont::Bold);
        const QFontMetricsF fm(markerFont);
        // Deep nesting stops moving in once the column gets narrow; the markers then stand over the text.
        const qreal indent = width - listIndent >= minNestedWidth ? listIndent : 0;
        for (const MdBlock& item : block.children) {
            if (m_budget.linesLeft <= 0) {
                m_budget.cut = true;
                break;
            }
            if (!first) {
                y += 4;
            }
            qreal itemBaseline = -1;
            qreal inner = 0;
            // The marker's height depends on the text baseline, known only after the item is laid
            // out. The index is kept so that the marker can still be put before the item's
            // content.
            const size_t at = m_items.size();
            const qreal bottom =
                blocks(item.children, x + indent, y, width - indent, inner, &itemBaseline, 6);
            used = qMax(used, inner + indent);
            // An item that starts with a picture or a table, or is empty, has no text baseline;
            // the marker then stands as if a line of text began at `y`.
            if (itemBaseline < 0) {
                itemBaseline = y + fm.ascent();
            }
            if (first && baseline) {
                *baseline = itemBaseline;
            }
            Item marker;
            if (item.task) {
                marker.type = Item::Type::checkbox;
                marker.checked = item.checked;
                // The box reaches from 13 px above the baseline to 1 px below it. With the usual
                // indent of 24 its left edge is 2 px into the item.
                marker.rect = QRectF(x + indent - listIndent + 2, itemBaseline - 13, 14, 14);
            } else {
                marker.type = Item::Type::label;
                marker.font = markerFont;
                marker.text = block.level < 0 && !footnotes ? QStringLiteral("•")
                                                            : QString::number(number) + QLatin1Char('.');
                // Markers are aligned at their right end, 6 px before the text, so the dots of
                // "9." and "10." stand under each other.
                marker.pos = QPointF(x + indent - 6 - fm.horizontalAdvance(marker.text), itemBaseline);
                marker.color = Item::Color::text;
            }
            m_items.insert(m_items.begin() + qsizetype(at), marker);
            ++number;
            // An item shorter than its marker, such as an empty one, still takes the marker's
            // height, or the next marker would be drawn over it.
            y = qMax(bottom, itemBaseline + fm.descent());
            first = false;
        }
        return y;
    }

    // A paragraph-like run of inline pieces, wrapped at `width`.
    qreal flow(const QList<MdInline>& pieces, const QFont& font, qreal x, qreal y, qreal width, qreal& used,
               qreal* baseline, bool bold = false) {
        // Works in three steps: the pieces become one string with format ranges, objects and link
        // ranges; the string is broken into lines; then the lines are stacked, objects are placed
        // and link ranges become rectangles.
        QString text;
        QList<QTextLayout::FormatRange> formats;
        std::vector<InlineObject> objects;
        QList<std::pair<QTextLayout::FormatRange, MdInline>> linkRanges;
        const QColor linkColor = m_env.theme ? m_env.theme->scheme.primary : QColor(Qt::blue);
        int run = 0;
        // Counts forced breaks while the string is built, before any line has been taken from the
        // budget.
        int breaks = 0;
        bool stop = false;
        const MdInline* lastStyled = nullptr; // the styled text piece the last format range is of
        for (const MdInline& piece : pieces) {
            if (stop) {
                break;
            }
            // Plain text takes the layout's own font: no format range for it, since thousands of ranges
            // cost the layout more than the text does. Styled text right after text of the same look
            // widens the last range.
            const bool plain = !(piece.bold || bold || piece.italic || piece.strike) && piece.link.isEmpty();
            if (piece.kind == MdInline::Kind::text && plain) {
                appendBreakable(text, piece.text, run);
                lastStyled = nullptr;
                continue;
            }
            // The last range must also end exactly where the text ends now; otherwise unformatted
            // text stands between the two, and widening would style that as well.
            if (piece.kind == MdInline::Kind::text && lastStyled && lastStyled->bold == piece.bold &&
                lastStyled->italic == piece.italic && lastStyled->strike == piece.strike &&
                lastStyled->link == piece.link &&
                formats.last().start + formats.last().length == text.size()) {
                // The length is taken from how far the text grew, since invisible break characters
                // may have been added to the piece.
                const int start = int(text.size());
                appendBreakable(text, piece.text, run);
                formats.last().length += int(text.size()) - start;
                if (!piece.link.isEmpty()) {
                    // The format is merged, but the link is recorded for each piece: the
                    // comparison above does not look at link titles, so two merged pieces may
                    // differ in them.
                    QTextLayout::FormatRange range = formats.last();
                    range.start = start;
                    range.length = int(text.size()) - start;
                    linkRanges.append({range, piece});
                }
                continue;
            }
            lastStyled = nullptr;
            QTextLayout::FormatRange range;
            range.start = int(text.size());
            QTextCharFormat& f = range.format;
            QFont pieceFont = font;
            if (piece.bold || bold) {
                pieceFont.setWeight(QFont::Bold);
            }
            pieceFont.setItalic(piece.italic);
            pieceFont.setStrikeOut(piece.strike);
            MdInline::Kind kind = piece.kind;
            QString shownSource; // a formula or chip past the message's budget shows as typed
            // Spent as the string is built, so the first formulas of the message in reading order
            // are the ones typeset. Once turned into text, the piece is styled and wrapped like
            // any other text.
            if (kind == MdInline::Kind::formula && !spend(m_budget.formulasLeft)) {
                shownSource = QLatin1Char('$') + piece.text + QLatin1Char('$');
                kind = MdInline::Kind::text;
            } else if (kind == MdInline::Kind::mention && !spend(m_budget.chipsLeft)) {
                shownSource = QLatin1Char('@') + piece.text;
                kind = MdInline::Kind::text;
            }
            switch (kind) {
            case MdInline::Kind::lineBreak:
                // With 3 lines left, two breaks are added and the third stops the run, which makes
                // three lines.
                if (!m_measuring && ++breaks >= m_budget.linesLeft) {
                    // Every break starts a line: what follows the message's last line is not laid out.
                    m_budget.cut = true;
                    // The `break` below leaves only the switch; this flag is what ends the loop
                    // over the pieces.
                    stop = true;
                    break;
                }
                // QTextLayout starts a new line at this character. The `continue` skips the format
                // code, as a break needs no range.
                text += QChar::LineSeparator;
                run = 0;
                continue;
            case MdInline::Kind::code: {
                appendBreakable(text, piece.text, run);
                f.setFont(monoFont());
                f.setForeground(m_env.theme ? m_env.theme->scheme.onSurface : QColor(Qt::black));
                const QColor bg = m_env.theme ? m_env.theme->scheme.surfaceContainerHighest : QColor(Qt::lightGray);
                f.setBackground(dark() ? bg : withAlpha(bg, 0.8));
                break;
            }
            case MdInline::Kind::footnoteRef:
                appendBreakable(text, piece.text, run);
                f.setFont(pieceFont);
                f.setVerticalAlignment(QTextCharFormat::AlignSuperScript);
                f.setForeground(linkColor);
                break;
            case MdInline::Kind::mention:
            case MdInline::Kind::formula: {
                InlineObject object = measure(piece, font);
                object.position = int(text.size());
                // A stand-in letter, drawn in no colour, spaced to the object's width.
                text += QLatin1Char('M');
                run = 0;
                const QFontMetricsF fm(font);
                f.setFont(font);
                f.setFontLetterSpacingType(QFont::AbsoluteSpacing);
                // Absolute letter spacing is added to the letter's own advance: with an M of 12 px
                // and an object of 40 px the spacing is 28, so the letter takes up exactly 40 and
                // wrapping treats the object as one character.
                f.setFontLetterSpacing(object.width - fm.horizontalAdvance(QLatin1Char('M')));
                f.setForeground(Qt::transparent);
                // Appended in text order, so positions rise; the loop that places them on lines
                // depends on that.
                objects.push_back(std::move(object));
                break;
            }
            case MdInline::Kind::text:
                appendBreakable(text, shownSource.isNull() ? piece.text : shownSource, run);
                // A formula or chip shown as typed, without style or link, needs no range and
                // takes the layout's font like other plain text.
                if (plain) {
                    continue;
                }
                f.setFont(pieceFont);
                break;
            }
            if (stop) {
                break;
            }
            range.length = int(text.size()) - range.start;
            if (!piece.link.isEmpty() && kind != MdInline::Kind::mention && kind != MdInline::Kind::formula) {
                f.setForeground(linkColor);
                f.setFontUnderline(true);
            }
            // A piece with empty text gives an empty range, which has nothing to style or click.
            if (range.length > 0) {
                formats.append(range);
                if (kind == MdInline::Kind::text && shownSource.isNull()) {
                    lastStyled = &piece;
                }
                if (!piece.link.isEmpty()) {
                    linkRanges.append({range, piece});
                }
            }
        }
        auto layout = std::make_shared<QTextLayout>(text, font);
        QTextOption option;
        // Breaks between words where it can and inside a word only when the word is wider than the
        // line.
        option.setWrapMode(QTextOption::WrapAtWordBoundaryOrAnywhere);
        layout->setTextOption(option);
        layout->setFormats(formats);
        // Keeps the shaped text between paints, so that drawing does not shape it again each time.
        layout->setCacheEnabled(true);
        layout->beginLayout();
        for (QTextLine line = layout->createLine(); line.isValid(); line = layout->createLine()) {
            line.setLineWidth(qMax(1.0, width));
            // Each line made costs one, including the one that brings the count to 0, which is
            // kept. `cut` is set only if text remains after it, so a text that ends with the last
            // line is complete.
            if (!m_measuring && --m_budget.linesLeft <= 0) {
                // The message's lines are spent: the rest of this text is left out.
                m_budget.cut = m_budget.cut || line.textStart() + line.textLength() < text.size();
                break;
            }
        }
        layout->endLayout();
        // Lines as tall as the tallest object in them.
        qreal lineY = 0;
        qreal widest = 0;
        size_t next = 0;
        for (int i = 0; i < layout->lineCount(); ++i) {
            QTextLine line = layout->lineAt(i);
            qreal ascent = line.ascent();
            qreal descent = line.descent();
            const int end = line.textStart() + line.textLength();
            // `next` moves forward over the whole text and is not reset, so each object is looked
            // at for one line only.
            size_t firstObject = next;
            while (next < objects.size() && objects[next].position < end) {
                ascent = qMax(ascent, objects[next].ascent);
                descent = qMax(descent, objects[next].descent);
                ++next;
            }
            const qreal base = lineY + ascent;
            // The line's top is moved down by what the tallest object adds. With a text ascent of
            // 12 and an object ascent of 17, the baseline is 17 below the line's start and the
            // text begins 5 lower.
            line.setPosition(QPointF(0, base - line.ascent()));
            if (i == 0 && baseline) {
                *baseline = y + base;
            }
            for (size_t o = firstObject; o < next; ++o) {
                placeObject(objects[o], QPointF(x + line.cursorToX(objects[o].position), y + base));
            }
            lineY = base + descent + line.leading();
            widest = qMax(widest, line.naturalTextWidth());
        }
        // The end of the text that was really laid out, which comes before the end of the string
        // when the lines ran out. Links beyond it have no line to stand on; the ranges are in
        // order, so the loop can stop at the first such one.
        const int laidOut = layout->lineCount() > 0 ? layout->lineAt(layout->lineCount() - 1).textStart() +
                                                          layout->lineAt(layout->lineCount() - 1).textLength()
                                                    : 0;
        for (const auto& [range, piece] : linkRanges) {
            if (range.start >= laidOut) {
                break;
            }
            // Only the lines the link spans.
            const int lastLine =
                layout->lineForTextPosition(qMin(range.start + range.length, laidOut) - 1).lineNumber();
            // The last line was looked up from the link's last character and not from the position
            // after it, since that may already belong to the following line.
            for (int i = layout->lineForTextPosition(range.start).lineNumber(); i >= 0 && i <= lastLine;
                 ++i) {
                const QTextLine line = layout->lineAt(i);
                const int from = qMax(range.start, line.textStart());
                const int to = qMin(range.start + range.length, line.textStart() + line.textLength());
                if (from >= to) {
                    continue;
                }
                const qreal left = line.cursorToX(from);
                const qreal right = line.cursorToX(to);
                m_links.push_back({QRectF(x + left, y + line.y(), right - left, line.height()), piece.link,
                                   piece.linkTitle});
            }
        }
        Item item;
        item.type = Item::Type::text;
        item.layout = layout;
        item.pos = QPointF(x, y);
        m_items.push_back(std::move(item));
        // Rounded up so that a column made as wide as `used` does not wrap its last word, and
        // capped because a line may run over the width.
        used = qMax(used, qMin(width, std::ceil(widest)));
        return y + lineY;
    }

    // An inline formula's size: a little larger than the text, and at least large enough that its letters
    // are as tall as the text's lower-case ones (the formula fonts have a small x-height).
    static qreal formulaSize(const QFont& font) {
        // A font sized in points reports -1 here, hence the fixed 15. For 14 px text the first
        // value is 15.4; with an x-height of 8 px and a ratio of 0.4 the second would be 20 and
        // win.
        const qreal size = font.pixelSize() > 0 ? font.pixelSize() * 1.1 : 15;
        return qMax(size, std::ceil(QFontMetricsF(font).xHeight() / TexFormula::xHeightPerPixel()));
    }

    // Whether one more of what `left` counts may be shown; a measuring layout looks but does not spend.
    bool spend(int& left) const {
        // `left` refers to a counter in the shared budget, so the caller's count goes down even
        // though the method is const.
        if (left <= 0) {
            return false;
        }
        if (!m_measuring) {
            --left;
        }
        return true;
    }

    // The formula typeset once per message and source.
    std::shared_ptr<const TexFormula> typeset(const QString& source, qreal pixelSize, bool display) {
        // Inline and display forms of a source are set differently, and so are different sizes: at
        // 15.4 px an inline "x" has the key "15.4Tx". The same formula in a heading is an entry of
        // its own.
        const QString key =
            QString::number(pixelSize) + (display ? QLatin1Char('D') : QLatin1Char('T')) + source;
        if (const auto found = m_budget.formulas.constFind(key); found != m_budget.formulas.constEnd()) {
            return *found;
        }
        auto formula = TexFormula::typeset(source, pixelSize, display);
        // Results that failed are kept too, so a source that cannot be typeset is tried once and
        // not at every place it occurs.
        m_budget.formulas.insert(key, formula);
        return formula;
    }

    InlineObject measure(const MdInline& piece, const QFont& font) {
        InlineObject object;
        object.piece = piece;
        if (piece.kind == MdInline::Kind::mention) {
            const QFontMetricsF fm(chipFont());
            // avatar (16) and gaps: 4 before, 4 between, 8 after; 1 px apart from the neighbours
            object.width = 1 + 4 + 16 + 4 + fm.horizontalAdvance(QLatin1Char('@') + piece.text) + 8 + 1;
            // Centres the name in the 24 px chip. With a font height of 16 and an ascent of 12,
            // the chip reaches 12 + 4 = 16 above the baseline and 8 below it.
            object.ascent = fm.ascent() + (chipHeight - fm.height()) / 2;
            object.descent = chipHeight - object.ascent;
            return object;
        }
        object.formula = typeset(piece.text, formulaSize(font), false);
        if (object.formula->status() == TexFormula::Status::ok) {
            object.width = object.formula->width();
            object.ascent = object.formula->ascent();
            object.descent = object.formula->descent();
            return object;
        }
        // A formula that failed shows its source as typed; with other states than ok and failed,
        // the error message takes its place.
        const bool source = object.formula->status() == TexFormula::Status::failed;
        object.sourceShown = source;
        object.shown = source ? QLatin1Char('$') + piece.text + QLatin1Char('$') : object.formula->error();
        const QFont shownFont = source ? monoFont() : font;
        const QFontMetricsF fm(shownFont);
        object.width = fm.horizontalAdvance(object.shown);
        object.ascent = fm.ascent();
        object.descent = fm.descent();
        return object;
    }

    // Called while the lines are stacked, before the flow's own text item is added, so the objects
    // come first in the drawing order.
    void placeObject(const InlineObject& object, const QPointF& baseline) {
        Item item;
        if (object.piece.kind == MdInline::Kind::mention) {
            item.type = Item::Type::chip;
            item.text = object.piece.text;
            // 2 px narrower than what measure() reserved, which leaves the 1 px gap on each side
            // between the chip and its neighbours.
            item.rect = QRectF(baseline.x() + 1, baseline.y() - object.ascent, object.width - 2, chipHeight);
        } else if (object.formula->status() == TexFormula::Status::ok) {
            item.type = Item::Type::formula;
            item.formula = object.formula;
            item.pos = baseline;
        } else {
            item.type = Item::Type::label;
            item.text = object.shown;
            item.font = object.sourceShown ? monoFont() : appFont(14);
            item.pos = baseline;
            item.color = Item::Color::error;
        }
        m_items.push_back(std::move(item));
    }

    // Returns the new region's index, or -1 when the content fits. Half a pixel of excess is
    // allowed, so rounding alone does not make a block scroll.
    int region(const QRectF& viewport, qreal contentWidth) {
        if (contentWidth <= viewport.width() + 0.5) {
            return -1;
        }
        m_regions.push_back({viewport, contentWidth, 0});
        return int(m_regions.size()) - 1;
    }

    // The code as the block shows it: at most `maxCodeLines` lines (and no more than the message has
    // left), each cut at `maxCodeLineChars` characters with an ellipsis, and a last line "⋯" when lines
    // are left out. `cut` tells whether anything was.
    QString shownCode(const QString& code, bool* cut) const {
        // One of the remaining lines is kept back for the "⋯" line: with 5 left, 4 lines of code
        // are shown and the mark is the fifth. At least one line of code is kept in any case.
        const int maxLines = qMax(1, qMin(MarkdownRenderer::maxCodeLines, m_budget.linesLeft - 1));
        QString out;
        qsizetype start = 0;
        int lines = 0;
        *cut = false;
        // The `<=` matters: code that ends with a line break has a last empty line, and empty code
        // still gives one line. After the last line `start` is one past the size, which ends the
        // loop.
        while (start <= code.size()) {
            if (lines == maxLines) {
                out += QLatin1Char('\n') + QString(QChar(0x22EF));
                *cut = true;
                break;
            }
            qsizetype end = code.indexOf(QLatin1Char('\n'), start);
            end = end < 0 ? code.size() : end;
            if (lines > 0) {
                out += QLatin1Char('\n');
            }
            QStringView line = QStringView(code).mid(start, end - start);
            if (line.size() > MarkdownRenderer::maxCodeLineChars) {
                qsizetype keep = MarkdownRenderer::maxCodeLineChars;
                // When the cut would fall between the halves of a surrogate pair, the first half
                // is dropped as well, since it is no character by itself.
                if (line[keep - 1].isHighSurrogate()) {
                    --keep;
                }
                // The limit is applied before tabs are widened, so it counts characters as typed
                // and a line with tabs may come out longer.
                out += expandTabs(line.first(keep).toString()) + QChar(0x2026);
                *cut = true;
            } else {
                out += expandTabs(line.toString());
            }
            ++lines;
            start = end + 1;
        }
        return out;
    }

    qreal codeBlock(const MdBlock& block, qreal x, qreal y, qreal width, qreal& used, qreal* baseline) {
        y += 8;
        bool cut = false;
        const QString code = shownCode(block.text, &cut);
        m_budget.cut = m_budget.cut || cut;
        // One layout line per code line: QTextLayout breaks lines only at line separators.
        auto layout = std::make_shared<QTextLayout>(QString(code).replace(QLatin1Char('\n'), QChar::LineSeparator),
                                                    monoFont());
        QTextOption option;
        option.setWrapMode(QTextOption::NoWrap);
        layout->setTextOption(option);
        layout->setCacheEnabled(true);
        const auto [lineY, widest] = layOutCode(*layout);
        if (!m_measuring) {
            m_budget.linesLeft -= layout->lineCount();
        }
        const qreal pad = 12;
        const QFontMetricsF labelFm(appFont(12, QFont::Medium));
        const qreal labelWidth = block.language.isEmpty() ? 0 : labelFm.horizontalAdvance(block.language) + 8;
        // The header has to hold the 12 px margin, the language, the 28 px button and 8 px after
        // it, so short code cannot make the frame narrower than that. Code 200 px wide asks for
        // 224; in a column of 180 the frame is 180 and the body scrolls.
        const qreal natural = qMax(widest + 2 * pad, labelWidth + 12 + 28 + 8);
        const qreal frameWidth = qMin(width, natural);
        const qreal bodyTop = y + headerHeight;
        const qreal height = headerHeight + lineY + 2 * pad;
        // Pushed in drawing order: frame background, header over it, then the label, the button
        // and the code.
        fill(QRectF(x, y, frameWidth, height), Item::Color::codeBg, 8);
        // Set in by 1 px to leave room for the outline, with a radius of 7 that runs along the
        // inside of the outline's 8.
        fill(QRectF(x + 1, y + 1, frameWidth - 2, headerHeight - 1), Item::Color::codeHeader, 7, true);
        if (!block.language.isEmpty()) {
            Item label;
            label.type = Item::Type::label;
            label.text = block.language;
            label.font = appFont(12, QFont::Medium);
            label.color = Item::Color::muted;
            label.pos = QPointF(x + 12, y + (headerHeight - labelFm.height()) / 2 + labelFm.ascent());
            m_items.push_back(std::move(label));
        }
        Item copy;
        copy.type = Item::Type::copyButton;
        copy.rect = QRectF(x + frameWidth - 8 - 28, y + 2, 28, 28);
        // The whole code as written, with its tabs and without the limits that shorten the visible
        // text.
        copy.text = block.text;
        m_items.push_back(std::move(copy));
        const QRectF viewport(x + 1, bodyTop, frameWidth - 2, lineY + 2 * pad);
        Item body;
        body.type = Item::Type::text;
        body.layout = layout;
        body.pos = QPointF(x + pad, bodyTop + pad);
        body.code = true;
        body.language = block.language;
        // The highlighter gets the shortened text that the layout holds. Line breaks were swapped
        // one for one with line separators, so its positions fit the layout as they are.
        body.text = code;
        body.region = region(viewport, widest + 2 * pad);
        m_items.push_back(std::move(body));
        // Frame outline last, over the backgrounds.
        Item frame;
        frame.type = Item::Type::fill;
        frame.color = Item::Color::outline;
        frame.rect = QRectF(x, y, frameWidth, height);
        frame.radius = -8; // an outline, not a fill
        m_items.push_back(std::move(frame));
        if (baseline) {
            *baseline = bodyTop + pad + QFontMetricsF(monoFont()).ascent();
        }
        used = qMax(used, frameWidth);
        return y + height + 8;
    }

    qreal blockFormula(const QString& source, qreal x, qreal y, qreal width, qreal& used, qreal* baseline) {
        if (!spend(m_budget.formulasLeft)) {
            // Past the message's formulas: the source as text.
            MdInline piece;
            piece.text = QStringLiteral("$$") + source + QStringLiteral("$$");
            return flow({piece}, appFont(14), x, y, width, used, baseline);
        }
        // Display formulas have a fixed size of 16 px, unlike inline ones, which follow the text
        // around them.
        const auto formula = typeset(source, 16, true);
        y += 8;
        Item item;
        qreal w = 0;
        qreal a = 0;
        qreal d = 0;
        if (formula->status() == TexFormula::Status::ok) {
            item.type = Item::Type::formula;
            item.formula = formula;
            w = formula->width();
            a = formula->ascent();
            d = formula->descent();
        } else {
            const bool source_ = formula->status() == TexFormula::Status::failed;
            item.type = Item::Type::label;
            item.color = Item::Color::error;
            item.font = source_ ? monoFont() : appFont(14);
            item.text = source_ ? QStringLiteral("$$") + source + QStringLiteral("$$") : formula->error();
            const QFontMetricsF fm(item.font);
            w = fm.horizontalAdvance(item.text);
            a = fm.ascent();
            d = fm.descent();
        }
        const qreal shown = qMin(w, width);
        // Centred in the column; the column is as wide as the widest block, so centring is settled when
        // painting against the final width (see MarkdownRenderer::paint).
        item.pos = QPointF(x, y + a);
        // The viewport is the whole column, so a formula or error text wider than the column can
        // be moved sideways.
        item.region = region(QRectF(x, y, width, a + d), w);
        item.checked = item.region < 0; // centred when it fits
        item.rect = QRectF(x, y, w, a + d);
        m_items.push_back(std::move(item));
        if (baseline) {
            *baseline = y + a;
        }
        // A scrolling formula claims only the column's width and not its own.
        used = qMax(used, shown);
        return y + a + d + 8;
    }

    qreal image(const MdBlock& block, qreal x, qreal y, qreal width, qreal& used) {
        y += 8;
        Item item;
        item.type = Item::Type::image;
        item.text = block.url;
        item.extra = block.title.isEmpty() ? block.text : block.title;
        item.font = appFont(14);
        MarkdownImages& images = MarkdownImages::instance();
        // Laying out a message is what starts its downloads, through this call. The box gets its
        // final size only in a layout made after the picture has arrived.
        const MarkdownImages::State state = images.state(block.url);
        QSizeF size(qMin(width, 200.0), 120);
        if (state == MarkdownImages::State::ready) {
            const QImage picture = images.image(block.url);
            if (!picture.isNull() && picture.width() > 0) {
                // Fitted to the column's width, with a height limit too large to matter: 800 x 400
                // in a 400 px column becomes 400 x 200.
                size = QSizeF(picture.size()).scaled(QSizeF(width, 1e6), Qt::KeepAspectRatio);
                // Pictures are not enlarged: one of 200 x 100 was scaled up to 400 x 200 above and
                // gets its own size back here.
                if (size.width() > picture.width()) {
                    size = picture.size();
                }
            }
        } else {
            const QFontMetricsF fm(item.font);
            // Until the picture is there, the box is 48 px high and as wide as the alternative
            // text plus 24, at least 120 but not beyond the column.
            size = QSizeF(qMin(width, qMax(120.0, fm.horizontalAdvance(block.text) + 24)), 48);
        }
        item.checked = state == MarkdownImages::State::ready;
        // Kept for paint(), which chooses the caption and the broken-picture mark from this value
        // and does not ask for the state again.
        item.imageState = state;
        item.extra = block.title.isEmpty() ? block.text : block.title;
        item.language = block.text; // the alternative text, shown when the picture is missing
        item.rect = QRectF(x, y, size.width(), size.height());
        m_items.push_back(std::move(item));
        used = qMax(used, size.width());
        return y + size.height() + 8;
    }

    qreal table(const MdBlock& block, qreal x, qreal y, qreal width, qreal& used) {
        const size_t columns = block.alignments.size();
        if (columns == 0 || block.rows.empty()) {
            return y;
        }
        const qreal pad = 8;
        const size_t rows = block.rows.size(); // bounded by MarkdownDocument::maxTableCells
        // Natural cell widths, bounded so a long cell wraps.
        std::vector<qreal> widths(columns, 0);
        // A column's width is that of its widest cell when each is wrapped at 240 px. This first
        // pass throws its items away and keeps only the widths.
        for (size_t r = 0; r < rows; ++r) {
            for (size_t c = 0; c < columns; ++c) {
                std::vector<Item> scratchItems;
                std::vector<Region> scratchRegions;
                std::vector<LinkArea> scratchLinks;
                // Shares the real budget, so formulas typeset here are found again in the second
                // pass; as a measuring layout it leaves the counters alone.
                Layouter scratch(m_env, scratchItems, scratchRegions, scratchLinks, m_budget, true);
                qreal w = 0;
                scratch.flow(block.rows[r][c], appFont(14), 0, 0, 240, w, nullptr, r == 0);
                widths[c] = qMax(widths[c], w);
            }
        }
        qreal total = 1;
        // Each column takes its width, 8 px of padding on both sides and a 1 px border, after the
        // left border: widths of 50 and 100 give 1 + 67 + 117 = 185.
        for (qreal w : widths) {
            total += w + 2 * pad + 1;
        }
        // Everything from this index on belongs to the table and gets its region at the end, when
        // the height is known.
        const size_t first = m_items.size();
        const size_t firstLink = m_links.size();
        qreal rowY = y + 1;
        std::vector<qreal> rowTops;
        for (size_t r = 0; r < rows; ++r) {
            rowTops.push_back(rowY);
            qreal cellX = x + 1;
            qreal bottom = rowY;
            for (size_t c = 0; c < columns; ++c) {
                qreal w = 0;
                const size_t before = m_items.size();
                bottom = qMax(bottom, flow(block.rows[r][c], appFont(14), cellX + pad, rowY + pad, widths[c], w,
                                           nullptr, r == 0));
                const int align = block.alignments[int(c)];
                // Alignment 2 centres and 3 aligns right; other values leave the cell at the left.
                // A text 40 px wide in a column of 100 moves by 30 or by 60.
                if ((align == 2 || align == 3) && m_items.size() > before) {
                    const qreal shift = align == 2 ? (widths[c] - w) / 2 : widths[c] - w;
                    for (size_t i = before; i < m_items.size(); ++i) {
                        // Both are moved because text, labels and formulas are placed by `pos` and
                        // chips by `rect`.
                        m_items[i].pos.rx() += shift;
                        m_items[i].rect.translate(shift, 0);
                    }
                }
                cellX += widths[c] + 2 * pad + 1;
            }
            // The row ends at its tallest cell; the added 1 is the border line below it.
            rowY = bottom + pad + 1;
        }
        const qreal height = rowY - y;
        const int reg = region(QRectF(x, y, width, height), total);
        // Borders: every cell edge, 1 px.
        Item border;
        border.type = Item::Type::fill;
        border.color = Item::Color::outline;
        border.region = reg;
        for (qreal top : rowTops) {
            // Rows start 1 px below their border, so the first one, at y + 1, has its line at `y`.
            border.rect = QRectF(x, top - 1, total, 1);
            m_items.push_back(border);
        }
        border.rect = QRectF(x, rowY - 1, total, 1);
        m_items.push_back(border);
        qreal lineX = x;
        border.rect = QRectF(lineX, y, 1, height);
        m_items.push_back(border);
        for (qreal w : widths) {
            lineX += w + 2 * pad + 1;
            border.rect = QRectF(lineX - 1, y, 1, height);
            m_items.push_back(border);
        }
        // Cells hold inline pieces only, which create no regions of their own, so no other index
        // is overwritten here. When the table fits, `reg` is -1 and the items stay unscrolled.
        for (size_t i = first; i < m_items.size(); ++i) {
            m_items[i].region = reg;
        }
        if (reg >= 0) {
            // Links in a scrolling table move with it; keep them simple: not clickable while scrolled.
            for (size_t i = firstLink; i < m_links.size(); ++i) {
                m_links[i].rect = m_links[i].rect.intersected(QRectF(x, y, width, height));
            }
        }
        used = qMax(used, qMin(width, total));
        return y + height;
    }
};

} // namespace

// What the layout leaves behind. After construction only the region offsets change, through
// scrollSideways(). The theme is not owned and is read on each paint, so it has to outlive the
// renderer.
struct MarkdownRenderer::State {
    std::vector<Item> items;
    std::vector<Region> regions;
    std::vector<LinkArea> links;
    const ThemeTokens* theme = nullptr;
    bool cut = false;
};

MarkdownRenderer::MarkdownRenderer(const QString& data, qreal maxWidth, const Env& env)
    : m_document(MarkdownDocument::parse(data, env.knownName)), m_state(std::make_unique<State>()) {
    m_state->theme = env.theme;
    // Lives only during the layout; formulas outlast it because the items share ownership of them.
    Budget budget;
    Layouter layouter(env, m_state->items, m_state->regions, m_state->links, budget);
    qreal used = 0;
    // Columns below 40 px are laid out as 40, so the resulting size can be larger than the width
    // asked for.
    const qreal bottom = layouter.blocks(m_document.blocks(), 0, 0, qMax(40.0, maxWidth), used);
    m_size = QSizeF(std::ceil(qMax(used, 1.0)), std::ceil(bottom));
    // Text can be lost in two places, while parsing and while laying out; either one marks the
    // message as cut.
    m_state->cut = budget.cut || m_document.isCut();
}

bool MarkdownRenderer::isCut() const {
    return m_state->cut;
}

// Defined here because destroying the unique_ptr needs the full State type, which the header only
// declares.
MarkdownRenderer::~MarkdownRenderer() = default;

const std::vector<MarkdownRenderer::Item>& MarkdownRenderer::items() const {
    return m_state->items;
}

QString MarkdownRenderer::plainText() const {
    return m_document.plainText();
}

// Describes the layout without painting it. Positions are those of the unscrolled layout: region
// offsets are not taken off, and `scrolls` only tells that a region applies.
QList<MarkdownRenderer::Piece> MarkdownRenderer::pieces() const {
    QList<Piece> out;
    for (const Item& item : m_state->items) {
        Piece piece;
        piece.scrolls = item.region >= 0;
        piece.rect = item.rect;
        switch (item.type) {
        case Item::Type::fill:
            piece.kind = QStringLiteral("fill");
            break;
        case Item::Type::text:
            piece.kind = QStringLiteral("text");
            // The code item's own text has real line breaks, while its layout holds line
            // separators in their place.
            piece.text = item.code ? item.text : item.layout->text();
            piece.mono = item.code;
            piece.rect = QRectF(item.pos, item.layout->boundingRect().size());
            break;
        case Item::Type::label:
            piece.kind = QStringLiteral("label");
            piece.text = item.text;
            piece.error = item.color == Item::Color::error;
            piece.mono = item.font.styleHint() == QFont::Monospace;
            piece.rect = QRectF(item.pos, QSizeF(QFontMetricsF(item.font).horizontalAdvance(item.text), 1));
            break;
        case Item::Type::chip:
            piece.kind = QStringLiteral("chip");
            piece.text = QLatin1Char('@') + item.text;
            break;
        case Item::Type::formula: {
            piece.kind = QStringLiteral("formula");
            // Repeats the centring done in paint(), so the reported place is where the formula is
            // drawn.
            const qreal x = item.checked && item.rect.isValid() ? (m_size.width() - item.rect.width()) / 2 : item.pos.x();
            piece.rect = QRectF(x, item.pos.y() - item.formula->ascent(), item.formula->width(),
                                item.formula->ascent() + item.formula->descent());
            break;
        }
        case Item::Type::image:
            piece.kind = QStringLiteral("image");
            piece.text = item.text;
            break;
        case Item::Type::copyButton:
            piece.kind = QStringLiteral("copy");
            break;
        case Item::Type::checkbox:
            piece.kind = QStringLiteral("checkbox");
            piece.text = item.checked ? QStringLiteral("checked") : QString();
            break;
        }
        out.append(piece);
    }
    return out;
}

// Includes pictures in every state, so a changed(url) signal can be matched against it. Pictures
// past the budget were turned into links and are not in the set.
QSet<QString> MarkdownRenderer::imageUrls() const {
    QSet<QString> urls;
    for (const Item& item : m_state->items) {
        if (item.type == Item::Type::image) {
            urls.insert(item.text);
        }
    }
    return urls;
}

// Takes a point in the layout's coordinates, with the paint origin already taken off. Copy buttons
// and pictures are tried before links; where nothing matches, the Hit stays as constructed.
MarkdownRenderer::Hit MarkdownRenderer::hitAt(const QPointF& point) const {
    State* state = m_state.get();
    Hit hit;
    for (const Item& item : m_state->items) {
        if (item.type == Item::Type::copyButton && item.rect.contains(point)) {
            hit.kind = Hit::Kind::copyCode;
            hit.code = item.text;
            return hit;
        }
        if (item.type == Item::Type::image && item.rect.contains(point)) {
            hit.kind = Hit::Kind::image;
            hit.url = item.text;
            hit.title = item.extra;
            return hit;
        }
    }
    if (state) {
        for (const LinkArea& link : state->links) {
            if (link.rect.contains(point)) {
                hit.kind = Hit::Kind::link;
                hit.url = link.url;
                hit.title = link.title;
                return hit;
            }
        }
    }
    return hit;
}

// Moves the first region under the point and returns true only if its offset really changed, so a
// caller can tell when the end has been reached.
bool MarkdownRenderer::scrollSideways(const QPointF& point, qreal dx) {
    State* state = m_state.get();
    if (!state) {
        return false;
    }
    for (Region& region : state->regions) {
        if (region.viewport.contains(point)) {
            const qreal before = region.offset;
            // With content of 224 px in a viewport of 178 the offset stays within 0 and 46: moving
            // by 100 from 20 stops at 46.
            region.offset = qBound(0.0, region.offset + dx, region.contentWidth - region.viewport.width());
            return region.offset != before;
        }
    }
    return false;
}

void MarkdownRenderer::paint(QPainter& painter, const QPointF& origin, const QColor& textColor) const {
    State* state = m_state.get();
    const ThemeTokens* theme = state ? state->theme : nullptr;
    const bool dark = theme && theme->isDark();
    // Looked up at paint time, so a change of palette needs no new layout. Without a theme each
    // role is drawn in the text colour.
    auto color = [&](Item::Color role) -> QColor {
        if (!theme) {
            return textColor;
        }
        const ColorScheme& s = theme->scheme;
        switch (role) {
        case Item::Color::text:
            return textColor;
        case Item::Color::quoteBg:
            return withAlpha(s.surfaceContainerHighest, 0.3);
        case Item::Color::quoteBar:
            return s.primary;
        case Item::Color::codeBg:
            return CodeHighlighter::background(dark);
        case Item::Color::codeHeader:
            return dark ? kCodeHeaderDark : kCodeHeaderLight;
        case Item::Color::outline:
            return s.outlineVariant;
        case Item::Color::imageBox:
            return s.surfaceContainerHighest;
        case Item::Color::muted:
            return s.onSurfaceVariant;
        case Item::Color::error:
            return s.error.isValid() ? s.error : QColor(Qt::red);
        case Item::Color::none:
            break;
        }
        return textColor;
    };
    painter.save();
    painter.translate(origin);
    painter.setRenderHint(QPainter::Antialiasing, true);
    for (const Item& item : m_state->items) {
        const Region* region = state && item.region >= 0 ? &state->regions[size_t(item.region)] : nullptr;
        if (region) {
            painter.save();
            // The clip is set before the shift, so the visible window stays in place while the
            // content moves under it.
            painter.setClipRect(region->viewport, Qt::IntersectClip);
            painter.translate(-region->offset, 0);
        }
        switch (item.type) {
        case Item::Type::fill:
            if (item.radius < 0) {
                painter.setPen(QPen(color(item.color), 1));
                painter.setBrush(Qt::NoBrush);
                // Moved in by half a pixel so that the 1 px pen covers whole pixels and stays
                // inside the rectangle.
                painter.drawRoundedRect(item.rect.adjusted(0.5, 0.5, -0.5, -0.5), -item.radius, -item.radius);
            } else if (item.radius > 0) {
                painter.setPen(Qt::NoPen);
                painter.setBrush(color(item.color));
                if (item.topCorners) {
                    QPainterPath path;
                    path.addRoundedRect(item.rect, item.radius, item.radius);
                    // Covers everything below the rounded top, which squares the lower corners.
                    // The overlap must be merged by simplified(), because a path's default
                    // odd-even rule would leave it unfilled.
                    path.addRect(item.rect.adjusted(0, item.radius, 0, 0));
                    painter.drawPath(path.simplified());
                } else {
                    painter.drawRoundedRect(item.rect, item.radius, item.radius);
                }
            } else {
                painter.fillRect(item.rect, color(item.color));
            }
            break;
        case Item::Type::text:
            if (item.code) {
                painter.setPen(CodeHighlighter::baseColor(dark));
                // Asked on every paint, since the result may not be there yet; until then the code
                // is drawn in the base colour alone.
                const auto spans = CodeHighlighter::instance().spans(item.language, item.text);
                // Compares pointers and not the spans, so the layout is rebuilt only when a new
                // result arrives or the palette changes, not on every paint.
                if (spans && (spans != item.shownSpans || dark != item.shownDark)) {
                    item.layout->setFormats(CodeHighlighter::formats(*spans, dark, monoFont()));
                    layOutCode(*item.layout);
                    item.shownSpans = spans;
                    item.shownDark = dark;
                }
                item.layout->draw(&painter, item.pos);
            } else {
                painter.setPen(textColor);
                item.layout->draw(&painter, item.pos);
            }
            break;
        case Item::Type::label:
            painter.setFont(item.font);
            painter.setPen(color(item.color));
            painter.drawText(item.pos, item.text);
            break;
        case Item::Type::chip: {
            painter.setPen(Qt::NoPen);
            painter.setBrush(theme ? theme->scheme.primaryContainer : QColor(Qt::lightGray));
            painter.drawRoundedRect(item.rect, 12, 12);
            const QColor on = theme ? theme->scheme.onPrimaryContainer : textColor;
            // A 16 px circle 4 px from the left edge, with the name 4 px after it; these must
            // match the widths added up in measure().
            const QRectF avatar(item.rect.left() + 4, item.rect.center().y() - 8, 16, 16);
            painter.setBrush(withAlpha(on, 0.18));
            painter.drawEllipse(avatar);
            const QPixmap icon = svgIconPixmap(QStringLiteral(":/icons/person.svg"), 12, on,
                                               qApp ? qApp->devicePixelRatio() : 1.0);
            painter.drawPixmap(QRectF(avatar.left() + 2, avatar.top() + 2, 12, 12), icon, QRectF(icon.rect()));
            painter.setFont(chipFont());
            painter.setPen(on);
            const QFontMetricsF fm(chipFont());
            painter.drawText(QPointF(avatar.right() + 4, item.rect.top() + (chipHeight - fm.height()) / 2 + fm.ascent()),
                             QLatin1Char('@') + item.text);
            break;
        }
        case Item::Type::formula: {
            QPointF at = item.pos;
            if (item.checked && item.rect.isValid()) {
                // A block formula that fits is centred in the rendered column.
                at.setX((m_size.width() - item.rect.width()) / 2);
            }
            item.formula->paint(painter, at, textColor);
            break;
        }
        case Item::Type::image: {
            // Fetched from the cache at each paint and not kept in the item. If the cache does not
            // hold it, the placeholder is drawn in the same rectangle.
            const QImage picture = MarkdownImages::instance().image(item.text);
            QPainterPath clip;
            clip.addRoundedRect(item.rect, 8, 8);
            if (!picture.isNull()) {
                painter.save();
                // Intersected with the clip already set, so the rounded corners do not undo a
                // limit from outside; the inner save and restore take it off again.
                painter.setClipPath(clip, Qt::IntersectClip);
                painter.drawImage(item.rect, picture);
                painter.restore();
            } else {
                painter.setPen(Qt::NoPen);
                painter.setBrush(color(Item::Color::imageBox));
                painter.drawPath(clip);
                painter.setFont(item.font);
                painter.setPen(color(Item::Color::muted));
                QRectF textBox = item.rect.adjusted(8, 4, -8, -4);
                if (item.imageState == MarkdownImages::State::failed) {
                    // Refused or failed: a broken picture, not the look of one still loading.
                    const QPixmap mark = SquareIcons::brokenImage(18, color(Item::Color::muted),
                                                                  qApp ? qApp->devicePixelRatio() : 1.0);
                    painter.drawPixmap(QPointF(textBox.left(), textBox.center().y() - 9), mark);
                    // Keeps the caption clear of the 18 px mark, with a gap of 6.
                    textBox.setLeft(textBox.left() + 24);
                }
                // A held picture names the host it would come from; a click loads it.
                const QString caption = item.imageState == MarkdownImages::State::held
                                            ? QUrl(item.text).host()
                                            : item.language;
                painter.drawText(textBox, Qt::AlignCenter | Qt::TextWordWrap, caption);
            }
            break;
        }
        case Item::Type::copyButton: {
            const QPixmap icon = svgIconPixmap(QStringLiteral(":/icons/msg_copy.svg"), 16,
                                               theme ? theme->scheme.onSurfaceVariant : textColor,
                                               qApp ? qApp->devicePixelRatio() : 1.0);
            painter.drawPixmap(QRectF(item.rect.center().x() - 8, item.rect.center().y() - 8, 16, 16), icon,
                               QRectF(icon.rect()));
            break;
        }
        case Item::Type::checkbox: {
            const QColor primary = theme ? theme->scheme.primary : textColor;
            painter.setPen(QPen(item.checked ? primary : color(Item::Color::muted), 1.5));
            painter.setBrush(item.checked ? primary : QColor(Qt::transparent));
            painter.drawRoundedRect(item.rect.adjusted(1, 1, -1, -1), 3, 3);
            if (item.checked) {
                QPainterPath tick;
                const QRectF r = item.rect;
                // In the 14 px box the tick runs from (3.5, 7) down to (6, 10) and up to (11, 4).
                tick.moveTo(r.left() + 3.5, r.center().y());
                tick.lineTo(r.left() + 6, r.bottom() - 4);
                tick.lineTo(r.right() - 3, r.top() + 4);
                painter.setBrush(Qt::NoBrush);
                painter.setPen(QPen(theme ? theme->scheme.onPrimary : QColor(Qt::white), 1.8));
                painter.drawPath(tick);
            }
            break;
        }
        }
        // Pairs with the save made for this item, so the clip and shift of one region do not reach
        // the next item.
        if (region) {
            painter.restore();
        }
    }
    painter.restore();
}
