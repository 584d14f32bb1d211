#pragma once

#include "utils/async/completer.h"

#include <QObject>
#include <QPointer>
#include <QString>

#include <QCoro/QCoroTask>

#include <exception>
#include <functional>
#include <memory>
#include <optional>
#include <stdexcept>

class DatabaseSession;
class QThread;

// The connection is closed; the request never reached the database.
class DatabaseClosedError : public std::runtime_error {
public:
    using std::runtime_error::runtime_error;
};

// One SQLite connection on a worker thread of its own. Every request is a function run there against the
// session, in the order the requests were made; the caller awaits its result, so the calling thread never
// waits on the disk. The file opens at the first request, after the opener has run.
class DatabaseConnection : public QObject {
    Q_OBJECT

public:
    explicit DatabaseConnection(QString path, QObject* parent = nullptr);
    ~DatabaseConnection() override;

    const QString& path() const { return m_path; }
    bool isClosed() const { return m_closed; }

    // Runs before the first statement (the create and upgrade steps). Set it before the first request.
    void setOpener(std::function<void(DatabaseSession&)> opener);

    // Runs `work` on the worker and completes with its result or its failure.
    template <typename T> QCoro::Task<T> run(std::function<T(DatabaseSession&)> work);

    // Lets the queued requests finish, closes the file and ends the worker. Later requests fail with
    // DatabaseClosedError.
    QCoro::Task<> close();

private:
    class Worker;

    // Queues `job` on the worker; false when the connection is closed. The job gets the open session, or
    // the failure of opening the file.
    [[nodiscard]] bool submit(std::function<void(DatabaseSession*, std::exception_ptr)> job);
    void stopThread();

    QString m_path;
    bool m_closed = false;
    QThread* m_thread = nullptr;
    Worker* m_worker = nullptr;
};

template <typename T> QCoro::Task<T> DatabaseConnection::run(std::function<T(DatabaseSession&)> work) {
    Completer<T> done;
    QCoro::Task<T> result = done.future();
    // Replies are delivered on this object's thread, where the completer's waiters live.
    QPointer<QObject> replyTo(this);
    auto job = [work = std::move(work), done, replyTo](DatabaseSession* session,
                                                       std::exception_ptr error) mutable {
        std::optional<async_detail::Stored<T>> value;
        if (!error) {
            try {
                if constexpr (std::is_void_v<T>) {
                    work(*session);
                    value.emplace();
                } else {
                    value.emplace(work(*session));
                }
            } catch (...) {
                error = std::current_exception();
            }
        }
        QMetaObject::invokeMethod(
            replyTo.data(),
            [done, error, value = std::move(value)]() mutable {
                if (error) {
                    done.fail(error);
                } else if constexpr (std::is_void_v<T>) {
                    done.complete();
                } else {
                    done.complete(std::move(*value));
                }
            },
            Qt::QueuedConnection);
    };
    if (!submit(std::move(job))) {
        done.fail(std::make_exception_ptr(DatabaseClosedError("the database connection is closed")));
    }
    if constexpr (std::is_void_v<T>) {
        co_await std::move(result);
    } else {
        T value = co_await std::move(result);
        co_return value;
    }
}
