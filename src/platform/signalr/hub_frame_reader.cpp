/*
 * Joins the tail kept from earlier calls with new bytes: with | as separator, "ab|c" yields "ab",
 * then "d|" yields "cd".
 */
#include "platform/signalr/hub_frame_reader.h"

#include "platform/signalr/hub_protocol.h"

std::vector<std::string> HubFrameReader::feed(std::string_view chunk) {
    std::vector<std::string> records;
    // The buffer never holds a separator, so only the new bytes need searching.
    std::size_t start = 0;
    for (std::size_t end = chunk.find(hub_protocol::RecordSeparator); end != std::string_view::npos;
         end = chunk.find(hub_protocol::RecordSeparator, start)) {
        m_buffer.append(chunk.substr(start, end - start));
        if (!m_buffer.empty()) {
            records.push_back(std::move(m_buffer));
        }
        // A moved-from string has unspecified content, so it is emptied before the next record is
        // appended.
        m_buffer.clear();
        start = end + 1;
    }
    m_buffer.append(chunk.substr(start));
    return records;
}
