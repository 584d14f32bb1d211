/*
 * Turns a room's timeline into painted rows and decides which of four stacked pages is in front:
 * spinner, hint, failure or list. Row signals enter through applyRowChange and paging flags
 * through onFlagsChanged; both fall back to rebuild when the page in front may have to change.
 * buildItem ties one message to its states and permitted actions. Asking for those states can make
 * the timeline report changes, so m_building drops reports that arrive meanwhile. The scroll
 * position is mirrored both ways between view and scroll controller, with m_applyingOffset
 * breaking the loop.
 */
#include "screens/chat/widgets/chat_detail_message_list.h"

#include "conversation/chat_detail_controller.h"
#include "conversation/modules/chat_message_moderation_module.h"
#include "conversation/modules/chat_message_multi_select_controller.h"
#include "conversation/modules/chat_scroll_controller.h"
#include "conversation/room_timeline.h"
#include "l10n/chat_list_texts.h"
#include "l10n/conversation_view_texts.h"
#include "screens/chat/in_app_webview_page.h"
#include "screens/red_packet/red_packet_tap.h"
#include "theme/app_theme.h"
#include "utils/async/spawn_detached.h"
#include "utils/error_text.h"
#include "utils/paged_controller.h"
#include "widgets/progress_ring.h"

#include <QLabel>
#include <QPushButton>
#include <QScrollBar>
#include <QStackedLayout>
#include <QVBoxLayout>

namespace {

const QString kChatDetailMessageListTag = QStringLiteral("[ChatDetailMessageList]");

// The ring is made without a parent; adding it to the layout hands it to the page, which then owns
// it.
QWidget* centredSpinner(QWidget* parent) {
    auto* page = new QWidget(parent);
    auto* layout = new QVBoxLayout(page);
    layout->addWidget(new ProgressRing(32, 3), 0, Qt::AlignCenter);
    return page;
}

} // namespace

ChatDetailMessageList::ChatDetailMessageList(Inputs inputs, QWidget* parent)
    : QWidget(parent)
    , m_inputs(std::move(inputs)) {
    setObjectName(QStringLiteral("chatDetailMessageList"));
    m_stack = new QStackedLayout(this);
    m_stack->setContentsMargins(0, 0, 0, 0);
    m_spinnerPage = centredSpinner(this);
    m_hint = new QLabel(ConversationViewTexts::noMessagesYet(), this);
    m_hint->setTextFormat(Qt::PlainText);
    m_hint->setAlignment(Qt::AlignCenter);
    m_hint->setForegroundRole(QPalette::PlaceholderText);
    m_failurePage = new QWidget(this);
    auto* failureLayout = new QVBoxLayout(m_failurePage);
    failureLayout->addStretch();
    m_failureText = new QLabel(m_failurePage);
    // Plain text, so a failure reason that contains angle brackets is shown literally instead of
    // being parsed as rich text.
    m_failureText->setTextFormat(Qt::PlainText);
    m_failureText->setAlignment(Qt::AlignCenter);
    m_failureText->setWordWrap(true);
    m_failureText->setForegroundRole(QPalette::PlaceholderText);
    failureLayout->addWidget(m_failureText);
    m_retry = new QPushButton(ConversationViewTexts::retry(), m_failurePage);
    failureLayout->addWidget(m_retry, 0, Qt::AlignCenter);
    failureLayout->addStretch();
    // Only starts the load. Switching the page is left to onFlagsChanged, which rebuilds as long
    // as the list is not the page in front.
    connect(m_retry, &QPushButton::clicked, this, [this] {
        if (std::shared_ptr<RoomTimeline> timeline = m_inputs.timeline) {
            spawnDetached(this, timeline->loadFirstPage(), kChatDetailMessageListTag);
        }
    });
    m_view = new MessageListView(m_inputs.view, this);
    // The first widget added to a stacked layout becomes current, so the spinner is in front until
    // the rebuild at the end of the constructor picks a page.
    m_stack->addWidget(m_spinnerPage);
    m_stack->addWidget(m_hint);
    m_stack->addWidget(m_failurePage);
    m_stack->addWidget(m_view);

    // A null timeline is accepted here and in rebuild, which then shows the hint. onFlagsChanged,
    // applyRowChange and buildRows read it unchecked, because they run only on a timeline signal
    // or when there are rows.
    if (RoomTimeline* timeline = m_inputs.timeline.get()) {
        connect(timeline, &RoomTimeline::rowsChanged, this, &ChatDetailMessageList::applyRowChange);
        connect(&timeline->messages(), &PagedControllerBase::changed, this,
                &ChatDetailMessageList::onFlagsChanged);
    }
    // Selection mode and each row's tick are plain values copied into the items by buildItem, so a
    // change of the selection needs the rows built again.
    if (m_inputs.multiSelect) {
        connect(m_inputs.multiSelect, &ChatMessageMultiSelectController::changed, this,
                &ChatDetailMessageList::rebuild);
    }
    // The view exists by now, which followView needs at once for its scroll bar. Both helpers come
    // before rebuild so that range changes caused by the first rows already reach the scroll
    // controller.
    followController();
    followView();
    rebuild();
}

