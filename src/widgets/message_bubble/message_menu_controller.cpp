/*
 * Opens menus for rows of the message list and routes the chosen entry to the bubble's callbacks
 * or to the copy and save tasks. The message menu holds its row by message id, not by index or
 * pointer, and looks it up again on each move and when an entry is chosen, so rows may shift while
 * it is open. The open menu and that id are the state shared by opening, repositioning and
 * dismissing; the avatar sheet runs apart from them, as a coroutine with its own copy of the
 * bubble.
 */
#include "widgets/message_bubble/message_menu_controller.h"

#include "l10n/app_localizations.h"
#include "theme/app_theme.h"
#include "utils/async/page_wait.h"
#include "utils/async/spawn_detached.h"
#include "widgets/bottom_sheet.h"
#include "widgets/message_bubble/message_actions.h"
#include "widgets/message_bubble/message_context_menu.h"
#include "widgets/message_bubble/message_list_view.h"
#include "widgets/message_bubble/message_row_layout.h"
#include "widgets/overlay_focus.h"

namespace {

// Both parameters are taken by value because the coroutine outlives the call that starts it: the
// bubble stays in the coroutine's frame across the wait, and the QPointer turns null if the view
// is destroyed.
QCoro::Task<> runAvatarSheet(QPointer<MessageListView> view, MessageBubble bubble) {
    const QList<AvatarModerationAction> entries = bubble.avatarModerationActions(AppLocalizations::current());
    QList<BottomSheetAction> actions;
    // Sheet entries are added in the order of `entries`, so the index the sheet returns also
    // indexes `entries`: a choice of 1 acts on entries[1].
    for (const AvatarModerationAction& entry : entries) {
        actions.append(
            {entry.iconPath, entry.label, entry.destructive ? AppTheme::current().scheme.error : QColor()});
    }
    PageWait<std::optional<int>> asking = whilePageLives(view, BottomSheet::showActions(view, actions));
    const std::optional<int> chosen = co_await std::move(asking);
    // The view may have been destroyed during the wait, so it is tested again before a callback
    // runs.
    if (!view || !chosen || *chosen < 0 || *chosen >= entries.size()) {
        co_return;
    }
    if (entries[*chosen].kind == AvatarModerationAction::Kind::toggleMute) {
        bubble.onToggleMute(bubble.message);
    } else {
        bubble.onRemoveMember(bubble.message);
    }
}

} // namespace

MessageMenuController::MessageMenuController(MessageListView* view, MediaCacheService* mediaCache)
    : m_view(view)
    , m_mediaCache(mediaCache) {}

MessageMenuController::~MessageMenuController() = default;

void MessageMenuController::dismiss() {
    if (m_menu) {
        m_menu->dismiss();
    }
}

void MessageMenuController::showActionSheet(const QString& messageId) {
    const int index = m_view->indexOfMessage(messageId);
    // A menu object that still exists, even one already closed, blocks a second one; the QPointer
    // reads null once it is deleted.
    if (index < 0 || m_menu) {
        return;
    }
    const ChatMessageItem& item = *m_view->itemAt(index);
    const MessageBubble bubble = item.bubble();
    if (!bubble.interactive) {
        return;
    }
    QWidget* host = m_view->window();
    m_menuMessageId = messageId;
    m_menu = new MessageContextMenu(
        host, bubble.buildMenuActions(AppLocalizations::current()),
        [this, id = messageId](MessageMenuAction::Kind kind) { runMenuAction(id, int(kind)); });
    m_menu->setWheelTarget(m_view->viewport());
    // With the id cleared, reposition() does nothing for a menu that has closed but is not yet
    // deleted.
    connect(m_menu, &MessageContextMenu::closed, this, [this] { m_menuMessageId.clear(); });
    // Needs the id set above, and runs before show() so that the menu first appears at its bubble.
    reposition();
    m_menu->show();
    m_menu->raise();
    takeOverlayFocus(m_menu);
}

MessageContextMenu* MessageMenuController::openMenu() const {
    return m_menu;
}

void MessageMenuController::reposition() {
    if (!m_menu || m_menuMessageId.isEmpty()) {
        return;
    }
    const int index = m_view->indexOfMessage(m_menuMessageId);
    if (index < 0) {
        m_menu->dismiss();
        return;
    }
    const QRect row = m_view->rowRect(m_menuMessageId);
    const MessageRowLayout* layout = m_view->rowLayout(m_menuMessageId);
    // The layout's rectangles are relative to the row, so the row's top in the viewport is added:
    // a bubble at y 8 in a row at 120 lands at 128. The result is then mapped to the window, the
    // menu's host.
    QRect bubble = layout->showsRecallNotice() ? layout->recallRect() : layout->bubbleRect();
    bubble.translate(0, row.top());
    const QPoint topLeft = m_view->viewport()->mapTo(m_view->window(), bubble.topLeft());
    m_menu->setAnchor(QRect(topLeft, bubble.size()));
}

void MessageMenuController::runMenuAction(const QString& messageId, int kind) {
    const int index = m_view->indexOfMessage(messageId);
    if (index < 0) {
        return;
    }
    // A copy, because a callback such as onDelete may change the list while `message` still refers
    // into this item.
    const ChatMessageItem item = *m_view->itemAt(index);
    const MessageBubble bubble = item.bubble();
    const ChatMessage& message = item.message;
    QPointer<MessageListView> self(m_view);
    // Captures a QPointer and the id instead of `this`, so a task can still call it after the view
    // or the controller is gone.
    MessageActions::StillShown stillShown = [self, messageId] {
        return self && self->isVisible() && self->indexOfMessage(messageId) >= 0;
    };
    using Kind = MessageMenuAction::Kind;
    switch (Kind(kind)) {
    case Kind::copy:
        spawnDetached(m_view, MessageActions::copyMessage(m_view, message, stillShown),
                      QStringLiteral("[MessageMenu]"));
        break;
    case Kind::saveAs:
        spawnDetached(m_view,
                      MessageActions::saveMessageMedia(
                          m_view, message, m_mediaCache,
                          item.isGroup ? MediaCacheScope::group : MediaCacheScope::direct, stillShown),
                      QStringLiteral("[MessageMenu]"));
        break;
    case Kind::reply:
        bubble.onReply(message);
        break;
    case Kind::forward:
        bubble.onForward(message);
        break;
    case Kind::select:
        bubble.onEnterSelection(message);
        break;
    case Kind::mute:
        bubble.onToggleMute(message);
        break;
    case Kind::remove:
        bubble.onRemoveMember(message);
        break;
    case Kind::resend:
        bubble.onResend(message);
        break;
    case Kind::recall:
        bubble.onRecall(message);
        break;
    case Kind::deleteMessage:
        bubble.onDelete(message);
        break;
    }
}

void MessageMenuController::handleAvatarLongPress(const QString& messageId) {
    const int index = m_view->indexOfMessage(messageId);
    if (index < 0) {
        return;
    }
    const MessageBubble bubble = m_view->itemAt(index)->bubble();
    // One moderation callback is enough to go on; avatarModerationActions() decides the entries,
    // and an empty list opens no sheet.
    if (!bubble.isGroup || (!bubble.onToggleMute && !bubble.onRemoveMember)) {
        return;
    }
    if (bubble.avatarModerationActions(AppLocalizations::current()).isEmpty()) {
        return;
    }
    spawnDetached(m_view, runAvatarSheet(QPointer<MessageListView>(m_view), bubble),
                  QStringLiteral("[MessageList]"));
}
