/*
 * Collects a name and an optional set of rooms, then asks the chat store to create a label from
 * them. pickRooms() replaces the picked rooms with the picker's result and redraws their rows;
 * submit() reads the name field and those rooms, and on success hands the new label to the pop
 * hook. Both are coroutines started from the widgets' signals, so each checks after waiting that
 * the screen still exists. The submitting flag keeps a second creation from starting while one is
 * running.
 */
#include "screens/chat/labels/create_chat_label_screen.h"

#include "l10n/contacts_texts.h"
#include "models/chat_label.h"
#include "paths/app_routes.h"
#include "state/chat_store.h"
#include "theme/app_theme.h"
#include "ui_platform/router/router.h"
#include "utils/async/page_wait.h"
#include "utils/async/spawn_detached.h"
#include "utils/shown_text.h"
#include "widgets/account/account_page_bar.h"
#include "widgets/account/profile_picture.h"
#include "widgets/app_toast.h"
#include "widgets/chat_list/chat_label_sheets.h"
#include "widgets/progress_ring.h"
#include "widgets/svg_icon.h"

#include <QHBoxLayout>
#include <QLabel>
#include <QLineEdit>
#include <QPushButton>
#include <QScrollArea>
#include <QToolButton>
#include <QVBoxLayout>

namespace {

constexpr int kFieldGap = 10;

const QString kCreateChatLabelScreenTag = QStringLiteral("[ChatLabels]");

QLabel* caption(const QString& text, QWidget* parent) {
    auto* label = new QLabel(text, parent);
    QFont font = label->font();
    font.setWeight(QFont::DemiBold);
    label->setFont(font);
    QPalette palette = label->palette();
    palette.setColor(QPalette::WindowText, AppTheme::current().scheme.primary);
    label->setPalette(palette);
    return label;
}

} // namespace

CreateChatLabelScreen::Hooks CreateChatLabelScreen::defaultHooks() {
    Hooks hooks;
    hooks.pickRooms = [](QWidget* context, QSet<QString> initialKeys, QList<ChatRoom> rooms) {
        return showChatLabelRoomPickerSheet(context, std::move(initialKeys), std::move(rooms));
    };
    // The router is looked up when the screen closes, not when the hooks are made. With no router,
    // or nothing to go back to, the result is dropped without an error.
    hooks.pop = [](const QVariant& result) {
        if (Router* router = AppRoutes::router(); router && router->canPop()) {
            router->pop(result);
        }
    };
    return hooks;
}

