/*
 * Carries out recall and delete as two coroutines of the same shape: check the message, ask the
 * user, resolve the target room, call the repository, then change the screen and notify the hub.
 * After each wait they test that the module still exists and the screen is active before going on.
 * They differ in who may act: recall also admits a group manager, delete only the sender. An
 * exception raised once the target is being resolved is caught and turned into a notice at the
 * end.
 */
#include "conversation/modules/chat_message_actions_module.h"

#include "conversation/chat_detail_controller.h"
#include "conversation/modules/chat_room_context_module.h"
#include "l10n/app_localizations.h"
#include "l10n/conversation_texts.h"
#include "l10n/message_actions_texts.h"
#include "local/message_room_key.h"
#include "repositories/chat_local_repository.h"
#include "signal/signalr_hub_client.h"
#include "signal/signalr_provider.h"
#include "utils/async/spawn_detached.h"
#include "utils/error_text.h"
#include "utils/paged_controller.h"

#include <QPointer>

namespace {
const QString kTag = QStringLiteral("[ChatMessageActions]");

// The reply's own message, unless it says nothing or only "success": then the plain failure text.
QString failureText(const QString& message, const QString& plain,
                    const std::function<QString(const QString&)>& withMessage) {
    const QString reason = message.trimmed();
    // A refused request can still carry "success" as its message, for instance when the success
    // flag is set but the result is false; shown as a reason, it would contradict the notice.
    if (reason.isEmpty() || reason.compare(QStringLiteral("success"), Qt::CaseInsensitive) == 0) {
        return plain;
    }
    return withMessage(reason);
}

// Only an explicit yes counts: an empty optional, meaning no answer, compares unequal to true just
// as false does.
bool isConfirmed(const std::optional<bool>& answer) {
    return answer == std::optional<bool>(true);
}
} // namespace

// The context and the list are held by reference and must outlive the module. A null repository
// selects the shared instance.
ChatMessageActionsModule::ChatMessageActionsModule(const ChatRoomContextModule& context,
                                                   std::shared_ptr<ChatDetailController> controller,
                                                   PagedController<ChatMessage>& list,
                                                   std::shared_ptr<ChatLocalRepository> repository, Hooks hooks,
                                                   QObject* parent)
    : QObject(parent)
    , m_context(context)
    , m_controller(std::move(controller))
    , m_list(list)
    , m_repository(repository ? std::move(repository) : ChatLocalRepository::sharedInstance())
    , m_hooks(std::move(hooks)) {}

ChatMessageActionsModule::~ChatMessageActionsModule() = default;

void ChatMessageActionsModule::showSnack(const QString& text) const {
    if (isActive() && m_hooks.showTextSnack) {
        m_hooks.showTextSnack(text);
    }
}

void ChatMessageActionsModule::applyChange(const std::function<void()>& change) {
    if (m_hooks.rebuild) {
        m_hooks.rebuild(change);
    } else {
        change();
    }
}

// Messages already recalled or still carrying a "local_" id are refused first, even for their
// sender. Someone else's message then needs a group conversation, a sender id of at least 1 and
// manager rights in the current room.
bool ChatMessageActionsModule::canRecallMessage(const ChatMessage& message) const {
    if (message.isRecalled.value_or(false) || message.id.startsWith(QLatin1String("local_"))) {
        return false;
    }
    if (message.isMe) {
        return true;
    }
    return m_context.resolvedChatType() == ChatType::group && message.senderId >= 1 && m_hooks.currentRoom &&
           m_hooks.currentRoom().isMyGroupManager();
}

ChatMessage ChatMessageActionsModule::recalledCopy(const ChatMessage& message, const AppLocalizations& l10n,
                                                   bool inGroup) {
    ChatMessage copy = message;
    copy.isRecalled = true;
    // The user recalls here: another's message only as a group manager.
    copy.text = ConversationTexts::recallTip(l10n, message.isMe, inGroup,
                                             message.senderName.value_or(QString()), true);
    // The tip now stands in the text field, so the copy has to be a text message whatever the
    // original was. The id stays unchanged, which is how replaceListed finds the row.
    copy.type = MessageType::text;
    return copy;
}

// Searches by id at the time of the change, because positions may have shifted while the request
// ran. A message that is no longer listed changes nothing.
void ChatMessageActionsModule::replaceListed(const ChatMessage& recalled) {
    const auto items = m_list.items();
    for (int i = 0; i < int(items->size()); ++i) {
        if ((*items)[i].id == recalled.id) {
            // The change holds the message by reference, so the rebuild hook has to run it before
            // returning.
            applyChange([this, i, &recalled] { m_list.replaceAt(i, recalled); });
            return;
        }
    }
}

