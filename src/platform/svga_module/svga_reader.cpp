/*
 * Reads a compressed SVGA file into an SvgaMovie under fixed bounds. The zlib stream is run twice,
 * first to measure and scan it, then into a buffer of the measured size. MovieBuilder walks the
 * raw protobuf fields of that buffer, counting repeated ones before it parses or stores them, and
 * adds up memory and painting cost as it goes. Parameters come first, because the frame count
 * steers the sprites, and pictures are decoded last. A broken rule throws SvgaReadError through
 * refuse, which may leave the movie partly filled.
 */
#include "platform/svga_module/svga_reader.h"

#include "platform/svga_decoder.h"
#include "platform/svga_module/svga_path.h"
#include "platform/svga_movie.h"
#include "utils/bounded_image_decoder.h"

#include "svga_format.pb.h"

#include <QBuffer>
#include <QImageReader>

#include <google/protobuf/io/coded_stream.h>
#include <zlib.h>

#include <climits>
#include <cmath>
#include <cstring>

namespace {

namespace wire = pelora::svga;
using google::protobuf::io::CodedInputStream;

// Being noreturn, it lets the switch at the end of inflateRun go without breaks and without a
// final return value.
[[noreturn]] void refuse(const QString& reason) {
    throw SvgaReadError{reason};
}

const QString kMalformed = QStringLiteral("the movie data is malformed");

// ---- inflating

// Follows the top-level fields of the message while it inflates, so a stream that cannot be a movie or
// whose next field claims more than the inflating bound allows is refused at that field's header instead of
// after 32 MB of output.
class TopLevelScan {
public:
    // All state lives in members, so a number or a skipped payload may be split between two chunks
    // at any byte.
    void feed(const unsigned char* bytes, qint64 count) {
        for (qint64 i = 0; i < count;) {
            // Payload bytes are stepped over in one go, without being looked at.
            if (m_skip > 0) {
                const qint64 step = std::min(m_skip, count - i);
                m_skip -= step;
                m_at += step;
                i += step;
                continue;
            }
            const unsigned char byte = bytes[i++];
            ++m_at;
            // A varint has at most ten bytes, with shifts 0, 7 and so on up to 63. An eleventh
            // byte would shift by 70, past the width of the value.
            if (m_shift > 63) {
                refuse(kMalformed);
            }
            // Seven bits per byte, lowest first: 0xAC 0x02 gives 44 + (2 << 7) = 300.
            m_value |= quint64(byte & 0x7f) << m_shift;
            m_shift += 7;
            if (byte & 0x80) {
                continue;
            }
            const quint64 value = m_value;
            m_value = 0;
            m_shift = 0;
            step(value);
        }
    }

private:
    // Takes one finished varint, which is a tag, the value of a varint field or a payload length,
    // depending on the state. Each field ends with the state back at tag.
    void step(quint64 value) {
        if (m_state == State::value) {
            m_state = State::tag;
            return;
        }
        if (m_state == State::length) {
            // The difference cannot go negative: inflateRun checks the running total against the
            // same bound before it feeds a chunk, so m_at never passes it.
            if (value > quint64(SvgaDecoder::maxInflatedBytes - m_at)) {
                refuse(QStringLiteral("the inflated movie is above 32 MB"));
            }
            m_skip = qint64(value);
            m_state = State::tag;
            return;
        }
        // The low three bits of a tag are the wire type and the rest is the field number: 0x1A is
        // field 3 of type 2. Field number 0 does not exist in protobuf.
        if ((value >> 3) == 0) {
            refuse(kMalformed);
        }
        switch (value & 7) {
        case 0:
            m_state = State::value;
            break;
        case 1:
            m_skip = 8;
            break;
        case 2:
            m_state = State::length;
            break;
        case 5:
            m_skip = 4;
            break;
        default:
            refuse(kMalformed);
        }
    }

