/*
 * Stands in for the services a ChatStore calls. FakeChatServices::services() gives the store a set
 * of functions, most of which record the call in a FakeCall and return a future that the test
 * completes later, or that autoAnswer completes at once. Those functions point back to the
 * FakeChatServices object, so it has to outlive their use. ChatStoreEnvironment surrounds this
 * with a manual clock, in-memory preferences and a signed-in user, and the free functions build
 * rooms and find them by store key.
 */
#pragma once

#include "models/message_model.h"
#include "platform/preferences.h"
#include "repositories/chat_local_repository.h"
#include "session/storage_provider.h"
#include "state/chat_store.h"
#include "support/in_memory_preferences.h"
#include "utils/async/completer.h"
#include "utils/async/manual_clock.h"

#include <QDateTime>

#include <functional>
#include <memory>
#include <optional>
#include <stdexcept>
#include <vector>

template <typename T> ApiResponse<T> okResponse(T result) {
    ApiResponse<T> r;
    r.code = 200;
    r.success = true;
    r.result = std::move(result);
    return r;
}

// A failure reported as an ordinary response, with result left at its default. To make the call
// itself end in an exception, fail its completer instead.
template <typename T> ApiResponse<T> failedResponse(const QString& message, qint64 code = 500) {
    ApiResponse<T> r;
    r.code = code;
    r.message = message;
    r.success = false;
    return r;
}

// One kind of service call: each call is recorded with a completer the test answers; when `autoAnswer`
// is set the call is answered at once with it.
template <typename Args, typename R> struct FakeCall {
    struct Call {
        Args args;
        // Shares its pending answer with the completer whose future record() returned, which is
        // how answerAt() reaches the waiting caller.
        Completer<R> reply;
    };
    std::vector<Call> calls;
    std::function<std::optional<R>(const Args&)> autoAnswer;

    FakeCall() = default;
    FakeCall(const FakeCall&) = delete;
    // Calls still held here are failed before they are replaced; dropping their completers would
    // leave the callers suspended with nobody able to answer.
    FakeCall& operator=(FakeCall&& other) {
        failPending();
        calls = std::move(other.calls);
        autoAnswer = std::move(other.autoAnswer);
        return *this;
    }
    // A call the test left unanswered fails, so the flow waiting on it ends instead of staying suspended
    // (and unreleased) for the rest of the process.
    ~FakeCall() { failPending(); }
    // Which calls were already answered is not tracked, so fail() also reaches completers that
    // have completed. The calls stay in the list.
    void failPending() {
        for (Call& call : calls) {
            call.reply.fail(std::make_exception_ptr(std::runtime_error("the fake service went away")));
        }
    }

    QCoro::Task<R> record(Args args) {
        Completer<R> reply;
        // The call is stored before autoAnswer runs, so autoAnswer already sees it in calls and
        // count(). When autoAnswer returns nullopt the call stays pending and the test can still
        // answer it.
        calls.push_back(Call{args, reply});
        if (autoAnswer) {
            if (std::optional<R> answer = autoAnswer(args)) {
                reply.complete(std::move(*answer));
            }
        }
        return reply.future();
    }
    // The index counts calls from 0 in the order they were made, answered ones included; at()
    // throws std::out_of_range for a call not made yet.
    void answerAt(size_t index, R value) { calls.at(index).reply.complete(std::move(value)); }
    // Needs at least one recorded call, since back() on an empty vector is undefined.
    void answerLast(R value) { calls.back().reply.complete(std::move(value)); }
    int count() const { return int(calls.size()); }
    // Replaces any earlier autoAnswer and gives each later call its own copy of value. Calls
    // already pending are not answered by it.
    void always(R value) {
        autoAnswer = [value](const Args&) { return std::optional<R>(value); };
    }
};

struct NoArgs {};

// A local store that records what it is asked and reports the rooms the test says were cleared.
class RecordingLocalRepository final : public ChatLocalRepository {
public:
    std::vector<QList<ChatRoom>> reconciled;
    QSet<QString> clearedStoreKeys; // "g:7", "d:12"

