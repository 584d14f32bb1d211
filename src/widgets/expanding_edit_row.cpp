/*
 * Puts a plain-text field with counter, Cancel and Save on one page and a loading ring on another,
 * and hands both pages to an ExpandingPanelRow as its panel content. Typing runs through the
 * field's textChanged handler, which cuts the text to the limit, refreshes the counter and then
 * emits edited(); setText() goes round that handler and does the same bookkeeping itself. The
 * field's height follows its document's line count between minLines and maxLines. Taps are only
 * passed on as signals, so opening, saving and loading change through the setters alone. The
 * widgets and the flags shared by the handlers live in Parts, which has to outlast the widgets.
 */
#include "widgets/expanding_edit_row.h"

#include "theme/app_theme.h"
#include "theme/css_color.h"
#include "widgets/expanding_panel_row.h"
#include "widgets/progress_ring.h"
#include "widgets/theme_follower.h"

#include <QAbstractButton>
#include <QAbstractTextDocumentLayout>
#include <QHBoxLayout>
#include <QLabel>
#include <QPlainTextEdit>
#include <QPushButton>
#include <QScopedValueRollback>
#include <QStackedWidget>
#include <QTextBoundaryFinder>
#include <QTextCursor>
#include <QVBoxLayout>

#include <limits>

namespace {

constexpr int kEditRowFieldMargin = 8;
constexpr int kEditRowButtonRadius = 14;
constexpr int kEditRowRingDiameter = 16;
constexpr int kEditRowLoadingRing = 24;
constexpr qreal kEditRowRingStroke = 2;

// Characters as the user sees them: an emoji or a letter with its accents counts once.
int editRowCharacterCount(const QString& text) {
    QTextBoundaryFinder finder(QTextBoundaryFinder::Grapheme, text);
    int count = 0;
    // The finder starts at 0 and returns -1 past the end, so an empty text counts 0. An "e" with a
    // combining accent followed by "a" has boundaries at 2 and 3 and counts 2.
    while (finder.toNextBoundary() > 0) {
        ++count;
    }
    return count;
}

// The first `count` characters of `text`, never splitting one.
QString editRowFirstCharacters(const QString& text, int count) {
    QTextBoundaryFinder finder(QTextBoundaryFinder::Grapheme, text);
    int end = 0;
    for (int i = 0; i < count; ++i) {
        const qsizetype next = finder.toNextBoundary();
        // The text has no more than `count` characters, so it is returned whole; this is also how
        // the loop ends early when there is no limit and `count` is the largest int.
        if (next < 0) {
            return text;
        }
        end = int(next);
    }
    return text.left(end);
}

} // namespace

// The widgets belong to their Qt parents; this struct only points at them and is itself deleted by
// the row's destructor.
struct ExpandingEditRow::Parts {
    ExpandingPanelRow* row = nullptr;
    QStackedWidget* pages = nullptr;
    QPlainTextEdit* field = nullptr;
    QLabel* counter = nullptr;
    QPushButton* cancel = nullptr;
    QPushButton* save = nullptr;
    ProgressRing* saveRing = nullptr;
    ProgressRing* loadingRing = nullptr;

    // The last text reported, so a change of formatting alone reports nothing.
    QString reported;
    // True while code, not the user, changes the field; the textChanged handler then returns at
    // once.
    bool settingText = false;

    void showCount(int maxLength) {
        // isHidden() is true only for a label hidden itself, not for one inside a closed panel, so
        // the count stays current while the row is closed and is skipped only when there is no
        // limit.
        if (counter->isHidden()) {
            return;
        }
        counter->setText(
            QStringLiteral("%1/%2").arg(editRowCharacterCount(field->toPlainText())).arg(maxLength));
    }
};

