/*
 * Shows a bottom sheet for typing a chat line and holds the field's text within limits on UTF-16
 * units and grapheme clusters. The sheet's content shares an optional string with the coroutine
 * that shows it: sending, pressing Return or clicking a phrase fills the string and finishes the
 * sheet, and the coroutine then returns it. Field and emoji panel meet in one text controller; the
 * field copies each change both ways, with a flag that stops the copies from echoing. The last
 * on-screen keyboard height is kept for the whole process and sizes the emoji panel.
 */
#include "widgets/live/live_input_sheet.h"

#include "theme/app_theme.h"
#include "theme/css_color.h"
#include "utils/async/page_wait.h"
#include "utils/shown_text.h"
#include "utils/text_cursor_edits.h"
#include "widgets/bottom_sheet.h"
#include "widgets/chat_input/emoji_panel.h"
#include "widgets/live/live_style.h"
#include "widgets/svg_icon.h"

#include <QFocusEvent>
#include <QGuiApplication>
#include <QHBoxLayout>
#include <QInputMethod>
#include <QInputMethodEvent>
#include <QPointer>
#include <QPushButton>
#include <QScrollArea>
#include <QScrollBar>
#include <QTextBoundaryFinder>
#include <QVBoxLayout>
#include <QValidator>
#include <QWheelEvent>

#include <functional>
#include <memory>

namespace {

const QColor kInputPanel = Qt::white;
const QColor kInputFill = QColor(0xF2, 0xF3, 0xF5);
const QColor kInputText = QColor(0x1A, 0x1A, 0x1A);
const QColor kInputHint = QColor(0x99, 0x99, 0x99);
const QColor kInputIcon = QColor(0x66, 0x66, 0x66);
const QColor kInputOnAccent = Qt::white;
const QString kInputHintText = QStringLiteral("说点什么…");
const QString kInputSendText = QStringLiteral("发送");
const QString kInputMoodIcon = QStringLiteral(":/icons/composer_mood.svg");
const QString kInputKeyboardIcon = QStringLiteral(":/icons/composer_keyboard.svg");
constexpr int kInputRowHeight = 36;
constexpr int kInputIconSize = 26;
constexpr int kInputToggleSize = 36;
constexpr int kInputChipMaxWidth = 200;
constexpr int kInputChipHeight = 30;

// The keyboard height remembered for the whole process.
int inputRememberedKeyboard = LiveKeyboardHeight::defaultHeight;

// Hands every edit of the field to the length rule before QLineEdit takes it: a refused edit is undone
// whole by the line edit itself, its undo history intact.
class InputLengthValidator : public QValidator {
public:
    explicit InputLengthValidator(std::function<bool(const QString&, int)> accepts, QObject* parent)
        : QValidator(parent)
        , m_accepts(std::move(accepts)) {}

