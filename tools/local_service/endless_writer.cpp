/*
 * Feeds filler bytes to sockets, one thread for each started connection. Each thread owns and
 * closes a duplicate descriptor, and all share one stop flag, which the destructor sets before it
 * joins them; joining first could wait for gigabytes to drain.
 */
#include "local_service/endless_writer.h"

#include <cerrno>
#include <poll.h>
#include <sys/socket.h>
#include <unistd.h>

namespace localsvc {

namespace {

void writeUntilRefused(int fd, std::shared_ptr<std::atomic<bool>> stop) {
    constexpr long long stopAfterBytes = 4LL * 1024 * 1024 * 1024;
    static const std::vector<char> chunk(256 * 1024, 'A');
    long long written = 0;
    while (!stop->load() && written < stopAfterBytes) {
        pollfd ready{fd, POLLOUT, 0};
        // The 100 ms limit lets a thread whose client has stopped reading still notice the stop
        // flag.
        const int polled = ::poll(&ready, 1, 100);
        if (polled < 0 && errno != EINTR) {
            break;
        }
        if (polled <= 0) {
            continue;
        }
        if (ready.revents & (POLLERR | POLLHUP | POLLNVAL)) {
            break;
        }
        // Without MSG_NOSIGNAL, writing to a closed connection could raise SIGPIPE and end the
        // process.
        const ssize_t sent = ::send(fd, chunk.data(), chunk.size(), MSG_NOSIGNAL);
        if (sent < 0) {
            if (errno == EAGAIN || errno == EWOULDBLOCK || errno == EINTR) {
                continue;
            }
            break;
        }
        written += sent;
    }
    ::close(fd);
}

} // namespace

EndlessWriter::~EndlessWriter() {
    m_stop->store(true);
    for (std::thread& thread : m_threads) {
        thread.join();
    }
}

void EndlessWriter::start(long long descriptor) {
    const int fd = ::dup(int(descriptor));
    if (fd < 0) {
        return;
    }
    m_threads.emplace_back(writeUntilRefused, fd, m_stop);
}

} // namespace localsvc
