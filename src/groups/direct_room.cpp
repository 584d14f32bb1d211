/*
 * Carries out the settings actions of a one-to-one chat against the service and turns each answer
 * into an Outcome. The methods follow one pattern: hold the room alive, wait for the request,
 * judge the answer and only then touch the chat list. The store is a weak pointer and is tested
 * after the wait, so it may disappear during a request. A refusal by the service comes back as
 * `done` false with its message, not as an exception.
 */
#include "groups/direct_room.h"

#include "models/chat_room.h"
#include "repositories/chat_local_repository.h"
#include "repositories/chat_repository.h"
#include "repositories/profile_repository.h"
#include "state/chat_store.h"
#include "utils/async/spawn_detached.h"

#include <utility>

namespace {

using Json = nlohmann::ordered_json;

const QString kDirectRoomTag = QStringLiteral("[DirectRoom]");

// Stateless; kept for the life of the process because a coroutine member call keeps its object's address.
const ChatRepository kDirectRoomChats;
const ProfileRepository kDirectRoomProfiles;

// The remark in the service's answer: a map's "contactNickName" (or "ContactNickName"), or a bare text.
QString directRemarkOf(const std::optional<Json>& result) {
    if (!result) {
        return {};
    }
    if (result->is_string()) {
        return QString::fromStdString(result->get<std::string>()).trimmed();
    }
    if (!result->is_object()) {
        return {};
    }
    for (const char* key : {"contactNickName", "ContactNickName"}) {
        auto it = result->find(key);
        // A null counts as missing, so {"contactNickName": null, "ContactNickName": " Bo "} gives
        // "Bo". An empty text under the first key is taken as the answer and ends the search.
        if (it == result->end() || it->is_null()) {
            continue;
        }
        // A value that is not a text is shown as its JSON form, so the number 42 becomes "42".
        return (it->is_string() ? QString::fromStdString(it->get<std::string>())
                                : QString::fromStdString(it->dump()))
            .trimmed();
    }
    return {};
}

// An absent key, a null, the text "true" and the number 1 all count as false; testing the type
// first also keeps get<bool>() from throwing.
bool directIsTrue(const Json& map, const char* key) {
    auto it = map.find(key);
    return it != map.end() && it->is_boolean() && it->get<bool>();
}

} // namespace

DirectRoom::DirectRoom(QString roomId, qint64 peerId, ChatStore* store)
    : m_roomId(std::move(roomId))
    , m_peerId(peerId)
    , m_store(store) {}

QCoro::Task<DirectRoom::Outcome> DirectRoom::fetchRemark(qint64 userId) {
    // Keeps the room alive until the coroutine ends, even if its page lets go. The object must
    // already be owned by a shared_ptr, or shared_from_this() throws.
    const std::shared_ptr<DirectRoom> keep = shared_from_this();
    QCoro::Task<ApiResponse<Json>> fetching = kDirectRoomChats.fetchDirectContactNickName(m_peerId, userId);
    const ApiResponse<Json> response = co_await std::move(fetching);
    Outcome outcome;
    outcome.done = response.success;
    outcome.failure = response.message;
    // On failure the remark stays empty, so a caller must look at `done` to tell that from a peer
    // without a remark.
    if (response.success) {
        outcome.remark = directRemarkOf(response.result);
    }
    co_return outcome;
}

QCoro::Task<DirectRoom::Outcome> DirectRoom::saveRemark(qint64 userId, QString remark) {
    const std::shared_ptr<DirectRoom> keep = shared_from_this();
    QCoro::Task<ApiResponse<bool>> saving =
        kDirectRoomChats.updateDirectContactNickName(m_peerId, remark, userId);
    const ApiResponse<bool> response = co_await std::move(saving);
    // Success alone is not enough: an answer with no result or with false is reported as not done.
    co_return Outcome{response.success && response.result == true, response.message};
}

QCoro::Task<DirectRoom::Outcome> DirectRoom::setPinned(qint64 userId, bool pinned) {
    const std::shared_ptr<DirectRoom> keep = shared_from_this();
    QCoro::Task<ApiResponse<bool>> pinning = kDirectRoomChats.updateDirectPin(m_peerId, pinned, userId);
    const ApiResponse<bool> response = co_await std::move(pinning);
    const Outcome outcome{response.success && response.result == true, response.message};
    // The list changes only after the service agreed, so a refused pin needs no undoing there.
    if (outcome.done && m_store) {
        m_store->setRoomPinned(m_roomId, pinned, ChatType::direct);
    }
    co_return outcome;
}

QCoro::Task<DirectRoom::Outcome> DirectRoom::addFriend() {
    const std::shared_ptr<DirectRoom> keep = shared_from_this();
    // Outside any group: the request names the friend only.
    QCoro::Task<ApiResponse<Json>> adding = kDirectRoomProfiles.addFriend(m_peerId, std::nullopt);
    const ApiResponse<Json> response = co_await std::move(adding);
    Outcome outcome;
    outcome.done = response.success;
    outcome.failure = response.message;
    if (response.success) {
        // Both spellings of the key are accepted; without either, the request counts as sent but
        // not yet accepted.
        outcome.instant = response.result && response.result->is_object() &&
                          (directIsTrue(*response.result, "instantAccepted") ||
                           directIsTrue(*response.result, "InstantAccepted"));
        if (m_store) {
            // Spawned on the store and not on the room, so the notice can outlast the room, and
            // the caller gets the outcome without waiting for it.
            spawnDetached(m_store, m_store->notifyFriendRequestSent(m_peerId, outcome.instant),
                          kDirectRoomTag);
        }
    }
    co_return outcome;
}

QCoro::Task<DirectRoom::Outcome> DirectRoom::submitComplaint(QString content) {
    const std::shared_ptr<DirectRoom> keep = shared_from_this();
    QCoro::Task<ApiResponse<Json>> sending =
        kDirectRoomProfiles.submitComplaint(m_peerId, std::move(content));
    const ApiResponse<Json> response = co_await std::move(sending);
    // Here the success flag alone decides, whatever the result holds.
    co_return Outcome{response.success, response.message};
}

QCoro::Task<DirectRoom::Outcome> DirectRoom::clearHistory(qint64 userId, MediaCacheService* mediaCache) {
    const std::shared_ptr<DirectRoom> keep = shared_from_this();
    QCoro::Task<ApiResponse<qint64>> clearing =
        ChatLocalRepository::instance().clearDirectChatRemote(m_peerId, mediaCache, userId);
    const ApiResponse<qint64> response = co_await std::move(clearing);
    // The result must be a number above zero. A successful answer with 0 or with nothing counts as
    // not done, and the room stays in the list.
    const Outcome outcome{response.success && response.result.value_or(0) > 0, response.message};
    // Only the direct room: a group with the same id stays.
    if (outcome.done && m_store) {
        m_store->removeRoom(m_roomId, ChatType::direct);
    }
    co_return outcome;
}