    QCoro::Task<ClearedRooms> reconcileRoomsMessageClearRev(QList<ChatRoom> rooms) override {
        reconciled.push_back(rooms);
        ClearedRooms cleared;
        for (const ChatRoom& room : rooms) {
            // A group room whose key text is "g:7" is reported in groups once the test has put
            // "g:7" in clearedStoreKeys. Rooms of any other type go to directs.
            if (clearedStoreKeys.contains(ChatStore::storeRoomKey(room).text())) {
                (room.type == ChatType::group ? cleared.groups : cleared.directs).push_back(room);
            }
        }
        co_return cleared;
    }
    QCoro::Task<> clearGroupRoomOnDisband(qint64, qint64) override { co_return; }
    QCoro::Task<> clearDirectRoomOnFriendDeleted(qint64, qint64) override { co_return; }
    void persistMessage(const ChatMessage&, ChatType, qint64) override {}
};

struct FakeChatServices {
    using Json = nlohmann::ordered_json;

    FakeCall<NoArgs, ApiResponse<QList<ChatRoom>>> rooms;
    FakeCall<qint64, ApiResponse<PlayerinfoModel>> playerInfo;
    struct FriendsArgs {
        QString account;
        int page;
        int pageSize;
    };
    FakeCall<FriendsArgs, ApiResponse<Json>> friendsPages;
    // The arguments are the page and the page size, in that order.
    FakeCall<std::pair<int, int>, ApiResponse<Json>> requestPages;
    FakeCall<NoArgs, ApiResponse<ChatLabelSnapshot>> snapshots;
    FakeCall<QString, ApiResponse<ChatLabel>> createdLabels;
    struct UpdateArgs {
        qint64 id;
        std::optional<QString> name;
        std::optional<int> sortOrder;
    };
    FakeCall<UpdateArgs, ApiResponse<bool>> labelUpdates;
    FakeCall<qint64, ApiResponse<bool>> labelDeletes;
    struct ToggleArgs {
        qint64 labelId;
        int chatType;
        qint64 targetId;
        bool add;
    };
    FakeCall<ToggleArgs, ApiResponse<bool>> toggles;
    FakeCall<NoArgs, bool> bootstraps; // the bool is unused: a failure fails the completer
    std::vector<std::pair<qint64, bool>> friendRequestNotices;
    bool failFriendRequestNotice = false;
    std::vector<std::vector<qint64>> desiredGroups;
    struct Toast {
        QString text;
        ChatStore::ToastPosition position;
    };
    std::vector<Toast> toasts;
    std::shared_ptr<RecordingLocalRepository> local = std::make_shared<RecordingLocalRepository>();

    // Everything answers at once with an empty success unless a test changes it.
    FakeChatServices() {
        // These five have a default answer. Calls to playerInfo, createdLabels, labelUpdates,
        // labelDeletes and toggles stay pending until the test answers them or sets their
        // autoAnswer.
        rooms.always(okResponse(QList<ChatRoom>()));
        friendsPages.always(okResponse(pageJson({}, false)));
        requestPages.always(okResponse(pageJson({}, false)));
        snapshots.always(okResponse(ChatLabelSnapshot()));
        bootstraps.always(true);
    }

    // A negative total means the number of items. page and totalPages stay 1 whatever hasNext
    // says, so two items with hasNext true give total 2, totalPages 1 and hasNextPage true.
    static Json pageJson(const std::vector<PlayerinfoModel>& items, bool hasNext, int total = -1) {
        Json page = Json::object();
        page["page"] = 1;
        page["pageSize"] = 20;
        page["total"] = total < 0 ? int(items.size()) : total;
        page["totalPages"] = 1;
        Json list = Json::array();
        for (const PlayerinfoModel& item : items) {
            PlayerinfoModel row = item;
            // A row without a valid time gets a fixed one, so the JSON does not depend on when the
            // test runs. Only the copy is changed.
            if (!row.regTimer.isValid()) {
                row.regTimer = QDateTime(QDate(2024, 1, 1), QTime(0, 0), Qt::UTC);
            }
            list.push_back(row.toJson());
        }
        page["items"] = std::move(list);
        page["hasPrevPage"] = false;
        page["hasNextPage"] = hasNext;
        return page;
    }

