/*
 * Keeps a plain text edit and a shared TextEditingController in step, and offers mention
 * candidates while an "@" word is being typed. Edits, cursor moves and compositions go through
 * writeBack into the controller; its changed signal then runs applyControllerValue, which brings
 * outside changes into the document, and onTextChanged, which shows or hides the list. m_syncing
 * is set during either direction, so a change does not echo back to where it came from. The list
 * is a child of the window, not of the field, so the field has to place it, follow its own
 * ancestors' moves and delete it.
 */
#include "widgets/chat_input/mention_text_field.h"

#include "utils/async/clock.h"
#include "utils/text_editing_controller.h"
#include "widgets/chat_input/mention_suggestion_list.h"

#include <QAbstractTextDocumentLayout>
#include <QContextMenuEvent>
#include <QGuiApplication>
#include <QInputMethod>
#include <QKeyEvent>
#include <QMenu>
#include <QTextBlock>
#include <QTextLayout>

namespace {

// The document's text with block separators as line breaks; unlike toPlainText it keeps no-break spaces,
// so offsets and characters match what was typed.
QString documentText(const QTextDocument* document) {
    QString text = document->toRawText();
    text.replace(QChar::ParagraphSeparator, QLatin1Char('\n'));
    text.replace(QChar::LineSeparator, QLatin1Char('\n'));
    return text;
}

} // namespace

MentionTextField::MentionTextField(std::shared_ptr<TextEditingController> controller,
                                   QList<MentionUser> users, std::function<void()> onPaste, QWidget* parent)
    : QPlainTextEdit(parent)
    , m_users(std::move(users))
    , m_onPaste(std::move(onPaste)) {
    setObjectName(QStringLiteral("mentionTextField"));
    setTabChangesFocus(false);
    setLineWrapMode(QPlainTextEdit::WidgetWidth);
    setHorizontalScrollBarPolicy(Qt::ScrollBarAlwaysOff);
    // The height is set by updateHeight alone, so a layout must not stretch the field vertically.
    setSizePolicy(QSizePolicy::Expanding, QSizePolicy::Fixed);
    // All three signals are needed: a cursor move or a new selection changes the controller's
    // value without changing the text.
    connect(this, &QPlainTextEdit::textChanged, this, &MentionTextField::writeBack);
    connect(this, &QPlainTextEdit::cursorPositionChanged, this, &MentionTextField::writeBack);
    connect(this, &QPlainTextEdit::selectionChanged, this, &MentionTextField::writeBack);
    connect(document()->documentLayout(), &QAbstractTextDocumentLayout::documentSizeChanged, this,
            &MentionTextField::updateHeight);
    setController(std::move(controller));
    updateHeight();
}

MentionTextField::~MentionTextField() {
    // The controller is shared and may outlive the field, so its signal must stop reaching this
    // object first.
    disconnect(m_controllerConnection);
    // The window owns the list as its parent. If the window has already deleted it, the QPointer
    // is null here.
    if (m_list) {
        delete m_list;
    }
}

void MentionTextField::setController(std::shared_ptr<TextEditingController> controller) {
    if (controller == m_controller) {
        return;
    }
    disconnect(m_controllerConnection);
    m_controller = std::move(controller);
    // Replacing a held controller with null installs a fresh one, because writeBack and
    // onTextChanged use m_controller without checking it.
    if (!m_controller) {
        m_controller = std::make_shared<TextEditingController>();
    }
    // This also runs for changes that writeBack itself made. applyControllerValue then returns at
    // once because of m_syncing, and only the suggestions are brought up to date.
    m_controllerConnection = connect(m_controller.get(), &TextEditingController::changed, this, [this] {
        applyControllerValue();
        onTextChanged();
    });
    applyControllerValue();
}

QWidget* MentionTextField::suggestionList() const {
    return m_list;
}

