#pragma once

#include <QCoro/QCoroFuture>
#include <QCoreApplication>
#include <QCoro/QCoroTask>
#include <QFuture>
#include <QMetaObject>
#include <QObject>
#include <QPointer>

#include <coroutine>
#include <memory>
#include <type_traits>
#include <utility>

// A page's coroutine resumes only while its page lives. Every await in screens/ and widgets/ goes through a
// PageWait (scripts/check-page-awaits fails on one that does not):
//
//     PageWait<ApiResponse<Json>> fetching = whilePageLives(this, repository.load());
//     const ApiResponse<Json> response = co_await std::move(fetching);
//
// When the page is destroyed while the coroutine waits, the coroutine never runs another line: its frame is
// destroyed (locals' destructors run, the page is gone) once nothing holds its task, and otherwise left to the
// holder, whose task frees it. A page coroutine awaiting another one of the same page goes with it. Whoever
// outside the page awaits a page's coroutine waits for ever once the page is closed, so nothing does. The
// awaited work itself runs on; its result is dropped.
namespace page_wait_detail {

struct Waiting {
    bool open = true;
    std::coroutine_handle<> caller;
    QCoro::detail::TaskPromiseBase* callerPromise = nullptr;
    QMetaObject::Connection closing;
    // The relay registered with the awaited coroutine, until it has run.
    std::coroutine_handle<> relay;
};

// Frees a suspended frame that will never resume, unless its task is still held (then the holder frees it).
// The relays waiting for that frame to finish are freed with it, since it never will.
void release(std::coroutine_handle<> caller, QCoro::detail::TaskPromiseBase& promise);
// Registered with the awaited coroutine (of promise `awaited`): resumes the caller if it still waits.
std::coroutine_handle<> relayTo(std::shared_ptr<Waiting> waiting, QCoro::detail::TaskPromiseBase* awaited);

// The promise of the coroutine a task's awaiter waits for. The awaiter keeps its handle protected; a pointer
// to that member, taken in a class derived from the awaiter, reads it.
template <typename Awaiter>
QCoro::detail::TaskPromiseBase* awaitedPromise(const Awaiter& awaiter) {
    struct Reader : Awaiter {
        static constexpr auto handle() { return &Reader::mAwaitedCoroutine; }
    };
    const auto handle = awaiter.*Reader::handle();
    return handle ? &handle.promise() : nullptr;
}
// Stops `waiting` when `page` is destroyed, releasing the caller.
void closeWith(QObject* page, const std::shared_ptr<Waiting>& waiting);

template <typename T>
QCoro::Task<T> futureTask(QFuture<T> future) {
    co_return co_await std::move(future);
}

}  // namespace page_wait_detail

template <typename T = void>
class [[nodiscard]] PageWait {
public:
    PageWait(QObject* page, QCoro::Task<T> task) : m_page(page), m_task(std::move(task)) {}
    PageWait(PageWait&& other) noexcept = default;
    PageWait& operator=(PageWait&&) = delete;
    PageWait(const PageWait&) = delete;
    PageWait& operator=(const PageWait&) = delete;

    ~PageWait() {
        if (m_waiting && m_waiting->open) {
            m_waiting->open = false;
            QObject::disconnect(m_waiting->closing);
        }
    }

    bool await_ready() const noexcept { return m_page && m_task.isReady(); }

    template <typename Promise>
    void await_suspend(std::coroutine_handle<Promise> caller) {
        static_assert(std::is_base_of_v<QCoro::detail::TaskPromiseBase, Promise>,
                      "a page's coroutine is a QCoro::Task");
        if (!m_page) {
            page_wait_detail::release(caller, caller.promise());
            return;
        }
        m_waiting = std::make_shared<page_wait_detail::Waiting>();
        m_waiting->caller = caller;
        m_waiting->callerPromise = &caller.promise();
        auto awaiter = std::as_const(m_task).operator co_await();
        awaiter.await_suspend(page_wait_detail::relayTo(m_waiting, page_wait_detail::awaitedPromise(awaiter)));
        page_wait_detail::closeWith(m_page.data(), m_waiting);
    }

    T await_resume() {
        auto awaiter = std::as_const(m_task).operator co_await();
        return awaiter.await_resume();
    }

private:
    QPointer<QObject> m_page;
    QCoro::Task<T> m_task;
    std::shared_ptr<page_wait_detail::Waiting> m_waiting;
};

template <typename T>
PageWait<T> whilePageLives(QObject* page, QCoro::Task<T> task) {
    return PageWait<T>(page, std::move(task));
}

template <typename T>
PageWait<T> whilePageLives(QObject* page, QFuture<T> future) {
    return PageWait<T>(page, page_wait_detail::futureTask(std::move(future)));
}
