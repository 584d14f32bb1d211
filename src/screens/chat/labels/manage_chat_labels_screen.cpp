/*
 * Lists the user's custom labels and lets them be dragged into a new order, renamed and deleted. A
 * drag only changes m_localOrder, which shownLabels() prefers to the store's list until
 * saveOrder() succeeds or a rename or delete goes through. rebuild() derives the visible page, the
 * save controls and the rows from that list and the saving and busy flags, so state is changed
 * first and rebuild() called afterwards. Rename and delete ask the user through a hook and then
 * run their store call inside runBusy().
 */
#include "screens/chat/labels/manage_chat_labels_screen.h"

#include "l10n/chat_list_texts.h"
#include "l10n/contacts_texts.h"
#include "paths/app_routes.h"
#include "state/chat_store.h"
#include "theme/app_theme.h"
#include "ui_platform/router/router.h"
#include "utils/async/page_wait.h"
#include "utils/async/spawn_detached.h"
#include "widgets/account/account_page_bar.h"
#include "widgets/app_toast.h"
#include "widgets/chat_list/rename_label_dialog.h"
#include "widgets/confirm_dialog.h"
#include "widgets/progress_ring.h"
#include "widgets/svg_icon.h"

#include <QAbstractItemModel>
#include <QHBoxLayout>
#include <QLabel>
#include <QListWidget>
#include <QMenu>
#include <QPushButton>
#include <QStackedWidget>
#include <QToolButton>
#include <QVBoxLayout>

namespace {

const QString kManageChatLabelsScreenTag = QStringLiteral("[ChatLabels]");
constexpr int kRowHeight = 56;

} // namespace

// The real dialogs and router. Each hook can be replaced or left empty: without askName or
// confirmDelete the matching action does nothing, and without pop the back button does nothing.
ManageChatLabelsScreen::Hooks ManageChatLabelsScreen::defaultHooks() {
    Hooks hooks;
    hooks.askName = [](QWidget* context, QString name) { return RenameLabelDialog::ask(context, std::move(name)); };
    hooks.confirmDelete = [](QWidget* context) {
        return ConfirmDialog::ask(context, {ChatListTexts::deleteLabelTitle(), ChatListTexts::deleteLabelBody(),
                                            ChatListTexts::cancel(), ChatListTexts::confirm(), true});
    };
    hooks.pop = [] {
        if (Router* router = AppRoutes::router(); router && router->canPop()) {
            router->pop();
        }
    };
    return hooks;
}

ManageChatLabelsScreen::ManageChatLabelsScreen(ChatStore* store, Hooks hooks, QWidget* parent)
    : QWidget(parent)
    , m_store(store)
    , m_hooks(std::move(hooks)) {
    setObjectName(QStringLiteral("ManageChatLabelsScreen"));
    auto* column = new QVBoxLayout(this);
    column->setContentsMargins(0, 0, 0, 0);
    column->setSpacing(0);
    auto* bar = new AccountPageBar(ContactsTexts::manageLabels(), [this] {
        if (m_hooks.pop) {
            m_hooks.pop();
        }
    });
    m_save = new QPushButton(ContactsTexts::save(), bar);
    m_save->setObjectName(QStringLiteral("saveOrder"));
    m_save->setFlat(true);
    connect(m_save, &QPushButton::clicked, this, [this] { spawnDetached(this, saveOrder(), kManageChatLabelsScreenTag); });
    m_saveSpinner = new ProgressRing(18, 2, bar);
    m_saveSpinner->hide();
    static_cast<QHBoxLayout*>(bar->layout())->addWidget(m_save);
    static_cast<QHBoxLayout*>(bar->layout())->addWidget(m_saveSpinner);
    column->addWidget(bar);

    m_pages = new QStackedWidget(this);
    auto* spinnerPage = new QWidget;
    auto* spinnerBox = new QVBoxLayout(spinnerPage);
    spinnerBox->addWidget(new ProgressRing(28, 3, spinnerPage), 0, Qt::AlignCenter);
    // The spinner must stay the first page added, because rebuild() and showsSpinner() refer to it
    // by index 0; the other two pages are found by their widget.
    m_pages->addWidget(spinnerPage);
    m_empty = new QLabel(ContactsTexts::noCustomLabels());
    m_empty->setAlignment(Qt::AlignCenter);
    m_pages->addWidget(m_empty);
    m_list = new QListWidget;
    m_list->setObjectName(QStringLiteral("labelOrder"));
    // InternalMove lets rows be dragged only within this list, so a drop changes the order and
    // cannot bring in foreign items.
    m_list->setDragDropMode(QAbstractItemView::InternalMove);
    m_list->setDefaultDropAction(Qt::MoveAction);
    m_list->setSelectionMode(QAbstractItemView::SingleSelection);
    m_list->setFrameShape(QFrame::NoFrame);
    m_list->setSpacing(0);
    connect(m_list->model(), &QAbstractItemModel::rowsMoved, this,
            [this](const QModelIndex&, int start, int, const QModelIndex&, int row) {
                // The view has moved its own rows; the screen's order is the one it shows, so rebuild after
                // the drop has finished.
                onReorder(start, row);
            });
    connect(m_list, &QListWidget::itemClicked, this, [this](QListWidgetItem* item) {
        const int index = m_list->row(item);
        // The row number is used as an index into m_shown, which works because the rows are made
        // from m_shown in the same order and onReorder() updates it along with the view.
        if (index >= 0 && index < m_shown.size()) {
            spawnDetached(this, renameLabel(m_shown[index]), kManageChatLabelsScreenTag);
        }
    });
    m_pages->addWidget(m_list);
    column->addWidget(m_pages, 1);

    if (m_store) {
        connect(m_store, &ChatStore::changed, this, &ManageChatLabelsScreen::rebuildIfChanged);
    }
    rebuild();
}