// Walks back from the cursor to the nearest "@", space or line break. "hi @an" gives 3 and a lone
// "@" gives 0, but "a@b" gives -1 because a letter stands before the "@", and "@an b" gives -1
// because the space is met first.
int MentionTextField::findMentionTrigger(const QString& textBeforeCursor) {
    for (qsizetype i = textBeforeCursor.size() - 1; i >= 0; --i) {
        const QChar c = textBeforeCursor.at(i);
        if (c == QLatin1Char(' ') || c == QLatin1Char('\n')) {
            return -1;
        }
        if (c == QLatin1Char('@')) {
            if (i == 0) {
                return 0;
            }
            const QChar before = textBeforeCursor.at(i - 1);
            return before == QLatin1Char(' ') || before == QLatin1Char('\n') ? int(i) : -1;
        }
    }
    return -1;
}

QList<MentionUser> MentionTextField::filterUsers(const QList<MentionUser>& users, const QString& query) {
    const QString needle = query.toLower();
    QList<MentionUser> kept;
    for (const MentionUser& user : users) {
        if (kept.size() == maxSuggestions) {
            break;
        }
        // An empty query, right after typing "@", matches everyone, so the first users in order
        // are offered.
        if (needle.isEmpty() || user.name.toLower().contains(needle)) {
            kept.append(user);
        }
    }
    return kept;
}

// Brings the controller's value into the document. Positions past the end are clamped, so a
// selection at 5 in "abc" puts the cursor at 3.
void MentionTextField::applyControllerValue() {
    if (m_syncing) {
        return;
    }
    const TextEditingValue& value = m_controller->value();
    const bool textDiffers = documentText(document()) != value.text;
    QTextCursor cursor = textCursor();
    const int length = int(value.text.size());
    const bool selectionDiffers =
        value.selection.isValid() && (cursor.anchor() != qMin(value.selection.base, length) ||
                                      cursor.position() != qMin(value.selection.extent, length));
    // A controller that disagrees with the field about composing also goes on, even with equal
    // text and selection, so that the composition is dropped here or the flag is corrected by the
    // writeBack at the end.
    if (!textDiffers && !selectionDiffers && value.isComposing() == (m_preeditLength > 0)) {
        return;
    }
    m_syncing = true;
    if (m_preeditLength > 0 && !value.isComposing()) {
        // The owner replaced the value: the pending composition goes with the old one.
        m_preeditLength = 0;
        textCursor().block().layout()->setPreeditArea(-1, QString());
        QGuiApplication::inputMethod()->reset();
    }
    if (textDiffers) {
        // One edit through the cursor keeps the field's undo history.
        cursor.select(QTextCursor::Document);
        cursor.insertText(value.text);
    }
    if (value.selection.isValid()) {
        // Setting the base first and then moving to the extent with KeepAnchor preserves the
        // direction of a backward selection.
        cursor.setPosition(qMin(value.selection.base, length));
        cursor.setPosition(qMin(value.selection.extent, length), QTextCursor::KeepAnchor);
    } else {
        // New text without a valid selection leaves the cursor at the end.
        cursor.movePosition(QTextCursor::End);
    }
    setTextCursor(cursor);
    m_syncing = false;
    // Must follow the reset of m_syncing, or it would do nothing. It hands the clamped selection
    // and the field's own composing state back to the controller.
    writeBack();
}

void MentionTextField::writeBack() {
    if (m_syncing) {
        return;
    }
    const QTextCursor cursor = textCursor();
    TextEditingValue value;
    value.text = documentText(document());
    value.selection = TextSelection{cursor.anchor(), cursor.position()};
    if (m_preeditLength > 0) {
        // Text under composition is not part of the document yet. With the cursor at 3 and two
        // pending characters the range is 3 to 5, though the text does not contain them and may
        // end at 3.
        value.composing = TextRange{cursor.position(), cursor.position() + m_preeditLength};
    }
    m_syncing = true;
    m_controller->setValue(value);
    m_syncing = false;
}