ExpandingEditRow::ExpandingEditRow(Spec spec, QWidget* parent)
    : QWidget(parent)
    , m_spec(std::move(spec))
    , m_parts(new Parts) {
    // Both bounds are put in order here because fitField's qBound needs min <= max: a minLines of
    // 3 with a maxLines of 2 becomes 3 and 3.
    m_spec.minLines = qMax(1, m_spec.minLines);
    m_spec.maxLines = qMax(m_spec.minLines, m_spec.maxLines);
    const bool limited = m_spec.maxLength > 0;
    // The largest int stands for "no limit", so the length checks below need no special case: a
    // count minus it is never above 0.
    m_spec.maxLength = limited ? m_spec.maxLength : std::numeric_limits<int>::max();
    const ThemeTokens& tokens = AppTheme::current();
    Parts& d = *m_parts;

    // Created without a parent; the panel's layout takes it over when the ExpandingPanelRow is
    // built below.
    d.pages = new QStackedWidget;

    auto* form = new QWidget(d.pages);
    d.field = new QPlainTextEdit(form);
    d.field->setObjectName(QStringLiteral("expandingEditField"));
    d.field->setPlaceholderText(m_spec.hint);
    d.field->setTabChangesFocus(true);
    d.field->setLineWrapMode(QPlainTextEdit::WidgetWidth);
    d.field->setHorizontalScrollBarPolicy(Qt::ScrollBarAlwaysOff);
    d.field->setSizePolicy(QSizePolicy::Expanding, QSizePolicy::Fixed);
    d.field->document()->setDocumentMargin(kEditRowFieldMargin);

    d.counter = new QLabel(form);
    d.counter->setObjectName(QStringLiteral("expandingEditCounter"));
    d.counter->setTextFormat(Qt::PlainText);
    d.counter->setAlignment(Qt::AlignRight | Qt::AlignVCenter);
    QFont counterFont = d.counter->font();
    counterFont.setPointSizeF(counterFont.pointSizeF() * 0.85);
    d.counter->setFont(counterFont);
    // This visibility is also the switch showCount() reads, so it must be set before the first
    // count.
    d.counter->setVisible(limited);

    d.cancel = new QPushButton(m_spec.cancelText, form);
    d.cancel->setFlat(true);
    d.cancel->setCursor(Qt::PointingHandCursor);
    connect(d.cancel, &QPushButton::clicked, this, &ExpandingEditRow::cancelTapped);

    d.save = new QPushButton(m_spec.saveText, form);
    d.save->setCursor(Qt::PointingHandCursor);
    connect(d.save, &QPushButton::clicked, this, &ExpandingEditRow::saveTapped);
    d.saveRing = new ProgressRing(kEditRowRingDiameter, kEditRowRingStroke, d.save);
    // The ring sits in a layout inside the button, which keeps it centred at whatever width the
    // button has.
    auto* saveLayout = new QHBoxLayout(d.save);
    saveLayout->setContentsMargins(0, 0, 0, 0);
    saveLayout->addWidget(d.saveRing, 0, Qt::AlignCenter);
    d.saveRing->hide();

    auto* buttons = new QHBoxLayout;
    buttons->setContentsMargins(0, 0, 0, 0);
    buttons->setSpacing(tokens.spacingMedium);
    buttons->addStretch();
    buttons->addWidget(d.cancel);
    buttons->addWidget(d.save);

    auto* formLayout = new QVBoxLayout(form);
    formLayout->setContentsMargins(0, 0, 0, 0);
    formLayout->setSpacing(tokens.spacingSmall);
    formLayout->addWidget(d.field);
    formLayout->addWidget(d.counter);
    formLayout->addSpacing(tokens.spacingSmall);
    formLayout->addLayout(buttons);

    auto* loading = new QWidget(d.pages);
    d.loadingRing = new ProgressRing(kEditRowLoadingRing, kEditRowRingStroke, loading);
    auto* loadingLayout = new QVBoxLayout(loading);
    loadingLayout->setContentsMargins(0, 0, 0, 0);
    loadingLayout->addWidget(d.loadingRing, 0, Qt::AlignCenter);

    // The order matters: setLoading() picks the form as index 0 and the ring as index 1.
    d.pages->addWidget(form);
    d.pages->addWidget(loading);

    d.row = new ExpandingPanelRow(m_spec.iconPath, m_spec.title, d.pages, this);
    d.row->panel()->setObjectName(QStringLiteral("expandingEditPanel"));
    connect(d.row, &ExpandingPanelRow::headerTapped, this, &ExpandingEditRow::headerTapped);

    setSizePolicy(QSizePolicy::Preferred, QSizePolicy::Fixed);
    auto* layout = new QVBoxLayout(this);
    layout->setContentsMargins(0, 0, 0, 0);
    layout->setSpacing(0);
    layout->addWidget(d.row);

    // Sets the field's height from its text. A plain-text document layout gives its height in
    // lines, not pixels, which is why it can be bounded by minLines and maxLines directly. Five
    // wrapped lines with a maxLines of 2 show two and allow the scroll bar. With a line spacing of
    // 20, the document margin of 8 and contents margins of 1, that is 40 + 16 + 2 + 1 = 59 pixels.
    const auto fitField = [this] {
        QPlainTextEdit* field = m_parts->field;
        const int wanted = int(field->document()->documentLayout()->documentSize().height());
        const int lines = qBound(m_spec.minLines, wanted, m_spec.maxLines);
        // No scroll bar while everything fits: it would take width and wrap the lines again.
        field->setVerticalScrollBarPolicy(wanted > m_spec.maxLines ? Qt::ScrollBarAsNeeded
                                                                   : Qt::ScrollBarAlwaysOff);
        const QMargins margins = field->contentsMargins();
        // One pixel more than the lines take: the field counts a view filled to the pixel as one that
        // scrolls.
        const int height = lines * field->fontMetrics().lineSpacing() +
                           int(2 * field->document()->documentMargin()) + margins.top() + margins.bottom() +
                           1;
        // Setting the height only when it differs avoids a needless layout pass for each size
        // change that leaves the line count alone.
        if (field->minimumHeight() != height || field->maximumHeight() != height) {
            field->setFixedHeight(height);
        }
    };
    // The document's size also changes when the field gets wider or narrower and its lines wrap
    // anew, so this signal covers more than typing. It is not held back by settingText, so
    // setText() refits the field too.
    connect(d.field->document()->documentLayout(), &QAbstractTextDocumentLayout::documentSizeChanged, this,
            fitField);
    // The order is cut, count, report: the counter and edited() see only text within the limit.
    connect(d.field, &QPlainTextEdit::textChanged, this, [this] {
        if (m_parts->settingText) {
            return;
        }
        QPlainTextEdit* field = m_parts->field;
        // With a limit of 30, pasting 5 characters after the 10th of 28 gives 33 with the cursor
        // at 15. The excess is 3, so the last three pasted characters go, two stay, and the 18
        // after the cursor are untouched.
        const int over = editRowCharacterCount(field->toPlainText()) - m_spec.maxLength;
        if (over > 0) {
            // Cut what was just typed or pasted, the characters before the cursor, and keep what follows it.
            QTextCursor cursor = field->textCursor();
            cursor.clearSelection();
            const int before = editRowCharacterCount(field->toPlainText().left(cursor.position()));
            // Too few characters stand before the cursor to take the excess from there, so it
            // comes off the end of the text: with 2 before the cursor and 3 too many, the last 3
            // go.
            if (before < over) {
                cursor.movePosition(QTextCursor::End);
            }
            // Removing the text fires textChanged again; the flag makes that nested call return,
            // and this outer one reports the final text once.
            const QScopedValueRollback<bool> cutting(m_parts->settingText, true);
            // One undo step with the edit that overflowed.
            cursor.joinPreviousEditBlock();
            cursor.movePosition(QTextCursor::PreviousCharacter, QTextCursor::KeepAnchor, over);
            cursor.removeSelectedText();
            cursor.endEditBlock();
            field->setTextCursor(cursor);
        }
        const QString text = field->toPlainText();
        m_parts->showCount(m_spec.maxLength);
        // Typing at the end of a full field adds a character and cuts it again, which leaves the
        // text as last reported, so nothing is emitted.
        if (text != m_parts->reported) {
            m_parts->reported = text;
            Q_EMIT edited(text);
        }
    });

    // The field, its counter and the buttons bake theme colours into their style sheets.
    const auto paint = [this] {
        const ThemeTokens& theme = AppTheme::current();
        const ColorScheme& c = theme.scheme;
        Parts& p = *m_parts;
        p.field->setStyleSheet(QStringLiteral("QPlainTextEdit#expandingEditField { background: transparent;"
                                              " color: %1; border: 1px solid %2; border-radius: %3px; }"
                                              "QPlainTextEdit#expandingEditField:focus { border-color: %4; }")
                                   .arg(cssColor(c.onSurface), cssColor(c.outline))
                                   .arg(qRound(theme.inputRadius))
                                   .arg(cssColor(c.primary)));
        p.counter->setStyleSheet(QStringLiteral("color: %1;").arg(cssColor(c.onSurfaceVariant)));
        QColor disabledInk = c.onSurface;
        disabledInk.setAlphaF(0.38);
        QColor disabledFill = c.onSurface;
        disabledFill.setAlphaF(0.12);
        p.cancel->setStyleSheet(QStringLiteral("QPushButton { color: %1; border: none; padding: 8px 12px; }"
                                               "QPushButton:disabled { color: %2; }")
                                    .arg(cssColor(c.primary), cssColor(disabledInk)));
        p.save->setStyleSheet(QStringLiteral("QPushButton { background: %1; color: %2; border: none;"
                                             " border-radius: %3px; padding: 8px 20px; }"
                                             "QPushButton:disabled { background: %4; color: %5; }")
                                  .arg(cssColor(c.primary), cssColor(c.onPrimary))
                                  .arg(kEditRowButtonRadius)
                                  .arg(cssColor(disabledFill), cssColor(disabledInk)));
        p.saveRing->setColor(c.primary);
        p.loadingRing->setColor(c.primary);
    };
    // The first colours are set by this direct call; the same lambda is then handed to the theme
    // follower.
    paint();
    ThemeFollower::follow(this, QStringLiteral("expandingEditRow"), paint);

    // Both are called by hand once, since nothing has been typed yet to bring the height and the
    // counter up to date.
    fitField();
    m_parts->showCount(m_spec.maxLength);
}

