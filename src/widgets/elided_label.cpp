#include "widgets/elided_label.h"

#include <QEvent>
#include <QFontMetrics>

ElidedLabel::ElidedLabel(QWidget* parent)
    : QLabel(parent) {
    setTextFormat(Qt::PlainText);
    setWordWrap(false);
    // The layout may give it less than the text needs; the text then ends in "…".
    setSizePolicy(QSizePolicy::Ignored, QSizePolicy::Preferred);
    setMinimumWidth(0);
}

void ElidedLabel::setFullText(const QString& text, qsizetype keptTail) {
    m_full = text;
    m_keptTail = qBound(qsizetype(0), keptTail, text.size());
    elide();
}

QSize ElidedLabel::minimumSizeHint() const {
    return {0, QLabel::minimumSizeHint().height()};
}

void ElidedLabel::resizeEvent(QResizeEvent* event) {
    QLabel::resizeEvent(event);
    elide();
}

void ElidedLabel::changeEvent(QEvent* event) {
    QLabel::changeEvent(event);
    if (event->type() == QEvent::FontChange) {
        elide();
    }
}

void ElidedLabel::elide() {
    const int room = contentsRect().width() - 2 * margin();
    QString shown = m_full;
    if (room > 0) {
        const QFontMetrics metrics = fontMetrics();
        const QString tail = m_full.right(m_keptTail);
        const int tailWidth = metrics.horizontalAdvance(tail);
        if (m_keptTail > 0 && metrics.horizontalAdvance(m_full) > room && tailWidth < room) {
            shown = metrics.elidedText(m_full.chopped(m_keptTail), Qt::ElideRight, room - tailWidth) + tail;
        } else {
            shown = metrics.elidedText(m_full, Qt::ElideRight, room);
        }
    }
    if (shown != text()) {
        QLabel::setText(shown);
    }
}
