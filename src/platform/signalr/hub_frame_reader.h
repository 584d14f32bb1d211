#pragma once

#include <cstddef>
#include <string>
#include <string_view>
#include <vector>

// Cuts the incoming byte stream into records at each record separator. Transport frames need not line up
// with records: a record split across frames waits in the buffer, several records in one frame all come
// out, and empty records are dropped.
class HubFrameReader {
public:
    // The complete records the stream holds after `chunk`, in order, without their separators.
    std::vector<std::string> feed(std::string_view chunk);

    // Bytes of an unfinished record waiting for the rest.
    std::size_t pendingSize() const { return m_buffer.size(); }
    void clear() { m_buffer.clear(); }

private:
    std::string m_buffer;
};
