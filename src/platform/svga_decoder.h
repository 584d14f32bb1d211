#pragma once

#include <QByteArray>
#include <QString>

#include <memory>

struct SvgaMovie;

// Decodes SVGA movies (version 2: a zlib stream holding the movie's protobuf message) through our module
// libpelora_svga.so, loaded on first use. Every count and size a hostile file could inflate is bounded
// (see the limits below); any breach fails the decode with its reason.
class SvgaDecoder {
public:
    struct Result {
        std::shared_ptr<const SvgaMovie> movie; // set on success
        QString error;                          // set on failure
    };

    // The bounds a movie must keep.
    static constexpr qint64 maxInflatedBytes = 32LL * 1024 * 1024;
    static constexpr int maxNesting = 32;
    static constexpr int maxImages = 256;
    static constexpr int maxImageSide = 2048;
    static constexpr qint64 maxDecodedBytes = 128LL * 1024 * 1024;
    static constexpr int maxSprites = 512;
    static constexpr int maxSeconds = 15;
    static constexpr int maxPathBytes = 32 * 1024;
    static constexpr int maxPathCommands = 4096;
    static constexpr int maxShapesPerFrame = 64;
    // What one movie frame may ask the painter for, over all its sprites: path elements (a shape's and a
    // clip's; a kept shape shares its path but is painted again every frame) plus paintedCostPerShape for
    // each shape, whose fill and stroke cost area whatever its path. Sized so the worst accepted movie paints
    // a frame within the gift layer's 8 ms budget with margin on a loaded machine (two glows took 8.6 ms at
    // p95 there).
    static constexpr qint64 maxPaintedElementsPerFrame = 640;
    static constexpr qint64 paintedCostPerShape = 128;
    static constexpr int maxViewBoxSide = 4096;

    // Decodes a whole file. Thread-safe; call it on a worker. Without the module the error is
    // "SVGA is not available" (logged once).
    static Result decode(const QByteArray& bytes);
    // Whether the module loads (loading it if needed).
    static bool isAvailable();

    // Where the module is looked for: PELORA_SVGA_MODULE, else beside the executable. Setting it forgets an
    // earlier attempt.
    static void setModulePath(const QString& path);
};
