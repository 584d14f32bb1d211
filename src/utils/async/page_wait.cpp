#include "utils/async/page_wait.h"

#include <exception>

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

Relay relay(std::shared_ptr<Waiting> waiting) {
    if (waiting->open) {
        waiting->open = false;
        QObject::disconnect(waiting->closing);
        waiting->caller.resume();
    }
    co_return;
}

}  // namespace

void release(std::coroutine_handle<> caller, QCoro::detail::TaskPromiseBase& promise) {
    if (promise.setDestroyHandle())
        caller.destroy();
}

std::coroutine_handle<> relayTo(std::shared_ptr<Waiting> waiting) {
    return relay(std::move(waiting)).handle;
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
