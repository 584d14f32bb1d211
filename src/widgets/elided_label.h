#pragma once

#include <QLabel>

// A one-line plain-text label that ends its text in "…" where it does not fit, and elides again on every
// resize. QLabel alone clips at its edge, which cuts a long name through the middle of a glyph.
class ElidedLabel : public QLabel {
    Q_OBJECT
public:
    explicit ElidedLabel(QWidget* parent = nullptr);

    // The whole text; text() is what is shown. The last `keptTail` characters stay whole when the rest is cut,
    // as long as they fit on their own.
    void setFullText(const QString& text, qsizetype keptTail = 0);
    QString fullText() const { return m_full; }

    QSize minimumSizeHint() const override;

protected:
    void resizeEvent(QResizeEvent* event) override;
    void changeEvent(QEvent* event) override;

private:
    void elide();

    QString m_full;
    qsizetype m_keptTail = 0;
};