CreateChatLabelScreen::CreateChatLabelScreen(ChatStore* store, Hooks hooks, QWidget* parent)
    : QWidget(parent)
    , m_store(store)
    , m_hooks(std::move(hooks)) {
    const ThemeTokens& tokens = AppTheme::current();
    setObjectName(QStringLiteral("CreateChatLabelScreen"));
    const ColorScheme& colors = AppTheme::current().scheme;
    auto* column = new QVBoxLayout(this);
    column->setContentsMargins(0, 0, 0, 0);
    column->setSpacing(0);

    // The back action closes with an empty QVariant, which tells the opener that no label was
    // made; submit() passes a ChatLabel instead.
    auto* bar = new AccountPageBar(ContactsTexts::newLabel(), [this] {
        if (m_hooks.pop) {
            m_hooks.pop(QVariant());
        }
    });
    m_submit = new QToolButton(bar);
    m_submit->setObjectName(QStringLiteral("submitLabel"));
    m_submit->setAutoRaise(true);
    m_submit->setIconSize(QSize(24, 24));
    m_submit->setIcon(QIcon(svgIconPixmap(QStringLiteral(":/icons/check.svg"), 24, colors.onSurface,
                                          devicePixelRatioF())));
    connect(m_submit, &QToolButton::clicked, this, [this] { spawnDetached(this, submit(), kCreateChatLabelScreenTag); });
    // The spinner sits beside the button in the bar, and setSubmitting() shows exactly one of the
    // two.
    m_submitSpinner = new ProgressRing(22, 2, bar);
    m_submitSpinner->hide();
    // The cast is not checked at run time: it holds only as long as AccountPageBar lays itself out
    // with a QHBoxLayout.
    static_cast<QHBoxLayout*>(bar->layout())->addWidget(m_submit);
    static_cast<QHBoxLayout*>(bar->layout())->addWidget(m_submitSpinner);
    column->addWidget(bar);

    auto* scroll = new QScrollArea(this);
    scroll->setWidgetResizable(true);
    scroll->setFrameShape(QFrame::NoFrame);
    auto* body = new QWidget;
    auto* content = new QVBoxLayout(body);
    content->setContentsMargins(tokens.spacingLarge, tokens.spacingMediumLarge, tokens.spacingLarge,
                                tokens.spacingLarge);
    content->setSpacing(kFieldGap);
    content->addWidget(caption(ContactsTexts::labelName(), body));
    m_name = new QLineEdit(body);
    m_name->setObjectName(QStringLiteral("labelName"));
    m_name->setPlaceholderText(ContactsTexts::labelNameHint());
    // The limit counts what is typed, including spaces at the ends that submit() later trims, so
    // the stored name can be shorter than the field's text but not longer than 32.
    m_name->setMaxLength(maxNameLength);
    m_name->setMinimumHeight(40);
    // Enter reaches submit() without the button, so hiding the button is not enough to stop a
    // second submission; submit() has its own check.
    connect(m_name, &QLineEdit::returnPressed, this, [this] { spawnDetached(this, submit(), kCreateChatLabelScreenTag); });
    content->addWidget(m_name);
    auto* help = new QLabel(ContactsTexts::labelHelp(), body);
    help->setWordWrap(true);
    QPalette secondary = help->palette();
    secondary.setColor(QPalette::WindowText, colors.onSurfaceVariant);
    help->setPalette(secondary);
    content->addWidget(help);
    content->addSpacing(8);
    content->addWidget(caption(ContactsTexts::included(), body));
    m_addChats = new QPushButton(ContactsTexts::addChats(), body);
    m_addChats->setObjectName(QStringLiteral("addChats"));
    m_addChats->setIcon(
        QIcon(svgIconPixmap(QStringLiteral(":/icons/add.svg"), 18, colors.primary, devicePixelRatioF())));
    m_addChats->setStyleSheet(QStringLiteral("QPushButton { color: %1; border: 1px solid %2; border-radius: 18px;"
                                             " padding: 6px 16px; background: transparent; }")
                                  .arg(colors.primary.name(), colors.outline.name()));
    connect(m_addChats, &QPushButton::clicked, this, [this] { spawnDetached(this, pickRooms(), kCreateChatLabelScreenTag); });
    content->addWidget(m_addChats, 0, Qt::AlignLeft);
    // An empty layout that marks where the picked rooms go; rebuildPicked() fills and empties it
    // without touching the rest of the form.
    m_pickedBox = new QVBoxLayout;
    m_pickedBox->setSpacing(tokens.spacingSmall);
    content->addLayout(m_pickedBox);
    content->addStretch(1);
    // The body gets its layout before it is handed over, because QScrollArea does not show a
    // widget whose layout is added later. The scroll area then owns the body.
    scroll->setWidget(body);
    column->addWidget(scroll, 1);
}

void CreateChatLabelScreen::showEvent(QShowEvent* event) {
    QWidget::showEvent(event);
    m_name->setFocus();
}

// Gives the full names, while the rows on screen may show them cut.
QStringList CreateChatLabelScreen::pickedRoomNames() const {
    QStringList names;
    for (const ChatRoom& room : m_pickedRooms) {
        names << room.name;
    }
    return names;
}

