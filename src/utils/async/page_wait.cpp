#include "utils/async/page_wait.h"

#include <exception>
#include <unordered_map>
#include <utility>
#include <vector>

namespace page_wait_detail {
namespace {

// A coroutine that starts suspended, runs once when the awaited task resumes it, and frees itself.
struct Relay {
    struct promise_type {
        Relay get_return_object() { return Relay{std::coroutine_handle<promise_type>::from_promise(*this)}; }
        std::suspend_always initial_suspend() noexcept { return {}; }
        std::suspend_never final_suspend() noexcept { return {}; }
        void return_void() noexcept {}
        void unhandled_exception() noexcept { std::terminate(); }
    };
    std::coroutine_handle<promise_type> handle;
};

// The waits whose relay is registered with each awaited coroutine and has not run yet. UI thread only.
std::unordered_multimap<QCoro::detail::TaskPromiseBase*, Waiting*>& pendingRelays() {
    static std::unordered_multimap<QCoro::detail::TaskPromiseBase*, Waiting*> pending;
    return pending;
}

void forget(QCoro::detail::TaskPromiseBase* awaited, const Waiting* waiting) {
    auto [first, last] = pendingRelays().equal_range(awaited);
    for (auto it = first; it != last; ++it) {
        if (it->second == waiting) {
            pendingRelays().erase(it);
            return;
        }
    }
}

Relay relay(std::shared_ptr<Waiting> waiting, QCoro::detail::TaskPromiseBase* awaited) {
    forget(awaited, waiting.get());
    waiting->relay = {};
    if (waiting->open) {
        waiting->open = false;
        QObject::disconnect(waiting->closing);
        waiting->caller.resume();
    }
    co_return;
}

}  // namespace

void release(std::coroutine_handle<> caller, QCoro::detail::TaskPromiseBase& promise) {
    // A released coroutine never finishes, so whatever relay waits for it would never run: free them now.
    std::vector<std::coroutine_handle<>> orphans;
    auto [first, last] = pendingRelays().equal_range(&promise);
    for (auto it = first; it != last; ++it) {
        orphans.push_back(std::exchange(it->second->relay, {}));
    }
    pendingRelays().erase(&promise);
    for (std::coroutine_handle<> orphan : orphans) {
        orphan.destroy();
    }
    if (promise.setDestroyHandle())
        caller.destroy();
}

std::coroutine_handle<> relayTo(std::shared_ptr<Waiting> waiting, QCoro::detail::TaskPromiseBase* awaited) {
    Waiting* registered = waiting.get();
    const std::coroutine_handle<> handle = relay(std::move(waiting), awaited).handle;
    registered->relay = handle;
    if (awaited) {
        pendingRelays().emplace(awaited, registered);
    }
    return handle;
}

void closeWith(QObject* page, const std::shared_ptr<Waiting>& waiting) {
    waiting->closing = QObject::connect(page, &QObject::destroyed, [waiting] {
        if (!waiting->open)
            return;
        waiting->open = false;
        release(waiting->caller, *waiting->callerPromise);
    });
}

}  // namespace page_wait_detail
