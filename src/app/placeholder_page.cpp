/*
 * Builds a page with two centred lines of text through one label helper and paints its own
 * background behind them.
 */
#include "app/placeholder_page.h"

#include <QLabel>
#include <QVBoxLayout>

namespace {

QLabel* centredLabel(const QString& text, int pixelSize, QFont::Weight weight, QWidget* parent) {
    auto* label = new QLabel(text, parent);
    // Without this Qt guesses the format, and text that looks like markup would be rendered as
    // rich text.
    label->setTextFormat(Qt::PlainText);
    label->setAlignment(Qt::AlignCenter);
    QFont font = label->font();
    font.setPixelSize(pixelSize);
    font.setWeight(weight);
    label->setFont(font);
    return label;
}

} // namespace

PlaceholderPage::PlaceholderPage(QWidget* parent)
    : QWidget(parent) {
    setObjectName(QStringLiteral("placeholderPage"));
    // The window itself is see-through; a page paints its own surface.
    setAutoFillBackground(true);
    auto* layout = new QVBoxLayout(this);
    // Equal stretches above and below keep both labels vertically centred.
    layout->addStretch(1);
    layout->addWidget(centredLabel(QStringLiteral("Pelora"), 32, QFont::DemiBold, this));
    layout->addWidget(centredLabel(QStringLiteral("岚汀"), 18, QFont::Normal, this));
    layout->addStretch(1);
}
