/*
 * Makes blurred copies of pictures, cropped to a target shape, on a worker thread and caches them.
 * A request through cover() is answered from the cache or the oversize slot; otherwise it marks
 * the entry as being made, starts a detached coroutine and returns nothing. When the worker is
 * done, the coroutine stores the cover back on the event loop and emits ready, after which asking
 * again finds it. The blur runs on a reduced copy that is scaled up at the end, which keeps large
 * radii cheap.
 */
#include "utils/blurred_pictures.h"

#include "utils/async/event_loop_turn.h"
#include "utils/async/offload.h"
#include "utils/async/spawn_detached.h"

#include <QPointer>
#include <QThread>

#include <algorithm>
#include <array>
#include <cmath>
#include <memory>
#include <vector>

namespace {

const QString kBlurTag = QStringLiteral("[Pictures]");
// The blur's standard deviation on the reduced copy: enough pixels for a smooth Gaussian, few enough that
// a radius of 24 over a whole window stays a small image.
constexpr qreal kReducedSigma = 2.0;

// Widths of three box blurs whose sequence approximates a Gaussian of `sigma`.
std::array<int, 3> boxWidthsFor(qreal sigma) {
    constexpr int passes = 3;
    // For sigma 2 the ideal width is sqrt(17), about 4.12, so lower is 3 and upper 5. lowerCount
    // is -24 / -16 = 1.5, which rounds to 2 and gives the widths 3, 3 and 5.
    const qreal ideal = std::sqrt(12 * sigma * sigma / passes + 1);
    int lower = int(std::floor(ideal));
    // Widths must be odd so that each box is centred on its pixel and (width - 1) / 2 is an exact
    // radius.
    if (lower % 2 == 0) {
        --lower;
    }
    const int upper = lower + 2;
    const qreal lowerCount =
        (12 * sigma * sigma - passes * lower * lower - 4 * passes * lower - 3 * passes) / (-4.0 * lower - 4);
    const int m = int(std::lround(lowerCount));
    std::array<int, 3> widths{};
    for (int i = 0; i < passes; ++i) {
        widths[i] = i < m ? lower : upper;
    }
    return widths;
}

// One box pass over `count` pixels spaced `stride` apart, edges clamped.
void boxLine(const quint32* in, quint32* out, int count, int stride, int radius, std::vector<quint32>& line) {
    // Works from a copy of the line, so the sums read unblurred values; the vector is passed in so
    // that its memory is reused between lines.
    line.resize(count);
    for (int i = 0; i < count; ++i) {
        line[i] = in[qsizetype(i) * stride];
    }
    const int window = 2 * radius + 1;
    const auto at = [&](int i) { return line[std::clamp(i, 0, count - 1)]; };
    std::array<int, 4> sum{};
    const auto add = [&](quint32 px, int sign) {
        sum[0] += sign * int(px >> 24);
        sum[1] += sign * int((px >> 16) & 0xff);
        sum[2] += sign * int((px >> 8) & 0xff);
        sum[3] += sign * int(px & 0xff);
    };
    // Fills the window for pixel 0. With radius 1 it holds pixel 0 twice, once for the clamped
    // left neighbour, and pixel 1.
    for (int k = -radius; k <= radius; ++k) {
        add(at(k), 1);
    }
    for (int i = 0; i < count; ++i) {
        out[qsizetype(i) * stride] = (quint32(sum[0] / window) << 24) | (quint32(sum[1] / window) << 16) |
                                     (quint32(sum[2] / window) << 8) | quint32(sum[3] / window);
        // Sliding the window costs one addition and one subtraction whatever the radius. The
        // clamping must match the initial fill, or the sums would drift.
        add(at(i + radius + 1), 1);
        add(at(i - radius), -1);
    }
}

void boxBlur(QImage& image, int radius) {
    if (radius <= 0) {
        return;
    }
    const int w = image.width();
    const int h = image.height();
    QImage scratch(image.size(), image.format());
    std::vector<quint32> line;
    // Rows into the scratch copy, then columns back.
    for (int y = 0; y < h; ++y) {
        boxLine(reinterpret_cast<const quint32*>(image.constScanLine(y)),
                reinterpret_cast<quint32*>(scratch.scanLine(y)), w, 1, radius, line);
    }
    // One stride serves both images, as they have the same size and 32-bit format.
    const int scratchStride = int(scratch.bytesPerLine() / 4);
    const quint32* in = reinterpret_cast<const quint32*>(scratch.constBits());
    quint32* out = reinterpret_cast<quint32*>(image.bits());
    for (int x = 0; x < w; ++x) {
        boxLine(in + x, out + x, h, scratchStride, radius, line);
    }
}

QCoro::Task<> makeCover(QImage picture, QSize size, qreal radius,
                        std::function<void(QImage cover, bool offUiThread)> done) {
    // The worker's lambda captures by copy, so results travel through shared pointers, which also
    // keep them alive for as long as the worker needs them.
    auto cover = std::make_shared<QImage>();
    auto offUiThread = std::make_shared<bool>(false);
    QThread* uiThread = QThread::currentThread();
    QCoro::Task<> working = runOnWorker([=] {
        *cover = blurredCover(picture, size, radius);
        *offUiThread = QThread::currentThread() != uiThread;
    });
    co_await std::move(working);
    // A small cover can be finished before the await looks; its asker is still told later, never from
    // inside its own request.
    QCoro::Task<> turn = nextEventLoopTurn();
    co_await std::move(turn);
    done(std::move(*cover), *offUiThread);
}

} // namespace