// QWidget's own destructor deletes the children only after this body has run, when m_parts would
// already be gone. Deleting them first keeps a signal sent during their destruction from reaching
// freed Parts.
ExpandingEditRow::~ExpandingEditRow() {
    // The parts' handlers read m_parts: the widgets go first, while it is still there.
    qDeleteAll(findChildren<QWidget*>(Qt::FindDirectChildrenOnly));
    delete m_parts;
}

// isOpen() gives the new state at once, while the panel and the chevron are still moving.
void ExpandingEditRow::setOpen(bool open) {
    if (open == m_open) {
        return;
    }
    m_open = open;
    m_parts->row->setOpen(open);
}

QString ExpandingEditRow::text() const {
    return m_parts->field->toPlainText();
}

// A text over the limit keeps its first maxLength characters. The handler is switched off during
// the change, so `reported` and the counter are updated here; without the new `reported`, a later
// change of formatting alone would be emitted as an edit.
void ExpandingEditRow::setText(const QString& text) {
    const QString cut = editRowFirstCharacters(text, m_spec.maxLength);
    {
        const QScopedValueRollback<bool> setting(m_parts->settingText, true);
        m_parts->field->setPlainText(cut);
    }
    m_parts->reported = cut;
    m_parts->field->moveCursor(QTextCursor::End);
    m_parts->showCount(m_spec.maxLength);
}