    // Answers Acceptable or Invalid, never Intermediate: QLineEdit would keep Intermediate text
    // but hold back returnPressed, which the sheet uses to send.
    State validate(QString& input, int& pos) const override {
        return m_accepts(input, pos) ? Acceptable : Invalid;
    }

private:
    std::function<bool(const QString&, int)> m_accepts;
};

// The phrase chips scroll sideways, by a plain mouse wheel too.
class InputPhraseStrip : public QScrollArea {
public:
    using QScrollArea::QScrollArea;

protected:
    // Follows the axis that moved more, the vertical one on a tie. Half the angle delta becomes
    // pixels, so a usual notch of 120 scrolls 60 px, and the scroll bar clamps at both ends.
    // Accepting the event keeps it from also reaching the widgets behind.
    void wheelEvent(QWheelEvent* event) override {
        const QPoint delta = event->angleDelta();
        const int step = qAbs(delta.x()) > qAbs(delta.y()) ? delta.x() : delta.y();
        QScrollBar* bar = horizontalScrollBar();
        bar->setValue(bar->value() - step / 2);
        event->accept();
    }
};

// The icon shows what the next press brings: the keyboard while the panel is open, the emoji face
// while it is closed.
QIcon inputToggleIcon(bool panelOpen, qreal ratio) {
    return QIcon(
        svgIconPixmap(panelOpen ? kInputKeyboardIcon : kInputMoodIcon, kInputIconSize, kInputIcon, ratio));
}

// The sheet's content: phrase chips, the input row and, while open, the emoji panel.
class LiveInputSheetContent : public QWidget {
public:
    LiveInputSheetContent(const QStringList& phrases, std::shared_ptr<std::optional<QString>> result)
        : m_result(std::move(result))
        , m_controller(new TextEditingController(this)) {
        setObjectName(QStringLiteral("liveInputSheet"));
        setAttribute(Qt::WA_StyledBackground);
        // The radii are half the fixed heights, 15 for the 30 px chips and 18 for the 36 px row,
        // which gives fully round ends; change them together with the height constants.
        setStyleSheet(
            QStringLiteral("QWidget#liveInputSheet { background: transparent; }"
                           " QPushButton#liveInputPhrase { background: %1; color: %2; border: none;"
                           " border-radius: 15px; padding: 0 12px; font-size: 13px; }"
                           " QPushButton#liveInputSend { background: %3; color: %4; border: none;"
                           " border-radius: 18px; padding: 0 16px; font-size: 14px; font-weight: 600; }"
                           " QPushButton#liveInputEmojiToggle { background: transparent; border: none; }"
                           " QLineEdit#liveInputField { background: %1; color: %5; border: none;"
                           " border-radius: 18px; padding: 0 12px; font-size: 14px; }")
                .arg(cssColor(kInputFill), cssColor(kInputText), cssColor(LiveStyle::accent),
                     cssColor(kInputOnAccent), cssColor(kInputText)));
        const int gap = AppTheme::current().spacingMediumLarge;
        m_column = new QVBoxLayout(this);
        m_column->setContentsMargins(gap, gap, gap, gap);
        m_column->setSpacing(gap);

        if (!phrases.isEmpty()) {
            m_column->addWidget(buildPhrases(phrases));
        }

        auto* row = new QHBoxLayout;
        row->setSpacing(gap);
        m_toggle = new QPushButton(this);
        m_toggle->setObjectName(QStringLiteral("liveInputEmojiToggle"));
        // Taking no focus, the button leaves it in the field on a click, and toggleEmoji() alone
        // decides where it goes.
        m_toggle->setFocusPolicy(Qt::NoFocus);
        m_toggle->setCursor(Qt::PointingHandCursor);
        m_toggle->setFixedSize(kInputToggleSize, kInputToggleSize);
        m_toggle->setIconSize(QSize(kInputIconSize, kInputIconSize));
        m_toggle->setIcon(inputToggleIcon(false, devicePixelRatioF()));
        connect(m_toggle, &QPushButton::clicked, this, [this] { toggleEmoji(); });
        row->addWidget(m_toggle);

        m_field = new LiveChatField(m_controller, this);
        m_field->setObjectName(QStringLiteral("liveInputField"));
        m_field->setPlaceholderText(kInputHintText);
        m_field->setFixedHeight(kInputRowHeight);
        QPalette palette = m_field->palette();
        palette.setColor(QPalette::PlaceholderText, kInputHint);
        m_field->setPalette(palette);
        connect(m_field, &QLineEdit::returnPressed, this, [this] { close(m_field->text()); });
        // Focus coming back to the field means typing, so the panel gives up its place to the
        // keyboard. When toggleEmoji() has already closed the panel and then sets the focus, this
        // second call finds nothing to do.
        connect(m_field, &LiveChatField::entered, this, [this] { closeEmoji(); });
        row->addWidget(m_field, 1);
        setFocusProxy(m_field);

        m_send = new QPushButton(kInputSendText, this);
        m_send->setObjectName(QStringLiteral("liveInputSend"));
        m_send->setFocusPolicy(Qt::NoFocus);
        m_send->setCursor(Qt::PointingHandCursor);
        m_send->setFixedHeight(kInputRowHeight);
        connect(m_send, &QPushButton::clicked, this, [this] { close(m_field->text()); });
        row->addWidget(m_send);
        m_column->addLayout(row);

        // An empty spacer kept last in the column; its height stands for the on-screen keyboard
        // and pushes the other rows up.
        m_keyboardSpace = new QWidget(this);
        m_keyboardSpace->setFixedHeight(0);
        m_column->addWidget(m_keyboardSpace);

        connect(QGuiApplication::inputMethod(), &QInputMethod::keyboardRectangleChanged, this,
                [this] { followKeyboard(); });
        // The signal reports only later changes, so a keyboard that is already up is read here,
        // and again when the sheet is shown.
        followKeyboard();
    }

protected:
    void showEvent(QShowEvent* event) override {
        QWidget::showEvent(event);
        followKeyboard();
    }

private:
    QWidget* buildPhrases(const QStringList& phrases) {
        auto* strip = new InputPhraseStrip(this);
        strip->setObjectName(QStringLiteral("liveInputPhrases"));
        strip->setFrameShape(QFrame::NoFrame);
        strip->setFocusPolicy(Qt::NoFocus);
        strip->setHorizontalScrollBarPolicy(Qt::ScrollBarAlwaysOff);
        strip->setVerticalScrollBarPolicy(Qt::ScrollBarAlwaysOff);
        // The row grows to the strip's width when the chips are few, and the stretch after them
        // then keeps them at the left.
        strip->setWidgetResizable(true);
        strip->setFixedHeight(kInputChipHeight);
        strip->setStyleSheet(QStringLiteral("QScrollArea { background: transparent; }"));
        auto* chips = new QWidget;
        chips->setObjectName(QStringLiteral("liveInputPhraseRow"));
        chips->setStyleSheet(QStringLiteral("QWidget#liveInputPhraseRow { background: transparent; }"));
        auto* layout = new QHBoxLayout(chips);
        layout->setContentsMargins(0, 0, 0, 0);
        layout->setSpacing(AppTheme::current().spacingMedium);
        for (const QString& phrase : phrases) {
            auto* chip = new QPushButton(chips);
            chip->setObjectName(QStringLiteral("liveInputPhrase"));
            chip->setFocusPolicy(Qt::NoFocus);
            chip->setCursor(Qt::PointingHandCursor);
            chip->setFixedHeight(kInputChipHeight);
            // The shortened line is just the label, cut to 200 px; the property and the click
            // handler carry the phrase unshortened.
            const QString line = ShownText::oneLine(phrase, ShownText::lineChars);
            chip->setText(chip->fontMetrics().elidedText(line, Qt::ElideRight, kInputChipMaxWidth));
            chip->setProperty("phrase", phrase);
            connect(chip, &QPushButton::clicked, this, [this, phrase] { close(phrase); });
            layout->addWidget(chip);
        }
        layout->addStretch(1);
        strip->setWidget(chips);
        return strip;
    }