// The controller can outlive this widget, so it is told to detach; if it went first, the QPointer
// reads null and the call is skipped.
ChatDetailMessageList::~ChatDetailMessageList() {
    if (m_inputs.scrollController) {
        m_inputs.scrollController->detach();
    }
}

void ChatDetailMessageList::followController() {
    ChatScrollController* scroll = m_inputs.scrollController;
    if (!scroll) {
        return;
    }
    // The rules move the shared position; the view follows without reporting it back as the user's scroll.
    connect(scroll, &ChatScrollController::offsetChanged, this, [this](double offset) {
        // Comparing whole pixels ignores changes too small to show: an offset of 120.4 leaves a
        // view at 120 alone. The flag covers offsets that came from the view in the first place.
        if (m_applyingOffset || qRound(offset) == m_view->distanceFromNewest()) {
            return;
        }
        m_applyingOffset = true;
        m_view->setDistanceFromNewest(qRound(offset));
        m_applyingOffset = false;
    });
}

void ChatDetailMessageList::followView() {
    ChatScrollController* scroll = m_inputs.scrollController;
    if (!scroll) {
        return;
    }
    QScrollBar* bar = m_view->verticalScrollBar();
    connect(bar, &QScrollBar::rangeChanged, this, [this, scroll](int, int maximum) {
        // Whichever comes first, a range or a scroll, attaches the controller; after that a range
        // change only updates its extent.
        if (!scroll->hasPosition()) {
            scroll->attach(maximum);
        } else {
            scroll->setMaxExtent(maximum);
        }
    });
    connect(m_view, &MessageListView::distanceFromNewestChanged, this, [this, scroll](int px) {
        if (m_applyingOffset) {
            return;
        }
        // Held while the controller takes the offset, since an offsetChanged emitted in answer
        // would reach the handler in followController and move the view the user is scrolling.
        m_applyingOffset = true;
        // A scroll may arrive before any range change did, so the attach is made here too, ahead
        // of the offset.
        if (!scroll->hasPosition()) {
            scroll->attach(m_view->verticalScrollBar()->maximum());
        }
        scroll->setOffsetFromView(px);
        m_applyingOffset = false;
    });
}

// Read from the stack rather than from a stored state, so the answer cannot drift from what is in
// front.
ChatDetailMessageList::Shown ChatDetailMessageList::shown() const {
    if (m_stack->currentWidget() == m_spinnerPage) {
        return Shown::spinner;
    }
    if (m_stack->currentWidget() == m_failurePage) {
        return Shown::failure;
    }
    return m_stack->currentWidget() == m_hint ? Shown::emptyHint : Shown::list;
}

