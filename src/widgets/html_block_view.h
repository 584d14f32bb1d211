#pragma once

#include <QColor>
#include <QHash>
#include <QMargins>
#include <QString>
#include <QWidget>

#include <functional>
#include <optional>

struct HtmlNode;
class QVBoxLayout;

// How one element looks. Unset values inherit from the enclosing element.
struct HtmlTagStyle {
    std::optional<double> fontSize;
    std::optional<int> weight; // 400, 600, 700
    bool italic = false;
    bool underline = false;
    bool lineThrough = false;
    bool monospace = false;
    bool preserveWhiteSpace = false;
    bool centred = false;
    QColor color;
    QColor background;
    QMargins margin;  // outside; left margin indents
    QMargins padding; // inside the background and border
    int borderLeftWidth = 0;
    QColor borderLeftColor;
    QColor borderColor; // a thin border on every side (table cells), or the rule of "hr"
    QColor borderBottomColor;         // a line of 1 under a text block, below its padding
    std::optional<double> lineHeight; // a multiple of the font's line height, for text blocks
    enum class ListStyle { none, disc, decimal } listStyle = ListStyle::none;
};

using HtmlStyleTable = QHash<QString, HtmlTagStyle>;

// Allow-listed HTML laid out as blocks of our own: text through QTextCursor into QTextDocuments (never
// handed markup, so no resource is ever loaded), pictures from a builder, tables in horizontal scroll
// areas. Shrink-wraps to its content through heightForWidth.
class HtmlBlockView : public QWidget {
    Q_OBJECT
public:
    struct Options {
        HtmlStyleTable styles;
        // A widget for an "img" element from its kept attributes; null shows nothing.
        std::function<QWidget*(const QHash<QString, QString>& attributes)> imageBuilder;
        // Called with the "href" of a tapped link.
        std::function<void(const QString& href)> onLink;
    };

    // Widgets made for one document (text runs, boxes, rules, tables, pictures) and pictures among them; past
    // either limit the rest of the document is not shown.
    static constexpr int maxBlocks = 1000;
    static constexpr int maxPictures = 100;
    // Table cells of one document (rows times the widest row) and columns of one table: a text table's
    // layout costs about a quarter of a millisecond a cell.
    static constexpr int maxTableCells = 500;
    static constexpr int maxTableColumns = 50;

    // Set on a text block's format whose style has a bottom border: the line's colour (a QColor).
    static const int borderBottomColorProperty;

    HtmlBlockView(const HtmlNode& root, Options options, QWidget* parent = nullptr);
    ~HtmlBlockView() override;

    bool hasHeightForWidth() const override { return true; }
    int heightForWidth(int width) const override;
    QSize sizeHint() const override;

    // The whole text shown, blocks joined by line feeds (tests, accessibility).
    QString plainText() const;

private:
    struct Builder;
    QVBoxLayout* m_layout = nullptr;
};