    // The first answer wins, so a second click or Return changes nothing. The text is stored
    // before finish(), so it is in place when the waiting coroutine reads it. Empty text counts as
    // an answer too and reaches the caller as an empty string, not as nullopt.
    void close(const QString& text) {
        if (m_closed) {
            return;
        }
        m_closed = true;
        *m_result = text;
        if (BottomSheet* sheet = BottomSheet::of(this)) {
            sheet->finish(0);
        }
    }

    void toggleEmoji() {
        if (m_emoji) {
            closeEmoji();
            m_field->setFocus(Qt::OtherFocusReason);
            return;
        }
        m_emoji = new EmojiPanel(
            [this](const QString& emoji) {
                // The insertion goes through the controller, whose values the field takes over
                // unchecked, so the length rule has to run here.
                if (LiveChatLengthFormatter::allowsInsert(m_controller->value(), emoji)) {
                    insertAtCursor(*m_controller, emoji);
                }
            },
            [this] { backspaceAtCursor(*m_controller); }, kInputPanel, this);
        // Taking the remembered keyboard height keeps the sheet from jumping much when the panel
        // replaces the keyboard.
        m_emoji->setFixedHeight(LiveKeyboardHeight::current());
        // Goes in at the spacer's index, which puts the panel below the input row and leaves the
        // spacer last.
        m_column->insertWidget(m_column->indexOf(m_keyboardSpace), m_emoji);
        m_toggle->setIcon(inputToggleIcon(true, devicePixelRatioF()));
        // The panel takes the keyboard's place: the field lets the focus go, the sheet keeps Escape.
        if (BottomSheet* sheet = BottomSheet::of(this)) {
            sheet->setFocus(Qt::OtherFocusReason);
        } else {
            m_field->clearFocus();
        }
        // With m_emoji set, this collapses the spacer, so the panel and the keyboard's space don't
        // add up.
        followKeyboard();
    }

    void closeEmoji() {
        if (!m_emoji) {
            return;
        }
        // Deleted at once rather than later: the QPointer turns null here, and followKeyboard()
        // below must already see the panel as gone to give the keyboard its space back.
        delete m_emoji;
        m_toggle->setIcon(inputToggleIcon(false, devicePixelRatioF()));
        followKeyboard();
    }

    // Lifts the sheet above an on-screen keyboard and remembers its height for the emoji panel.
    void followKeyboard() {
        QInputMethod* method = QGuiApplication::inputMethod();
        // A hidden input method counts as 0 whatever rectangle it still reports; observe() leaves
        // the remembered height alone for such a small inset.
        const int inset = method->isVisible() ? int(method->keyboardRectangle().height()) : 0;
        LiveKeyboardHeight::observe(inset);
        m_keyboardSpace->setFixedHeight(m_emoji ? 0 : inset);
        // Hidden as well as flattened, because a visible widget of height 0 would still cost the
        // column one spacing.
        m_keyboardSpace->setVisible(!m_emoji && inset > 0);
    }

