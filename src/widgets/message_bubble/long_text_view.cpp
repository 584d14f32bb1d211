/*
 * Shows a long read-only text by cutting it into pieces and laying out just those needed for the
 * view. The position is a pair, m_first and m_offset: the first piece shown and the pixels of it
 * above the view. Wheel, keys and scroll bar all change that pair, after which keepEndInView()
 * corrects it and syncScrollBar() copies it to the bar. Painting starts at the pair and goes down
 * until the view is full, taking heights and layouts from a cache that holds for one width.
 */
#include "widgets/message_bubble/long_text_view.h"

#include "theme/app_theme.h"

#include <QFontMetrics>
#include <QGuiApplication>
#include <QKeyEvent>
#include <QPainter>
#include <QScrollBar>
#include <QTextLayout>
#include <QWheelEvent>
#include <QtMath>

namespace {

QFont viewFont() {
    QFont font = QGuiApplication::font();
    font.setPixelSize(15);
    return font;
}

// Where a piece of a long line ends: after the last space in its final fifth, else at the limit (never
// between the halves of a surrogate pair).
qsizetype pieceEnd(QStringView text, qsizetype from, qsizetype limit) {
    // Needs at least `limit` characters after `from`. With 4000 from the start, indexes 3999 down
    // to 3201 are searched for a space, which stays with the earlier piece so that no character is
    // lost.
    const qsizetype end = from + limit;
    for (qsizetype i = end - 1; i > end - limit / 5; --i) {
        if (text.at(i).isSpace()) {
            return i + 1;
        }
    }
    return text.at(end - 1).isHighSurrogate() ? end - 1 : end;
}

} // namespace

LongTextView::LongTextView(QWidget* parent)
    : QAbstractScrollArea(parent) {
    setObjectName(QStringLiteral("longTextView"));
    setFrameShape(QFrame::NoFrame);
    setHorizontalScrollBarPolicy(Qt::ScrollBarAlwaysOff);
    setFocusPolicy(Qt::StrongFocus);
    setFont(viewFont());
    viewport()->setAutoFillBackground(false);
    verticalScrollBar()->setSingleStep(1);
}

LongTextView::~LongTextView() = default;

void LongTextView::setText(const QString& text) {
    m_text = text;
    m_pieces.clear();
    // Layouts are stored by piece index, so those of the old text would otherwise be drawn for the
    // new one.
    m_layouts.clear();
    m_first = 0;
    m_offset = 0;
    const QStringView all(m_text);
    qsizetype at = 0;
    while (true) {
        // Also takes the empty text, which becomes one piece of length 0; after this call there is
        // at least one piece.
        if (all.size() - at <= pieceChars) {
            m_pieces.push_back(Piece{qint32(at), qint32(all.size() - at)});
            break;
        }
        // Short lines share a piece up to the last line break within reach; the break itself is the seam.
        const qsizetype lastBreak = all.mid(at, pieceChars + 1).lastIndexOf(u'\n');
        // The view searched is one character longer than a piece, so a break right after 4000
        // characters still counts. A break at 0 gives an empty piece, which shows as a blank line.
        if (lastBreak >= 0) {
            m_pieces.push_back(Piece{qint32(at), qint32(lastBreak)});
            at += lastBreak + 1;
            continue;
        }
        const qsizetype end = pieceEnd(all, at, pieceChars);
        m_pieces.push_back(Piece{qint32(at), qint32(end - at)});
        at = end;
    }
    syncScrollBar();
    viewport()->update();
}

QString LongTextView::piece(int index) const {
    if (index < 0 || index >= pieceCount()) {
        return {};
    }
    return m_text.mid(m_pieces[size_t(index)].start, m_pieces[size_t(index)].length);
}

int LongTextView::textWidth() const {
    // Never below 40, so a view narrower than its padding still gives the lines a usable width.
    return qMax(40, viewport()->width() - 2 * padding);
}

int LongTextView::lineHeight() const {
    return QFontMetrics(font()).lineSpacing();
}

// Returns the cached layout or makes it. The reference is good only until the next call, which may
// empty the cache.
const QTextLayout& LongTextView::layoutOf(int index) {
    if (m_layoutWidth != textWidth()) {
        m_layouts.clear();
        m_layoutWidth = textWidth();
    }
    auto it = m_layouts.find(index);
    if (it != m_layouts.end()) {
        return **it;
    }
    // A full cache is emptied as a whole; the pieces on screen are laid out again as they are
    // asked for.
    if (m_layouts.size() >= keptLayouts) {
        m_layouts.clear();
    }
    QString shown = piece(index);
    // QTextLayout breaks lines at the separator character, not at a newline. The pair has to be
    // replaced first, or its carriage return would be left in the text.
    shown.replace(QStringLiteral("\r\n"), QString(QChar::LineSeparator));
    shown.replace(u'\n', QChar::LineSeparator);
    auto layout = std::make_shared<QTextLayout>(shown, font());
    QTextOption option;
    option.setWrapMode(QTextOption::WrapAtWordBoundaryOrAnywhere);
    layout->setTextOption(option);
    layout->setCacheEnabled(true);
    layout->beginLayout();
    qreal y = 0;
    for (QTextLine line = layout->createLine(); line.isValid(); line = layout->createLine()) {
        line.setLineWidth(m_layoutWidth);
        line.setPosition(QPointF(0, y));
        y += line.height();
    }
    layout->endLayout();
    return **m_layouts.insert(index, std::move(layout));
}

