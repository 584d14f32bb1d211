#pragma once

#include "call/call_session.h"
#include "models/chat_room.h"
#include "models/invite_player.h"
#include "models/message_model.h"
#include "platform/picked_file.h"
#include "screens/chat/detail/chat_detail_pages.h"
#include "screens/chat/detail/group_voice_banner.h"
#include "utils/api_response.h"
#include "utils/observable_value.h"
#include "widgets/message_bubble/message_list_view.h"

#include <QCoro/QCoroTask>
#include <QWidget>

#include <functional>
#include <memory>
#include <optional>
#include <vector>

class ChatDetailAnnouncementBanner;
class ChatDetailMessageList;
class ChatDetailMultiSelectBar;
class ChatDetailSessionScope;
class ChatInputBar;
class ChatMessageMultiSelectController;
class ChatScrollController;
class QLabel;
class QVBoxLayout;
class SignalRProvider;
class TextEditingController;

// Everything of an open conversation below the app bar: the group's announcement and voice banner, the
// message list and, at the foot, the composer, the locked strip of a group that may not write, or the
// selection's forward bar. It also carries out the composer's red-packet, call and group voice actions.
// Built inside the room's session scope (its parent must already be in it); it keeps nothing of its own
// and draws again on every new set of inputs and whenever the selection, the running uploads, the chat
// store or the hub connection change.
class ChatDetailBody : public QWidget {
    Q_OBJECT
public:
    using Json = nlohmann::ordered_json;

    struct Inputs {
        ChatRoom room;
        std::shared_ptr<TextEditingController> inputController;
        ChatScrollController* scrollController = nullptr;
        std::function<void()> onSend;
        std::function<void(const PickedFile&, MessageType)> onSendMedia;
        std::function<void(const QString& messageId, bool isAutoRetry)> onResend;
        std::function<void(const QString& messageId)> onCancelUpload;
        ChatMessageMultiSelectController* multiSelect = nullptr;
        std::function<void(qint64 userId)> onOpenUserProfile;
        ObservableValuePtr<std::optional<LinkCardPayload>> pendingLinkCard;
        std::function<void(const QString& code)> onSelectFeedback;
        // The chat store, media cache and hub the rows and the mention candidates use.
        MessageViewContext view;
    };

    // What the body's flows reach outside the conversation; the real ones unless a test gives its own.
    struct Services {
        std::function<SignalRProvider*()> signalR;
        std::function<QCoro::Task<ApiResponse<Json>>(int page, int pageSize, qint64 groupId)> fetchGroupMembers;
        std::function<QCoro::Task<>(qint64 peerId, QString name, std::optional<QString> avatar,
                                    CallMediaType type)>
            startCall;
        std::function<QCoro::Task<>(qint64 groupId, QString name)> startGroupVoice;
        // The packet-type sheet: the chosen entry's index (lucky, normal, exclusive) or nothing.
        std::function<QCoro::Task<std::optional<int>>(QWidget* context)> pickPacketType;
        std::function<QCoro::Task<std::optional<InvitePlayer>>(QWidget* context, std::vector<InvitePlayer>)>
            pickMember;
        std::function<QCoro::Task<std::optional<Json>>(QWidget* context, ChatDetailPages::RedPacketFormArgs)>
            openRedPacketForm;
        std::function<void(QWidget* context, const QString& text)> feedback;
        GroupVoiceBanner::Source voice;

        // The real ones, with the hub the screen was given.
        static Services real(std::function<SignalRProvider*()> signalR);
    };

    static constexpr int memberPageSize = 100;
    // The members a group's "@" list offers are read once, in one page as large as the member grid's.
    static constexpr int mentionMemberPageSize = 10000;

    ChatDetailBody(Inputs inputs, Services services, QWidget* scopedParent);
    ~ChatDetailBody() override;

    // The screen's rebuild.
    void setInputs(Inputs inputs);
    void rebuild();
    const Inputs& inputs() const { return m_inputs; }

    // What the foot shows.
    enum class Foot { composer, lockedHint, multiSelectBar };
    Foot foot() const;
    ChatInputBar* inputBar() const { return m_inputBar; }
    QLabel* lockedHint() const { return m_lockedHint; }
    ChatDetailMultiSelectBar* multiSelectBar() const { return m_selectBar; }
    ChatDetailAnnouncementBanner* announcementBanner() const { return m_announcement; }
    GroupVoiceBanner* voiceBanner() const { return m_voiceBanner; }
    ChatDetailMessageList* messageList() const { return m_list; }

    // The composer's actions and the forward bar's.
    QCoro::Task<> openRedPacket();
    QCoro::Task<std::optional<InvitePlayer>> pickExclusiveMember();
    QCoro::Task<> startCall(bool video);
    QCoro::Task<> startGroupVoice();
    QCoro::Task<> forwardSelection();
    // A group's members other than the user, for the "@" list; none until loaded.
    QCoro::Task<> loadMentionMembers();
    const std::optional<std::vector<InvitePlayer>>& mentionMembers() const { return m_mentionMembers; }

    // The members of a member-list result: "items", "Items", "list" or "List"; entries that are no map are
    // skipped.
    static std::vector<InvitePlayer> membersOf(const Json& result);

private:
    ChatDetailSessionScope& scope() const;
    bool isGroup() const { return m_inputs.room.type == ChatType::group; }
    qint64 roomNumber() const;
    void buildList();
    void rebuildFoot();
    void show(const QString& text);
    void run(QCoro::Task<> task);

    Inputs m_inputs;
    Services m_services;
    QVBoxLayout* m_column;
    ChatDetailAnnouncementBanner* m_announcement = nullptr;
    GroupVoiceBanner* m_voiceBanner = nullptr;
    ChatDetailMessageList* m_list = nullptr;
    ChatInputBar* m_inputBar = nullptr;
    std::optional<std::vector<InvitePlayer>> m_mentionMembers;
    bool m_mentionMembersLoading = false;
    QLabel* m_lockedHint = nullptr;
    ChatDetailMultiSelectBar* m_selectBar = nullptr;
};
