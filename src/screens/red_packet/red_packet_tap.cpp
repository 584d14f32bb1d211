#include "screens/red_packet/red_packet_tap.h"

#include "conversation/session/chat_detail_session.h"
#include "l10n/red_packet_texts.h"
#include "screens/chat/chat_detail_session_scope.h"
#include "screens/red_packet/open_red_packet_sheet.h"
#include "screens/red_packet/red_packet_detail_screen.h"
#include "state/red_packet_actions.h"
#include "utils/async/page_wait.h"
#include "utils/json/json_reader.h"
#include "utils/log.h"
#include "widgets/app_feedback.h"

#include <QPointer>

ChatMessage withRedPacket(const ChatMessage& message, const RedPacketPayload& payload) {
    ChatMessage::Changes changes;
    changes.redPacket = payload;
    if (payload.blessing) {
        changes.text = *payload.blessing;
    }
    return message.copyWith(changes);
}

namespace {

// Takes the packet's state from the service; failures leave the message as it is.
QCoro::Task<> refreshFromDetail(QPointer<QWidget> view, ChatMessage message, qint64 packetId,
                                std::function<void(const ChatMessage&)> updated) {
    try {
        PageWait<ApiResponse<nlohmann::ordered_json>> loading =
            whilePageLives(view, RedPacketActions::detail(packetId));
        const ApiResponse<nlohmann::ordered_json> response = co_await std::move(loading);
        if (!view || !response.result) {
            co_return;
        }
        const auto fresh = JsonReader::readObject(*response.result, "payload");
        if (fresh && updated) {
            updated(withRedPacket(message, RedPacketPayload::fromJson(*fresh)));
        }
    } catch (const std::exception& e) {
        logDebug(QStringLiteral("[RedPacket]"), QStringLiteral("refresh failed: %1").arg(e.what()));
    }
}

} // namespace

QCoro::Task<> handleRedPacketBubbleTap(QWidget* context, ChatMessage message,
                                       std::function<void(const ChatMessage&)> updated) {
    QPointer<QWidget> view(context);
    if (!message.redPacket) {
        showAppFeedback(context, RedPacketTexts::missingData());
        co_return;
    }
    const RedPacketPayload payload = *message.redPacket;
    if (message.isMe || !payload.canOpen()) {
        PageWait<std::optional<nlohmann::ordered_json>> showing =
            whilePageLives(context, RedPacketPage::push(context, new RedPacketDetailScreen(payload.packetId)));
        co_await std::move(showing);
        PageWait<> refreshing =
            whilePageLives(context, refreshFromDetail(view, message, payload.packetId, updated));
        co_await std::move(refreshing);
        co_return;
    }
    auto grabbed = std::make_shared<bool>(false);
    PageWait<std::optional<RedPacketPayload>> showing =
        whilePageLives(context, OpenRedPacketSheet::show(context, message, grabbed));
    const std::optional<RedPacketPayload> closedWith = co_await std::move(showing);
    if (!view) {
        co_return;
    }
    if (closedWith) {
        if (updated) {
            updated(withRedPacket(message, *closedWith));
        }
    } else if (*grabbed) {
        // Dismissed beside the card after a claim: the card must not stay claimable.
        PageWait<> refreshing =
            whilePageLives(context, refreshFromDetail(view, message, payload.packetId, updated));
        co_await std::move(refreshing);
    }
}

std::function<void(const ChatMessage&)> upsertIntoConversation(QWidget* view) {
    return [view = QPointer<QWidget>(view)](const ChatMessage& message) {
        ChatDetailSessionScope* scope = view ? ChatDetailSessionScope::maybeOf(view) : nullptr;
        if (scope && scope->refs().session) {
            scope->refs().session->upsertMessage(message);
        }
    };
}
