#pragma once

#include <benchmark/benchmark.h>

#include <QImage>
#include <QSize>
#include <QWidget>

// The baseline a page's frame is measured against: an empty page of the same size painted into an image.
inline void benchEmptyPageFrame(benchmark::State& state, QSize size) {
    QWidget empty;
    empty.resize(size);
    empty.setAutoFillBackground(true);
    QImage canvas(size, QImage::Format_ARGB32_Premultiplied);
    for (auto _ : state) {
        empty.render(&canvas);
    }
}
