// libFuzzer target for the hub frame reader and message parser. Built only with PELORA_BUILD_FUZZ=ON and
// clang; run it with fuzz/run_signalr_frame_fuzz.sh.
#include "platform/signalr/hub_frame_reader.h"
#include "platform/signalr/hub_protocol.h"

#include <cstddef>
#include <cstdint>
#include <string>
#include <string_view>
#include <vector>

using namespace hub_protocol;

namespace {

// A broken invariant traps, so libFuzzer keeps the input as a crash.
void check(bool ok) {
    if (!ok) {
        __builtin_trap();
    }
}

std::vector<std::string> readInSteps(std::string_view stream, std::size_t step) {
    HubFrameReader reader;
    std::vector<std::string> records;
    for (std::size_t at = 0; at < stream.size(); at += step) {
        for (std::string& record : reader.feed(stream.substr(at, step))) {
            records.push_back(std::move(record));
        }
    }
    return records;
}

} // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
    if (size == 0) {
        return 0;
    }
    // The first byte chooses the frame size, so one stream is also read cut into pieces.
    const std::size_t step = 1 + data[0] % 64;
    const std::string_view stream(reinterpret_cast<const char*>(data) + 1, size - 1);

    HubFrameReader whole;
    const std::vector<std::string> records = whole.feed(stream);
    check(records == readInSteps(stream, step));

    for (const std::string& record : records) {
        check(!record.empty() && record.find(RecordSeparator) == std::string::npos);
        (void)parseHandshakeResponse(record);

        const ParsedRecord parsed = parseMessage(record);
        std::string written;
        try {
            written = writeMessage(parsed);
        } catch (...) {
            // Whatever the parser accepted must be writable.
            check(false);
        }
        if (written.empty()) {
            check(std::holds_alternative<UnknownMessage>(parsed) ||
                  std::holds_alternative<ProtocolError>(parsed));
            continue;
        }
        // What we write is one whole record that reads back as the same kind of message and writes the same
        // bytes again.
        HubFrameReader again;
        const std::vector<std::string> back = again.feed(written);
        check(back.size() == 1 && again.pendingSize() == 0);
        const ParsedRecord reparsed = parseMessage(back[0]);
        check(reparsed.index() == parsed.index());
        check(writeMessage(reparsed) == written);
    }
    return 0;
}
