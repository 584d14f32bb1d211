/*
 * Stacks a conversation in one column, with a group's two banners on top, the message list in the
 * middle and one foot at the bottom, and runs what the foot's buttons start. The session's
 * controllers and modules come from the scope around the widget, the rest from Inputs and
 * Services. New inputs go through rebuild; changes in the selection, the uploads, the chat store
 * or the connection go straight to rebuildFoot. The actions are coroutines spawned by run, and as
 * the body can be destroyed during a wait, those that use its members afterwards check a QPointer
 * first.
 */
#include "screens/chat/detail/chat_detail_body.h"

#include "call/call_controller.h"
#include "call/group_voice_controller.h"
#include "conversation/chat_detail_controller.h"
#include "conversation/chat_send_message_controller.h"
#include "conversation/modules/chat_group_meta_module.h"
#include "conversation/modules/chat_message_actions_module.h"
#include "conversation/modules/chat_message_moderation_module.h"
#include "conversation/modules/chat_message_multi_select_controller.h"
#include "conversation/modules/chat_reply_module.h"
#include "conversation/session/chat_detail_session.h"
#include "l10n/conversation_screen_texts.h"
#include "screens/chat/chat_detail_session_scope.h"
#include "screens/chat/detail/chat_detail_bars.h"
#include "screens/chat/detail/exclusive_member_picker_sheet.h"
#include "screens/chat/widgets/chat_detail_message_list.h"
#include "session/storage_provider.h"
#include "state/chat_actions.h"
#include "state/chat_store.h"
#include "state/hub_status.h"
#include "theme/app_theme.h"
#include "utils/async/page_wait.h"
#include "utils/async/spawn_detached.h"
#include "utils/error_text.h"
#include "utils/log.h"
#include "widgets/app_feedback.h"
#include "widgets/bottom_sheet.h"
#include "widgets/chat_input/chat_input_bar.h"

#include <QLabel>
#include <QPainter>
#include <QPointer>
#include <QVBoxLayout>

namespace {

constexpr int kHintPaddingV = 14; // the hint takes about the input bar's height

const QString kChatDetailBodyTag = QStringLiteral("[ChatDetailBody]");

// The group packet kinds in the order the sheet lists them.
const QStringList kGroupPacketTypes{QStringLiteral("lucky"), QStringLiteral("normal"),
                                    QStringLiteral("exclusive")};

// Zero stands for an id that is no number: " 42 " gives 42, while "abc" or a value too large for
// 64 bits gives 0. The call actions refuse 0 and below.
qint64 numberOf(const QString& id) {
    bool ok = false;
    const qint64 value = id.trimmed().toLongLong(&ok);
    return ok ? value : 0;
}

// The strip of a group whose members may not write.
class LockedInputHint : public QLabel {
public:
    explicit LockedInputHint(QWidget* parent)
        : QLabel(parent) {
        setObjectName(QStringLiteral("lockedInputHint"));
        setTextFormat(Qt::PlainText);
        setAlignment(Qt::AlignCenter);
        setWordWrap(true);
        const ThemeTokens& tokens = AppTheme::current();
        setContentsMargins(tokens.spacingLarge, kHintPaddingV, tokens.spacingLarge, kHintPaddingV);
        QPalette palette = this->palette();
        palette.setColor(QPalette::WindowText, AppTheme::current().scheme.onSurfaceVariant);
        setPalette(palette);
    }

protected:
    void paintEvent(QPaintEvent* event) override {
        QPainter painter(this);
        const ColorScheme& scheme = AppTheme::current().scheme;
        painter.fillRect(rect(), scheme.surfaceContainerHighest.isValid() ? scheme.surfaceContainerHighest
                                                                          : scheme.surface);
        // The label opens its own painter on the same widget, and only one may be active at a
        // time, so this one has to end first. Calling the label last puts the text over the fill.
        painter.end();
        QLabel::paintEvent(event);
    }
};

} // namespace

