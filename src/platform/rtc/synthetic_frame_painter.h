#pragma once

#include <QImage>
#include <QSize>
#include <QString>
#include <QtGlobal>

#include <optional>

// The pictures the engines send in place of a camera: the stream id as text, a bar that moves with the
// capture time, and a block code of the publisher's id and the capture time that read() gets back from
// single probe pixels, so a test can tell whose frame a canvas shows and how fresh it is. The layout follows
// the picture's size (the block is a fortieth of the width), so a frame painted at the configured size reads
// back at that size.
class SyntheticFramePainter {
public:
    // The size painted when none is configured.
    static constexpr int width = 640;
    static constexpr int height = 360;

    struct Code {
        quint32 publisherHash = 0;
        quint32 captureLow = 0; // the low 32 bits of the capture time in milliseconds
    };

    // `pattern` tells the synthetic cameras apart: 0 a bar moving across, 1 a band moving down, with a white
    // mark beside the code that patternOf() reads back.
    static QImage paint(const QString& label, const QString& publisherId, qint64 captureMs, int pattern = 0,
                        QSize size = QSize(width, height));
    // The pattern of a frame as paint() drew it; none when the mark cannot be read.
    static std::optional<int> patternOf(const QImage& frame);
    // The block code of a frame as paint() drew it; none when the picture carries no code.
    static std::optional<Code> read(const QImage& frame);
    // Whether `frame` is a whole picture of `publisherId` as paint() drew it: its block code reads back and
    // the plain strips beside the code keep the background colour, block by block. A picture decoded from
    // blocks predicted off a missing reference fails this.
    static bool isWhole(const QImage& frame, const QString& publisherId);
    static quint32 publisherHash(const QString& publisherId);
};