// Looks only at the text before the selection's base. For "hi @an" with the cursor at 6 the
// trigger is 3 and the query is "an". Without focus, without a trigger or without a match, the
// list goes away.
void MentionTextField::onTextChanged() {
    const TextEditingValue& value = m_controller->value();
    const int base = value.selection.base;
    if (value.selection.isValid() && hasFocus() && base <= value.text.size()) {
        const QString before = value.text.left(base);
        const int trigger = findMentionTrigger(before);
        if (trigger >= 0) {
            const QList<MentionUser> found = filterUsers(m_users, before.mid(trigger + 1));
            if (!found.isEmpty()) {
                m_suggestions = found;
                showSuggestions();
                return;
            }
        }
    }
    hideSuggestions();
}

void MentionTextField::showSuggestions() {
    QWidget* host = window();
    if (!m_list) {
        // Parented to the window so the card can extend beyond the field's own area, which would
        // clip a child.
        m_list = new MentionSuggestionList([this](const MentionUser& user) { selectUser(user); }, host);
        m_listWindow = host;
        // The field moves on screen when any of its ancestors moves or resizes.
        for (QWidget* w = this; w; w = w->parentWidget()) {
            w->installEventFilter(this);
            m_watched.append(w);
            if (w == host) {
                break;
            }
        }
    }
    m_list->setUsers(m_suggestions);
    placeSuggestions();
}

void MentionTextField::hideSuggestions() {
    if (m_list) {
        // Later: a click on one of its rows may be what hides it.
        m_list->hide();
        m_list->deleteLater();
        // Cleared now, though the object lives until the event loop runs, so that the next
        // showSuggestions builds a new list instead of reusing one about to be deleted.
        m_list = nullptr;
        for (const QPointer<QWidget>& w : std::as_const(m_watched)) {
            if (w) {
                w->removeEventFilter(this);
            }
        }
        m_watched.clear();
    }
    m_suggestions.clear();
}

void MentionTextField::placeSuggestions() {
    if (!m_list) {
        return;
    }
    // The list belongs to the window it was created in. If the field has since moved to another
    // window, or is not visible, the list is only hidden, and the next call may show it again.
    if (!isVisible() || window() != m_listWindow) {
        m_list->hide();
        return;
    }
    // The card's bottom-left corner 4 px above the field's top-left corner.
    const QPoint topLeft = mapTo(window(), QPoint(0, 0));
    const int margin = MentionSuggestionList::shadowMargin;
    // The list's geometry includes the shadow ring, hence the margin corrections. With the field
    // at (100, 500) and a list 244 high it moves to (92, 260); the card inside then spans 268 to
    // 496, 4 px above the field.
    m_list->move(topLeft.x() - margin, topLeft.y() - 4 - m_list->height() + margin);
    m_list->setVisible(!m_suggestions.isEmpty());
    m_list->raise();
}

// Searches for the trigger again in the current value, because the text may have changed since the
// list was shown. For "hi @an" with the cursor at 6 and the name "Anna", characters 3 to 5 become
// "@Anna " and the cursor lands at 9. Text after the cursor stays.
void MentionTextField::selectUser(const MentionUser& user) {
    const TextEditingValue& value = m_controller->value();
    const int base = value.selection.base;
    if (!value.selection.isValid() || base > value.text.size()) {
        return;
    }
    const int trigger = findMentionTrigger(value.text.left(base));
    if (trigger < 0) {
        return;
    }
    const QString inserted = QStringLiteral("@") + user.name + QLatin1Char(' ');
    QString text = value.text;
    text.replace(trigger, base - trigger, inserted);
    m_controller->setValue({text, TextSelection::collapsed(trigger + int(inserted.size())), TextRange{}});
    hideSuggestions();
}

void MentionTextField::keyPressEvent(QKeyEvent* event) {
    // Whatever reaches the field with Enter is a new line, with or without modifiers.
    if (event->key() == Qt::Key_Return || event->key() == Qt::Key_Enter) {
        // Replaces any selection, as typing would. The base class would turn Shift+Enter into a
        // line separator instead of a new paragraph.
        insertPlainText(QStringLiteral("\n"));
        event->accept();
        return;
    }
    QPlainTextEdit::keyPressEvent(event);
}