    std::shared_ptr<std::optional<QString>> m_result;
    TextEditingController* m_controller;
    QVBoxLayout* m_column = nullptr;
    QPushButton* m_toggle = nullptr;
    LiveChatField* m_field = nullptr;
    QPushButton* m_send = nullptr;
    QWidget* m_keyboardSpace = nullptr;
    // Null means the panel is closed; there is no separate flag for it.
    QPointer<EmojiPanel> m_emoji;
    bool m_closed = false;
};

} // namespace

// Returns nullopt when the showing ends without a value, else what close() stored. The phrases
// come by value because a coroutine's frame must own what it uses beyond a suspension.
QCoro::Task<std::optional<QString>> showLiveInputSheet(QWidget* context, QStringList phrases) {
    // Shared ownership lets the text be read after the sheet and its content are destroyed.
    auto result = std::make_shared<std::optional<QString>>();
    auto* content = new LiveInputSheetContent(phrases, result);
    LiveSheetStyle style;
    style.panelColor = kInputPanel;
    // Its caller is answered whatever becomes of the sheet.
    PageWait<std::optional<int>> showing =
        whilePageLives(QCoreApplication::instance(), BottomSheet::showLive(context, content, style));
    const std::optional<int> answer = co_await std::move(showing);
    if (!answer) {
        co_return std::nullopt;
    }
    co_return *result;
}

// Each step moves to the end of the next cluster and gives -1 after the last. A thumbs-up emoji of
// two units yields 2, then -1, and counts as 1.
int LiveChatLengthFormatter::graphemeCount(const QString& text) {
    if (text.isEmpty()) {
        return 0;
    }
    QTextBoundaryFinder graphemes(QTextBoundaryFinder::Grapheme, text);
    int count = 0;
    while (graphemes.toNextBoundary() > 0) {
        ++count;
    }
    return count;
}

// The cheap checks come first, and clusters are counted only when the units don't settle it. With
// limits of 10 clusters and 40 units, 8 units pass at once, while six two-unit emoji make 12
// units, are counted as 6 and pass.
bool LiveChatLengthFormatter::fits(const QString& text, LiveTextLimits limits) {
    if (text.size() > limits.maxUnits) {
        return false;
    }
    // Never more clusters than units.
    return text.size() <= limits.maxGraphemes || graphemeCount(text) <= limits.maxGraphemes;
}

// Text still being composed passes whatever its length, since the input method may yet replace it.
// Otherwise an edit is taken whole or dropped whole for the old value; nothing is cut to fit.
TextEditingValue LiveChatLengthFormatter::format(const TextEditingValue& oldValue,
                                                 const TextEditingValue& newValue, LiveTextLimits limits) {
    if (newValue.isComposing()) {
        return newValue;
    }
    return fits(newValue.text, limits) ? newValue : oldValue;
}

// Tests the text as it would be after the insertion, which replaces the selection: "hello" with 1
// to 3 selected and "X" inserted is tested as "hXlo". Without a valid selection the text is
// appended, and positions past the end are clamped.
bool LiveChatLengthFormatter::allowsInsert(const TextEditingValue& value, const QString& text,
                                           LiveTextLimits limits) {
    const int length = int(value.text.size());
    int start = length;
    int end = length;
    if (value.selection.isValid()) {
        start = qMin(value.selection.start(), length);
        end = qMin(value.selection.end(), length);
    }
    QString next = value.text;
    next.replace(start, end - start, text);
    return fits(next, limits);
}

// Insets up to minInset, such as 0 for a hidden keyboard, keep the remembered height; larger ones
// are clamped to the range from minHeight to maxHeight.
int LiveKeyboardHeight::next(int remembered, int inset) {
    return inset > minInset ? qBound(minHeight, inset, maxHeight) : remembered;
}

int LiveKeyboardHeight::current() {
    return inputRememberedKeyboard;
}

void LiveKeyboardHeight::observe(int inset) {
    inputRememberedKeyboard = next(inputRememberedKeyboard, inset);
}

void LiveKeyboardHeight::resetForTests() {
    inputRememberedKeyboard = defaultHeight;
}

LiveChatField::LiveChatField(TextEditingController* controller, QWidget* parent)
    : LiveChatField(controller, LiveChatLengthFormatter::chatLimits, parent) {}

