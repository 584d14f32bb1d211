/*
 * Shows a row of filter chips that scrolls sideways, with a fixed "all" chip in front of the given
 * tags. `setTags` rebuilds the chips and connects each one to `tagTapped` with its id. A tap only
 * reports the id: the selection does not move until the owner calls `setSelected` or `setTags`.
 * The chips themselves hold the selected look, and the row keeps no selected id of its own.
 */
#include "widgets/square/square_tag_row.h"

#include "l10n/app_localizations.h"
#include "theme/app_theme.h"
#include "widgets/plain_text.h"

#include <QHBoxLayout>
#include <QPushButton>

namespace {

// A filter chip; the selection shows in the primary-container colour with a check mark. Any tap reports
// the chip, whatever the new checked state would be.
class TagChip : public QPushButton {
public:
    TagChip(qint64 tagId, const QString& label, bool selected)
        : m_tagId(tagId)
        , m_label(label) {
        setCursor(Qt::PointingHandCursor);
        setSelected(selected);
    }
    qint64 tagId() const { return m_tagId; }
    // The text as the user reads it (the button's own text doubles an "&").
    const QString& shown() const { return m_shown; }
    // Text and style are rebuilt from the bare label each time, so repeated calls never pile up
    // check marks.
    void setSelected(bool selected) {
        const ColorScheme& c = AppTheme::current().scheme;
        m_shown = selected ? QStringLiteral("✓ ") + m_label : m_label;
        setText(plainButtonText(m_shown));
        setStyleSheet(
            QStringLiteral("QPushButton { border: 1px solid %1; border-radius: 8px; padding: 5px 12px;"
                           " background: %2; color: %3; }")
                .arg(selected ? c.primaryContainer.name() : c.outlineVariant.name(),
                     selected ? c.primaryContainer.name() : QStringLiteral("transparent"),
                     selected ? c.onPrimaryContainer.name() : c.onSurfaceVariant.name()));
        // A dynamic property, separate from the button's checked state, which is not used here.
        setProperty("selected", selected);
    }

private:
    qint64 m_tagId;
    // The label without the check mark, from which `m_shown` is made.
    QString m_label;
    QString m_shown;
};

} // namespace

SquareTagRow::SquareTagRow(QWidget* parent)
    : QScrollArea(parent) {
    const ThemeTokens& tokens = AppTheme::current();
    setFixedHeight(rowHeight);
    setFrameShape(QFrame::NoFrame);
    setHorizontalScrollBarPolicy(Qt::ScrollBarAsNeeded);
    setVerticalScrollBarPolicy(Qt::ScrollBarAlwaysOff);
    // Lets the strip fill the viewport when the chips are few and grow past it when they need more
    // width, which is what makes the row scroll.
    setWidgetResizable(true);
    m_strip = new QWidget;
    m_row = new QHBoxLayout(m_strip);
    m_row->setContentsMargins(tokens.spacingMediumLarge, tokens.spacingSmall, tokens.spacingMediumLarge,
                              tokens.spacingSmall);
    m_row->setSpacing(tokens.spacingMedium);
    setWidget(m_strip);
}

void SquareTagRow::setTags(const QList<SquareTag>& tags, qint64 selectedTagId) {
    // Taking an item out of the layout deletes neither the item nor its widget, so both are
    // deleted here. The trailing stretch has no widget, and deleting null does nothing.
    while (QLayoutItem* item = m_row->takeAt(0)) {
        delete item->widget();
        delete item;
    }
    const auto add = [this, selectedTagId](qint64 id, const QString& label) {
        auto* chip = new TagChip(id, label, id == selectedTagId);
        connect(chip, &QPushButton::clicked, this, [this, id] { Q_EMIT tagTapped(id); });
        m_row->addWidget(chip);
    };
    // Id 0 stands for no filter, so a `selectedTagId` of 0 marks this chip.
    add(0, AppLocalizations::current().squareTagAll());
    for (const SquareTag& tag : tags) {
        add(tag.id, tag.name);
    }
    // Takes up the spare width so that the chips stay packed at the left.
    m_row->addStretch(1);
}

void SquareTagRow::setSelected(qint64 tagId) {
    // `TagChip` has no meta-object of its own, so the search is by `QPushButton` and the cast
    // trusts that the strip holds no other kind of push button. `tapChip` depends on the same
    // rule.
    for (auto* chip : m_strip->findChildren<QPushButton*>()) {
        auto* tagChip = static_cast<TagChip*>(chip);
        tagChip->setSelected(tagChip->tagId() == tagId);
    }
}

QList<QPair<qint64, QString>> SquareTagRow::chips() const {
    QList<QPair<qint64, QString>> out;
    for (int i = 0; i < m_row->count(); ++i) {
        // The stretch item returns a null widget, which the cast passes on as null, so only chips
        // are listed, in the order shown.
        if (auto* chip = dynamic_cast<TagChip*>(m_row->itemAt(i)->widget())) {
            out.append({chip->tagId(), chip->shown()});
        }
    }
    return out;
}

void SquareTagRow::tapChip(qint64 tagId) {
    for (auto* chip : m_strip->findChildren<QPushButton*>()) {
        if (static_cast<TagChip*>(chip)->tagId() == tagId) {
            // Goes through the button's own click, so `tagTapped` fires just as for a real tap. An
            // id that no chip has does nothing.
            chip->click();
        }
    }
}