    ChatStore::Services services() {
        ChatStore::Services s;
        s.fetchChatRooms = [this]() { return rooms.record(NoArgs{}); };
        s.fetchPlayerInfo = [this](qint64 id) { return playerInfo.record(id); };
        s.fetchFriendsPage = [this](QString account, int page, int pageSize) {
            return friendsPages.record(FriendsArgs{account, page, pageSize});
        };
        s.fetchFriendRequestsPage = [this](int page, int pageSize) {
            return requestPages.record({page, pageSize});
        };
        s.fetchLabelSnapshot = [this]() { return snapshots.record(NoArgs{}); };
        s.createLabel = [this](QString name) { return createdLabels.record(name); };
        s.updateLabel = [this](qint64 id, std::optional<QString> name, std::optional<int> sortOrder) {
            return labelUpdates.record(UpdateArgs{id, name, sortOrder});
        };
        s.deleteLabel = [this](qint64 id) { return labelDeletes.record(id); };
        s.toggleLabelItem = [this](qint64 labelId, int chatType, qint64 targetId, bool add) {
            return toggles.record(ToggleArgs{labelId, chatType, targetId, add});
        };
        // FakeCall needs a value type while this service returns nothing, so the wrapper awaits
        // the bool and drops it. A failed completer throws at the co_await and so reaches the
        // store.
        s.hubBootstrap = [this]() -> QCoro::Task<> {
            QCoro::Task<bool> done = bootstraps.record(NoArgs{});
            co_await std::move(done);
        };
        s.hubEnsureConnected = []() -> QCoro::Task<> { co_return; };
        s.notifyFriendRequest = [this](qint64 id, bool instant) -> QCoro::Task<> {
            // Recorded before the possible throw, so an attempt that fails still shows up in
            // friendRequestNotices.
            friendRequestNotices.emplace_back(id, instant);
            if (failFriendRequestNotice) {
                throw std::runtime_error("hub down");
            }
            co_return;
        };
        s.setDesiredGroupIds = [this](const std::vector<qint64>& ids) { desiredGroups.push_back(ids); };
        // The store and the test share this one repository, so clearedStoreKeys can still be
        // changed after services() has returned.
        s.localRepository = local;
        s.showToast = [this](const QString& text, ChatStore::ToastPosition position) {
            toasts.push_back({text, position});
        };
        return s;
    }
};

// Clock, preferences and a signed-in user 5, in place for one test.
struct ChatStoreEnvironment {
    // Declared first, so the manual clock is in place before the constructor body resets the
    // caches, and goes only after the destructor body has reset them again.
    ScopedManualClock clock;
    std::shared_ptr<InMemoryPreferences> prefs = std::make_shared<InMemoryPreferences>();

    explicit ChatStoreEnvironment(qint64 userId = 5) {
        Preferences::setInstance(prefs);
        resetCaches();
        // With an id of 0 or less no user is stored, which lets a test start signed out.
        if (userId > 0) {
            PlayerinfoModel user;
            user.id = userId;
            user.account = QStringLiteral("me");
            StorageProvider::playerInfoNotifier().setValue(user);
        }
    }
    // Undoes the constructor in reverse: the user goes first, then the caches, and the preferences
    // last.
    ~ChatStoreEnvironment() {
        StorageProvider::playerInfoNotifier().setValue(std::nullopt);
        resetCaches();
        Preferences::setInstance(nullptr);
    }
    static void resetCaches();

    qint64 now() { return clock->nowMs(); }
    // Counts back from the manual clock, not the real time: secondsAgo(60) is now() less 60000 ms.
    QDateTime secondsAgo(qint64 seconds) { return QDateTime::fromMSecsSinceEpoch(now() - seconds * 1000); }
};

inline ChatRoom makeRoom(const QString& id, ChatType type, std::optional<QDateTime> time = std::nullopt,
                         int unread = 0, bool pinned = false) {
    ChatRoom room;
    room.id = id;
    room.name = QStringLiteral("room ") + id;
    room.type = type;
    // Without a time the room has no last message text either, as a room nobody has written in.
    if (time) {
        room.lastMessage = QStringLiteral("hello ") + id;
        room.lastMessageTime = time;
    }
    room.unreadCount = unread;
    room.isPinned = pinned;
    return room;
}

// "d:12", "g:7" in list order.
inline QStringList keysOf(const QList<ChatRoom>& rooms) {
    QStringList keys;
    for (const ChatRoom& room : rooms) {
        keys << ChatStore::storeRoomKey(room).text();
    }
    return keys;
}

// Returns the first match, or nullptr when there is none. The pointer goes into rooms, so it must
// not be used after that list is changed or destroyed; do not pass a temporary list and keep the
// result.
inline const ChatRoom* findRoom(const QList<ChatRoom>& rooms, const QString& key) {
    for (const ChatRoom& room : rooms) {
        if (ChatStore::storeRoomKey(room).text() == key) {
            return &room;
        }
    }
    return nullptr;
}
