/*
 * Builds the body of a bottom sheet where a user picks one reason, may add a note and sends a
 * report on a live room or a person. showLiveReportSheet puts the body in a sheet and waits for
 * its answer; a chip click goes to selectReason, the button to submit, and send awaits the network
 * call. The state lives in m_reason, m_busy and m_error, and rebuild turns it into what the
 * widgets show, so code that changes one of them has to call rebuild afterwards. A report that
 * went through finishes the sheet with 1, which the caller receives as true.
 */
#include "screens/live/live_report_sheet.h"

#include "live/live_api.h"
#include "widgets/live/live_style.h"
#include "screens/live/live_sheet_parts.h"
#include "theme/app_theme.h"
#include "theme/css_color.h"
#include "utils/async/page_wait.h"
#include "utils/async/spawn_detached.h"
#include "utils/error_text.h"
#include "utils/log.h"
#include "widgets/bottom_sheet.h"
#include "widgets/elided_label.h"
#include "widgets/flow_layout.h"
#include "widgets/progress_ring.h"

#include <QLabel>
#include <QMimeData>
#include <QPointer>
#include <QPushButton>
#include <QResizeEvent>
#include <QSignalBlocker>
#include <QTextBlock>
#include <QTextCursor>
#include <QVBoxLayout>

#include <algorithm>

namespace {

const QString kReportTag = QStringLiteral("[Live]");
const QColor kReportPanel{0xFF, 0xFF, 0xFF};
const QColor kReportText{0x1A, 0x1A, 0x1A};
const QColor kReportGrey{0x99, 0x99, 0x99};
const QColor kReportFill{0xF2, 0xF3, 0xF5};
const QColor kReportError{0xE5, 0x39, 0x35};
const QColor kReportOnAccent{0xFF, 0xFF, 0xFF};
// The fourth byte is alpha: 0x66 of 0xFF is 40 percent, so the panel shows through the disabled
// button.
const QColor kReportAccentOff{0xFF, 0x3D, 0x7F, 0x66};
constexpr int kReportSide = 16;
constexpr int kReportTop = 16;
constexpr int kReportBottom = 20;
constexpr int kReportTitlePx = 17;
constexpr int kReportHintPx = 13;
constexpr int kReportChipHeight = 32;
constexpr int kReportChipGap = 8;
constexpr int kReportNoteLines = 3;
constexpr int kReportNotePad = 10;
constexpr int kReportButtonHeight = 44;
constexpr int kReportSpinner = 20;

} // namespace