// Throws away the rows and builds them again from m_pickedRooms, so it has to be called after each
// change to that list.
void CreateChatLabelScreen::rebuildPicked() {
    const ThemeTokens& tokens = AppTheme::current();
    while (QLayoutItem* item = m_pickedBox->takeAt(0)) {
        if (QWidget* widget = item->widget()) {
            // deleteLater() waits for the event loop, so the old row is hidden now; otherwise it
            // would stay visible over the new rows until then.
            widget->hide();
            widget->deleteLater();
        }
        // takeAt() passes ownership of the layout item to the caller, and deleting the item does
        // not delete its widget, so the two are released separately.
        delete item;
    }
    for (const ChatRoom& room : std::as_const(m_pickedRooms)) {
        auto* row = new QWidget;
        row->setObjectName(QStringLiteral("pickedRoom"));
        auto* line = new QHBoxLayout(row);
        line->setContentsMargins(0, tokens.spacingSmall, 0, tokens.spacingSmall);
        line->setSpacing(tokens.spacingMediumLarge);
        line->addWidget(new ProfilePictureWidget(room.avatar, 20, room.name,
                                                 ProfilePictureWidget::personIcon.toString(), row));
        auto* name = new QLabel(ShownText::cut(room.name, ShownText::nameChars), row);
        // Room names are shown literally; without this a name that looks like markup would be
        // rendered as rich text.
        name->setTextFormat(Qt::PlainText);
        line->addWidget(name, 1);
        m_pickedBox->addWidget(row);
    }
}

QCoro::Task<> CreateChatLabelScreen::pickRooms() {
    if (!m_store || !m_hooks.pickRooms) {
        co_return;
    }
    QPointer self(this);
    // The picker is given the keys of the rooms picked so far, so it can open with them already
    // selected.
    QSet<QString> keys;
    for (const ChatRoom& room : std::as_const(m_pickedRooms)) {
        keys.insert(room.labelRoomKey().text());
    }
    PageWait<std::optional<QList<ChatRoom>>> picking =
        whilePageLives(this, m_hooks.pickRooms(this, std::move(keys), m_store->chatRooms()));
    const std::optional<QList<ChatRoom>> picked = co_await std::move(picking);
    // A picker closed without Confirm keeps what was picked before.
    if (!self || !picked) {
        co_return;
    }
    // An empty confirmed result still counts when rooms were picked before: with three rooms
    // picked, confirming none clears all three rows. Only empty after empty is skipped, as there
    // is nothing to redraw.
    if (!picked->isEmpty() || !m_pickedRooms.isEmpty()) {
        m_pickedRooms = *picked;
        rebuildPicked();
    }
}

void CreateChatLabelScreen::setSubmitting(bool submitting) {
    m_submitting = submitting;
    m_submit->setVisible(!submitting);
    m_submitSpinner->setVisible(submitting);
}

// The name is checked before the submitting flag, so a blank name brings up the message and
// changes no state. A name of spaces alone is blank, because it is trimmed first.
QCoro::Task<> CreateChatLabelScreen::submit() {
    const QString name = m_name->text().trimmed();
    if (name.isEmpty()) {
        AppToast::instance().show(ContactsTexts::enterLabelName(), window());
        co_return;
    }
    if (m_submitting || !m_store) {
        co_return;
    }
    QPointer self(this);
    setSubmitting(true);
    std::optional<ChatLabel> created;
    try {
        PageWait<std::optional<ChatLabel>> creating =
            whilePageLives(this, m_store->createChatLabelWithRooms(name, m_pickedRooms));
        created = co_await std::move(creating);
    } catch (...) {
        if (self) {
            setSubmitting(false);
        }
        throw;
    }
    if (!self) {
        co_return;
    }
    // No label without an exception also counts as a failure: the form stays open with its name
    // and rooms, and no message is shown here.
    if (!created) {
        setSubmitting(false);
        co_return;
    }
    // The submitting state is not reset on success, so another Enter before the screen has closed
    // cannot create the label twice.
    AppToast::instance().show(ContactsTexts::labelCreated(), window());
    if (m_hooks.pop) {
        m_hooks.pop(QVariant::fromValue(*created));
    }
}
