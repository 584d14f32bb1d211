#include "platform/rtc/synthetic_frame_painter.h"

#include <QColor>
#include <QGuiApplication>
#include <QPainter>

#include <algorithm>

namespace {

// Two rows of 32 blocks under the picture; a white block is a 1. Guard blocks (white, black) frame each
// row so read() can tell a coded frame from any other picture.
constexpr int kBits = 32;
constexpr int kCodeColumns = kBits + 2;
// A block is this fraction of the width (16 pixels at 640), and small enough that the code's three rows
// leave most of a short picture to the bar; a block under this is not painted reliably readable.
constexpr int kWidthPerBlock = 40;
constexpr int kHeightPerBlock = 8;
constexpr int kMinBlock = 4;
// How far a decoded flat colour may stray from the painted one: lossy coding keeps flat areas within a few
// levels; a block predicted from a picture the decoder never had is far off.
constexpr int kColourSlack = 24;

// Where everything sits in a picture of one size.
struct SfpLayout {
    int width = 0;
    int height = 0;
    int block = 0;
    int codeLeft = 0;
    int codeTop = 0;
    int barAreaBottom = 0;
    int patternMarkLeft = 0;
    int barThickness = 0;

    bool readable() const { return block >= kMinBlock; }
};

SfpLayout sfpLayoutOf(QSize size) {
    SfpLayout l;
    l.width = size.width();
    l.height = size.height();
    l.block = std::min(l.width / kWidthPerBlock, l.height / kHeightPerBlock);
    l.codeLeft = (l.width - kCodeColumns * l.block) / 2;
    l.codeTop = l.height - 3 * l.block;
    l.barAreaBottom = l.codeTop - l.block;
    l.patternMarkLeft = l.block;
    l.barThickness = l.block * 3 / 2;
    return l;
}

QColor backgroundOf(quint32 publisherHash) {
    return QColor::fromHsv(int(publisherHash % 360), 140, 110);
}

QPoint blockCentre(const SfpLayout& l, int row, int column) {
    return {l.codeLeft + column * l.block + l.block / 2, l.codeTop + row * l.block + l.block / 2};
}

void paintRow(QPainter& p, const SfpLayout& l, int row, quint32 value) {
    const auto block = [&](int column, bool on) {
        p.fillRect(l.codeLeft + column * l.block, l.codeTop + row * l.block, l.block, l.block,
                   on ? Qt::white : Qt::black);
    };
    block(0, true);
    for (int bit = 0; bit < kBits; ++bit) {
        block(1 + bit, (value >> (kBits - 1 - bit)) & 1u);
    }
    block(kBits + 1, false);
}

std::optional<bool> bitAt(const QImage& frame, const SfpLayout& l, int row, int column) {
    const QPoint at = blockCentre(l, row, column);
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

std::optional<quint32> readRow(const QImage& frame, const SfpLayout& l, int row) {
    const std::optional<bool> head = bitAt(frame, l, row, 0);
    const std::optional<bool> tail = bitAt(frame, l, row, kBits + 1);
    if (head != true || tail != false) {
        return std::nullopt;
    }
    quint32 value = 0;
    for (int bit = 0; bit < kBits; ++bit) {
        const std::optional<bool> on = bitAt(frame, l, row, 1 + bit);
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
                                    int pattern, QSize size) {
    if (size.isEmpty()) {
        size = QSize(width, height);
    }
    const SfpLayout l = sfpLayoutOf(size);
    QImage frame(size, QImage::Format_RGB32);
    const quint32 hash = publisherHash(publisherId);
    frame.fill(backgroundOf(hash));
    QPainter p(&frame);
    // The bar crosses the picture once every 4 s of capture time.
    const int bar = l.barThickness;
    if (pattern == 1) {
        const int y = int((captureMs % 4000) * std::max(0, l.barAreaBottom - bar) / 4000);
        p.fillRect(0, y, l.width, bar, QColor(60, 220, 255));
    } else {
        const int x = int((captureMs % 4000) * std::max(0, l.width - bar) / 4000);
        p.fillRect(x, 0, bar, l.barAreaBottom, QColor(255, 210, 60));
    }
    // The mark sits left of the code, where no check of a whole picture looks.
    p.fillRect(l.patternMarkLeft, l.codeTop, l.block, 2 * l.block, pattern == 1 ? Qt::white : Qt::black);
    // Text needs the font database, which only a GUI application has.
    if (l.block > 0 && qobject_cast<QGuiApplication*>(QCoreApplication::instance())) {
        QFont font = p.font();
        font.setPixelSize(l.block * 7 / 4);
        p.setFont(font);
        p.setPen(Qt::white);
        p.drawText(QRect(0, 0, l.width, l.barAreaBottom), Qt::AlignCenter, label);
    }
    paintRow(p, l, 0, hash);
    paintRow(p, l, 1, quint32(quint64(captureMs) & 0xffffffffu));
    return frame;
}

std::optional<SyntheticFramePainter::Code> SyntheticFramePainter::read(const QImage& frame) {
    const SfpLayout l = sfpLayoutOf(frame.size());
    if (!l.readable()) {
        return std::nullopt;
    }
    const std::optional<quint32> hash = readRow(frame, l, 0);
    const std::optional<quint32> capture = readRow(frame, l, 1);
    if (!hash || !capture) {
        return std::nullopt;
    }
    return Code{*hash, *capture};
}

std::optional<int> SyntheticFramePainter::patternOf(const QImage& frame) {
    const SfpLayout l = sfpLayoutOf(frame.size());
    if (!l.readable()) {
        return std::nullopt;
    }
    const QPoint at(l.patternMarkLeft + l.block / 2, l.codeTop + l.block);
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
    // probe in the middle of each block.
    const SfpLayout l = sfpLayoutOf(frame.size());
    const QColor background = backgroundOf(hash);
    for (const int y : {l.barAreaBottom + l.block / 2, l.height - l.block / 2}) {
        for (int x = l.block / 2; x < l.width; x += l.block) {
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
