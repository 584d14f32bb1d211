#include "local/database_connection.h"

#include "local/database_session.h"

#include <QThread>

class DatabaseConnection::Worker : public QObject {
public:
    explicit Worker(QString path)
        : m_session(std::move(path)) {}

    void runJob(const std::function<void(DatabaseSession*, std::exception_ptr)>& job) {
        try {
            m_session.ensureOpen(opener);
        } catch (...) {
            // This request fails with the opening; the next one tries to open again.
            job(nullptr, std::current_exception());
            return;
        }
        job(&m_session, nullptr);
    }

    void closeSession() { m_session.closeHandle(); }

    std::function<void(DatabaseSession&)> opener;

private:
    DatabaseSession m_session;
};

DatabaseConnection::DatabaseConnection(QString path, QObject* parent)
    : QObject(parent)
    , m_path(std::move(path))
    , m_thread(new QThread)
    , m_worker(new Worker(m_path)) {
    m_thread->setObjectName(QStringLiteral("pelora-db"));
    m_worker->moveToThread(m_thread);
    m_thread->start();
}

DatabaseConnection::~DatabaseConnection() {
    // Not closed by its owner: requests still queued are dropped; the worker's session closes the file
    // when it is deleted.
    m_closed = true;
    stopThread();
}

void DatabaseConnection::setOpener(std::function<void(DatabaseSession&)> opener) {
    // Read on the worker only after a later request was queued, which orders this write before it.
    m_worker->opener = std::move(opener);
}

bool DatabaseConnection::submit(std::function<void(DatabaseSession*, std::exception_ptr)> job) {
    if (m_closed) {
        return false;
    }
    QMetaObject::invokeMethod(
        m_worker, [worker = m_worker, job = std::move(job)] { worker->runJob(job); }, Qt::QueuedConnection);
    return true;
}

QCoro::Task<> DatabaseConnection::close() {
    if (m_closed) {
        co_return;
    }
    m_closed = true;
    Completer<void> closed;
    QCoro::Task<> waitClosed = closed.future();
    QPointer<QObject> replyTo(this);
    QMetaObject::invokeMethod(
        m_worker,
        [worker = m_worker, closed, replyTo]() mutable {
            worker->closeSession();
            QMetaObject::invokeMethod(
                replyTo.data(), [closed]() mutable { closed.complete(); }, Qt::QueuedConnection);
        },
        Qt::QueuedConnection);
    co_await std::move(waitClosed);
    // The worker has nothing left to do; its loop ends at once.
    stopThread();
}

void DatabaseConnection::stopThread() {
    if (!m_thread) {
        return;
    }
    m_thread->quit();
    m_thread->wait();
    delete m_worker;
    m_worker = nullptr;
    delete m_thread;
    m_thread = nullptr;
}