// Hands the paging flags to the view while its rows stay on screen. Otherwise it rebuilds, because
// for an empty list the same controller's state decides between spinner, failure and hint.
void ChatDetailMessageList::onFlagsChanged() {
    const PagedController<ChatMessage>& list = m_inputs.timeline->messages();
    if (!m_built || m_stack->currentWidget() != m_view || list.items()->empty()) {
        rebuild(); // spinner, hint and list take turns
        return;
    }
    m_view->setHasMore(list.hasMore());
    m_view->setLoadingMore(list.isLoadingMore());
}

// Clips the range at the end of the items, so the result can be shorter than `count` or empty:
// from 48 with a count of 5 on 50 items gives two rows.
QList<ChatMessageItem> ChatDetailMessageList::buildRows(int from, int count) {
    const auto items = m_inputs.timeline->items();
    QList<ChatMessageItem> rows;
    rows.reserve(count);
    // The earlier value is put back afterwards instead of false, so a nested call cannot clear the
    // flag while an outer one is still building.
    const bool wasBuilding = std::exchange(m_building, true);
    for (int i = from; i < from + count && i < int(items->size()); ++i) {
        rows.append(buildItem((*items)[size_t(i)], m_inputs));
    }
    m_building = wasBuilding;
    return rows;
}

// Applies one change in place, which works only while the view already holds the timeline's rows.
// Before the first build, behind another page or after a reset, the indexes have nothing to refer
// to and everything is rebuilt.
void ChatDetailMessageList::applyRowChange(const RoomRowChange& change) {
    if (m_building) {
        return;
    }
    if (!m_built || m_stack->currentWidget() != m_view || change.kind == RoomRowChange::Kind::reset) {
        rebuild();
        return;
    }
    const auto items = m_inputs.timeline->items();
    switch (change.kind) {
    case RoomRowChange::Kind::inserted:
        // Index 0 is the newest message, so an index equal to the row count is the oldest end.
        // With 50 rows, an insert at 50 is an older page and one at 0 a new message. If the view
        // declines the append, all rows are rebuilt.
        if (change.index == m_view->count()) {
            // An older page: the rows on screen stay where they are.
            if (m_view->appendOlder(buildRows(change.index, change.count))) {
                return;
            }
            rebuild();
            return;
        }
        m_view->insertRows(change.index, buildRows(change.index, change.count));
        return;
    case RoomRowChange::Kind::changed: {
        QList<ChatMessageItem> row = buildRows(change.index, 1);
        // buildRows returns nothing for an index past the current items, and front() on an empty
        // list is undefined.
        if (!row.isEmpty()) {
            m_view->replaceRow(change.index, std::move(row.front()));
        }
        return;
    }
    case RoomRowChange::Kind::removed:
        // Losing the last row means another page must come to the front, which rebuild decides;
        // removeRows only changes the view.
        if (items->empty()) {
            rebuild();
            return;
        }
        m_view->removeRows(change.ids);
        return;
    // Already handled by the early return above, so this case is not reached.
    case RoomRowChange::Kind::reset:
        break;
    }
}

