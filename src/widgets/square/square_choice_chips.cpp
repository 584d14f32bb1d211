/*
 * Builds one checkable button per tag and arranges the buttons in wrapping rows without a layout
 * object. The buttons themselves hold the selection: each carries its tag id as a property, which
 * setSelected() compares and selectedChip() reads back. One routine both measures and places the
 * rows, so the height reported to the parent layout matches what is drawn.
 */
#include "widgets/square/square_choice_chips.h"

#include "theme/app_theme.h"
#include "widgets/plain_text.h"

#include <QPushButton>

namespace {
constexpr int kGap = 8;
}

SquareChoiceChips::SquareChoiceChips(QWidget* parent)
    : QWidget(parent) {
    QSizePolicy policy(QSizePolicy::Preferred, QSizePolicy::Preferred);
    // Parent layouts consult the size policy for this flag; without it, the height for a given
    // width would not be asked for.
    policy.setHeightForWidth(true);
    setSizePolicy(policy);
}

void SquareChoiceChips::setTags(const QList<SquareTag>& tags, std::optional<qint64> selectedTagId) {
    qDeleteAll(m_chips);
    m_chips.clear();
    m_tags = tags;
    const ThemeTokens& tokens = AppTheme::current();
    const QString style =
        QStringLiteral("QPushButton { border: 1px solid %1; border-radius: 8px; padding: 6px 12px;"
                       " background: transparent; color: %2; }"
                       "QPushButton:checked { background: %3; color: %4; border-color: %3; }")
            .arg(tokens.scheme.outlineVariant.name(), tokens.scheme.onSurface.name(),
                 tokens.scheme.secondaryContainer.name(), tokens.scheme.onSecondaryContainer.name());
    for (const SquareTag& tag : tags) {
        auto* chip = new QPushButton(plainButtonText(tag.name), this);
        chip->setObjectName(QStringLiteral("tagChip"));
        chip->setCheckable(true);
        chip->setCursor(Qt::PointingHandCursor);
        chip->setStyleSheet(style);
        chip->setProperty("tagId", tag.id);
        const qint64 id = tag.id;
        // Clicking a checkable button toggles it, so the selection is set again before the signal;
        // a listener already sees the new one. The id is captured by value because the loop's tag
        // reference does not outlive setTags.
        connect(chip, &QPushButton::clicked, this, [this, id] {
            // A tap never unselects: the checked state follows the selection, not the click.
            setSelected(id);
            Q_EMIT chosen(id);
        });
        // Children added to a parent that is already visible stay hidden until shown.
        chip->show();
        m_chips.append(chip);
    }
    setSelected(selectedTagId);
    updateGeometry();
    // Places the new chips at once, since an unchanged size brings no resize event.
    layoutChips(width(), true);
}

void SquareChoiceChips::setSelected(std::optional<qint64> tagId) {
    for (QPushButton* chip : std::as_const(m_chips)) {
        // Without a tag id each chip is unchecked.
        chip->setChecked(tagId && chip->property("tagId").toLongLong() == *tagId);
    }
}

std::optional<qint64> SquareChoiceChips::selectedChip() const {
    for (QPushButton* chip : m_chips) {
        if (chip->isChecked()) {
            return chip->property("tagId").toLongLong();
        }
    }
    return std::nullopt;
}

int SquareChoiceChips::layoutChips(int width, bool apply) const {
    int x = 0;
    int y = 0;
    int lineHeight = 0;
    for (QPushButton* chip : m_chips) {
        const QSize hint = chip->sizeHint();
        // With width 200 and three chips of 90 by 30, the second ends at 188 and fits; the third
        // would start at 196 and end at 286, so it wraps to y = 38 and the total height is 68. The
        // test x > 0 lets a chip wider than the row stay on its line instead of leaving an empty
        // one.
        if (x > 0 && x + hint.width() > width) {
            x = 0;
            y += lineHeight + kGap;
            lineHeight = 0;
        }
        if (apply) {
            chip->setGeometry(QRect(QPoint(x, y), hint));
        }
        x += hint.width() + kGap;
        lineHeight = qMax(lineHeight, hint.height());
    }
    return m_chips.isEmpty() ? 0 : y + lineHeight;
}

int SquareChoiceChips::heightForWidth(int width) const {
    return layoutChips(width, false);
}

QSize SquareChoiceChips::sizeHint() const {
    const int w = qMax(width(), 200);
    return {w, heightForWidth(w)};
}

QSize SquareChoiceChips::minimumSizeHint() const {
    // A minimum width of 0 lets the parent shrink the row, while the height still covers the
    // wrapped chips.
    return {0, heightForWidth(qMax(width(), 200))};
}

void SquareChoiceChips::resizeEvent(QResizeEvent* event) {
    QWidget::resizeEvent(event);
    layoutChips(width(), true);
}
