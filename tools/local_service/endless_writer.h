#pragma once

#include <atomic>
#include <memory>
#include <thread>
#include <vector>

namespace localsvc {

// Writes a body without end into connections from threads of its own, as fast as the client's side of the
// connection takes it: a far server is not slowed by the client's event loop, as the service's own writes
// (made on that same loop in tests) would be. Each writer stops when the client hangs up, after 4 GB, or
// when this object goes.
class EndlessWriter {
public:
    EndlessWriter() = default;
    ~EndlessWriter();
    EndlessWriter(const EndlessWriter&) = delete;
    EndlessWriter& operator=(const EndlessWriter&) = delete;

    // Starts writing into a copy of the connected socket `descriptor`; the caller's socket stays its own.
    void start(long long descriptor);

private:
    std::shared_ptr<std::atomic<bool>> m_stop = std::make_shared<std::atomic<bool>>(false);
    std::vector<std::thread> m_threads;
};

} // namespace localsvc
