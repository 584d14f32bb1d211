/*
 * Benchmark fixtures that drive coroutine code from plain synchronous functions. `world()` builds
 * the preferences, the secret store, a temporary documents directory and the filled message store
 * on its first call, and `runSync` pumps the Qt event loop until each store task has finished. A
 * `Screen` then wires a timeline, a bridge and a list module together, so that a page request on
 * the timeline's list goes through the bridge to the module. User 7 is the signed-in side
 * throughout.
 */
#pragma once

// What the conversation benchmarks share: running a task to its end, sample messages of a direct room with
// user 9, and the signed-in user's store holding 100,000 of them, written once per process.

#include "conversation/chat_detail_controller.h"
#include "conversation/modules/chat_message_list_module.h"
#include "conversation/modules/chat_room_context_module.h"
#include "conversation/room_timeline.h"
#include "l10n/app_localizations.h"
#include "local/database_connect_native.h"
#include "local/message_local_store.h"
#include "platform/preferences.h"
#include "platform/secret_store.h"
#include "repositories/chat_local_repository.h"
#include "support/in_memory_preferences.h"
#include "utils/paged_controller.h"

#include <QCoreApplication>
#include <QDateTime>
#include <QEventLoop>
#include <QTemporaryDir>

#include <memory>
#include <optional>
#include <vector>

namespace {

constexpr qint64 kPeer = 9;
inline const QString kRoomKey = QStringLiteral("direct:9");

// Blocks the caller by processing events on its own thread until the task completes, so other
// queued events are also delivered meanwhile. The result must be movable.
template <typename T> T runSync(QCoro::Task<T> task) {
    std::optional<T> value;
    bool done = false;
    auto watch = [](QCoro::Task<T> t, std::optional<T>* out, bool* flag) -> QCoro::Task<> {
        QCoro::Task<T> named = std::move(t);
        // The value is stored before the flag is raised, so the loop below never ends with `value`
        // empty.
        out->emplace(co_await std::move(named));
        *flag = true;
    };
    QCoro::Task<> watcher = watch(std::move(task), &value, &done);
    while (!done) {
        QCoreApplication::processEvents(QEventLoop::AllEvents | QEventLoop::WaitForMoreEvents, 5);
    }
    return std::move(*value);
}

void runSync(QCoro::Task<> task) {
    bool done = false;
    auto watch = [](QCoro::Task<> t, bool* flag) -> QCoro::Task<> {
        QCoro::Task<> named = std::move(t);
        co_await std::move(named);
        *flag = true;
    };
    // The watcher writes to `done` in this stack frame, which therefore has to outlive it; the
    // loop ensures that by not returning earlier.
    QCoro::Task<> watcher = watch(std::move(task), &done);
    while (!done) {
        QCoreApplication::processEvents(QEventLoop::AllEvents | QEventLoop::WaitForMoreEvents, 5);
    }
}

ChatMessage message(qint64 id) {
    ChatMessage m;
    m.id = QString::number(id);
    m.clientMessageId = QStringLiteral("c-%1").arg(id);
    m.text = QStringLiteral("Message %1: see you at the station at half past six, bring the tickets").arg(id);
    // One second apart per id, so ordering by time and ordering by id agree.
    m.timestamp = QDateTime::fromMSecsSinceEpoch(1700000000000 + id * 1000);
    // Odd ids come from the peer and even ids from user 7: message 1 goes 9 to 7, message 2 goes 7
    // to 9.
    m.senderId = id % 2 ? kPeer : 7;
    m.toId = id % 2 ? 7 : kPeer;
    m.isMe = id % 2 == 0;
    m.senderName = QStringLiteral("Sender %1").arg(id % 2);
    return m;
}

// Newest first, ids last..first.
std::vector<ChatMessage> newestFirst(qint64 first, qint64 last) {
    std::vector<ChatMessage> out;
    for (qint64 id = last; id >= first; --id) {
        out.push_back(message(id));
    }
    return out;
}

// The user's store with one room of 100,000 messages, written once.
struct World {
    // Declared before `store`, so the directory is removed only after this object has released its
    // store pointer.
    QTemporaryDir documents;
    std::shared_ptr<MessageLocalStore> store;

    World() {
        // The replacements and the directory override are installed before the store is opened, so
        // that opening already sees them.
        Preferences::setInstance(std::make_shared<InMemoryPreferences>());
        SecretStore::setInstance(std::make_shared<InMemorySecretStore>());
        setDocumentsDirectoryOverride(documents.path());
        store = runSync(MessageLocalStore::openForUser(7));
        for (qint64 chunk = 0; chunk < 100; ++chunk) {
            PagedListResponse<ChatMessage> page;
            // Pages count down while ids go up: chunk 0 is page 100 with ids 1 to 1000, chunk 99
            // is page 1 with ids 99001 to 100000, so page 1 holds the newest.
            page.page = 100 - int(chunk);
            page.pageSize = 1000;
            page.items = newestFirst(chunk * 1000 + 1, chunk * 1000 + 1000);
            runSync(store->upsertRemotePage(std::move(page), kRoomKey));
        }
        runSync(store->flushWrites());
    }
};

World& world() {
    // Built on the first call, so that caller pays for the writing; call it before timing starts.
    static World w;
    return w;
}


// One screen's list over the module, as the conversation builds it.
struct Screen {
    ChatRoomContextModule context{QString::number(kPeer), {}, ChatType::direct};
    std::shared_ptr<RoomTimeline> timeline = RoomTimeline::create(ChatDetailController::create());
    std::shared_ptr<ChatDetailController> controller = timeline->sharedState();
    ChatMessageListModuleBridge bridge;
    // Refers into `timeline`, which must be declared earlier because members are initialised in
    // declaration order.
    PagedController<ChatMessage>& list = timeline->messages();
    std::unique_ptr<ChatMessageListModule> module;
    bool active = true;

    Screen() {
        // The loader captures `this` and resolves the module through the bridge at call time,
        // which lets it be set before the module exists.
        timeline->setLoader(this, [this](int page, int size, std::function<void()> started) {
            return bridge.fetchChatMessages(page, size, std::move(started));
        });
        ChatMessageListModule::Hooks hooks;
        hooks.store = [] { return nullptr; };
        hooks.l10n = []() -> const AppLocalizations& { return AppLocalizations::current(); };
        hooks.currentUserId = [] { return std::optional<qint64>(7); };
        // Inactive once measured, so the background refresh of page 1 never starts.
        hooks.isActive = [this] { return active; };
        module = std::make_unique<ChatMessageListModule>(context, timeline, ChatLocalRepository::sharedInstance(),
                                                         hooks);
        bridge.setModule(module.get());
        ChatRoom room;
        room.id = QString::number(kPeer);
        room.type = ChatType::direct;
        context.syncFromRoom(room);
    }
    // Runs before any member is destroyed, so the bridge and module still exist while the timeline
    // is disposed.
    ~Screen() { timeline->dispose(); }
};

} // namespace