// An unsaved drag order wins over the store's list, and the empty list stands in when there is no
// store.
QList<ChatLabel> ManageChatLabelsScreen::shownLabels() const {
    if (m_localOrder) {
        return *m_localOrder;
    }
    return m_store ? m_store->customChatLabels() : QList<ChatLabel>();
}

// Tests isHidden() and not isVisible(), so the answer depends on what rebuild() chose and holds
// even before the screen itself is on display. Either the button or its spinner counts.
bool ManageChatLabelsScreen::isSaveShown() const {
    return !m_save->isHidden() || !m_saveSpinner->isHidden();
}

bool ManageChatLabelsScreen::showsNoLabels() const {
    return m_pages->currentWidget() == m_empty;
}

bool ManageChatLabelsScreen::showsSpinner() const {
    return m_pages->currentIndex() == 0;
}

// Returns null for an index outside the list. The button is found by the object name that
// rebuild() gives it, so the two names must stay the same.
QToolButton* ManageChatLabelsScreen::menuButton(int index) const {
    QListWidgetItem* item = m_list->item(index);
    QWidget* row = item ? m_list->itemWidget(item) : nullptr;
    return row ? row->findChild<QToolButton*>(QStringLiteral("labelMenu")) : nullptr;
}

// A change notice from the store need not concern labels, so the rows are replaced only when the
// label revision or the list to show differs from what was last built.
void ManageChatLabelsScreen::rebuildIfChanged() {
    if (!m_store) {
        return;
    }
    if (m_store->chatLabelsRevision() != m_shownRevision || shownLabels() != m_shown) {
        rebuild();
    }
}

