/*
 * Joins the search field, the filter chips and the room list into one panel and keeps them in step
 * with the store and the current route. User input goes to the store; changes come back through
 * its signal, where `rebuildIfChanged` compares a snapshot with the last one shown and `rebuild`
 * passes new values to the three parts. The search field slides with the list: scrolling moves an
 * openness between 0 and 1, and the end of a scroll snaps it to the nearer end by timer. Long
 * presses on labels and the plus chip start coroutines that open sheets, dialogs or pages.
 */
#include "widgets/chat_list/chat_list_panel.h"

#include "l10n/chat_list_texts.h"
#include "paths/app_routes.h"
#include "state/chat_store.h"
#include "ui_platform/router/router.h"
#include "utils/async/clock.h"
#include "utils/async/page_wait.h"
#include "utils/async/spawn_detached.h"
#include "widgets/chat_list/chat_filter_bar.h"
#include "widgets/chat_list/chat_label_sheets.h"
#include "widgets/chat_list/chat_room_route.h"
#include "widgets/chat_list/rename_label_dialog.h"
#include "widgets/confirm_dialog.h"
#include "widgets/local_search_bar.h"

#include <QApplication>
#include <QMouseEvent>
#include <QScrollBar>
#include <QVBoxLayout>

namespace {

const QString kChatListPanelTag = QStringLiteral("[ChatList]");

// Walks up the parent chain from the object itself, so `ancestor` counts as inside; a null object
// gives false.
bool isInside(const QObject* object, const QWidget* ancestor) {
    for (const QObject* o = object; o; o = o->parent()) {
        if (o == ancestor) {
            return true;
        }
    }
    return false;
}

} // namespace

ChatListPanel::ChatListPanel(ChatStore* store, ChatListWidget::Services services, QWidget* parent)
    : QWidget(parent)
    , m_store(store)
    , m_searchClip(new QWidget(this))
    , m_animation(Clock::instance().createTimer(this)) {
    setObjectName(QStringLiteral("chatListPanel"));
    m_searchClip->setObjectName(QStringLiteral("searchClip"));
    m_search = new LocalSearchBar(ChatListTexts::searchHint(), QMargins(16, 4, 16, 2),
                                  {[this](const QString& text) {
                                       if (m_store) {
                                           m_store->setChatListSearchKeyword(text.trimmed());
                                       }
                                   },
                                   nullptr,
                                   [this](bool focused) {
                                       // Repeated reports of the same state are dropped, so they
                                       // do not stop a running slide.
                                       if (focused == m_searchFocused) {
                                           return;
                                       }
                                       m_searchFocused = focused;
                                       if (focused) {
                                           m_animation->stop();
                                           setValue(1);
                                       }
                                       // Needed on both paths: `setValue` lays out only when the
                                       // number changes, while gaining or losing focus can change
                                       // the visible height with the number unchanged.
                                       layoutSearch();
                                   }},
                                  m_searchClip);
    m_filters = new ChatFilterBar(
        {[this](const ChatListFilterSelection& selection) {
             if (m_store) {
                 m_store->setChatListFilterSelection(selection);
             }
         },
         [this] { spawnDetached(this, handlePlusPressed(), kChatListPanelTag); },
         [this](const ChatLabel& label) { spawnDetached(this, handleCustomLabelLongPress(label), kChatListPanelTag); }},
        this);
    m_list = new ChatListWidget(store, std::move(services), this);

    auto* layout = new QVBoxLayout(this);
    layout->setContentsMargins(0, 0, 0, 0);
    layout->setSpacing(0);
    layout->addWidget(m_searchClip);
    layout->addWidget(m_filters);
    layout->addWidget(m_list, 1);

    connect(m_animation, &ClockTimer::timeout, this, &ChatListPanel::stepAnimation);
    connect(m_list, &ChatListWidget::scrolled, this, [this](double delta, double position) {
        handleScrollNotification(ScrollPhase::update, delta, position);
    });
    connect(m_list, &ChatListWidget::scrollEnded, this, [this] {
        // The end of a scroll carries no movement, so the delta is 0 and the position is read from
        // the scroll bar.
        handleScrollNotification(ScrollPhase::end, 0, double(m_list->verticalScrollBar()->value()));
    });
    if (m_store) {
        connect(m_store, &ChatStore::changed, this, &ChatListPanel::rebuildIfChanged);
    }
    if (Router* router = AppRoutes::router()) {
        connect(router, &Router::locationChanged, this, &ChatListPanel::rebuildIfChanged);
    }
    // A press on the chips or the list ends the search field's editing, without taking the press.
    qApp->installEventFilter(this);
    layoutSearch();
    rebuild();
    // Rooms from the user's cache show before the first network load ends.
    QMetaObject::invokeMethod(
        this,
        [this] {
            // Queued, so this runs from the event loop after the constructor has returned, and not
            // at all if the panel is destroyed before.
            if (m_store) {
                m_store->hydrateChatRoomsFromCache();
            }
        },
        Qt::QueuedConnection);
}