// Refills the view and picks the page. For an empty list the order of the tests matters: loading
// wins over an earlier failure, so a retry shows the spinner rather than the old error, and only a
// list that is neither loading nor failed gets the hint. A missing timeline counts as an empty
// list.
void ChatDetailMessageList::rebuild() {
    ++m_rebuilds;
    m_built = true;
    PagedController<ChatMessage>* list = m_inputs.timeline ? &m_inputs.timeline->messages() : nullptr;
    const auto items = list ? list->items() : std::make_shared<const std::vector<ChatMessage>>();
    if (items->empty()) {
        // Emptied although another page is about to cover it, so no old rows are left in the view.
        m_view->setItems({});
        if (list && list->isLoading()) {
            m_stack->setCurrentWidget(m_spinnerPage);
        } else if (list && list->lastFailure()) {
            const QString reason = shownFailureText(list->lastFailure());
            // With no reason to show, the general message stands alone instead of ending in a bare
            // line break.
            m_failureText->setText(reason.isEmpty() ? ConversationViewTexts::loadFailed()
                                                    : ConversationViewTexts::loadFailed() + u'\n' + reason);
            m_stack->setCurrentWidget(m_failurePage);
        } else {
            m_stack->setCurrentWidget(m_hint);
        }
        return;
    }
    QList<ChatMessageItem> rows = buildRows(0, int(items->size()));
    // `list` cannot be null here: without a timeline the items were empty and the function has
    // returned.
    m_view->setHasMore(list->hasMore());
    m_view->setLoadingMore(list->isLoadingMore());
    m_view->setItems(std::move(rows));
    m_stack->setCurrentWidget(m_view);
}

// Needs a timeline, which it dereferences unchecked. `moderation` and `multiSelect` may be null;
// the actions and flags that depend on them are then left out or false.
ChatMessageItem ChatDetailMessageList::buildItem(const ChatMessage& message, const Inputs& inputs) {
    ChatMessageItem item;
    item.message = message;
    item.onRedPacketTap = [](QWidget* view, const ChatMessage& tapped) {
        spawnDetached(view, handleRedPacketBubbleTap(view, tapped, upsertIntoConversation(view)),
                      QStringLiteral("[RedPacket]"));
    };
    item.onOpenLink = &InAppWebViewPage::open;
    const QString id = message.id.trimmed();
    // A message with this prefix is treated as not yet delivered: its acknowledgement starts at
    // sent, and recall is not offered for it.
    const bool isLocal = id.startsWith(QStringLiteral("local_"));
    ChatDetailController& controller = inputs.timeline->state();

    item.uploadState = controller.messageUploadState(id);
    // The resend rule reads the acknowledgement as it stood before this row made one.
    const ObservableValuePtr<MessageAckStatus> before =
        message.isMe ? controller.messageAckState(id) : nullptr;
    // Only own messages get an acknowledgement. A known one is reused; otherwise one is created,
    // so an own message without the local prefix and without a state starts as delivered.
    if (message.isMe) {
        item.ackStatus = before ? before
                                : controller.ensureAckNotifier(id, isLocal ? MessageAckStatus::sent
                                                                           : MessageAckStatus::delivered);
    }
    item.recalled = controller.ensureRecalledNotifier(id, message.isRecalled.value_or(false));
    // Either source is enough, as the notifier can hold a recall that this copy of the message
    // does not show.
    const bool recalled = message.isRecalled.value_or(false) || (item.recalled && item.recalled->value());
    item.showSendingIndicator =
        controller.shouldShowSendingIndicator(item.uploadState != nullptr, isLocal, id, message.type);
    item.isGroup = inputs.isGroup;

    const bool uploadFailed = item.uploadState && item.uploadState->value().error &&
                              !item.uploadState->value().error->trimmed().isEmpty();
    // Tests `before`, not item.ackStatus, which is always set for own messages by now. A local
    // message without an earlier state counts as still sent; one whose state has moved past sent
    // does not, whatever its id.
    const bool stillSent = before ? before->value() == MessageAckStatus::sent : isLocal;
    if (message.isMe && !recalled && (uploadFailed || stillSent || controller.canResend(id)) &&
        inputs.onResend) {
        // False marks a resend asked for by the user, not an automatic retry. The callback is
        // copied into the lambda because the item can outlive `inputs`, which is only a reference
        // here.
        item.onResend = [resend = inputs.onResend](const ChatMessage& m) { resend(m.id, false); };
    }
    item.onCancelUpload = inputs.onCancelUpload;
    item.onReply = inputs.onReply;
    item.onDelete = inputs.onDelete;

    ChatMessageModerationModule* moderation = inputs.moderation;
    const bool canModerate = moderation && moderation->canModerateMember(message);
    if (!recalled && !isLocal && (message.isMe || canModerate)) {
        item.onRecall = inputs.onRecall;
    }
    // Forwarding goes through the moderation module, so it is absent without one, but it asks for
    // no right over the sender.
    if (!recalled && moderation) {
        item.onForward = [moderation](const ChatMessage& m) {
            spawnDetached(moderation, moderation->forwardMessage(m), kChatDetailMessageListTag);
        };
    }
    ChatMessageMultiSelectController* select = inputs.multiSelect;
    const bool selectable = ChatMessageMultiSelectController::canSelect(message);
    if (!recalled && selectable) {
        item.onEnterSelection = inputs.onEnterSelection;
    }
    // canModerate already implies a module, so these lambdas use the pointer without a check.
    if (canModerate && !recalled) {
        item.onToggleMute = [moderation](const ChatMessage& m) {
            spawnDetached(moderation, moderation->toggleMemberMute(m), kChatDetailMessageListTag);
        };
        item.onRemoveMember = [moderation](const ChatMessage& m) {
            spawnDetached(moderation, moderation->kickMember(m), kChatDetailMessageListTag);
        };
    }
    item.onAvatarTap = [open = inputs.onOpenUserProfile](const ChatMessage& m) {
        if (m.senderId > 0 && open) {
            open(m.senderId);
        }
    };
    item.isSenderMuted = moderation && moderation->isMemberMuted(message);
    // The short circuits guard a null `select`: isSelected is asked only once selection mode is
    // known to be on.
    item.selectionMode = select && select->isSelectionMode();
    item.isSelected = item.selectionMode && select->isSelected(id);
    item.canSelect = selectable;
    if (item.selectionMode) {
        // Keeps its own copy of the message, so the tap toggles it as it was when the row was
        // built. An unsupported message only gives feedback; for the others, a code returned by
        // toggle is passed on, and no code means there is nothing to tell.
        item.onSelectionTap = [select, message, selectable, feedback = inputs.onSelectFeedback] {
            if (!selectable) {
                if (feedback) {
                    feedback(ChatMessageMultiSelectController::unsupported.toString());
                }
                return;
            }
            const std::optional<QString> code = select->toggle(message);
            if (code && feedback) {
                feedback(*code);
            }
        };
    }
    return item;
}