    enum class State { tag, value, length };
    State m_state = State::tag;
    quint64 m_value = 0;
    int m_shift = 0;
    qint64 m_skip = 0;
    // Bytes consumed so far, skipped payload included.
    qint64 m_at = 0;
};

// Runs the zlib stream once: into `out` when given (room for `outSize` bytes), else only counting and
// scanning, so a deflate bomb is refused before any buffer for it exists.
qint64 inflateRun(const char* data, qint64 size, char* out, qint64 outSize) {
    z_stream stream{};
    if (inflateInit(&stream) != Z_OK) {
        refuse(QStringLiteral("inflating is not possible"));
    }
    stream.next_in = reinterpret_cast<Bytef*>(const_cast<char*>(data));
    // The cast keeps the whole size because readSvgaMovie has already refused anything above
    // UINT_MAX.
    stream.avail_in = uInt(size);
    // The counting run overwrites the same 64 KB again and again, so its memory stays the same
    // however much the stream expands.
    std::vector<char> scratch(out ? 0 : 64 * 1024);
    TopLevelScan scan;
    qint64 total = 0;
    int rc = Z_OK;
    // Cut-off input also ends the loop: once zlib can make no more progress it returns
    // Z_BUF_ERROR, reported below as a truncated movie.
    while (rc == Z_OK) {
        if (out) {
            stream.next_out = reinterpret_cast<Bytef*>(out + total);
            stream.avail_out = uInt(outSize - total);
        } else {
            stream.next_out = reinterpret_cast<Bytef*>(scratch.data());
            stream.avail_out = uInt(scratch.size());
        }
        const uInt room = stream.avail_out;
        rc = inflate(&stream, Z_NO_FLUSH);
        const qint64 produced = qint64(room - stream.avail_out);
        total += produced;
        // z_stream has no destructor, so zlib's state must be freed by hand before the exception
        // leaves.
        try {
            if (total > SvgaDecoder::maxInflatedBytes) {
                refuse(QStringLiteral("the inflated movie is above 32 MB"));
            }
            if (!out) {
                scan.feed(reinterpret_cast<const unsigned char*>(scratch.data()), produced);
            }
        } catch (const SvgaReadError&) {
            inflateEnd(&stream);
            throw;
        }
        if (out && total == outSize && rc == Z_OK) {
            rc = Z_DATA_ERROR; // longer than the counting pass found: the input changed
        }
    }
    // Data that fails before giving a single byte is reported as not being a movie at all; after
    // the first output it counts as corrupt.
    const bool started = total > 0;
    inflateEnd(&stream);
    switch (rc) {
    case Z_STREAM_END:
        return total;
    case Z_BUF_ERROR:
        refuse(QStringLiteral("the movie is truncated"));
    case Z_DATA_ERROR:
    case Z_NEED_DICT:
        refuse(started ? QStringLiteral("the movie's compressed data is corrupt")
                       : QStringLiteral("not an SVGA movie"));
    case Z_MEM_ERROR:
        refuse(QStringLiteral("inflating ran out of memory"));
    default:
        refuse(QStringLiteral("inflating failed"));
    }
}

std::string inflateMovie(const char* data, qint64 size) {
    const qint64 length = inflateRun(data, size, nullptr, 0);
    // One byte of room beyond the counted length lets zlib reach the stream's end in the same call.
    std::string inflated(size_t(length) + 1, '\0');
    (void)inflateRun(data, size, inflated.data(), length + 1);
    // The spare byte has to go: forEachField would read that zero as a tag with field number 0 and
    // refuse the movie.
    inflated.resize(size_t(length));
    return inflated;
}

// ---- walking the message

struct Field {
    // A view and not a copy: `data` points into the buffer being walked and is valid only as long
    // as that buffer. For other wire types it stays null, because their values are read past and
    // not kept.
    int number = 0;
    int wireType = 0;
    const char* data = nullptr; // length-delimited fields
    int size = 0;
};

// Visits the fields of one message without building it, so repeated fields can be counted and bounded
// before anything is allocated for them. Groups are no part of the format and would nest without a length,
// so they are refused.
template <typename Visit> void forEachField(const char* data, int size, Visit&& visit) {
    CodedInputStream in(reinterpret_cast<const google::protobuf::uint8*>(data), size);
    in.SetTotalBytesLimit(size);
    // The position decides the end, not the tag. ReadTag gives 0 when it fails, which becomes
    // field number 0 and is refused below.
    while (in.CurrentPosition() < size) {
        const google::protobuf::uint32 tag = in.ReadTag();
        Field field;
        field.number = int(tag >> 3);
        field.wireType = int(tag & 7);
        bool ok = field.number > 0;
        google::protobuf::uint64 u64 = 0;
        google::protobuf::uint32 u32 = 0;
        switch (field.wireType) {
        case 0:
            ok = ok && in.ReadVarint64(&u64);
            break;
        case 1:
            ok = ok && in.ReadLittleEndian64(&u64);
            break;
        case 2: {
            ok = ok && in.ReadVarint32(&u32);
            const int at = in.CurrentPosition();
            // The length is compared unsigned with what is left before it is cast to int, so a
            // huge length can neither turn negative nor reach past the message.
            ok = ok && u32 <= google::protobuf::uint32(size - at);
            if (ok) {
                field.data = data + at;
                field.size = int(u32);
                ok = in.Skip(int(u32));
            }
            break;
        }
        case 5:
            ok = ok && in.ReadLittleEndian32(&u32);
            break;
        default:
            ok = false;
        }
        if (!ok) {
            refuse(kMalformed);
        }
        visit(field);
    }
}

// To be called before `data` and `size` are used: a varint field may carry the expected number,
// but its data is null.
void requireLengthDelimited(const Field& field) {
    if (field.wireType != 2) {
        refuse(kMalformed);
    }
}

template <typename Message> void parseLeaf(Message& message, const char* data, int size) {
    CodedInputStream in(reinterpret_cast<const google::protobuf::uint8*>(data), size);
    in.SetTotalBytesLimit(size);
    in.SetRecursionLimit(SvgaDecoder::maxNesting);
    // A successful parse does not by itself mean that all the input was consumed, so the position
    // is checked too.
    if (!message.ParseFromCodedStream(&in) || in.CurrentPosition() != size) {
        refuse(kMalformed);
    }
}

// ---- converting

double finite(float value) {
    // NaN has to be stopped here, because std::clamp would hand it on unchanged.
    if (!std::isfinite(value)) {
        refuse(QStringLiteral("the movie holds a number that is not finite"));
    }
    return double(value);
}

QColor colorOf(const wire::ShapeEntity::ShapeStyle::RGBAColor& color) {
    // A component outside the range is pulled in, 1.5 to 1 for example, while one that is not
    // finite refuses the movie.
    const auto unit = [](float v) { return std::clamp(finite(v), 0.0, 1.0); };
    return QColor::fromRgbF(float(unit(color.r())), float(unit(color.g())), float(unit(color.b())),
                            float(unit(color.a())));
}

QTransform transformOf(const wire::Transform& t) {
    return QTransform(finite(t.a()), finite(t.b()), finite(t.c()), finite(t.d()), finite(t.tx()),
                      finite(t.ty()));
}

// Fills one movie in a single call of build. The methods depend on its order: readParams sets the
// frame count that readSprite and the painting totals rely on, and m_bytes grows from the image
// headers through to the last sprite. Pending images hold views into the message, so the message
// must live until build returns.
class MovieBuilder {
public:
    explicit MovieBuilder(SvgaMovie& movie)
        : m_movie(movie) {}

