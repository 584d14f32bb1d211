#pragma once

#include <QAbstractScrollArea>
#include <QHash>
#include <QString>
#include <QStringList>

#include <memory>
#include <vector>

class QTextLayout;

// A read-only view of a text of any length that lays out only what is on screen. The text is split once
// into pieces of at most `pieceChars`: short lines share a piece up to a line break, a long line is split,
// after a space where one is near. A piece is laid out when it is first shown at the current width and kept
// while the width holds. The scroll bar counts pieces, as a plain text editor counts blocks, so no height of
// the whole text is ever measured.
class LongTextView : public QAbstractScrollArea {
    Q_OBJECT
public:
    // A piece lays out in a few milliseconds; a long line shows a seam (a short line) once per piece.
    static constexpr int pieceChars = 4000;
    // Laid-out pieces kept at once; more are dropped and laid out again when shown.
    static constexpr int keptLayouts = 400;
    static constexpr int padding = 16;

    explicit LongTextView(QWidget* parent = nullptr);
    ~LongTextView() override;

    void setText(const QString& text);
    const QString& text() const { return m_text; }
    int pieceCount() const { return int(m_pieces.size()); }
    // The text of one piece as it stands in the text; the line break between two pieces is in neither.
    QString piece(int index) const;
    // The first piece on screen and how many pixels of it are scrolled away.
    int firstShownPiece() const { return m_first; }
    // The pieces painted by the last paint, top to bottom.
    QList<int> paintedPieces() const { return m_painted; }
    // How many pieces are laid out now (bounded by keptLayouts).
    int laidOutPieces() const { return int(m_layouts.size()); }

    // Scrolls by pixels (positive: towards the end); stops at either end.
    void scrollByPixels(int dy);
    void scrollToPiece(int index);

protected:
    void paintEvent(QPaintEvent* event) override;
    void resizeEvent(QResizeEvent* event) override;
    void scrollContentsBy(int dx, int dy) override;
    void wheelEvent(QWheelEvent* event) override;
    void keyPressEvent(QKeyEvent* event) override;

private:
    // Eight bytes a piece: a text of many short lines costs little beside the text itself.
    struct Piece {
        qint32 start = 0;
        qint32 length = 0;
    };

    int textWidth() const;
    int lineHeight() const;
    const QTextLayout& layoutOf(int index);
    int heightOf(int index);
    // Keeps the end of the text from scrolling above the bottom of the view.
    void keepEndInView();
    void syncScrollBar();

    QString m_text;
    std::vector<Piece> m_pieces;
    QHash<int, std::shared_ptr<QTextLayout>> m_layouts;
    int m_layoutWidth = -1;
    int m_first = 0;
    int m_offset = 0;
    bool m_syncing = false;
    QList<int> m_painted;
};
