/*
 * Shows a picture's EXIF values as pairs of icon and text on right-aligned lines, drawn white over
 * a faint black copy. The constructor reduces the map once to a list in fixed order, formatting
 * each value on the way. From then on place turns that list and a width into rectangles, and both
 * heightForWidth and paintEvent use it, so the reported height matches what is drawn at that
 * width.
 */
#include "widgets/media/exif_info_overlay.h"

#include "widgets/svg_icon.h"

#include <QFontMetrics>
#include <QPainter>

namespace {

constexpr QColor kIconOnPicture(255, 255, 255, 179); // the details lie on the picture, shadowed

constexpr int kExifIcon = 16;
constexpr int kGap = 6;
constexpr int kItemPad = 8;
constexpr int kLineHeight = 22;
constexpr int kBottomSpace = 16;

// Used for measuring in place and for drawing in paintEvent; a different font in either would
// upset the line breaks and the eliding.
QFont valueFont() {
    QFont font;
    font.setPixelSize(12);
    font.setWeight(QFont::Medium);
    return font;
}

bool isPreferredValue(const QString& label) {
    static const QStringList preferred{QStringLiteral("ExposureTime"), QStringLiteral("FNumber"),
                                       QStringLiteral("FocalLength"), QStringLiteral("ApertureValue"),
                                       QStringLiteral("DateTime")};
    return preferred.contains(label);
}

// A soft shadow under white drawing on any picture.
template <typename Draw> void withShadow(QPainter& painter, Draw draw) {
    // The shadow goes first so that the white drawing covers it. Its opacity multiplies what the
    // painter already had, and restore also takes back the pen that `draw` sets.
    painter.save();
    painter.setOpacity(painter.opacity() * 0.45);
    draw(QPointF(1, 1), true);
    painter.restore();
    draw(QPointF(0, 0), false);
}

} // namespace

ExifInfoOverlay::ExifInfoOverlay(std::optional<ExifMap> exif, QWidget* parent)
    : QWidget(parent)
    , m_items(items(exif)) {
    // Presses go through to whatever lies beneath, so the details do not block the viewer.
    setAttribute(Qt::WA_TransparentForMouseEvents);
}

QString ExifInfoOverlay::formatExifValue(const QString& label, const QString& value) {
    // The last opening bracket counts. For "28/10 (2.8, APEX)" under FNumber it is at 6, the inner
    // text is "2.8, APEX" and the result "2.8"; under a label that is not preferred the result is
    // "28/10".
    const qsizetype open = value.lastIndexOf(QLatin1Char('('));
    const qsizetype close = value.size() - 1;
    if (open < 0 || !value.endsWith(QLatin1Char(')')) || close < open) {
        return value;
    }
    const QString inner = value.mid(open + 1, close - open - 1);
    // Without a comma even a preferred label takes the part before the bracket: "28/10 (2.8)"
    // gives "28/10".
    if (inner.contains(QLatin1Char(',')) && isPreferredValue(label)) {
        return inner.section(QLatin1Char(','), 0, 0).trimmed();
    }
    QString before = value.left(open);
    while (!before.isEmpty() && before.back().isSpace()) {
        before.chop(1);
    }
    return before;
}

QList<ExifInfoOverlay::Item> ExifInfoOverlay::items(const std::optional<ExifMap>& exif) {
    QList<Item> list;
    if (!exif || exif->isEmpty()) {
        return list;
    }
    struct Row {
        const char* key;
        const char* icon;
        bool needsText;
    };
    // The order here is the order on screen. Rows with needsText are dropped when their value is
    // empty; the others need only the key to be present.
    static const Row rows[] = {{"DateTime", ":/icons/exif_date.svg", true},
                               {"Model", ":/icons/exif_camera.svg", true},
                               {"ISOSpeedRatings", ":/icons/exif_iso.svg", false},
                               {"FNumber", ":/icons/exif_aperture.svg", false},
                               {"ExposureTime", ":/icons/exif_shutter.svg", false},
                               {"FocalLength", ":/icons/exif_focal.svg", false}};
    for (const Row& row : rows) {
        const QString key = QString::fromLatin1(row.key);
        const auto it = exif->constFind(key);
        if (it == exif->constEnd() || (row.needsText && it->isEmpty())) {
            continue;
        }
        const QString label = key == u"ISOSpeedRatings" ? QStringLiteral("ISO") : key;
        list.append({key, QString::fromLatin1(row.icon), formatExifValue(label, *it)});
    }
    return list;
}