    void build(const std::string& message) {
        if (message.size() > size_t(INT_MAX)) {
            refuse(kMalformed);
        }
        const Field* params = nullptr;
        Field paramsField;
        std::vector<Field> images;
        std::vector<Field> sprites;
        forEachField(message.data(), int(message.size()), [&](const Field& field) {
            switch (field.number) {
            case 2:
                requireLengthDelimited(field);
                // If the field occurs more than once, the last one counts.
                paramsField = field;
                params = &paramsField;
                break;
            case 3:
                requireLengthDelimited(field);
                if (int(images.size()) == SvgaDecoder::maxImages) {
                    refuse(QStringLiteral("the movie has more than %1 images").arg(SvgaDecoder::maxImages));
                }
                images.push_back(field);
                break;
            case 4:
                requireLengthDelimited(field);
                if (int(sprites.size()) == SvgaDecoder::maxSprites) {
                    refuse(QStringLiteral("the movie has more than %1 sprites").arg(SvgaDecoder::maxSprites));
                }
                sprites.push_back(field);
                break;
            default:
                break; // the version, audio and fields of later versions
            }
        });

        // Without a parameters field these values keep their defaults, and readParams refuses the
        // view box of width 0.
        wire::MovieParams values;
        if (params) {
            parseLeaf(values, params->data, params->size);
        }
        readParams(values);
        const std::vector<PendingImage> pending = readImageHeaders(images);
        // Possible only after readParams, which sets the frame count; chargePainting indexes this
        // by frame.
        m_paintedPerFrame.assign(size_t(m_movie.frames), 0);
        // Every frame of every sprite is kept: refuse a movie whose frames alone break the budget.
        charge(qint64(sprites.size()) * m_movie.frames * qint64(sizeof(SvgaFrame)));
        // Room is reserved only once the charge above has passed. At the limits, 512 sprites of
        // 900 frames would be 460,800 frames.
        m_movie.sprites.reserve(sprites.size());
        for (const Field& sprite : sprites) {
            readSprite(sprite);
        }
        // Coming last, this runs only for movies whose image headers and sprites have all kept
        // their bounds.
        decodeImages(pending);
        m_movie.bytes = m_bytes;
    }

private:
    struct PendingImage {
        QString key;
        QByteArray bytes; // raw view into the inflated message
    };