ChatListPanel::~ChatListPanel() {
    qApp->removeEventFilter(this);
}

bool ChatListPanel::eventFilter(QObject* watched, QEvent* event) {
    // The filter is installed on the application and sees the events of all its widgets, so the
    // cheap type test comes before the walks up the parents.
    if (event->type() == QEvent::MouseButtonPress && watched->isWidgetType() &&
        (isInside(watched, m_filters) || isInside(watched, m_list))) {
        // Whichever widget holds the focus loses it, not just the search field. The base class
        // then returns false, so the press still reaches the chip or the row.
        if (QWidget* focused = QApplication::focusWidget()) {
            focused->clearFocus();
        }
    }
    return QWidget::eventFilter(watched, event);
}

void ChatListPanel::rebuildIfChanged() {
    // The fields filled here must match those `rebuild` stores in `m_shown`. One set in only one
    // of the two places would make the comparison fail again and again, and the panel would be
    // rebuilt at each signal.
    Shown now;
    if (m_store) {
        now.roomsRevision = m_store->chatRoomsRevision();
        now.labelsRevision = m_store->chatLabelsRevision();
        now.selection = m_store->chatListFilterSelection();
        now.keyword = m_store->chatListSearchKeyword();
        now.loading = m_store->isRefreshingChatRooms();
        now.loaded = m_store->hasLoadedChatRooms();
        now.loadFailure = m_store->chatRoomsLoadFailure();
    }
    Router* router = AppRoutes::router();
    now.location = router ? router->currentLocation() : QString();
    now.wide = ChatRoomRoute::isWideWindow(this);
    if (now == m_shown) {
        return;
    }
    rebuild();
}

void ChatListPanel::rebuild() {
    Router* router = AppRoutes::router();
    // Reset first, so that without a store the remaining fields keep their defaults, as they do in
    // `rebuildIfChanged`.
    m_shown = {};
    m_shown.location = router ? router->currentLocation() : QString();
    m_shown.wide = ChatRoomRoute::isWideWindow(this);
    ChatListWidget::Params params;
    params.selectedRoomId = ChatRoomRoute::selectedChatRoomIdFromPath(m_shown.location);
    params.selectedType = ChatRoomRoute::typeFromLocation(m_shown.location);
    params.replaceRoute = m_shown.wide;
    if (m_store) {
        m_shown.roomsRevision = m_store->chatRoomsRevision();
        m_shown.labelsRevision = m_store->chatLabelsRevision();
        m_shown.selection = m_store->chatListFilterSelection();
        m_shown.keyword = m_store->chatListSearchKeyword();
        m_shown.loading = m_store->isRefreshingChatRooms();
        m_shown.loaded = m_store->hasLoadedChatRooms();
        m_shown.loadFailure = m_store->chatRoomsLoadFailure();
        params.chatRooms = m_store->displayChatRooms();
        params.loadFailure = m_shown.loadFailure;
        // The list may keep this callback longer than the store lives, so it holds a guarded
        // pointer and does nothing once the store is gone.
        params.onRetry = [store = QPointer<ChatStore>(m_store)] {
            if (store) {
                spawnDetached(store, store->refreshChatRooms(), QStringLiteral("[ChatListPanel]"));
            }
        };
        params.isLoading = m_shown.loading;
        params.hasLoaded = m_shown.loaded;
        // True when the list is empty because of a filter and not for lack of rooms. With the
        // unread filter, a finished load and no rooms it is true; with the `all` filter and no
        // keyword, or during a load, it is false.
        params.isFiltered = params.chatRooms.isEmpty() && m_shown.loaded && !m_shown.loading &&
                            (m_shown.selection.kind != ChatListFilterKind::all || !m_shown.keyword.isEmpty());
        m_search->setText(m_shown.keyword);
        m_filters->setState(m_shown.selection, m_store->customChatLabels());
    }
    // Called without a store too; the list then gets no rooms and the defaults for the load state.
    m_list->setParams(std::move(params));
    layoutSearch();
}