LiveChatField::LiveChatField(TextEditingController* controller, LiveTextLimits limits, QWidget* parent)
    : QLineEdit(parent)
    , m_controller(controller)
    , m_limits(limits) {
    setValidator(new InputLengthValidator(
        [this](const QString& input, int pos) {
            // The line edit's text excludes the preedit, so a running composition is marked by a
            // range of its length at the cursor. Without that mark, format() would apply the
            // limits in the middle of a composition.
            TextEditingValue next{input, TextSelection::collapsed(pos), TextRange{}};
            if (m_preeditLength > 0) {
                next.composing = TextRange{pos, pos + m_preeditLength};
            }
            // Getting the same value back means the edit was accepted; a refusal returns
            // m_committed instead.
            return LiveChatLengthFormatter::format(m_committed, next, m_limits) == next;
        },
        this));
    connect(this, &QLineEdit::textChanged, this, &LiveChatField::writeBack);
    connect(this, &QLineEdit::cursorPositionChanged, this, &LiveChatField::writeBack);
    connect(this, &QLineEdit::selectionChanged, this, &LiveChatField::writeBack);
    connect(m_controller, &TextEditingController::changed, this, &LiveChatField::applyControllerValue);
    // Loads the controller's starting value and, through writeBack(), gives m_committed its first
    // value.
    applyControllerValue();
}

TextEditingValue LiveChatField::shownValue() const {
    TextEditingValue value;
    value.text = text();
    const int cursor = cursorPosition();
    if (hasSelectedText()) {
        const int start = selectionStart();
        const int end = selectionEnd();
        // A cursor at the selection's start means it was made backwards, so base and extent swap:
        // 1 to 4 selected with the cursor at 1 gives base 4, extent 1.
        value.selection = cursor == start ? TextSelection{end, start} : TextSelection{start, end};
    } else {
        value.selection = TextSelection::collapsed(cursor);
    }
    if (m_preeditLength > 0) {
        value.composing = TextRange{cursor, cursor + m_preeditLength};
    }
    return value;
}

// Passes the field's state to the controller; the flag makes applyControllerValue() ignore the
// change signal this causes. m_committed takes only finished text within the limits, so there is
// always a value to fall back on.
void LiveChatField::writeBack() {
    if (m_syncing) {
        return;
    }
    const TextEditingValue value = shownValue();
    if (!value.isComposing() && LiveChatLengthFormatter::fits(value.text, m_limits)) {
        m_committed = value;
    }
    m_syncing = true;
    m_controller->setValue(value);
    m_syncing = false;
}

void LiveChatField::applyControllerValue() {
    if (m_syncing) {
        return;
    }
    // The owner's value is taken as it is (an emoji from the panel, a cleared field): no rule runs.
    const TextEditingValue value = m_controller->value();
    m_syncing = true;
    // An unchanged text is left alone, as setText() would clear the undo history and move the
    // cursor to the end.
    if (text() != value.text) {
        setText(value.text);
    }
    const int length = int(value.text.size());
    if (value.selection.isValid()) {
        const int base = qMin(value.selection.base, length);
        const int extent = qMin(value.selection.extent, length);
        if (base == extent) {
            setCursorPosition(extent);
        } else {
            // A negative length selects backwards and leaves the cursor at the extent, so the
            // direction survives: base 4, extent 1 becomes setSelection(4, -3).
            setSelection(base, extent - base);
        }
    } else {
        setCursorPosition(length);
    }
    m_syncing = false;
    // The field's own signals were ignored during the update, so the result, with its positions
    // clamped, goes back to the controller once here.
    writeBack();
}

void LiveChatField::inputMethodEvent(QInputMethodEvent* event) {
    // Set before the base call, because the validator and the change signals run inside it and
    // read this length. An event that commits one character and starts a preedit of three must
    // count as composing already.
    m_preeditLength = int(event->preeditString().size());
    QLineEdit::inputMethodEvent(event);
    if (m_preeditLength == 0 && !LiveChatLengthFormatter::fits(text(), m_limits)) {
        // A commit that came with a new composition was let through while that ran; once nothing is
        // composed, the field goes back to its last value within the limits.
        const TextEditingValue back = m_committed;
        // Keeps the steps of the restore from reaching the controller, which gets the finished
        // state from writeBack() below.
        m_syncing = true;
        setText(back.text);
        setCursorPosition(back.selection.isValid() ? qMin(back.selection.extent, int(back.text.size()))
                                                   : int(back.text.size()));
        m_syncing = false;
    }
    // A change of the preedit alone leaves text() as it was, so the new composing range is handed
    // on here.
    writeBack();
}

void LiveChatField::focusInEvent(QFocusEvent* event) {
    QLineEdit::focusInEvent(event);
    Q_EMIT entered();
}
