/*
 * Passes SVGA bytes to a decode function resolved from a separately loaded module, and turns its
 * return code and error text into a Result, with one static loader shared by the three methods.
 */
#include "platform/svga_decoder.h"

#include "platform/svga_module_entry.h"
#include "platform/svga_movie.h"
#include "utils/own_module.h"

namespace {

OwnModule& svgaModule() {
    static OwnModule m(QStringLiteral("PELORA_SVGA_MODULE"), QStringLiteral("libpelora_svga.so"), "SVGA",
                       QStringLiteral("[Svga]"));
    return m;
}

} // namespace

SvgaDecoder::Result SvgaDecoder::decode(const QByteArray& bytes) {
    const auto decodeFn = svgaModule().tryResolve<PeloraSvgaDecodeFn>("pelora_svga_decode");
    if (!decodeFn) {
        // The module logged why, once; the attempt is remembered.
        return {nullptr, QStringLiteral("SVGA is not available")};
    }
    auto movie = std::make_shared<SvgaMovie>();
    QString error;
    // Zero means success. On failure the movie may already be partly filled, so it is dropped and
    // only the reason is returned.
    if (decodeFn(bytes.constData(), bytes.size(), movie.get(), &error) != 0) {
        return {nullptr, error.isEmpty() ? QStringLiteral("undecodable movie") : error};
    }
    return {std::move(movie), {}};
}

bool SvgaDecoder::isAvailable() {
    return svgaModule().tryResolve<PeloraSvgaDecodeFn>("pelora_svga_decode") != nullptr;
}

void SvgaDecoder::setModulePath(const QString& path) {
    svgaModule().setPath(path);
}