    // The total only grows, and most callers charge before they allocate; readPath charges
    // afterwards, with the path's size already limited by its commands.
    void charge(qint64 bytes) {
        m_bytes += bytes;
        if (m_bytes > SvgaDecoder::maxDecodedBytes) {
            refuse(
                QStringLiteral("the decoded movie is above %1 MB").arg(SvgaDecoder::maxDecodedBytes >> 20));
        }
    }

    // Memory counts a kept shape's path once; painting pays for it in every frame that shows it.
    void chargePainting(int frameIndex, const SvgaFrame& frame) {
        // A plain rectangle has 5 path elements and so costs 5 + 128 = 133. Four of them in a
        // frame make 532 and fit within 640; a fifth makes 665 and is refused.
        qint64 cost = frame.clip ? frame.clip->elementCount() : 0;
        for (const SvgaShape& shape : frame.shapes) {
            cost += shape.path.elementCount() + SvgaDecoder::paintedCostPerShape;
        }
        // One total per frame number, shared by all sprites, since they are painted together.
        qint64& painted = m_paintedPerFrame[size_t(frameIndex)];
        painted += cost;
        if (painted > SvgaDecoder::maxPaintedElementsPerFrame) {
            refuse(QStringLiteral("a frame paints more than %1 path elements")
                       .arg(SvgaDecoder::maxPaintedElementsPerFrame));
        }
    }