namespace livereport {

// The text doubles as a key: selectReason accepts only strings from this list, and chip() and
// rebuild() find a button by its label. Two equal entries would be checked together.
const QStringList& reasons() {
    static const QStringList all{QStringLiteral("色情低俗"), QStringLiteral("政治敏感"),
                                 QStringLiteral("违法违规"), QStringLiteral("诈骗广告"),
                                 QStringLiteral("辱骂攻击"), QStringLiteral("未成年人不当行为"),
                                 QStringLiteral("其他")};
    return all;
}

// ---- NoteField

NoteField::NoteField(QWidget* parent)
    : QPlainTextEdit(parent) {
    setObjectName(QStringLiteral("liveReportNote"));
    setPlaceholderText(QStringLiteral("补充说明（选填）"));
    setTabChangesFocus(true);
    const QFontMetrics metrics(font());
    // Between two and three lines: three lines of text inside the padding.
    setFixedHeight(metrics.lineSpacing() * kReportNoteLines + 2 * kReportNotePad);
    // Connected before build connects the counter, so on a change the limit check runs first and
    // the counter reads text already held to the limit.
    connect(this, &QPlainTextEdit::textChanged, this, &NoteField::holdToLimits);
}

void NoteField::insertFromMimeData(const QMimeData* source) {
    // Pasted text is plain; the rule below still decides whether it may stay.
    if (source && source->hasText()) {
        // The insertion raises textChanged, so holdToLimits judges the whole resulting text, not
        // the pasted piece alone.
        insertPlainText(source->text());
    }
}

// Keeps m_accepted as the last text that fitted. An edit that fits replaces it; one that does not
// is undone by putting m_accepted back.
void NoteField::holdToLimits() {
    // setPlainText below raises textChanged again, which would re-enter this method in the middle
    // of the revert.
    if (m_reverting) {
        return;
    }
    const QString text = toPlainText();
    if (LiveChatLengthFormatter::fits(text, limits)) {
        m_accepted = text;
        return;
    }
    // Refused whole: the text before the edit comes back, the cursor where the edit began.
    const int begin = textCursor().position() - int(text.size() - m_accepted.size());
    m_reverting = true;
    // This also drops the undo history and moves the cursor to the start, hence the repositioning
    // that follows.
    setPlainText(m_accepted);
    QTextCursor cursor = textCursor();
    // begin is the cursor less the growth of the text: with 100 characters accepted and 900 pasted
    // at position 50, the cursor stands at 950 and 950 - 900 gives 50. The clamp keeps the
    // position inside the restored text.
    cursor.setPosition(std::clamp(begin, 0, int(m_accepted.size())));
    setTextCursor(cursor);
    m_reverting = false;
}

// ---- ReportSheet

ReportSheet::ReportSheet(qint64 roomId, qint64 targetPlayerId, QString title, QWidget* parent)
    : QWidget(parent)
    , m_roomId(roomId)
    , m_targetPlayerId(targetPlayerId) {
    setObjectName(QStringLiteral("liveReportSheet"));
    build(title);
    // Needs the widgets made by build, and gives them their first state: no chip checked, submit
    // disabled, error and spinner hidden.
    rebuild();
}

void ReportSheet::build(const QString& title) {
    setAttribute(Qt::WA_StyledBackground);
    // Each arg call fills the lowest numbers still open, so the calls must follow the order %1 to
    // %8. The radii are half the heights, 32 / 2 = 16 and 44 / 2 = 22, which gives round ends.
    setStyleSheet(QStringLiteral("QWidget#liveReportSheet { background: transparent; }"
                                 " QPushButton#liveReportChip { background: %1; color: %2; border: none;"
                                 " border-radius: %3px; padding: 0 14px; font-size: 13px; }"
                                 " QPushButton#liveReportChip:checked { background: %4; color: %5; }"
                                 " QPlainTextEdit#liveReportNote { background: %1; color: %2; border: none;"
                                 " border-radius: 8px; padding: %6px; font-size: 14px; }"
                                 " QPushButton#liveReportSubmit { background: %4; color: %5; border: none;"
                                 " border-radius: %7px; font-size: 15px; font-weight: 600; }"
                                 " QPushButton#liveReportSubmit:disabled { background: %8; }")
                      .arg(cssColor(kReportFill), cssColor(kReportText))
                      .arg(kReportChipHeight / 2)
                      .arg(cssColor(LiveStyle::accent), cssColor(kReportOnAccent))
                      .arg(kReportNotePad / 2)
                      .arg(kReportButtonHeight / 2)
                      .arg(cssColor(kReportAccentOff)));
    const ThemeTokens& theme = AppTheme::current();
    auto* column = new QVBoxLayout(this);
    column->setContentsMargins(kReportSide, kReportTop, kReportSide, kReportBottom);
    column->setSpacing(theme.spacingMediumLarge);

    // A person's own name may be of any length: it is cut to the line.
    auto* titleLabel = new ElidedLabel(this);
    titleLabel->setFullText(title);
    // Ignored keeps a long title from widening the size hint of the whole sheet.
    titleLabel->setSizePolicy(QSizePolicy::Ignored, QSizePolicy::Preferred);
    m_title = titleLabel;
    m_title->setFont(LiveStyle::font(font(), kReportTitlePx, QFont::DemiBold));
    m_title->setStyleSheet(QStringLiteral("color: %1;").arg(cssColor(kReportText)));
    column->addWidget(m_title);

    auto* hint = new QLabel(QStringLiteral("请选择举报原因，平台核实后会依规处理"), this);
    hint->setFont(LiveStyle::font(font(), kReportHintPx));
    hint->setStyleSheet(QStringLiteral("color: %1;").arg(cssColor(kReportGrey)));
    hint->setWordWrap(true);
    column->addWidget(hint);

    auto* chipBox = new QWidget(this);
    auto* flow = new FlowLayout(kReportChipGap, kReportChipGap, chipBox);
    flow->setContentsMargins(0, 0, 0, 0);
    for (const QString& reason : reasons()) {
        auto* chip = new QPushButton(reason, chipBox);
        chip->setObjectName(QStringLiteral("liveReportChip"));
        chip->setCheckable(true);
        chip->setFixedHeight(kReportChipHeight);
        chip->setCursor(Qt::PointingHandCursor);
        // A click leaves the keyboard focus where it is, for example in the note.
        chip->setFocusPolicy(Qt::NoFocus);
        // The reason is captured by value, as the loop reference is gone when the click comes.
        connect(chip, &QPushButton::clicked, this, [this, reason] { selectReason(reason); });
        flow->addWidget(chip);
        m_chips.append(chip);
    }
    column->addWidget(chipBox);

    m_note = new NoteField(this);
    column->addWidget(m_note);
    m_counter = new QLabel(this);
    m_counter->setFont(LiveStyle::font(font(), kReportHintPx - 1));
    m_counter->setStyleSheet(QStringLiteral("color: %1;").arg(cssColor(kReportGrey)));
    m_counter->setAlignment(Qt::AlignRight);
    column->addWidget(m_counter);
    const auto count = [this] {
        m_counter->setText(QStringLiteral("%1/%2")
                               .arg(LiveChatLengthFormatter::graphemeCount(m_note->toPlainText()))
                               .arg(NoteField::limits.maxGraphemes));
    };
    connect(m_note, &QPlainTextEdit::textChanged, this, count);
    // Fills the label once by hand, since no textChanged has been raised yet.
    count();

    m_errorLabel = new QLabel(this);
    // Failure text is shown literally; the label would otherwise guess whether it is rich text.
    m_errorLabel->setTextFormat(Qt::PlainText);
    m_errorLabel->setWordWrap(true);
    m_errorLabel->setFont(LiveStyle::font(font(), kReportHintPx));
    m_errorLabel->setStyleSheet(QStringLiteral("color: %1;").arg(cssColor(kReportError)));
    column->addWidget(m_errorLabel);

    m_submit = new QPushButton(this);
    m_submit->setObjectName(QStringLiteral("liveReportSubmit"));
    m_submit->setFixedHeight(kReportButtonHeight);
    m_submit->setCursor(Qt::PointingHandCursor);
    m_submit->setFocusPolicy(Qt::NoFocus);
    m_spinner = liveButtonSpinner(m_submit, kReportSpinner, kReportOnAccent);
    connect(m_submit, &QPushButton::clicked, this, &ReportSheet::submit);
    column->addWidget(m_submit);
}

QSize ReportSheet::sizeHint() const {
    QSize hint = QWidget::sizeHint();
    // The live sheet is as wide as the window up to its cap, and it asks before it gives that width.
    const int w = isWindow() ? width() : qMin(window()->width(), BottomSheet::liveMaxWidth);
    // Chips wrap into more rows on a narrow sheet, so the height is asked for the real width. With
    // no width yet, the plain hint stands.
    if (w > 0 && layout()->hasHeightForWidth()) {
        hint.setHeight(layout()->heightForWidth(w));
    }
    return hint;
}

void ReportSheet::resizeEvent(QResizeEvent* event) {
    QWidget::resizeEvent(event);
    // Wrapping depends on the width, so a change of height alone, such as the sheet following a
    // new hint, does not ask for another layout.
    if (event->size().width() != event->oldSize().width()) {
        updateGeometry();
    }
}

void ReportSheet::showEvent(QShowEvent* event) {
    QWidget::showEvent(event);
    // The hint asked before showing read the window's width at that time.
    updateGeometry();
}

QPushButton* ReportSheet::chip(const QString& reason) const {
    for (QPushButton* chip : m_chips) {
        if (chip->text() == reason) {
            return chip;
        }
    }
    return nullptr;
}

// Content that sits in no BottomSheet counts as shown, so the sheet can also be used on its own.
bool ReportSheet::shown() const {
    const BottomSheet* sheet = BottomSheet::of(this);
    return !sheet || !sheet->isFinished();
}

// An unknown reason leaves the earlier choice in place. rebuild runs even then, because a click
// has already toggled the checkable chip: a second tap on the chosen chip unchecks it, and rebuild
// checks it again.
void ReportSheet::selectReason(const QString& reason) {
    if (reasons().contains(reason)) {
        m_reason = reason;
    }
    rebuild();
}

void ReportSheet::rebuild() {
    for (QPushButton* chip : m_chips) {
        // setChecked does not emit clicked, so this cannot lead back into selectReason.
        chip->setChecked(m_reason && chip->text() == *m_reason);
    }
    m_errorLabel->setText(m_error.value_or(QString()));
    m_errorLabel->setVisible(m_error.has_value());
    m_submit->setEnabled(m_reason.has_value() && !m_busy);
    m_submit->setText(m_busy ? QString() : QStringLiteral("提交举报"));
    m_spinner->setVisible(m_busy);
    updateGeometry();
}

void ReportSheet::submit() {
    if (!m_reason || m_busy) {
        return;
    }
    spawnDetached(this, send(), kReportTag);
}

// Expects m_reason to be set, which submit has checked. m_busy goes up before the first co_await,
// so a second press during the request stops in submit.
QCoro::Task<> ReportSheet::send() {
    m_busy = true;
    m_error.reset();
    rebuild();
    // The widget can be destroyed during the wait, so members are reached through this guard once
    // the await returns.
    QPointer self(this);
    std::optional<QString> failure;
    try {
        // The client sends "content" trimmed, and only when something is left.
        PageWait<> reporting =
            whilePageLives(
                this, LiveApi::report(m_roomId, m_targetPlayerId, *m_reason, m_note->toPlainText()));
        co_await std::move(reporting);
    } catch (...) {
        failure = shownFailureText(std::current_exception());
        logDebug(kReportTag, QStringLiteral("report: ") + *failure);
    }
    // A closed sheet has no place for the outcome, and a destroyed one must not be touched.
    if (!self || !self->shown()) {
        co_return;
    }
    if (!failure) {
        if (BottomSheet* sheet = BottomSheet::of(self)) {
            // The value 1 is what showLiveReportSheet compares with.
            sheet->finish(1);
        }
    } else {
        // The sheet stays open with reason and note untouched, so the user can send again; the
        // next send clears the error.
        self->m_error = failure;
    }
    // Checked a second time because finishing the sheet may have destroyed this content.
    if (self) {
        self->m_busy = false;
        self->rebuild();
    }
}

} // namespace livereport

// Returns false at once without a context. The name is taken by value, so the coroutine owns its
// copy.
QCoro::Task<bool> showLiveReportSheet(QWidget* context, bool reportRoom, qint64 roomId, QString targetName,
                                      qint64 targetPlayerId) {
    if (!context) {
        co_return false;
    }
    const QString title = reportRoom ? QStringLiteral("举报直播间") : QStringLiteral("举报 ") + targetName;
    auto* content = new livereport::ReportSheet(roomId, targetPlayerId, title);
    LiveSheetStyle style;
    style.panelColor = kReportPanel;
    PageWait<std::optional<int>> showing =
        whilePageLives(context, BottomSheet::showLive(context, content, style));
    const std::optional<int> answer = co_await std::move(showing);
    // An empty optional does not equal 1, so a sheet closed without an answer gives false.
    co_return answer == 1;
}