// The message is taken by value because the coroutine still reads it after its waits, when a
// caller's argument may be gone.
QCoro::Task<> ChatMessageActionsModule::recallMessage(ChatMessage message) {
    if (!isActive() || !canRecallMessage(message)) {
        co_return;
    }
    QPointer self(this);
    const AppLocalizations& l10n = m_hooks.l10n();
    const std::optional<qint64> messageId = parseServerMessageId(message.id);
    if (!messageId || *messageId <= 0) {
        showSnack(l10n.chatRecallFailed());
        co_return;
    }
    QCoro::Task<std::optional<bool>> asking = m_hooks.confirmRecall();
    const std::optional<bool> answer = co_await std::move(asking);
    // The pointer is tested first: isActive reads the hooks, which are destroyed together with the
    // module.
    if (!self || !isConfirmed(answer) || !isActive()) {
        co_return;
    }
    std::exception_ptr failure;
    try {
        const std::pair<ChatType, qint64> target = m_context.resolveActiveTarget(m_hooks.currentRoom());
        const ChatType type = target.first;
        const qint64 targetId = target.second;
        if (targetId < 1) {
            showSnack(MessageActionsTexts::recallInvalidTarget(l10n));
            co_return;
        }
        const bool isGroup = type == ChatType::group;
        // One copy serves both sides: the repository receives it with the request, and the list
        // shows the same one afterwards.
        const ChatMessage recalled =
            recalledCopy(message, l10n, m_context.resolvedChatType() == ChatType::group);
        // This local share keeps the repository alive for the whole request, even if the module is
        // destroyed meanwhile.
        std::shared_ptr<ChatLocalRepository> repository = m_repository;
        QCoro::Task<ApiResponse<bool>> recalling =
            repository->recallMessageRemote(isGroup, *messageId, recalled, type, targetId);
        const ApiResponse<bool> response = co_await std::move(recalling);
        if (!self || !isActive()) {
            co_return;
        }
        // The success flag alone is not enough: a reply with success true but a false or absent
        // result also ends here.
        if (!response.success || response.result != std::optional<bool>(true)) {
            showSnack(failureText(response.message, l10n.chatRecallFailed(),
                                  [&l10n](const QString& m) { return l10n.chatRecallFailedWithMessage(m); }));
            co_return;
        }
        m_controller->markRecalled(message.id);
        replaceListed(recalled);
        m_controller->clearUploadState(message.id);
        if (SignalRProvider* provider = m_hooks.provider ? m_hooks.provider() : nullptr) {
            spawnDetached(this, provider->hub().recallMessage(*messageId, targetId, message.senderId, isGroup),
                          kTag);
        }
    } catch (...) {
        failure = std::current_exception();
    }
    // The exception may arrive after the module was destroyed, and showSnack is a member, so the
    // pointer is tested again. On an inactive screen showSnack drops the notice.
    if (failure && self) {
        showSnack(l10n.chatRecallFailedWithMessage(QStringLiteral("Exception: ") + errorText(failure)));
    }
}

// Follows the path of recallMessage, but manager rights play no part and the row is taken out
// instead of replaced.
QCoro::Task<> ChatMessageActionsModule::deleteMessage(ChatMessage message) {
    if (!isActive() || !message.isMe) {
        co_return;
    }
    QPointer self(this);
    const AppLocalizations& l10n = m_hooks.l10n();
    // Local ids are sorted out before parsing, so they get the general failure text; the
    // invalid-id text is left for other ids that give no positive number.
    if (message.id.startsWith(QLatin1String("local_"))) {
        showSnack(l10n.chatDeleteFailed());
        co_return;
    }
    const std::optional<qint64> messageId = parseServerMessageId(message.id);
    if (!messageId || *messageId <= 0) {
        showSnack(MessageActionsTexts::deleteInvalidId(l10n));
        co_return;
    }
    QCoro::Task<std::optional<bool>> asking = m_hooks.confirmDelete();
    const std::optional<bool> answer = co_await std::move(asking);
    if (!self || !isConfirmed(answer) || !isActive()) {
        co_return;
    }
    std::exception_ptr failure;
    try {
        const std::pair<ChatType, qint64> target = m_context.resolveActiveTarget(m_hooks.currentRoom());
        const ChatType type = target.first;
        const qint64 targetId = target.second;
        if (targetId < 1) {
            showSnack(l10n.chatDeleteFailed());
            co_return;
        }
        const bool isGroup = type == ChatType::group;
        std::shared_ptr<ChatLocalRepository> repository = m_repository;
        QCoro::Task<ApiResponse<bool>> deleting =
            repository->deleteMessageRemote(isGroup, *messageId, message.id, type, targetId);
        const ApiResponse<bool> response = co_await std::move(deleting);
        if (!self || !isActive()) {
            co_return;
        }
        if (!response.success || response.result != std::optional<bool>(true)) {
            showSnack(failureText(response.message, l10n.chatDeleteFailed(),
                                  [&l10n](const QString& m) { return l10n.chatDeleteFailedWithMessage(m); }));
            co_return;
        }
        // The repository has already removed the stored row.
        if (m_hooks.removeMessageById) {
            // With syncLocal false the hook is asked to leave the store alone and change just what
            // is shown.
            m_hooks.removeMessageById(message.id, false);
        }
        if (SignalRProvider* provider = m_hooks.provider ? m_hooks.provider() : nullptr) {
            spawnDetached(this, provider->hub().deleteMessage(*messageId, targetId, isGroup), kTag);
        }
    } catch (...) {
        failure = std::current_exception();
    }
    if (failure && self) {
        showSnack(l10n.chatDeleteFailedWithMessage(QStringLiteral("Exception: ") + errorText(failure)));
    }
}