// ---- the search field's slide

bool ChatListPanel::isSearchHeldOpen() const {
    // A keyword holds the field open even without focus, so the user can see why the list is
    // shortened.
    return m_searchFocused || (m_store && !m_store->chatListSearchKeyword().isEmpty());
}

int ChatListPanel::searchVisibleHeight() const {
    const int full = m_search->sizeHint().height();
    // The half added before the cut rounds to the nearest pixel: a field 50 px high at 0.25 gives
    // 12.5 and shows 13. While it is held open, `m_value` is ignored but kept.
    return isSearchHeldOpen() ? full : int(full * m_value + 0.5);
}

bool ChatListPanel::isSnapping() const {
    return m_animation->isActive();
}

void ChatListPanel::layoutSearch() {
    const int full = m_search->sizeHint().height();
    m_searchClip->setFixedHeight(searchVisibleHeight());
    // Anchored at the top: hiding cuts it from the bottom.
    m_search->setGeometry(0, 0, m_searchClip->width(), full);
}

void ChatListPanel::resizeEvent(QResizeEvent* event) {
    QWidget::resizeEvent(event);
    // The field is in no layout, so its width has to follow here. The rebuild check comes with it
    // because a resize can change whether the window counts as wide.
    layoutSearch();
    rebuildIfChanged();
}

void ChatListPanel::setValue(double value) {
    // Clamped before the comparison, so scrolling on beyond either end causes no further layout.
    value = qBound(0.0, value, 1.0);
    if (value != m_value) {
        m_value = value;
        layoutSearch();
    }
}

void ChatListPanel::handleScrollNotification(ScrollPhase phase, double delta, double position) {
    // The order of the tests matters: focus wins over the position, and being at the top wins over
    // the movement, so both leave the field fully open.
    if (m_searchFocused) {
        m_animation->stop();
        setValue(1);
        return;
    }
    if (position <= 0) {
        m_animation->stop();
        setValue(1);
        return;
    }
    if (phase == ScrollPhase::update) {
        if (delta != 0) {
            // A user's scroll takes over from a running snap; otherwise the timer would overwrite
            // the value set here.
            m_animation->stop();
            // Scrolling down by a quarter of `searchHideDistance` takes the value from 1 to 0.75;
            // scrolling up has a negative delta and opens the field again.
            setValue(m_value - delta / searchHideDistance);
        }
        return;
    }
    // Exactly half open counts as open: 0.5 goes to 1, 0.49 to 0. A value already at its end
    // starts no timer.
    const double target = m_value >= 0.5 ? 1 : 0;
    if (target != m_value) {
        animateTo(target);
    }
}

void ChatListPanel::animateTo(double target) {
    // Starts from the current value, so the snap continues where the scroll left the field. The
    // timer repeats until `stepAnimation` stops it.
    m_animFrom = m_value;
    m_animTo = target;
    m_animStart = Clock::instance().monotonicMs();
    m_animation->setSingleShot(false);
    m_animation->start(frameMs);
}

