// The SVGA module: zlib and the protobuf lite runtime behind one C entry point, loaded the first time a
// movie is decoded (platform/svga_decoder), so neither loads at start.
#include "platform/svga_module/svga_reader.h"
#include "platform/svga_module_entry.h"
#include "platform/svga_movie.h"

#include <google/protobuf/stubs/logging.h>

#include <exception>
#include <mutex>
#include <new>

namespace {

std::once_flag g_muted;

} // namespace

extern "C" __attribute__((visibility("default"))) int pelora_svga_decode(const char* data, qint64 size,
                                                                         SvgaMovie* movie, QString* error) {
    // The runtime writes its own complaints about hostile input to stderr; failures come back as results.
    std::call_once(g_muted, [] { google::protobuf::SetLogHandler(nullptr); });
    try {
        readSvgaMovie(data, size, *movie);
        return 0;
    } catch (const SvgaReadError& refused) {
        *error = refused.reason;
    } catch (const std::bad_alloc&) {
        *error = QStringLiteral("out of memory");
    } catch (const std::exception& e) {
        *error = QString::fromUtf8(e.what());
    }
    return 1;
}

// The entry point matches the loader's type.
[[maybe_unused]] static const PeloraSvgaDecodeFn kDecodeEntry = &pelora_svga_decode;