    void readParams(const wire::MovieParams& params) {
        const double width = finite(params.viewboxwidth());
        const double height = finite(params.viewboxheight());
        const auto inRange = [](double side) { return side >= 1 && side <= SvgaDecoder::maxViewBoxSide; };
        if (!inRange(width) || !inRange(height)) {
            refuse(QStringLiteral("the view box %1 x %2 is out of range").arg(width).arg(height));
        }
        m_movie.viewBox = QSizeF(width, height);
        // An absent or negative rate becomes 1.
        m_movie.fps = std::clamp(params.fps(), 1, 60);
        if (params.frames() <= 0) {
            refuse(QStringLiteral("the movie has no frames"));
        }
        // A longer movie is cut, not refused: at 20 fps at most 300 frames are kept, so 400 become
        // 300.
        m_movie.frames = std::min(params.frames(), m_movie.fps * SvgaDecoder::maxSeconds);
    }

    std::vector<PendingImage> readImageHeaders(const std::vector<Field>& entries) {
        static const QByteArray pngSignature("\x89PNG\r\n\x1a\n", 8);
        std::vector<PendingImage> pending;
        for (const Field& entry : entries) {
            PendingImage image;
            bool hasKey = false;
            forEachField(entry.data, entry.size, [&](const Field& field) {
                requireLengthDelimited(field);
                if (field.number == 1) {
                    image.key = QString::fromUtf8(field.data, field.size);
                    hasKey = true;
                } else if (field.number == 2) {
                    image.bytes = QByteArray::fromRawData(field.data, field.size);
                }
            });
            // Audio shares the map with the pictures; only PNG pictures are decoded.
            if (!hasKey || !image.bytes.startsWith(pngSignature)) {
                // The entry is passed over without an error, so a sprite may name a key that has
                // no picture.
                continue;
            }
            QBuffer buffer(&image.bytes);
            buffer.open(QIODevice::ReadOnly);
            QImageReader reader(&buffer, "png");
            // For a PNG the size comes from the header, so the dimensions can be judged before any
            // pixels are decoded.
            const QSize size = reader.size();
            if (!size.isValid()) {
                refuse(QStringLiteral("the image %1 is unreadable").arg(image.key));
            }
            if (!BoundedImageDecoder::fitsLimit(size) || size.width() > SvgaDecoder::maxImageSide ||
                size.height() > SvgaDecoder::maxImageSide) {
                refuse(QStringLiteral("the image %1 is too large (%2 x %3)")
                           .arg(image.key)
                           .arg(size.width())
                           .arg(size.height()));
            }
            // Four bytes per pixel and two per character of the key. One picture of 2048 x 2048
            // costs 16 MB, so the memory budget runs out long before 256 pictures of that size.
            charge(qint64(size.width()) * size.height() * 4 + image.key.size() * 2);
            pending.push_back(std::move(image));
        }
        return pending;
    }

    void decodeImages(const std::vector<PendingImage>& pending) {
        for (const PendingImage& image : pending) {
            // QBuffer needs a byte array it may modify, and the pending image is const; the copy
            // still shares the same raw view.
            QByteArray bytes = image.bytes;
            QBuffer buffer(&bytes);
            buffer.open(QIODevice::ReadOnly);
            QImageReader reader(&buffer, "png");
            // The limit is in megabytes: 2048 * 2048 * 4 is 16 MB, and one more leaves headroom
            // for the largest accepted picture.
            reader.setAllocationLimit(
                int(qint64(SvgaDecoder::maxImageSide) * SvgaDecoder::maxImageSide * 4 >> 20) + 1);
            QImage picture = reader.read();
            if (picture.isNull()) {
                refuse(QStringLiteral("the image %1 is unreadable").arg(image.key));
            }
            // This format takes four bytes per pixel, the figure readImageHeaders charged.
            picture.convertTo(QImage::Format_ARGB32_Premultiplied);
            m_movie.images.insert(image.key, picture);
        }
    }