// Depends on no room or controller, so it can stand in before either exists. The bar keeps its 56
// px and the spinner page, the only stretching item, takes the remaining height.
ChatDetailLoadingScaffold::ChatDetailLoadingScaffold(QWidget* parent)
    : QWidget(parent) {
    const ThemeTokens& tokens = AppTheme::current();
    setObjectName(QStringLiteral("chatDetailLoadingScaffold"));
    auto* root = new QVBoxLayout(this);
    root->setContentsMargins(0, 0, 0, 0);
    root->setSpacing(0);
    auto* bar = new QWidget(this);
    bar->setObjectName(QStringLiteral("chatDetailLoadingBar"));
    bar->setFixedHeight(56);
    auto* barLayout = new QHBoxLayout(bar);
    barLayout->setContentsMargins(tokens.spacingLarge, 0, tokens.spacingLarge, 0);
    auto* title = new QLabel(ChatListTexts::loading(), bar);
    title->setObjectName(QStringLiteral("chatDetailLoadingTitle"));
    title->setTextFormat(Qt::PlainText);
    QFont font = title->font();
    // Relative to the inherited font, so it follows the application's text size: 12 pt becomes 15
    // pt.
    font.setPointSizeF(font.pointSizeF() * 1.25);
    font.setBold(true);
    title->setFont(font);
    barLayout->addWidget(title);
    barLayout->addStretch(1);
    root->addWidget(bar);
    root->addWidget(centredSpinner(this), 1);
}