void ExpandingEditRow::setSaving(bool saving) {
    // A second call with true must stop here: the label is already empty by then, and its width
    // would be measured and fixed anew.
    if (saving == m_saving) {
        return;
    }
    m_saving = saving;
    Parts& d = *m_parts;
    d.cancel->setEnabled(!saving);
    d.save->setEnabled(!saving);
    if (saving) {
        // The button keeps the width of its label while the ring stands in for it; an empty label would
        // make it wider.
        d.save->setFixedWidth(d.save->sizeHint().width());
        d.save->setText(QString());
    } else {
        d.save->setText(m_spec.saveText);
        // setFixedWidth() set both the minimum and the maximum, so both are released for the label
        // to size the button again.
        d.save->setMinimumWidth(0);
        d.save->setMaximumWidth(QWIDGETSIZE_MAX);
    }
    d.saveRing->setVisible(saving);
}

// Only the page changes. The field keeps its text and can be filled with setText() while the ring
// shows.
void ExpandingEditRow::setLoading(bool loading) {
    if (loading == m_loading) {
        return;
    }
    m_loading = loading;
    m_parts->pages->setCurrentIndex(loading ? 1 : 0);
}

void ExpandingEditRow::setSubtitle(const QString& text, const QColor& color) {
    m_parts->row->setSubtitle(text, color);
}

QString ExpandingEditRow::subtitle() const {
    return m_parts->row->subtitle();
}

void ExpandingEditRow::dropFieldFocus() {
    m_parts->field->clearFocus();
}

QAbstractButton* ExpandingEditRow::header() const {
    return m_parts->row->header();
}

// Text changed directly on this widget passes through the textChanged handler, so unlike setText()
// it is cut as typing is and reported by edited().
QPlainTextEdit* ExpandingEditRow::field() const {
    return m_parts->field;
}

QPushButton* ExpandingEditRow::cancelButton() const {
    return m_parts->cancel;
}

QPushButton* ExpandingEditRow::saveButton() const {
    return m_parts->save;
}

double ExpandingEditRow::chevronTurn() const {
    return m_parts->row->chevronTurn();
}