QRectF coverSource(QSizeF picture, QSizeF target) {
    // Finds the largest area of the target's shape that fits in the picture: for a 400x300 picture
    // and a 100x100 target it is 300x300 at (50, 0).
    const QSizeF shown = target.scaled(picture, Qt::KeepAspectRatio);
    return QRectF(QPointF((picture.width() - shown.width()) / 2, (picture.height() - shown.height()) / 2),
                  shown);
}

QSize BlurredPictures::steppedSize(QSize target) {
    // Rounds up to a multiple of sizeStep, so that nearby sizes share one cover; an exact multiple
    // stays as it is.
    const auto up = [](int v) { return (v + sizeStep - 1) / sizeStep * sizeStep; };
    return target.isEmpty() ? QSize() : QSize(up(target.width()), up(target.height()));
}

QImage blurredCover(const QImage& picture, QSize size, qreal radius) {
    if (picture.isNull() || size.isEmpty()) {
        return {};
    }
    // toAlignedRect rounds outwards and can reach past the picture's edge, where copy() would add
    // transparent pixels; the intersection prevents that.
    const QRect source = coverSource(picture.size(), size).toAlignedRect().intersected(picture.rect());
    // Radius 24 gives a factor of 1/12, so a 1000x700 cover is blurred at 84x59. Radii up to 2 are
    // blurred at full size.
    const qreal factor = radius > kReducedSigma ? kReducedSigma / radius : 1.0;
    const QSize reduced(qMax(1, int(std::ceil(size.width() * factor))),
                        qMax(1, int(std::ceil(size.height() * factor))));
    // boxLine needs 32-bit pixels, and premultiplied alpha keeps the colour of transparent pixels
    // from bleeding into the averages.
    QImage small = picture.copy(source)
                       .convertToFormat(QImage::Format_ARGB32_Premultiplied)
                       .scaled(reduced, Qt::IgnoreAspectRatio, Qt::SmoothTransformation)
                       .convertToFormat(QImage::Format_ARGB32_Premultiplied);
    if (radius > 0) {
        for (const int width : boxWidthsFor(radius * factor)) {
            boxBlur(small, (width - 1) / 2);
        }
    }
    if (small.size() == size) {
        return small;
    }
    return small.scaled(size, Qt::IgnoreAspectRatio, Qt::SmoothTransformation)
        .convertToFormat(QImage::Format_ARGB32_Premultiplied);
}

BlurredPictures& BlurredPictures::instance() {
    static BlurredPictures pictures;
    return pictures;
}

QString BlurredPictures::entryKey(const QString& key, QSize size, qreal radius) {
    return QStringLiteral("%1|%2x%3|%4").arg(key).arg(size.width()).arg(size.height()).arg(radius);
}

std::optional<QImage> BlurredPictures::cover(const QString& key, const QImage& picture, QSize size,
                                             qreal radius) {
    const QString entry = entryKey(key, size, radius);
    if (const QImage* made = m_covers.object(entry)) {
        return *made;
    }
    if (entry == m_oversizeEntry) {
        return m_oversize;
    }
    // An entry already being made is not started twice; its ready signal serves every asker of
    // that key.
    if (picture.isNull() || size.isEmpty() || m_making.contains(entry)) {
        return std::nullopt;
    }
    m_making.insert(entry);
    // The coroutine can outlive this object, so the callback checks a guarded pointer before
    // touching members.
    QPointer<BlurredPictures> self(this);
    spawnDetached(this,
                  makeCover(picture, size, radius,
                            [self, key, entry](QImage cover, bool offUiThread) {
                                if (!self) {
                                    return;
                                }
                                self->m_making.remove(entry);
                                ++self->m_made;
                                if (offUiThread) {
                                    ++self->m_madeOffUiThread;
                                }
                                // Stored before the signal, so a slot that calls cover() at once
                                // finds the image.
                                self->keep(entry, std::move(cover));
                                Q_EMIT self->ready(key);
                            }),
                  kBlurTag);
    return std::nullopt;
}

void BlurredPictures::keep(const QString& entry, QImage cover) {
    if (cover.isNull()) {
        return;
    }
    // Cost is counted in KiB, and at least 1 so that tiny covers still weigh something.
    const qsizetype cost = qMax<qsizetype>(1, cover.sizeInBytes() / 1024);
    if (cost > m_covers.maxCost()) {
        // The cache would refuse it, and whoever waits for `ready` would ask for it to be made again and
        // again; the latest such cover is kept apart.
        m_oversizeEntry = entry;
        m_oversize = std::move(cover);
        return;
    }
    m_covers.insert(entry, new QImage(std::move(cover)), cost);
}

// Covers still being made are not cancelled; they are stored and announced when they finish.
void BlurredPictures::clear() {
    m_covers.clear();
    m_oversizeEntry.clear();
    m_oversize = QImage();
}
