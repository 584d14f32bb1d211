#pragma once

#include <QByteArray>
#include <QSize>
#include <QSizeF>

// Writes SVGA movies (version 2: a zlib stream of the movie's protobuf message) for tests, the fuzz seeds
// and the local service, and the hostile files the decoder must refuse. Output is deterministic.
namespace svgawriter {

struct MovieSpec {
    QSizeF viewBox{750, 750};
    int fps = 20;
    int frames = 60;
    // The first three are a rocket, its flame (clipped) and a vector glow; more are stars.
    int sprites = 4;
    // "rocket", "flame", "star", then plain squares "image3", ...
    int images = 3;
    QSize imageSize{96, 96};
    // When valid, every picture is only a PNG header claiming this size.
    QSize claimedImageSize;
    // Vector shapes in the glow sprite's first frame: an ellipse, the path below, a rounded rectangle, then
    // more ellipses.
    int shapes = 3;
    QByteArray path = "M0 0 L120 0 L120 80 Q60 120 0 80 Z";
    // How many of the sprites from the third on are vector glows (the rest are stars).
    int glows = 1;
    // Frames after the first keep the glow's shapes instead of repeating them.
    bool keepShapes = true;
    // The glow's first frame holds only a keep shape, with nothing before it to keep.
    bool leadingKeep = false;
    // The rocket's first transform holds a NaN.
    bool nonFiniteTransform = false;
};

// The movie, compressed.
QByteArray movie(const MovieSpec& spec = {});
// The uncompressed message of the movie.
QByteArray movieMessage(const MovieSpec& spec = {});
// zlib-compresses `message` as the format does.
QByteArray compress(const QByteArray& message);

// The demo movies: 3 s and 20 s at 20 fps.
QByteArray threeSecondMovie();
QByteArray twentySecondMovie();

// Hostile files.
QByteArray deflateBomb();                     // a movie whose picture inflates to 48 MB of zeros
QByteArray manySprites(int count = 5000);     // one frame each
QByteArray hugeImageHeader(int side = 30000); // a PNG header claiming side x side
QByteArray truncatedMovie();                  // the 3 s movie cut in half
QByteArray version1Zip();                     // a zip holding "movie.spec"

// A PNG of its header, a few bytes of pixel data and its end: a picture claiming any size in a few bytes.
QByteArray pngHeaderOnly(QSize size);

} // namespace svgawriter
