// Fuzz target: a gift animation file from the network, decoded as an SVGA movie. Each input runs twice: as
// the file itself (the zlib layer and all behind it) and compressed first, so mutations reach the movie
// message and the path reader instead of dying in the zlib checksum. A movie that decodes must keep every
// bound the decoder promises.

#include "fuzz_app.h"
#include "platform/svga_decoder.h"
#include "platform/svga_movie.h"

#include <QCoreApplication>

#include <zlib.h>

#include <cstdint>
#include <cstdlib>

#ifdef PELORA_SVGA_FUZZ_IN_PROCESS
#include "platform/svga_module/svga_reader.h"
#endif

namespace {

std::shared_ptr<const SvgaMovie> decodeMovie(const QByteArray& bytes) {
#ifdef PELORA_SVGA_FUZZ_IN_PROCESS
    // The module's sources are compiled into the target, instrumented.
    auto movie = std::make_shared<SvgaMovie>();
    try {
        readSvgaMovie(bytes.constData(), bytes.size(), *movie);
    } catch (const SvgaReadError&) {
        return nullptr; // refused: what the decoder is for
    }
    return movie;
#else
    const SvgaDecoder::Result result = SvgaDecoder::decode(bytes);
    if (result.movie.get() == nullptr && result.error.isEmpty()) {
        std::abort(); // neither a movie nor a reason
    }
    return result.movie;
#endif
}

void checkBounds(const SvgaMovie& movie) {
    const bool ok = movie.viewBox.width() >= 1 && movie.viewBox.width() <= SvgaDecoder::maxViewBoxSide &&
                    movie.viewBox.height() >= 1 && movie.viewBox.height() <= SvgaDecoder::maxViewBoxSide &&
                    movie.fps >= 1 && movie.fps <= 60 && movie.frames >= 1 &&
                    movie.frames <= movie.fps * SvgaDecoder::maxSeconds &&
                    movie.images.size() <= SvgaDecoder::maxImages &&
                    movie.sprites.size() <= size_t(SvgaDecoder::maxSprites) && movie.bytes > 0 &&
                    movie.bytes <= SvgaDecoder::maxDecodedBytes;
    if (!ok) {
        std::abort();
    }
    for (const QImage& image : movie.images) {
        if (image.width() > SvgaDecoder::maxImageSide || image.height() > SvgaDecoder::maxImageSide ||
            image.format() != QImage::Format_ARGB32_Premultiplied) {
            std::abort();
        }
    }
    for (const SvgaSprite& sprite : movie.sprites) {
        if (sprite.frames.size() != size_t(movie.frames)) {
            std::abort();
        }
        for (const SvgaFrame& frame : sprite.frames) {
            if (!(frame.alpha >= 0 && frame.alpha <= 1) ||
                frame.shapes.size() > SvgaDecoder::maxShapesPerFrame) {
                std::abort();
            }
            for (const SvgaShape& shape : frame.shapes) {
                (void)shape.path.boundingRect();
            }
        }
    }
}

QByteArray compressed(const uint8_t* data, size_t size) {
    uLongf length = compressBound(uLong(size));
    QByteArray out(qsizetype(length), '\0');
    if (compress2(reinterpret_cast<Bytef*>(out.data()), &length, data, uLong(size), 1) != Z_OK) {
        return {};
    }
    out.resize(qsizetype(length));
    return out;
}

} // namespace

extern "C" int LLVMFuzzerInitialize(int*, char***) {
    ensureFuzzApplication<QCoreApplication>();
    return 0;
}

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
    const QByteArray file(reinterpret_cast<const char*>(data), qsizetype(size));
    for (const QByteArray& bytes : {file, compressed(data, size)}) {
        if (const std::shared_ptr<const SvgaMovie> movie = decodeMovie(bytes)) {
            checkBounds(*movie);
        }
    }
    return 0;
}