void ChatListPanel::stepAnimation() {
    // Progress follows the elapsed time and not the number of ticks, so late ticks make larger
    // steps and not a longer slide. Going from 0.4 to 0, the value at half of `snapMs` is 0.2, and
    // at the full time it is exactly 0.
    const double t = qBound(0.0, double(Clock::instance().monotonicMs() - m_animStart) / snapMs, 1.0);
    setValue(m_animFrom + (m_animTo - m_animFrom) * t);
    if (t >= 1) {
        m_animation->stop();
    }
}

// ---- labels

QCoro::Task<> ChatListPanel::handleCustomLabelLongPress(ChatLabel label) {
    QPointer self(this);
    QPointer<ChatStore> store = m_store;
    const qint64 id = label.id;
    // Run by the sheet after it has closed, when the panel or the store may be gone, so it
    // captures guarded pointers and copies and not `this`.
    SheetAction rename = [self, store, id, name = label.name]() -> QCoro::Task<> {
        if (!self) {
            co_return;
        }
        PageWait<std::optional<QString>> asking = whilePageLives(self, RenameLabelDialog::ask(self, name));
        const std::optional<QString> newName = co_await std::move(asking);
        // Both pointers are checked again because the dialog was open in between. No name means
        // the dialog gave no answer, and the label stays as it is.
        if (!self || !store || !newName) {
            co_return;
        }
        PageWait<bool> renaming = whilePageLives(self, store->renameChatLabel(id, *newName));
        const bool renamed = co_await std::move(renaming);
        Q_UNUSED(renamed);
    };
    SheetAction remove = [self, store, id]() -> QCoro::Task<> {
        if (!self) {
            co_return;
        }
        PageWait<std::optional<bool>> asking =
            whilePageLives(
                self, ConfirmDialog::ask(self, {ChatListTexts::deleteLabelTitle(), ChatListTexts::deleteLabelBody(),
                                      ChatListTexts::cancel(), ChatListTexts::confirm(), false}));
        const std::optional<bool> answer = co_await std::move(asking);
        // Comparing the optional with `true` stops on a refusal as well as on a dialog closed
        // without an answer.
        if (!self || !store || answer != true) {
            co_return;
        }
        PageWait<bool> deleting = whilePageLives(self, store->deleteChatLabel(id));
        const bool deleted = co_await std::move(deleting);
        // The panel does not use the result; it redraws when the store's signal shows a
        // difference.
        Q_UNUSED(deleted);
    };
    PageWait<> showing =
        whilePageLives(
            this, showCustomChatLabelActionsSheet(this, std::move(label), std::move(rename), std::move(remove)));
    co_await std::move(showing);
}

QCoro::Task<> ChatListPanel::handlePlusPressed() {
    QPointer self(this);
    QPointer<ChatStore> store = m_store;
    SheetAction create = [self, store]() -> QCoro::Task<> {
        // Looked up when the action runs and not when the sheet opens, so it is the router of that
        // moment.
        Router* router = AppRoutes::router();
        if (!self || !router) {
            co_return;
        }
        PageWait<QVariant> pushing =
            whilePageLives(self, router->push(QStringLiteral("/chat/labels/create")));
        const QVariant created = co_await std::move(pushing);
        // The page's result is a variant; one that holds no label, such as an empty one, leaves
        // the filter as it was.
        if (!self || !store || !created.canConvert<ChatLabel>()) {
            co_return;
        }
        // The label just created becomes the active filter.
        store->setChatListFilterSelection({ChatListFilterKind::label, created.value<ChatLabel>().id});
    };
    SheetAction manage = [self]() -> QCoro::Task<> {
        Router* router = AppRoutes::router();
        if (!self || !router) {
            co_return;
        }
        PageWait<QVariant> pushing =
            whilePageLives(self, router->push(QStringLiteral("/chat/labels/manage")));
        const QVariant closed = co_await std::move(pushing);
        Q_UNUSED(closed);
    };
    // Decided when the sheet opens: with no store or no custom labels, the manage row is shown
    // disabled.
    const bool canManage = m_store && !m_store->customChatLabels().isEmpty();
    PageWait<> showing =
        whilePageLives(this, showChatLabelPlusSheet(this, canManage, std::move(create), std::move(manage)));
    co_await std::move(showing);
}