void ManageChatLabelsScreen::rebuild() {
    const ThemeTokens& tokens = AppTheme::current();
    // Records what this build is based on, for the comparison in rebuildIfChanged(); -1 stands for
    // having no store.
    m_shownRevision = m_store ? m_store->chatLabelsRevision() : -1;
    m_shown = shownLabels();
    // An order needs at least two labels, so with none or one neither the button nor its spinner
    // is shown. saveOrder() applies the same limit.
    const bool saveShown = m_shown.size() >= 2;
    m_save->setVisible(saveShown && !m_saving);
    m_saveSpinner->setVisible(saveShown && m_saving);
    // While busy only the spinner page is shown and the rows are left as they are; setBusy(false)
    // calls rebuild() again to bring them up to date.
    if (m_busy) {
        m_pages->setCurrentIndex(0);
        return;
    }
    const bool noCustom = m_store ? m_store->customChatLabels().isEmpty() : true;
    if (noCustom && !m_localOrder) {
        m_pages->setCurrentWidget(m_empty);
        m_list->clear();
        return;
    }
    m_pages->setCurrentWidget(m_list);
    const QSignalBlocker quiet(m_list->model());
    m_list->clear();
    const ColorScheme& colors = AppTheme::current().scheme;
    for (const ChatLabel& label : std::as_const(m_shown)) {
        auto* item = new QListWidgetItem(m_list);
        item->setData(Qt::UserRole, label.id);
        // A widget placed with setItemWidget() does not give the item its size, so the row height
        // has to be set on the item itself.
        item->setSizeHint(QSize(0, kRowHeight));
        auto* row = new QWidget;
        row->setObjectName(QStringLiteral("labelRow"));
        auto* line = new QHBoxLayout(row);
        line->setContentsMargins(tokens.spacingLarge, 0, tokens.spacingMedium, 0);
        line->setSpacing(tokens.spacingMediumLarge);
        auto* handle = new QLabel(row);
        handle->setPixmap(svgIconPixmap(QStringLiteral(":/icons/drag_handle.svg"), 22, colors.onSurfaceVariant,
                                        devicePixelRatioF()));
        handle->setCursor(Qt::OpenHandCursor);
        line->addWidget(handle);
        auto* name = new QLabel(label.name, row);
        name->setObjectName(QStringLiteral("labelName"));
        name->setTextFormat(Qt::PlainText);
        line->addWidget(name, 1);
        auto* menuButton = new QToolButton(row);
        menuButton->setObjectName(QStringLiteral("labelMenu"));
        menuButton->setAutoRaise(true);
        menuButton->setToolTip(QString());
        menuButton->setPopupMode(QToolButton::InstantPopup);
        menuButton->setStyleSheet(QStringLiteral("QToolButton::menu-indicator { image: none; width: 0px; }"));
        menuButton->setIcon(QIcon(svgIconPixmap(QStringLiteral(":/icons/more_vert.svg"), 20, colors.onSurface,
                                                devicePixelRatioF())));
        auto* menu = new QMenu(menuButton);
        menu->setStyleSheet(QStringLiteral("QMenu::item { min-height: 48px; padding: 0px 16px; }"));
        QAction* rename = menu->addAction(ChatListTexts::rename());
        rename->setObjectName(QStringLiteral("renameLabel"));
        QAction* remove = menu->addAction(ChatListTexts::deleteAction());
        remove->setObjectName(QStringLiteral("deleteLabel"));
        // Each menu action holds its own copy of the label, so it still refers to the right one
        // after m_shown has changed.
        connect(rename, &QAction::triggered, this, [this, label] { spawnDetached(this, renameLabel(label), kManageChatLabelsScreenTag); });
        connect(remove, &QAction::triggered, this, [this, label] { spawnDetached(this, deleteLabel(label), kManageChatLabelsScreenTag); });
        menuButton->setMenu(menu);
        // The error colour for Delete: QMenu draws no per-action colour, so a coloured icon stands beside it.
        remove->setIcon(QIcon(svgIconPixmap(QStringLiteral(":/icons/delete.svg"), 18, colors.error,
                                            devicePixelRatioF())));
        line->addWidget(menuButton);
        m_list->setItemWidget(item, row);
    }
}

// Takes the positions from Qt's rowsMoved signal, where the target is the row before which the
// item is placed, counted before the item is taken out.
void ManageChatLabelsScreen::onReorder(int oldIndex, int newIndex) {
    QList<ChatLabel> order = m_shown;
    if (oldIndex < 0 || oldIndex >= order.size()) {
        return;
    }
    // Taking the item out moves everything after it up by one. Dragging A behind B in A, B, C
    // reports 0 and 2; the target becomes 1 and the result is B, A, C. Moving C to the front
    // reports 2 and 0 and needs no correction.
    if (oldIndex < newIndex) {
        --newIndex;
    }
    newIndex = qBound(0, newIndex, int(order.size()) - 1);
    const ChatLabel moved = order.takeAt(oldIndex);
    order.insert(newIndex, moved);
    m_localOrder = order;
    // The view may be in the middle of its drop: rebuild once it is done.
    if (!m_rebuildQueued) {
        // Several moves before the event loop runs share one queued rebuild, which reads the
        // latest m_localOrder.
        m_rebuildQueued = true;
        QPointer self(this);
        QMetaObject::invokeMethod(
            this,
            [self] {
                if (self) {
                    self->m_rebuildQueued = false;
                    self->rebuild();
                }
            },
            Qt::QueuedConnection);
    }
    // The view already shows the new order, so m_shown follows at once; a click that arrives
    // before the queued rebuild then still finds the label under it.
    m_shown = order;
}