    void readSprite(const Field& field) {
        SvgaSprite sprite;
        std::vector<Field> frames;
        forEachField(field.data, field.size, [&](const Field& f) {
            if (f.number == 1) {
                requireLengthDelimited(f);
                sprite.imageKey = QString::fromUtf8(f.data, f.size);
            } else if (f.number == 2) {
                requireLengthDelimited(f);
                // Frames past the movie's kept length are never shown.
                if (int(frames.size()) < m_movie.frames) {
                    frames.push_back(f);
                }
            }
        });
        charge(qint64(sizeof(SvgaSprite)) + sprite.imageKey.size() * 2);
        sprite.frames.reserve(size_t(m_movie.frames));
        QList<SvgaShape> previous;
        for (int i = 0; i < m_movie.frames; ++i) {
            // A sprite shorter than the movie is hidden for the rest.
            sprite.frames.push_back(i < int(frames.size()) ? readFrame(frames[size_t(i)], previous)
                                                           : SvgaFrame{});
            chargePainting(i, sprite.frames.back());
            // Shapes that were themselves kept are passed on as well, so a run of keeping frames
            // repeats the last drawn ones. A frame past the sprite's end leaves the list empty.
            previous = sprite.frames.back().shapes;
        }
        m_movie.sprites.push_back(std::move(sprite));
    }

    SvgaFrame readFrame(const Field& field, const QList<SvgaShape>& previous) {
        // Shapes are counted on the raw fields first, so the full parse below never builds more
        // than the allowed number of them.
        int shapes = 0;
        forEachField(field.data, field.size, [&](const Field& f) {
            if (f.number == 5 && ++shapes > SvgaDecoder::maxShapesPerFrame) {
                refuse(QStringLiteral("a frame has more than %1 shapes").arg(SvgaDecoder::maxShapesPerFrame));
            }
        });
        wire::FrameEntity entity;
        parseLeaf(entity, field.data, field.size);

        SvgaFrame frame;
        frame.alpha = std::clamp(finite(entity.alpha()), 0.0, 1.0);
        if (entity.has_layout()) {
            const wire::Layout& l = entity.layout();
            frame.layout = QRectF(finite(l.x()), finite(l.y()), finite(l.width()), finite(l.height()));
        }
        if (entity.has_transform()) {
            frame.transform = transformOf(entity.transform());
        }
        if (!entity.clippath().empty()) {
            frame.clip = readPath(entity.clippath());
        }
        for (const wire::ShapeEntity& shape : entity.shapes()) {
            if (shape.type() == wire::ShapeEntity::KEEP) {
                // Keeps what the previous frame drew; the first frame has nothing to keep.
                frame.shapes.append(previous);
            } else {
                frame.shapes.append(readShape(shape));
            }
            // The count above is not enough, because one keeping entry can bring in many shapes:
            // with 40 in the previous frame, two such entries make 80.
            if (frame.shapes.size() > SvgaDecoder::maxShapesPerFrame) {
                refuse(QStringLiteral("a frame has more than %1 shapes").arg(SvgaDecoder::maxShapesPerFrame));
            }
        }
        // Kept shapes are charged here again for their place in this frame's list, but their paths
        // were charged once, in readPath.
        charge(qint64(frame.shapes.size()) * qint64(sizeof(SvgaShape)));
        return frame;
    }

    QPainterPath readPath(const std::string& data) {
        if (data.size() > size_t(SvgaDecoder::maxPathBytes)) {
            refuse(QStringLiteral("a path is longer than %1 KB").arg(SvgaDecoder::maxPathBytes / 1024));
        }
        QPainterPath path;
        QString error;
        // The parser reads the string in place. The finished path holds its own coordinates, so it
        // does not depend on the message afterwards.
        if (!parseSvgPath(QByteArray::fromRawData(data.data(), qsizetype(data.size())),
                          SvgaDecoder::maxPathCommands, path, error)) {
            refuse(error);
        }
        // Charged by elements and not by commands, since a single arc command can leave twelve
        // elements, three for each of its four curves.
        charge(qint64(path.elementCount()) * qint64(sizeof(QPainterPath::Element)) +
               qint64(sizeof(QPainterPath)));
        return path;
    }