// Binds the services to the application's own singletons and sheets. signalR stays a function,
// asked again on each use, so a provider that appears or goes later is noticed at the next rebuild
// of the foot.
ChatDetailBody::Services ChatDetailBody::Services::real(std::function<SignalRProvider*()> signalR) {
    Services services;
    services.signalR = std::move(signalR);
    services.fetchGroupMembers = [](int page, int pageSize, qint64 groupId) {
        return ChatActions::fetchGroupMembers(page, pageSize, groupId);
    };
    services.startCall = [](qint64 peerId, QString name, std::optional<QString> avatar, CallMediaType type) {
        return CallController::instance().startOutgoing(peerId, std::move(name), std::move(avatar), type);
    };
    services.startGroupVoice = [](qint64 groupId, QString name) {
        return GroupVoiceController::instance().startOrCreate(groupId, std::move(name));
    };
    services.pickPacketType = [](QWidget* context) {
        // The sheet's order must match kGroupPacketTypes, because openRedPacket uses the returned
        // index to look up the type there: 2 means "exclusive".
        return BottomSheet::showActions(context,
                                        {{QString(), ConversationScreenTexts::luckyPacket(), QColor()},
                                         {QString(), ConversationScreenTexts::normalPacket(), QColor()},
                                         {QString(), ConversationScreenTexts::exclusivePacket(), QColor()}});
    };
    services.pickMember = [](QWidget* context, std::vector<InvitePlayer> members) {
        return ExclusiveMemberPickerSheet::pick(context, std::move(members));
    };
    services.openRedPacketForm = [](QWidget* context, ChatDetailPages::RedPacketFormArgs args) {
        return ChatDetailPages::openRedPacketForm(context, std::move(args));
    };
    services.feedback = [](QWidget* context, const QString& text) { showAppFeedback(context, text); };
    services.voice = GroupVoiceBanner::Source::controller();
    return services;
}

ChatDetailBody::ChatDetailBody(Inputs inputs, Services services, QWidget* scopedParent)
    : QWidget(scopedParent)
    , m_inputs(std::move(inputs))
    , m_services(std::move(services))
    , m_column(new QVBoxLayout(this)) {
    setObjectName(QStringLiteral("chatDetailBody"));
    m_column->setContentsMargins(0, 0, 0, 0);
    m_column->setSpacing(0);
    // The banners are made only if the room is a group now. Later inputs can refill them but never
    // add them, so a body stays with the kind of room it was built for.
    if (isGroup()) {
        m_announcement = new ChatDetailAnnouncementBanner(QString(), this);
        m_column->addWidget(m_announcement);
        m_voiceBanner = new GroupVoiceBanner(roomNumber(), m_inputs.room.name, m_services.voice, this);
        m_column->addWidget(m_voiceBanner);
    }
    buildList();

    // Connected once, to the objects of the first inputs; setInputs connects nothing, so later
    // inputs have to bring the same objects for the foot to keep following them.
    if (m_inputs.multiSelect) {
        connect(m_inputs.multiSelect, &ChatMessageMultiSelectController::changed, this,
                [this] { rebuildFoot(); });
    }
    ChatDetailSession* session = scope().refs().session;
    if (session && session->controller) {
        session->controller->activeUploadCount()->listen(this, [this](int) { rebuildFoot(); });
    }
    if (m_inputs.view.chatStore) {
        connect(m_inputs.view.chatStore, &ChatStore::changed, this, [this] { rebuildFoot(); });
    }
    // The status object is a child of the body and ends with it. Without a provider at this point
    // nothing is connected, and the foot reads the connection only when something else rebuilds
    // it.
    if (SignalRProvider* provider = m_services.signalR ? m_services.signalR() : nullptr) {
        connect(new HubStatus(provider, this), &HubStatus::changed, this, [this] { rebuildFoot(); });
    }
    rebuild();
}

ChatDetailBody::~ChatDetailBody() = default;

ChatDetailSessionScope& ChatDetailBody::scope() const {
    return ChatDetailSessionScope::of(parentWidget() ? parentWidget() : this);
}

qint64 ChatDetailBody::roomNumber() const {
    return numberOf(m_inputs.room.id);
}

