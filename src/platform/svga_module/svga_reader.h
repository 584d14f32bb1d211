#pragma once

#include <QString>
#include <QtGlobal>

struct SvgaMovie;

// Why a movie was refused.
struct SvgaReadError {
    QString reason;
};

// Inflates and reads a version 2 movie file into `movie`, keeping every bound of SvgaDecoder. Throws
// SvgaReadError with the reason when the file breaks one or is no such movie.
void readSvgaMovie(const char* data, qint64 size, SvgaMovie& movie);