    SvgaShape readShape(const wire::ShapeEntity& entity) {
        SvgaShape shape;
        switch (entity.args_case()) {
        case wire::ShapeEntity::kShape:
            shape.path = readPath(entity.shape().d());
            break;
        case wire::ShapeEntity::kRect: {
            const auto& r = entity.rect();
            const QRectF rect(finite(r.x()), finite(r.y()), finite(r.width()), finite(r.height()));
            const double radius = finite(r.cornerradius());
            // A radius of zero or below gives square corners.
            if (radius > 0) {
                shape.path.addRoundedRect(rect, radius, radius);
            } else {
                shape.path.addRect(rect);
            }
            break;
        }
        case wire::ShapeEntity::kEllipse: {
            const auto& e = entity.ellipse();
            shape.path.addEllipse(QPointF(finite(e.x()), finite(e.y())), finite(e.radiusx()),
                                  finite(e.radiusy()));
            break;
        }
        default:
            break; // a shape without arguments draws nothing
        }
        if (entity.has_transform()) {
            shape.transform = transformOf(entity.transform());
        }
        if (entity.has_styles()) {
            const auto& style = entity.styles();
            if (style.has_fill()) {
                shape.fill = colorOf(style.fill());
            }
            if (style.has_stroke()) {
                shape.stroke = colorOf(style.stroke());
            }
            // A stroke wider than the largest view box only costs the painter time.
            shape.strokeWidth =
                std::clamp(finite(style.strokewidth()), 0.0, double(SvgaDecoder::maxViewBoxSide));
            switch (style.linecap()) {
            case wire::ShapeEntity::ShapeStyle::LineCap_ROUND:
                shape.cap = Qt::RoundCap;
                break;
            case wire::ShapeEntity::ShapeStyle::LineCap_SQUARE:
                shape.cap = Qt::SquareCap;
                break;
            default:
                shape.cap = Qt::FlatCap;
            }
            switch (style.linejoin()) {
            case wire::ShapeEntity::ShapeStyle::LineJoin_ROUND:
                shape.join = Qt::RoundJoin;
                break;
            case wire::ShapeEntity::ShapeStyle::LineJoin_BEVEL:
                shape.join = Qt::BevelJoin;
                break;
            default:
                shape.join = Qt::MiterJoin;
            }
            const double miter = finite(style.miterlimit());
            // An absent, zero or negative limit becomes 4, the default in SVG.
            shape.miterLimit = miter > 0 ? miter : 4;
            const double dash = finite(style.linedashi());
            const double gap = finite(style.linedashii());
            const double offset = finite(style.linedashiii());
            // Both lengths must be positive for a dashed line; otherwise the pattern stays unset,
            // whatever the offset says.
            if (dash > 0 && gap > 0) {
                shape.dash = {dash, gap, offset};
            }
        }
        return shape;
    }

    SvgaMovie& m_movie;
    // An estimate built from sizes and counts, not measured memory; build stores it in the movie
    // at the end.
    qint64 m_bytes = 0;
    std::vector<qint64> m_paintedPerFrame;
};

} // namespace

void readSvgaMovie(const char* data, qint64 size, SvgaMovie& movie) {
    if (size <= 0) {
        refuse(QStringLiteral("the file is empty"));
    }
    // Zip files begin with these four bytes; the check gives them a reason of their own instead of
    // a zlib failure.
    if (size >= 4 && std::memcmp(data, "PK\x03\x04", 4) == 0) {
        refuse(QStringLiteral("version 1 movies (zip) are not supported"));
    }
    // zlib takes its input length as an unsigned int, so a larger size would be cut short in
    // inflateRun.
    if (size > qint64(UINT_MAX)) {
        refuse(QStringLiteral("the file is too large"));
    }
    const std::string message = inflateMovie(data, size);
    // `message` outlives the builder, which keeps the raw views taken from it valid throughout the
    // build.
    MovieBuilder(movie).build(message);
}
