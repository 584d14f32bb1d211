/*
 * Builds SVGA animation files in memory, from ordinary movies to deliberately extreme or broken
 * ones. A MovieSpec drives the usual path: pictures are painted and encoded as PNG, sprites get
 * one entry per frame, and the resulting protobuf message is serialized and then deflated with
 * zlib. Sprites find their pictures only through string keys, so the keys stored with the images
 * and those set on the sprites must agree. The special cases either adjust a spec, cut a finished
 * movie short, or assemble bytes by hand, as for the PNG with little pixel data and the zip
 * container of the 1.x format.
 */
#include "svga_writer.h"

#include "svga_format.pb.h"

#include <QBuffer>
#include <QColor>
#include <QImage>
#include <QPainter>
#include <QPainterPath>
#include <QRadialGradient>
#include <QtEndian>

#include <google/protobuf/io/coded_stream.h>
#include <google/protobuf/io/zero_copy_stream_impl_lite.h>
#include <zlib.h>

#include <cmath>
#include <limits>
#include <string>

namespace svgawriter {

namespace {

namespace wire = pelora::svga;

// Encodes into memory through a QBuffer, which writes straight into `bytes`. A null image cannot
// be saved and leaves the result empty.
QByteArray png(const QImage& image) {
    QByteArray bytes;
    QBuffer buffer(&bytes);
    buffer.open(QIODevice::WriteOnly);
    image.save(&buffer, "PNG");
    return bytes;
}

QImage blank(QSize size) {
    QImage image(size, QImage::Format_ARGB32_Premultiplied);
    // A new QImage holds uninitialised pixels, so without this fill the areas the painter leaves
    // alone would show garbage.
    image.fill(Qt::transparent);
    return image;
}

QByteArray rocketPicture(QSize size) {
    QImage image = blank(size);
    QPainter p(&image);
    p.setRenderHint(QPainter::Antialiasing);
    const qreal w = size.width();
    const qreal h = size.height();
    QPainterPath body;
    body.moveTo(w / 2, 0);
    body.cubicTo(w * 0.8, h * 0.2, w * 0.75, h * 0.6, w * 0.68, h * 0.8);
    body.lineTo(w * 0.32, h * 0.8);
    // The second curve returns to the nose at (w / 2, 0), which closes the outline.
    body.cubicTo(w * 0.25, h * 0.6, w * 0.2, h * 0.2, w / 2, 0);
    p.fillPath(body, QColor(0xe8, 0xec, 0xf2));
    p.setBrush(QColor(0x3a, 0x8d, 0xff));
    p.setPen(Qt::NoPen);
    p.drawEllipse(QPointF(w / 2, h * 0.35), w * 0.1, w * 0.1);
    p.setBrush(QColor(0xe5, 0x3e, 0x3e));
    p.drawPolygon(
        QPolygonF({QPointF(w * 0.32, h * 0.6), QPointF(w * 0.15, h * 0.9), QPointF(w * 0.33, h * 0.8)}));
    p.drawPolygon(
        QPolygonF({QPointF(w * 0.68, h * 0.6), QPointF(w * 0.85, h * 0.9), QPointF(w * 0.67, h * 0.8)}));
    // The painter has to finish before the image is encoded. The other painted pictures keep the
    // same order.
    p.end();
    return png(image);
}

QByteArray flamePicture(QSize size) {
    QImage image = blank(size);
    QPainter p(&image);
    p.setRenderHint(QPainter::Antialiasing);
    // The centre lies at 30% of the height and the radius is 70%, so the last, fully transparent
    // stop falls exactly on the bottom edge and the flame fades out there.
    QRadialGradient gradient(QPointF(size.width() / 2.0, size.height() * 0.3), size.height() * 0.7);
    gradient.setColorAt(0, QColor(0xff, 0xf3, 0xa0));
    gradient.setColorAt(0.5, QColor(0xff, 0x8a, 0x1f));
    gradient.setColorAt(1, QColor(0xff, 0x3d, 0x00, 0));
    p.setBrush(gradient);
    p.setPen(Qt::NoPen);
    p.drawEllipse(QRectF(size.width() * 0.2, 0, size.width() * 0.6, size.height()));
    p.end();
    return png(image);
}

QByteArray starPicture(QSize size) {
    QImage image = blank(size);
    QPainter p(&image);
    p.setRenderHint(QPainter::Antialiasing);
    QPolygonF star;
    const QPointF centre(size.width() / 2.0, size.height() / 2.0);
    const qreal outer = std::min(size.width(), size.height()) / 2.0;
    // Ten corners 36 degrees apart alternate between the outer radius and 45% of it, giving five
    // points. The angle starts at -90 degrees, which is up because y grows downwards, so corner 0
    // is the top tip.
    for (int i = 0; i < 10; ++i) {
        const qreal r = i % 2 ? outer * 0.45 : outer;
        const qreal a = M_PI / 5 * i - M_PI / 2;
        star << centre + QPointF(std::cos(a) * r, std::sin(a) * r);
    }
    p.setBrush(QColor(0xff, 0xd7, 0x3a));
    p.setPen(Qt::NoPen);
    p.drawPolygon(star);
    p.end();
    return png(image);
}

// Steps the hue by 37 degrees per index so that neighbours differ clearly: index 3 gives 111, and
// index 10 wraps from 370 to 10. As 37 and 360 share no factor, a hue returns only after 360
// pictures.
QByteArray squarePicture(QSize size, int index) {
    QImage image(size, QImage::Format_ARGB32_Premultiplied);
    image.fill(QColor::fromHsv((index * 37) % 360, 200, 230));
    return png(image);
}

// PNG chunks and zip entries use the same CRC-32, so both writers share this.
quint32 crc(const QByteArray& bytes) {
    return quint32(crc32(0, reinterpret_cast<const Bytef*>(bytes.constData()), uInt(bytes.size())));
}

// Lays out one PNG chunk: big-endian length, four-letter type, data, checksum. The length counts
// the data alone, while the checksum covers type and data. `type` must supply at least four
// characters; empty data still gives a 12-byte chunk.
QByteArray pngChunk(const char* type, const QByteArray& data) {
    QByteArray out;
    char length[4];
    qToBigEndian(quint32(data.size()), length);
    out.append(length, 4);
    const QByteArray body = QByteArray(type, 4) + data;
    out.append(body);
    char sum[4];
    qToBigEndian(crc(body), sum);
    out.append(sum, 4);
    return out;
}

void setTransform(wire::Transform* t, double a, double b, double c, double d, double tx, double ty) {
    t->set_a(float(a));
    t->set_b(float(b));
    t->set_c(float(c));
    t->set_d(float(d));
    t->set_tx(float(tx));
    t->set_ty(float(ty));
}

void setLayout(wire::Layout* l, double x, double y, double w, double h) {
    l->set_x(float(x));
    l->set_y(float(y));
    l->set_width(float(w));
    l->set_height(float(h));
}

void setColor(wire::ShapeEntity::ShapeStyle::RGBAColor* c, double r, double g, double b, double a) {
    c->set_r(float(r));
    c->set_g(float(g));
    c->set_b(float(b));
    c->set_a(float(a));
}

// The key a picture is stored under. The first three names are repeated as literals in the
// functions that add sprites, so a rename must be made in both places. Later indices become
// "image3", "image4" and so on.
QString imageKey(int index) {
    switch (index) {
    case 0:
        return QStringLiteral("rocket");
    case 1:
        return QStringLiteral("flame");
    case 2:
        return QStringLiteral("star");
    default:
        return QStringLiteral("image%1").arg(index);
    }
}

// Moves the rocket up the middle of the view box over the whole movie, from just below the bottom
// edge to just above the top.
void addRocket(wire::SpriteEntity* sprite, const MovieSpec& spec) {
    sprite->set_imagekey("rocket");
    const QSizeF box = spec.viewBox;
    for (int f = 0; f < spec.frames; ++f) {
        // Runs from 0 on the first frame to exactly 1 on the last. A one-frame movie would divide
        // by zero, so it stays at 0.
        const double t = spec.frames > 1 ? double(f) / (spec.frames - 1) : 0;
        wire::FrameEntity* frame = sprite->add_frames();
        // Opaque for the first nine tenths, then a linear fade: t = 0.95 gives 0.5 and t = 1 gives
        // 0.
        frame->set_alpha(float(t < 0.9 ? 1.0 : (1 - t) * 10));
        setLayout(frame->mutable_layout(), 0, 0, spec.imageSize.width(), spec.imageSize.height());
        const double scale = box.width() / 750 * 2;
        const double x = box.width() / 2 - spec.imageSize.width() * scale / 2;
        // With a box 750 high, a picture 100 high and scale 2, y goes from 750 through 275 at half
        // time to -200, where the picture has just left the box.
        const double y = box.height() - (box.height() + spec.imageSize.height() * scale) * t;
        setTransform(frame->mutable_transform(), scale, 0, 0, scale, x, y);
        // Must follow setTransform, which would overwrite the value. Only the first frame's `a`
        // becomes NaN; the other frames stay finite.
        if (f == 0 && spec.nonFiniteTransform) {
            frame->mutable_transform()->set_a(std::numeric_limits<float>::quiet_NaN());
        }
    }
}

void addFlame(wire::SpriteEntity* sprite, const MovieSpec& spec) {
    sprite->set_imagekey("flame");
    const QSizeF box = spec.viewBox;
    for (int f = 0; f < spec.frames; ++f) {
        const double t = spec.frames > 1 ? double(f) / (spec.frames - 1) : 0;
        wire::FrameEntity* frame = sprite->add_frames();
        // Flickers between 0.6 on even frames and 1.0 on odd ones.
        frame->set_alpha(float(0.6 + 0.4 * (f % 2)));
        setLayout(frame->mutable_layout(), 0, 0, spec.imageSize.width(), spec.imageSize.height());
        const double scale = box.width() / 750 * 1.2;
        const double rocketScale = box.width() / 750 * 2;
        const double x = box.width() / 2 - spec.imageSize.width() * scale / 2;
        // Uses the rocket's scale, not the flame's own, so that both travel the same distance per
        // frame. The flame stays three quarters of the rocket's drawn height below the rocket's
        // top; a change to the rocket's path in addRocket has to be repeated here.
        const double y = box.height() - (box.height() + spec.imageSize.height() * rocketScale) * t +
                         spec.imageSize.height() * rocketScale * 0.75;
        setTransform(frame->mutable_transform(), scale, 0, 0, scale, x, y);
        // Only the flame's upper part shows, cut by a curved edge.
        const int w = spec.imageSize.width();
        const int h = spec.imageSize.height();
        // The path is in the picture's own pixels, before scaling. For 100 x 100 it reads "M0
        // 0H100V75C75 100 25 100 0 75Z": straight sides down to 75, joined by a curve that bulges
        // downwards. Each arg() fills every occurrence of its marker, so %2 and %4 serve twice.
        frame->set_clippath(QStringLiteral("M0 0H%1V%2C%3 %4 %5 %4 0 %2Z")
                                .arg(w)
                                .arg(h * 3 / 4)
                                .arg(w * 3 / 4)
                                .arg(h)
                                .arg(w / 4)
                                .toStdString());
    }
}

// Places a twinkling star by its sprite index alone, so the same spec gives the same movie each
// time. The positions repeat every ten indices; index 2 sits at 44% of the width and 50% of the
// height.
void addStar(wire::SpriteEntity* sprite, const MovieSpec& spec, int index) {
    // The star picture is stored only when there are at least three images; otherwise the rocket's
    // key is used.
    sprite->set_imagekey(spec.images > 2 ? "star" : "rocket");
    const QSizeF box = spec.viewBox;
    const double cx = box.width() * (0.2 + 0.6 * ((index * 7) % 10) / 10.0);
    const double cy = box.height() * (0.2 + 0.5 * ((index * 3) % 10) / 10.0);
    for (int f = 0; f < spec.frames; ++f) {
        wire::FrameEntity* frame = sprite->add_frames();
        // A cycle lasts 20 frames, and each index starts a quarter cycle after the one before.
        // Index 2 begins at phase 0.5, with alpha 1 and scale 1. Alpha is 0 where the phase wraps,
        // which hides the jump in scale back to 0.5.
        const double phase = std::fmod(double(f + index * 5) / 20.0, 1.0);
        frame->set_alpha(float(std::sin(phase * M_PI)));
        setLayout(frame->mutable_layout(), 0, 0, spec.imageSize.width(), spec.imageSize.height());
        const double scale = 0.5 + phase;
        setTransform(frame->mutable_transform(), scale, 0, 0, scale, cx - spec.imageSize.width() * scale / 2,
                     cy - spec.imageSize.height() * scale / 2);
    }
}

// Draws vector shapes around the centre of the view box and turns them once over the movie.
void addGlow(wire::SpriteEntity* sprite, const MovieSpec& spec) {
    sprite->set_imagekey("glow"); // no picture: only its shapes draw
    const QSizeF box = spec.viewBox;
    for (int f = 0; f < spec.frames; ++f) {
        wire::FrameEntity* frame = sprite->add_frames();
        frame->set_alpha(0.8f);
        setLayout(frame->mutable_layout(), 0, 0, box.width(), box.height());
        // Divides by the frame count, not by one less as the rocket does: 60 frames step 6 degrees
        // and end at 354, so a loop continues without showing the same angle twice.
        const double turn = 2 * M_PI * f / std::max(1, spec.frames);
        setTransform(frame->mutable_transform(), std::cos(turn), std::sin(turn), -std::sin(turn),
                     std::cos(turn), box.width() / 2, box.height() / 2);
        // KEEP means the shapes of the frame before, so here the first frame refers to shapes that
        // no earlier frame supplied.
        if (f == 0 && spec.leadingKeep) {
            frame->add_shapes()->set_type(wire::ShapeEntity::KEEP);
            continue;
        }
        // The shapes are then written out in frame 0 at most. The later frames still turn, because
        // the rotation is in the frame's transform and not in the shapes.
        if (f > 0 && spec.keepShapes) {
            frame->add_shapes()->set_type(wire::ShapeEntity::KEEP);
            continue;
        }
        // Shape 1 is the spec's path, shape 2 a dashed rounded bar, and the others, shape 0
        // included, are ellipses. Coordinates are relative to the box's centre, as the frame's
        // transform moves the origin there.
        for (int s = 0; s < spec.shapes; ++s) {
            wire::ShapeEntity* shape = frame->add_shapes();
            wire::ShapeEntity::ShapeStyle* style = shape->mutable_styles();
            if (s == 1) {
                shape->set_type(wire::ShapeEntity::SHAPE);
                shape->mutable_shape()->set_d(spec.path.toStdString());
                setColor(style->mutable_fill(), 1, 0.55, 0.1, 0.9);
                setColor(style->mutable_stroke(), 1, 1, 1, 1);
                style->set_strokewidth(4);
                style->set_linecap(wire::ShapeEntity::ShapeStyle::LineCap_ROUND);
                style->set_linejoin(wire::ShapeEntity::ShapeStyle::LineJoin_ROUND);
                setTransform(shape->mutable_transform(), 1, 0, 0, 1, -60, -200);
            } else if (s == 2) {
                shape->set_type(wire::ShapeEntity::RECT);
                wire::ShapeEntity::RectArgs* rect = shape->mutable_rect();
                rect->set_x(-150);
                rect->set_y(120);
                rect->set_width(300);
                rect->set_height(40);
                rect->set_cornerradius(20);
                setColor(style->mutable_stroke(), 1, 0.85, 0.2, 1);
                style->set_strokewidth(3);
                style->set_linedashi(12);
                style->set_linedashii(6);
            } else {
                shape->set_type(wire::ShapeEntity::ELLIPSE);
                wire::ShapeEntity::EllipseArgs* ellipse = shape->mutable_ellipse();
                // Shifts each ellipse by its index, so shape 3 lies 12 units right of shape 0 and
                // they don't coincide.
                ellipse->set_x(float(s * 4));
                ellipse->set_y(0);
                ellipse->set_radiusx(float(box.width() / 4));
                ellipse->set_radiusy(float(box.width() / 6));
                setColor(style->mutable_fill(), 1, 0.8, 0.3, 0.35);
            }
        }
    }
}

std::string serialize(const wire::MovieEntity& movie) {
    std::string out;
    {
        // The coded stream gives back its unused buffer space when destroyed, so both streams must
        // be gone before `out` is returned; hence the inner block.
        google::protobuf::io::StringOutputStream stream(&out);
        google::protobuf::io::CodedOutputStream coded(&stream);
        // Protobuf map order is otherwise unspecified. Sorting the image entries makes equal
        // movies serialize to equal bytes.
        coded.SetSerializationDeterministic(true);
        movie.SerializeToCodedStream(&coded);
    }
    return out;
}

} // namespace

// Makes a PNG that declares any size while staying tiny, whatever its width and height. The chunk
// checksums are correct, and the header bytes left at zero select the standard compression and
// filter and no interlacing.
QByteArray pngHeaderOnly(QSize size) {
    QByteArray header(13, '\0');
    qToBigEndian(quint32(size.width()), header.data());
    qToBigEndian(quint32(size.height()), header.data() + 4);
    header[8] = 8; // bit depth
    header[9] = 6; // RGBA
    // Readers take the size from the header once they reach the pixel data, which here is one row at most.
    const QByteArray pixels = compress(QByteArray(64, '\0'));
    return QByteArray("\x89PNG\r\n\x1a\n", 8) + pngChunk("IHDR", header) + pngChunk("IDAT", pixels) +
           pngChunk("IEND", {});
}

// Builds the serialized message before compression. Pictures and sprites are chosen by index and
// counted separately, so a movie can have more of one than of the other.
QByteArray movieMessage(const MovieSpec& spec) {
    wire::MovieEntity movie;
    movie.set_version("2.0");
    wire::MovieParams* params = movie.mutable_params();
    params->set_viewboxwidth(float(spec.viewBox.width()));
    params->set_viewboxheight(float(spec.viewBox.height()));
    params->set_fps(spec.fps);
    params->set_frames(spec.frames);
    for (int i = 0; i < spec.images; ++i) {
        QByteArray bytes;
        // A valid claimed size replaces every picture, whatever its index, with a header-only PNG.
        if (spec.claimedImageSize.isValid()) {
            bytes = pngHeaderOnly(spec.claimedImageSize);
        } else if (i == 0) {
            bytes = rocketPicture(spec.imageSize);
        } else if (i == 1) {
            bytes = flamePicture(spec.imageSize);
        } else if (i == 2) {
            bytes = starPicture(spec.imageSize);
        } else {
            // Further pictures ignore the spec's image size and stay at 8 x 8, which keeps movies
            // with many images small.
            bytes = squarePicture(QSize(8, 8), i);
        }
        (*movie.mutable_images())[imageKey(i).toStdString()] = bytes.toStdString();
    }
    for (int i = 0; i < spec.sprites; ++i) {
        wire::SpriteEntity* sprite = movie.add_sprites();
        switch (i) {
        case 0:
            addRocket(sprite, spec);
            break;
        case 1:
            addFlame(sprite, spec);
            break;
        default:
            // Glows take the indices right after rocket and flame, and stars the rest: six sprites
            // with one glow give rocket, flame, glow and three stars.
            if (i < 2 + spec.glows) {
                addGlow(sprite, spec);
            } else {
                addStar(sprite, spec, i);
            }
        }
    }
    const std::string out = serialize(movie);
    // The length is passed explicitly because the message is binary and may contain zero bytes.
    return QByteArray(out.data(), qsizetype(out.size()));
}

// Produces a zlib stream, which serves both as the outer layer of a movie and as PNG pixel data.
// compressBound gives the largest possible size; compress2 then puts the real one in `length`, and
// the buffer is cut to it.
QByteArray compress(const QByteArray& message) {
    uLongf length = compressBound(uLong(message.size()));
    QByteArray out(qsizetype(length), '\0');
    compress2(reinterpret_cast<Bytef*>(out.data()), &length,
              reinterpret_cast<const Bytef*>(message.constData()), uLong(message.size()), Z_BEST_COMPRESSION);
    out.resize(qsizetype(length));
    return out;
}

QByteArray movie(const MovieSpec& spec) {
    return compress(movieMessage(spec));
}

QByteArray threeSecondMovie() {
    return movie({});
}

QByteArray twentySecondMovie() {
    MovieSpec spec;
    // 400 frames last twenty seconds at 20 frames a second. The rate comes from the MovieSpec
    // default, so changing that default changes the duration.
    spec.frames = 400;
    return movie(spec);
}

// A movie whose single image is 48 MiB of zeros. Deflate shrinks such a run about a thousandfold,
// so the result is only some tens of kilobytes until it is inflated.
QByteArray deflateBomb() {
    wire::MovieEntity movie;
    movie.set_version("2.0");
    movie.mutable_params()->set_viewboxwidth(750);
    movie.mutable_params()->set_viewboxheight(750);
    movie.mutable_params()->set_fps(20);
    movie.mutable_params()->set_frames(60);
    (*movie.mutable_images())["rocket"] = std::string(48 * 1024 * 1024, '\0');
    const std::string message = serialize(movie);
    // fromRawData does not copy, so `message` has to outlive the call to compress.
    return compress(QByteArray::fromRawData(message.data(), qsizetype(message.size())));
}

QByteArray manySprites(int count) {
    MovieSpec spec;
    // One frame per sprite lets the size grow with `count` alone.
    spec.frames = 1;
    spec.sprites = count;
    return movie(spec);
}

QByteArray hugeImageHeader(int side) {
    MovieSpec spec;
    spec.images = 1;
    spec.claimedImageSize = QSize(side, side);
    return movie(spec);
}

QByteArray truncatedMovie() {
    const QByteArray whole = threeSecondMovie();
    // Half of the zlib stream keeps its valid start but lacks its end and the closing checksum.
    return whole.left(whole.size() / 2);
}

// Writes a zip archive by hand with one stored entry: local header and content, central directory,
// end record. Zip numbers are little-endian, unlike those in PNG. The field order and widths are
// fixed by the format, so a field left out shifts all that follow.
QByteArray version1Zip() {
    const QByteArray name = "movie.spec";
    const QByteArray content =
        R"({"ver":"1.1.0","movie":{"viewBox":{"width":750,"height":750},"fps":20,"frames":60}})";
    const quint32 sum = crc(content);
    QByteArray local;
    const auto u16 = [](QByteArray& out, quint16 v) {
        char b[2];
        qToLittleEndian(v, b);
        out.append(b, 2);
    };
    const auto u32 = [](QByteArray& out, quint32 v) {
        char b[4];
        qToLittleEndian(v, b);
        out.append(b, 4);
    };
    local.append("PK\x03\x04", 4);
    u16(local, 10); // version needed
    u16(local, 0);  // flags
    u16(local, 0);  // stored
    u16(local, 0);  // time
    u16(local, 0);  // date
    u32(local, sum);
    // The compressed and the plain size are equal because the entry is stored without compression.
    u32(local, quint32(content.size()));
    u32(local, quint32(content.size()));
    u16(local, quint16(name.size()));
    u16(local, 0);
    local.append(name).append(content);
    QByteArray central;
    central.append("PK\x01\x02", 4);
    u16(central, 20);
    u16(central, 10);
    u16(central, 0);
    u16(central, 0);
    u16(central, 0);
    u16(central, 0);
    u32(central, sum);
    u32(central, quint32(content.size()));
    u32(central, quint32(content.size()));
    u16(central, quint16(name.size()));
    u16(central, 0);
    u16(central, 0);
    u16(central, 0);
    u16(central, 0);
    u32(central, 0);
    u32(central, 0); // local header offset
    central.append(name);
    QByteArray end;
    end.append("PK\x05\x06", 4);
    u16(end, 0);
    u16(end, 0);
    u16(end, 1);
    u16(end, 1);
    u32(end, quint32(central.size()));
    // The central directory follows the local part directly, so that part's length is the
    // directory's offset. Anything put between them must be counted here.
    u32(end, quint32(local.size()));
    u16(end, 0);
    return local + central + end;
}

} // namespace svgawriter