void MentionTextField::inputMethodEvent(QInputMethodEvent* event) {
    // Set before the base class handles the event, since a commit there changes the text and
    // triggers writeBack, which reads this length.
    m_preeditLength = int(event->preeditString().size());
    QPlainTextEdit::inputMethodEvent(event);
    // A change to the pending text alone need not emit any of the connected signals, so it is
    // reported here.
    writeBack();
}

void MentionTextField::focusOutEvent(QFocusEvent* event) {
    QPlainTextEdit::focusOutEvent(event);
    // Later, so that a click on a row that took the focus away still lands.
    if (!m_hideTimer) {
        m_hideTimer = Clock::instance().createTimer(this);
        m_hideTimer->setSingleShot(true);
        connect(m_hideTimer, &ClockTimer::timeout, this, &MentionTextField::hideSuggestions);
    }
    m_hideTimer->start(hideDelayMs);
}

QMenu* MentionTextField::createContextMenu() {
    QMenu* menu = createStandardContextMenu();
    const QList<QAction*> actions = menu->actions();
    QString pasteLabel = tr("&Paste");
    // Goes through a copy of the action list, since the loop removes from the menu. The standard
    // paste item lends its label to the replacement; without one, the translated default is used.
    for (QAction* action : actions) {
        if (action->objectName() == QLatin1String("edit-paste")) {
            pasteLabel = action->text();
            menu->removeAction(action);
            delete action;
        }
    }
    auto* paste = new QAction(pasteLabel, menu);
    paste->setObjectName(QStringLiteral("composer-paste"));
    connect(paste, &QAction::triggered, this, [this, menu] {
        menu->close();
        if (m_onPaste) {
            m_onPaste();
        }
    });
    // On an empty menu value(0) is null, and insertAction then appends.
    menu->insertAction(menu->actions().value(0), paste);
    return menu;
}

void MentionTextField::contextMenuEvent(QContextMenuEvent* event) {
    QMenu* menu = createContextMenu();
    // popup returns at once, so the menu has to delete itself when it closes.
    menu->setAttribute(Qt::WA_DeleteOnClose);
    menu->popup(event->globalPos());
}

void MentionTextField::resizeEvent(QResizeEvent* event) {
    QPlainTextEdit::resizeEvent(event);
    // A new width can wrap the text into a different number of lines.
    updateHeight();
    placeSuggestions();
}

bool MentionTextField::eventFilter(QObject* watched, QEvent* event) {
    switch (event->type()) {
    case QEvent::Move:
    case QEvent::Resize:
    case QEvent::Show:
    case QEvent::Hide:
    case QEvent::LayoutRequest:
        if (m_list && watched->isWidgetType()) {
            // Only follows the event; nothing is consumed, so the watched widgets still handle it
            // themselves.
            placeSuggestions();
        }
        break;
    default:
        break;
    }
    return QPlainTextEdit::eventFilter(watched, event);
}

void MentionTextField::updateHeight() {
    // QPlainTextEdit's document layout reports its height in lines, not pixels, wrapped lines
    // included. Seven lines are cut to five here, then turned into pixels below.
    const int wanted = int(document()->documentLayout()->documentSize().height());
    const int lines = qBound(minLines, wanted, maxLines);
    // Scrolls only once it holds more than five lines.
    setVerticalScrollBarPolicy(wanted > maxLines ? Qt::ScrollBarAsNeeded : Qt::ScrollBarAlwaysOff);
    const QMargins margins = contentsMargins();
    const int height = lines * fontMetrics().lineSpacing() + int(2 * document()->documentMargin()) +
                       margins.top() + margins.bottom();
    // setFixedHeight leads to resizeEvent, which calls this method again; skipping an unchanged
    // height ends that cycle.
    if (height != this->height() || minimumHeight() != height) {
        setFixedHeight(height);
    }
}

QSize MentionTextField::sizeHint() const {
    return {200, height()};
}

QSize MentionTextField::minimumSizeHint() const {
    return {60, height()};
}