QList<ExifInfoOverlay::Placed> ExifInfoOverlay::place(int width) const {
    // Lines are filled from the first item; each line is then pushed to the right edge.
    const QFontMetrics fm(valueFont());
    QList<Placed> placed;
    QList<Placed> line;
    int lineWidth = 0;
    int y = 0;
    auto flush = [&] {
        // With a width of 300 and items of 120 and 90, the line starts at x = 90, the second item
        // at 210, and the line ends exactly at 300.
        int x = width - lineWidth;
        for (Placed& p : line) {
            p.rect.moveLeft(x);
            x += p.rect.width();
            placed.append(p);
        }
        line.clear();
        lineWidth = 0;
        y += kLineHeight;
    };
    // The floor of 46 px leaves at least 8 px for text after the icon, gap and padding (38 px), so
    // a very narrow or zero width never yields a negative text width.
    const int widest = qMax(kExifIcon + kGap + 2 * kItemPad + 8, width);
    for (int i = 0; i < m_items.size(); ++i) {
        const int textWidth =
            qMin(fm.horizontalAdvance(m_items[i].text) + 2, widest - kExifIcon - kGap - 2 * kItemPad);
        const int itemWidth = kItemPad + kExifIcon + kGap + textWidth + kItemPad;
        // An item that exactly fills the rest still fits. The first item of a line is taken
        // without this test, so no empty line is ever flushed.
        if (!line.isEmpty() && lineWidth + itemWidth > width) {
            flush();
        }
        line.append({i, QRect(0, y, itemWidth, kLineHeight)});
        lineWidth += itemWidth;
    }
    if (!line.isEmpty()) {
        flush();
    }
    return placed;
}

int ExifInfoOverlay::heightForWidth(int width) const {
    if (m_items.isEmpty()) {
        return 0;
    }
    const QList<Placed> placed = place(width);
    // Lines are appended from top to bottom, so the last item lies on the lowest one.
    // QRect::bottom() is one less than top plus height, hence the + 1: one line gives 21 + 1 + 16
    // = 38, two give 60.
    return placed.last().rect.bottom() + 1 + kBottomSpace;
}

void ExifInfoOverlay::paintEvent(QPaintEvent*) {
    if (m_items.isEmpty()) {
        return;
    }
    QPainter painter(this);
    painter.setRenderHint(QPainter::Antialiasing);
    painter.setFont(valueFont());
    const QFontMetrics fm(valueFont());
    const qreal ratio = devicePixelRatioF();
    for (const Placed& p : place(width())) {
        const Item& item = m_items[p.item];
        const QRect r = p.rect;
        const QRect iconRect(r.left() + kItemPad, r.top() + (r.height() - kExifIcon) / 2, kExifIcon, kExifIcon);
        const int textLeft = iconRect.right() + 1 + kGap;
        // Comes out as the text width chosen in place, the item width less 38 px; the 2 px added
        // there keep text that fits from being elided.
        const QRect textRect(textLeft, r.top(), r.right() + 1 - kItemPad - textLeft, r.height());
        const QString text = fm.elidedText(item.text, Qt::ElideRight, textRect.width());
        const QPixmap white = svgIconPixmap(item.iconPath, kExifIcon, kIconOnPicture, ratio);
        const QPixmap black = svgIconPixmap(item.iconPath, kExifIcon, Qt::black, ratio);
        withShadow(painter, [&](QPointF shift, bool shadow) {
            painter.drawPixmap(iconRect.topLeft() + shift, shadow ? black : white);
            painter.setPen(shadow ? Qt::black : Qt::white);
            painter.drawText(QRectF(textRect).translated(shift), Qt::AlignLeft | Qt::AlignVCenter, text);
        });
    }
}