void ChatDetailBody::buildList() {
    const ChatDetailSessionScope::Refs refs = scope().refs();
    ChatDetailSession& session = *refs.session;
    ChatDetailMessageList::Inputs list;
    list.timeline = session.timeline;
    list.scrollController = m_inputs.scrollController;
    list.isGroup = isGroup();
    list.onResend = m_inputs.onResend;
    list.onCancelUpload = m_inputs.onCancelUpload;
    ChatReplyModule* reply = refs.reply;
    // The handlers capture the modules themselves and not the scope, so the list keeps acting on
    // the modules that were there when it was built.
    list.onReply = [reply](const ChatMessage& m) { reply->beginReply(m); };
    ChatMessageActionsModule* actions = refs.actions;
    list.onDelete = [actions](const ChatMessage& m) {
        spawnDetached(actions, actions->deleteMessage(m), kChatDetailBodyTag);
    };
    list.onRecall = [actions](const ChatMessage& m) {
        spawnDetached(actions, actions->recallMessage(m), kChatDetailBodyTag);
    };
    list.moderation = refs.moderation;
    list.onOpenUserProfile = m_inputs.onOpenUserProfile;
    list.multiSelect = m_inputs.multiSelect;
    ChatMessageMultiSelectController* select = m_inputs.multiSelect;
    list.onEnterSelection = [select](const ChatMessage& m) {
        if (select) {
            select->enter(m);
        }
    };
    list.onSelectFeedback = m_inputs.onSelectFeedback;
    list.view = m_inputs.view;
    m_list = new ChatDetailMessageList(list, this);
    m_column->addWidget(m_list, 1);
}

// Refreshes the banners and the foot. The list gets nothing: it keeps the handlers and controllers
// buildList gave it.
void ChatDetailBody::setInputs(Inputs inputs) {
    m_inputs = std::move(inputs);
    rebuild();
}

void ChatDetailBody::rebuild() {
    const ChatDetailSessionScope::Refs refs = scope().refs();
    if (m_announcement) {
        m_announcement->setAnnouncement(refs.groupMeta ? refs.groupMeta->announcement() : QString());
    }
    if (m_voiceBanner) {
        m_voiceBanner->setGroup(roomNumber(), m_inputs.room.name);
    }
    rebuildFoot();
}

// Selection wins over the lock, so messages of a group closed to writing can still be chosen and
// forwarded. A group without its meta module counts as open and gets the composer.
ChatDetailBody::Foot ChatDetailBody::foot() const {
    if (m_inputs.multiSelect && m_inputs.multiSelect->isSelectionMode()) {
        return Foot::multiSelectBar;
    }
    const ChatGroupMetaModule* meta = scope().refs().groupMeta;
    if (isGroup() && meta && !meta->canSendMessage()) {
        return Foot::lockedHint;
    }
    return Foot::composer;
}

