#pragma once

#include <QByteArray>
#include <QTimer>

#include <coroutine>
#include <memory>
#include <optional>
#include <utility>
#include <vector>

namespace gstrtc {

// Coroutines waiting for the relay's next text. Each wait resumes exactly once: with the next text delivered
// after it began, or empty at its deadline. A wait whose coroutine is destroyed first is never resumed, and
// a text delivered while a waiter is busy is not queued for it: it starts a new wait for the next one.
// (A signal awaited in a loop would leave queued deliveries aimed at waits that have already ended.)
class AnswerWaits {
    struct Wait {
        std::coroutine_handle<> handle;
        std::optional<QByteArray> text;
        QTimer* timer = nullptr;

        ~Wait() {
            if (timer) {
                timer->stop();
                timer->deleteLater(); // may be running its own timeout right now
            }
        }

        void settle(std::optional<QByteArray> value) {
            if (!handle) {
                return;
            }
            if (timer) {
                timer->stop();
            }
            text = std::move(value);
            std::exchange(handle, {}).resume();
        }
    };

public:
    class Awaiter {
    public:
        Awaiter(AnswerWaits* owner, int timeoutMs)
            : m_owner(owner)
            , m_timeoutMs(timeoutMs)
            , m_wait(std::make_shared<Wait>()) {}
        Awaiter(Awaiter&& other) noexcept = default;
        Awaiter& operator=(Awaiter&&) = delete;
        ~Awaiter() {
            if (m_wait) {
                m_wait->handle = {}; // the coroutine is gone or past this wait
            }
        }

        bool await_ready() const noexcept { return false; }

        void await_suspend(std::coroutine_handle<> handle) {
            m_wait->handle = handle;
            m_wait->timer = new QTimer();
            m_wait->timer->setSingleShot(true);
            const std::weak_ptr<Wait> weak = m_wait;
            QObject::connect(m_wait->timer, &QTimer::timeout, m_wait->timer, [weak] {
                if (const std::shared_ptr<Wait> wait = weak.lock()) {
                    wait->settle(std::nullopt);
                }
            });
            m_wait->timer->start(std::max(1, m_timeoutMs));
            m_owner->add(m_wait);
        }

        std::optional<QByteArray> await_resume() { return std::move(m_wait->text); }

    private:
        AnswerWaits* m_owner;
        int m_timeoutMs;
        std::shared_ptr<Wait> m_wait;
    };

    // Awaited: the next delivered text, or empty after `timeoutMs`.
    Awaiter next(int timeoutMs) { return Awaiter(this, timeoutMs); }

    // Resumes every wait begun before this call, in the order they began.
    void deliver(const QByteArray& text) {
        const std::vector<std::shared_ptr<Wait>> waits = std::exchange(m_waits, {});
        for (const std::shared_ptr<Wait>& wait : waits) {
            wait->settle(text);
        }
    }

private:
    void add(std::shared_ptr<Wait> wait) {
        std::erase_if(m_waits, [](const std::shared_ptr<Wait>& w) { return !w->handle; });
        m_waits.push_back(std::move(wait));
    }

    std::vector<std::shared_ptr<Wait>> m_waits;
};

} // namespace gstrtc