void ManageChatLabelsScreen::setSaving(bool saving) {
    m_saving = saving;
    rebuild();
}

void ManageChatLabelsScreen::setBusy(bool busy) {
    m_busy = busy;
    rebuild();
}

// Sends the ids in the order shown, whether or not anything was dragged. It does nothing while a
// save is running, with fewer than two labels, or without a store.
QCoro::Task<> ManageChatLabelsScreen::saveOrder() {
    const QList<ChatLabel> labels = shownLabels();
    if (m_saving || labels.size() < 2 || !m_store) {
        co_return;
    }
    QPointer self(this);
    QList<qint64> ids;
    for (const ChatLabel& label : labels) {
        ids.append(label.id);
    }
    // Set before the wait begins, so the button gives way to the spinner and a second call returns
    // early.
    setSaving(true);
    bool saved = false;
    try {
        PageWait<bool> saving = whilePageLives(this, m_store->reorderCustomChatLabels(ids));
        saved = co_await std::move(saving);
    } catch (...) {
        if (self) {
            setSaving(false);
        }
        throw;
    }
    if (!self) {
        co_return;
    }
    // The local order is dropped only after the store has accepted it. If the store answers false,
    // the user's order stays on screen and can be saved again.
    if (saved) {
        m_localOrder.reset();
        AppToast::instance().show(ContactsTexts::orderSaved(), window());
    }
    // Comes after the reset because it rebuilds the rows: after a successful save they are taken
    // from the store's list again.
    setSaving(false);
}

// Shared frame for rename and delete: shows the spinner page, runs the action and shows doneText
// if it returns true. On false the list comes back without a message, and an exception is passed
// on after the spinner has been removed.
QCoro::Task<> ManageChatLabelsScreen::runBusy(std::function<QCoro::Task<bool>()> action, QString doneText) {
    QPointer self(this);
    setBusy(true);
    bool done = false;
    try {
        PageWait<bool> running = whilePageLives(this, action());
        done = co_await std::move(running);
    } catch (...) {
        if (self) {
            setBusy(false);
        }
        throw;
    }
    if (!self) {
        co_return;
    }
    if (done) {
        // A successful rename or delete makes the dragged order out of date, since it holds copies
        // of the labels from before the change. An unsaved order is therefore given up here,
        // before setBusy(false) rebuilds the rows.
        m_localOrder.reset();
    }
    setBusy(false);
    if (done) {
        AppToast::instance().show(doneText, window());
    }
}

// Takes the label by value, as the rows and m_shown can be replaced while the dialog is open.
QCoro::Task<> ManageChatLabelsScreen::renameLabel(ChatLabel label) {
    if (m_busy || !m_hooks.askName) {
        co_return;
    }
    QPointer self(this);
    PageWait<std::optional<QString>> asking = whilePageLives(this, m_hooks.askName(this, label.name));
    const std::optional<QString> name = co_await std::move(asking);
    // A closed dialog gives no name, and an unchanged name needs no request. The store is tested
    // again because it may have been destroyed while the dialog was open.
    if (!self || !name || *name == label.name || !m_store) {
        co_return;
    }
    // The action holds only the store pointer, the id and the new name, so it uses nothing of this
    // screen.
    QPointer<ChatStore> store = m_store;
    const qint64 id = label.id;
    const QString newName = *name;
    PageWait<> running =
        whilePageLives(this, runBusy([store, id, newName] { return store->renameChatLabel(id, newName); },
                                    ContactsTexts::labelRenamed()));
    co_await std::move(running);
}

QCoro::Task<> ManageChatLabelsScreen::deleteLabel(ChatLabel label) {
    if (m_busy || !m_hooks.confirmDelete) {
        co_return;
    }
    QPointer self(this);
    PageWait<std::optional<bool>> asking = whilePageLives(this, m_hooks.confirmDelete(this));
    const std::optional<bool> confirmed = co_await std::move(asking);
    // Comparing the optional itself with true covers both a refusal and a dialog closed without an
    // answer: an empty optional also differs from true, so only an explicit yes deletes.
    if (!self || confirmed != true || !m_store) {
        co_return;
    }
    QPointer<ChatStore> store = m_store;
    const qint64 id = label.id;
    PageWait<> running =
        whilePageLives(
            this, runBusy([store, id] { return store->deleteChatLabel(id); }, ContactsTexts::labelDeleted()));
    co_await std::move(running);
}