// Each of the three feet is built the first time it is needed, appended to the column and from
// then on only shown or hidden, so at most one takes room. Only the foot being shown gets new
// values; a hidden one catches up on the pass that brings it back.
void ChatDetailBody::rebuildFoot() {
    const ChatDetailSessionScope::Refs refs = scope().refs();
    const Foot shown = foot();

    if (shown == Foot::multiSelectBar) {
        const int count = m_inputs.multiSelect->count();
        const bool canForward = refs.moderation && refs.moderation->canForward();
        auto forward = [this] { run(forwardSelection()); };
        if (!m_selectBar) {
            m_selectBar = new ChatDetailMultiSelectBar(count, forward, canForward, this);
            m_column->addWidget(m_selectBar);
        } else {
            m_selectBar->setInputs(count, forward, canForward);
        }
    }
    if (m_selectBar) {
        m_selectBar->setVisible(shown == Foot::multiSelectBar);
    }

    if (shown == Foot::lockedHint) {
        if (!m_lockedHint) {
            m_lockedHint = new LockedInputHint(this);
            m_column->addWidget(m_lockedHint);
        }
        // foot() has already made sure that groupMeta is there. A hint that is blank after
        // trimming is replaced by the general text.
        const QString hint = refs.groupMeta->inputDisabledHint().trimmed();
        m_lockedHint->setText(hint.isEmpty() ? ConversationScreenTexts::broadcastChannel() : hint);
    }
    if (m_lockedHint) {
        m_lockedHint->setVisible(shown == Foot::lockedHint);
    }

    if (shown == Foot::composer) {
        ChatInputBarArgs args;
        args.controller = m_inputs.inputController;
        args.onSend = m_inputs.onSend;
        args.onSendMedia = m_inputs.onSendMedia;
        ChatDetailSession* session = refs.session;
        ChatStore* store = m_inputs.view.chatStore;
        if (session && session->controller && isGroup()) {
            // A group offers its members only: a friend outside it cannot be reached by a mention.
            if (!m_mentionMembers && !m_mentionMembersLoading) {
                // Asks for the members once. The loading flag stops rebuilds during the wait from
                // asking again, and afterwards m_mentionMembers is set, even when the load failed.
                // loadMentionMembers then calls back into rebuildFoot; until that happens the bar
                // offers an empty list.
                run(loadMentionMembers());
            }
            args.mentionUsers = session->controller->ensureMentionUsers(
                m_mentionMembers.value_or(std::vector<InvitePlayer>{}));
        } else if (session && session->controller && store) {
            // The shared pointer is held while the list is read, so the vector outlives a change
            // in the store. A null one counts as no friends.
            const std::shared_ptr<const std::vector<PlayerinfoModel>> friends = store->friends();
            args.mentionUsers =
                session->controller->ensureMentionUsers(friends ? *friends : std::vector<PlayerinfoModel>{});
        }
        args.isConnected = HubStatus::isConnected(m_services.signalR ? m_services.signalR() : nullptr);
        args.isUploading =
            session && session->controller && session->controller->activeUploadCount()->value() > 0;
        if (refs.reply) {
            args.replyingTo = refs.reply->replyTarget();
            ChatReplyModule* reply = refs.reply;
            args.onCancelReply = [reply] { reply->cancelReply(); };
        }
        args.linkDraftNotifier = m_inputs.pendingLinkCard;
        if (isGroup()) {
            args.onVoiceCall = [this] { run(startGroupVoice()); };
        } else {
            args.onVideoCall = [this] { run(startCall(true)); };
            args.onVoiceCall = [this] { run(startCall(false)); };
        }
        args.onRedPacket = [this] { run(openRedPacket()); };
        if (!m_inputBar) {
            m_inputBar = new ChatInputBar(std::move(args), this);
            m_column->addWidget(m_inputBar);
        } else {
            m_inputBar->setArgs(std::move(args));
        }
    }
    if (m_inputBar) {
        m_inputBar->setVisible(shown == Foot::composer);
    }
}

void ChatDetailBody::show(const QString& text) {
    if (m_services.feedback) {
        m_services.feedback(this, text);
    }
}

void ChatDetailBody::run(QCoro::Task<> task) {
    spawnDetached(this, std::move(task), kChatDetailBodyTag);
}

QCoro::Task<> ChatDetailBody::forwardSelection() {
    ChatMessageMultiSelectController* select = m_inputs.multiSelect;
    if (!select) {
        co_return;
    }
    const QList<ChatMessage> chosen = select->selectedOrdered();
    if (chosen.isEmpty()) {
        if (m_inputs.onSelectFeedback) {
            m_inputs.onSelectFeedback(QStringLiteral("empty"));
        }
        co_return;
    }
    ChatMessageModerationModule* moderation = scope().refs().moderation;
    if (!moderation) {
        co_return;
    }
    // The callback may run after the selection controller is gone, so it holds a guarded pointer.
    // Leaving the selection mode is up to the moderation module, which decides when to call it.
    QPointer<ChatMessageMultiSelectController> guard(select);
    PageWait<> forwarding = whilePageLives(
        this, moderation->forwardMessages(std::vector<ChatMessage>(chosen.begin(), chosen.end()), [guard] {
            if (guard) {
                guard->exit();
            }
        }));
    co_await std::move(forwarding);
}

