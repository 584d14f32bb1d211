#include "platform/rtc/synthetic_frame_painter.h"

#include <QColor>
#include <QGuiApplication>
#include <QPainter>

namespace {

// Two rows of 32 blocks under the picture; a white block is a 1. Guard blocks (white, black) frame each
// row so read() can tell a coded frame from any other picture.
constexpr int kBlock = 16;
constexpr int kBits = 32;
constexpr int kCodeLeft = (SyntheticFramePainter::width - (kBits + 2) * kBlock) / 2;
constexpr int kCodeTop = SyntheticFramePainter::height - 3 * kBlock;
constexpr int kBarAreaBottom = kCodeTop - kBlock;
constexpr int kPatternMarkLeft = kBlock;
// How far a decoded flat colour may stray from the painted one: lossy coding keeps flat areas within a few
// levels; a block predicted from a picture the decoder never had is far off.
constexpr int kColourSlack = 24;

QColor backgroundOf(quint32 publisherHash) {
    return QColor::fromHsv(int(publisherHash % 360), 140, 110);
}

QPoint blockCentre(int row, int column) {
    return {kCodeLeft + column * kBlock + kBlock / 2, kCodeTop + row * kBlock + kBlock / 2};
}

void paintRow(QPainter& p, int row, quint32 value) {
    const auto block = [&](int column, bool on) {
        p.fillRect(kCodeLeft + column * kBlock, kCodeTop + row * kBlock, kBlock, kBlock,
                   on ? Qt::white : Qt::black);
    };
    block(0, true);
    for (int bit = 0; bit < kBits; ++bit) {
        block(1 + bit, (value >> (kBits - 1 - bit)) & 1u);
    }
    block(kBits + 1, false);
}

std::optional<bool> bitAt(const QImage& frame, int row, int column) {
    const QPoint at = blockCentre(row, column);
    if (!frame.valid(at)) {
        return std::nullopt;
    }
    const int grey = qGray(frame.pixel(at));
    if (grey > 200) {
        return true;
    }
    if (grey < 55) {
        return false;
    }
    return std::nullopt;
}

std::optional<quint32> readRow(const QImage& frame, int row) {
    const std::optional<bool> head = bitAt(frame, row, 0);
    const std::optional<bool> tail = bitAt(frame, row, kBits + 1);
    if (head != true || tail != false) {
        return std::nullopt;
    }
    quint32 value = 0;
    for (int bit = 0; bit < kBits; ++bit) {
        const std::optional<bool> on = bitAt(frame, row, 1 + bit);
        if (!on) {
            return std::nullopt;
        }
        value = (value << 1) | (*on ? 1u : 0u);
    }
    return value;
}

} // namespace

quint32 SyntheticFramePainter::publisherHash(const QString& publisherId) {
    // FNV-1a over the UTF-8 bytes: stable across runs, unlike qHash.
    quint32 hash = 2166136261u;
    for (const char c : publisherId.toUtf8()) {
        hash = (hash ^ quint8(c)) * 16777619u;
    }
    return hash;
}

QImage SyntheticFramePainter::paint(const QString& label, const QString& publisherId, qint64 captureMs,
                                    int pattern) {
    QImage frame(width, height, QImage::Format_RGB32);
    const quint32 hash = publisherHash(publisherId);
    frame.fill(backgroundOf(hash));
    QPainter p(&frame);
    // The bar crosses the picture once every 4 s of capture time.
    if (pattern == 1) {
        const int y = int((captureMs % 4000) * (kBarAreaBottom - 24) / 4000);
        p.fillRect(0, y, width, 24, QColor(60, 220, 255));
    } else {
        const int x = int((captureMs % 4000) * (width - 24) / 4000);
        p.fillRect(x, 0, 24, kBarAreaBottom, QColor(255, 210, 60));
    }
    // The mark sits left of the code, where no check of a whole picture looks.
    p.fillRect(kPatternMarkLeft, kCodeTop, kBlock, 2 * kBlock, pattern == 1 ? Qt::white : Qt::black);
    // Text needs the font database, which only a GUI application has.
    if (qobject_cast<QGuiApplication*>(QCoreApplication::instance())) {
        QFont font = p.font();
        font.setPixelSize(28);
        p.setFont(font);
        p.setPen(Qt::white);
        p.drawText(QRect(0, 0, width, kBarAreaBottom), Qt::AlignCenter, label);
    }
    paintRow(p, 0, hash);
    paintRow(p, 1, quint32(quint64(captureMs) & 0xffffffffu));
    return frame;
}

std::optional<SyntheticFramePainter::Code> SyntheticFramePainter::read(const QImage& frame) {
    if (frame.width() != width || frame.height() != height) {
        return std::nullopt;
    }
    const std::optional<quint32> hash = readRow(frame, 0);
    const std::optional<quint32> capture = readRow(frame, 1);
    if (!hash || !capture) {
        return std::nullopt;
    }
    return Code{*hash, *capture};
}

std::optional<int> SyntheticFramePainter::patternOf(const QImage& frame) {
    const QPoint at(kPatternMarkLeft + kBlock / 2, kCodeTop + kBlock);
    if (frame.width() != width || frame.height() != height) {
        return std::nullopt;
    }
    const int grey = qGray(frame.pixel(at));
    if (grey > 200) {
        return 1;
    }
    if (grey < 55) {
        return 0;
    }
    return std::nullopt;
}

bool SyntheticFramePainter::isWhole(const QImage& frame, const QString& publisherId) {
    const quint32 hash = publisherHash(publisherId);
    const std::optional<Code> code = read(frame);
    if (!code || code->publisherHash != hash) {
        return false;
    }
    // The strip between the bar area and the code, and the one under the code, are plain background; one
    // probe in the middle of each 16-pixel block, the decoder's unit.
    const QColor background = backgroundOf(hash);
    for (const int y : {kBarAreaBottom + kBlock / 2, height - kBlock / 2}) {
        for (int x = kBlock / 2; x < width; x += kBlock) {
            const QColor seen = frame.pixelColor(x, y);
            if (qAbs(seen.red() - background.red()) > kColourSlack ||
                qAbs(seen.green() - background.green()) > kColourSlack ||
                qAbs(seen.blue() - background.blue()) > kColourSlack) {
                return false;
            }
        }
    }
    return true;
}
