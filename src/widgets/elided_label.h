#pragma once

#include <QLabel>
#include <QStringList>

// A one-line plain-text label that ends its text in "…" where it does not fit, and elides again on every
// resize. QLabel alone clips at its edge, which cuts a long name through the middle of a glyph. With more
// lines allowed, the text wraps and its last allowed line ends in "…"; the label's height is that of the
// lines it shows at its width, so a layout never cuts a line through its glyphs. Only the lines shown are
// laid out, whatever the text's length.
class ElidedLabel : public QLabel {
    Q_OBJECT
public:
    explicit ElidedLabel(QWidget* parent = nullptr);

    // The whole text; text() is what is shown. The last `keptTail` characters stay whole when the rest is cut,
    // as long as they fit on their own.
    void setFullText(const QString& text, qsizetype keptTail = 0);
    QString fullText() const { return m_full; }
    // At most `lines` lines (1, the default, is the one-line label).
    void setMaxLines(int lines);

    QSize minimumSizeHint() const override;
    QSize sizeHint() const override;
    bool hasHeightForWidth() const override { return m_maxLines > 1; }
    int heightForWidth(int width) const override;

protected:
    void resizeEvent(QResizeEvent* event) override;
    void changeEvent(QEvent* event) override;

private:
    void elide();
    // The lines shown at `width`: at most m_maxLines, the last one elided when text remains.
    QStringList wrappedLines(int width) const;

    QString m_full;
    qsizetype m_keptTail = 0;
    int m_maxLines = 1;
};