// Reads the members from the first of four known keys that exists, and that key settles it:
// {"items": null, "list": [...]} finds "items", which is no array, and gives an empty result. A
// bare array gives an empty result too, since only an object is searched.
std::vector<InvitePlayer> ChatDetailBody::membersOf(const Json& result) {
    const Json* list = nullptr;
    if (result.is_object()) {
        for (const char* key : {"items", "Items", "list", "List"}) {
            const auto found = result.find(key);
            if (found != result.end()) {
                list = &*found;
                break;
            }
        }
    }
    std::vector<InvitePlayer> members;
    if (!list || !list->is_array()) {
        return members;
    }
    int unreadable = 0;
    QString firstError;
    for (const Json& entry : *list) {
        if (!entry.is_object()) {
            continue;
        }
        try {
            members.push_back(InvitePlayer::fromJson(entry));
        } catch (const std::exception& e) {
            // A member whose coordinates cannot be read is left out rather than losing the list; one line
            // for all of them, however many the page holds.
            if (unreadable++ == 0) {
                // Keeps the first error only: with 3 unreadable entries out of 50 the caller gets
                // 47 members and the log one line with the number 3 and the first text.
                firstError = QString::fromUtf8(e.what());
            }
        }
    }
    if (unreadable > 0) {
        logDebug(kChatDetailBodyTag,
                 QStringLiteral("%1 group members left out, unreadable: %2").arg(unreadable).arg(firstError));
    }
    return members;
}

// An empty answer means stop, whatever the reason: the body is gone, the load failed, the group
// has no members, or nobody was picked. A failed load and an empty group have already been
// reported from here, so the caller adds no message.
QCoro::Task<std::optional<InvitePlayer>> ChatDetailBody::pickExclusiveMember() {
    QPointer self(this);
    PageWait<ApiResponse<Json>> fetching =
        whilePageLives(this, m_services.fetchGroupMembers(1, memberPageSize, roomNumber()));
    const ApiResponse<Json> response = co_await std::move(fetching);
    if (!self) {
        co_return std::nullopt;
    }
    if (response.success && response.result) {
        std::vector<InvitePlayer> members = membersOf(*response.result);
        // Only the first page is offered, whatever the service sends.
        if (members.size() > size_t(memberPageSize)) {
            members.resize(size_t(memberPageSize));
        }
        if (members.empty()) {
            show(ConversationScreenTexts::noGroupMembers());
            co_return std::nullopt;
        }
        PageWait<std::optional<InvitePlayer>> picking =
            whilePageLives(this, m_services.pickMember(this, std::move(members)));
        const std::optional<InvitePlayer> chosen = co_await std::move(picking);
        co_return self ? chosen : std::nullopt;
    }
    // Also reached by a success that carries no result. The service's own message is preferred,
    // with the general text when it is blank.
    show(response.message.trimmed().isEmpty() ? ConversationScreenTexts::loadMembersFailed()
                                              : response.message);
    co_return std::nullopt;
}

QCoro::Task<> ChatDetailBody::loadMentionMembers() {
    if (m_mentionMembersLoading) {
        co_return;
    }
    m_mentionMembersLoading = true;
    QPointer self(this);
    PageWait<ApiResponse<Json>> fetching =
        whilePageLives(this, m_services.fetchGroupMembers(1, mentionMemberPageSize, roomNumber()));
    const ApiResponse<Json> response = co_await std::move(fetching);
    if (!self) {
        co_return;
    }
    m_mentionMembersLoading = false;
    // A failed load offers no one rather than the friends, and is not asked again on every rebuild.
    std::vector<InvitePlayer> members;
    if (response.success && response.result) {
        members = membersOf(*response.result);
    } else {
        logDebug(kChatDetailBodyTag, QStringLiteral("mention members not loaded: ") + response.message);
    }
    const std::optional<PlayerinfoModel> me = StorageProvider::getPlayerInfo();
    if (me) {
        // Takes the user's own account out, so nobody is offered themselves to mention; without
        // stored player data the list stays as it is.
        std::erase_if(members, [id = me->id](const InvitePlayer& member) { return member.id == id; });
    }
    // Has to come before rebuildFoot. The loading flag is already off, so with m_mentionMembers
    // still unset that call would start the same load again, and again after each answer.
    m_mentionMembers = std::move(members);
    rebuildFoot();
}