int LongTextView::heightOf(int index) {
    // An empty piece takes up one line and needs no layout. No height is less than a line, so the
    // scrolling loops move on with each piece.
    if (m_pieces[size_t(index)].length == 0) {
        return lineHeight();
    }
    return qMax(lineHeight(), qCeil(layoutOf(index).boundingRect().height()));
}

void LongTextView::scrollByPixels(int dy) {
    if (m_pieces.empty()) {
        return;
    }
    m_offset += dy;
    // Upwards, a negative offset borrows the height of the piece before: offset 10 moved by -50 is
    // -40, and a previous piece 200 high makes it 160. At the first piece the rest is dropped.
    while (m_offset < 0 && m_first > 0) {
        --m_first;
        m_offset += heightOf(m_first);
    }
    m_offset = qMax(0, m_offset);
    // The last piece is never stepped over; an offset too large for it is pulled back by
    // keepEndInView().
    while (m_first < pieceCount() - 1 && m_offset >= heightOf(m_first)) {
        m_offset -= heightOf(m_first);
        ++m_first;
    }
    keepEndInView();
    syncScrollBar();
    viewport()->update();
}

void LongTextView::scrollToPiece(int index) {
    m_first = qBound(0, index, qMax(0, pieceCount() - 1));
    m_offset = 0;
    keepEndInView();
    syncScrollBar();
    viewport()->update();
}

void LongTextView::keepEndInView() {
    if (m_pieces.empty()) {
        return;
    }
    // Measure from the first shown piece down; only what fits the view is laid out.
    const int room = viewport()->height() - 2 * padding;
    // Pixels of text from the top of the view down. If they reach the room there is no gap and
    // nothing moves.
    int below = -m_offset;
    for (int i = m_first; i < pieceCount() && below < room; ++i) {
        below += heightOf(i);
    }
    int gap = room - below;
    // Pulls the text down until the gap closes or its start is reached. With a room of 600 and an
    // offset of 500 into a last piece 800 high, 300 remain below, so the offset drops to 200.
    while (gap > 0 && (m_first > 0 || m_offset > 0)) {
        if (m_offset > 0) {
            const int step = qMin(gap, m_offset);
            m_offset -= step;
            gap -= step;
        } else {
            --m_first;
            m_offset = heightOf(m_first);
        }
    }
}

void LongTextView::syncScrollBar() {
    // Setting the range or value can call scrollContentsBy(), which would jump to the start of the
    // piece and lose m_offset; the flag makes it return.
    m_syncing = true;
    QScrollBar* bar = verticalScrollBar();
    bar->setRange(0, qMax(0, pieceCount() - 1));
    bar->setPageStep(qMax(1, viewport()->height() / qMax(1, lineHeight() * 2)));
    bar->setValue(m_first);
    m_syncing = false;
}

void LongTextView::scrollContentsBy(int dx, int dy) {
    Q_UNUSED(dx);
    Q_UNUSED(dy);
    if (m_syncing) {
        return;
    }
    // The bar was dragged: its value is the first piece shown.
    scrollToPiece(verticalScrollBar()->value());
}

void LongTextView::resizeEvent(QResizeEvent* event) {
    QAbstractScrollArea::resizeEvent(event);
    // A new width wraps the lines anew and a new height changes the room, so the end may have
    // risen above the bottom.
    keepEndInView();
    syncScrollBar();
}

void LongTextView::wheelEvent(QWheelEvent* event) {
    const QPoint pixels = event->pixelDelta();
    // Exact pixels are preferred where the device gives them. Otherwise a wheel notch of 120 moves
    // three lines, and dividing last keeps smaller turns from rounding to nothing too early.
    const int dy = !pixels.isNull() ? -pixels.y() : -event->angleDelta().y() * 3 * lineHeight() / 120;
    scrollByPixels(dy);
    event->accept();
}

void LongTextView::keyPressEvent(QKeyEvent* event) {
    // A page leaves one line of overlap: a view 600 high with lines of 20 moves by 548.
    const int page = qMax(lineHeight(), viewport()->height() - 2 * padding - lineHeight());
    switch (event->key()) {
    case Qt::Key_Down:
        scrollByPixels(lineHeight());
        break;
    case Qt::Key_Up:
        scrollByPixels(-lineHeight());
        break;
    case Qt::Key_PageDown:
    case Qt::Key_Space:
        scrollByPixels(page);
        break;
    case Qt::Key_PageUp:
        scrollByPixels(-page);
        break;
    case Qt::Key_Home:
        scrollToPiece(0);
        break;
    case Qt::Key_End:
        // Puts the last piece at the top, from where keepEndInView() fills the view with the text
        // before it.
        scrollToPiece(pieceCount() - 1);
        break;
    default:
        QAbstractScrollArea::keyPressEvent(event);
        return;
    }
    event->accept();
}

void LongTextView::paintEvent(QPaintEvent* event) {
    Q_UNUSED(event);
    const ColorScheme& scheme = AppTheme::current().scheme;
    QPainter painter(viewport());
    painter.fillRect(viewport()->rect(), scheme.surface);
    painter.setPen(scheme.onSurface);
    painter.setFont(font());
    m_painted.clear();
    // Starts above the view when the first piece is partly scrolled away.
    int y = padding - m_offset;
    for (int i = m_first; i < pieceCount() && y < viewport()->height(); ++i) {
        const int height = heightOf(i);
        if (m_pieces[size_t(i)].length > 0) {
            // Clipped to the view: a piece of many short lines draws only those on screen.
            layoutOf(i).draw(&painter, QPointF(padding, y), {}, QRectF(viewport()->rect()));
        }
        m_painted.append(i);
        y += height;
    }
}