// Goes from choosing the packet's kind, and for an exclusive one its receiver, to the form, and
// sends what the form returns. Closing any of these sheets ends it without a message.
QCoro::Task<> ChatDetailBody::openRedPacket() {
    ChatDetailSession* session = scope().refs().session;
    if (!session || !session->sendController) {
        co_return;
    }
    // The send checks run before the form, so a packet is never paid for and then refused here.
    if (!session->sendController->resolveSendContext().ok) {
        co_return;
    }
    QPointer self(this);
    // The send controller belongs to the session and not to the body, so it needs a guard of its
    // own: after a wait either can be gone without the other.
    QPointer<ChatSendMessageController> sender(session->sendController.get());
    const bool group = isGroup();
    QString packetType = group ? QStringLiteral("lucky") : QStringLiteral("direct");
    qint64 receiverId = 0;
    QString receiverLabel;
    if (group) {
        PageWait<std::optional<int>> choosing = whilePageLives(this, m_services.pickPacketType(this));
        const std::optional<int> chosen = co_await std::move(choosing);
        if (!self || !chosen || *chosen < 0 || *chosen >= kGroupPacketTypes.size()) {
            co_return;
        }
        packetType = kGroupPacketTypes[*chosen];
        if (packetType == u"exclusive") {
            PageWait<std::optional<InvitePlayer>> picking = whilePageLives(this, pickExclusiveMember());
            const std::optional<InvitePlayer> member = co_await std::move(picking);
            if (!self || !member) {
                co_return;
            }
            receiverId = member->id;
            receiverLabel = GroupMemberNames::formatAccountWithNick(*member);
        }
    }
    // The sheets can stay open for long, so the send checks are made again just before the form
    // opens.
    if (!self || !sender || !sender->resolveSendContext().ok) {
        co_return;
    }
    const qint64 roomId = roomNumber();
    ChatDetailPages::RedPacketFormArgs args;
    args.scene = group ? QStringLiteral("group") : QStringLiteral("friend");
    args.packetType = packetType;
    // A direct room's id is used as the other person's id. Room 42 as a direct chat gives receiver
    // 42 and group 0; group 7 gives group 7 with receiver 0, or with the picked member's id for an
    // exclusive packet.
    args.receiverId = group ? (packetType == u"exclusive" ? receiverId : 0) : roomId;
    args.groupId = group ? roomId : 0;
    args.receiverLabel = receiverLabel;
    PageWait<std::optional<Json>> opening = whilePageLives(this, m_services.openRedPacketForm(this, args));
    const std::optional<Json> result = co_await std::move(opening);
    if (!self || !result || !result->is_object()) {
        co_return;
    }
    const Json* payload = nullptr;
    // Unlike in membersOf, a key with a value of the wrong kind is passed over and the next
    // spelling is tried.
    for (const char* key : {"payload", "Payload"}) {
        const auto found = result->find(key);
        if (found != result->end() && found->is_object()) {
            payload = &*found;
            break;
        }
    }
    if (!payload) {
        show(ConversationScreenTexts::packetPayloadMissing());
        co_return;
    }
    if (!sender) {
        co_return;
    }
    PageWait<> sending =
        whilePageLives(this, sender->sendRedPacketMessage(RedPacketPayload::fromJson(*payload)));
    co_await std::move(sending);
}

QCoro::Task<> ChatDetailBody::startCall(bool video) {
    const qint64 peer = roomNumber();
    if (peer <= 0) {
        show(ConversationScreenTexts::invalidCallPeer());
        co_return;
    }
    QPointer self(this);
    const ChatRoom room = m_inputs.room;
    try {
        PageWait<> starting =
            whilePageLives(this, m_services.startCall(peer, room.name, room.avatar,
                                                      video ? CallMediaType::video : CallMediaType::audio));
        co_await std::move(starting);
    } catch (...) {
        // Whatever was thrown becomes a text, and the body is tested before it is shown, since the
        // failure may arrive after the page was closed. The failure ends here and is not passed on
        // to the spawned task.
        const QString text = shownFailureText(std::current_exception());
        if (self) {
            show(text);
        }
    }
}

// Follows startCall, with the group's id and name in place of a person: a bad id is refused with a
// message, and a thrown failure is shown only while the body lives.
QCoro::Task<> ChatDetailBody::startGroupVoice() {
    const qint64 group = roomNumber();
    if (group <= 0) {
        show(ConversationScreenTexts::invalidVoiceGroup());
        co_return;
    }
    QPointer self(this);
    try {
        PageWait<> starting = whilePageLives(this, m_services.startGroupVoice(group, m_inputs.room.name));
        co_await std::move(starting);
    } catch (...) {
        const QString text = shownFailureText(std::current_exception());
        if (self) {
            show(text);
        }
    }
}
